#include "app/upload_queue.h"

#include <gtest/gtest.h>

namespace {

using Clock = UploadQueue::Clock;

UploadEntry Entry(const std::string& dir, const std::string& name) {
  UploadEntry entry;
  entry.server_dir = dir;
  entry.name = name;
  return entry;
}

// /index.html twice (from two local folders) between two other files.
UploadQueue SamePathTwice() {
  return UploadQueue({Entry("/", "index.html"), Entry("/", "index.html"), Entry("/css", "site.css"),
                      Entry("/", "about.html")});
}

TEST(UploadQueue, AnEntryWaitsWhileItsServerPathIsWrittenAndKeepsListOrder) {
  UploadQueue queue = SamePathTwice();
  const auto now = Clock::now();
  EXPECT_EQ(queue.Take(now), 0u);
  // The second /index.html may not go beside the first: the others do.
  EXPECT_EQ(queue.Take(now), 2u);
  EXPECT_EQ(queue.Take(now), 3u);
  EXPECT_EQ(queue.Take(now), std::nullopt);
  EXPECT_TRUE(queue.Waiting());
  queue.Finish(0);
  EXPECT_EQ(queue.Take(now), 1u);
  EXPECT_FALSE(queue.Waiting());
}

// What is asked about ahead must be what Take gives next: never a second
// entry for a path, whose file the first one is about to change.
TEST(UploadQueue, PeekAheadListsEntriesInTakeOrderOncePerPath) {
  UploadQueue queue = SamePathTwice();
  const auto now = Clock::now();
  EXPECT_EQ(queue.PeekAhead(now, 10), (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(queue.PeekAhead(now, 2), (std::vector<size_t>{0, 2}));
  ASSERT_EQ(queue.Take(now), 0u);
  EXPECT_EQ(queue.PeekAhead(now, 10), (std::vector<size_t>{2, 3}));
  queue.PutBack(0, now + std::chrono::seconds(2));
  EXPECT_EQ(queue.PeekAhead(now, 10), (std::vector<size_t>{2, 3}));
  EXPECT_EQ(queue.PeekAhead(now + std::chrono::seconds(3), 10), (std::vector<size_t>{0, 2, 3}));
}

TEST(UploadQueue, AnEntryPutBackWaitsItsPauseAndStillGoesBeforeLaterOnesForItsPath) {
  UploadQueue queue = SamePathTwice();
  const auto now = Clock::now();
  ASSERT_EQ(queue.Take(now), 0u);
  queue.PutBack(0, now + std::chrono::seconds(2));
  // Neither /index.html may go during the pause: the later one would be
  // overwritten by the earlier one's retry.
  EXPECT_EQ(queue.Take(now), 2u);
  EXPECT_EQ(queue.Take(now), 3u);
  EXPECT_EQ(queue.Take(now), std::nullopt);
  EXPECT_EQ(queue.Take(now + std::chrono::seconds(2)), 0u);
  queue.Finish(0);
  EXPECT_EQ(queue.Take(now + std::chrono::seconds(2)), 1u);
  queue.Finish(1);
  queue.Finish(2);
  queue.Finish(3);
  EXPECT_TRUE(queue.Idle());
}

TEST(UploadQueue, TakeAllWaitingEmptiesTheQueueInListOrder) {
  UploadQueue queue = SamePathTwice();
  ASSERT_EQ(queue.Take(Clock::now()), 0u);
  EXPECT_EQ(queue.TakeAllWaiting(), (std::vector<size_t>{1, 2, 3}));
  EXPECT_FALSE(queue.Waiting());
}

// One server file spelt twice must still have one writer at a time.
TEST(UploadQueue, SpellingsOfOneServerPathWaitForEachOther) {
  const struct {
    const char* dir;
    const char* other_dir;
  } rows[] = {
      {.dir = "/pub", .other_dir = "/pub/"},
      {.dir = "/pub", .other_dir = "/pub//"},
      {.dir = "/pub", .other_dir = "//pub"},
      {.dir = "/pub", .other_dir = "/pub/."},
      {.dir = "/pub", .other_dir = "/./pub/"},
      {.dir = "/pub", .other_dir = "/pub/old/.."},
      {.dir = "pub", .other_dir = "pub//./"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.dir) + " and " + row.other_dir);
    UploadQueue queue({Entry(row.dir, "x"), Entry(row.other_dir, "x"), Entry("/pub", "y")});
    const auto now = Clock::now();
    EXPECT_EQ(queue.Take(now), 0u);
    EXPECT_EQ(queue.Take(now), 2u);
    EXPECT_EQ(queue.Take(now), std::nullopt);
    queue.Finish(0);
    EXPECT_EQ(queue.Take(now), 1u);
  }
}

TEST(UploadQueue, NormalServerPathKeepsWhatTheServerWouldTellApart) {
  EXPECT_EQ(NormalServerPath("/pub//a/./b/"), "/pub/a/b");
  EXPECT_EQ(NormalServerPath("/"), "/");
  EXPECT_EQ(NormalServerPath("/.."), "/");
  EXPECT_EQ(NormalServerPath("pub/x"), "pub/x");
  EXPECT_EQ(NormalServerPath("../x"), "../x");
  EXPECT_NE(NormalServerPath("/pub/x"), NormalServerPath("pub/x"));
}

}  // namespace
