#pragma once
// The base exception class of the platform layer. Everything the program raises
// on purpose derives from it; the application object shows its text in the
// exception box and the event loop goes on.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // The class name as the exception box and the FTP client's connect-failure
  // text show it.
  virtual const char* ClassName() const { return "Exception"; }
};
