// --only-changed over a long round trip: the size and time of a file are
// asked together with those of the files after it, in one go, so a run of
// unchanged files costs a round trip per many files, not one or two per
// file. Only while no store runs: some servers answer a command that comes
// during a store before the store's own final reply, which would pair the
// replies with the wrong commands.
#include "app/batch_session.h"

#include "ftp/reply_codes.h"

namespace batch {

const FileAnswer* BatchRun::KnownAnswer(size_t index, FileQuestion::Asks asks) const {
  const auto facts = facts_.find(index);
  if (facts == facts_.end() || facts->second.pending) return nullptr;
  const std::optional<FileAnswer>& answer =
      asks == FileQuestion::Asks::kSize ? facts->second.size : facts->second.time;
  return answer ? &*answer : nullptr;
}

// The questions of the current entry and of the entries after it that are
// free to go; false when there would be only one, which goes alone.
bool BatchRun::AskAhead(Worker& w) {
  if (Lacks(Extra::AtOnce)) return false;
  std::vector<FileQuestion> questions;
  w.job.questions.clear();
  AddQuestions(w, *w.job.entry, questions);
  for (size_t index : queue_.PeekAhead(Clock::now(), kQuestionsAtOnce)) {
    if (questions.size() >= kQuestionsAtOnce) break;
    if (facts_.count(index) == 0) AddQuestions(w, index, questions);
  }
  if (questions.size() < 2) {
    w.job.questions.clear();
    return false;
  }
  for (const auto& [index, asks] : w.job.questions) facts_[index] = ServerFacts{};
  Start(w, Step::Ask, [&] { w.client->AskAsync(questions); });
  return true;
}

// What the comparison of entry `index` will ask, as far as it is known now:
// the time of a file its directory's listing shows at the same size; size
// and time where the listing failed or is not offered. An entry whose
// directory is not listed yet, or that goes up anyway, asks nothing.
void BatchRun::AddQuestions(Worker& w, size_t index, std::vector<FileQuestion>& questions) {
  const UploadEntry& entry = queue_[index];
  if (entry.attempts > 0 || entry.size < 0 || entry.mtime < 0 || entry.server_dir.empty()) return;
  bool size = false;
  const auto dir = directories_.find(entry.server_dir);
  if (dir != directories_.end() && dir->second.known) {
    const auto listed = dir->second.sizes.find(entry.name);
    if (listed == dir->second.sizes.end() || listed->second != entry.size) return;
  } else if (dir != directories_.end() || Lacks(Extra::Stat)) {
    if (Lacks(Extra::Size)) return;
    size = true;
  } else {
    return;
  }
  const std::string path = NameFrom(w, entry);
  if (size) {
    questions.push_back({.asks = FileQuestion::Asks::kSize, .path = path});
    w.job.questions.emplace_back(index, FileQuestion::Asks::kSize);
  }
  if (Lacks(Extra::Mdtm)) return;
  questions.push_back({.asks = FileQuestion::Asks::kTime, .path = path});
  w.job.questions.emplace_back(index, FileQuestion::Asks::kTime);
}

void BatchRun::AnswersCame(Worker& w, uint16_t error) {
  const std::vector<FileAnswer> answers = error == 0 ? w.client->FileAnswers() : std::vector<FileAnswer>{};
  if (answers.size() != w.job.questions.size()) {
    ForgetQuestions(w);
    if (!w.client->Connected()) return FailOnReply(w, error);
    lacking_.insert(Extra::AtOnce);
    return CompareWithServer(w);
  }
  // A reply that is neither an answer nor a refusal belongs to some other
  // command: this connection's replies no longer pair with its commands.
  for (const FileAnswer& answer : answers) {
    if (answer.code == 0 || answer.code >= kCodeFirstTransientError) continue;
    ForgetQuestions(w);
    lacking_.insert(Extra::AtOnce);
    report_.Note("connection " + std::to_string(w.number) +
                 ": the server answered questions sent together out of step; one at a time from now on");
    queue_.PutBack(*w.job.entry, Clock::now());
    return Reopen(w, Clock::now());
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    const auto& [index, asks] = w.job.questions[i];
    ServerFacts& facts = facts_[index];
    facts.pending = false;
    (asks == FileQuestion::Asks::kSize ? facts.size : facts.time) = answers[i];
  }
  w.job.questions.clear();
  CompareWithServer(w);
}

void BatchRun::ForgetQuestions(Worker& w) {
  for (const auto& question : w.job.questions) facts_.erase(question.first);
  w.job.questions.clear();
}

}  // namespace batch
