#include "platform/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QEventLoop>
#include <QString>

namespace {

const QString kService = QStringLiteral("FTP-Selvaron");

// QtKeychain answers asynchronously. The configuration file is read and
// written synchronously, so each job runs in a local loop that leaves user
// input queued: nothing the user does can re-enter the reader or the writer.
template <typename Job>
bool RunJob(Job& job) {
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  job.setAutoDelete(false);
  job.start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return job.error() == QKeychain::NoError;
}

template <typename Job>
void Prepare(Job& job, const std::string& server, const std::string& user) {
  // Never fall back to an unencrypted file when no Secret Service answers.
  job.setInsecureFallback(false);
  job.setKey(QString::fromStdString(KeychainCredentialStore::KeyFor(server, user)));
}

}  // namespace

std::string KeychainCredentialStore::KeyFor(const std::string& server, const std::string& user) {
  const auto encode = [](const std::string& text) {
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
  };
  return "ftp://" + encode(user) + "@" + encode(server);
}

bool KeychainCredentialStore::Put(const std::string& server, const std::string& user,
                                  const std::string& password) {
  QKeychain::WritePasswordJob job(kService);
  Prepare(job, server, user);
  const QByteArray bytes = QByteArray::fromStdString(password);
  // Text, so the desktop's keyring manager shows the password as typed. Bytes
  // that are no UTF-8 (an old file's password in a legacy code page) would
  // not survive the way through QString: they are stored as they are.
  if (const QString text = QString::fromUtf8(bytes); text.toUtf8() == bytes)
    job.setTextData(text);
  else
    job.setBinaryData(bytes);
  return RunJob(job);
}

std::optional<std::string> KeychainCredentialStore::Lookup(const std::string& server, const std::string& user) {
  QKeychain::ReadPasswordJob job(kService);
  Prepare(job, server, user);
  if (!RunJob(job)) return std::nullopt;
  // The stored bytes, whether they were stored as text or, as earlier
  // versions did, as binary data: the Secret Service backend tells the two
  // apart by the item's type and hands back the original bytes of either.
  return job.binaryData().toStdString();
}

bool KeychainCredentialStore::Remove(const std::string& server, const std::string& user) {
  QKeychain::DeletePasswordJob job(kService);
  Prepare(job, server, user);
  // Removing what was never stored is no failure.
  return RunJob(job) || job.error() == QKeychain::EntryNotFound;
}

bool KeychainCredentialStore::Reachable() {
  QKeychain::ReadPasswordJob job(kService);
  job.setInsecureFallback(false);
  job.setKey(QStringLiteral("reachability probe, never stored"));
  return RunJob(job) || job.error() == QKeychain::EntryNotFound;
}
