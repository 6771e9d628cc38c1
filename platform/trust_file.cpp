/*
 * Turns a change to a small line-based file into one locked read, edit and replace, and reports
 * each failure as a value. EditTrustFile makes the missing folders, then EditLocked takes the
 * lock, reads the lines, passes them to the caller's function and writes back the result. The
 * first step that fails ends the edit, so later steps never run on missing input.
 */
#include "platform/trust_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>

#include "platform/config_folder.h"
#include "platform/edit_lock.h"
#include "platform/line_file.h"
#include "platform/open_to_others.h"

namespace {

// How long an edit waits for another program's edit to finish: an edit takes
// milliseconds, so only a program stuck while holding the lock waits it out.
constexpr std::chrono::seconds kEditWait{5};

TrustFileError Failure(TrustFileFailure failure, std::string place, int os_error = 0) {
  return {.failure = failure, .place = std::move(place), .os_error = os_error};
}

// Why the edit must not go on under `lock`; kNone when it may.
TrustFileError LockFailure(const EditLock& lock, const std::string& path) {
  if (lock.Usable()) return {};
  // A busy lock carries no system error, so os_error stays 0; other unusable states pass on the
  // lock's own.
  if (lock.state() == EditLock::State::kBusy) return Failure(TrustFileFailure::kBusy, path);
  return Failure(TrustFileFailure::kUnwritable, path, lock.error());
}

TrustFileError EditLocked(const std::string& path, const TrustFileEdit& edit) {
  // Held until return, so `edit` runs under the lock too and a slow one uses up other programs'
  // wait.
  const EditLock lock(path, kEditWait);
  if (TrustFileError refused = LockFailure(lock, path); refused.Failed()) return refused;
  std::vector<std::string> lines;
  // Returning here keeps a failed read from being edited as an empty list and written over the
  // real entries.
  if (const int failure = ReadLineFile(path, lines)) return Failure(TrustFileFailure::kUnreadable, path, failure);
  if (const int failure = ReplaceLineFile(path, edit(lines)))
    return Failure(TrustFileFailure::kUnwritable, path, failure);
  return {};
}

}  // namespace

const char* TrustFileFailureName(TrustFileFailure failure) {
  switch (failure) {
    case TrustFileFailure::kNone:
      return "none";
    case TrustFileFailure::kNoFolder:
      return "no folder";
    case TrustFileFailure::kFolderNotMade:
      return "folder not made";
    case TrustFileFailure::kBusy:
      return "busy";
    case TrustFileFailure::kUnreadable:
      return "unreadable";
    case TrustFileFailure::kUnwritable:
      return "unwritable";
    case TrustFileFailure::kUnusableServer:
      return "unusable server";
    case TrustFileFailure::kNotAFingerprint:
      return "not a fingerprint";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // about an unhandled new one.
  return "?";
}

bool IsWritableHost(const std::string& host) {
  if (host.empty()) return false;
  // Unsigned matters: the UTF-8 byte 0xC3 is 195 here, but as a signed char it would be -61 and
  // refused as a control character.
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || c == '#' || c == '[' || c == ']') return false;
  return true;
}

std::ostream& operator<<(std::ostream& out, const TrustFileError& error) {
  out << TrustFileFailureName(error.failure);
  if (!error.place.empty()) out << " " << error.place;
  // Zero fields are left out: kUnusableServer with place "a#b" and port 2222 prints "unusable
  // server a#b port 2222".
  if (error.port) out << " port " << error.port;
  if (error.os_error) out << " (" << std::strerror(error.os_error) << ")";
  return out;
}

TrustFileError EditTrustFile(const std::string& path, const TrustFileEdit& edit) {
  if (path.empty()) return Failure(TrustFileFailure::kNoFolder, {});
  std::string folder;
  if (const int failure = MakeFoldersOf(path, folder))
    return Failure(TrustFileFailure::kFolderNotMade, folder, failure);
  return EditLocked(path, edit);
}

std::vector<std::string> TrustFilesOpenToOthers(const std::vector<std::string>& files) {
  std::vector<std::string> places;
  for (const std::string& path : files) {
    if (path.empty()) continue;
    // Files sharing a folder would repeat it: {A, H} followed by {B, H} gives A, H, B, in order of
    // first sight.
    for (const std::string& place : PlacesOpenToOthers(path, HomeFolder()))
      if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return places;
}
