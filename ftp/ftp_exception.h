#pragma once
// Raised by the FTP client when it is misused (a request while another runs, a
// command without a connection, a missing property) and no OnError handler
// takes the message instead.
#include "platform/exception.h"

class FtpException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "FtpException"; }
};
