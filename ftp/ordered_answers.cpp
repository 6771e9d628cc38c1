#include "ftp/ordered_answers.h"

#include <array>

#include "ftp/reply_codes.h"
#include "ftp/reply_parsing.h"

namespace {

// A reply of the right code whose text is not what the question asks for
// belongs to some other command: it counts as such a reply would.
constexpr int kCodeWrongShape = 200;

// The welcomes of vsftpd, ProFTPD, Pure-FTPd and pyftpdlib as shipped: each
// runs one session's commands strictly one after the other. A welcome an
// administrator rewrote loses nothing but speed.
constexpr std::array kInOrderServers = {"(vsFTPd ", "ProFTPD", "Pure-FTPd", "pyftpdlib "};

int CodeOf(const std::string& reply, int64_t value) {
  const int code = ReplyCodeOf(reply);
  if (code != kCodeFileStatus) return code == 0 ? kCodeWrongShape : code;
  return value < 0 ? kCodeWrongShape : 0;
}

// A time has exactly fourteen digits before any fraction; a size that
// happened to parse as one is not taken for it.
bool LooksLikeTime(const std::string& reply) {
  const size_t start = reply.find_first_not_of(' ', 3);
  if (start == std::string::npos) return false;
  const size_t end = reply.find_first_not_of("0123456789", start);
  return (end == std::string::npos ? reply.size() : end) - start == 14;
}

}  // namespace

bool AnswersInOrder(const std::string& welcome) {
  for (const char* name : kInOrderServers) {
    if (welcome.find(name) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> OrderedQuestions(const std::vector<std::string>& paths) {
  std::vector<std::string> commands;
  for (const std::string& path : paths) {
    commands.push_back("SIZE " + path);
    commands.push_back("MDTM " + path);
  }
  return commands;
}

std::vector<NamedFacts> PairOrderedAnswers(size_t paths, const std::vector<std::string>& finals) {
  std::vector<NamedFacts> facts(paths);
  for (size_t i = 0; i < paths; ++i) {
    if (2 * i + 1 >= finals.size()) {
      facts[i].code = kCodeWrongShape;  // no answer came: nothing to trust
      continue;
    }
    const std::string& size_reply = finals[2 * i];
    const std::string& time_reply = finals[2 * i + 1];
    const int64_t size = ParseSizeReply(size_reply);
    const int64_t time = LooksLikeTime(time_reply) ? ParseMdtmReply(time_reply) : -1;
    const int size_code = CodeOf(size_reply, size);
    const int time_code = CodeOf(time_reply, time);
    // An answer of the wrong shape outweighs a refusal: the replies are out
    // of step, and no refusal among them can be trusted either.
    const bool stray = (size_code != 0 && size_code < kCodeFirstTransientError) ||
                       (time_code != 0 && time_code < kCodeFirstTransientError);
    if (stray) {
      facts[i].code = size_code != 0 && size_code < kCodeFirstTransientError ? size_code : time_code;
    } else if (size_code != 0 || time_code != 0) {
      facts[i].code = size_code != 0 ? size_code : time_code;
    } else {
      facts[i] = {.code = 0, .size = size, .time = time};
    }
  }
  return facts;
}
