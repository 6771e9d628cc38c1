#pragma once
// The small list files the user's trust rests on (the certificates trusted
// always, the SSH host keys trusted here), kept by one discipline whatever
// the protocol:
// - a missing folder is made private (0700) before the file is touched;
// - an edit reads, changes and replaces the file as one step under the edit
//   lock (EditLock), so two programs trusting at once lose neither entry;
// - the new file (0600) replaces the old one only once it is complete on
//   disk; any failure leaves the old file as it was;
// - every failure is returned, typed, never swallowed: each surface words it
//   in its own language;
// - the places others may change are named, for a warning: whoever can
//   change them can make the program trust what they choose.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

enum class TrustFileFailure {
  kNone,
  kNoFolder,         // no home folder is known, so the file has no place
  kFolderNotMade,    // `place` is the folder that could not be made
  kBusy,             // another program held the edit lock for the whole wait; `place` is the file
  kUnreadable,       // `place` is the file
  kUnwritable,       // `place` is the file
  kUnusableServer,   // the server cannot be written as a line's name; `place` is the host
  kNotAFingerprint,  // `place` is the text given as a fingerprint
};

// The member's name, for traces and test output.
const char* TrustFileFailureName(TrustFileFailure failure);

struct TrustFileError {
  TrustFileFailure failure = TrustFileFailure::kNone;
  std::string place;
  int os_error = 0;  // errno; 0 when the system gave no reason
  int port = 0;      // for kUnusableServer: the port asked for, 0 when `place` holds it already

  bool Failed() const { return failure != TrustFileFailure::kNone; }
};

// "unwritable /path (Permission denied)": for traces and test output, not
// for the user, whom each surface tells in its own words.
std::ostream& operator<<(std::ostream& out, const TrustFileError& error);

// Whether `host` can stand as a line's name in either list: not empty, and
// nothing that would break the line apart, start a comment or be taken for
// the brackets around a host with its port.
bool IsWritableHost(const std::string& host);

// What an edit makes of the file's lines (without their line ends; none for
// a missing or empty file).
using TrustFileEdit = std::function<std::vector<std::string>(const std::vector<std::string>& lines)>;

// Replaces the file at `path` by what `edit` makes of its lines, under the
// discipline above. An empty `path` is kNoFolder. Nothing but the file and
// its missing folders is changed; on failure the file stays as it was.
TrustFileError EditTrustFile(const std::string& path, const TrustFileEdit& edit);

// The existing places among `files` and the folders above them, up to the
// user's home folder, that others may change (see PlacesOpenToOthers), each
// once, nearest first; empty paths are skipped.
std::vector<std::string> TrustFilesOpenToOthers(const std::vector<std::string>& files);
