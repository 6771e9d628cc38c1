// Downloads and listings from real FTP servers on loopback, in active and
// passive mode: files arrive byte for byte at the block-size edges, listings
// reach a file or OnDisplayFile, and a restart continues a partial file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/ftp/real_transfer_session.h"

namespace {

using testing::AnyOf;
using testing::Contains;
using testing::Each;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Not;

class RealRetrieve : public RealTransferSession {
 protected:
  // The base constructor has already pointed the client at the server, so only the listing handler
  // is left to set.
  RealRetrieve() {
    client_.OnDisplayFile = [this](TCustomFtpCli*, std::string& line) { listing_.push_back(line); };
  }

  // Clearing first makes the collected lines those of this request alone. A check on their number
  // would otherwise count earlier listings too.
  std::optional<int> Transfer(void (TCustomFtpCli::*request)()) {
    listing_.clear();
    return Run(request);
  }

  // Gives the full path the client needs, whereas local_.Read() takes the bare name.
  std::string Local(const std::string& name) const { return local_.File(name); }

  std::vector<std::string> listing_;
};

TEST_P(RealRetrieve, FilesArriveByteForByte) {
  LogIn();
  unsigned seed = 1;
  // All five downloads share one login, so each also shows that the one before left the session
  // usable.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2048}, size_t{2049}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size) + ".bin";
    // A new seed for each file keeps bytes left over from an earlier download from passing as the
    // right ones.
    const std::string bytes = RandomBytes(size, seed++);
    WriteFile(server_.root() + "/" + name, bytes);
    client_.SetHostFileName(name);
    client_.SetLocalFileName(Local(name));
    ASSERT_EQ(Transfer(&TCustomFtpCli::GetAsync), 0) << client_.ErrorMessage() << " " << server_.Describe();
    EXPECT_TRUE(SameBytes(local_.Read(name), bytes));
    EXPECT_EQ(client_.TransferredBytes(), static_cast<int64_t>(size));
    EXPECT_EQ(client_.State(), ftpReady);
  }
}

TEST_P(RealRetrieve, ListingsToAFileAndToOnDisplayFile) {
  WriteFile(server_.root() + "/alpha.txt", "a");
  WriteFile(server_.root() + "/beta.txt", "b");
  LogIn();

  // With an empty host name the listing command goes out without an argument and covers the
  // current directory.
  client_.SetHostFileName("");
  client_.SetLocalFileName(Local("list.txt"));
  ASSERT_EQ(Transfer(&TCustomFtpCli::DirAsync), 0) << client_.ErrorMessage();
  const std::string list = local_.Read("list.txt");
  EXPECT_THAT(list, HasSubstr("alpha.txt"));
  EXPECT_THAT(list, HasSubstr("beta.txt\r\n"));

  // With the display flag set, the lines go to the handler and no local file name is needed.
  client_.SetLocalFileName("");
  client_.SetDisplayFileFlag(true);
  ASSERT_EQ(Transfer(&TCustomFtpCli::LsAsync), 0);
  // pure-ftpd names "." and ".." as well.
  EXPECT_THAT(listing_, IsSupersetOf({"alpha.txt", "beta.txt"}));
  // Displayed lines come without their line ends, while the listing written to a file above kept
  // its CRLF.
  EXPECT_THAT(listing_, Each(Not(AnyOf(HasSubstr("\r"), HasSubstr("\n")))));

  client_.SetHostFileName("beta.txt");
  ASSERT_EQ(Transfer(&TCustomFtpCli::DirAsync), 0);
  // The display flag is still on from above. The single line proves that the name restricted the
  // listing.
  ASSERT_EQ(listing_.size(), 1u);
  EXPECT_THAT(listing_[0], HasSubstr("beta.txt"));
}

TEST_P(RealRetrieve, RestartContinuesAPartialFile) {
  const std::string bytes = RandomBytes(100000, 7);
  WriteFile(server_.root() + "/big.bin", bytes);
  // The first 1000 bytes are right and the tail is wrong. The tail is shorter than the 99000 bytes
  // still to come, so a correct restart covers all of it.
  WriteFile(Local("big.bin"), bytes.substr(0, 1000) + "stale tail that must be overwritten");
  LogIn();
  client_.SetHostFileName("big.bin");
  client_.SetLocalFileName(Local("big.bin"));
  client_.SetOptions(TFtpOptions{ftpAcceptLF, ftpNoAutoResumeAt});
  client_.SetResumeAt(1000);
  std::vector<int64_t> counts;
  client_.OnProgress = [&](TCustomFtpCli*, int64_t count, bool&) { counts.push_back(count); };

  ASSERT_EQ(Run(&TCustomFtpCli::RestGetAsync), 0) << client_.ErrorMessage();
  EXPECT_THAT(probe_.Shown("> "), Contains("REST 1000"));
  EXPECT_TRUE(SameBytes(local_.Read("big.bin"), bytes));
  ASSERT_FALSE(counts.empty());
  // Progress counts from the start of the file and so begins at the restart offset, while
  // TransferredBytes() counts this transfer only: 100000 - 1000 = 99000.
  EXPECT_EQ(counts.front(), 1000);
  EXPECT_EQ(client_.TransferredBytes(), 99000);
  EXPECT_EQ(client_.ResumeAt(), 0);
}

TEST_P(RealRetrieve, MissingFileIsRefusedAndLeavesAnEmptyLocalFile) {
  LogIn();
  client_.SetHostFileName("nothing-here.bin");
  client_.SetLocalFileName(Local("nothing.bin"));
  EXPECT_EQ(Transfer(&TCustomFtpCli::GetAsync), 550);
  // The local file is opened before the server's answer is known, so a refusal leaves it behind
  // with nothing in it.
  EXPECT_EQ(local_.Read("nothing.bin"), "");
  // The session goes on: the next download works.
  WriteFile(server_.root() + "/after.bin", "after");
  client_.SetHostFileName("after.bin");
  client_.SetLocalFileName(Local("after.bin"));
  EXPECT_EQ(Transfer(&TCustomFtpCli::GetAsync), 0);
  EXPECT_EQ(local_.Read("after.bin"), "after");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealRetrieve, testing::ValuesIn(AllServersBothModes()), ServerAndModeName);

}  // namespace
