#pragma once
// What a batch run tells: one line per entry and a summary on the output
// stream, a progress bar on the error stream when that is a terminal.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class SessionLog;

// Where the run writes: `out` gets the entry lines and the summary, `err`
// the messages and, when `progress` is set, the progress bar.
struct BatchStreams {
  FILE* out = stdout;
  FILE* err = stderr;
  bool progress = false;
};

// The run's counts; `bytes` counts the files finished (sent, or that a dry
// run would send).
struct BatchTally {
  size_t uploaded = 0;
  size_t unchanged = 0;
  size_t failed = 0;
  size_t would_upload = 0;
  int64_t bytes = 0;
  size_t Files() const { return uploaded + unchanged + failed + would_upload; }
};

class BatchReport {
 public:
  // `quiet`: failure lines only. Every line also goes to `log`, when given,
  // quiet or not.
  BatchReport(const BatchStreams& streams, bool quiet, SessionLog* log = nullptr);
  // What the bar counts towards.
  void SetTotals(size_t files, int64_t total_bytes) {
    files_ = files;
    total_bytes_ = total_bytes;
  }

  // "STATUS SERVER_PATH <- LOCAL_FILE[: WHY]"; a failure's status starts with F.
  // Path, file and reason are made terminal-safe.
  void Line(const char* status, const std::string& server_path, const std::string& local_file,
            const std::string& why);
  // "selvaron: TEXT" on the error stream, TEXT made terminal-safe (so one
  // note is one line), the progress bar cleared first and drawn again after.
  void Note(const std::string& text);
  void Summary(const BatchTally& tally, bool dry_run);
  // Redraws the bar (at most five times a second unless `force`d) with the
  // files finished and the bytes sent so far, the rate and the time left.
  void Progress(size_t files_done, int64_t bytes, bool force);
  void ClearProgress();

 private:
  using Clock = std::chrono::steady_clock;
  double Seconds() const;
  // Runs `print` with the bar out of the way, and draws the bar again after
  // when it was shown.
  void PrintBesideBar(const std::function<void()>& print);

  BatchStreams streams_;
  bool quiet_;
  SessionLog* log_;
  size_t files_ = 0;
  int64_t total_bytes_ = 0;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_draw_{};
  size_t last_files_ = 0;
  int64_t last_bytes_ = 0;
  bool bar_shown_ = false;
};
