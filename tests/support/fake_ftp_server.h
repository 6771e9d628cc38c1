#pragma once
// A scripted FTP server for the replies real servers never send: split and
// delayed lines, bare LF, oversized or multi-line replies, a 226 before the
// data connection closes, connections that are reset. It runs in the test's
// own thread and event loop on 127.0.0.1 with a port of its own, so the test
// drives it with RunUntil() and never needs threads.
//
// Each command is answered from, in this order: the script of Expect() rows
// (strictly in order, until it is used up), the per-line replies set with
// OnLine(), the per-verb replies set with On(), the built-in default for the
// verb (USER 331, PASS 230, TYPE 200, PWD 257 "/", PASV 227, STOR 150 + data
// + 226, QUIT 221 and close, ...), and finally 502. Everything the client sent is kept for assertions.
//
//   FakeFtpServer server({.banner = {.bytes = "220-hello\r\n220 ready\r\n", .splits = {5}, .delay_ms = 20}});
//   server.Expect("USER bob", "331 password please\r\n");
//   server.Expect("PASS secret", {.bytes = "530 no\r\n", .after = FakeFtpServer::After::Close});
//   server.On("STOR", {.bytes = "150 go\r\n",
//                      .transfer = FakeFtpServer::Transfer{.final_when = FakeFtpServer::FinalReply::BeforeDataClosed}});
//   ... client connects to server.port() ...
//   ASSERT_TRUE(server.RunUntil([&] { return client_done; }));
//   EXPECT_EQ(server.MaskedTranscript(), (std::vector<std::string>{"USER bob", "PASS secret"}));
//   EXPECT_THAT(server.Problems(), testing::IsEmpty());
#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
#include <QHostAddress>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/data_mode.h"

class FakeFtpServer {
 public:
  // What happens to the control connection once a reply has gone out.
  // Reset aborts with SO_LINGER 0, so the client sees RST rather than FIN.
  enum class After { Nothing, Close, Reset };
  // Active mode only: when the server connects to the PORT/EPRT address.
  enum class DataConnect { BeforePreliminary, AfterPreliminary, Never };
  // When the final transfer reply goes out, relative to the end of the data.
  enum class FinalReply { AfterDataClosed, BeforeDataClosed };

  // The data-connection half of a transfer command (STOR, RETR, LIST, ...).
  struct Transfer {
    std::string final_reply = "226 Transfer complete\r\n";
    DataConnect connect = DataConnect::AfterPreliminary;
    FinalReply final_when = FinalReply::AfterDataClosed;
    // Reset the data connection once this many bytes of it have arrived;
    // the final reply (make it a 426) follows the reset.
    std::optional<std::size_t> reset_data_after{};
    // Set for downloads: sent on the data connection, which the server then
    // closes. Unset for uploads: the server reads until the client closes.
    std::optional<std::string> download{};
    // Downloads: a pause with the data connection open, after the bytes, or
    // between the final reply and the bytes when the reply goes first; and
    // whether the connection then ends with a reset instead of a close.
    int download_close_delay_ms = 0;
    bool reset_after_download = false;
  };

  struct Reply {
    // Sent exactly as given: no CRLF is added. "{pasv}" becomes
    // "127,0,0,1,p1,p2" and "{pasv_port}" the passive port number.
    std::string bytes;
    // Offsets into bytes where it is cut into separate writes.
    std::vector<std::size_t> splits{};
    // Pause before each part after the first.
    int delay_ms = 0;
    After after = After::Nothing;
    // With a transfer, bytes is the preliminary (150) reply.
    std::optional<Transfer> transfer{};
  };

  struct Options {
    Reply banner{"220 Selvaron test server ready\r\n"};
  };

  FakeFtpServer();
  explicit FakeFtpServer(Options options);
  ~FakeFtpServer();
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  // Appends a row to the script. command is the exact line without CRLF, or
  // a prefix ending in '*' ("PORT *", "STOR *"). A command that does not
  // match the next row is answered 500 and listed in Problems().
  void Expect(std::string command, Reply reply);
  void Expect(std::string command, std::string reply) { Expect(std::move(command), Reply{std::move(reply)}); }
  // Replaces the reply to every later occurrence of the verb (upper case).
  void On(std::string verb, Reply reply);
  void On(std::string verb, std::string reply) { On(std::move(verb), Reply{std::move(reply)}); }
  // The same for one exact command line ("STOR b.txt"), ahead of its verb's
  // reply: one file of a run can fail while the others go through.
  void OnLine(std::string command, Reply reply);

  uint16_t port() const;
  // Command lines as received, without line ends.
  const std::vector<std::string>& Transcript() const { return transcript_; }
  // Whether a command line starting with `prefix` has come ("STOR", "PASV").
  bool Saw(const std::string& prefix) const;
  // The same with the addresses of PORT and EPRT replaced by "*".
  std::vector<std::string> MaskedTranscript() const;
  // Bytes that arrived on all data connections, in order.
  const std::string& ReceivedData() const { return received_data_; }
  // Script mismatches, rows never played, data connections that failed.
  std::vector<std::string> Problems() const;
  int ControlConnections() const { return control_connections_; }
  int DataConnections() const { return data_connections_; }
  // True once the latest control connection has closed, from either side.
  bool ControlClosed() const { return control_closed_; }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done, int timeout_ms = 5000);

  static std::map<std::string, Reply> DefaultReplies();

 private:
  struct Row {
    std::string command;
    Reply reply;
  };
  // Returns false to wait; the queue is pumped again on every socket event.
  using Step = std::function<bool()>;

  void AcceptControl();
  void ReadCommands();
  void HandleCommand(const std::string& line);
  void PrepareDataChannel(const std::string& verb, const std::string& argument);
  Reply ChooseReply(const std::string& line, const std::string& verb);

  void QueueReply(const Reply& reply);
  void QueueBytes(const Reply& reply);
  void QueueAfter(After after);
  void QueueTransfer(const Reply& reply);
  void QueueDownload(const Transfer& transfer);
  void QueuePause(int ms);
  void QueueWait(std::function<bool()> condition);
  void QueueAction(std::function<void()> action);
  void Pump();

  void ListenPassive();
  void AcceptData();
  void ConnectToClient();
  void AdoptDataSocket(QTcpSocket* socket);
  void ReadData();
  void ResetNewDataConnection();
  std::string Substitute(std::string bytes) const;

  std::map<std::string, Reply> replies_;
  std::map<std::string, Reply> line_replies_;
  std::deque<Row> script_;
  std::vector<std::string> transcript_;
  std::vector<std::string> problems_;
  std::string pending_input_;
  std::deque<Step> steps_;
  bool pumping_ = false;
  bool pump_again_ = false;
  Reply banner_;

  int control_connections_ = 0;
  bool control_closed_ = false;
  DataMode data_mode_ = DataMode::Active;  // as the last PASV/EPSV or PORT/EPRT set it
  QHostAddress active_host_;
  uint16_t active_port_ = 0;
  int data_connections_ = 0;
  bool data_connected_ = false;
  bool data_closed_ = false;
  std::size_t data_bytes_ = 0;
  std::string received_data_;

  // Declared last so they go first: their sockets' signals reach handlers
  // that use the members above.
  QPointer<QTcpSocket> control_;
  QPointer<QTcpSocket> data_;
  QTcpServer passive_server_;
  QTcpServer control_server_;
};
