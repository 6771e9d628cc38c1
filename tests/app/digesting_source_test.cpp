// The digest a verified store compares with the server's: taken from the
// bytes the store reads, and of the whole file even when the store started
// past its beginning.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/digesting_source.h"
#include "app/file_digest.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Sha256(const std::string& bytes) {
  Digest digest("SHA256");
  digest.Add(bytes.data(), bytes.size());
  return digest.Hex();
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return bytes;
}

// Reads the source to its end as a store does: from `start`, in blocks.
std::string ReadAsAStore(DigestingSource& source, int64_t start, int64_t block) {
  if (start > 0) {
    EXPECT_EQ(source.Seek(start, SeekOrigin::Begin), start);
  }
  std::string sent;
  std::vector<char> buffer(static_cast<size_t>(block));
  for (int64_t got; (got = source.Read(buffer.data(), block)) > 0;) sent.append(buffer.data(), static_cast<size_t>(got));
  return sent;
}

TEST(FileDigest, Sha256OfAKnownText) {
  EXPECT_EQ(Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestingSource, DigestCoversTheWholeFileFromWhereverTheStoreStarts) {
  struct Case {
    size_t size;
    int64_t start;
    int64_t block;
  };
  const Case cases[] = {
      {.size = 0, .start = 0, .block = 1514},
      {.size = 1, .start = 0, .block = 1514},
      {.size = 300007, .start = 0, .block = 1514},
      {.size = 300007, .start = 1, .block = 1514},
      {.size = 300007, .start = 150000, .block = 1514},
      // Almost all skipped: the last few blocks carry the skipped part.
      {.size = 300007, .start = 299000, .block = 1514},
      {.size = 300007, .start = 300006, .block = 7},
      {.size = 2000000, .start = 1999999, .block = 65536},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes from " + std::to_string(c.start));
    const std::string bytes = Pattern(c.size);
    dir.Write("file.bin", bytes);
    std::unique_ptr<DigestingSource> source = DigestingSource::Open(dir.File("file.bin"), "SHA256");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(ReadAsAStore(*source, c.start, c.block), bytes.substr(static_cast<size_t>(c.start)));
    EXPECT_EQ(source->Hex(), Sha256(bytes));
  }
}

TEST(DigestingSource, NoDigestOfAFileNotReadToItsEndOrReadBackwards) {
  TempDir dir;
  const std::string bytes = Pattern(100000);
  dir.Write("file.bin", bytes);
  std::unique_ptr<DigestingSource> source = DigestingSource::Open(dir.File("file.bin"), "SHA256");
  ASSERT_NE(source, nullptr);
  char buffer[1514];
  ASSERT_EQ(source->Read(buffer, sizeof buffer), 1514);
  EXPECT_EQ(source->Hex(), "");
  source->Seek(0, SeekOrigin::Begin);
  ReadAsAStore(*source, 0, 1514);
  EXPECT_EQ(source->Hex(), "");
  EXPECT_EQ(DigestingSource::Open(dir.File("missing.bin"), "SHA256"), nullptr);
  EXPECT_EQ(DigestingSource::Open(dir.path(), "SHA256"), nullptr);
}

}  // namespace
