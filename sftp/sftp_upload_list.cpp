// PutList and Put: the upload list's requests written to the session's SFTP
// channel and its answers read back here, beside libssh2's own SFTP layer,
// which has nothing in flight meanwhile (one request at a time) and cannot
// keep requests of several files in flight. The channel's window and the
// list's own bound what waits in the socket. The local file is read straight
// into the outgoing write requests: no buffer of its own, no copy between.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>

#include "sftp/sftp_client.h"
#include "sftp/sftp_errors.h"

namespace {

// Requests are gathered up to this many bytes before they go to libssh2,
// which cuts them into SSH packets as large as the server takes: a write's
// few header bytes never travel in a packet of their own.
constexpr size_t kOutgoingRoom = 256 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

SftpStart SftpClient::PutList(std::vector<SftpListItem> items) {
  return StartList(SftpRequest::kPutList, std::move(items));
}

SftpStart SftpClient::Put(const std::string& local_path, const std::string& remote_path,
                          const std::string& replaces) {
  return StartList(SftpRequest::kPut, {{.local_path = local_path,
                                        .remote_path = remote_path,
                                        .replaces = replaces}});
}

SftpStart SftpClient::StartList(SftpRequest request, std::vector<SftpListItem> items) {
  auto list = std::make_shared<std::vector<SftpListItem>>(std::move(items));
  return Begin(request, [this, list]() -> Step {
    list_ = {};
    transferred_bytes_ = 0;
    UploadWindow window;
    window.bytes = std::max<int64_t>(settings.write_buffer_bytes, window.write_size);
    list_.list = std::make_unique<UploadList>(std::move(*list), window, [this](const SftpFileOutcome& outcome) {
      list_.last_outcome = outcome;
      if (OnFileDone) OnFileDone(outcome);
    });
    // A local file that cannot be read ends at once: not inside this call.
    ResumeLater();
    return Step::Then([this, started = false]() mutable -> Step {
      if (!started) {
        started = true;
        return Step::Wait();
      }
      return Step::Then([this] { return PumpList(); });
    });
  });
}

// Answers first: taking them in also takes in the server's window
// adjustments, which may let more requests go at once. Waits only once
// neither direction moved.
SftpClient::Step SftpClient::PumpList() {
  for (;;) {
    bool got_answers = false, sent = false;
    if (const int rc = ReadAnswers(got_answers)) return TransportFailure(rc);
    if (const int rc = SendRequests(sent)) return TransportFailure(rc);
    UploadList& list = *list_.list;
    if (list.confirmed_bytes() != list_.reported_bytes) {
      list_.reported_bytes = transferred_bytes_ = list.confirmed_bytes();
      if (OnProgress) OnProgress(list.confirmed_bytes(), list.total_bytes());
    }
    if (list.Finished()) return ListEnding();
    if (!got_answers && !sent) return Step::Wait();
  }
}

// A list succeeds once every file has ended; a Put ends as its file did.
SftpClient::Step SftpClient::ListEnding() {
  const SftpFileOutcome& file = list_.last_outcome;
  if (request_ != SftpRequest::kPut || file.code == 0) return Step::Succeeded();
  return Step::Failed(file.code, file.message);
}

// 0 when all that could go went (the rest waits for room in the channel's
// window or the list's), else libssh2's error.
int SftpClient::SendRequests(bool& sent_some) {
  LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp_);
  for (;;) {
    if (list_.sent == list_.outgoing.size()) {
      list_.outgoing.clear();
      list_.sent = 0;
      if (!list_.list->Produce(list_.outgoing, kOutgoingRoom)) return 0;
      sent_some = true;  // files may have ended without sending anything
      if (list_.outgoing.empty()) continue;
    }
    const ssize_t rc = libssh2_channel_write(channel, list_.outgoing.data() + list_.sent,
                                             list_.outgoing.size() - list_.sent);
    if (rc == LIBSSH2_ERROR_EAGAIN) return 0;
    if (rc < 0) return static_cast<int>(rc);
    list_.sent += static_cast<size_t>(rc);
    sent_some = true;
  }
}

// Takes in what the channel holds and hands every whole answer to the list;
// the start of the next one waits in `incoming`.
int SftpClient::ReadAnswers(bool& got_some) {
  LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp_);
  std::string& incoming = list_.incoming;
  for (;;) {
    const size_t had = incoming.size();
    incoming.resize(had + kReadChunk);
    const ssize_t rc = libssh2_channel_read(channel, incoming.data() + had, kReadChunk);
    incoming.resize(had + static_cast<size_t>(std::max<ssize_t>(rc, 0)));
    if (rc == LIBSSH2_ERROR_EAGAIN) break;
    if (rc < 0) return static_cast<int>(rc);
    if (rc == 0) {
      if (libssh2_channel_eof(channel)) return LIBSSH2_ERROR_CHANNEL_CLOSED;
      break;
    }
    got_some = true;
  }
  size_t at = 0;
  while (const std::optional<uint32_t> length = sftp_wire::AnnouncedLength(incoming.data() + at, incoming.size() - at)) {
    if (*length == 0 || *length > sftp_wire::kLargestPacket) return LIBSSH2_ERROR_SFTP_PROTOCOL;
    if (incoming.size() - at < 4 + size_t{*length}) break;
    if (!list_.list->Take(incoming.data() + at, 4 + size_t{*length})) return LIBSSH2_ERROR_SFTP_PROTOCOL;
    at += 4 + *length;
  }
  incoming.erase(0, at);
  return 0;
}
