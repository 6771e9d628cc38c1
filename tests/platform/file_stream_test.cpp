// FileStream reads ahead of small sequential reads; whatever mix of reads,
// seeks and writes follows, the bytes and positions must be those of the
// file itself.
#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string ReadSome(FileStream& f, int64_t count) {
  std::string out(static_cast<size_t>(count), '\0');
  const int64_t n = f.Read(out.data(), count);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// A file of `bytes` in `dir`, opened for `access`.
std::unique_ptr<FileStream> OpenWritten(const TempDir& dir, const std::string& bytes, FileAccess access) {
  dir.Write("f.bin", bytes);
  return FileStream::Open(dir.File("f.bin"), access, kShareExclusive);
}

TEST(FileStream, ReadsInAnySizeMatchTheFile) {
  TempDir dir;
  const std::string bytes = Pattern(300000);
  auto f = OpenWritten(dir, bytes, FileAccess::Read);
  ASSERT_TRUE(f);
  std::string got;
  for (int64_t piece : {1514, 1, 70000, 1514, 65536, 3, 200000}) got += ReadSome(*f, piece);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(f->Read(got.data(), 10), 0) << "end of file";
}

TEST(FileStream, SeekAndWriteSeeThePositionOfWhatWasRead) {
  TempDir dir;
  const std::string bytes = Pattern(100000);
  auto f = OpenWritten(dir, bytes, FileAccess::ReadWrite);
  ASSERT_TRUE(f);

  EXPECT_TRUE(ReadSome(*f, 1514) == bytes.substr(0, 1514));
  EXPECT_EQ(f->Seek(0, SeekOrigin::Current), 1514);
  EXPECT_EQ(f->Seek(-14, SeekOrigin::Current), 1500);
  EXPECT_TRUE(ReadSome(*f, 100) == bytes.substr(1500, 100));

  // A write lands right after the bytes read, not after the read-ahead.
  EXPECT_EQ(f->Write("XYZ", 3), 3);
  EXPECT_TRUE(ReadSome(*f, 10) == bytes.substr(1603, 10));
  f->Seek(1598, SeekOrigin::Begin);
  EXPECT_EQ(ReadSome(*f, 7), bytes.substr(1598, 2) + "XYZ" + bytes.substr(1603, 2));
  EXPECT_EQ(f->Seek(0, SeekOrigin::End), 100000);
  EXPECT_EQ(f->Size(), 100000);
}

}  // namespace
