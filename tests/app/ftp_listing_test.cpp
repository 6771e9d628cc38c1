/*
 * Feeds literal reply lines to ParseStatusListing, which fills the caller's map from file name to
 * size and tells by its result whether the reply held a listing at all.
 */
#include "model/ftp_listing.h"

#include <gtest/gtest.h>

namespace {

// Replies as vsftpd, proftpd and pyftpdlib give them to "STAT /dir".
TEST(StatusListing, TakesRegularFilesWithTheirSizesOnly) {
  // An entry is read even when it follows "213-" directly, as for "empty file.txt", or starts with
  // a blank, as for big.iso, whose size needs more than 32 bits. The size "x4096" is no number, so
  // odd.bin is left out rather than guessed.
  const std::vector<std::string> reply = {
      "213-Status follows:",
      "drwxr-xr-x    2 1000     1000         4096 Dec 15 12:00 .",
      "-rw-r--r--    1 1000     1000         4096 Dec 15 12:00 f1.bin",
      "213--rw-------   1 ftp ftp             0 Jan  1  2020 empty file.txt",
      "lrwxrwxrwx    1 1000     1000            6 Dec 15 12:00 link -> f1.bin",
      " -rw-r--r--   1 owner group 123456789012 Dec 15 12:00 big.iso",
      "-rw-r--r--    1 1000     1000       x4096 Dec 15 12:00 odd.bin",
      "213 End of status",
  };
  std::map<std::string, int64_t> sizes;
  ASSERT_TRUE(ParseStatusListing(reply, sizes));
  const std::map<std::string, int64_t> expected = {
      {"f1.bin", 4096}, {"empty file.txt", 0}, {"big.iso", 123456789012}};
  EXPECT_EQ(sizes, expected);
}

TEST(StatusListing, ARepliedErrorOrEmptyDirectoryIsNoListing) {
  std::map<std::string, int64_t> sizes;
  EXPECT_FALSE(ParseStatusListing({"550 /nowhere: No such file or directory"}, sizes));
  EXPECT_FALSE(ParseStatusListing({"213-Status follows:", "213 End of status"}, sizes));
  EXPECT_TRUE(sizes.empty());
}

}  // namespace
