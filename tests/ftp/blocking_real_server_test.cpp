// The upload run's calls against real servers (vsftpd and pyftpdlib): the
// blocking Connect, TypeBinary and Cwd, then PutAsync per file, and the
// sequences that open and quit on their own.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/ftp/real_transfer_session.h"

namespace {

using RealBlocking = RealTransferSession;

// The steps share one session and depend on their order: the directory is changed before the put,
// so the bare name "page.html" lands in /site.
TEST_P(RealBlocking, UploadRun) {
  ASSERT_TRUE(client_.Connect()) << server_.Describe() << ": " << client_.ErrorMessage();
  EXPECT_TRUE(client_.Connected());
  EXPECT_TRUE(client_.TypeBinary());

  // A refused Cwd must cost only its own step: it returns false with 550 in RequestResult, and the
  // next Cwd succeeds on the same connection without a new Connect.
  client_.SetHostDirName("/missing");
  EXPECT_FALSE(client_.Cwd());
  EXPECT_EQ(client_.RequestResult(), 550);

  std::filesystem::create_directory(server_.root() + "/site");
  // Opened to all accounts, so that the store does not depend on which account the server's
  // session runs under.
  std::filesystem::permissions(server_.root() + "/site", std::filesystem::perms::all);
  client_.SetHostDirName("site");
  ASSERT_TRUE(client_.Cwd()) << client_.ErrorMessage();

  // The file is 100003 bytes, and its distinct tail makes a lost or misplaced ending show up in
  // the comparison.
  const std::string bytes = std::string(100000, 'x') + "end";
  local_.Write("page.html", bytes);
  client_.SetLocalFileName(local_.File("page.html"));
  client_.SetHostFileName("page.html");
  // Emptied so that the wait and OnlyDone count the put alone, whatever the blocking calls
  // recorded.
  probe_.done.clear();
  client_.PutAsync();
  ASSERT_TRUE(probe_.WaitForDone(1, 10000));
  EXPECT_EQ(probe_.OnlyDone().request, ftpPutAsync);
  EXPECT_EQ(probe_.OnlyDone().error, 0) << client_.ErrorMessage();
  EXPECT_TRUE(SameBytes(ReadFile(server_.root() + "/site/page.html"), bytes));

  EXPECT_TRUE(client_.Quit());
  EXPECT_FALSE(client_.Connected());
}

// Sequences that open, work and quit by themselves.
TEST_P(RealBlocking, SelfContainedSequences) {
  local_.Write("a.txt", "alpha");
  client_.SetLocalFileName(local_.File("a.txt"));
  client_.SetHostFileName("a.txt");
  ASSERT_TRUE(client_.Transmit()) << server_.Describe() << ": " << client_.ErrorMessage();
  EXPECT_EQ(client_.LastResponse().substr(0, 4), "226 ") << "the reply to the store, not to QUIT";
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(ReadFile(server_.root() + "/a.txt"), "alpha");

  // The names set for Transmit still hold, so the same five bytes are added to a.txt. The
  // resulting 10 bytes are what the size check below expects.
  ASSERT_TRUE(client_.AppendFile()) << client_.ErrorMessage();
  EXPECT_EQ(ReadFile(server_.root() + "/a.txt"), "alphaalpha");

  client_.SetHostDirName("/");
  if (GetParam().kind == FtpServerKind::Pyftpdlib) {
    // It refuses SIZE in its initial ASCII type, and this sequence sends no TYPE.
    EXPECT_FALSE(client_.FileSize());
    EXPECT_EQ(client_.RequestResult(), 550);
    // This quit is also needed by Receive, which opens a connection of its own.
    EXPECT_TRUE(client_.Quit()) << "a failed step leaves the session open";
  } else {
    ASSERT_TRUE(client_.FileSize()) << client_.ErrorMessage();
    EXPECT_EQ(client_.RemoteFileSize(), 10);
  }

  client_.SetLocalFileName(local_.File("back.txt"));
  ASSERT_TRUE(client_.Receive()) << client_.ErrorMessage();
  EXPECT_EQ(ReadFile(local_.File("back.txt")), "alphaalpha");

  // Rename takes the new name from LocalFileName, so here that property holds a name on the
  // server. Delete goes by HostFileName, which therefore has to follow the file from a.txt to
  // b.txt.
  client_.SetLocalFileName("b.txt");
  ASSERT_TRUE(client_.Rename()) << client_.ErrorMessage();
  client_.SetHostFileName("b.txt");
  ASSERT_TRUE(client_.Delete()) << client_.ErrorMessage();
  EXPECT_FALSE(std::filesystem::exists(server_.root() + "/b.txt"));
  EXPECT_TRUE(client_.System());
  EXPECT_EQ(client_.LastResponse().substr(0, 4), "215 ");
}

// Active mode, as the upload run uses.
INSTANTIATE_TEST_SUITE_P(Servers, RealBlocking,
                         testing::Values(ServerAndMode{.kind = FtpServerKind::Vsftpd, .mode = DataMode::Active},
                                         ServerAndMode{.kind = FtpServerKind::Pyftpdlib, .mode = DataMode::Active}),
                         ServerAndModeName);

}  // namespace
