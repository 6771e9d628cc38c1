/*
 * Each received line is turned at once into a chosen reply and then into small steps on steps_,
 * which Pump() runs from the front until one returns false. Socket signals and pause timers call
 * Pump() again, so a waiting step is retried without blocking the event loop. The data socket's
 * handlers set data_connected_, data_closed_ and data_bytes_, and the steps of a transfer wait on
 * these. PASV, EPSV, PORT or EPRT has to come before a transfer, because its step picks the mode
 * and clears those flags.
 */
#include "tests/support/fake_ftp_server.h"

#include <sys/socket.h>

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "tests/support/run_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// The lambda takes unsigned char because std::toupper is undefined for the negative values a plain
// char may hold.
std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// "PORT *" compares the first five characters, so "PORT 1,2" matches and the shorter "PORT" does
// not. A lone "*" matches every line.
bool Matches(const std::string& expected, const std::string& line) {
  if (!expected.empty() && expected.back() == '*')
    return line.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
  return line == expected;
}

// Cuts at 4, 2 and 4 in "abcdef" give "ab", "cd" and "ef": offsets are sorted, and zeros and
// duplicates are skipped. An offset past the end is clamped to the size, which leaves an empty
// last part. There is at least one part, even for empty input.
std::vector<std::string> SplitAt(const std::string& bytes, std::vector<std::size_t> splits) {
  std::sort(splits.begin(), splits.end());
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t cut : splits) {
    cut = std::min(cut, bytes.size());
    if (cut <= start) continue;
    parts.push_back(bytes.substr(start, cut - start));
    start = cut;
  }
  parts.push_back(bytes.substr(start));
  return parts;
}

// Stepping over the inserted text keeps a replacement that contains `from` from being replaced
// again. `from` must not be empty, or the search would match forever.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// The client sees RST instead of FIN: close() with a zero linger time drops
// the connection without the usual shutdown.
void ResetConnection(QTcpSocket* socket) {
  if (!socket) return;
  linger no_linger{1, 0};
  ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  // The linger option has to be set before this call, since abort() closes the descriptor.
  socket->abort();
}

// "h1,h2,h3,h4,p1,p2"
bool ParsePort(const std::string& argument, QHostAddress& host, uint16_t& port) {
  unsigned h1, h2, h3, h4, p1, p2;
  if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return false;
  host = QHostAddress((h1 << 24) | (h2 << 16) | (h3 << 8) | h4);
  // The port is sent high byte first: "4,210" is 4 * 256 + 210 = 1234.
  port = static_cast<uint16_t>(p1 * 256 + p2);
  return true;
}

// "|1|127.0.0.1|port|", with any delimiter in place of '|'.
bool ParseEprt(const std::string& argument, QHostAddress& host, uint16_t& port) {
  if (argument.size() < 7) return false;
  QStringList fields = QString::fromStdString(argument).split(QChar(argument[0]));
  if (fields.size() < 5) return false;
  host = QHostAddress(fields[2]);
  bool ok = false;
  port = static_cast<uint16_t>(fields[3].toUInt(&ok));
  return ok && !host.isNull();
}

}  // namespace

FakeFtpServer::FakeFtpServer() : FakeFtpServer(Options{}) {}

FakeFtpServer::FakeFtpServer(Options options) : replies_(DefaultReplies()), banner_(std::move(options.banner)) {
  QObject::connect(&control_server_, &QTcpServer::newConnection, &control_server_, [this] { AcceptControl(); });
  QObject::connect(&passive_server_, &QTcpServer::newConnection, &passive_server_, [this] { AcceptData(); });
  // Port 0 lets the system pick a free port, which port() then reports. The passive server starts
  // listening only when a PASV or EPSV step runs.
  control_server_.listen(QHostAddress::LocalHost, 0);
}

FakeFtpServer::~FakeFtpServer() {
  // The queued steps capture `this`, so they are dropped before anything else is taken down.
  steps_.clear();
  // Sockets that die with their server still emit signals on the way out;
  // none of them may reach a handler of a half-destroyed object.
  for (QObject* object : std::initializer_list<QObject*>{control_, data_, &control_server_, &passive_server_})
    if (object) QObject::disconnect(object, nullptr, nullptr, nullptr);
}

void FakeFtpServer::Expect(std::string command, Reply reply) {
  script_.push_back({std::move(command), std::move(reply)});
}

void FakeFtpServer::On(std::string verb, Reply reply) { replies_[UpperCase(std::move(verb))] = std::move(reply); }

// The key keeps its case, because ChooseReply() looks up the raw line here but the upper-cased
// verb in replies_.
void FakeFtpServer::OnLine(std::string command, Reply reply) { line_replies_[std::move(command)] = std::move(reply); }

uint16_t FakeFtpServer::port() const { return control_server_.serverPort(); }

bool FakeFtpServer::Saw(const std::string& prefix) const {
  return std::any_of(transcript_.begin(), transcript_.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::vector<std::string> FakeFtpServer::MaskedTranscript() const {
  std::vector<std::string> masked = transcript_;
  for (std::string& line : masked) {
    std::string verb = UpperCase(line.substr(0, 5));
    // The first five characters stay as the client typed them, so "port 127,0,0,1,4,210" becomes
    // "port *".
    if (verb == "PORT " || verb == "EPRT ") line = line.substr(0, 5) + "*";
  }
  return masked;
}

// Rows still in the script count as problems, so the result is meaningful only once the
// conversation is over.
std::vector<std::string> FakeFtpServer::Problems() const {
  std::vector<std::string> all = problems_;
  for (const Row& row : script_) all.push_back("never received \"" + row.command + "\"");
  return all;
}

bool FakeFtpServer::RunUntil(const std::function<bool()>& done, int timeout_ms) {
  // The leading :: selects the free function; without it this member would call itself.
  return ::RunUntil(done, timeout_ms);
}

// --- control connection ---------------------------------------------------

void FakeFtpServer::AcceptControl() {
  QTcpSocket* socket = control_server_.nextPendingConnection();
  if (!socket) return;
  // A client that reconnects starts over; whatever the old connection still
  // had queued belongs to a conversation that is gone.
  if (control_) QObject::disconnect(control_, nullptr, nullptr, nullptr);
  steps_.clear();
  pending_input_.clear();
  control_ = socket;
  control_closed_ = false;
  ++control_connections_;
  QObject::connect(socket, &QTcpSocket::readyRead, &control_server_, [this, socket] {
    if (socket == control_) ReadCommands();
  });
  QObject::connect(socket, &QTcpSocket::disconnected, &control_server_, [this, socket] {
    if (socket != control_) return;
    control_closed_ = true;
    Pump();
  });
  // The banner takes the same queue as other replies, so it can be split, delayed or followed by a
  // close.
  QueueReply(banner_);
  Pump();
}

void FakeFtpServer::ReadCommands() {
  pending_input_ += control_->readAll().toStdString();
  // TCP keeps no line boundaries: "USER a\r\nPA" yields one command and leaves "PA" in
  // pending_input_ until the rest arrives. A bare LF ends a line too.
  for (std::size_t end; (end = pending_input_.find('\n')) != std::string::npos;) {
    std::string line = pending_input_.substr(0, end);
    pending_input_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    HandleCommand(line);
  }
  Pump();
}

void FakeFtpServer::HandleCommand(const std::string& line) {
  transcript_.push_back(line);
  std::size_t space = line.find(' ');
  // Without a space, `space` is npos and the whole line becomes the verb.
  std::string verb = UpperCase(line.substr(0, space));
  std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  // The data channel follows the command even when its reply is scripted,
  // so a test may override the 227 text and still get a working listener.
  // Like most servers, it does so only once the transfer before it is over:
  // a command sent ahead of a transfer's final reply waits its turn.
  QueueAction([this, verb, argument] { PrepareDataChannel(verb, argument); });
  // The reply is chosen on arrival, not when it is sent, so script rows are used in the order
  // commands come in, and a later On() does not alter a reply already queued.
  QueueReply(ChooseReply(line, verb));
}

FakeFtpServer::Reply FakeFtpServer::ChooseReply(const std::string& line, const std::string& verb) {
  if (!script_.empty()) {
    if (Matches(script_.front().command, line)) {
      Reply reply = std::move(script_.front().reply);
      script_.pop_front();
      return reply;
    }
    // The row stays in place after a mismatch, so the next command is compared with it again. The
    // other reply tables are not consulted while rows remain.
    problems_.push_back("expected \"" + script_.front().command + "\", got \"" + line + "\"");
    return {"500 Unexpected command\r\n"};
  }
  if (auto found = line_replies_.find(line); found != line_replies_.end()) return found->second;
  if (auto found = replies_.find(verb); found != replies_.end()) return found->second;
  return {"502 Command not implemented\r\n"};
}

// --- the step queue ---------------------------------------------------------
// Replies, pauses and transfers become a queue of steps, so a delay or a wait
// for the data connection holds back everything after it, in order, without
// blocking the event loop the client under test needs.

void FakeFtpServer::QueueReply(const Reply& reply) {
  if (reply.transfer) {
    // QueueTransfer() places `after` itself, behind the final reply, so it must not be queued here
    // as well.
    QueueTransfer(reply);
    return;
  }
  QueueBytes(reply);
  QueueAfter(reply.after);
}

void FakeFtpServer::QueueBytes(const Reply& reply) {
  bool first = true;
  for (const std::string& part : SplitAt(reply.bytes, reply.splits)) {
    if (!first && reply.delay_ms > 0) QueuePause(reply.delay_ms);
    first = false;
    QueueAction([this, part] {
      if (!control_) return;
      // Placeholders are filled in only now, because the passive port may not exist when the reply
      // is queued. Each part is handled alone, so a split inside "{pasv}" would leave it
      // unreplaced.
      std::string bytes = Substitute(part);
      control_->write(bytes.data(), static_cast<qint64>(bytes.size()));
      // Straight to the kernel, so parts without a pause still leave as
      // separate writes.
      control_->flush();
    });
  }
}

void FakeFtpServer::QueueAfter(After after) {
  if (after == After::Close) {
    QueueAction([this] {
      // Qt sends what is still buffered before it closes, so no wait is needed here.
      if (control_) control_->disconnectFromHost();
    });
  } else if (after == After::Reset) {
    // A reset throws away what is still unsent, so the reply must be out
    // of Qt's buffer first.
    QueueWait([this] { return !control_ || (control_->flush(), control_->bytesToWrite() == 0); });
    QueueAction([this] { ResetConnection(control_); });
  }
}

void FakeFtpServer::QueueTransfer(const Reply& reply) {
  const Transfer& transfer = *reply.transfer;
  bool active = data_mode_ == DataMode::Active;
  auto connected = [this] { return data_connected_; };
  auto closed = [this] { return data_closed_; };
  if (active && transfer.connect == DataConnect::BeforePreliminary) {
    QueueAction([this] { ConnectToClient(); });
    QueueWait(connected);
  }
  QueueBytes(reply);
  // Nothing follows the preliminary reply in this case: neither the final reply nor `after` is
  // queued.
  if (active && transfer.connect == DataConnect::Never) return;
  if (active && transfer.connect == DataConnect::AfterPreliminary) QueueAction([this] { ConnectToClient(); });
  // A passive client may connect before or after the preliminary reply; the flag remembers an
  // early connection.
  QueueWait(connected);
  if (transfer.download) {
    QueueDownload(transfer);
  } else if (transfer.final_when == FinalReply::BeforeDataClosed) {
    QueueBytes({transfer.final_reply});
  }
  if (transfer.reset_data_after) {
    std::size_t limit = *transfer.reset_data_after;
    // The count is checked after each read, so it can overshoot: with a limit of 100 and reads of
    // 64 bytes, the reset comes at 128. A client that closes early also ends the wait.
    QueueWait([this, limit] { return data_closed_ || data_bytes_ >= limit; });
    QueueAction([this] {
      ResetConnection(data_);
      // Set by hand so that the wait below passes even if no disconnected signal reaches the
      // handler.
      data_closed_ = true;
    });
  }
  QueueWait(closed);
  if (transfer.final_when == FinalReply::AfterDataClosed) QueueBytes({transfer.final_reply});
  QueueAfter(reply.after);
}

// With the final reply first, the order is reply, pause, bytes, close. Otherwise it is bytes,
// pause, close, and QueueTransfer() adds the reply after the close.
void FakeFtpServer::QueueDownload(const Transfer& transfer) {
  const bool final_first = transfer.final_when == FinalReply::BeforeDataClosed;
  if (final_first) QueueBytes({transfer.final_reply});
  if (final_first && transfer.download_close_delay_ms > 0) QueuePause(transfer.download_close_delay_ms);
  // The step owns a copy, since `transfer` may be gone by the time it runs.
  std::string bytes = *transfer.download;
  QueueAction([this, bytes] {
    if (data_) data_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  });
  if (!final_first && transfer.download_close_delay_ms > 0) QueuePause(transfer.download_close_delay_ms);
  if (!transfer.reset_after_download) {
    QueueAction([this] {
      if (data_) data_->disconnectFromHost();
    });
    return;
  }
  QueueAction([this] {
    // Whatever Qt still holds would be thrown away unsent by the reset.
    if (data_) data_->flush();
    ResetConnection(data_);
    data_closed_ = true;
  });
}

void FakeFtpServer::QueuePause(int ms) {
  // The deadline is fixed when the step first reaches the front, not when it is queued, so a 20 ms
  // pause behind a long wait still lasts 20 ms. It sits behind a pointer because the lambda's own
  // captures are const.
  auto until = std::make_shared<std::optional<Clock::time_point>>();
  steps_.push_back([this, ms, until] {
    auto now = Clock::now();
    if (!*until) *until = now + std::chrono::milliseconds(ms);
    if (now >= **until) return true;
    // Rounding up, 4.2 ms to 5 ms for example, keeps the timer from being set short of the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(**until - now);
    QTimer::singleShot(left, Qt::PreciseTimer, &control_server_, [this] { Pump(); });
    return false;
  });
}

// The condition is the step itself and may run many times before it holds, so it has to bear
// repetition.
void FakeFtpServer::QueueWait(std::function<bool()> condition) { steps_.push_back(std::move(condition)); }

void FakeFtpServer::QueueAction(std::function<void()> action) {
  steps_.push_back([action = std::move(action)] {
    action();
    return true;
  });
}

void FakeFtpServer::Pump() {
  // Steps can cause signals that pump again; those only ask for another round.
  if (pumping_) {
    pump_again_ = true;
    return;
  }
  pumping_ = true;
  do {
    pump_again_ = false;
    while (!steps_.empty()) {
      // The step leaves the queue before it runs, so a signal it causes can append steps without
      // disturbing it. If it has to wait, it returns to the front, ahead of those.
      Step step = std::move(steps_.front());
      steps_.pop_front();
      if (!step()) {
        steps_.push_front(std::move(step));
        break;
      }
    }
  } while (pump_again_);
  pumping_ = false;
}

// --- data connection --------------------------------------------------------

void FakeFtpServer::PrepareDataChannel(const std::string& verb, const std::string& argument) {
  if (verb == "PASV" || verb == "EPSV") {
    data_mode_ = DataMode::Passive;
    ResetNewDataConnection();
    ListenPassive();
  } else if (verb == "PORT" || verb == "EPRT") {
    data_mode_ = DataMode::Active;
    ResetNewDataConnection();
    bool parsed = verb == "PORT" ? ParsePort(argument, active_host_, active_port_)
                                 : ParseEprt(argument, active_host_, active_port_);
    if (!parsed) problems_.push_back("cannot parse the address in \"" + verb + " " + argument + "\"");
  }
}

void FakeFtpServer::ResetNewDataConnection() {
  if (data_) {
    // Handlers go first, or abort() would report the old connection's end as the new one's.
    // Deletion is deferred because this can run inside a signal of that socket.
    QObject::disconnect(data_, nullptr, nullptr, nullptr);
    data_->abort();
    data_->deleteLater();
  }
  data_connected_ = false;
  data_closed_ = false;
  // Only the count starts over; received_data_ keeps growing across connections.
  data_bytes_ = 0;
}

void FakeFtpServer::ListenPassive() {
  // The listener stays open once started, so later PASV and EPSV replies announce the same port.
  if (!passive_server_.isListening()) passive_server_.listen(QHostAddress::LocalHost, 0);
}

void FakeFtpServer::AcceptData() {
  while (QTcpSocket* socket = passive_server_.nextPendingConnection()) {
    AdoptDataSocket(socket);
    // Must follow AdoptDataSocket(), which clears this flag when it replaces an earlier socket.
    data_connected_ = true;
  }
  Pump();
}

void FakeFtpServer::ConnectToClient() {
  auto* socket = new QTcpSocket(&control_server_);
  AdoptDataSocket(socket);
  QObject::connect(socket, &QTcpSocket::connected, &control_server_, [this, socket] {
    if (socket != data_) return;
    data_connected_ = true;
    Pump();
  });
  QObject::connect(socket, &QTcpSocket::errorOccurred, &control_server_, [this, socket] {
    // Qt also reports a peer's normal close as an error, so only failures before the connection is
    // up are recorded.
    if (socket == data_ && !data_connected_)
      problems_.push_back("cannot connect to the client's data port: " + socket->errorString().toStdString());
  });
  socket->connectToHost(active_host_, active_port_);
}

void FakeFtpServer::AdoptDataSocket(QTcpSocket* socket) {
  if (data_ && data_ != socket) ResetNewDataConnection();
  data_ = socket;
  ++data_connections_;
  QObject::connect(socket, &QTcpSocket::readyRead, &control_server_, [this, socket] {
    if (socket == data_) ReadData();
  });
  QObject::connect(socket, &QTcpSocket::disconnected, &control_server_, [this, socket] {
    if (socket != data_) return;
    // Picks up the last bytes before the close is announced, so they are stored before the final
    // reply goes out.
    ReadData();
    data_closed_ = true;
    Pump();
  });
}

void FakeFtpServer::ReadData() {
  if (!data_->isReadable()) return;  // after our own reset
  QByteArray bytes = data_->readAll();
  received_data_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  data_bytes_ += static_cast<std::size_t>(bytes.size());
  Pump();
}

std::string FakeFtpServer::Substitute(std::string bytes) const {
  uint16_t port = passive_server_.serverPort();
  // Port 50000 becomes "195,80", since 195 * 256 + 80 = 50000, the reverse of ParsePort().
  ReplaceAll(bytes, "{pasv}", "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256));
  ReplaceAll(bytes, "{pasv_port}", std::to_string(port));
  return bytes;
}
