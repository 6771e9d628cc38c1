/*
 * Prepares a client for a test's own server and turns its callback-driven requests into plain
 * calls. The constructor hooks OnRequestDone, which stores the outcome and raises done_; Run
 * clears both and runs the event loop until the flag is up. A request must therefore end inside
 * that loop, since a completion that came before Run would be wiped.
 */
#include "tests/sftp/sftp_fixture.h"

#include "tests/support/run_until.h"

namespace {

// Generous: only a hang should ever reach it.
constexpr int kRequestLimitMs = 60000;

}  // namespace

void PrepareClient(SftpClient& client, const RealSftpServer& server, const TempDir& local) {
  SftpSettings& settings = client.settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.user = server.user();
  settings.password = server.password();
  settings.known_hosts_path = local.File("ssh_known_hosts");
  settings.user_known_hosts_path = local.File("users_known_hosts");
  settings.trusted_fingerprint = server.Fingerprint();
  settings.use_agent = false;
  settings.key_files.clear();
  settings.idle_timeout_ms = 20000;
}

SftpTest::SftpTest(RealSftpServerOptions options) : server_(options) {
  PrepareClient(client_, server_, local_);
  client_.OnRequestDone = [this](SftpRequest request, int code, const std::string& message) {
    ++completions_;
    done_ = true;
    last_ = {request, code, message};
  };
}

RequestOutcome SftpTest::Run(const SftpStart& start) {
  EXPECT_TRUE(start.started()) << start.message;
  if (!start.started()) return {};
  done_ = false;
  last_ = {};
  EXPECT_TRUE(RunUntil([this] { return done_; }, kRequestLimitMs)) << "the request never ended";
  return last_;
}

void SftpTest::OpenSession() {
  const RequestOutcome opened = Run(client_.Open());
  ASSERT_EQ(opened.code, 0) << opened.message << "\n--- server ---\n" << server_.Log();
  ASSERT_TRUE(client_.Connected());
}

std::string PatternBytes(size_t bytes) {
  std::string data(bytes, '\0');
  // Adding i / 4096 makes neighbouring 4 KiB blocks differ: byte 0 is 0, byte 4096 is 1. The
  // pattern repeats after 1 MiB.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return data;
}
