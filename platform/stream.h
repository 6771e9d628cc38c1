#pragma once
// A byte stream with a position, as transfers and the configuration file use
// it. A caller may hand its own stream to the FTP client; whoever created a
// stream frees it.
#include <cstdint>

enum class SeekOrigin { Begin, Current, End };

class Stream {
 public:
  virtual ~Stream() = default;
  // Returns the number of bytes moved: 0 at the end of the data, -1 on failure.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position, or -1 on failure.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
};
