/*
 * Uploads a list of local files over SFTP with many requests under way at once, kept within limits
 * on requests, bytes and open files. Produce appends request packets to the caller's buffer, and
 * Take is fed the server's answers, in whatever order they come. Send links the two: it enters
 * each request under its id, and Take finds it there again. A file goes from waiting through
 * opening and writing to closing and done. The caller goes on with Produce and Take until
 * Finished, or ends the rest with FailUnfinished.
 */
#include "sftp/upload_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sftp/sftp_errors.h"

namespace {

constexpr uint32_t kDirectoryMode = 0755;
constexpr uint32_t kOwnerOnly = 0600;

std::string LocalFailure(const std::string& path, int error) {
  return sftp_error::OwnErrorText(sftp_error::kLocalFileUnreadable, path + ": " + std::strerror(error));
}

}  // namespace

UploadList::UploadList(std::vector<SftpListItem> items, UploadWindow window,
                       std::function<void(const SftpFileOutcome&)> on_file_done)
    : items_(std::move(items)), files_(items_.size()), window_(window), on_file_done_(std::move(on_file_done)) {
  for (size_t i = 0; i < items_.size(); ++i) {
    files_[i].outcome.index = i;
    struct stat info {};
    // A file that cannot be examined adds nothing to the total; its failure is reported when its
    // turn comes.
    if (::stat(items_[i].local_path.c_str(), &info) == 0) total_bytes_ += static_cast<int64_t>(info.st_size);
  }
}

UploadList::~UploadList() {
  for (File& file : files_)
    if (file.fd >= 0) ::close(file.fd);
}

// room is a mark, not a cap: a step that starts below it may carry out past it. True can also come
// from a step that wrote nothing, such as reaching the end of a local file.
bool UploadList::Produce(std::string& out, size_t room) {
  bool produced = false;
  while (out.size() < room && ProduceOne(out)) produced = true;
  return produced;
}

// A step that sends several requests at once (a file's directories, stat
// and open; its attributes and close) waits until all fit, unless nothing
// is in flight at all.
bool UploadList::Room(size_t requests) const {
  // With window_.requests at 16 and 15 pending, a step of 2 waits; with none pending even a step
  // of 20 goes, or a file with many directories would never start.
  return pending_.empty() || pending_.size() + requests <= static_cast<size_t>(window_.requests);
}

bool UploadList::ProduceOne(std::string& out) {
  while (first_open_ < files_.size() && files_[first_open_].stage == Stage::kDone) ++first_open_;
  for (size_t i = first_open_; i < next_file_; ++i) {
    File& file = files_[i];
    if (file.stage != Stage::kWriting) continue;
    if (file.outcome.code != 0 || file.local_end) {
      // SendClose needs the old file's mode, so the close waits for the answer to the stat while
      // other files go on.
      if (file.replaced_mode_pending) continue;
      // Gives up instead of trying later files, so their single writes cannot keep taking the
      // place this pair needs.
      if (!Room(2)) return false;
      SendClose(i, out);
      return true;
    }
    if (bytes_in_flight_ + window_.write_size <= window_.bytes) {
      if (!Room(1)) return false;
      SendWrite(i, out);
      return true;
    }
  }
  return open_files_ < window_.open_files && next_file_ < files_.size() &&
         Room(items_[next_file_].directories.size() + 2) && StartNextFile(out);
}

// A local file that cannot be read ends before anything of it is sent.
bool UploadList::StartNextFile(std::string& out) {
  if (next_file_ >= files_.size()) return false;
  const size_t index = next_file_++;
  const SftpListItem& item = items_[index];
  File& file = files_[index];
  file.fd = ::open(item.local_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // Opening a directory for reading succeeds, so it is caught by its mode and given EISDIR.
  const int error = file.fd < 0 || ::fstat(file.fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error) {
    RecordFailure(file, sftp_error::kLocalFileUnreadable, LocalFailure(item.local_path, error));
    EndFile(index);
    return true;
  }
  file.mode = info.st_mode & 0777;
  for (const std::string& directory : item.directories) {
    // Marked as made when sent, not when answered, so each directory is requested once per list.
    if (std::find(made_directories_.begin(), made_directories_.end(), directory) != made_directories_.end()) continue;
    made_directories_.push_back(directory);
    out += sftp_wire::MkdirRequest(Send(Kind::kMkdir, index), directory, kDirectoryMode);
  }
  if (!item.replaces.empty()) {
    out += sftp_wire::StatRequest(Send(Kind::kStat, index), item.replaces);
    file.replaced_mode_pending = true;
  }
  // A file that replaces another is asked for with owner-only rights; SendClose sets the final
  // mode.
  out += sftp_wire::OpenRequest(Send(Kind::kOpen, index), item.remote_path,
                                sftp_wire::kOpenWrite | sftp_wire::kOpenCreate | sftp_wire::kOpenTruncate,
                                item.replaces.empty() ? file.mode : kOwnerOnly);
  file.stage = Stage::kOpening;
  ++open_files_;
  return true;
}

// The data is read straight behind the packet's header in `out`.
void UploadList::SendWrite(size_t index, std::string& out) {
  File& file = files_[index];
  const size_t start = out.size();
  const size_t header = sftp_wire::WriteHeaderSize(file.handle);
  // Space for a full block is made first and cut back to what was read: with write_size 32768 and
  // 1000 bytes read, header plus 1000 remain.
  out.resize(start + header + window_.write_size);
  ssize_t got;
  do {
    got = ::read(file.fd, out.data() + start + header, window_.write_size);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    out.resize(start);
    file.local_end = true;
    if (got < 0) RecordFailure(file, sftp_error::kLocalFileUnreadable, LocalFailure(items_[index].local_path, errno));
    return;
  }
  out.resize(start + header + static_cast<size_t>(got));
  const uint32_t length = static_cast<uint32_t>(got);
  sftp_wire::PutWriteHeader(out.data() + start, Send(Kind::kWrite, index, length), file.handle, file.offset, length);
  file.offset += length;
  bytes_in_flight_ += length;
}

// The time (and the mode of a file that replaces another) goes before the
// close, on the handle: its writes are all in by then, and nothing after it
// changes the file.
void UploadList::SendClose(size_t index, std::string& out) {
  File& file = files_[index];
  const SftpListItem& item = items_[index];
  std::optional<uint32_t> mode, mtime;
  if (file.outcome.code == 0 && !item.replaces.empty()) mode = file.mode;
  // The SFTP field has 32 bits, so a time outside 0 to 0xFFFFFFFF is not sent.
  if (file.outcome.code == 0 && item.mtime >= 0 && item.mtime <= 0xFFFFFFFFLL)
    mtime = static_cast<uint32_t>(item.mtime);
  if (mode || mtime) out += sftp_wire::SetAttributesRequest(Send(Kind::kAttributes, index), file.handle, mode, mtime);
  out += sftp_wire::CloseRequest(Send(Kind::kClose, index), file.handle);
  file.stage = Stage::kClosing;
}

uint32_t UploadList::Send(Kind kind, size_t file, uint32_t length) {
  const uint32_t id = next_id_++;
  pending_[id] = Request{kind, file, length};
  ++files_[file].outstanding;
  return id;
}

bool UploadList::Take(const char* packet, size_t size) {
  const std::optional<sftp_wire::Answer> answer = sftp_wire::ReadAnswer(packet, size);
  if (!answer) return false;
  const auto found = pending_.find(answer->id);
  // An answer to no pending request is ignored; false is kept for a packet that cannot be read.
  if (found == pending_.end()) return true;
  const Request request = found->second;
  pending_.erase(found);
  --files_[request.file].outstanding;
  Answered(request, *answer);
  if (files_[request.file].outstanding == 0) AfterLastAnswer(request.file);
  return true;
}

void UploadList::AfterLastAnswer(size_t index) {
  if (files_[index].stage == Stage::kClosing) EndFile(index);
}

void UploadList::Answered(const Request& request, const sftp_wire::Answer& answer) {
  File& file = files_[request.file];
  const uint32_t status = answer.type == sftp_wire::kStatus ? answer.status : sftp_error::kFailure;
  switch (request.kind) {
    // mkdir also fails for a directory that exists, so its result is ignored; one truly missing
    // makes the open fail.
    case Kind::kMkdir:
      break;
    case Kind::kStat:
      file.replaced_mode_pending = false;
      if (answer.type == sftp_wire::kAttrs && answer.permissions) file.mode = *answer.permissions & 0777;
      break;
    case Kind::kOpen:
      if (answer.type == sftp_wire::kHandle) {
        file.handle = answer.handle;
        file.stage = Stage::kWriting;
      } else {
        RecordStatus(file, status ? status : sftp_error::kFailure);
        file.stage = Stage::kClosing;  // nothing to close: ends with its last answer
      }
      break;
    case Kind::kWrite:
      // The bytes leave the window whatever the answer, or failed writes would block the later
      // ones.
      bytes_in_flight_ -= request.length;
      if (status) {
        RecordStatus(file, status);
      } else {
        file.outcome.bytes += request.length;
        confirmed_bytes_ += request.length;
      }
      break;
    case Kind::kAttributes:
      // Kept apart from outcome.code, so refused attributes do not make the upload a failure.
      file.outcome.time_code = static_cast<int>(status);
      break;
    case Kind::kClose:
      if (status) RecordStatus(file, status);
      break;
  }
}

// The first failure of a file is the one it is reported with.
void UploadList::RecordFailure(File& file, int code, const std::string& message) {
  if (file.outcome.code != 0) return;
  file.outcome.code = code;
  file.outcome.message = message;
}

void UploadList::RecordStatus(File& file, uint32_t status) {
  RecordFailure(file, static_cast<int>(status), sftp_error::StatusText(static_cast<int>(status)));
}

void UploadList::EndFile(size_t index) {
  File& file = files_[index];
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  // A file that failed before its open is still kWaiting and was never counted in open_files_.
  if (file.stage != Stage::kWaiting) --open_files_;
  file.stage = Stage::kDone;
  ++ended_files_;
  if (on_file_done_) on_file_done_(file.outcome);
}

bool UploadList::Finished() const { return ended_files_ == static_cast<int>(files_.size()) && pending_.empty(); }

void UploadList::FailUnfinished(int code, const std::string& message) {
  // Cleared first, so a late answer finds no request and cannot touch files already ended.
  pending_.clear();
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].stage == Stage::kDone) continue;
    RecordFailure(files_[i], code, message);
    EndFile(i);
  }
}
