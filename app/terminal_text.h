#pragma once
// Text that came from elsewhere (a server's reply, a certificate's names, a
// file name) made fit for a terminal: a hostile server must not be able to
// move the cursor, rewrite a line already printed or set the window title.
#include <cstdio>
#include <string>
#include <string_view>

// `text` with every control character written out: C0 and DEL bytes as
// "\x1b", C1 characters (U+0080..U+009F, written in UTF-8) as "\u009b", the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069) as "\u202e", bytes
// that are no valid UTF-8 as "\xe4", and the backslash itself as "\\", so a
// reader can always tell an escape from the text. Tab and line ends are
// escaped too: one message stays one line. Every other character, plain
// ASCII and valid UTF-8 alike, passes unchanged.
std::string TerminalSafe(std::string_view text);

// Writes "selvaron: TEXT\n" to `stream`, TEXT made TerminalSafe, and flushes.
void PrintNote(FILE* stream, std::string_view text);
