/*
 * Turns the events of a run into lines of text, copies them to the session log and keeps a
 * one-line progress bar from mixing with them. Entry lines and notes go through PrintBesideBar,
 * which erases the bar, prints, and redraws it from the figures Progress last stored. The summary
 * erases the bar for good. Elapsed time counts from the construction of the report, so rate and
 * duration include connecting and pauses.
 */
#include "app/batch_report.h"

#include <algorithm>

#include "app/session_log.h"
#include "app/terminal_text.h"

namespace {

// Decimal units, in steps of 1000: 1234567 is divided twice and gives "1.2 MB". The bound on
// `unit` keeps the index inside the table, so larger values stay in TB.
std::string FormatBytes(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string FormatDuration(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 gives "1:00"; 3725 gives "1:02:05".
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

BatchReport::BatchReport(const BatchStreams& streams, bool quiet, SessionLog* log)
    : streams_(streams), quiet_(quiet), log_(log) {}

double BatchReport::Seconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

void BatchReport::Line(const char* status, const std::string& server_path, const std::string& local_file,
                       const std::string& why) {
  const bool failure = status[0] == 'F';
  std::string text = std::string(status) + " " + TerminalSafe(server_path) + " <- " + TerminalSafe(local_file);
  if (!why.empty()) text += ": " + TerminalSafe(why);
  // Logged before the quiet check, which silences only the stream.
  if (log_) log_->Run(text);
  if (quiet_ && !failure) return;
  PrintBesideBar([&] {
    std::fprintf(streams_.out, "%s\n", text.c_str());
    std::fflush(streams_.out);
  });
}

void BatchReport::PrintBesideBar(const std::function<void()>& print) {
  // Read first, because ClearProgress resets the flag.
  const bool bar = bar_shown_;
  ClearProgress();
  print();
  if (bar) Progress(last_files_, last_bytes_, true);
}

void BatchReport::Note(const std::string& text) {
  if (log_) log_->Run(text);
  PrintBesideBar([&] { PrintNote(streams_.err, text); });
}

void BatchReport::Summary(const BatchTally& tally, bool dry_run) {
  ClearProgress();
  char text[256];
  if (dry_run)
    std::snprintf(text, sizeof text, "dry run: %zu files, %lld bytes would be uploaded, %zu unchanged, %zu failed",
                  tally.would_upload, static_cast<long long>(tally.bytes), tally.unchanged, tally.failed);
  else
    std::snprintf(text, sizeof text, "%zu files, %lld bytes uploaded, %zu unchanged, %zu failed in %.2f s",
                  tally.uploaded, static_cast<long long>(tally.bytes), tally.unchanged, tally.failed, Seconds());
  if (log_) log_->Run(text);
  if (quiet_) return;
  std::fprintf(streams_.out, "%s\n", text);
  std::fflush(streams_.out);
}

void BatchReport::Progress(size_t files_done, int64_t bytes, bool force) {
  // Stored before the early returns, so a redraw after a printed line shows the newest figures
  // even if this call draws nothing.
  last_files_ = files_done;
  last_bytes_ = bytes;
  if (!streams_.progress || quiet_) return;
  const auto now = Clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  const double seconds = Seconds();
  const double rate = seconds > 0 ? bytes / seconds : 0;
  // Goes by bytes, capped at 1 so the bar cannot outgrow its width; when the total is zero, by
  // files, and with no files it is full. Half done fills 12 of 24 places.
  const double fraction = total_bytes_ > 0 ? std::min(1.0, double(bytes) / double(total_bytes_))
                                           : (files_ == 0 ? 1.0 : double(files_done) / double(files_));
  constexpr int kWidth = 24;
  std::string bar(static_cast<size_t>(fraction * kWidth), '#');
  bar.resize(kWidth, '-');
  std::string left = "--:--";
  // Stays "--:--" while nothing is sent and once the total is reached, which also avoids a
  // division by zero.
  if (rate > 0 && total_bytes_ > bytes) left = FormatDuration((total_bytes_ - bytes) / rate);
  // The carriage return overwrites the previous bar, and the escape sequence erases what a longer
  // one left behind.
  std::fprintf(streams_.err, "\r[%s] %zu/%zu files  %s  %s/s  %s left\033[K", bar.c_str(), files_done, files_,
               FormatBytes(double(bytes)).c_str(), FormatBytes(rate).c_str(), left.c_str());
  std::fflush(streams_.err);
  bar_shown_ = true;
}

void BatchReport::ClearProgress() {
  // With no bar drawn, no control codes reach the error stream.
  if (!bar_shown_) return;
  std::fprintf(streams_.err, "\r\033[K");
  std::fflush(streams_.err);
  bar_shown_ = false;
}
