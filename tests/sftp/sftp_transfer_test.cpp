// Uploads, upload lists and the single commands against each server kind:
// bytes arrive exact, errors are named, and a transfer that is aborted,
// killed or stalled ends cleanly.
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

class SftpTransferTest : public SftpTest, public ::testing::WithParamInterface<SftpServerKind> {
 protected:
  SftpTransferTest() : SftpTest({.kind = GetParam()}) {}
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

  // Runs PutList to its end, each file's outcome kept by its index; a file
  // that ends twice fails the test.
  RequestOutcome RunList(std::vector<SftpListItem> items) {
    outcomes_.assign(items.size(), SftpFileOutcome{.code = -1});
    ends_.assign(items.size(), 0);
    client_.OnFileDone = [this](const SftpFileOutcome& outcome) {
      ASSERT_LT(outcome.index, outcomes_.size());
      EXPECT_EQ(++ends_[outcome.index], 1) << "file " << outcome.index << " ended twice";
      outcomes_[outcome.index] = outcome;
    };
    return Run(client_.PutList(std::move(items)));
  }
  SftpListItem Item(const std::string& local_name, const std::string& remote_name) const {
    return {.local_path = local_.File(local_name), .remote_path = Remote(remote_name)};
  }

  int64_t progress_ = 0;
  std::vector<SftpFileOutcome> outcomes_;
  std::vector<int> ends_;
};

// Around the SFTP write size (32 KiB) and libssh2's packet size, empty and
// one byte, and more than one buffer of ours.
TEST_P(SftpTransferTest, UploadsArriveByteExact) {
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

TEST_P(SftpTransferTest, UploadReplacesALongerFile) {
  local_.Write("long", "old and much longer");
  local_.Write("short", "new");
  ASSERT_EQ(Run(client_.Put(local_.File("long"), Remote("target"))).code, 0);
  ASSERT_EQ(Run(client_.Put(local_.File("short"), Remote("target"))).code, 0);
  EXPECT_EQ(ReadRemote("target"), "new");
}

TEST_P(SftpTransferTest, MissingDirectoryIsRefusedThenMade) {
  const RequestOutcome missing = Run(client_.CheckDir(Remote("sub")));
  EXPECT_EQ(missing.code, sftp_error::kNoSuchFile);
  EXPECT_EQ(missing.message, "No such file (2)");
  ASSERT_EQ(Run(client_.MakeDir(Remote("sub"))).code, 0);
  EXPECT_EQ(Run(client_.CheckDir(Remote("sub"))).code, 0);

  std::ofstream(Remote("plain")) << "x";
  EXPECT_EQ(Run(client_.CheckDir(Remote("plain"))).code, sftp_error::kNotADirectory);
}

TEST_P(SftpTransferTest, WriteProtectedTargetIsNamedAndTheSessionGoesOn) {
  local_.Write("a", "a");
  const RequestOutcome refused = Run(client_.Put(local_.File("a"), server_.locked() + "/a"));
  EXPECT_EQ(refused.code, sftp_error::kPermissionDenied);
  EXPECT_EQ(refused.message, "Permission denied (3)");
  EXPECT_FALSE(std::filesystem::exists(server_.locked() + "/a"));
  EXPECT_TRUE(client_.Connected());
  EXPECT_EQ(Run(client_.MakeDir(server_.locked() + "/sub")).code, sftp_error::kPermissionDenied);
  EXPECT_EQ(Run(client_.Put(local_.File("a"), Remote("a"))).code, 0);
}

TEST_P(SftpTransferTest, UnreadableLocalFileIsNamedAsSuch) {
  const RequestOutcome outcome = Run(client_.Put(local_.File("absent"), Remote("absent")));
  EXPECT_EQ(outcome.code, sftp_error::kLocalFileUnreadable);
  EXPECT_THAT(outcome.message, HasSubstr(local_.File("absent")));
  EXPECT_THAT(outcome.message, HasSubstr("No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(Remote("absent")));
  EXPECT_TRUE(client_.Connected());
}

TEST_P(SftpTransferTest, StatSeesWhatSetTimeSet) {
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

TEST_P(SftpTransferTest, RenameReplacesAnExistingFileAndRemoveRemoves) {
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

TEST_P(SftpTransferTest, AbortMidUploadIsSilentAndAFreshOpenWorks) {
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

TEST_P(SftpTransferTest, ServerKilledMidUploadEndsTheRequestWithANamedError) {
  const SftpStart start = BigUploadUnderWay();
  server_.SignalSessions(SIGKILL);
  const RequestOutcome outcome = Run(start);
  EXPECT_NE(outcome.code, 0);
  EXPECT_TRUE(outcome.code == sftp_error::kConnectionClosed || outcome.code == 10054) << outcome.message;
  EXPECT_FALSE(client_.Connected());
}

TEST_P(SftpTransferTest, ServerGoneBetweenRequestsIsNoticedWithoutAnEvent) {
  server_.SignalSessions(SIGKILL);
  ASSERT_TRUE(RunUntil([this] { return !client_.Connected(); }, 20000));
  EXPECT_EQ(client_.Stat(server_.root()).code, sftp_error::kNotConnected);
  EXPECT_EQ(completions(), 1);  // the Open of SetUp
  OpenSession();
}

TEST_P(SftpTransferTest, StalledServerEndsTheUploadAtTheIdleLimit) {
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

// The sizes around the write size again, now all in flight together, into
// directories the list makes (a parent named by several files is made once),
// with their times.
TEST_P(SftpTransferTest, ListUploadsArriveByteExactWithTheirTimes) {
  const std::vector<size_t> sizes{0, 1, 32767, 32768, 32769, 1000001};
  std::vector<SftpListItem> items;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "file_" + std::to_string(sizes[i]);
    local_.Write(name, PatternBytes(sizes[i]));
    items.push_back(Item(name, (i % 2 ? "a/b/" : "a/") + name));
    items.back().directories = {Remote("a"), Remote("a/b")};
    items.back().mtime = 1234567890 + static_cast<int64_t>(i);
  }
  int64_t last_progress = -1, total = -1;
  client_.OnProgress = [&](int64_t confirmed, int64_t all) {
    EXPECT_GE(confirmed, last_progress);
    last_progress = confirmed;
    total = all;
  };
  const RequestOutcome outcome = RunList(items);
  ASSERT_EQ(outcome.code, 0) << outcome.message;
  EXPECT_EQ(outcome.request, SftpRequest::kPutList);
  EXPECT_EQ(total, 1000001 + 32769 + 32768 + 32767 + 1);
  EXPECT_EQ(last_progress, total);
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(outcomes_[i].code, 0) << outcomes_[i].message;
    EXPECT_EQ(outcomes_[i].bytes, static_cast<int64_t>(sizes[i]));
    EXPECT_EQ(outcomes_[i].time_code, 0);
    const std::string remote = items[i].remote_path.substr(server_.root().size() + 1);
    EXPECT_TRUE(ReadRemote(remote) == PatternBytes(sizes[i])) << "content differs";
    struct stat info {};
    ASSERT_EQ(::stat(items[i].remote_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, items[i].mtime);
  }
  EXPECT_TRUE(client_.Connected());
}

// A file the server refuses and one that cannot be read, among files that
// go: each named for itself, the others stored, the session usable.
TEST_P(SftpTransferTest, RefusedFilesInAListAreNamedAndTheRestStored) {
  for (const char* name : {"one", "two", "three"}) local_.Write(name, name);
  std::vector<SftpListItem> items{Item("one", "one"), Item("two", "x"), Item("absent", "absent"),
                                  Item("two", "two"), Item("three", "three")};
  items[1].remote_path = server_.locked() + "/two";
  const RequestOutcome outcome = RunList(items);
  ASSERT_EQ(outcome.code, 0) << outcome.message;
  EXPECT_EQ(outcomes_[1].code, sftp_error::kPermissionDenied);
  EXPECT_EQ(outcomes_[1].message, "Permission denied (3)");
  EXPECT_EQ(outcomes_[2].code, sftp_error::kLocalFileUnreadable);
  EXPECT_THAT(outcomes_[2].message, HasSubstr(local_.File("absent")));
  for (const size_t stored : {0, 3, 4}) {
    EXPECT_EQ(outcomes_[stored].code, 0) << outcomes_[stored].message;
    EXPECT_EQ(ReadRemote(items[stored].remote_path.substr(server_.root().size() + 1)),
              std::filesystem::path(items[stored].local_path).filename().string());
  }
  EXPECT_FALSE(std::filesystem::exists(server_.locked() + "/two"));
  EXPECT_FALSE(std::filesystem::exists(Remote("absent")));
  EXPECT_EQ(Run(client_.Stat(Remote("three"))).code, 0);
}

// A file that is to replace another goes up under its temporary name with
// the old file's mode, or the local file's where there is none, and its
// time; the old file is left as it is, for the caller to rename over.
TEST_P(SftpTransferTest, ListGivesAFileTheModeOfTheOneItIsToReplace) {
  std::ofstream(Remote("page.html")) << "old";
  ::chmod(Remote("page.html").c_str(), 0640);
  local_.Write("new", "new content");
  ::chmod(local_.File("new").c_str(), 0604);
  std::vector<SftpListItem> items{Item("new", "page.html.part"), Item("new", "fresh.html.part")};
  items[0].replaces = Remote("page.html");
  items[0].mtime = 1234567890;
  items[1].replaces = Remote("fresh.html");
  const RequestOutcome outcome = RunList(items);
  ASSERT_EQ(outcome.code, 0) << outcome.message;
  for (const SftpFileOutcome& file : outcomes_) EXPECT_EQ(file.code, 0) << file.message;
  EXPECT_EQ(ReadRemote("page.html"), "old");
  EXPECT_EQ(ReadRemote("page.html.part"), "new content");
  EXPECT_EQ(ReadRemote("fresh.html.part"), "new content");
  EXPECT_FALSE(std::filesystem::exists(Remote("fresh.html")));
  struct stat info {};
  ASSERT_EQ(::stat(Remote("page.html.part").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(info.st_mtime, 1234567890);
  ASSERT_EQ(::stat(Remote("fresh.html.part").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0604u);
}

// The server dies with a window of writes in flight: no file is reported
// stored that the server has not closed, and every file still gets its one
// outcome, the connection's failure, before the request ends with it.
TEST_P(SftpTransferTest, ServerKilledMidListStoresNothingUnclosed) {
  local_.Write("small", "small");
  std::vector<SftpListItem> items{Item("small", "first"), {.local_path = BigLocalFile(), .remote_path = Remote("big")},
                                  Item("small", "after")};
  outcomes_.assign(items.size(), SftpFileOutcome{.code = -1});
  client_.OnFileDone = [this](const SftpFileOutcome& outcome) { outcomes_[outcome.index] = outcome; };
  bool frozen = false;
  client_.OnProgress = [&](int64_t confirmed, int64_t) {
    if (!frozen && confirmed > 5) server_.SignalSessions(SIGSTOP);
    frozen = frozen || confirmed > 5;
  };
  const SftpStart start = client_.PutList(items);
  ASSERT_TRUE(start.started()) << start.message;
  ASSERT_TRUE(RunUntil([&] { return frozen; }, 20000)) << "no progress";
  server_.SignalSessions(SIGKILL);
  const RequestOutcome outcome = Run(start);
  EXPECT_TRUE(outcome.code == sftp_error::kConnectionClosed || outcome.code == 10054) << outcome.message;
  EXPECT_EQ(outcomes_[1].code, outcome.code) << outcomes_[1].message;
  EXPECT_EQ(outcomes_[2].code, outcome.code) << outcomes_[2].message;
  EXPECT_LT(outcomes_[1].bytes, 64 << 20);
  EXPECT_FALSE(client_.Connected());
}

INSTANTIATE_TEST_SUITE_P(EveryServer, SftpTransferTest, ::testing::ValuesIn(kEverySftpServer),
                         SftpServerKindTestName());

class SftpWithoutPosixRenameTest : public SftpTest {
 protected:
  SftpWithoutPosixRenameTest() : SftpTest({.kind = SftpServerKind::ProftpdSftp, .without_posix_rename = true}) {}
  std::string Remote(const std::string& name) const { return server_.root() + "/" + name; }
};

// Without the extension a rename goes plainly: a file new under the name is
// published; over an existing one the server's refusal is the rename's
// status, the old file intact and the new one kept under its temporary
// name, for the caller's rule to go on from.
TEST_F(SftpWithoutPosixRenameTest, RenameFallsBackToAPlainRename) {
  OpenSession();
  std::ofstream(Remote("page.html")) << "old";
  std::ofstream(Remote("page.part")) << "new content";
  std::ofstream(Remote("fresh.part")) << "new content";
  EXPECT_EQ(Run(client_.Rename(Remote("fresh.part"), Remote("fresh.html"))).code, 0);
  std::ifstream fresh(Remote("fresh.html"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "new content");
  const RequestOutcome refused = Run(client_.Rename(Remote("page.part"), Remote("page.html")));
  EXPECT_NE(refused.code, 0);
  std::ifstream page(Remote("page.html")), part(Remote("page.part"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(page), {}), "old");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(part), {}), "new content");
}

}  // namespace
