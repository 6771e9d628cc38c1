/*
 * Pins the configuration file from both sides: the exact bytes WriteConfigFile puts down, what
 * ReadConfigFile accepts, and how the password moves between file and credential store. A typical
 * test puts a file in a fresh temporary folder, by hand or with the writer, then compares raw
 * bytes, parsed records and store contents. The store and the flock function are set through free
 * functions rather than passed in, so the fixture installs a store before each test and resets
 * both afterwards. The later tests bring in locks, FIFOs and a file size limit to see that a
 * refused read does not wait and a failed write changes nothing.
 */
#include "tests/support/config_entry.h"
#include "model/config_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>

#include "model/text_field.h"
#include "platform/credential_store.h"
#include "platform/file_lock.h"
#include "tests/support/stalled_fifo.h"
#include "tests/support/temp_dir.h"

namespace {

// One marker byte and three 256-byte texts reach offset 769; the four count bytes start at 772 and
// end at 776, where the first record begins.
constexpr size_t kHead = 776;
// Two texts of 1024 bytes and one mark byte: 1024 + 1024 + 1 = 2049.
constexpr size_t kRecord = 2049;

// Count, marker and password_saved stay 0, so a test that writes entries has to set the count
// itself. An empty password together with password_saved 0 tells the writer to forget the stored
// one.
CONFIG_HEADER Settings(const std::string& server, const std::string& user, const std::string& password) {
  CONFIG_HEADER settings{};
  SetFieldText(settings.server, server);
  SetFieldText(settings.user, user);
  SetFieldText(settings.password, password);
  return settings;
}

// Builds file bytes by hand, independent of the in-memory records, so the
// tests pin the format rather than restate the code.
std::string HeadBytes(uint8_t marker, const std::string& user, const std::string& password,
                      const std::string& server, uint32_t count) {
  std::string head(kHead, '\0');
  head[0] = static_cast<char>(marker);
  // Replacing as many bytes as the text has keeps the head at 776 bytes and leaves the zero bytes
  // behind the text as its terminator. A text of 256 bytes fills its field and leaves none.
  head.replace(1, user.size(), user);
  head.replace(257, password.size(), password);
  head.replace(513, server.size(), server);
  // Lowest byte first, whatever the machine's own order: a count of 3 becomes 03 00 00 00 at
  // offsets 772 to 775.
  for (int i = 0; i < 4; ++i) head[772 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  return head;
}

// Server folder at 0, local file at 1024, mark at 2048. Records follow one another without
// padding, so tests can join them with +.
std::string RecordBytes(const std::string& dir, const std::string& file, uint8_t marked) {
  std::string record(kRecord, '\0');
  record.replace(0, dir.size(), dir);
  record.replace(1024, file.size(), file);
  record[2048] = static_cast<char>(marked);
  return record;
}

class ConfigFileTest : public testing::Test {
 protected:
  void SetUp() override {
    auto store = std::make_unique<MemoryCredentialStore>();
    // Taken before the move empties the unique_ptr. It lets a test look into the store directly,
    // and is valid until TearDown installs another.
    store_ = store.get();
    SetCredentialStore(std::move(store));
  }
  void TearDown() override {
    SetCredentialStore(nullptr);
    // Cleared here and not at the end of a test, so a replaced flock cannot reach the next test
    // even when an ASSERT returns early.
    SetFlockFunction(nullptr);
  }

  bool Read(CONFIG_HEADER& settings, CONFIG_LIST& list) { return ReadConfigFile(path(), settings, list); }
  std::string path() const { return dir_.File("trelmo.cfg"); }

  TempDir dir_;
  MemoryCredentialStore* store_ = nullptr;
};

// The rounds share one path, so each write replaces the file of the round before. The expected
// sizes are 776, 2825 and 6923 bytes.
TEST_F(ConfigFileTest, RoundTripsListsOfEverySizeWithExactFileSize) {
  for (uint32_t count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    CONFIG_LIST written;
    for (uint32_t i = 0; i < count; ++i)
      written.Append(Entry("/dir" + std::to_string(i), "/home/u/f" + std::to_string(i), i % 2));
    CONFIG_HEADER settings = Settings("ftp.example.org", "anna", "");
    // The header's count is set separately from the list, and it must match: the reader takes the
    // number of records from the file's head.
    settings.count = count;
    settings.marker = 1;
    settings.reserved[0] = 7;  // kept as the record holds it
    settings.password_saved = 1;

    ASSERT_TRUE(WriteConfigFile(path(), settings, written));
    EXPECT_EQ(dir_.Read("trelmo.cfg").size(), kHead + kRecord * count);

    CONFIG_HEADER read{};
    CONFIG_LIST list;
    ASSERT_TRUE(Read(read, list));
    // A raw comparison also covers the bytes behind each terminator. It can hold because the
    // password is empty here and the new store has none to fill in on reading.
    EXPECT_EQ(std::memcmp(&read, &settings, sizeof settings), 0) << "settings changed on the way";
    ASSERT_EQ(list.Count(), count);
    for (uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(std::memcmp(&list[i], &written[i], sizeof(CONFIG_DATA)), 0) << "entry " << i;
  }
}

// Comparing with hand-made bytes catches a layout change made in writer and reader alike, which a
// round trip would not notice.
TEST_F(ConfigFileTest, WrittenBytesFollowTheFileLayout) {
  CONFIG_LIST list;
  list.Append(Entry("/www", "/home/u/index.html", 1));
  CONFIG_HEADER settings = Settings("host", "user", "");
  settings.marker = 0;  // the writer always writes 1
  settings.count = 1;
  ASSERT_TRUE(WriteConfigFile(path(), settings, list));
  EXPECT_EQ(dir_.Read("trelmo.cfg"), HeadBytes(1, "user", "", "host", 1) + RecordBytes("/www", "/home/u/index.html", 1));
  EXPECT_EQ(settings.marker, 0) << "the caller's record must not change";
}

TEST_F(ConfigFileTest, PasswordLivesInTheStoreNotInTheFile) {
  CONFIG_HEADER settings = Settings("host", "user", "s3cret");
  ASSERT_TRUE(WriteConfigFile(path(), settings, CONFIG_LIST{}));

  // The whole 256-byte field at offset 257 must be zero, not just its first byte, or password text
  // could remain behind a terminator.
  EXPECT_EQ(dir_.Read("trelmo.cfg").substr(257, 256), std::string(256, '\0'));
  EXPECT_EQ(store_->Lookup("host", "user"), "s3cret");
  EXPECT_EQ(FieldText(settings.password), "s3cret") << "the caller's record keeps its password";

  CONFIG_HEADER read{};
  CONFIG_LIST list;
  ASSERT_TRUE(Read(read, list));
  EXPECT_EQ(FieldText(read.password), "s3cret");

  // Saving with an empty password forgets the stored one.
  ASSERT_TRUE(WriteConfigFile(path(), Settings("host", "user", ""), CONFIG_LIST{}));
  // Settings() leaves password_saved at 0, which makes the empty password count as cleared. With 1
  // the store would keep its entry.
  EXPECT_EQ(store_->Lookup("host", "user"), std::nullopt);
}

TEST_F(ConfigFileTest, PasswordTextInAnOldFileIsUsedAndMovedToTheStore) {
  dir_.Write("trelmo.cfg", HeadBytes(1, "user", "legacy", "host", 0));
  // A different stored password makes the order visible: asking the store first would give
  // "other".
  store_->Put("host", "user", "other");
  CONFIG_HEADER read{};
  CONFIG_LIST list;
  ASSERT_TRUE(Read(read, list));
  EXPECT_EQ(FieldText(read.password), "legacy") << "a password in the file wins over the store";

  // The settings go back exactly as they were read. This write finishes the move: the field in the
  // file becomes zero and "legacy" replaces "other" in the store.
  ASSERT_TRUE(WriteConfigFile(path(), read, list));
  EXPECT_EQ(dir_.Read("trelmo.cfg").substr(257, 256), std::string(256, '\0'));
  EXPECT_EQ(store_->Lookup("host", "user"), "legacy");
}

// A look-up that finds nothing is no read error: the settings are still good, just without a
// password.
TEST_F(ConfigFileTest, MissingStoredPasswordLeavesItEmpty) {
  dir_.Write("trelmo.cfg", HeadBytes(1, "user", "", "host", 0));
  CONFIG_HEADER read{};
  CONFIG_LIST list;
  ASSERT_TRUE(Read(read, list));
  EXPECT_TRUE(FieldEmpty(read.password));
}

struct BadFile {
  const char* name;
  std::string bytes;
  // Complete records the reader has to leave in the list although it returns false.
  size_t entries_kept;
};

TEST_F(ConfigFileTest, RefusesDamagedFilesKeepingCompleteEntries) {
  const std::string two = RecordBytes("/a", "/f1", 1) + RecordBytes("/b", "/f2", 0);
  // A short head or wrong marker stops the read before the records, so nothing is kept even with
  // two complete ones behind it. Counts of 3 and 0xFFFFFFFF get past the head and run out of data
  // after two records; the 1000 bytes of a third make no entry.
  const BadFile cases[] = {
      {.name = "empty file", .bytes = "", .entries_kept = 0},
      {.name = "short head", .bytes = HeadBytes(1, "u", "", "h", 0).substr(0, kHead - 1), .entries_kept = 0},
      {.name = "marker 0", .bytes = HeadBytes(0, "u", "", "h", 2) + two, .entries_kept = 0},
      {.name = "marker 2", .bytes = HeadBytes(2, "u", "", "h", 2) + two, .entries_kept = 0},
      {.name = "count beyond the records",
       .bytes = HeadBytes(1, "u", "", "h", 3) + two + RecordBytes("/c", "/f3", 1).substr(0, 1000), .entries_kept = 2},
      {.name = "huge count", .bytes = HeadBytes(1, "u", "", "h", 0xFFFFFFFFu) + two, .entries_kept = 2},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("trelmo.cfg", c.bytes);
    CONFIG_HEADER read{};
    CONFIG_LIST list;
    // False does not mean an empty list, so a caller must look at the result and not at the
    // entries to know whether the file was whole.
    EXPECT_FALSE(Read(read, list));
    EXPECT_EQ(list.Count(), c.entries_kept);
  }
  CONFIG_HEADER read{};
  CONFIG_LIST list;
  EXPECT_FALSE(ReadConfigFile(dir_.File("no-such.cfg"), read, list));
}

// The count decides where reading stops, so the 16 bytes after the one record are no error. Within
// a field the first zero byte ends the text.
TEST_F(ConfigFileTest, IgnoresTrailingBytesAndTextAfterTheTerminator) {
  std::string head = HeadBytes(1, "user", "", "host", 1);
  head.replace(1 + 5, 10, "leftover!!");  // after "user\0"
  std::string record = RecordBytes("/a", "/f", 1);
  record.replace(3, 5, "stale");  // after "/a\0"
  dir_.Write("trelmo.cfg", head + record + "trailing garbage");

  CONFIG_HEADER read{};
  CONFIG_LIST list;
  ASSERT_TRUE(Read(read, list));
  EXPECT_EQ(FieldText(read.user), "user");
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(FieldText(list[0].server_dir), "/a");
}

TEST_F(ConfigFileTest, FieldsWithoutTerminatorAreCutAtTheirEnd) {
  // 256 bytes leave no room for a terminator. The reader gives up the last byte for it, so 255
  // remain, and 1023 of the 1024 in a record's texts.
  std::string head = HeadBytes(1, std::string(256, 'u'), "", std::string(256, 's'), 1);
  dir_.Write("trelmo.cfg", head + RecordBytes(std::string(1024, 'd'), std::string(1024, 'f'), 1));
  CONFIG_HEADER read{};
  CONFIG_LIST list;
  ASSERT_TRUE(Read(read, list));
  EXPECT_EQ(FieldText(read.user), std::string(255, 'u'));
  EXPECT_EQ(FieldText(read.server), std::string(255, 's'));
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(FieldText(list[0].server_dir), std::string(1023, 'd'));
  EXPECT_EQ(FieldText(list[0].local_file), std::string(1023, 'f'));
  // Nothing beyond the settings' own fields was touched: the password field,
  // cut the same way, still comes out empty and is looked up in the store.
  EXPECT_TRUE(FieldEmpty(read.password));
}

// The reader takes a shared lock: another reader does not keep it out, a
// writer's exclusive lock does.
TEST_F(ConfigFileTest, OnlyAnExclusiveLockKeepsTheReaderOut) {
  dir_.Write("trelmo.cfg", HeadBytes(1, "u", "", "h", 0));
  for (const int held : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(held == LOCK_SH ? "shared" : "exclusive");
    const int fd = ::open(path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, not to the process, so this descriptor conflicts with
    // the reader's own one although both are in the same program.
    ASSERT_EQ(::flock(fd, held), 0);
    CONFIG_HEADER read{};
    CONFIG_LIST list;
    // The lock is held by this very thread: a reader that waited for it would hang the test
    // instead of returning false.
    EXPECT_EQ(Read(read, list), held == LOCK_SH);
    ::close(fd);
    // Closing the descriptor released the lock. Success now shows that the refusal came from the
    // lock and not from the file.
    EXPECT_TRUE(Read(read, list));
  }
}

// File systems that give no lock, or not the kind asked for, acted out below
// the reader.
int NoLockManager(int, int) {
  // The return value alone says just that no lock was given; errno has to tell a missing lock
  // service from a lock held elsewhere.
  errno = ENOLCK;
  return -1;
}
int NoFlockAtAll(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}
// NFS turns flock() into a byte-range lock, which needs a descriptor open
// for writing when it is exclusive.
int NfsFlock(int fd, int operation) {
  // Testing the LOCK_EX bit also works when LOCK_NB is added to the operation. The access mode is
  // compared after masking because O_RDONLY is 0 and has no bit to test.
  if ((operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return ::flock(fd, operation);
}

// Unlike a lock held by another program, a file system without locks must not keep the reader out,
// or the configuration could never be loaded there.
TEST_F(ConfigFileTest, ReadsOnFileSystemsThatGiveNoLock) {
  struct Case {
    const char* name;
    FlockFunction flock;
  };
  const Case cases[] = {
      {.name = "NFS without a lock manager", .flock = &NoLockManager},
      {.name = "no flock at all", .flock = &NoFlockAtAll},
      {.name = "NFS", .flock = &NfsFlock},
  };
  dir_.Write("trelmo.cfg", HeadBytes(1, "u", "", "h", 1) + RecordBytes("/a", "/f", 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFlockFunction(c.flock);
    CONFIG_HEADER read{};
    CONFIG_LIST list;
    EXPECT_TRUE(Read(read, list));
    EXPECT_EQ(list.Count(), 1u);
  }
}

TEST_F(ConfigFileTest, NamesThatAreNoRegularFileAreRefusedWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so the reader
  // has to avoid that wait before it can refuse the file.
  StalledFifo fifo(dir_.File("fifo.cfg"));
  CONFIG_HEADER read{};
  CONFIG_LIST list;
  EXPECT_FALSE(ReadConfigFile(fifo.path(), read, list));
  EXPECT_FALSE(fifo.Rescued()) << "the reader waited for a writer";
  // A folder can be opened for reading without an error, so a successful open does not yet prove a
  // regular file.
  EXPECT_FALSE(ReadConfigFile(dir_.path(), read, list));
}

// A password missing at the start is removed at the close only when the
// settings were confirmed without one; marked saved, it is one the store did
// not give (unreachable, locked, too slow), and it stays.
TEST_F(ConfigFileTest, WriteRemovesOnlyAPasswordTheSettingsCleared) {
  // The saved flag goes in with the settings; saved_in_file is the flag expected in the file,
  // which says whether the store holds a password after the write.
  struct Case {
    const char* name;
    const char* password;
    uint8_t saved = 0;
    std::optional<std::string> stored_after;
    uint8_t saved_in_file = 0;
  };
  const Case cases[] = {
      {.name = "cleared in the settings", .password = "", .saved = 0, .stored_after = std::nullopt},
      {.name = "not looked up", .password = "", .saved = 1, .stored_after = "stored", .saved_in_file = 1},
      {.name = "changed", .password = "new", .saved = 1, .stored_after = "new", .saved_in_file = 1},
      {.name = "from an old file's field", .password = "old", .saved = 0, .stored_after = "old", .saved_in_file = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each round, because the case before may have removed or changed the entry.
    store_->Put("host", "user", "stored");
    CONFIG_HEADER settings = Settings("host", "user", c.password);
    settings.password_saved = c.saved;
    ASSERT_TRUE(WriteConfigFile(path(), settings, CONFIG_LIST{}));
    EXPECT_EQ(store_->Lookup("host", "user"), c.stored_after);
    // Offset 769 is 1 + 3 * 256, the byte right after the server field. For the old file's
    // password it turns from 0 to 1, as the store now has it.
    EXPECT_EQ(static_cast<uint8_t>(dir_.Read("trelmo.cfg")[769]), c.saved_in_file);
  }
}

// The kernel refuses writes past RLIMIT_FSIZE: a real disk-full failure in
// the middle of the entries.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
    // writer can report.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Lowering the soft limit alone leaves the hard limit in place, so the destructor may raise it
    // again without privileges. The limit holds for the whole process, so keep the object's scope
    // small.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST_F(ConfigFileTest, FailedWriteLeavesThePreviousFileAndStoreIntact) {
  CONFIG_LIST old_list;
  old_list.Append(Entry("/old", "/old/file", 1));
  CONFIG_HEADER old_settings = Settings("host", "user", "old-pass");
  old_settings.count = 1;
  ASSERT_TRUE(WriteConfigFile(path(), old_settings, old_list));
  const std::string before = dir_.Read("trelmo.cfg");

  CONFIG_LIST big;
  for (int i = 0; i < 5; ++i) big.Append(Entry("/new", "/new/file", 1));
  CONFIG_HEADER new_settings = Settings("host", "user", "new-pass");
  new_settings.count = 5;
  {
    // The limit of 4874 bytes has room for the head and two of the five records, while the whole
    // file would need 11021.
    FileSizeLimit limit(kHead + kRecord * 2);
    EXPECT_FALSE(WriteConfigFile(path(), new_settings, big));
  }
  EXPECT_EQ(dir_.Read("trelmo.cfg"), before);
  // The store may change only once the new file is in place; otherwise the old settings would be
  // paired with the new password.
  EXPECT_EQ(store_->Lookup("host", "user"), "old-pass");

  // The size limit is gone by now, so this failure comes from the missing folder.
  EXPECT_FALSE(WriteConfigFile(dir_.File("missing-dir/trelmo.cfg"), new_settings, big));
  // No half-written file is left beside the target.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  // The one file is trelmo.cfg; a leftover from either failed write would make it two.
  EXPECT_EQ(files, 1u);
}

TEST(ConfigDefaults, ReplaceOnlyTheConnectionSettings) {
  CONFIG_HEADER settings{};
  SetFieldText(settings.user, "x");
  SetFieldText(settings.password, "y");
  // The count belongs to the entry list, which the defaults leave alone, so it must come through
  // unchanged.
  settings.count = 9;
  ApplyConfigDefaults(settings);
  EXPECT_EQ(FieldText(settings.user), "");
  EXPECT_EQ(FieldText(settings.password), "");
  EXPECT_EQ(FieldText(settings.server), DefaultServer);
  EXPECT_EQ(settings.count, 9u);
}

}  // namespace
