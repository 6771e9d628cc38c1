// Every single-command request against a scripted server: the command line
// sent, which reply codes count as success, and the values taken out of a
// successful reply. One row per case; each row checks that its request
// completed exactly once, with its own kind, and left the session open.
#include <gtest/gtest.h>

#include <functional>

#include "tests/ftp/fake_session.h"
#include "tests/support/temp_dir.h"

namespace {

using Reply = FakeFtpServer::Reply;
using Lines = std::vector<std::string>;

// Rows name only what differs from the common set-up in the loop; setup and check may be left out,
// as they default to null and are tested before use.
struct CommandCase {
  const char* name;
  void (TCustomFtpCli::*request)();
  TFtpRequest kind;
  // Also supplies the verb under which the reply is scripted, so it must begin with the command
  // word followed by a space or nothing.
  std::string sent;  // the command line the server must see
  Reply reply;
  // 0 when the reply counts as success, otherwise the code of the reply itself. The loop expects
  // it both in the completion and in RequestResult.
  uint16_t error;
  std::function<void(TFtpClient&)> setup = nullptr;
  std::function<void(TFtpClient&, const ClientProbe&)> check = nullptr;
};

void ExpectDirectory(TFtpClient& c, const std::string& dir) { EXPECT_EQ(c.ReplyDirectory(), dir); }

// Success is judged per command, not by the first digit. CWD accepts 250 and 257, while CDUP
// answered with 200 fails and reports error 200. QUOTE lets a 450 pass but not a 502, whereas the
// same 450 fails a DELE.
TEST(SingleCommand, RepliesJudgedAndValuesTaken) {
  const std::string quoted = "\"";
  // Several replies test the parser. A doubled quote inside a quoted path stands for one, so "/a
  // ""b""" yields /a "b". Blank or indented lines ahead of the coded line are skipped. The split
  // reply is first cut after "25", so the code itself must be put together from two reads. The
  // QUOTE text has a double and a trailing space, and both must reach the server.
  const CommandCase cases[] = {
      {.name = "USER 331", .request = &TCustomFtpCli::UserAsync, .kind = ftpUserAsync, .sent = "USER bob",
       .reply = {"331 Password\r\n"}, .error = 0},
      {.name = "USER 230 alone", .request = &TCustomFtpCli::UserAsync, .kind = ftpUserAsync, .sent = "USER bob",
       .reply = {"230 In\r\n"}, .error = 0},
      {.name = "USER through proxy", .request = &TCustomFtpCli::UserAsync, .kind = ftpUserAsync,
       .sent = "USER bob@ftp.example.org", .reply = {"331 Password\r\n"}, .error = 0,
       .setup = [](TFtpClient& c) { c.SetHostName("ftp.example.org"); }},
      {.name = "PASS 530", .request = &TCustomFtpCli::PassAsync, .kind = ftpPassAsync, .sent = "PASS secret",
       .reply = {"530 Login incorrect\r\n"}, .error = 530,
       .check = [](TFtpClient& c, const ClientProbe&) {
         // A refusal is kept in two forms: the bare code here and the full reply line, code
         // included, as the message.
         EXPECT_EQ(c.RequestResult(), 530);
         EXPECT_EQ(c.ErrorMessage(), "530 Login incorrect");
       }},
      {.name = "PASS multi-line", .request = &TCustomFtpCli::PassAsync, .kind = ftpPassAsync, .sent = "PASS secret",
       .reply = {"230-Welcome\r\n   to the server\r\n230 Logged in\r\n"}, .error = 0,
       .check = [](TFtpClient&, const ClientProbe& p) {
         // A code followed by a hyphen opens a multi-line reply, which ends at the line with the
         // same code and a space. All three lines are counted as responses, but only the closing
         // one is displayed.
         EXPECT_EQ(p.Shown("< "), Lines{"230 Logged in"});
         EXPECT_EQ(p.responses, 3);
       }},
      {.name = "CWD 250 unquoted", .request = &TCustomFtpCli::CwdAsync, .kind = ftpCwdAsync, .sent = "CWD /pub",
       .reply = {"250 OK\r\n"}, .error = 0, .check = [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, ""); }},
      {.name = "CWD 257", .request = &TCustomFtpCli::CwdAsync, .kind = ftpCwdAsync, .sent = "CWD /pub",
       .reply = {"257 \"/pub\" now\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/pub"); }},
      {.name = "CWD 550", .request = &TCustomFtpCli::CwdAsync, .kind = ftpCwdAsync, .sent = "CWD /pub",
       .reply = {"550 No such\r\n"}, .error = 550},
      {.name = "CDUP 250", .request = &TCustomFtpCli::CDupAsync, .kind = ftpCDupAsync, .sent = "CDUP",
       .reply = {"250 \"/\"\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/"); }},
      {.name = "CDUP 200", .request = &TCustomFtpCli::CDupAsync, .kind = ftpCDupAsync, .sent = "CDUP",
       .reply = {"200 OK\r\n"}, .error = 200},
      {.name = "PWD doubled quote", .request = &TCustomFtpCli::PwdAsync, .kind = ftpPwdAsync, .sent = "PWD",
       .reply = {"257 \"/a \"\"b\"\"\" is current\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/a \"b\""); }},
      {.name = "PWD code alone", .request = &TCustomFtpCli::PwdAsync, .kind = ftpPwdAsync, .sent = "PWD",
       .reply = {"257\r\n"}, .error = 0},
      {.name = "PWD blank lines first", .request = &TCustomFtpCli::PwdAsync, .kind = ftpPwdAsync, .sent = "PWD",
       .reply = {"\r\n  note\r\n257 \"/n\"\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/n"); }},
      {.name = "PWD split over reads", .request = &TCustomFtpCli::PwdAsync, .kind = ftpPwdAsync, .sent = "PWD",
       .reply = {.bytes = "257-x\r\n257 \"/s\"\r\n", .splits = {2, 3, 12}, .delay_ms = 15}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/s"); }},
      {.name = "MKD 257", .request = &TCustomFtpCli::MkdAsync, .kind = ftpMkdAsync, .sent = "MKD new",
       .reply = {"257 \"/new\" created\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/new"); }},
      {.name = "MKD 550", .request = &TCustomFtpCli::MkdAsync, .kind = ftpMkdAsync, .sent = "MKD new",
       .reply = {"550 Exists\r\n"}, .error = 550},
      {.name = "RMD 250", .request = &TCustomFtpCli::RmdAsync, .kind = ftpRmdAsync, .sent = "RMD new",
       .reply = {"250 Removed\r\n"}, .error = 0},
      {.name = "DELE 250", .request = &TCustomFtpCli::DeleAsync, .kind = ftpDeleAsync, .sent = "DELE new",
       .reply = {"250 Deleted\r\n"}, .error = 0},
      {.name = "DELE 450", .request = &TCustomFtpCli::DeleAsync, .kind = ftpDeleAsync, .sent = "DELE new",
       .reply = {"450 Busy\r\n"}, .error = 450},
      {.name = "SIZE 213", .request = &TCustomFtpCli::SizeAsync, .kind = ftpSizeAsync, .sent = "SIZE new",
       .reply = {"213 4096\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { EXPECT_EQ(c.RemoteFileSize(), 4096); }},
      {.name = "SIZE 550", .request = &TCustomFtpCli::SizeAsync, .kind = ftpSizeAsync, .sent = "SIZE new",
       .reply = {"550 No file\r\n"}, .error = 550,
       .check = [](TFtpClient& c, const ClientProbe&) { EXPECT_EQ(c.RemoteFileSize(), 0); }},
      {.name = "TYPE I", .request = &TCustomFtpCli::TypeBinaryAsync, .kind = ftpTypeSetAsync, .sent = "TYPE I",
       .reply = {"200 Binary\r\n"}, .error = 0},
      {.name = "TYPE A", .request = &TCustomFtpCli::TypeAsciiAsync, .kind = ftpTypeSetAsync, .sent = "TYPE A",
       .reply = {"200 Ascii\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { EXPECT_FALSE(c.Binary()); }},
      {.name = "TYPE 504", .request = &TCustomFtpCli::TypeBinaryAsync, .kind = ftpTypeSetAsync, .sent = "TYPE I",
       .reply = {"504 Odd\r\n"}, .error = 504},
      {.name = "SYST 215", .request = &TCustomFtpCli::SystAsync, .kind = ftpSystAsync, .sent = "SYST",
       .reply = {"215 UNIX Type: L8\r\n"}, .error = 0,
       .check = [](TFtpClient& c, const ClientProbe&) { EXPECT_EQ(c.LastResponse(), "215 UNIX Type: L8"); }},
      {.name = "RNFR 350", .request = &TCustomFtpCli::RenFromAsync, .kind = ftpRenFromAsync, .sent = "RNFR new",
       .reply = {"350 Ready\r\n"}, .error = 0},
      {.name = "RNFR 550", .request = &TCustomFtpCli::RenFromAsync, .kind = ftpRenFromAsync, .sent = "RNFR new",
       .reply = {"550 No\r\n"}, .error = 550},
      {.name = "RNTO 250", .request = &TCustomFtpCli::RenToAsync, .kind = ftpRenToAsync, .sent = "RNTO other",
       .reply = {"250 Renamed\r\n"}, .error = 0},
      {.name = "QUOTE 450", .request = &TCustomFtpCli::QuoteAsync, .kind = ftpQuoteAsync, .sent = "SITE  CHMOD 644 x ",
       .reply = {"450 Later\r\n"}, .error = 0,
       .setup = [](TFtpClient& c) { c.SetLocalFileName("SITE  CHMOD 644 x "); }},
      {.name = "QUOTE 502", .request = &TCustomFtpCli::QuoteAsync, .kind = ftpQuoteAsync, .sent = "SITE  CHMOD 644 x ",
       .reply = {"502 No\r\n"}, .error = 502, .setup = [](TFtpClient& c) { c.SetLocalFileName("SITE  CHMOD 644 x "); }},
      {.name = "REST given offset", .request = &TCustomFtpCli::RestAsync, .kind = ftpRestAsync, .sent = "REST 100",
       .reply = {"350 Restarting\r\n"}, .error = 0,
       .setup = [](TFtpClient& c) {
         // With ftpNoAutoResumeAt the client uses the offset it is given. Without it, REST takes
         // the size of the local file, as the next test shows.
         c.SetOptions({ftpAcceptLF, ftpNoAutoResumeAt});
         c.SetResumeAt(100);
       }},
      {.name = "REST 501", .request = &TCustomFtpCli::RestAsync, .kind = ftpRestAsync, .sent = "REST 100",
       .reply = {"501 No\r\n"}, .error = 501,
       .setup = [](TFtpClient& c) {
         c.SetOptions({ftpNoAutoResumeAt});
         c.SetResumeAt(100);
       }},
  };
  // The order matters: the reply is scripted and the properties are set before Open, and the row's
  // setup runs after the defaults so that it can override them.
  for (const CommandCase& k : cases) {
    FakeFtpServer server;
    // For a command without arguments such as PWD, find returns npos and substr then yields the
    // whole line.
    const std::string verb = k.sent.substr(0, k.sent.find(' '));
    // Opening the session does not log in: the PASS row scripts a 530 here and Open must still
    // succeed, and the transcript below holds only the row's own command.
    server.On(verb, k.reply);
    FakeSession s(server);
    // These defaults explain the arguments in the table: CWD sends the directory, MKD, RMD, DELE,
    // SIZE and RNFR the host file name, and RNTO the local file name.
    s.client.SetHostDirName("/pub");
    s.client.SetHostFileName("new");
    s.client.SetLocalFileName("other");
    if (k.setup) k.setup(s.client);
    if (std::string(k.name) == "USER through proxy") {
      s.client.SetConnectionType(ftpProxy);
      s.client.SetProxyServer("127.0.0.1");
    }
    ASSERT_TRUE(s.Open()) << k.name;
    ASSERT_TRUE(s.Run(k.request)) << k.name;
    // Comparing the complete transcript also catches extra commands before or after the expected
    // one.
    EXPECT_EQ(server.Transcript(), Lines{k.sent}) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().request, k.kind) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().error, k.error) << k.name;
    EXPECT_EQ(s.client.RequestResult(), k.error) << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    // Holds for the failing rows too: a refused command must not cost the caller the connection.
    EXPECT_TRUE(s.client.Connected()) << k.name;
    // The server has to receive the real password, but what the client displays must have it
    // masked. The two checks therefore expect different texts for the PASS rows.
    const bool pass = k.sent.rfind("PASS ", 0) == 0;
    EXPECT_EQ(s.probe.Shown("> "), Lines{pass ? "PASS ****" : k.sent}) << k.name;
    if (k.check) k.check(s.client, s.probe);
  }
}

// No offset is set and the automatic one is not switched off, so the five bytes of the local file
// give REST 5. The value found is also stored, and ResumeAt still returns it after the command has
// completed.
TEST(SingleCommand, RestTakesItsOffsetFromTheLocalFile) {
  TempDir dir;
  dir.Write("part.bin", "12345");
  FakeFtpServer server;
  server.On("REST", "350 Restarting\r\n");
  FakeSession s(server);
  s.client.SetLocalFileName(dir.File("part.bin"));
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Run(&TCustomFtpCli::RestAsync));
  EXPECT_EQ(server.Transcript(), Lines{"REST 5"});
  EXPECT_EQ(s.client.ResumeAt(), 5);
}

// The connection ends whichever way the server answers: a 500 to QUIT is reported as the request's
// error, yet the client is disconnected all the same.
TEST(SingleCommand, QuitClosesTheSessionBeforeItCompletes) {
  const struct {
    const char* name;
    std::string reply;
    uint16_t error;
  } cases[] = {{.name = "221", .reply = "221 Bye\r\n", .error = 0},
               {.name = "500", .reply = "500 What\r\n", .error = 500}};
  for (const auto& k : cases) {
    FakeFtpServer server;
    server.On("QUIT", k.reply);
    FakeSession s(server);
    ASSERT_TRUE(s.Open()) << k.name;
    ASSERT_TRUE(s.Run(&TCustomFtpCli::QuitAsync)) << k.name;
    // The list records events in the order they were raised, so it proves that the close comes
    // first. A caller may thus connect again from its completion handler without a late close
    // event hitting the new session.
    EXPECT_EQ(s.probe.events, (Lines{"closed 0", "done ftpQuitAsync " + std::to_string(k.error)})) << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    EXPECT_FALSE(s.client.Connected()) << k.name;
  }
}

}  // namespace
