#pragma once
// The control connection's receive buffer: bytes not yet split into lines,
// held in place in a fixed block. A zero byte is no line end and hides none:
// it is dropped from the line it stands in. A buffer that fills up without a
// line end offers no free space (Full()); the client then gives up on the
// connection rather than wait for an end that cannot fit.
//
// Bytes received before the last command went out (MarkSent) cannot answer
// it; TakeLine tells such lines apart, so a stray reply that came with the
// previous one is never read as the answer to the command sent after it.
#include <string>

class TReceiveBuffer {
 public:
  static constexpr int kSize = 4096;

  // Where the next received bytes go, and how many fit (at most 4095 held).
  char* FreeSpace() { return data_ + length_; }
  int FreeLength() const { return kSize - 1 - length_; }
  // Accounts for `count` bytes written at FreeSpace(); count is clamped to
  // FreeLength().
  void Commit(int count);

  int Length() const { return length_; }
  bool Full() const { return FreeLength() == 0; }
  void Clear();
  // Everything held now arrived before the command that is going out.
  void MarkSent() { before_command_ = length_; }

  // Takes the first complete line off the front, moving the rest to the start.
  // The line end is CR LF, or with `accept_lf` a lone LF; every CR and LF at
  // the end of the line is dropped. Returns false, taking nothing, when no
  // complete line is held. `before_command` tells whether the line arrived
  // before the last MarkSent().
  bool TakeLine(bool accept_lf, std::string& line, bool* before_command = nullptr);

 private:
  char data_[kSize] = {};
  int length_ = 0;
  int before_command_ = 0;
};
