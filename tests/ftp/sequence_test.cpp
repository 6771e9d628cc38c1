// Request sequences against a scripted server. One table runs every public
// sequence three ways: all steps succeed, its main step is refused, and the
// client aborts while that step waits for its reply. Each way must end in
// exactly one completion carrying the sequence's kind. The engine's special
// rules (PASS after 230, no CWD without a directory, the reply kept across
// QUIT, the restart offset of a retrieve, steps that refuse to start) follow.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ftp/fake_session.h"
#include "tests/support/temp_dir.h"

namespace {

using Reply = FakeFtpServer::Reply;
using Lines = std::vector<std::string>;

// The log-in lines appear only when a sequence connects by itself. FakeSession's Open() leaves no
// commands in the transcript, so rows with opens false start at their first real command.
const Lines kLogIn = {"USER bob", "PASS secret"};

// Works on a copy, so kLogIn and the other shared lists stay as they are. Calls nest: two log-in
// lines, three from cwd_type_port and the pair RETR, QUIT give a transcript of seven.
Lines Join(const Lines& a, const Lines& b) {
  Lines all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// One row feeds three runs, so sent describes only the full success; the shorter transcripts of
// the other two are cut from it by UpToMainStep.
struct SequenceCase {
  const char* name;
  void (TCustomFtpCli::*request)();
  TFtpRequest kind;
  bool opens;          // runs its own Open step; the others need a session
  Lines sent;          // transcript when every step succeeds, PORT masked
  // Compared as a prefix of the lines in sent and also used as the key of the scripted reply, so
  // it must be the bare verb and must occur in sent. Rename uses RNTO, its second command, which
  // also shows that an accepted RNFR is not enough.
  std::string main;    // verb of the step that is refused or left waiting
  // Rename and Ren take the new remote name from here and DoQuote the raw command line, so these
  // must reach the client without a folder in front.
  std::string local;   // LocalFileName: a file in the test folder, or text
};

// Rows that do not open a session also send no CWD, TYPE or QUIT. The Rest and Restart rows expect
// no REST line: down.txt does not exist before the run, and no resume offset is set for the
// stores. AppendFile completes with ftpTransmitAsync, the kind Transmit has too, so the kind alone
// does not tell these two apart.
std::vector<SequenceCase> AllSequences() {
  using C = TCustomFtpCli;
  // Shared by the file transfers that open their own session. Directory and List spell their lines
  // out instead, because a listing is expected without TYPE I.
  const Lines cwd_type_port = {"CWD /pub", "TYPE I", "PORT *"};
  return {
      {.name = "Connect", .request = &C::ConnectAsync, .kind = ftpConnectAsync, .opens = true, .sent = kLogIn,
       .main = "PASS", .local = ""},
      {.name = "Receive", .request = &C::ReceiveAsync, .kind = ftpReceiveAsync, .opens = true,
       .sent = Join(kLogIn, Join(cwd_type_port, {"RETR f.txt", "QUIT"})), .main = "RETR", .local = "down.txt"},
      {.name = "Get", .request = &C::GetAsync, .kind = ftpGetAsync, .opens = false, .sent = {"PORT *", "RETR f.txt"},
       .main = "RETR", .local = "down.txt"},
      {.name = "RestGet", .request = &C::RestGetAsync, .kind = ftpRestGetAsync, .opens = false,
       .sent = {"PORT *", "RETR f.txt"}, .main = "RETR", .local = "down.txt"},
      {.name = "RestartGet", .request = &C::RestartGetAsync, .kind = ftpRestartGetAsync, .opens = true,
       .sent = Join(kLogIn, Join(cwd_type_port, {"RETR f.txt", "QUIT"})), .main = "RETR", .local = "down.txt"},
      {.name = "Put", .request = &C::PutAsync, .kind = ftpPutAsync, .opens = false, .sent = {"PORT *", "STOR f.txt"},
       .main = "STOR", .local = "up.txt"},
      {.name = "RestPut", .request = &C::RestPutAsync, .kind = ftpRestPutAsync, .opens = false,
       .sent = {"PORT *", "STOR f.txt"}, .main = "STOR", .local = "up.txt"},
      {.name = "RestartPut", .request = &C::RestartPutAsync, .kind = ftpRestartPutAsync, .opens = true,
       .sent = Join(kLogIn, Join(cwd_type_port, {"STOR f.txt", "QUIT"})), .main = "STOR", .local = "up.txt"},
      {.name = "Transmit", .request = &C::TransmitAsync, .kind = ftpTransmitAsync, .opens = true,
       .sent = Join(kLogIn, Join(cwd_type_port, {"STOR f.txt", "QUIT"})), .main = "STOR", .local = "up.txt"},
      {.name = "Append", .request = &C::AppendAsync, .kind = ftpAppendAsync, .opens = false,
       .sent = {"PORT *", "APPE f.txt"}, .main = "APPE", .local = "up.txt"},
      {.name = "AppendFile", .request = &C::AppendFileAsync, .kind = ftpTransmitAsync, .opens = true,
       .sent = Join(kLogIn, Join(cwd_type_port, {"APPE f.txt", "QUIT"})), .main = "APPE", .local = "up.txt"},
      {.name = "Dir", .request = &C::DirAsync, .kind = ftpDirAsync, .opens = false, .sent = {"PORT *", "LIST f.txt"},
       .main = "LIST", .local = "down.txt"},
      {.name = "Directory", .request = &C::DirectoryAsync, .kind = ftpDirectoryAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "PORT *", "LIST f.txt", "QUIT"}), .main = "LIST", .local = "down.txt"},
      {.name = "Ls", .request = &C::LsAsync, .kind = ftpLsAsync, .opens = false, .sent = {"PORT *", "NLST f.txt"},
       .main = "NLST", .local = "down.txt"},
      {.name = "List", .request = &C::ListAsync, .kind = ftpListAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "PORT *", "NLST f.txt", "QUIT"}), .main = "NLST", .local = "down.txt"},
      {.name = "System", .request = &C::SystemAsync, .kind = ftpSystemAsync, .opens = true,
       .sent = Join(kLogIn, {"SYST", "QUIT"}), .main = "SYST", .local = ""},
      {.name = "Mkdir", .request = &C::MkdirAsync, .kind = ftpMkdirAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "MKD f.txt", "QUIT"}), .main = "MKD", .local = ""},
      {.name = "Rmdir", .request = &C::RmdirAsync, .kind = ftpRmdirAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "RMD f.txt", "QUIT"}), .main = "RMD", .local = ""},
      {.name = "Delete", .request = &C::DeleteAsync, .kind = ftpDeleteAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "DELE f.txt", "QUIT"}), .main = "DELE", .local = ""},
      {.name = "DoQuote", .request = &C::DoQuoteAsync, .kind = ftpDoQuoteAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "NOOP now", "QUIT"}), .main = "NOOP", .local = "NOOP now"},
      {.name = "Rename", .request = &C::RenameAsync, .kind = ftpRenameAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "RNFR f.txt", "RNTO g.txt", "QUIT"}), .main = "RNTO", .local = "g.txt"},
      {.name = "Ren", .request = &C::RenAsync, .kind = ftpRenAsync, .opens = false,
       .sent = {"RNFR f.txt", "RNTO g.txt"}, .main = "RNTO", .local = "g.txt"},
      {.name = "FileSize", .request = &C::FileSizeAsync, .kind = ftpSizeAsync, .opens = true,
       .sent = Join(kLogIn, {"CWD /pub", "SIZE f.txt", "QUIT"}), .main = "SIZE", .local = ""},
  };
}

// The transcript up to and including the main step's command.
Lines UpToMainStep(const SequenceCase& k) {
  // The line is added before it is tested, so the main command itself is kept. For Rename the
  // result is USER, PASS, CWD, RNFR, RNTO, and the QUIT is dropped. If no line matched, the whole
  // transcript would come back.
  Lines sent;
  for (const std::string& line : k.sent) {
    sent.push_back(line);
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind(k.main, 0) == 0) break;
  }
  return sent;
}

enum class Outcome { Success, Refused, Aborted };

// A server, a client with the case's properties, and a session opened first
// when the sequence does not open one itself.
struct SequenceRun {
  // The server gets good answers for every row here; RunSequence then replaces the one for the
  // main step when the run is to fail. SIZE needs a 213 with a number, and RETR needs data to send
  // over the data connection.
  explicit SequenceRun(const SequenceCase& k) : s(server) {
    server.On("SIZE", "213 5\r\n");
    server.On("RETR", {.bytes = "150 Here it comes\r\n", .transfer = FakeFtpServer::Transfer{.download = "hello"}});
    dir.Write("up.txt", "hello");
    s.client.SetHostDirName("/pub");
    s.client.SetHostFileName("f.txt");
    // The name g.txt ends like a file but is the target of a rename, so it is excluded by name.
    // Thus down.txt becomes a path in the test folder, while g.txt, "NOOP now" and an empty text
    // pass unchanged. A new row whose text contains .txt is taken for a file unless it is excluded
    // here too.
    const bool is_file = k.local.find(".txt") != std::string::npos && k.local != "g.txt";
    s.client.SetLocalFileName(is_file ? dir.File(k.local) : k.local);
  }

  // Must stay ahead of s, which is constructed from it; members are destroyed in reverse, so the
  // server also outlives the client.
  FakeFtpServer server;
  FakeSession s;
  TempDir dir;
};

// A failed ASSERT in here leaves only this function, so the caller's loop still goes on to the
// next run; the label tells which row and outcome failed.
void RunSequence(const SequenceCase& k, Outcome outcome) {
  const std::string label = std::string(k.name) + (outcome == Outcome::Success   ? " ok"
                                                   : outcome == Outcome::Refused ? " refused"
                                                                                 : " aborted");
  SequenceRun run(k);
  // Has to come after the constructor, which already scripted a successful RETR that this refusal
  // must override.
  if (outcome == Outcome::Refused) run.server.On(k.main, "550 Not now\r\n");
  if (outcome == Outcome::Aborted) run.server.On(k.main, "");  // never answers
  FakeSession& s = run.s;
  if (!k.opens) {
    ASSERT_TRUE(s.Open()) << label;
  }
  // Drops whatever opening the session reported, so that the count of one below belongs to the
  // request alone.
  s.probe.done.clear();

  (s.client.*k.request)();
  // Completions must arrive through the message loop. One raised inside the call would reach a
  // caller that has not yet returned from starting the request.
  EXPECT_TRUE(s.probe.done.empty()) << label << ": completion raised inside the call";
  if (outcome == Outcome::Aborted) {
    // Waits until the newest command at the server is the main one. Aborting sooner would
    // interrupt an earlier step, and the transcript would then be shorter than UpToMainStep
    // expects.
    const auto asked = [&] {
      const Lines& t = run.server.Transcript();
      return !t.empty() && t.back().rfind(k.main, 0) == 0;
    };
    ASSERT_TRUE(run.server.RunUntil(asked)) << label;
    s.client.AbortAsync();
  }
  ASSERT_TRUE(s.probe.WaitForDone(1)) << label;
  // Keeps the loop running after the first completion, so that a second one, or a late command
  // such as QUIT, has time to show up before the checks.
  RunFor(50);

  // The 550 is the server's own code passed on. The 426 is made by the client, since in the
  // aborted run the server never answers the main step.
  const uint16_t code = outcome == Outcome::Success ? 0 : outcome == Outcome::Refused ? 550 : 426;
  ASSERT_EQ(s.probe.done.size(), 1u) << label;
  EXPECT_EQ(s.probe.done[0].request, k.kind) << label;
  EXPECT_EQ(s.probe.done[0].error, code) << label << ": " << s.client.ErrorMessage();
  EXPECT_EQ(s.client.State(), ftpReady) << label;
  // Both failing runs must stop at the main command: neither the remaining steps nor the closing
  // QUIT may follow it.
  EXPECT_EQ(run.server.MaskedTranscript(), outcome == Outcome::Success ? k.sent : UpToMainStep(k)) << label;
  if (outcome == Outcome::Refused) {
    EXPECT_EQ(s.client.RequestResult(), 550) << label;
    EXPECT_EQ(s.client.ErrorMessage(), "550 Not now") << label;
    EXPECT_TRUE(s.client.Connected()) << label << ": a failed step sends no QUIT";
  }
  // An abort drops the control connection, unlike a refusal, which leaves it open for the next
  // request.
  if (outcome == Outcome::Aborted) {
    EXPECT_EQ(s.client.ErrorMessage(), "426 Operation aborted.") << label;
    EXPECT_FALSE(s.client.Connected()) << label;
  }
}

// Each call builds a new server, client and folder, so a file fetched or a connection dropped in
// one run cannot affect the next.
TEST(Sequence, EverySequenceCompletesOnceWithItsKind) {
  for (const SequenceCase& k : AllSequences()) {
    RunSequence(k, Outcome::Success);
    RunSequence(k, Outcome::Refused);
    RunSequence(k, Outcome::Aborted);
  }
}

// The whole transcript is compared, so in the 230 row a PASS sent needlessly would fail the test
// even though the log-in succeeds.
TEST(Sequence, LogInRules) {
  const struct {
    const char* name;
    std::string user_reply;
    Lines sent;
  } cases[] = {
      {.name = "USER 331 asks for PASS", .user_reply = "331 Password\r\n", .sent = kLogIn},
      {.name = "USER 230 lets in without PASS", .user_reply = "230 Welcome\r\n", .sent = {"USER bob"}},
  };
  for (const auto& k : cases) {
    FakeFtpServer server;
    server.On("USER", k.user_reply);
    FakeSession s(server);
    ASSERT_TRUE(s.Run(&TCustomFtpCli::ConnectAsync)) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().request, ftpConnectAsync) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << k.name;
    EXPECT_EQ(server.Transcript(), k.sent) << k.name;
    EXPECT_TRUE(s.client.Connected()) << k.name;
  }
}

TEST(Sequence, RefusedStartsSendNothingAndReportNothing) {
  FakeFtpServer server;
  FakeSession s(server);
  ASSERT_TRUE(s.Open());
  s.probe.done.clear();
  // The session is already open, so this start is refused at once through OnError, with no
  // completion to wait for.
  s.client.ConnectAsync();
  EXPECT_EQ(s.probe.errors, Lines{"FTP component already connected"});

  s.client.SetHostDirName("/pub");
  // No messages are processed between this call and the next, so the CWD is certainly still
  // pending when RenAsync is tried.
  s.client.CwdAsync();  // busy now
  s.client.RenAsync();
  EXPECT_EQ(s.probe.errors.back(), "FTP component not ready");
  ASSERT_TRUE(s.probe.WaitForDone(1));
  // A single completion, that of CWD, shows that neither refused call reported one of its own or
  // disturbed the running request.
  EXPECT_EQ(s.probe.OnlyDone().request, ftpCwdAsync);
  EXPECT_EQ(server.Transcript(), Lines{"CWD /pub"});
}

// A session whose next store sends "hello" from a local file as f.txt.
struct UploadSession {
  // The server is only referred to and must outlive this object. The folder is declared before the
  // session, so the client is gone before the folder is removed.
  explicit UploadSession(FakeFtpServer& server, const std::string& host_dir = "/pub") : s(server) {
    dir.Write("up.txt", "hello");
    s.client.SetLocalFileName(dir.File("up.txt"));
    s.client.SetHostFileName("f.txt");
    s.client.SetHostDirName(host_dir);
  }
  TempDir dir;
  FakeSession s;
};

TEST(Sequence, NoDirectoryMeansNoCwd) {
  FakeFtpServer server;
  UploadSession upload(server, "");
  FakeSession& s = upload.s;
  ASSERT_TRUE(s.Run(&TCustomFtpCli::TransmitAsync));
  EXPECT_EQ(s.probe.OnlyDone().error, 0) << s.client.ErrorMessage();
  // Differs from the Transmit row of the table only by the absent CWD; TYPE and PORT must still be
  // sent.
  EXPECT_EQ(server.MaskedTranscript(), (Lines{"USER bob", "PASS secret", "TYPE I", "PORT *", "STOR f.txt", "QUIT"}));
  EXPECT_EQ(server.ReceivedData(), "hello");
}

// After a sequence that ended with QUIT the caller sees the reply before it.
TEST(Sequence, ReplyBeforeQuitIsKept) {
  FakeFtpServer server;
  // The final reply has a text of its own, so the check below can tell it from the 150 before it
  // and from the answer to QUIT after it.
  server.On("STOR", {.bytes = "150 Go\r\n", .transfer = FakeFtpServer::Transfer{.final_reply = "226 Stored 5\r\n"}});
  server.On("MKD", "257 \"/pub/f.txt\" made\r\n");
  UploadSession upload(server);
  FakeSession& s = upload.s;
  ASSERT_TRUE(s.Run(&TCustomFtpCli::TransmitAsync));
  EXPECT_EQ(s.client.LastResponse(), "226 Stored 5");
  EXPECT_EQ(s.client.ReplyCode(), 226);

  // The same client connects again, as the transmit ended its session with QUIT. The directory
  // taken from the 257 has to survive the second QUIT along with the text.
  ASSERT_TRUE(s.Run(&TCustomFtpCli::MkdirAsync));
  EXPECT_EQ(s.client.LastResponse(), "257 \"/pub/f.txt\" made");
  EXPECT_EQ(s.client.ReplyDirectory(), "/pub/f.txt");
  EXPECT_FALSE(s.client.Connected());

  // Without a Quit step the last step's own reply stays.
  ASSERT_TRUE(s.Run(&TCustomFtpCli::ConnectAsync));
  EXPECT_EQ(s.client.LastResponse(), "230 Logged in");
}

// The local file holds "abc", so both rows ask for REST 3. After 350 the two new bytes go in at
// offset 3 and give "abcXY". After 200 the file is started anew and holds just "XY", because
// appending the server's full file to the old bytes would corrupt it.
TEST(Sequence, RetrieveResumesOnlyWhereTheServerAgreed) {
  const struct {
    const char* name;
    std::string rest_reply;
    std::string local_after;  // written from the restart offset, or anew
  } cases[] = {
      {.name = "REST 350", .rest_reply = "350 Restarting at 3\r\n", .local_after = "abcXY"},
      {.name = "REST 200", .rest_reply = "200 Whatever\r\n", .local_after = "XY"},
  };
  for (const auto& k : cases) {
    FakeFtpServer server;
    server.On("REST", k.rest_reply);
    server.On("RETR", {.bytes = "150 Go\r\n", .transfer = FakeFtpServer::Transfer{.download = "XY"}});
    FakeSession s(server);
    TempDir dir;
    dir.Write("part.txt", "abc");
    s.client.SetLocalFileName(dir.File("part.txt"));
    s.client.SetHostFileName("f.txt");
    ASSERT_TRUE(s.Open()) << k.name;
    ASSERT_TRUE(s.Run(&TCustomFtpCli::RestGetAsync)) << k.name;
    // An offset that was not granted is no failure of the request: the retrieve goes on from the
    // beginning and completes with 0.
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << k.name << ": " << s.client.ErrorMessage();
    EXPECT_EQ(server.MaskedTranscript(), (Lines{"PORT *", "REST 3", "RETR f.txt"})) << k.name;
    EXPECT_EQ(dir.Read("part.txt"), k.local_after) << k.name;
  }
}

// The upload run: a refused PORT, and then a refused PASV, end the store
// before STOR, and nothing of it is left over to disturb the next request.
TEST(Sequence, RefusedPortEndsTheStoreCleanly) {
  // A refused PORT is followed by an attempt with PASV, so both must be refused to end the store.
  FakeFtpServer server;
  server.On("PORT", "500 Illegal PORT\r\n");
  server.On("PASV", "500 No passive mode here\r\n");
  UploadSession upload(server);
  FakeSession& s = upload.s;
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Run(&TCustomFtpCli::PutAsync));
  EXPECT_EQ(s.probe.OnlyDone().request, ftpPutAsync);
  EXPECT_EQ(s.probe.OnlyDone().error, 500);

  s.probe.done.clear();
  // The blocking call runs right after the failure, when leftovers of the store would do the most
  // harm. The transcript then proves that no STOR slipped in between.
  EXPECT_TRUE(s.client.Cwd());
  EXPECT_EQ(server.MaskedTranscript(), (Lines{"PORT *", "PASV", "CWD /pub"}));
  RunFor(50);
  ASSERT_EQ(s.probe.done.size(), 1u);
  EXPECT_EQ(s.probe.done[0].request, ftpCwdAsync);
}

// A step whose own check refuses to start (here USER without a user name)
// must still end the sequence, once, whether the refusal goes to OnError or
// comes out as an exception in the middle of a socket event.
TEST(Sequence, StepThatRefusesToStartEndsTheSequenceOnce) {
  const struct {
    const char* name;
    bool on_error;
    std::string error_message;
  } cases[] = {
      {.name = "to OnError", .on_error = true, .error_message = "500 UserName emtpy"},
      {.name = "as exception", .on_error = false, .error_message = "500 FtpException: UserName emtpy"},
  };
  for (const auto& k : cases) {
    FakeFtpServer server;
    FakeSession s(server);
    s.client.SetUserName("");
    // Without a handler the same check throws instead. The sequence has to catch that and turn it
    // into error 500, with "FtpException: " in front of the text.
    if (!k.on_error) s.client.OnError = nullptr;
    ASSERT_TRUE(s.Run(&TCustomFtpCli::ConnectAsync)) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().request, ftpConnectAsync) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().error, 500) << k.name;
    EXPECT_EQ(s.client.RequestResult(), 500) << k.name;
    EXPECT_EQ(s.client.ErrorMessage(), k.error_message) << k.name;
    EXPECT_EQ(s.probe.errors, k.on_error ? Lines{"UserName emtpy"} : Lines{}) << k.name;
    // The connection was made but no command was sent, so the 500 comes from the client and not
    // from the server.
    EXPECT_TRUE(server.Transcript().empty()) << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;

    // The session stays usable.
    s.client.SetUserName("bob");
    // USER is sent on the connection left over from the failed log-in, which must neither be
    // closed nor stay marked as busy.
    ASSERT_TRUE(s.Run(&TCustomFtpCli::UserAsync)) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << k.name;
  }
}

}  // namespace
