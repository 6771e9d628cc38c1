#include "model/client_reply.h"

#include "ftp/ftp_client.h"

std::string FailureReplyOf(const TFtpClient& client, bool sequence) {
  std::string text = sequence ? client.ErrorMessage() : client.LastResponse();
  if (text.empty()) text = sequence ? client.LastResponse() : client.ErrorMessage();
  if (text.empty()) text = "request failed";
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return text;
}
