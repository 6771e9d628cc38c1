/*
 * Offered hash commands are collected first and then matched against a fixed preference list, so
 * the server's order does not decide which one is used. The command and its digest are set
 * together or both stay empty. Finding a digest in a reply does not depend on that choice; it goes
 * by the word's shape alone.
 */
#include "model/ftp_features.h"

#include "model/digest_names.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The selected algorithm of "HASH SHA-1;SHA-256*;MD5" (marked with '*'), as
// OpenSSL names it; empty when none we know is selected.
std::string SelectedHashAlgorithm(const std::string& list) {
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ';');) {
    if (item.empty() || item.back() != '*') continue;
    item.pop_back();
    // The labels are in capitals, so the list must have gone through Upper before.
    for (const HashAlgorithm& algorithm : kHashAlgorithms)
      if (item == algorithm.label) return algorithm.digest;
  }
  return "";
}

// Better digests first; HASH only with an algorithm we can compute.
struct HashChoice {
  const char* command;
  // Empty when the server's own selection decides, as for HASH.
  const char* digest;
};
constexpr HashChoice kHashPreference[] = {{"XSHA256", "SHA256"}, {"HASH", ""}, {"XSHA1", "SHA1"}, {"XMD5", "MD5"}};

}  // namespace

ServerFeatures ParseFeatures(const std::vector<std::string>& lines) {
  ServerFeatures features;
  std::vector<std::pair<std::string, std::string>> offered;  // command, digest
  for (const std::string& raw : lines) {
    // Feature lines start with a blank; the first and last carry the code.
    if (raw.empty() || raw[0] != ' ') continue;
    std::stringstream line(raw);
    std::string word, rest;
    line >> word >> rest;
    word = Upper(word);
    if (word == "REST" && Upper(rest) == "STREAM") features.rest_stream = true;
    if (word == "HASH") offered.emplace_back(word, SelectedHashAlgorithm(Upper(rest)));
    if (word == "XSHA256" || word == "XSHA1" || word == "XMD5") offered.emplace_back(word, "");
  }
  for (const HashChoice& choice : kHashPreference) {
    const auto found = std::find_if(offered.begin(), offered.end(),
                                    [&](const auto& o) { return o.first == choice.command; });
    if (found == offered.end()) continue;
    // The table's digest wins; only HASH takes the one found in its feature line.
    const std::string digest = *choice.digest ? choice.digest : found->second;
    // HASH without a usable selection is passed over: with "HASH CRC32*" and XMD5 offered, the
    // result is XMD5 with MD5.
    if (digest.empty()) continue;
    features.hash_command = choice.command;
    features.digest = digest;
    break;
  }
  return features;
}

std::string DigestInReply(const std::string& reply) {
  // Skips the three-digit code and its separator; the length check keeps substr from throwing on a
  // shorter reply.
  std::stringstream words(reply.size() > 4 ? reply.substr(4) : "");
  for (std::string word; words >> word;) {
    // 32 digits is the length of an MD5, the shortest digest known here, so a short number such as
    // a file size does not pass. The first match wins, before any file name that follows it.
    const bool hex = word.size() >= 32 && std::all_of(word.begin(), word.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                     });
    if (!hex) continue;
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
  }
  return "";
}
