// Several commands in one go. Over a long round trip a question costs its
// round trip, not its bytes: asked one after another, a hundred questions
// take a hundred round trips; sent together, about one. Servers read
// commands one line at a time and answer them in order, so the replies
// still pair with their commands by position.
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
  const int burst = ++FConnection.bursts;
  if (!FConnection.sent.empty()) FConnection.sent.back().burst = burst;
  for (size_t i = 1; i < Commands.size(); ++i) {
    if (!WriteCommandLine(Commands[i])) return;
    FConnection.sent.back().burst = burst;
    ++FConnection.replies_due_after;
  }
}

void TCustomFtpCli::CommandReplyCollected() {
  DisplayLastResponse();
  // A preliminary reply promises the final one.
  if (FReplyCode < 200) return;
  FCommandReplies.push_back(FLastResponse);
  if (FConnection.replies_due_after > 0) {
    --FConnection.replies_due_after;
    FConnection.reply_due = true;
    return;
  }
  FRequest.awaiting_reply = false;
  EndRequest({.code = 0});
}
