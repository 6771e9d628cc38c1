#pragma once
// An upload list as a stream of SFTP requests kept in flight together: the
// directories to make, the next files' opens, their writes, time sets and
// closes go out without waiting for each other's answers, and each answer is
// matched to its request by id. Round trips are then paid a few times for
// the whole list, not several times per file. No I/O of the network here:
// Produce appends request packets, Take is given answer packets; local files
// are read straight into the outgoing packets.
//
// The window bounds what is in flight: requests (a step that sends several
// together goes alone when the window is smaller than it), bytes of writes,
// and files open at once on the server. Writes go to the earliest open file first, so
// files finish in list order as far as their answers allow.
//
// Each file ends exactly once, through `on_file_done` (raised inside Produce,
// Take or FailUnfinished): stored only once the server has answered its
// close and every write before it, else with the first failure among its
// requests (the
// server's status, or a local file that could not be read).
// A failure ends only its own file. The server is trusted to work through
// the requests in the order they came, as SFTP servers do: a directory is
// made before a file in it is opened, and a file's writes and time before
// its close.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sftp/sftp_wire.h"

// One file of an upload list.
struct SftpListItem {
  std::string local_path = {};
  std::string remote_path = {};
  // Made before the file is opened, parents first; a directory named by
  // several items is made once. A failure to make one (it may exist) is not
  // judged; the open that follows says whether the file can go there.
  std::vector<std::string> directories = {};
  // Set on the file (access and modification) before its close; none when
  // negative. Seconds since 1970 UTC.
  int64_t mtime = -1;
  // When set, `remote_path` is a temporary name the caller renames over this
  // file later: it is opened readable by its owner only, and gets the
  // replaced file's permission bits exactly (the local file's where none is
  // replaced) before its close. Renaming is the caller's: how an upload
  // takes the old file's place is decided once, above every protocol.
  std::string replaces = {};
};

struct SftpFileOutcome {
  size_t index = 0;  // in the list
  int code = 0;      // 0: stored whole; else an SFTP status or sftp_error's own number
  std::string message = {};
  int64_t bytes = 0;  // confirmed by the server
  // The status of setting the time (and the mode of a file that replaces
  // another): 0 when set or not asked; a server may refuse it while it
  // stores the file.
  int time_code = 0;
};

struct UploadWindow {
  int requests = 64;
  int64_t bytes = 64 * 32 * 1024;
  int open_files = 16;
  uint32_t write_size = 32 * 1024;
};

class UploadList {
 public:
  UploadList(std::vector<SftpListItem> items, UploadWindow window,
             std::function<void(const SftpFileOutcome&)> on_file_done);
  ~UploadList();  // closes the local files, without events
  UploadList(const UploadList&) = delete;
  UploadList& operator=(const UploadList&) = delete;

  // Appends the requests the window allows to `out`, until it holds about
  // `room` bytes. False when nothing could go.
  bool Produce(std::string& out, size_t room);
  // One whole answer packet, length in front. An answer to no request of the
  // list is passed over; false for a packet that cannot be read.
  bool Take(const char* packet, size_t size);
  // Every file ended and every answer in.
  bool Finished() const;
  // Ends every file not ended yet with this failure: the connection is gone.
  void FailUnfinished(int code, const std::string& message);

  int64_t confirmed_bytes() const { return confirmed_bytes_; }
  int64_t total_bytes() const { return total_bytes_; }

 private:
  enum class Stage { kWaiting, kOpening, kWriting, kClosing, kDone };
  enum class Kind { kMkdir, kStat, kOpen, kWrite, kAttributes, kClose };
  struct File {
    Stage stage = Stage::kWaiting;
    int fd = -1;
    uint32_t mode = 0644;
    bool replaced_mode_pending = false;  // its stat has not answered
    std::string handle;
    uint64_t offset = 0;  // of the next write
    bool local_end = false;
    int outstanding = 0;  // requests of this file without an answer
    SftpFileOutcome outcome;
  };
  struct Request {
    Kind kind;
    size_t file;
    uint32_t length = 0;  // of a write's data
  };

  // The next request of the earliest file that has one, else the start of
  // the next file; false when the window or the list allows nothing.
  bool ProduceOne(std::string& out);
  bool Room(size_t requests) const;
  bool StartNextFile(std::string& out);
  void SendWrite(size_t index, std::string& out);
  void SendClose(size_t index, std::string& out);
  // After a file's last answer: the rename that publishes it, or its end.
  void AfterLastAnswer(size_t index);
  uint32_t Send(Kind kind, size_t file, uint32_t length = 0);
  void Answered(const Request& request, const sftp_wire::Answer& answer);
  void RecordFailure(File& file, int code, const std::string& message);
  void RecordStatus(File& file, uint32_t status);
  void EndFile(size_t index);

  std::vector<SftpListItem> items_;
  std::vector<File> files_;
  UploadWindow window_;
  std::function<void(const SftpFileOutcome&)> on_file_done_;
  std::unordered_map<uint32_t, Request> pending_;
  std::vector<std::string> made_directories_;
  size_t next_file_ = 0;   // the first not started
  size_t first_open_ = 0;  // no file before it is still open
  int open_files_ = 0;
  int ended_files_ = 0;
  int64_t bytes_in_flight_ = 0;
  int64_t confirmed_bytes_ = 0;
  int64_t total_bytes_ = 0;
  // Far from the numbers libssh2 (from 0) and the rename extension
  // (0xF0000000 on) give their requests on the same channel.
  uint32_t next_id_ = 0x80000000u;
};
