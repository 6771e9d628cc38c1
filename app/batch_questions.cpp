// --only-changed over a long round trip: the size and time of a file are
// asked together with those of the files after it, in one go, so a run of
// unchanged files costs a round trip per many files, not one or two per
// file. Only where the session pairs each answer with its file; elsewhere
// they are asked one at a time. Only while no store runs: some servers
// answer a request that comes during a store before the store's own end.
#include "app/batch_session.h"

#include <algorithm>

namespace batch {

const FileAnswer* BatchRun::KnownAnswer(size_t index, Fact fact) const {
  const auto facts = facts_.find(index);
  if (facts == facts_.end() || facts->second.pending) return nullptr;
  const std::optional<FileAnswer>& answer = fact == Fact::Size ? facts->second.size : facts->second.time;
  return answer ? &*answer : nullptr;
}

// The current entry's file and those of the entries after it that are free
// to go, asked at once; false where the server gets one question at a time.
bool BatchRun::AskAhead(Worker& w) {
  if (Lacks(Extra::AtOnce) || !w.session->Offers(RemoteAbility::kStatMany)) return false;
  std::vector<std::string> paths;
  std::set<std::string> names;
  w.job.questions.clear();
  AddQuestion(w, *w.job.entry, paths, names);
  for (size_t index : queue_.PeekAhead(Clock::now(), kQuestionsAtOnce)) {
    if (paths.size() >= kQuestionsAtOnce) break;
    if (facts_.count(index) == 0) AddQuestion(w, index, paths, names);
  }
  if (paths.empty()) return false;
  for (size_t index : w.job.questions) facts_[index] = ServerFacts{};
  Start(w, Step::StatMany, [&] { w.session->StatManyAsync(paths); });
  return true;
}

// Entry `index`'s file, where its comparison needs the server's answer as
// far as it is known now: a file its directory's listing shows at the same
// size, or any where the listing failed or is not offered. An entry whose
// directory is not listed yet, or that goes up anyway, asks nothing. Two
// files of one name never go in one burst: an answer that names the file
// by its last part only must point at one of them.
void BatchRun::AddQuestion(Worker& w, size_t index, std::vector<std::string>& paths, std::set<std::string>& names) {
  const UploadEntry& entry = queue_[index];
  if (entry.attempts > 0 || entry.size < 0 || entry.mtime < 0 || entry.server_dir.empty()) return;
  const auto dir = directories_.find(entry.server_dir);
  if (dir != directories_.end() && dir->second.known) {
    const auto listed = dir->second.sizes.find(entry.name);
    if (listed == dir->second.sizes.end() || listed->second != entry.size) return;
  } else if (dir == directories_.end() && !Lacks(Extra::Listing)) {
    return;
  }
  if (!names.insert(entry.name).second) return;
  paths.push_back(NameFrom(w, entry));
  w.job.questions.push_back(index);
}

void BatchRun::AnswersCame(Worker& w, const RemoteResult& result) {
  const std::vector<RemoteFacts> answers = result.Done() ? w.session->ManyFacts() : std::vector<RemoteFacts>{};
  const bool unknown =
      std::any_of(answers.begin(), answers.end(), [](const RemoteFacts& a) { return UnknownToServer(a.outcome); });
  if (answers.size() != w.job.questions.size() || unknown) {
    ForgetQuestions(w);
    if (!w.session->Connected()) return FailOnReply(w, result);
    lacking_.insert(Extra::AtOnce);
    return CompareWithServer(w);
  }
  if (OutOfStep(w, answers)) return;
  for (size_t i = 0; i < answers.size(); ++i) {
    const RemoteFacts& answer = answers[i];
    facts_[w.job.questions[i]] = {.pending = false,
                                  .size = FileAnswer{.outcome = answer.outcome, .value = answer.size},
                                  .time = FileAnswer{.outcome = answer.outcome, .value = answer.time}};
  }
  w.job.questions.clear();
  CompareWithServer(w);
}

// An answer that cannot be its file's belongs to some other request: this
// connection's answers no longer pair with its requests.
bool BatchRun::OutOfStep(Worker& w, const std::vector<RemoteFacts>& answers) {
  const bool stray = std::any_of(answers.begin(), answers.end(),
                                 [](const RemoteFacts& a) { return a.outcome == RemoteOutcome::kOutOfStep; });
  if (!stray) return false;
  ForgetQuestions(w);
  lacking_.insert(Extra::AtOnce);
  report_.Note("connection " + std::to_string(w.number) +
               ": the server answered questions sent together out of step; one at a time from now on");
  queue_.PutBack(*w.job.entry, Clock::now());
  Reopen(w, Clock::now());
  return true;
}

void BatchRun::ForgetQuestions(Worker& w) {
  for (size_t index : w.job.questions) facts_.erase(index);
  w.job.questions.clear();
}

}  // namespace batch
