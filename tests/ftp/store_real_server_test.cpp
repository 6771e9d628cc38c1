// Uploads to real FTP servers on loopback, in active and passive mode: files
// at the block-size edges and one of 50 MB arrive byte for byte with one
// progress event per block; APPE, a caller's stream and a restarted store
// write where they should.
#include <gtest/gtest.h>

#include "ftp/ftp_client.h"
#include "platform/file_stream.h"
#include "tests/ftp/client_probe.h"
#include "tests/ftp/real_transfer_session.h"
#include "tests/ftp/transfer_test_data.h"
#include "tests/support/real_ftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

// The counts a store of `size` bytes from `from` on reports: one before each
// block of 1514 and one at the end of the source. In active mode the first
// may come twice (once when the connection is attached, once when sending
// starts), so repeats are dropped before comparing.
std::vector<int64_t> BlockCounts(int64_t from, int64_t size) {
  std::vector<int64_t> counts;
  for (int64_t c = from; c < size; c += 1514) counts.push_back(c);
  counts.push_back(size);
  return counts;
}

std::vector<int64_t> WithoutRepeats(std::vector<int64_t> counts) {
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

class RealStore : public RealTransferSession {
 protected:
  RealStore() {
    // As the upload dialog opens its files.
    client_.SetShareMode(ftpShareDenyWrite);
    client_.OnProgress = [this](TCustomFtpCli*, int64_t count, bool&) { progress_.push_back(count); };
  }

  std::optional<int> Run(void (TCustomFtpCli::*request)(), int timeout_ms = 20000) {
    probe_.display.clear();
    progress_.clear();
    return RealTransferSession::Run(request, timeout_ms);
  }

  // Stores `bytes` as `name` from a local file; returns the completion code.
  std::optional<int> Upload(const std::string& name, const std::string& bytes,
                            void (TCustomFtpCli::*request)() = &TCustomFtpCli::PutAsync, int timeout_ms = 20000) {
    WriteFile(local_.File(name), bytes);
    client_.SetLocalFileName(local_.File(name));
    client_.SetHostFileName(name);
    return Run(request, timeout_ms);
  }

  // What the client showed, for failure messages.
  std::string Trace() const {
    std::string lines;
    for (const std::string& line : probe_.display) lines += line + "\n";
    return lines + server_.Describe();
  }

  std::string OnServer(const std::string& name) const { return ReadFile(server_.root() + "/" + name); }

  std::vector<int64_t> progress_;
};

TEST_P(RealStore, FilesArriveByteForByte) {
  LogIn();
  for (size_t size : {0, 1, 1513, 1514, 1515, 3029}) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size) + ".bin";
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    ASSERT_EQ(Upload(name, bytes), 0) << Trace();
    EXPECT_EQ(probe_.OnlyDone().request, ftpPutAsync);
    EXPECT_TRUE(SameBytes(OnServer(name), bytes));
    const std::vector<int64_t> expected = BlockCounts(0, static_cast<int64_t>(size));
    if (IsPassive(GetParam().mode)) {
      EXPECT_EQ(progress_, expected);
    } else {
      EXPECT_EQ(WithoutRepeats(progress_), expected);
    }
    EXPECT_EQ(client_.State(), ftpReady);
    EXPECT_EQ(client_.LocalStream(), nullptr) << "the local file stays open";
  }
}

TEST_P(RealStore, FiftyMegabytes) {
  LogIn();
  const std::string bytes = RandomBytes(50u << 20, 50);
  ASSERT_EQ(Upload("big.bin", bytes, &TCustomFtpCli::PutAsync, 120000), 0) << Trace();
  EXPECT_TRUE(SameBytes(OnServer("big.bin"), bytes));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(WithoutRepeats(progress_).size(), BlockCounts(0, static_cast<int64_t>(bytes.size())).size());
}

TEST_P(RealStore, AppendCallerStreamAndRestart) {
  LogIn();
  const std::string bytes = RandomBytes(5000, 7);

  // Files on the server are made through it: its user must own them.
  ASSERT_EQ(Upload("log.bin", bytes.substr(0, 1234)), 0) << Trace();
  WriteFile(local_.File("rest.bin"), bytes.substr(1234));
  client_.SetLocalFileName(local_.File("rest.bin"));
  ASSERT_EQ(Run(&TCustomFtpCli::AppendAsync), 0) << Trace();
  EXPECT_EQ(probe_.OnlyDone().request, ftpAppendAsync);
  EXPECT_TRUE(SameBytes(OnServer("log.bin"), bytes));

  // The caller's stream goes from where it stands, and stays the caller's.
  WriteFile(local_.File("stream.bin"), bytes);
  std::unique_ptr<FileStream> stream = FileStream::Open(local_.File("stream.bin"), FileAccess::Read, kShareCompat);
  ASSERT_NE(stream, nullptr);
  stream->Seek(3000, SeekOrigin::Begin);
  client_.SetLocalStream(stream.get());
  client_.SetHostFileName("tail.bin");
  ASSERT_EQ(Run(&TCustomFtpCli::PutAsync), 0) << Trace();
  EXPECT_TRUE(SameBytes(OnServer("tail.bin"), bytes.substr(3000)));
  EXPECT_EQ(client_.LocalStream(), stream.get());
  EXPECT_EQ(stream->Seek(0, SeekOrigin::Current), 5000);

  // A restarted store: the server holds the first 1000 bytes, REST 1000, and
  // sending starts there.
  ASSERT_EQ(Upload("resumed.bin", bytes.substr(0, 1000)), 0) << Trace();
  client_.SetResumeAt(1000);
  ASSERT_EQ(Upload("resumed.bin", bytes, &TCustomFtpCli::RestPutAsync), 0) << Trace();
  EXPECT_TRUE(SameBytes(OnServer("resumed.bin"), bytes));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), 1000);
  EXPECT_EQ(progress_.back(), 5000);
  EXPECT_EQ(client_.ResumeAt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealStore, testing::ValuesIn(AllServersBothModes()), ServerAndModeName);

}  // namespace
