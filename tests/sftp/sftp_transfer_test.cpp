// Uploads and the single commands against sshd: bytes arrive exact, errors
// are named, and a transfer that is aborted, killed or stalled ends cleanly.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sftp/sftp_errors.h"
#include "tests/sftp/sftp_fixture.h"
#include "tests/support/run_until.h"
#include "tests/support/test_clock.h"

namespace {

using ::testing::HasSubstr;

class SftpTransferTest : public SftpTest {
 protected:
  void SetUp() override { OpenSession(); }

  std::string Remote(const std::string& name) const { return server_.root() + "/" + name; }
  std::string ReadRemote(const std::string& name) const {
    std::ifstream in(Remote(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A file big enough that a test can act while it is on its way.
  std::string BigLocalFile() {
    const std::string path = local_.File("big");
    std::ofstream out(path, std::ios::binary);
    const std::string block = PatternBytes(1 << 20);
    for (int i = 0; i < 64; ++i) out << block;
    return path;
  }
  // Starts uploading the big file and returns once the server has confirmed
  // the first bytes. The server's sessions are frozen right then: on a fast
  // machine the whole file would otherwise be through before the test acts.
  SftpStart BigUploadUnderWay() {
    progress_ = 0;
    client_.OnProgress = [this, frozen = false](int64_t confirmed, int64_t) mutable {
      if (!frozen && confirmed > 0) server_.SignalSessions(SIGSTOP);
      frozen = frozen || confirmed > 0;
      progress_ = confirmed;
    };
    const SftpStart start = client_.Put(BigLocalFile(), Remote("big"));
    EXPECT_TRUE(start.started()) << start.message;
    EXPECT_TRUE(RunUntil([this] { return progress_ > 0; }, 20000)) << "no progress";
    return start;
  }

  int64_t progress_ = 0;
};

// Around the SFTP write size (32 KiB) and libssh2's packet size, empty and
// one byte, and more than one buffer of ours.
TEST_F(SftpTransferTest, UploadsArriveByteExact) {
  client_.settings.write_buffer_bytes = 256 * 1024;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{32767}, size_t{32768}, size_t{32769}, size_t{1000001}}) {
    SCOPED_TRACE(size);
    const std::string name = "file_" + std::to_string(size);
    const std::string data = PatternBytes(size);
    local_.Write(name, data);
    int64_t last_progress = -1;
    client_.OnProgress = [&](int64_t confirmed, int64_t total) {
      EXPECT_EQ(total, static_cast<int64_t>(size));
      last_progress = confirmed;
    };
    const RequestOutcome outcome = Run(client_.Put(local_.File(name), Remote(name)));
    ASSERT_EQ(outcome.code, 0) << outcome.message;
    EXPECT_EQ(outcome.request, SftpRequest::kPut);
    EXPECT_TRUE(ReadRemote(name) == data) << "content differs";
    EXPECT_EQ(last_progress, static_cast<int64_t>(size));
    EXPECT_EQ(client_.TransferredBytes(), static_cast<int64_t>(size));
  }
}

TEST_F(SftpTransferTest, UploadReplacesALongerFile) {
  local_.Write("long", "old and much longer");
  local_.Write("short", "new");
  ASSERT_EQ(Run(client_.Put(local_.File("long"), Remote("target"))).code, 0);
  ASSERT_EQ(Run(client_.Put(local_.File("short"), Remote("target"))).code, 0);
  EXPECT_EQ(ReadRemote("target"), "new");
}

TEST_F(SftpTransferTest, MissingDirectoryIsRefusedThenMade) {
  const RequestOutcome missing = Run(client_.CheckDir(Remote("sub")));
  EXPECT_EQ(missing.code, sftp_error::kNoSuchFile);
  EXPECT_EQ(missing.message, "No such file (2)");
  ASSERT_EQ(Run(client_.MakeDir(Remote("sub"))).code, 0);
  EXPECT_EQ(Run(client_.CheckDir(Remote("sub"))).code, 0);

  std::ofstream(Remote("plain")) << "x";
  EXPECT_EQ(Run(client_.CheckDir(Remote("plain"))).code, sftp_error::kNotADirectory);
}

TEST_F(SftpTransferTest, WriteProtectedTargetIsNamedAndTheSessionGoesOn) {
  local_.Write("a", "a");
  const RequestOutcome refused = Run(client_.Put(local_.File("a"), server_.locked() + "/a"));
  EXPECT_EQ(refused.code, sftp_error::kPermissionDenied);
  EXPECT_EQ(refused.message, "Permission denied (3)");
  EXPECT_FALSE(std::filesystem::exists(server_.locked() + "/a"));
  EXPECT_TRUE(client_.Connected());
  EXPECT_EQ(Run(client_.MakeDir(server_.locked() + "/sub")).code, sftp_error::kPermissionDenied);
  EXPECT_EQ(Run(client_.Put(local_.File("a"), Remote("a"))).code, 0);
}

TEST_F(SftpTransferTest, UnreadableLocalFileIsNamedAsSuch) {
  const RequestOutcome outcome = Run(client_.Put(local_.File("absent"), Remote("absent")));
  EXPECT_EQ(outcome.code, sftp_error::kLocalFileUnreadable);
  EXPECT_THAT(outcome.message, HasSubstr(local_.File("absent")));
  EXPECT_THAT(outcome.message, HasSubstr("No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(Remote("absent")));
  EXPECT_TRUE(client_.Connected());
}

TEST_F(SftpTransferTest, StatSeesWhatSetTimeSet) {
  local_.Write("f", "12345");
  ASSERT_EQ(Run(client_.Put(local_.File("f"), Remote("f"))).code, 0);
  ASSERT_EQ(Run(client_.SetTime(Remote("f"), 1234567890)).code, 0);
  ASSERT_EQ(Run(client_.Stat(Remote("f"))).code, 0);
  EXPECT_EQ(client_.StatResult().size, 5);
  EXPECT_EQ(client_.StatResult().mtime, 1234567890);
  EXPECT_FALSE(client_.StatResult().is_directory);
  struct stat info {};
  ASSERT_EQ(::stat(Remote("f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1234567890);

  ASSERT_EQ(Run(client_.Stat(server_.root())).code, 0);
  EXPECT_TRUE(client_.StatResult().is_directory);
  EXPECT_EQ(Run(client_.Stat(Remote("none"))).code, sftp_error::kNoSuchFile);
}

TEST_F(SftpTransferTest, RenameReplacesAnExistingFileAndRemoveRemoves) {
  std::ofstream(Remote("new.part")) << "new";
  std::ofstream(Remote("index.html")) << "old";
  ASSERT_EQ(Run(client_.Rename(Remote("new.part"), Remote("index.html"))).code, 0);
  EXPECT_EQ(ReadRemote("index.html"), "new");
  // Only rename(2) in one step replaces a directory; removing the target
  // first would have failed on it.
  std::filesystem::create_directories(Remote("dir.new/inside"));
  std::filesystem::create_directories(Remote("dir"));
  ASSERT_EQ(Run(client_.Rename(Remote("dir.new"), Remote("dir"))).code, 0);
  EXPECT_TRUE(std::filesystem::exists(Remote("dir/inside")));
  EXPECT_FALSE(std::filesystem::exists(Remote("new.part")));
  EXPECT_EQ(Run(client_.Rename(Remote("new.part"), Remote("x"))).code, sftp_error::kNoSuchFile);

  ASSERT_EQ(Run(client_.Remove(Remote("index.html"))).code, 0);
  EXPECT_FALSE(std::filesystem::exists(Remote("index.html")));
}

TEST_F(SftpTransferTest, AbortMidUploadIsSilentAndAFreshOpenWorks) {
  BigUploadUnderWay();
  client_.Abort();
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.Running(), SftpRequest::kNone);
  RunFor(100);
  EXPECT_EQ(completions(), 1);  // the Open of SetUp, nothing for the Put

  OpenSession();
  local_.Write("small", "small");
  EXPECT_EQ(Run(client_.Put(local_.File("small"), Remote("small"))).code, 0);
  EXPECT_EQ(ReadRemote("small"), "small");
}

TEST_F(SftpTransferTest, ServerKilledMidUploadEndsTheRequestWithANamedError) {
  const SftpStart start = BigUploadUnderWay();
  server_.SignalSessions(SIGKILL);
  const RequestOutcome outcome = Run(start);
  EXPECT_NE(outcome.code, 0);
  EXPECT_TRUE(outcome.code == sftp_error::kConnectionClosed || outcome.code == 10054) << outcome.message;
  EXPECT_FALSE(client_.Connected());
}

TEST_F(SftpTransferTest, ServerGoneBetweenRequestsIsNoticedWithoutAnEvent) {
  server_.SignalSessions(SIGKILL);
  ASSERT_TRUE(RunUntil([this] { return !client_.Connected(); }, 20000));
  EXPECT_EQ(client_.Stat(server_.root()).code, sftp_error::kNotConnected);
  EXPECT_EQ(completions(), 1);  // the Open of SetUp
  OpenSession();
}

TEST_F(SftpTransferTest, StalledServerEndsTheUploadAtTheIdleLimit) {
  TestClock clock;
  client_.settings.idle_timeout_ms = 5000;
  const SftpStart start = BigUploadUnderWay();
  server_.SignalSessions(SIGSTOP);
  clock.AdvanceWhile([] { return true; }, 1000);  // from here on, time runs fast
  const RequestOutcome outcome = Run(start);
  server_.SignalSessions(SIGKILL);
  EXPECT_EQ(outcome.code, sftp_error::kTimedOut);
  EXPECT_THAT(outcome.message, HasSubstr("nothing moved for 5 s"));
  EXPECT_FALSE(client_.Connected());
}

}  // namespace
