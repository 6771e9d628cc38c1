#include "ftp/reply_fit.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iterator>

namespace {

// What a command can be refused with: Any 4xx or 5xx, or only the refusals
// that say nothing about a file or a transfer (the command, the log-in, the
// service): a passive or port command never hears that a file is missing or
// that a transfer was cut short.
enum class Refusals { Any, OfTheCommand };

struct Answers {
  const char* verb;
  std::initializer_list<int> positive;
  Refusals refusals;
};

// A transfer: the data connection opens (1xx), the transfer ends; some
// servers end a store with 200 or 250 rather than 226.
#define TRANSFER_REPLIES 110, 120, 125, 150, 200, 226, 250

const Answers kAnswers[] = {
    {"USER", {230, 331, 332}, Refusals::Any},
    {"PASS", {202, 230, 332}, Refusals::Any},
    {"ACCT", {202, 230}, Refusals::Any},
    {"AUTH", {234, 334}, Refusals::Any},
    {"PBSZ", {200}, Refusals::Any},
    {"PROT", {200}, Refusals::Any},
    // Some servers name the new directory as PWD would.
    {"CWD", {200, 250, 257}, Refusals::Any},
    {"XCWD", {200, 250, 257}, Refusals::Any},
    {"CDUP", {200, 250, 257}, Refusals::Any},
    {"PWD", {257}, Refusals::Any},
    {"XPWD", {257}, Refusals::Any},
    {"MKD", {250, 257}, Refusals::Any},
    {"XMKD", {250, 257}, Refusals::Any},
    {"RMD", {200, 250}, Refusals::Any},
    {"DELE", {200, 250}, Refusals::Any},
    {"RNFR", {350}, Refusals::Any},
    {"RNTO", {200, 250}, Refusals::Any},
    {"REST", {200, 202, 350}, Refusals::Any},
    {"SIZE", {213}, Refusals::Any},
    {"MDTM", {200, 213, 250, 253}, Refusals::Any},
    {"MFMT", {200, 213, 250}, Refusals::Any},
    {"TYPE", {200}, Refusals::Any},
    {"MODE", {200}, Refusals::Any},
    {"STRU", {200}, Refusals::Any},
    {"NOOP", {200}, Refusals::Any},
    {"SYST", {215}, Refusals::Any},
    {"FEAT", {211}, Refusals::Any},
    {"PASV", {227}, Refusals::OfTheCommand},
    {"EPSV", {229}, Refusals::OfTheCommand},
    {"PORT", {200}, Refusals::OfTheCommand},
    {"EPRT", {200}, Refusals::OfTheCommand},
    {"STOR", {TRANSFER_REPLIES}, Refusals::Any},
    {"APPE", {TRANSFER_REPLIES}, Refusals::Any},
    {"STOU", {TRANSFER_REPLIES}, Refusals::Any},
    {"RETR", {TRANSFER_REPLIES}, Refusals::Any},
    {"LIST", {TRANSFER_REPLIES}, Refusals::Any},
    {"NLST", {TRANSFER_REPLIES}, Refusals::Any},
    {"MLSD", {TRANSFER_REPLIES}, Refusals::Any},
    {"MLST", {250}, Refusals::Any},
    {"STAT", {211, 212, 213}, Refusals::Any},
    {"QUIT", {200, 221}, Refusals::Any},
};

#undef TRANSFER_REPLIES

// The refusals any command can get: the service is closing, the data
// connection cannot be opened or is busy (some servers refuse a passive
// command so while a transfer runs), a local error, the command itself not
// understood, not allowed in this state, not implemented, or the user not
// logged in.
bool RefusesTheCommand(int code) {
  switch (code) {
    case 421: case 425: case 450: case 451:
    case 500: case 501: case 502: case 503: case 504: case 522: case 530: case 534:
      return true;
    default:
      return false;
  }
}

const Answers* Find(const std::string& verb) {
  const auto it = std::find_if(std::begin(kAnswers), std::end(kAnswers),
                               [&](const Answers& a) { return verb == a.verb; });
  return it == std::end(kAnswers) ? nullptr : &*it;
}

}  // namespace

std::string CommandVerb(const std::string& command) {
  std::string verb = command.substr(0, command.find(' '));
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
  return verb;
}

bool ReplyCanAnswer(const std::string& verb, int code) {
  const Answers* answers = Find(verb);
  if (answers == nullptr) return code >= 100 && code < 600;
  if (std::find(answers->positive.begin(), answers->positive.end(), code) != answers->positive.end()) return true;
  if (code < 400 || code >= 600) return false;
  return answers->refusals == Refusals::Any || RefusesTheCommand(code);
}

bool ReplyCanEndAcceptedTransfer(const std::string& verb, int code) {
  if (!ReplyCanAnswer(verb, code) || code < 200) return false;
  if (code < 400) return true;
  switch (code) {
    case 421: case 425: case 426: case 451: case 452:
    case 550: case 551: case 552: case 553:
      return true;
    default:
      return false;
  }
}
