// The SSH known hosts as files: OpenSSH's lines read as OpenSSH reads them
// (patterns, hashed names, markers), a trust always that replaces the
// server's old keys and keeps every other line, the edit lock, and the places
// others may change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "sftp/host_keys.h"
#include "sftp/known_host_line.h"
#include "tests/support/as_nobody.h"
#include "tests/support/real_sftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// The bracketed form names a host with a port. The plain "h.example" means port 22, so a line for
// it must not match this name.
const std::string kName = "[h.example]:2222";

// Packs three bytes into 24 bits and cuts them into four digits; bytes missing at the end count as
// zero bits.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    // A digit is real while i + digit is at most the size, else it is padding: the single byte "k"
    // has size 1, so digits 0 and 1 give "aw" and the rest "==".
    for (size_t digit = 0; digit < 4; ++digit)
      text += i + digit <= bytes.size() ? kDigits[(group >> (18 - 6 * digit)) & 0x3f] : '=';
  }
  return text;
}

// A key as a server sends it: its type's name with its length, then a body.
std::string Blob(const std::string& type, const std::string& body) {
  // The length is four bytes, highest first. Only the last is filled, so a type must stay under
  // 256 characters: "ssh-rsa" gives 0, 0, 0, 7.
  const std::string length{0, 0, 0, static_cast<char>(type.size())};
  return length + type + body;
}

// The first two keys share a type and differ in the body, the third differs in type as well, so
// tests can tell a changed key from a changed type.
const std::string kKey = Blob("ssh-ed25519", std::string(36, 'k'));
const std::string kOtherKey = Blob("ssh-ed25519", std::string(36, 'o'));
const std::string kRsaKey = Blob("ssh-rsa", std::string(70, 'r'));

// Reads only the last length byte, which is enough for what Blob() builds; the unsigned cast keeps
// lengths above 127 from turning negative.
std::string TypeOf(const std::string& blob) { return blob.substr(4, static_cast<unsigned char>(blob[3])); }

// Takes the type from the blob, so the two agree; a case that needs a mismatch builds its line by
// hand. No newline is added, so callers join lines themselves.
std::string Line(const std::string& hosts, const std::string& blob) {
  return hosts + " " + TypeOf(blob) + " " + Base64(blob);
}

class SshKnownHostsTest : public testing::Test {
 protected:
  std::string Ours() const { return dir_.File("ssh_known_hosts"); }
  std::string Users() const { return dir_.File("users_known_hosts"); }
  // The order matters: the first file with a key for the server decides, and the user's file is
  // asked only when ours has none.
  std::vector<std::string> Files() const { return {Ours(), Users()}; }
  // Writes to our file only; the user's file is not passed and so cannot change.
  bool Remember(const std::string& name, const std::string& blob, TrustFileError* error = nullptr) const {
    return RememberHostKey(Ours(), name, TypeOf(blob), blob, error);
  }

  TempDir dir_;
};

// Each case asks for kKey under kName. A revocation in either file wins over a trust in the other,
// and a line with another marker counts neither for nor against the server.
TEST_F(SshKnownHostsTest, VerdictsAsOpenSshGivesThemAndStricterWhereItLeavesAGap) {
  const struct {
    const char* name;
    std::string ours;
    std::string users;
    HostKeyVerdict verdict;
  } cases[] = {
      {.name = "nothing names the server", .ours = "", .users = Line("other.example", kKey),
       .verdict = HostKeyVerdict::kUnknown},
      {.name = "known in our file", .ours = Line(kName, kKey), .users = "", .verdict = HostKeyVerdict::kKnown},
      {.name = "known in the user's file", .ours = "", .users = Line(kName, kKey), .verdict = HostKeyVerdict::kKnown},
      {.name = "one of two keys", .ours = Line(kName, kRsaKey) + "\n" + Line(kName, kKey), .users = "",
       .verdict = HostKeyVerdict::kKnown},
      {.name = "another key of the same type", .ours = Line(kName, kOtherKey), .users = "",
       .verdict = HostKeyVerdict::kChanged},
      {.name = "a key of another type only", .ours = Line(kName, kRsaKey), .users = "",
       .verdict = HostKeyVerdict::kChanged},
      {.name = "our file speaks first: the old key still in the user's", .ours = Line(kName, kOtherKey),
       .users = Line(kName, kKey), .verdict = HostKeyVerdict::kChanged},
      {.name = "revoked in the user's file, trusted in ours", .ours = Line(kName, kKey),
       .users = "@revoked " + Line(kName, kKey), .verdict = HostKeyVerdict::kRevoked},
      {.name = "revoked for every server", .ours = "", .users = "@revoked " + Line("*", kKey),
       .verdict = HostKeyVerdict::kRevoked},
      {.name = "another key revoked", .ours = "@revoked " + Line("*", kOtherKey) + "\n" + Line(kName, kKey),
       .users = "", .verdict = HostKeyVerdict::kKnown},
      {.name = "a certificate authority names no key of the server's", .ours = "",
       .users = "@cert-authority " + Line(kName, kOtherKey), .verdict = HostKeyVerdict::kUnknown},
      {.name = "an unknown marker", .ours = "@trusted " + Line(kName, kOtherKey), .users = "",
       .verdict = HostKeyVerdict::kUnknown},
      {.name = "patterns and lists", .ours = Line("alias,[h.*]:22?2", kKey), .users = "",
       .verdict = HostKeyVerdict::kKnown},
      {.name = "an excluding pattern", .ours = Line("*,![h.example]:2222", kOtherKey), .users = "",
       .verdict = HostKeyVerdict::kUnknown},
      {.name = "names compare without case", .ours = Line("[H.Example]:2222", kKey), .users = "",
       .verdict = HostKeyVerdict::kKnown},
      {.name = "the plain name is port 22", .ours = Line("h.example", kOtherKey), .users = "",
       .verdict = HostKeyVerdict::kUnknown},
      {.name = "comments, garbage, bad base64, a type the key does not have",
       .ours = "# " + Line(kName, kOtherKey) + "\n\n" + kName + "\n" + kName + " ssh-ed25519 AAAA!!!!\n" + kName +
               " ssh-rsa " + Base64(kOtherKey) + "\n" + kName + " ssh-ed25519 " + Base64(kOtherKey).substr(1),
       .users = "", .verdict = HostKeyVerdict::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written in each round, empty ones too, so that no case sees lines of the one
    // before.
    dir_.Write("ssh_known_hosts", c.ours);
    dir_.Write("users_known_hosts", c.users);
    EXPECT_EQ(CheckHostKey(Files(), kName, kKey), c.verdict);
  }
}

TEST_F(SshKnownHostsTest, HashedNamesOfOpenSshAreMatchedAndReplaced) {
  dir_.Write("ssh_known_hosts", Line(kName, kOtherKey) + "\n" + Line("other.example", kKey) + "\n");
  // ssh-keygen -H hashes the names in place. Its output is dropped, so the next check is what
  // shows that it ran: "example" occurs in both names and must be gone.
  RunShell("ssh-keygen -q -H -f '" + Ours() + "' >/dev/null 2>&1");
  ASSERT_EQ(dir_.Read("ssh_known_hosts").find("example"), std::string::npos) << dir_.Read("ssh_known_hosts");
  EXPECT_EQ(CheckHostKey(Files(), kName, kOtherKey), HostKeyVerdict::kKnown);
  EXPECT_EQ(CheckHostKey(Files(), kName, kKey), HostKeyVerdict::kChanged);
  // The port is part of the hashed text, so another port gives another hash and no match.
  EXPECT_EQ(CheckHostKey(Files(), "[h.example]:2223", kOtherKey), HostKeyVerdict::kUnknown);

  TrustFileError error;
  ASSERT_TRUE(Remember(kName, kKey, &error)) << error;
  EXPECT_EQ(CheckHostKey(Files(), kName, kKey), HostKeyVerdict::kKnown);
  // kChanged shows that the old hashed line is gone; had the new key only been added, the old one
  // would still be kKnown.
  EXPECT_EQ(CheckHostKey(Files(), kName, kOtherKey), HostKeyVerdict::kChanged);
  EXPECT_EQ(CheckHostKey(Files(), "other.example", kKey), HostKeyVerdict::kKnown);
}

TEST_F(SshKnownHostsTest, TrustAlwaysReplacesEveryKeyOfTheServerAndKeepsEveryOtherLine) {
  // Three lines trust a key for kName: a plain one, one in a list with a comment, and one in
  // capitals without a final newline. The revoked line names it too but is no trust.
  dir_.Write("ssh_known_hosts",
             "# mine\n" + Line("other.example", kOtherKey) + "\n" + Line(kName, kOtherKey) + "\n" +
                 "@revoked " + Line(kName, kRsaKey) + "\n" + "not a line OpenSSH reads\n" +
                 Line("alias," + kName, kRsaKey) + " a comment\n" + Line("[H.EXAMPLE]:2222", kRsaKey));
  TrustFileError error;
  ASSERT_TRUE(Remember(kName, kKey, &error)) << error;
  // The new line stands where the first old one stood, and the other two are gone, the list line
  // together with its alias. The revocation stays, or a trust could undo it.
  EXPECT_EQ(dir_.Read("ssh_known_hosts"), "# mine\n" + Line("other.example", kOtherKey) + "\n" + Line(kName, kKey) +
                                              "\n" + "@revoked " + Line(kName, kRsaKey) + "\n" +
                                              "not a line OpenSSH reads\n");
  // A name without a line of its own has nothing to replace, so its line goes to the end.
  ASSERT_TRUE(Remember("new.example", kKey, &error)) << error;
  EXPECT_THAT(dir_.Read("ssh_known_hosts"), testing::EndsWith("\n" + Line("new.example", kKey) + "\n"));
  // The revoked ssh-rsa key is not listed as a known type.
  EXPECT_EQ(KnownHostKeyTypes(Files(), kName), std::vector<std::string>{"ssh-ed25519"});
  struct stat st {};
  ASSERT_EQ(::stat(Ours().c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in the comparison, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SshKnownHostsTest, KnownTypesComeFromTheFileThatDecides) {
  // Two of the three keys are ssh-ed25519, yet each type is expected once.
  dir_.Write("users_known_hosts", Line(kName, kKey) + "\n" + Line(kName, kRsaKey) + "\n" + Line(kName, kOtherKey));
  EXPECT_EQ(KnownHostKeyTypes(Files(), kName), (std::vector<std::string>{"ssh-ed25519", "ssh-rsa"}));
  // One line in our file is enough to silence the user's file: ssh-ed25519 is no longer listed.
  dir_.Write("ssh_known_hosts", Line(kName, kRsaKey));
  EXPECT_EQ(KnownHostKeyTypes(Files(), kName), std::vector<std::string>{"ssh-rsa"});
  EXPECT_TRUE(KnownHostKeyTypes(Files(), "other.example").empty());
}

TEST_F(SshKnownHostsTest, TwoProgramsTrustingAtOnceLoseNoKey) {
  // Each name starts with an old key; without the lock one program's
  // read-edit-replace brings back what the other replaced.
  constexpr int kEach = 30;
  std::string before;
  for (const char* prefix : {"first", "second"})
    for (int i = 0; i < kEach; ++i) before += Line(prefix + std::to_string(i), kOtherKey) + "\n";
  dir_.Write("ssh_known_hosts", before);
  const auto trust = [this](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      TrustFileError error;
      EXPECT_TRUE(Remember(prefix + std::to_string(i), kKey, &error)) << error;
    }
  };
  // Both threads belong to one process, so the lock must keep threads apart as well as programs.
  std::thread first(trust, "first");
  std::thread second(trust, "second");
  first.join();
  second.join();
  // kChanged proves two things for each name: a line for it is still there, else kUnknown, and the
  // old key did not come back, else kKnown.
  for (const char* prefix : {"first", "second"})
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(CheckHostKey({Ours()}, prefix + std::to_string(i), kOtherKey), HostKeyVerdict::kChanged) << prefix << i;
  // Neither a lock file nor a temporary file may stay in the folder.
  EXPECT_EQ(SortedNames(dir_.path()), std::vector<std::string>{"ssh_known_hosts"});
}

TEST_F(SshKnownHostsTest, AKeyThatCannotBeKeptSaysWhyAndChangesNothing) {
  // The settings folder is a file.
  dir_.Write("config", "a file");
  TrustFileError error;
  EXPECT_FALSE(RememberHostKey(dir_.File("config/selvaron/ssh_known_hosts"), kName, "ssh-ed25519", kKey, &error));
  EXPECT_EQ(error.failure, TrustFileFailure::kFolderNotMade) << error;
  // The place is the folder that could not be made, not the file inside it.
  EXPECT_EQ(error.place, dir_.File("config/selvaron"));
  EXPECT_EQ(dir_.Read("config"), "a file");

  // Something that is not a regular file: refused without waiting on it.
  ASSERT_EQ(::mkfifo(Ours().c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  EXPECT_FALSE(Remember(kName, kKey, &error));
  EXPECT_EQ(error.failure, TrustFileFailure::kUnreadable) << error;
  EXPECT_EQ(error.place, Ours());
  struct stat st {};
  ASSERT_EQ(::stat(Ours().c_str(), &st), 0);
  // The pipe must still be there: a refusal may not replace it with a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Checking must not wait on the pipe either. It yields no lines and the user's file was not
  // written, so the server is unknown.
  EXPECT_EQ(CheckHostKey(Files(), kName, kKey), HostKeyVerdict::kUnknown);

  EXPECT_FALSE(RememberHostKey("", kName, "ssh-ed25519", kKey, &error));
  EXPECT_EQ(error.failure, TrustFileFailure::kNoFolder) << error;
}

TEST_F(SshKnownHostsTest, ANameThatWouldBreakTheLineOrNameOtherServersIsRefused) {
  const std::string before = Line(kName, kOtherKey) + "\n";
  // Each name would change the line's meaning: a space ends the field, a newline starts another
  // line, a comma adds a host, and *, !, #, @ and | begin a pattern, an exclusion, a comment, a
  // marker and a hashed name.
  const std::vector<std::string> names = {"",          "h x",    "h\nother.example", "a,other.example",
                                          "*",         "!h",     "#h",               "@revoked",
                                          "|1|abc|d=", "[h x]:2222", "[h,other.example]:2222"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    dir_.Write("ssh_known_hosts", before);
    TrustFileError error;
    EXPECT_FALSE(Remember(name, kKey, &error));
    EXPECT_EQ(error.failure, TrustFileFailure::kUnusableServer) << error;
    EXPECT_EQ(dir_.Read("ssh_known_hosts"), before);
  }
  TrustFileError error;
  // Colons inside the brackets are part of an IPv6 address and must not be refused.
  EXPECT_TRUE(Remember("[::1]:2222", kKey, &error)) << error;
}

TEST_F(SshKnownHostsTest, FilesOthersMayChangeAreNamed) {
  const char* home = std::getenv("HOME");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> old_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("HOME", dir_.path().c_str(), 1);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
  dir_.Write("ssh_known_hosts", Line(kName, kKey));
  dir_.Write("users_known_hosts", Line(kName, kKey));
  // Only write permission for group or others counts: 0644 is readable by all and not named, while
  // 0620 and 0646 are.
  const struct {
    mode_t ours, users;
    std::vector<std::string> open;
  } cases[] = {
      {.ours = 0600, .users = 0644, .open = {}},
      {.ours = 0620, .users = 0644, .open = {Ours()}},
      {.ours = 0600, .users = 0646, .open = {Users()}},
      {.ours = 0602, .users = 0664, .open = {Ours(), Users()}},
  };
  for (const auto& c : cases) {
    // The mode prints in decimal, so 0620 shows as 400 in a failure.
    SCOPED_TRACE(c.ours);
    ASSERT_EQ(::chmod(Ours().c_str(), c.ours), 0);
    ASSERT_EQ(::chmod(Users().c_str(), c.users), 0);
    EXPECT_EQ(HostKeyFilesOpenToOthers(Files()), c.open);
  }
  // The environment belongs to the whole process, so later tests get the old HOME back, or none if
  // none was set.
  old_home ? ::setenv("HOME", old_home->c_str(), 1) : ::unsetenv("HOME");
}

TEST(KnownHostLine, PartsOfALineAndNothingFromALineThatIsNone) {
  // A tab separates fields as a space does, and the comment and the carriage return must not end
  // up in the key.
  const auto parsed = ParseKnownHostLine("@revoked\t" + Line("a,b", kRsaKey) + " comment words\r");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->marker, KnownHostMarker::kRevoked);
  EXPECT_EQ(parsed->hosts, "a,b");
  EXPECT_EQ(parsed->key_type, "ssh-rsa");
  EXPECT_EQ(parsed->key_blob, kRsaKey);
  // The later ones fail in the key: three bytes are too few for a length, "x" is not the blob's
  // type, eight digits hold 6 bytes where the type alone needs 15, and 68 digits plus "=" are no
  // multiple of four.
  const std::vector<std::string> nones = {
      "", "   ", "#" + Line("a", kKey), "@revoked", "@revoked a ssh-rsa", "a ssh-rsa",
      "a ssh-rsa " + Base64(std::string(3, '\0')), "a x " + Base64(kKey), "a ssh-ed25519 " + Base64(kKey).substr(0, 8),
      "a ssh-ed25519 " + Base64(kKey) + "="};
  for (const std::string& none : nones)
    EXPECT_FALSE(ParseKnownHostLine(none).has_value()) << none;
}

}  // namespace
