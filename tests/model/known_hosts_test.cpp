/*
 * Exercises the store of server fingerprints: bringing a fingerprint to one canonical form,
 * finding the default path, and looking up or replacing a server's line in the file. Remember
 * reads the file, edits one server's entry and replaces the file under a lock, so the tests
 * compare the whole text and expect foreign or unreadable lines to survive. Refusals must name
 * their reason and leave the old file as it was. Further tests cover two writers at once, places
 * other users could change, and writes without permission, which need root to switch to another
 * user.
 */
#include "model/known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/as_nobody.h"
#include "tests/support/temp_dir.h"

namespace {

// Seven characters of prefix and 64 hex digits, the canonical form Lookup returns. The letters a
// and b are hex digits, so both values are valid.
const std::string kA = "SHA256:" + std::string(64, 'a');
const std::string kB = "SHA256:" + std::string(64, 'b');
// Varying digits, so a swapped or dropped pair would show, which a row of equal digits would hide.
const std::string kMixed = "SHA256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The canonical form has an upper-case prefix, lower-case digits and no colons or spaces. An empty
// result means the text was refused.
TEST(NormalizeFingerprint, TakesTheFormsPeopleCopyAndNothingElse) {
  // 32 pairs, 64 digits, in upper case, so a match with kMixed needs both the colons removed and
  // the letters lowered.
  const std::string colons =
      "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";
  // The prefix may be missing or in lower case, but not doubled or of another kind. Colons and
  // white space, even a line break in the middle, do not count; after that exactly 64 hex digits
  // must remain, so 63, 65 or a "g" are refused.
  const struct {
    std::string text;
    std::string canonical;
  } cases[] = {
      {.text = kMixed, .canonical = kMixed},
      {.text = "sha256:" + colons, .canonical = kMixed},
      {.text = "SHA256:" + colons, .canonical = kMixed},
      {.text = colons, .canonical = kMixed},
      {.text = kMixed.substr(7), .canonical = kMixed},
      {.text = "  SHA256:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF\n"
               "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF  ",
       .canonical = kMixed},  // as copied from the dialog
      {.text = "", .canonical = ""},
      {.text = "SHA256:", .canonical = ""},
      {.text = kMixed + "0", .canonical = ""},                         // 65 digits
      {.text = kMixed.substr(0, kMixed.size() - 1), .canonical = ""},  // 63 digits
      {.text = "SHA256:" + std::string(63, 'a') + "g", .canonical = ""},
      {.text = "MD5:" + kMixed.substr(7), .canonical = ""},
      {.text = "SHA1:" + kMixed.substr(7), .canonical = ""},
      {.text = "SHA256:SHA256:" + kMixed.substr(7), .canonical = ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFingerprint(c.text), c.canonical) << c.text;
}

// Sets an environment variable for one scope; nullptr unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string at once, because the pointer from getenv may become invalid when the
    // variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again and not left empty.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Just the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// An empty or relative XDG_CONFIG_HOME is treated like an unset one. Using a relative one would
// make the file's place depend on the current folder.
TEST(DefaultKnownHostsPath, XdgConfigHomeWhenAbsoluteOtherwiseHomeConfig) {
  ScopedEnv home("HOME", "/home/anna");
  const struct {
    const char* xdg;
    const char* path;
  } cases[] = {
      {.xdg = "/srv/conf", .path = "/srv/conf/selvaron/known_hosts"},
      {.xdg = nullptr, .path = "/home/anna/.config/selvaron/known_hosts"},
      {.xdg = "", .path = "/home/anna/.config/selvaron/known_hosts"},
      {.xdg = "relative/conf", .path = "/home/anna/.config/selvaron/known_hosts"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(DefaultKnownHostsPath(), c.path) << (c.xdg ? c.xdg : "(unset)");
  }
}

class KnownHostsTest : public testing::Test {
 protected:
  std::string path() const { return dir_.File("known_hosts"); }
  // A new object per call, so what a look-up finds has to come from the file and not from
  // something an earlier object remembered.
  KnownHosts hosts() const { return KnownHosts(path()); }

  TempDir dir_;
};

TEST_F(KnownHostsTest, RememberReplacesTheServersLineKeepsEveryOtherAndLookupFindsIt) {
  dir_.Write("known_hosts",
             "# kept by selvaron\n"
             "\n"
             "ftp.example.org:21 " + kA + "\n"
             "not a line this code reads\n"
             "ftp.example.org:21 " + kB + " trailing words\n"
             "[2001:db8::1]:990 " + kB + "\n"
             "2001:db8::2:990 " + kB + "\n"  // IPv6 without brackets: unreadable
             "Other.Example.org:2121 " + kB + "\n"
             "ftp.example.org:22 " + kB);  // no line end at the end
  // The later line for the same server and port has extra words, so it is not read as an entry and
  // cannot compete with this one.
  EXPECT_EQ(hosts().Lookup("ftp.example.org", 21), kA);
  // Host names match without regard to case, in the request as well as in the file, as
  // Other.Example.org shows below.
  EXPECT_EQ(hosts().Lookup("FTP.Example.ORG", 21), kA);
  EXPECT_EQ(hosts().Lookup("2001:db8::1", 990), kB);
  // Without brackets the address and the port cannot be told apart, since both use colons.
  EXPECT_EQ(hosts().Lookup("2001:db8::2", 990), std::nullopt);
  EXPECT_EQ(hosts().Lookup("other.example.org", 2121), kB);
  EXPECT_EQ(hosts().Lookup("ftp.example.org", 990), std::nullopt);
  // The port is no part of the host argument; a host that already contains it must not match the
  // line "ftp.example.org:21".
  EXPECT_EQ(hosts().Lookup("ftp.example.org:21", 21), std::nullopt);

  TrustFileError error;
  // Upper-case digits and a lower-case prefix go in; the file must get the canonical form.
  ASSERT_TRUE(hosts().Remember("FTP.example.org", 21, "sha256:" + std::string(64, 'C'), &error)) << error;
  ASSERT_TRUE(hosts().Remember("2001:DB8::1", 990, kA, &error)) << error;
  ASSERT_TRUE(hosts().Remember("::1", 21, kB, &error)) << error;
  // Known servers are changed in place and the new one goes to the end. The last old line had no
  // line end, so one has to be added first, or "[::1]:21" would be joined to it. Unreadable lines
  // and the capitals in Other.Example.org stay as they were.
  EXPECT_EQ(dir_.Read("known_hosts"),
            "# kept by selvaron\n"
            "\n"
            "ftp.example.org:21 SHA256:" + std::string(64, 'c') + "\n"
            "not a line this code reads\n"
            "ftp.example.org:21 " + kB + " trailing words\n"
            "[2001:db8::1]:990 " + kA + "\n"
            "2001:db8::2:990 " + kB + "\n"
            "Other.Example.org:2121 " + kB + "\n"
            "ftp.example.org:22 " + kB + "\n"
            "[::1]:21 " + kB + "\n");
  EXPECT_EQ(hosts().Lookup("ftp.example.org", 21), "SHA256:" + std::string(64, 'c'));
  EXPECT_EQ(hosts().Lookup("::1", 21), kB);
}

// Both lines are readable entries for one server, so replacing leaves a single line in the first
// one's place. The line with trailing words in the test above survives because it is not
// recognised as an entry.
TEST_F(KnownHostsTest, ALaterLineForTheSameServerGoesWhenItIsReplaced) {
  dir_.Write("known_hosts", "h:21 " + kA + "\nh:21 " + kB + "\n# end\n");
  EXPECT_EQ(hosts().Lookup("h", 21), kA);  // the first line counts
  ASSERT_TRUE(hosts().Remember("h", 21, kB));
  EXPECT_EQ(dir_.Read("known_hosts"), "h:21 " + kB + "\n# end\n");
}

TEST_F(KnownHostsTest, MissingFoldersAreMadePrivateAndTheFileIsTheUsersOnly) {
  const std::string nested = dir_.File("config/selvaron/known_hosts");
  // Missing folders mean that nothing is known yet, which is an ordinary answer.
  EXPECT_EQ(KnownHosts(nested).Lookup("h", 21), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("config"))) << "a look-up creates nothing";
  TrustFileError error;
  ASSERT_TRUE(KnownHosts(nested).Remember("h", 21, kA, &error)) << error;
  EXPECT_EQ(KnownHosts(nested).Lookup("h", 21), kA);
  struct stat st {};
  for (const char* folder : {"config", "config/selvaron"}) {
    ASSERT_EQ(::stat(dir_.File(folder).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits, including set-id and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(KnownHostsTest, RefusalsSayWhyAndLeaveTheFileAlone) {
  const std::string before = "h:21 " + kA + "\n";
  // A space or a leading # in the host would make a line that cannot be read back as this entry.
  // The ports 0 and 65536 lie just outside the valid range of 1 to 65535.
  const struct {
    const char* name;
    std::string host;
    int port;
    std::string fingerprint;
  } cases[] = {
      {.name = "not a fingerprint", .host = "h", .port = 21, .fingerprint = "SHA256:abc"},
      {.name = "empty host", .host = "", .port = 21, .fingerprint = kB},
      {.name = "host with a space", .host = "h x", .port = 21, .fingerprint = kB},
      {.name = "host that would start a comment", .host = "#h", .port = 21, .fingerprint = kB},
      {.name = "port 0", .host = "h", .port = 0, .fingerprint = kB},
      {.name = "port too large", .host = "h", .port = 65536, .fingerprint = kB},
  };
  for (const auto& c : cases) {
    dir_.Write("known_hosts", before);
    // A new error object for each case, so Failed() cannot be left over from the case before.
    TrustFileError error;
    EXPECT_FALSE(hosts().Remember(c.host, c.port, c.fingerprint, &error)) << c.name;
    EXPECT_TRUE(error.Failed()) << c.name;
    EXPECT_EQ(dir_.Read("known_hosts"), before) << c.name;
  }
}

TEST_F(KnownHostsTest, AFileThatCannotBeReadOrAFolderThatCannotBeMadeIsNeverWritten) {
  // Something that is not a regular file: read without waiting, and refused.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  TrustFileError error;
  EXPECT_EQ(hosts().Lookup("h", 21), std::nullopt);
  // Remember has to carry the other lines over, so it must not write when it could not read them.
  EXPECT_FALSE(hosts().Remember("h", 21, kA, &error));
  EXPECT_EQ(error.failure, TrustFileFailure::kUnreadable) << error;
  EXPECT_EQ(error.place, path());
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // Replacing the file by a rename would have turned the FIFO into a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // The configuration folder is a file.
  dir_.Write("config", "a file");
  EXPECT_FALSE(KnownHosts(dir_.File("config/selvaron/known_hosts")).Remember("h", 21, kA, &error));
  EXPECT_EQ(error.failure, TrustFileFailure::kFolderNotMade) << error;
  // The error names the folder that was wanted, not the file "config" that stands in its way.
  EXPECT_EQ(error.place, dir_.File("config/selvaron"));
  EXPECT_EQ(dir_.Read("config"), "a file");
}

TEST_F(KnownHostsTest, TwoProgramsKeepingAtOnceLoseNoEntry) {
  // Each writer has its own object and its own descriptors, as two programs
  // would; without the lock one's read-edit-replace overwrites the other's.
  constexpr int kEach = 40;
  const auto keep = [this](const std::string& prefix) {
    // Made inside the thread, so the two writers share nothing but the path.
    const KnownHosts own(path());
    for (int i = 0; i < kEach; ++i) {
      TrustFileError error;
      EXPECT_TRUE(own.Remember(prefix + std::to_string(i), 21, kA, &error)) << error;
    }
  };
  std::thread first(keep, "first");
  std::thread second(keep, "second");
  first.join();
  second.join();
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(hosts().Lookup("first" + std::to_string(i), 21), kA) << i;
    EXPECT_EQ(hosts().Lookup("second" + std::to_string(i), 21), kA) << i;
  }
  // Neither a lock file nor a temporary file may stay beside the store.
  EXPECT_EQ(SortedNames(dir_.path()), std::vector<std::string>{"known_hosts"});
}

TEST_F(KnownHostsTest, PlacesOthersMayChangeAreNamedUpToTheHomeFolder) {
  // The file counts as open when group or others may write it or another user owns it. Its own
  // folder counts when others may write there, even with the sticky bit, which still lets them add
  // names. Further up the sticky bit is enough, since it keeps others from renaming or removing
  // what is not theirs.
  const struct {
    const char* name;
    mode_t home, config, folder, file;
    bool file_owned_by_nobody;
    std::vector<std::string> open;  // below the home folder
  } cases[] = {
      {.name = "all private", .home = 0700, .config = 0700, .folder = 0700, .file = 0600, .file_owned_by_nobody = false,
       .open = {}},
      {.name = "file writable by the group", .home = 0700, .config = 0700, .folder = 0700, .file = 0620,
       .file_owned_by_nobody = false, .open = {"config/selvaron/known_hosts"}},
      {.name = "file writable by all", .home = 0700, .config = 0700, .folder = 0700, .file = 0602,
       .file_owned_by_nobody = false, .open = {"config/selvaron/known_hosts"}},
      {.name = "file owned by another user", .home = 0700, .config = 0700, .folder = 0700, .file = 0600,
       .file_owned_by_nobody = true, .open = {"config/selvaron/known_hosts"}},
      {.name = "its folder writable by the group", .home = 0700, .config = 0700, .folder = 0770, .file = 0600,
       .file_owned_by_nobody = false, .open = {"config/selvaron"}},
      {.name = "its folder sticky and writable by all", .home = 0700, .config = 0700, .folder = 01777, .file = 0600,
       .file_owned_by_nobody = false, .open = {"config/selvaron"}},
      {.name = "a folder further up writable by all", .home = 0700, .config = 0777, .folder = 0700, .file = 0600,
       .file_owned_by_nobody = false, .open = {"config"}},
      {.name = "a folder further up sticky: nothing of ours can be moved", .home = 0700, .config = 01777,
       .folder = 0700, .file = 0600, .file_owned_by_nobody = false, .open = {}},
      {.name = "the home folder itself", .home = 0777, .config = 0700, .folder = 0700, .file = 0600,
       .file_owned_by_nobody = false, .open = {""}},
  };
  const std::optional<UserIds> nobody = NobodyIds();
  // The check goes up to the home folder, so the temporary folder has to be it; what lies above is
  // then not reported.
  ScopedEnv home("HOME", dir_.path().c_str());
  const KnownHosts nested(dir_.File("config/selvaron/known_hosts"));
  // Creates the folders and the file, whose modes each case then changes.
  ASSERT_TRUE(nested.Remember("h", 21, kA));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving the file away needs root and an existing nobody account; otherwise this one case is
    // left out and the others still run.
    if (c.file_owned_by_nobody && (!nobody || ::geteuid() != 0)) continue;
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.home), 0);
    ASSERT_EQ(::chmod(dir_.File("config").c_str(), c.config), 0);
    ASSERT_EQ(::chmod(dir_.File("config/selvaron").c_str(), c.folder), 0);
    ASSERT_EQ(::chmod(nested.path().c_str(), c.file), 0);
    const uid_t owner = c.file_owned_by_nobody ? nobody->uid : ::geteuid();
    // Done in every case, to take the file back after the one that gave it to nobody. A group of
    // -1 leaves the group unchanged.
    ASSERT_EQ(::chown(nested.path().c_str(), owner, static_cast<gid_t>(-1)), 0);
    std::vector<std::string> expected;
    // An empty place stands for the home folder itself.
    for (const std::string& place : c.open) expected.push_back(place.empty() ? dir_.path() : dir_.File(place));
    EXPECT_EQ(nested.OpenToOthers(), expected);
  }
  // The last case leaves the temporary folder writable by everyone.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
}

// Root writes whatever it likes, so the cases about permissions run the
// store as "nobody" through known_hosts_probe.cpp.
class UnprivilegedKnownHostsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so nobody_ is not used unset.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const auto ids = NobodyIds();
    ASSERT_TRUE(ids.has_value());
    nobody_ = *ids;
  }

  // Host, port and fingerprint are fixed, and match the line "h:21" the test puts in the file. An
  // empty result equals no exit code, so a probe that gave none fails the comparison.
  static std::optional<int> RememberAsNobody(const std::string& path) {
    return RunAsNobody({SELVARON_KNOWN_HOSTS_PROBE, path, "h", "21", kB});
  }

  UserIds nobody_{};
};

TEST_F(UnprivilegedKnownHostsTest, AWriteThatFailsKeepsTheOldFile) {
  const std::string before = "# mine\nh:21 " + kA + "\n";
  const struct {
    const char* name;
    bool folder_writable;
    mode_t file_mode;
    int exit_code;
  } cases[] = {
      {.name = "the control: nobody's own folder and file", .folder_writable = true, .file_mode = 0600, .exit_code = 0},
      {.name = "a folder nobody may not write", .folder_writable = false, .file_mode = 0600, .exit_code = 1},
      {.name = "a write-protected file", .folder_writable = true, .file_mode = 0400, .exit_code = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.File("selvaron");
    const std::string file = folder + "/known_hosts";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Nobody must be able to pass through the temporary folder to reach the file at all.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    dir.Write("selvaron/known_hosts", before);
    ASSERT_EQ(::chown(file.c_str(), nobody_.uid, nobody_.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    if (c.folder_writable) {
      // Made by root, the folder belongs to root, and mode 0755 keeps nobody from writing in it
      // until it changes hands here.
      ASSERT_EQ(::chown(folder.c_str(), nobody_.uid, nobody_.gid), 0);
    }
    EXPECT_EQ(RememberAsNobody(file), c.exit_code);
    EXPECT_EQ(SortedNames(folder), std::vector<std::string>{"known_hosts"}) << "a new file was left behind";
    // On success the comment line stays and the fingerprint changes from kA to kB; on failure the
    // text must be the old one, byte for byte.
    EXPECT_EQ(dir.Read("selvaron/known_hosts"), c.exit_code == 0 ? "# mine\nh:21 " + kB + "\n" : before);
  }
}

}  // namespace
