/*
 * One of the client's two texts is picked and flattened; the two callers differ only in which text
 * they try first.
 */
#include "model/client_reply.h"

#include "ftp/ftp_client.h"

std::string ReplyAsOneLine(const std::string& first_choice, const std::string& second_choice) {
  std::string text = first_choice.empty() ? second_choice : first_choice;
  if (text.empty()) text = "request failed";
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Each character is replaced singly, so "230-Hi\r\n230 Ok\r\n" becomes "230-Hi  230 Ok" with two
  // blanks.
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return text;
}

std::string SequenceFailureReply(const TFtpClient& client) {
  return ReplyAsOneLine(client.ErrorMessage(), client.LastResponse());
}

std::string CommandFailureReply(const TFtpClient& client) {
  return ReplyAsOneLine(client.LastResponse(), client.ErrorMessage());
}
