#pragma once
// The certificates the user chose to trust always, one per host and port, in
// a small text file of the user's own, much like SSH's known hosts:
//
//   # comment
//   ftp.example.org:21 SHA256:<64 lower-case hex digits>
//   [2001:db8::1]:990 SHA256:...
//
// Comments, blank lines and lines this code cannot read are kept as they are
// when the file is rewritten, and otherwise ignored. The file is read afresh
// for every look-up, so two running programs see each other's answers.
#include <optional>
#include <string>
#include <vector>

#include "platform/config_folder.h"
#include "platform/trust_file.h"

// The canonical form of a SHA-256 fingerprint, "SHA256:" followed by 64
// lower-case hex digits, from the forms people copy: with or without the
// "SHA256:" prefix (any case), upper- or lower-case digits, pairs separated by
// colons or white space. Empty when the text is not a SHA-256 fingerprint.
std::string NormalizeFingerprint(const std::string& text);

// $XDG_CONFIG_HOME/selvaron/known_hosts (in SelvaronConfigFolder); when that variable is unset, empty
// or not an absolute path, $HOME/.config takes its place (and the password
// database's home folder when HOME is unset too). Empty when no home folder
// can be found.
std::string DefaultKnownHostsPath();

class KnownHosts {
 public:
  explicit KnownHosts(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The fingerprint kept for `host` and `port`, canonical; none when there is
  // none or the file cannot be read. Host names compare without regard to
  // case; an IPv6 literal is given without brackets.
  std::optional<std::string> Lookup(const std::string& host, int port) const;

  // Keeps `fingerprint` (any form NormalizeFingerprint takes) for `host` and
  // `port`: their line is replaced, or one is appended, by the trust files'
  // discipline (EditTrustFile: private folder and file, locked edit, whole
  // replacement). False, with the reason in `error`, when anything fails;
  // the previous file then stays as it was.
  [[nodiscard]] bool Remember(const std::string& host, int port, const std::string& fingerprint,
                              TrustFileError* error = nullptr) const;

  // The file and the folders above it, up to the user's home folder, that
  // someone other than the user may change (see TrustFilesOpenToOthers):
  // whoever can, can make this program trust a certificate of their choosing.
  std::vector<std::string> OpenToOthers() const;

 private:
  std::string path_;
};
