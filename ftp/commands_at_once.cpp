// Several commands in one go. Over a long round trip a question costs its
// round trip, not its bytes: asked one after another, a hundred questions
// take a hundred round trips; sent together, about one. The replies are
// kept in the order they came, which is not always the order of the
// commands: a server that works on several commands at a time answers each
// when it is done. So only commands whose answers name what they answer
// (MLST), or whose answers may be taken in any order, go this way.
#include "ftp/custom_ftp_cli.h"

void TCustomFtpCli::CommandsAsync(const std::vector<std::string>& Commands) {
  if (Commands.empty()) {
    HandleError("No command to send");
    return;
  }
  for (const std::string& command : Commands) {
    if (RefuseLineEnds(command)) return;
  }
  if (!StartStep(ftpFctQuote)) return;
  if (!StartExec(ftpCommandsAsync, Commands.front(), {0}, nullptr)) return;
  FRequest.reply_handler = &TCustomFtpCli::CommandReplyCollected;
  FCommandReplies.clear();
  // Without it the kernel would hold back the tail of a burst longer than
  // a segment until the server acknowledged its head.
  FControlSocket->SetNoDelay();
  SendCommand(Commands.front());
  const int burst = ++FPipelining.connection.bursts;
  if (!FConnection.sent.empty()) FConnection.sent.back().burst = burst;
  for (size_t i = 1; i < Commands.size(); ++i) {
    if (!WriteCommandLine(Commands[i])) return;
    FConnection.sent.back().burst = burst;
    ++FPipelining.connection.replies_due_after;
  }
}

void TCustomFtpCli::CommandReplyCollected() {
  DisplayLastResponse();
  // A preliminary reply promises the final one.
  if (FReplyCode < 200) return;
  FCommandReplies.push_back(FLastResponse);
  if (FPipelining.connection.replies_due_after > 0) {
    --FPipelining.connection.replies_due_after;
    FConnection.reply_due = true;
    return;
  }
  FRequest.awaiting_reply = false;
  EndRequest({.code = 0});
}
