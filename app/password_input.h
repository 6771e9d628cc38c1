#pragma once
// The password of --password-stdin: one line, no longer than the settings'
// password field holds, read without echo when it comes from a terminal.
#include <cstddef>
#include <string>

enum class PasswordRead {
  kOk,
  kNothing,   // standard input ended before a single byte
  kTooLong,   // longer than `max_length`: the rest is left unread
  kFailed,    // the read itself failed
};

// Reads one line from `fd` into `password`, its line end ("\n" or "\r\n")
// taken off. Reads no more than `max_length` bytes and a line end, byte by
// byte, so nothing after the line is taken from the input. When `fd` is a
// terminal its echo is off while the line is typed (with a prompt on the
// error stream when that is a terminal too), and back as it was on every way
// out, an interrupting signal included.
PasswordRead ReadPasswordLine(int fd, size_t max_length, std::string& password);
