// The credential store against a real Secret Service (gnome-keyring in a
// private D-Bus session, see scripts/with-keyring.sh), and without any.
#include <gtest/gtest.h>

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QEventLoop>
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>

#include "model/config_file.h"
#include "model/text_field.h"
#include "platform/keychain_credential_store.h"
#include "tests/platform_keyring/secret_tool.h"
#include "tests/support/temp_dir.h"

namespace {

bool InKeyringSession() { return std::getenv("SELVARON_KEYRING_SESSION") != nullptr; }

TEST(KeychainStore, PutLookupRemoveAgainstGnomeKeyring) {
  ASSERT_TRUE(InKeyringSession()) << "run through scripts/with-keyring.sh";
  KeychainCredentialStore store;
  EXPECT_TRUE(store.Reachable());
  ASSERT_TRUE(store.Put("ftp.example.org", "anna", "pässwort 1"));
  ASSERT_TRUE(store.Put("ftp.example.org", "bob", "other"));
  EXPECT_EQ(store.Lookup("ftp.example.org", "anna"), "pässwort 1");
  ASSERT_TRUE(store.Put("ftp.example.org", "anna", "replaced"));
  EXPECT_EQ(store.Lookup("ftp.example.org", "anna"), "replaced");

  ASSERT_TRUE(store.Remove("ftp.example.org", "anna"));
  EXPECT_EQ(store.Lookup("ftp.example.org", "anna"), std::nullopt);
  EXPECT_TRUE(store.Remove("ftp.example.org", "anna")) << "removing twice is no failure";
  EXPECT_EQ(store.Lookup("ftp.example.org", "bob"), "other");
}

// The keyring manager shows a password as the user typed it, so it is
// stored as UTF-8 text; bytes that are no UTF-8, and passwords stored as
// binary data by earlier versions, still come back exactly.
TEST(KeychainStore, StoresPasswordsAsTextAndReadsBinaryOnes) {
  ASSERT_TRUE(InKeyringSession());
  KeychainCredentialStore store;
  ASSERT_TRUE(store.Put("ftp.example.org", "anna", "pässwort 1"));
  EXPECT_EQ(SecretToolLookup("type plaintext " + KeyringItem("ftp.example.org", "anna")), "pässwort 1");

  const std::string latin1 = "p\xe4sswort";
  ASSERT_TRUE(store.Put("ftp.example.org", "carl", latin1));
  EXPECT_EQ(store.Lookup("ftp.example.org", "carl"), latin1);

  QKeychain::WritePasswordJob old_way(QStringLiteral("FTP-Selvaron"));
  old_way.setAutoDelete(false);
  old_way.setInsecureFallback(false);
  old_way.setKey(QString::fromStdString(KeychainCredentialStore::KeyFor("ftp.example.org", "dora")));
  old_way.setBinaryData(QByteArray("alt-p\xc3\xa4sswort"));
  QEventLoop loop;
  QObject::connect(&old_way, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  old_way.start();
  loop.exec();
  ASSERT_EQ(old_way.error(), QKeychain::NoError) << old_way.errorString().toStdString();
  EXPECT_EQ(store.Lookup("ftp.example.org", "dora"), "alt-pässwort");
}

TEST(KeychainStore, KeysOfDifferentPairsNeverCollide) {
  EXPECT_NE(KeychainCredentialStore::KeyFor("b@c", "a"), KeychainCredentialStore::KeyFor("c", "a@b"));
  EXPECT_NE(KeychainCredentialStore::KeyFor("host", ""), KeychainCredentialStore::KeyFor("", "host"));
}

TEST(KeychainStore, ConfigFilePasswordRoundTripsThroughTheKeyring) {
  ASSERT_TRUE(InKeyringSession());
  TempDir dir;
  CONFIG_HEADER settings{};
  SetFieldText(settings.server, "127.0.0.1:2121");
  SetFieldText(settings.user, "demo");
  SetFieldText(settings.password, "kept-in-keyring");
  ASSERT_TRUE(WriteConfigFile(dir.File("trelmo.cfg"), settings, CONFIG_LIST{}));
  EXPECT_EQ(dir.Read("trelmo.cfg").find("kept-in-keyring"), std::string::npos);

  CONFIG_HEADER read{};
  CONFIG_LIST list;
  ASSERT_TRUE(ReadConfigFile(dir.File("trelmo.cfg"), read, list));
  EXPECT_EQ(FieldText(read.password), "kept-in-keyring");
}

// Without any Secret Service the password is simply not kept; the file is
// still written and read, and nothing lands anywhere in plain text. Runs in a
// process of its own started without a session bus (the bus connection is
// made once per process).
TEST(KeychainStore, NoReachableStoreKeepsNothing) {
  ASSERT_FALSE(InKeyringSession());
  TempDir config_home;
  qputenv("XDG_CONFIG_HOME", config_home.path().c_str());
  qputenv("HOME", config_home.path().c_str());
  KeychainCredentialStore store;
  EXPECT_FALSE(store.Reachable());
  EXPECT_FALSE(store.Put("host", "user", "secret"));
  EXPECT_EQ(store.Lookup("host", "user"), std::nullopt);

  TempDir dir;
  CONFIG_HEADER settings{};
  SetFieldText(settings.password, "secret");
  EXPECT_TRUE(WriteConfigFile(dir.File("trelmo.cfg"), settings, CONFIG_LIST{}));
  CONFIG_HEADER read{};
  CONFIG_LIST list;
  EXPECT_TRUE(ReadConfigFile(dir.File("trelmo.cfg"), read, list));
  EXPECT_TRUE(FieldEmpty(read.password));
  EXPECT_TRUE(std::filesystem::is_empty(config_home.path())) << "something was written as a fallback";
}

}  // namespace
