#pragma once
// The control connection's receive buffer: bytes not yet split into lines,
// held in place in a fixed block and always followed by a zero byte.
//
// Line search treats the block as zero-terminated text, so a zero byte inside
// received data hides everything after it until the buffer is emptied; a
// buffer that fills up without a line end offers no free space, and the reader
// then asks the socket for 0 bytes, which the client takes as the end of the
// connection.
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
  void Clear();

  // Takes the first complete line off the front, moving the rest to the start.
  // The line end is CR LF, or with `accept_lf` a lone LF; every CR and LF at
  // the end of the line is dropped. Returns false, taking nothing, when no
  // complete line is held.
  bool TakeLine(bool accept_lf, std::string& line);

 private:
  char data_[kSize] = {};
  int length_ = 0;
};
