#pragma once
// The reply codes the client acts on, and those it gives requests of its own
// accord where no server reply says what happened. A code the client only
// lists as an acceptable answer to one command stays in that command's list.
#include <cstdint>

// ---- Codes the server sends ----
constexpr uint16_t kCodeCommandOk = 200;
constexpr uint16_t kCodeFileStatus = 213;
constexpr uint16_t kCodeServiceReady = 220;
constexpr uint16_t kCodePassive = 227;
constexpr uint16_t kCodeExtendedPassive = 229;
constexpr uint16_t kCodeLoggedIn = 230;
constexpr uint16_t kCodeAuthAccepted = 234;
constexpr uint16_t kCodeNeedPassword = 331;
constexpr uint16_t kCodePendingFurther = 350;
constexpr uint16_t kCodeServiceClosing = 421;
constexpr uint16_t kCodeCannotOpenData = 425;
// A command every server knows, not understood: the server's own trouble
// when the command was well formed (vsftpd's "500 OOPS").
constexpr uint16_t kCodeNotUnderstood = 500;
constexpr uint16_t kCodeNotLoggedIn = 530;
// The first codes of the transient and the permanent negative completion
// replies, and the first number past every reply code. Below the permanent
// ones, a quoted command counts as a success.
constexpr uint16_t kCodeFirstTransientError = 400;
constexpr uint16_t kCodeFirstPermanentError = 500;
constexpr uint16_t kCodePastLastReply = 600;

// ---- Codes the client gives ----
// A request or sequence cut off by an abort, a transfer that timed out, a
// store whose data did not all arrive, a data connection in clear under TLS.
constexpr uint16_t kCodeAborted = 426;
// A line that is not a reply, a connect that failed, a step that refused to
// start.
constexpr uint16_t kCodeProtocolError = 500;
// A transfer whose data connection or local file could not be opened.
constexpr uint16_t kCodeNoDataConnection = 550;
