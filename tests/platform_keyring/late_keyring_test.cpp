// A Secret Service that is not running when the configuration is read and
// running when it is written, as when the program starts before the desktop's
// keyring: the password the store keeps is unknown for that run, not
// cleared, and the write at the close must leave it there. Runs on a private
// session bus that starts no service by itself (see CMakeLists.txt); the test
// starts and stops gnome-keyring itself, on a throw-away home folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "model/config_file.h"
#include "model/text_field.h"
#include "platform/credential_store.h"
#include "tests/platform_keyring/secret_tool.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Each look at the bus is a process of its own, so it is not repeated in a
// tight loop.
bool WaitFor(const std::function<bool()>& condition) {
  for (int tries = 0; tries < 200; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool SecretServiceAnswers() {
  return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                     "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
                     "| grep -q 'boolean true'") == 0;
}

// gnome-keyring serving the Secret Service, its login keyring unlocked. The
// keyring lives in the home folder, so a daemon started again finds what an
// earlier one stored.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(const TempDir& home) : home_(home) {}
  void Start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "printf %s selvaron-test-keyring | exec gnome-keyring-daemon --foreground "
                                 "--unlock --components=secrets"},
        home_.File("keyring.log"));
    ASSERT_TRUE(WaitFor(SecretServiceAnswers)) << home_.Read("keyring.log");
  }
  void Stop() {
    process_.reset();
    ASSERT_TRUE(WaitFor([] { return !SecretServiceAnswers(); }));
  }

 private:
  const TempDir& home_;
  std::unique_ptr<ChildProcess> process_;
};

const std::string kItem = KeyringItem("ftp.example.org", "anna");

class LateKeyringTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("SELVARON_PRIVATE_BUS"), nullptr) << "run through CTest: it starts and stops keyrings";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
      qputenv(name, QByteArray::fromStdString(home_.path()));
    SetCredentialStore(nullptr);  // the Secret Service
  }

  TempDir home_;
  TempDir dir_;
  KeyringDaemon keyring_{home_};
};

// An earlier run kept the password; this one starts before the keyring.
TEST_F(LateKeyringTest, APasswordNotLookedUpSurvivesTheCloseAndOnlyAClearedOneIsRemoved) {
  keyring_.Start();
  ASSERT_TRUE(SecretToolStore("type plaintext " + kItem, "geheim"));
  keyring_.Stop();
  CONFIG_HEADER saved{};
  SetFieldText(saved.server, "ftp.example.org");
  SetFieldText(saved.user, "anna");
  saved.marker = kConfigMarker;
  saved.password_saved = 1;  // the settings were confirmed with a password
  dir_.Write("trelmo.cfg", std::string(reinterpret_cast<const char*>(&saved), sizeof saved));

  CONFIG_HEADER read{};
  CONFIG_LIST list;
  ASSERT_TRUE(ReadConfigFile(dir_.File("trelmo.cfg"), read, list));
  EXPECT_TRUE(FieldEmpty(read.password)) << "the store was not running";

  keyring_.Start();
  ASSERT_TRUE(WriteConfigFile(dir_.File("trelmo.cfg"), read, list));
  EXPECT_EQ(SecretToolLookup(kItem), "geheim") << "the write at the close removed a password it never saw";

  // The user confirms the settings with an empty password: that one goes.
  read.password_saved = 0;
  ASSERT_TRUE(WriteConfigFile(dir_.File("trelmo.cfg"), read, list));
  EXPECT_EQ(SecretToolLookup(kItem), std::nullopt);
}

}  // namespace
