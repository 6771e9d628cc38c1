#pragma once
// The local file a store reads, digested from the bytes the store reads, so
// a verified upload costs no second pass over the file. A store that starts
// past the beginning (a resumed upload) still gets the digest of the whole
// file: the part it skips is read beside the rest, a share with every read,
// so the digest is complete when the store reaches the end and no single
// read holds the event loop for long.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/file_digest.h"
#include "platform/stream.h"

class DigestingSource : public Stream {
 public:
  // nullptr when the file cannot be opened for reading.
  static std::unique_ptr<DigestingSource> Open(const std::string& path, const std::string& digest_name);
  ~DigestingSource() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Forward only: a store positions its source once, before reading. A seek
  // back over digested bytes leaves the source without a digest.
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;

  // The digest of the file from its start to where the store's reading
  // ended; empty unless the store read to the end of the file without a
  // failure.
  std::string Hex();
  // A read of the file failed: the store cannot have sent it whole.
  bool ReadFailed() const { return read_failed_; }

 private:
  DigestingSource(int fd, int64_t size, const std::string& digest_name);
  // Digests up to `budget` bytes of what the store has passed but the
  // digest has not, read from the file at their place.
  bool CatchUp(int64_t budget);
  int64_t ShareOfSkipped(int64_t count) const;

  int fd_;
  int64_t size_;           // when opened
  int64_t position_ = 0;   // where the store reads next
  int64_t digested_ = 0;   // the digest covers [0, digested_)
  bool ended_ = false;     // the store read to the end
  bool failed_ = false;       // no digest to give
  bool read_failed_ = false;
  Digest digest_;
  std::vector<char> catch_up_;  // the skipped part, a block at a time
};
