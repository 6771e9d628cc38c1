/*
 * Builds the warning texts as plain lists of lines, which the caller gets back to print; nothing
 * here prints, asks or changes what is trusted. For a certificate, the fingerprint kept earlier
 * selects between the unknown and the changed text, and both share the same block of details. For
 * a host key, the status already set in it selects the text. The functions keep no state between
 * calls, so they can be called in any order.
 */
#include "app/certificate_explanation.h"

namespace {

std::vector<std::string> Details(const TlsCertificate& certificate) {
  return {"  subject: " + certificate.subject, "  issuer:  " + certificate.issuer,
          "  valid:   " + certificate.not_before + " to " + certificate.not_after};
}

std::vector<std::string> Unknown(const TlsCertificate& certificate) {
  std::vector<std::string> lines{"the server's certificate is not trusted (" + certificate.problem_text + ")"};
  // The loop keeps the returned list alive until it ends, and nobody else holds it, so its strings
  // can be moved out instead of copied.
  for (std::string& line : Details(certificate)) lines.push_back(std::move(line));
  lines.push_back("  SHA-256 fingerprint: " + certificate.fingerprint);
  lines.push_back("if that is the server's certificate, trust it with --trust-fingerprint " + certificate.fingerprint);
  return lines;
}

std::vector<std::string> Changed(const TlsCertificate& certificate, const std::string& kept) {
  std::vector<std::string> lines{
      "WARNING: the server's certificate CHANGED: it is not the one trusted always for this server (" +
      certificate.problem_text + ")"};
  for (std::string& line : Details(certificate)) lines.push_back(std::move(line));
  // Padded to the width of the label below, so that the two fingerprints stand under each other
  // and can be compared by eye.
  lines.push_back("  kept fingerprint:      " + kept);
  lines.push_back("  presented fingerprint: " + certificate.fingerprint);
  lines.push_back("someone may be between this computer and the server: check with the server's operator that "
                  "the presented fingerprint is the server's new one before trusting it");
  lines.push_back("only then trust it with --trust-fingerprint " + certificate.fingerprint);
  return lines;
}

}  // namespace

std::vector<std::string> ExplainRefusedCertificate(const TlsCertificate& certificate,
                                                   const std::optional<std::string>& kept) {
  // The fingerprints are compared as exact text, so both must be written in the same form: "AB"
  // kept and "ab" presented would count as changed. A certificate refused although its fingerprint
  // equals the kept one gets the unknown text, with its problem in the first line.
  if (kept && *kept != certificate.fingerprint) return Changed(certificate, *kept);
  return Unknown(certificate);
}

std::vector<std::string> WarnKnownHostsOpenToOthers(const std::vector<std::string>& places) {
  // Without this the heading would come back alone, warning of no place at all.
  if (places.empty()) return {};
  std::vector<std::string> lines{
      "warning: others may change the certificates trusted always, and so make this program trust any "
      "certificate; only you should be able to write to:"};
  for (const std::string& place : places) lines.push_back("  " + place);
  return lines;
}

std::vector<std::string> WarnHostKeysOpenToOthers(const std::vector<std::string>& places) {
  if (places.empty()) return {};
  std::vector<std::string> lines{
      "warning: others may change the SSH host keys trusted (the known hosts), and so make this program trust "
      "any server; only you should be able to write to:"};
  for (const std::string& place : places) lines.push_back("  " + place);
  return lines;
}

std::vector<std::string> ExplainRefusedHostKey(const HostKeyInfo& key) {
  const std::string presented = "  " + key.key_type + " " + key.fingerprint;
  // Every status other than kChanged falls through to the text for an unknown key.
  if (key.status == HostKeyStatus::kChanged)
    return {"WARNING: the server's host key CHANGED: it is not the one the known hosts keep for this server",
            presented,
            "someone may be between this computer and the server: check with the server's operator that "
            "this is the server's new key before trusting it",
            "only then trust it with --trust-fingerprint " + key.fingerprint};
  return {"the server's host key is not known", presented,
          "if that is the server's key, trust it with --trust-fingerprint " + key.fingerprint};
}
