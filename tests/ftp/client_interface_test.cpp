// The client without a server: defaults, property rules, stream ownership,
// misuse reports, and requests that complete without sending anything.
#include <gtest/gtest.h>

#include <memory>

#include "ftp/ftp_client.h"
#include "ftp/ftp_exception.h"
#include "platform/stream.h"
#include "tests/ftp/client_probe.h"
#include "tests/support/run_until.h"

namespace {

// Opens the client's storage to the checks that have no public reading.
class InspectedClient : public TFtpClient {
 public:
  using TCustomFtpCli::AdoptLocalStream;
  using TCustomFtpCli::DestroyLocalStream;
  using TCustomFtpCli::FCallerStream;
  using TCustomFtpCli::FRequest;
  using TCustomFtpCli::FShareFlags;
};

// A stream that tells when it is destroyed.
class TrackedStream : public Stream {
 public:
  // The flag belongs to the test and must outlive the stream: it is read after the stream is gone,
  // when the stream itself can no longer be asked.
  explicit TrackedStream(bool& alive) : alive_(alive) { alive_ = true; }
  ~TrackedStream() override { alive_ = false; }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override { return count; }
  int64_t Seek(int64_t, SeekOrigin) override { return 0; }
  int64_t Size() override { return 0; }

 private:
  bool& alive_;
};

// Nothing is set before the checks, so each value is what the constructor leaves. The port is held
// as text and starts as a service name, not a number.
TEST(ClientInterface, FreshClientDefaults) {
  TFtpClient c;
  EXPECT_EQ(c.State(), ftpReady);
  EXPECT_FALSE(c.Connected());
  EXPECT_TRUE(c.Binary());
  EXPECT_EQ(c.Port(), "ftp");
  EXPECT_EQ(c.Options(), TFtpOptions{ftpAcceptLF});
  EXPECT_EQ(c.ShareMode(), ftpShareExclusive);
  EXPECT_EQ(c.Timeout(), 15);
  EXPECT_FALSE(c.MultiThreaded());
  EXPECT_EQ(c.ConnectionType(), ftpDirect);
  EXPECT_FALSE(c.Passive());
  EXPECT_EQ(c.DisplayFileMode(), ftpLineByLine);
  EXPECT_TRUE(c.HostName().empty() && c.UserName().empty() && c.ErrorMessage().empty());
  EXPECT_EQ(c.LocalStream(), nullptr);
}

// The mode is stored only as its flag and worked out again on reading, so both directions of the
// mapping are checked for each mode.
TEST(ClientInterface, ShareModeIsHeldAsTheFileSharingFlag) {
  const struct {
    TFtpShareMode mode;
    uint16_t flag;
  } cases[] = {{.mode = ftpShareCompat, .flag = 0x00},
               {.mode = ftpShareExclusive, .flag = 0x10},
               {.mode = ftpShareDenyWrite, .flag = 0x20},
               {.mode = ftpShareDenyRead, .flag = 0x30},
               {.mode = ftpShareDenyNone, .flag = 0x40}};
  InspectedClient c;
  for (const auto& k : cases) {
    c.SetShareMode(k.mode);
    EXPECT_EQ(c.FShareFlags, k.flag);
    EXPECT_EQ(c.ShareMode(), k.mode);
  }
  // 9 names no share mode, so the setter falls back to exclusive, 0x10, replacing the 0x40 left by
  // the loop.
  c.SetShareMode(static_cast<TFtpShareMode>(9));
  EXPECT_EQ(c.FShareFlags, 0x10);
  // Written past the setter, 0x77 matches none of the five flags. The getter needs its own
  // fallback to exclusive for such a value.
  c.FShareFlags = 0x77;
  EXPECT_EQ(c.ShareMode(), ftpShareExclusive);
}

// The display mode is first moved off its default, so that falling back to ftpLineByLine can be
// told from merely keeping the old value.
TEST(ClientInterface, OutOfRangeValuesFallBack) {
  TFtpClient c;
  c.SetDisplayFileMode(ftpBinary);
  EXPECT_EQ(c.DisplayFileMode(), ftpBinary);
  c.SetDisplayFileMode(static_cast<TFtpDisplayFileMode>(7));
  EXPECT_EQ(c.DisplayFileMode(), ftpLineByLine);
  c.SetConnectionType(static_cast<TFtpConnectionType>(9));
  EXPECT_EQ(c.ConnectionType(), ftpDirect);
  c.SetBinary(false);
  EXPECT_FALSE(c.Binary());
}

// While a SOCKS connection type is set, SetPassive(false) has no effect. Going back to ftpDirect
// lifts that rule but does not undo the forced value; a further SetPassive(false) is needed. The
// server name loses its surrounding blanks when set.
TEST(ClientInterface, ProxyAndSocksForcePassive) {
  TFtpClient c;
  c.SetConnectionType(ftpSocks5);
  c.SetPassive(false);
  EXPECT_TRUE(c.Passive());
  c.SetConnectionType(ftpDirect);  // passive stays as it was
  EXPECT_TRUE(c.Passive());
  c.SetPassive(false);
  EXPECT_FALSE(c.Passive());
  c.SetSocksServer("  socks.example  ");
  EXPECT_EQ(c.SocksServer(), "socks.example");
}

// The two are alternative sources for the local data, so setting one clears the other. The stream
// is declared outside the inner block and so outlives the client, which lets the last check see
// whether the client's destruction touched it.
TEST(ClientInterface, CallerStreamAndLocalFileNameExcludeEachOther) {
  bool alive = false;
  auto stream = std::make_unique<TrackedStream>(alive);
  {
    InspectedClient c;
    c.SetLocalFileName("a.txt");
    c.SetLocalStream(stream.get());
    EXPECT_EQ(c.LocalFileName(), "");
    EXPECT_TRUE(c.FCallerStream);
    c.DestroyLocalStream();  // a caller's stream is never the client's to free
    EXPECT_EQ(c.LocalStream(), stream.get());

    c.SetLocalFileName("b.txt");  // forgets the caller's stream without freeing it
    EXPECT_EQ(c.LocalStream(), nullptr);
    EXPECT_FALSE(c.FCallerStream);

    // The client has to hold the stream again when the block ends. SetLocalFileName made it forget
    // the stream, and without this call its destructor would have nothing to spare.
    c.SetLocalStream(stream.get());
  }
  EXPECT_TRUE(alive) << "destroying the client freed the caller's stream";
}

// The counterpart of the caller's stream: AdoptLocalStream takes the unique_ptr, and with it the
// duty to free. The flag goes up in the stream's constructor and must be down once the client's
// scope ends.
TEST(ClientInterface, OwnStreamIsFreedByTheClient) {
  bool alive = false;
  {
    InspectedClient c;
    c.AdoptLocalStream(std::make_unique<TrackedStream>(alive));
    EXPECT_TRUE(alive);
  }
  EXPECT_FALSE(alive);
}

// Each misuse is reported once through OnError, or as FtpException without
// it; nothing is sent and no completion follows.
TEST(ClientInterface, MisuseIsReportedNotCompleted) {
  // The first three cases also run unconnected yet report the missing value, so the check of the
  // property comes before the check of the connection. Messages are compared in full, so a changed
  // wording has to be changed here too.
  const struct {
    const char* name;
    void (TCustomFtpCli::*request)();
    const char* message;
  } cases[] = {
      {.name = "cwd without dir", .request = &TCustomFtpCli::CwdAsync, .message = "HostDirName emtpy"},
      {.name = "user without name", .request = &TCustomFtpCli::UserAsync, .message = "UserName emtpy"},
      {.name = "pass without password", .request = &TCustomFtpCli::PassAsync, .message = "Password emtpy"},
      {.name = "pwd unconnected", .request = &TCustomFtpCli::PwdAsync, .message = "FTP component not connected"},
      {.name = "quote unconnected", .request = &TCustomFtpCli::QuoteAsync, .message = "FTP component not connected"},
      {.name = "quit unconnected", .request = &TCustomFtpCli::QuitAsync, .message = "FTP component not connected"},
  };
  for (const auto& k : cases) {
    TFtpClient c;
    ClientProbe probe(c);
    (c.*k.request)();
    EXPECT_EQ(probe.errors, std::vector<std::string>{k.message}) << k.name;

    // No probe is attached to this client, so OnError stays unset and the same misuse has to come
    // out as an exception.
    TFtpClient thrower;
    try {
      (thrower.*k.request)();
      ADD_FAILURE() << k.name << ": no exception";
    } catch (const FtpException& e) {
      EXPECT_STREQ(e.what(), k.message) << k.name;
      EXPECT_STREQ(e.ClassName(), "FtpException");
    }
    // Completions are delivered by the event loop and not inside the call, so the loop has to run
    // for a while before an empty list proves that none was raised.
    RunFor(20);
    EXPECT_TRUE(probe.done.empty()) << k.name;
    EXPECT_TRUE(probe.commands.empty()) << k.name;
    EXPECT_EQ(c.State(), ftpReady) << k.name;
  }
}

TEST(ClientInterface, RestWithoutLocalFileCompletesWithoutCommand) {
  InspectedClient c;
  ClientProbe probe(c);
  // Set by hand to stand for an earlier request, so the completion below can be seen to carry that
  // kind and not one for REST.
  c.FRequest.request = ftpCwdAsync;
  c.SetLocalFileName("/nonexistent/selvaron/file");
  c.RestAsync();
  EXPECT_TRUE(probe.done.empty()) << "completion raised inside the call";
  ASSERT_TRUE(probe.WaitForDone());
  // The kind stays that of the request before: REST that sends nothing is no
  // request of its own.
  EXPECT_EQ(probe.OnlyDone().request, ftpCwdAsync);
  EXPECT_EQ(probe.OnlyDone().error, 0);
  // With no local file there is no size to resume from, and -1 marks that; 0 would be a valid
  // offset.
  EXPECT_EQ(c.ResumeAt(), -1);
  EXPECT_TRUE(probe.commands.empty());
}

// RestAsync on a missing file is a way to get a completion without a server. OnRequestDone then
// throws from within the event loop, where the caller of RestAsync can no longer catch it, so the
// client hands the exception to OnBgException.
TEST(ClientInterface, BackgroundExceptionGoesToOnBgException) {
  TFtpClient c;
  std::string seen;
  // Starts false, so a true at the end must have come from the client's argument.
  bool can_close = false;
  c.OnBgException = [&](TCustomFtpCli*, Exception& e, bool& close) {
    seen = e.what();
    can_close = close;
    // An exception from this handler must stop in the client too; if it escaped, it would leave
    // through RunUntil and fail the test.
    throw Exception("swallowed");
  };
  c.OnRequestDone = [](TCustomFtpCli*, TFtpRequest, uint16_t) { throw FtpException("from the handler"); };
  c.SetLocalFileName("/nonexistent/selvaron/file");
  c.RestAsync();
  ASSERT_TRUE(RunUntil([&] { return !seen.empty(); }, 2000));
  EXPECT_EQ(seen, "from the handler");
  EXPECT_TRUE(can_close);
}

TEST(ClientInterface, NameTables) {
  EXPECT_STREQ(FtpRequestName(ftpPutAsync), "ftpPutAsync");
  EXPECT_STREQ(FtpRequestName(ftpRestartPutAsync), "ftpRestartPutAsync");
  EXPECT_STREQ(FtpStateName(ftpWaitingResponse), "ftpWaitingResponse");
  EXPECT_STREQ(FtpFctName(ftpFctPort), "ftpFctPort");
  EXPECT_STREQ(FtpRequestName(ftpMdtmSetAsync), "ftpMdtmSetAsync");
  EXPECT_STREQ(FtpFctName(ftpFctMfmt), "ftpFctMfmt");
  // A value outside the enumeration gives a printable "?" and not a null pointer or a read past
  // the table.
  EXPECT_STREQ(FtpStateName(static_cast<TFtpState>(9)), "?");
  EXPECT_EQ(TFtpFctSet::FromBits(0xFFFFFFFFu).Bits(), 0x3FFFFFFu);  // one bit per step, 26 steps
  TFtpFctSet s{ftpFctOpen, ftpFctPort};
  // Each step has a fixed bit: ftpFctOpen is bit 1 and ftpFctPort bit 23, which together make
  // 0x800002.
  EXPECT_EQ(s.Bits(), (1u << 1) | (1u << 23));
}

}  // namespace
