// The interactive mode's configuration file over one run: a file that was
// there but could not be read is kept as trelmo.cfg.bak before the close
// writes over it, and stays where it is when it cannot be kept.
#include "model/interactive_config.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>

#include "model/config_file.h"
#include "model/text_field.h"
#include "platform/credential_store.h"
#include "tests/support/stalled_fifo.h"
#include "tests/support/temp_dir.h"

namespace {

// A valid file of one entry, built with the writer under test's own format.
std::string ValidFile(const TempDir& dir) {
  CONFIG_HEADER settings{};
  SetFieldText(settings.server, "ftp.example.org");
  CONFIG_DATA entry{};
  SetFieldText(entry.local_file, "/home/u/index.html");
  SetFieldText(entry.server_dir, "/www");
  entry.marked = 1;
  CONFIG_LIST list;
  list.Append(entry);
  settings.count = 1;
  // A name of its own keeps trelmo.cfg and its backup untouched while the bytes are made.
  const std::string scratch = dir.File("valid.cfg");
  WriteConfigFile(scratch, settings, list);
  std::string bytes = dir.Read("valid.cfg");
  std::filesystem::remove(scratch);
  return bytes;
}

// Offset 772 is the lowest byte of the count. The other three are zero in a file with one entry,
// so this byte alone sets the number. The bytes are taken by value, leaving the caller's valid
// file as it was.
std::string WithCount(std::string bytes, uint8_t count) {
  bytes[772] = static_cast<char>(count);
  return bytes;
}

class InteractiveConfigTest : public testing::Test {
 protected:
  void SetUp() override { SetCredentialStore(std::make_unique<MemoryCredentialStore>()); }
  void TearDown() override { SetCredentialStore(nullptr); }

  // Settings and list are emptied first, so what they hold afterwards comes from this load. The
  // origin is kept because Save has to hand it on: it decides whether the old file needs a backup.
  ConfigOrigin Load() {
    settings_ = {};
    list_.Clear();
    origin_ = LoadInteractiveConfig(path(), settings_, list_);
    return origin_;
  }
  // The count is brought in line with the list before writing, since a load that failed may have
  // kept fewer entries than the file announced. Call Load first, or origin_ still says NoFile.
  bool Save() {
    settings_.count = static_cast<uint32_t>(list_.Count());
    return SaveInteractiveConfig(path(), origin_, settings_, list_);
  }
  std::string path() const { return dir_.File("trelmo.cfg"); }
  std::string File() const { return dir_.Read("trelmo.cfg"); }
  std::string Backup() const { return dir_.Read("trelmo.cfg.bak"); }
  bool HasBackup() const { return std::filesystem::exists(BackupPathFor(path())); }

  TempDir dir_;
  CONFIG_HEADER settings_{};
  CONFIG_LIST list_;
  ConfigOrigin origin_ = ConfigOrigin::NoFile;
};

TEST_F(InteractiveConfigTest, AnUnreadableFileIsKeptOnceBeforeTheCloseWritesOverIt) {
  const std::string valid = ValidFile(dir_);
  struct Case {
    const char* name;
    std::string bytes;
    bool locked = false;  // held exclusively by another program at the start
    size_t entries_kept = 0;
  };
  // One missing byte makes the single record incomplete, so no entry is kept. With the count
  // raised to 2 the record is whole and stays. The locked file is undamaged, yet counts as
  // unreadable because its bytes could not be read at the start.
  const Case cases[] = {
      {.name = "last record cut short", .bytes = valid.substr(0, valid.size() - 1)},
      {.name = "head cut short", .bytes = valid.substr(0, 700)},
      {.name = "wrong marker", .bytes = "\x02" + valid.substr(1)},
      {.name = "count beyond the records", .bytes = WithCount(valid, 2), .entries_kept = 1},
      {.name = "locked by another program", .bytes = valid, .locked = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a backup from the round before could pass for one made now.
    std::filesystem::remove(BackupPathFor(path()));
    dir_.Write("trelmo.cfg", c.bytes);
    const int holder = c.locked ? ::open(path().c_str(), O_RDONLY) : -1;
    if (c.locked) {
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }

    EXPECT_EQ(Load(), ConfigOrigin::UnreadableFile);
    // The settings must be the defaults in all five cases, even where the head itself is intact,
    // as with the wrong count; complete entries are still kept.
    EXPECT_EQ(FieldText(settings_.server), DefaultServer);
    EXPECT_EQ(list_.Count(), c.entries_kept);
    // The other program lets go before the close, so Save can read the bytes it has to keep.
    if (holder >= 0) ::close(holder);

    ASSERT_TRUE(Save());
    EXPECT_TRUE(Backup() == c.bytes) << "the unread bytes were not kept";
    CONFIG_HEADER written{};
    CONFIG_LIST list;
    EXPECT_TRUE(ReadConfigFile(path(), written, list));
    // Entries rescued by the load are written to the new file: one for the wrong count, none in
    // the other cases.
    EXPECT_EQ(list.Count(), list_.Count());

    // The kept copy is the file as the run found it, not an earlier write.
    SetFieldText(settings_.server, "second.write");
    ASSERT_TRUE(Save());
    EXPECT_TRUE(Backup() == c.bytes);
  }
}

TEST_F(InteractiveConfigTest, AReadableOrMissingFileMakesNoBackup) {
  EXPECT_EQ(Load(), ConfigOrigin::NoFile);
  ASSERT_TRUE(Save());
  EXPECT_FALSE(HasBackup()) << "a first start made a backup";

  dir_.Write("trelmo.cfg.bak", "an earlier run's copy");
  // The file found now is the one the first Save made. The planted backup shows that a readable
  // file leaves an older copy alone.
  EXPECT_EQ(Load(), ConfigOrigin::File);
  ASSERT_TRUE(Save());
  EXPECT_EQ(Backup(), "an earlier run's copy");
}

TEST_F(InteractiveConfigTest, TheBackupReplacesTheOlderOneAndKeepsThePermissions) {
  dir_.Write("trelmo.cfg.bak", "an earlier run's copy");
  dir_.Write("trelmo.cfg", "short");
  // Set before the load, so a copy made with ordinary default permissions would show up in the
  // check below.
  ASSERT_EQ(::chmod(path().c_str(), 0600), 0);
  EXPECT_EQ(Load(), ConfigOrigin::UnreadableFile);
  ASSERT_TRUE(Save());
  EXPECT_EQ(Backup(), "short");
  struct stat st {};
  ASSERT_EQ(::stat(BackupPathFor(path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private file's copy must stay private";
}

// When the bytes cannot be kept, the file is not written at all, and the
// caller reports the failed write.
TEST_F(InteractiveConfigTest, AFileThatCannotBeKeptIsNotWritten) {
  dir_.Write("trelmo.cfg", "short");
  // A folder under the backup's name cannot be replaced by a file, so keeping the bytes fails.
  std::filesystem::create_directory(BackupPathFor(path()));
  EXPECT_EQ(Load(), ConfigOrigin::UnreadableFile);
  EXPECT_FALSE(Save());
  EXPECT_EQ(File(), "short");

  // The blocked backup name is freed again, so the refusal that follows is due to the FIFO alone.
  std::filesystem::remove(BackupPathFor(path()));
  std::filesystem::remove(path());
  StalledFifo fifo(path());
  EXPECT_EQ(Load(), ConfigOrigin::UnreadableFile);
  EXPECT_FALSE(fifo.Rescued()) << "the start waited for a writer";
  EXPECT_FALSE(Save());
  EXPECT_FALSE(fifo.Rescued());
  struct stat st {};
  // Writing by renaming a new file into place would succeed over a FIFO and silently remove it;
  // the type check rules that out.
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_FALSE(HasBackup());
}

}  // namespace
