#pragma once
// What TCustomFtpCli keeps, grouped by how long it lives: a control
// connection, the security of that connection, a request, a request
// sequence, a data transfer. Each starts afresh from a default-made copy.
// Pipelining keeps its own state in one place, in parts by lifetime.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ftp/ftp_types.h"
#include "ftp/receive_buffer.h"
#include "ftp/reply_parsing.h"
#include "platform/tls_certificate.h"

class TlsSessionCache;

// The control connection, from its connect to its close.
struct ConnectionState {
  bool connected = false;
  TReceiveBuffer received;
  ReplyReader replies;
  // The last command sent still waits for its final reply (a burst's
  // further replies: PipeliningState::OnConnection::replies_due_after).
  bool reply_due = false;
  // Final replies still to come for commands whose requests have already
  // ended; each is shown and skipped when it comes, never taken for the
  // answer to a later command.
  int replies_owed = 0;
  // The one reply owed is a transfer's that never had its data connection:
  // only a failure can be its answer.
  bool owed_reply_is_failure = false;
  // Commands sent whose final reply has not come, oldest first: each reply
  // is checked against what its command can answer (ftp/reply_fit.h).
  struct SentCommand {
    std::string verb;
    // Sent in one go by CommandsAsync (its number, from 1; the count is
    // PipeliningState::OnConnection::bursts): questions of one burst pair
    // with their replies by position alone.
    int burst = 0;
    // Sent behind another in one segment only to see whether the server
    // answers it: a server that drops it never does.
    bool probe = false;
  };
  std::deque<SentCommand> sent;
  // The reply just paired answered a passive command with a port.
  bool passive_answered = false;
  // The server refused PASV and EPSV alike (their replies, for the
  // record): data connections are active until the close.
  std::string passive_refusal;
  bool passive_refused = false;
  // Active mode failed once: data connections stay passive until the close.
  bool active_failed = false;
  // The step FallBackToPassive repeats once the passive reply has come,
  // and why active mode failed.
  TFtpFct repeated_step = ftpFctNone;
  std::string active_failure;
};

// Commands sent before the reply to the one before, and what the server has
// shown about taking them so: the pipelined store (STOR with the data
// connection's connect, the data before the preliminary reply), the passive
// command sent ahead for the store that follows, questions sent in one burst,
// and the log-in's check of two commands in one segment. Each part lives as
// long as what it is about: the client, one control connection, one
// transfer; the client starts a part afresh where it starts that connection
// or transfer afresh, and with it.
struct PipeliningState {
  // ---- The client's whole life ----
  // The caller wants stores pipelined; a server that mishandled a pipelined
  // command turns it off for good.
  bool enabled = false;
  // A server mishandled a passive command sent ahead of a reply: none goes
  // ahead any more, even while pipelining stays on.
  bool passive_ahead_refused = false;
  // Counts the parts of it given up for a server that mishandled them: a
  // transfer that failed meanwhile is worth repeating at once without them.
  int setbacks = 0;
  // The caller said a store follows the next store, append, directory change
  // or time setting; that request takes the word (and clears it).
  bool next_store_follows = false;

  // A passive command sent while a store, a directory change or a time
  // setting still waited for its final reply, for the port step of the store
  // that follows: its reply comes after that request's (AfterStore), comes
  // next (Next), comes next for the port step waiting for it (Awaited), or
  // has come and waits in kept_passive_reply (Kept).
  enum class Ahead { None, AfterStore, Next, Awaited, Kept };

  // ---- One control connection: a new one owes nothing of the old ----
  struct OnConnection {
    Ahead passive_ahead = Ahead::None;
    std::string kept_passive_reply;
    // Bursts sent by CommandsAsync so far, which numbers them; and the final
    // replies of the running burst still due after the one reply_due stands
    // for.
    int bursts = 0;
    int replies_due_after = 0;
    // The check of two commands in one segment has run on this connection,
    // and whether the server dropped the second.
    bool order_checked = false;
    bool probe_dropped = false;
  };
  OnConnection connection;

  // ---- One transfer ----
  struct OnTransfer {
    // The store went out pipelined: the command with the data connection's
    // connect, the data without waiting for the preliminary reply. A failure
    // of its data connection or reply then counts against pipelining.
    bool eager = false;
    // The caller said another store follows this one: its passive command
    // may go out once this one's data connection has closed.
    bool store_follows = false;
  };
  OnTransfer transfer;
};

// The security of one connection, from its open to the next open.
struct SessionSecurity {
  TlsCertificate peer_certificate;
  bool certificate_verified = false;
  bool data_protected = false;
  // The control connection's TLS sessions, which every data connection
  // resumes; made when its handshake starts.
  std::shared_ptr<TlsSessionCache> sessions;
};

// The request in flight, from its start to its one completion.
struct RequestState {
  TFtpRequest request = ftpNone;
  TFtpFct step = ftpFctNone;
  // Its one completion has gone out.
  bool reported = false;
  // A command or the welcome was sent for (or, for a passive store, is
  // about to be) and its final reply has not come; a close in this window
  // cuts the request off.
  bool awaiting_reply = false;
  TFtpNextProc reply_handler = nullptr;
  TFtpNextProc done_handler = nullptr;
  std::array<int32_t, 16> expected_codes{};
  // The outcome so far (RequestResult, ErrorMessage); written by
  // RecordOutcome alone.
  int32_t result = 0;
  std::string error_message;
};

// One request sequence, from HighLevelAsync to its completion.
struct SequenceState {
  bool running = false;
  // The step that runs now has ended; the next one starts afresh.
  bool step_ended = false;
  TFtpFctSet pending;
  std::string saved_response;
  int32_t saved_reply_code = 0;
  // Runs after a step's success instead of reporting completion.
  TFtpNextProc continuation = nullptr;
};

// How far a transfer's data connection has come, each stage holding the
// ones before: it is up; (store) the source is sent whole; our sending side
// is shut after the last byte, the connection half closed until the final
// reply; the server has acknowledged every byte, so only its verdict is
// missing. A close may cut in at any stage and leaves the stage as it found
// it, which is why TransferState keeps data_closed beside it: what was done
// before the close still counts (a server that hangs up without
// close_notify after our side is shut cuts nothing short).
enum class DataStage { Awaited, Open, SourceSent, SendingShut, Delivered };
// The transfer command: sent, then accepted with a preliminary reply.
enum class CommandStage { Unsent, Sent, Accepted };
// The data connection's TLS handshake, under protection: its start no
// longer waits for the preliminary reply (Due), it started, it is done.
enum class HandshakeStage { NotYet, Due, Started, Done };

// One data transfer; the next one starts from a fresh copy.
//
// Three progressions run through it, each a stage that only moves on
// (Reach); the other fields are facts of their own. The progressions do not
// keep step with each other: the transfer command may go out before the
// data connection is up or after it, and its preliminary reply come before
// the connection or after.
struct TransferState {
  DataStage data = DataStage::Awaited;
  bool data_closed = false;
  CommandStage command = CommandStage::Unsent;
  HandshakeStage handshake = HandshakeStage::NotYet;

  void Reach(DataStage stage) { data = std::max(data, stage); }
  void Reach(CommandStage stage) { command = std::max(command, stage); }
  void Reach(HandshakeStage stage) { handshake = std::max(handshake, stage); }
  bool Reached(DataStage stage) const { return data >= stage; }
  bool Reached(CommandStage stage) const { return command >= stage; }
  bool Reached(HandshakeStage stage) const { return handshake >= stage; }
  bool AwaitingVerdictOnly() const { return data_closed || Reached(DataStage::Delivered); }

  bool sending = false;  // data started to move (start_tick is set)
  uint32_t start_tick = 0;
  uint32_t last_activity = 0;  // a byte moved or a reply line came
  int64_t transferred_bytes = 0;
  // How the data connection ended, once data_closed; the socket's error
  // number for DataEnd::Failed.
  enum class DataEnd { Whole, CutShort, Failed };
  DataEnd data_end = DataEnd::Whole;
  uint16_t data_error = 0;
  bool final_reply_ok = false;
  // Retrieve: the command word, and whether a received block could not be
  // stored.
  std::string verb;
  bool local_write_failed = false;
  // The source could not be read to its end: the server holds a truncated
  // file, so the store must not report success.
  bool source_read_failed = false;
  // The source ended before the data connection's TLS handshake did: the
  // close waits for it, or the server would never see a TLS session.
  bool close_after_tls = false;
  // The data connection's close is ours (the end, or an abort), not the
  // server's.
  bool closed_by_us = false;
  // Bytes of the store the server had not yet acknowledged at the last look.
  int64_t undelivered = -1;
  // Store: the block being sent.
  std::array<char, 1514> send_buffer{};
};
