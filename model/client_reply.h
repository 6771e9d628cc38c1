#pragma once
// The server's reply to a failed request as one line of text, for a person
// to read: in the batch mode's report and in the windows' messages alike.
#include <string>

class TFtpClient;

// A sequence (log-in, store) keeps its first failure's reply as ErrorMessage;
// a single command's reply is its LastResponse. Line ends and NULs become
// blanks, trailing blanks go; "request failed" when the client holds neither.
std::string FailureReplyOf(const TFtpClient& client, bool sequence = false);
