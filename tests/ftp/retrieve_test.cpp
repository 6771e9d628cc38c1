// Retrieve and listing transfers against the scripted server: the command
// sent, where the received bytes go, the two orders of final reply and data
// close, and every way a transfer fails. Each case runs in active and passive
// mode and must complete exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "platform/stream.h"
#include "tests/ftp/fake_session.h"
#include "tests/support/data_mode.h"
#include "tests/support/temp_dir.h"

namespace {

using Reply = FakeFtpServer::Reply;
using Transfer = FakeFtpServer::Transfer;
using Lines = std::vector<std::string>;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;

// Puts the bytes into a copy of `transfer`, so a case names only what differs from a plain
// successful download, such as the final reply or the delay before the close.
Reply Download(std::string bytes, Transfer transfer = {}, std::string preliminary = "150 Opening\r\n") {
  transfer.download = std::move(bytes);
  return {.bytes = std::move(preliminary), .transfer = transfer};
}

// A stream that takes `limit` bytes and then refuses every write, as a full
// disk does.
class FailingStream : public Stream {
 public:
  // The limit is the total over all writes, not the size of a single one.
  explicit FailingStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void*, int64_t) override { return -1; }
  int64_t Write(const void* buffer, int64_t count) override {
    // A write that would pass the limit is refused whole, so `data` never holds part of a refused
    // block.
    if (static_cast<int64_t>(data.size()) + count > limit_) return -1;
    data.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  // Reports success without moving anything: writes append to `data` wherever the caller seeks.
  int64_t Seek(int64_t offset, SeekOrigin) override { return offset; }
  int64_t Size() override { return static_cast<int64_t>(data.size()); }
  std::string data;

 private:
  int64_t limit_;
};

// One client on a scripted server, with the listing lines and progress
// counts it reported. Transfers run as the short sequences (Port, then the
// transfer step): a request that ends closes the data socket, so an active
// mode listener cannot outlive a Port step run alone.
class Retrieval {
 public:
  // The handlers capture `this`, so a Retrieval has to stay where it was built and must not be
  // copied or moved.
  explicit Retrieval(DataMode mode) {
    client().SetPassive(IsPassive(mode));
    client().SetLocalFileName(local());
    client().OnDisplayFile = [this](TCustomFtpCli*, std::string& line) { listing.push_back(line); };
    client().OnProgress = [this](TCustomFtpCli*, int64_t count, bool& abort) {
      // The count is stored before the hook runs, so a hook that looks at `progress` finds its own
      // report included. The AbortAsync test uses this to act on the first report only.
      progress.push_back(count);
      if (on_progress) on_progress(abort);
    };
  }

  TFtpClient& client() { return session.client; }
  std::string local() const { return dir.File("got.bin"); }
  // The masked form shows PORT as "PORT *", because its argument changes with the port in use.
  std::vector<std::string> Transcript() const { return server.MaskedTranscript(); }

  // The completion code of the request, or none when the session did not open
  // or the request did not complete exactly once.
  std::optional<int> Retrieve(void (TCustomFtpCli::*request)()) {
    // Opens the session on first use only, so a test can set up the client and script the server
    // before anything connects.
    if (!client().Connected() && !session.Open()) return std::nullopt;
    // Cleared after the open and before the request, so both lists describe this request alone.
    listing.clear();
    progress.clear();
    if (!session.Run(request)) return std::nullopt;
    // Failed requests must come back to the ready state as well. A mismatch is reported here
    // without keeping the code from the caller.
    EXPECT_EQ(client().State(), ftpReady);
    return session.probe.done.back().error;
  }

  // Declared before the session that is built on it. Members are destroyed in reverse order, so
  // the session is gone before its server.
  FakeFtpServer server;
  FakeSession session{server};
  TempDir dir;
  Lines listing;
  std::vector<int64_t> progress;
  // Optional hook for tests that interfere with a running transfer. While it is empty, progress is
  // only recorded.
  std::function<void(bool& abort)> on_progress;
};

// One row of the table test. `setup` runs after the common settings and can override them, and
// `check` runs last, when the transcript and the local file have been compared.
struct GetCase {
  const char* name;
  void (TCustomFtpCli::*request)();
  std::string host_file;
  Reply reply;
  // The whole command line expected. Its first four characters also choose the command the
  // scripted reply is attached to, so "RETR a.bin" scripts RETR.
  std::string sent;
  uint16_t error;
  std::optional<std::string> local;  // the local file afterwards; nullopt: not created
  std::function<void(TFtpClient&)> setup = nullptr;
  std::function<void(Retrieval&)> check = nullptr;
};

// 2049 bytes, one more than 2048, and the last one differs from the rest so that losing or
// misplacing it shows.
const std::string kBlock = std::string(2048, 'x') + "\x01";

TEST(Retrieve, CommandsDestinationsAndReplies) {
  // With the display flag the lines go to OnDisplayFile and no local file is
  // named.
  const auto display_only = [](TFtpClient& c) {
    c.SetLocalFileName("");
    c.SetDisplayFileFlag(true);
  };
  // Blank lines in a displayed listing depend on their place. "a\r\n\r\nb" gives "a" and "b": the
  // empty line is dropped, and the last line is reported although nothing ends it. A "\n" that
  // opens the block, however, gives an empty line first.
  const GetCase cases[] = {
      {.name = "RETR 150 then 226", .request = &TCustomFtpCli::GetAsync, .host_file = "a.bin",
       .reply = Download(kBlock), .sent = "RETR a.bin", .error = 0, .local = kBlock,
       .check = [](Retrieval& r) {
         EXPECT_EQ(r.client().TransferredBytes(), 2049);
         EXPECT_THAT(r.session.probe.display, Contains(HasSubstr("! 2049 bytes received/sent in ")));
       }},
      {.name = "RETR 125 preliminary", .request = &TCustomFtpCli::GetAsync, .host_file = "a.bin",
       .reply = Download("hello", {}, "125 Data connection already open\r\n"), .sent = "RETR a.bin", .error = 0,
       .local = "hello"},
      {.name = "RETR empty file", .request = &TCustomFtpCli::GetAsync, .host_file = "e", .reply = Download(""),
       .sent = "RETR e", .error = 0, .local = ""},
      {.name = "226 before the data close", .request = &TCustomFtpCli::GetAsync, .host_file = "late",
       .reply = Download(kBlock,
                         {.final_when = FakeFtpServer::FinalReply::BeforeDataClosed, .download_close_delay_ms = 150}),
       .sent = "RETR late", .error = 0, .local = kBlock,
       .check = [](Retrieval& r) {
         // The completion waited for the close: every byte was counted.
         EXPECT_THAT(r.session.probe.display, Contains(HasSubstr("! 2049 bytes received/sent")));
       }},
      {.name = "RETR 550", .request = &TCustomFtpCli::GetAsync, .host_file = "missing",
       .reply = {"550 No such file\r\n"}, .sent = "RETR missing", .error = 550, .local = "",
       .check = [](Retrieval& r) {
         EXPECT_EQ(r.client().ErrorMessage(), "550 No such file");
         // In passive mode the client connects by itself without waiting for the reply, so one
         // connection exists despite the refusal. In active mode the server would have to connect,
         // and it refuses instead.
         EXPECT_EQ(r.server.DataConnections(), r.client().Passive() ? 1 : 0);
       }},
      {.name = "negative final reply", .request = &TCustomFtpCli::GetAsync, .host_file = "b",
       .reply = Download("partial", {.final_reply = "451 Local error\r\n"}), .sent = "RETR b", .error = 451,
       .local = "partial",
       .check = [](Retrieval& r) {
         EXPECT_THAT(r.session.probe.display, Contains("! RETR/LIST/NLST Failed"));
         EXPECT_EQ(r.client().ErrorMessage(), "451 Local error");
       }},
      {.name = "reset mid-transfer", .request = &TCustomFtpCli::GetAsync, .host_file = "c",
       .reply = Download(std::string(1000, 'r'), {.final_reply = "426 Connection reset\r\n",
                                                  .download_close_delay_ms = 50, .reset_after_download = true}),
       .sent = "RETR c", .error = 426, .local = std::nullopt},
      {.name = "LIST lines to OnDisplayFile", .request = &TCustomFtpCli::DirAsync, .host_file = "/pub",
       .reply = Download("-rw-r--r-- 1 a b 5 Jan 1 00:00 one\r\n-rw-r--r-- 1 a b 5 Jan 1 00:00 two\r\n"),
       .sent = "LIST /pub", .error = 0, .local = std::nullopt, .setup = display_only,
       .check = [](Retrieval& r) {
         EXPECT_EQ(r.listing, (Lines{"-rw-r--r-- 1 a b 5 Jan 1 00:00 one", "-rw-r--r-- 1 a b 5 Jan 1 00:00 two"}));
       }},
      {.name = "LIST to a file", .request = &TCustomFtpCli::DirAsync, .host_file = "",
       .reply = Download("l1\r\nl2\r\n"), .sent = "LIST", .error = 0, .local = "l1\r\nl2\r\n",
       .check = [](Retrieval& r) { EXPECT_THAT(r.listing, IsEmpty()); }},
      {.name = "NLST without a name", .request = &TCustomFtpCli::LsAsync, .host_file = "",
       .reply = Download("a\r\n\r\nb"), .sent = "NLST", .error = 0, .local = std::nullopt, .setup = display_only,
       .check = [](Retrieval& r) { EXPECT_EQ(r.listing, (Lines{"a", "b"})); }},
      {.name = "block starting with a line end", .request = &TCustomFtpCli::LsAsync, .host_file = "x",
       .reply = Download("\nfirst\n"), .sent = "NLST x", .error = 0, .local = std::nullopt,
       .setup = [](TFtpClient& c) { c.SetDisplayFileFlag(true); },
       .check = [](Retrieval& r) { EXPECT_EQ(r.listing, (Lines{"", "first"})); }},
      {.name = "binary display", .request = &TCustomFtpCli::GetAsync, .host_file = "raw",
       .reply = Download(std::string("a\r\n\0b", 5)), .sent = "RETR raw", .error = 0, .local = std::nullopt,
       .setup = [](TFtpClient& c) {
         // The local file name stays set here, so the row also shows that the flag alone keeps the
         // file from being opened. In binary mode the five bytes arrive as one entry, with line
         // end and NUL intact.
         c.SetDisplayFileFlag(true);
         c.SetDisplayFileMode(ftpBinary);
       },
       .check = [](Retrieval& r) { EXPECT_EQ(r.listing, (Lines{std::string("a\r\n\0b", 5)})); }},
  };
  for (DataMode mode : kBothDataModes) {
    for (const GetCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " (" + DataModeName(mode) + ")");
      // A new server, session and folder for every case and mode, so no file or scripted reply
      // carries over.
      Retrieval r(mode);
      r.client().SetHostFileName(c.host_file);
      r.server.On(c.sent.substr(0, 4), c.reply);
      if (c.setup) c.setup(r.client());
      ASSERT_EQ(r.Retrieve(c.request), c.error);
      // The full transcript is compared, so an extra, missing or reordered command fails the case.
      EXPECT_EQ(r.Transcript(), (Lines{IsPassive(mode) ? "PASV" : "PORT *", c.sent}));
      // Without an expected content the file must be absent, but only after a success. In the
      // reset case the file is not looked at, since how much arrives before a reset is not fixed.
      if (c.local) {
        EXPECT_EQ(r.dir.Read("got.bin"), *c.local);
      } else if (c.error == 0) {
        EXPECT_FALSE(std::ifstream(r.local()).good()) << "with the display flag no local file is opened";
      }
      // A file the client opened itself must be let go when the transfer ends, after a failure
      // too. A stream handed in by the caller is treated differently, as a later test shows.
      EXPECT_EQ(r.client().LocalStream(), nullptr) << "the local file stays open";
      if (c.check) c.check(r);
      EXPECT_THAT(r.server.Problems(), IsEmpty());
    }
  }
}

TEST(Retrieve, RestartWritesFromResumeAtIntoTheUntruncatedFile) {
  Retrieval r(DataMode::Active);
  // The file has to exist beforehand, because a restart does not create it. Its 1500 bytes reach
  // past the end of the restarted data.
  r.dir.Write("got.bin", std::string(1500, 'o'));
  r.server.On("RETR", Download(std::string(300, 'n')));
  r.client().SetHostFileName("big");
  r.client().SetOptions(TFtpOptions{ftpAcceptLF, ftpNoAutoResumeAt});
  r.client().SetResumeAt(1000);
  ASSERT_EQ(r.Retrieve(&TCustomFtpCli::RestGetAsync), 0);
  EXPECT_EQ(r.Transcript(), (Lines{"PORT *", "REST 1000", "RETR big"}));
  // Writing starts at offset 1000 and covers 300 bytes. The last 200 old bytes, from 1300 to 1500,
  // survive because the file is not truncated.
  EXPECT_EQ(r.dir.Read("got.bin"), std::string(1000, 'o') + std::string(300, 'n') + std::string(200, 'o'));
  ASSERT_FALSE(r.progress.empty());
  EXPECT_EQ(r.progress.front(), 1000);
  EXPECT_EQ(r.client().ResumeAt(), 0) << "a finished transfer forgets its restart offset";
}

TEST(Retrieve, CallerStreamGetsTheBytesAndStaysTheCallers) {
  Retrieval r(DataMode::Passive);
  // The limit is far above the 2049 bytes sent, so this stream never refuses a write.
  FailingStream stream(1 << 20);
  r.client().SetLocalStream(&stream);
  r.server.On("RETR", Download(kBlock));
  ASSERT_EQ(r.Retrieve(&TCustomFtpCli::GetAsync), 0);
  EXPECT_EQ(stream.data, kBlock);
  // The client keeps pointing at the caller's stream, unlike a file of its own, which it drops
  // after the transfer.
  EXPECT_EQ(r.client().LocalStream(), static_cast<Stream*>(&stream));
}

TEST(Retrieve, LocalWriteErrorFailsTheTransferEvenAfter226) {
  for (DataMode mode : kBothDataModes) {
    SCOPED_TRACE(DataModeName(mode));
    Retrieval r(mode);
    // However the 500 bytes are split into reads, their total passes 100, so some write is
    // refused. The scripted final reply is a success, which shows that the local error wins.
    FailingStream stream(100);
    r.client().SetLocalStream(&stream);
    r.server.On("RETR", Download(std::string(500, 'w')));
    EXPECT_EQ(r.Retrieve(&TCustomFtpCli::GetAsync), 550);
    EXPECT_THAT(r.session.probe.display, Contains("! Error writing local file"));
    EXPECT_EQ(r.client().ErrorMessage(), "Error writing local file");
  }
}

TEST(Retrieve, LocalFileThatCannotBeCreatedSendsNoCommand) {
  for (DataMode mode : kBothDataModes) {
    SCOPED_TRACE(DataModeName(mode));
    Retrieval r(mode);
    // The parent folders do not exist, so the file cannot be created.
    const std::string name = r.dir.File("no/such/dir/got.bin");
    r.client().SetLocalFileName(name);
    r.client().SetHostFileName("a");
    EXPECT_EQ(r.Retrieve(&TCustomFtpCli::GetAsync), 550);
    EXPECT_EQ(r.client().LastResponse(), "Unable to open local file " + name);
    EXPECT_EQ(r.client().ErrorMessage(), "Unable to open local file " + name);
    // The data mode is settled in a step of its own before the file is opened, so PASV or PORT is
    // already out. RETR must not follow.
    EXPECT_EQ(r.Transcript(), (Lines{IsPassive(mode) ? "PASV" : "PORT *"}));
    // Gives a connection started by mistake time to reach the server. Without the wait, the zero
    // below could pass too early.
    RunFor(50);
    EXPECT_EQ(r.server.DataConnections(), 0);
  }
}

TEST(Retrieve, RefusedPassiveConnectFailsAfterTheCommandWentOut) {
  Retrieval r(DataMode::Passive);
  // The last two numbers form the port, 0 * 256 + 1 = 1, where the connection is expected to be
  // refused.
  r.server.On("PASV", "227 Entering Passive Mode (127,0,0,1,0,1)\r\n");
  r.server.On("RETR", "425 No data connection\r\n");
  r.client().SetHostFileName("a");
  EXPECT_EQ(r.Retrieve(&TCustomFtpCli::GetAsync), 550);
  EXPECT_EQ(r.client().ErrorMessage(), "Unable to establish data connection, error #10061");
  // RETR is sent without waiting for the data connection, so the failure comes too late to hold it
  // back.
  EXPECT_EQ(r.Transcript(), (Lines{"PASV", "RETR a"}));
  EXPECT_EQ(r.client().LocalStream(), nullptr);
  EXPECT_THAT(r.session.probe.display, Contains("< 425 No data connection")) << "the late reply is still shown";
}

TEST(Retrieve, RestartIntoAMissingFileFails) {
  Retrieval r(DataMode::Active);
  r.client().SetOptions(TFtpOptions{ftpAcceptLF, ftpNoAutoResumeAt});
  r.client().SetResumeAt(10);
  EXPECT_EQ(r.Retrieve(&TCustomFtpCli::RestGetAsync), 550);
  // The local file is opened only after REST has been answered, so REST is in the transcript while
  // RETR is not.
  EXPECT_EQ(r.Transcript(), (Lines{"PORT *", "REST 10"}));
  EXPECT_FALSE(std::ifstream(r.local()).good()) << "a restart never creates the file";
}

TEST(Retrieve, MisuseIsRefusedWithoutCompletion) {
  // Built without Retrieval, whose Retrieve() opens the session first and would hide the case of
  // no connection.
  FakeFtpServer server;
  FakeSession s(server);
  s.client.SetLocalFileName("x");
  s.client.ExecGetAsync();
  ASSERT_TRUE(s.Open());
  s.client.SetLocalFileName("");
  // Neither a file name nor the display flag is set, so the listing has nowhere to go and is
  // refused before a command is sent.
  s.client.ExecLsAsync();
  // Leaves time for a stray command or completion to turn up before the counts are checked.
  RunFor(50);
  EXPECT_EQ(s.probe.errors, (Lines{"RETR: not connected", "LocalFileName empty"}));
  EXPECT_EQ(s.probe.done.size(), 1u) << "only the open completed";
  EXPECT_THAT(server.Transcript(), IsEmpty());
}

TEST(Retrieve, ProgressAbortClosesTheDataAndTheFinalReplyDecides) {
  Retrieval r(DataMode::Passive);
  // The delay holds back the server's close, so the abort comes while the transfer is still
  // running.
  r.server.On("RETR", Download(std::string(200000, 'p'), {.download_close_delay_ms = 100}));
  r.on_progress = [](bool& abort) { abort = true; };
  // The scripted final reply is a success, so the request ends with 0 although its data was cut
  // off.
  EXPECT_EQ(r.Retrieve(&TCustomFtpCli::GetAsync), 0);
  EXPECT_THAT(r.session.probe.display, Contains("! Abort requested"));
  // No report follows the one that asked for the abort, and the bytes of that block are not
  // counted as transferred.
  EXPECT_EQ(r.progress.size(), 1u);
  EXPECT_EQ(r.client().TransferredBytes(), 0);
}

TEST(Retrieve, AbortAsyncMidTransferCompletesOnce) {
  for (DataMode mode : kBothDataModes) {
    SCOPED_TRACE(DataModeName(mode));
    Retrieval r(mode);
    // The server holds the data connection for 3 seconds after 5000 bytes, so the transfer cannot
    // finish on its own before the abort.
    r.server.On("RETR", Download(std::string(5000, 'q'), {.download_close_delay_ms = 3000}));
    r.on_progress = [&r](bool&) {
      // Aborts from inside the progress handler, on the first report only, so a later report would
      // not abort a second time.
      if (r.progress.size() == 1) r.client().AbortAsync();
    };
    // The code comes from the abort, as the script holds no 426. Unlike the abort through the
    // progress flag, this one also ends the control connection.
    EXPECT_EQ(r.Retrieve(&TCustomFtpCli::GetAsync), 426);
    EXPECT_EQ(r.client().LocalStream(), nullptr);
    EXPECT_FALSE(r.client().Connected());
  }
}

}  // namespace
