/*
 * Provides the system account that FTP servers under test log in to, and password hashes for
 * generated files. The first request in a process takes a machine-wide lock, creates or corrects
 * the account with shell tools, then reads back its uid and gid; later requests return the stored
 * result. Hashing is independent of that account and needs neither root nor the lock.
 */
#include "tests/support/ftp_test_account.h"

#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr const char* kAccountName = kFtpTestUser;
constexpr const char* kAccountPassword = kFtpTestPassword;
// Serialises account changes between test processes running side by side:
// two useradd or chpasswd runs at once fail on /etc/passwd's own lock.
constexpr const char* kLockPath = "/run/lock/selvaron-ftp-account.lock";

// Holds an exclusive flock for the object's lifetime, and the constructor blocks while another
// process has it. O_CLOEXEC keeps the commands started under the lock from inheriting the
// descriptor, which could hold the lock past the destructor.
class FileLock {
 public:
  explicit FileLock(const char* path) : fd_(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
      throw std::runtime_error(std::string("cannot lock ") + path);
  }
  ~FileLock() { ::close(fd_); }

 private:
  int fd_;
};

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

bool PasswordMatches(const char* name, const char* password) {
  const spwd* entry = ::getspnam(name);
  if (!entry || !entry->sp_pwdp) return false;
  // The stored hash doubles as the setting: crypt takes method and salt from it, so only the same
  // password reproduces the whole string.
  const char* hashed = ::crypt(password, entry->sp_pwdp);
  return hashed && std::string(hashed) == entry->sp_pwdp;
}

FtpTestAccount CreateOrRepairAccount() {
  if (::geteuid() != 0) throw std::runtime_error("the real FTP servers need root to start");
  FileLock lock(kLockPath);
  const std::string name = kAccountName;
  if (!::getpwnam(kAccountName))
    Run("useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin " + name);
  // vsftpd changes into the home directory before it applies its own root,
  // so a home that does not exist refuses every login.
  if (std::string(::getpwnam(kAccountName)->pw_dir) != "/") Run("usermod --home / " + name);
  if (!PasswordMatches(kAccountName, kAccountPassword))
    Run("echo '" + name + ":" + kAccountPassword + "' | chpasswd");
  // Looked up again because the commands above may have just created or changed the entry.
  const passwd* entry = ::getpwnam(kAccountName);
  if (!entry) throw std::runtime_error("account " + name + " is still missing");
  return {name, kAccountPassword, entry->pw_uid, entry->pw_gid};
}

}  // namespace

const FtpTestAccount& EnsureFtpTestAccount() {
  // Initialised once even with several threads calling; if it throws, the next call tries again.
  static const FtpTestAccount account = CreateOrRepairAccount();
  return account;
}

std::string HashPassword(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, the library draws its own, so hashing one password twice gives
  // different strings.
  if (!::crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
    throw std::runtime_error("crypt_gensalt failed");
  crypt_data scratch{};
  // The result points into scratch, so it must be copied into the returned string before this
  // function ends.
  const char* hashed = ::crypt_r(password.c_str(), salt, &scratch);
  if (!hashed || hashed[0] == '*') throw std::runtime_error("crypt failed");
  return hashed;
}
