#pragma once
// Which replies a command can get. Replies come in the order the commands
// went out, but a server that answers out of order, drops a command or
// sends a reply of its own accord shifts every later pairing by position;
// checked against this table, such a reply gives itself away: a 227 never
// answers CWD, a 250 never PASV, a 213 never STOR. Pure functions, no I/O.
#include <string>

// The verb of a command line, in upper case ("STOR" for "stor a.bin").
std::string CommandVerb(const std::string& command);

// Whether `code` (a preliminary or final reply) can answer a command with
// this verb. A verb the table does not know can get any reply: a command
// the user quoted may be anything.
bool ReplyCanAnswer(const std::string& verb, int code);

// Whether `code` can end a transfer (STOR, RETR, ...) whose preliminary
// reply has come: a success, or a failure of the transfer itself; never a
// refusal of the command (500 to 504, 530), which the preliminary reply
// ruled out, nor a file busy (450), which comes before it.
bool ReplyCanEndAcceptedTransfer(const std::string& verb, int code);
