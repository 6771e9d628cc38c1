#pragma once
// The server's reply to a failed request as one line of text, for a person
// to read: in the batch mode's report and in the windows' messages alike.
// Line ends and NULs become blanks, trailing blanks go; "request failed"
// when the client holds no text at all.
#include <string>

class TFtpClient;

// `text`, or `fallback` when it is empty, as one line.
std::string ReplyAsOneLine(const std::string& text, const std::string& fallback = std::string());

// A sequence (log-in, store) keeps its first failure's reply as ErrorMessage.
std::string SequenceFailureReply(const TFtpClient& client);

// A single command's reply is its LastResponse.
std::string CommandFailureReply(const TFtpClient& client);
