/*
 * Works as a state machine that puts an uploaded file in the place of an old one. Current()
 * translates the state into the next request, and Answered() moves the state on by the server's
 * answer, so the owner calls them in turn until Current() gives kPublished or kFailed. With names
 * t, f and o, a server that will not overwrite leads through t to f refused, size of f, f to o, t
 * to f, remove o. old_aside_ follows the old file on the way and outlasts a failure, for the next
 * plan to start from.
 */
#include "app/publish_plan.h"

#include <utility>

namespace {

using Action = PublishPlan::Action;

Action Rename(const std::string& from, const std::string& to) { return {Action::Kind::kRename, from, to}; }

}  // namespace

PublishPlan::PublishPlan(std::string temporary, std::string target, std::string aside, bool old_may_be_aside,
                         bool rename_replaces)
    : temporary_(std::move(temporary)),
      target_(std::move(target)),
      aside_(std::move(aside)),
      state_(old_may_be_aside ? State::kRestore : State::kOver),
      old_aside_(old_may_be_aside),
      rename_replaces_(rename_replaces) {}

PublishPlan::Action PublishPlan::Current() const {
  switch (state_) {
    case State::kRestore:
    case State::kBack: return Rename(aside_, target_);
    case State::kOver:
    case State::kOverAgain: return Rename(temporary_, target_);
    case State::kCheckOld: return {Action::Kind::kAskSize, target_, {}};
    case State::kAside: return Rename(target_, aside_);
    case State::kDropAside: return {Action::Kind::kRemove, aside_, {}};
    case State::kPublished: return {Action::Kind::kPublished, {}, {}};
    case State::kFailed: break;
  }
  return {Action::Kind::kFailed, {}, {}};
}

void PublishPlan::Answered(Answer answer, RemoteOutcome outcome, const std::string& reply) {
  // A connection lost while the leftover is being removed is no failure, as the new file already
  // stands; it falls through and ends as published with a note.
  if (answer == Answer::kLost && state_ != State::kDropAside) return Lost(outcome, reply);
  const bool done = answer == Answer::kDone;
  switch (state_) {
    case State::kRestore:
      // Refused: the old file never left its name, or a rename over it got
      // through before the line dropped; either way it is not aside.
      old_aside_ = false;
      // Done and refused both lead here; only a lost connection, handled above, keeps old_aside_
      // set for another try.
      state_ = State::kOver;
      return;
    case State::kOver:
      if (done) {
        state_ = State::kPublished;
        return;
      }
      if (rename_replaces_)
        return Fail("the server refuses to rename the upload to its name (" + reply + "); the old file is left as it was",
                    outcome);
      // Kept because a later failure reports this first refusal and its outcome, not just the
      // answer to the step that ended the plan.
      refusal_ = reply;
      refusal_outcome_ = outcome;
      state_ = State::kCheckOld;
      return;
    case State::kCheckOld:
      if (done) {
        state_ = State::kAside;
        return;
      }
      return Fail("the server refuses to rename the upload to its name (" + refusal_ +
                      "), and holds no file there to move aside (" + reply + ")",
                  refusal_outcome_);
    case State::kAside:
      if (done) {
        old_aside_ = true;
        state_ = State::kOverAgain;
        return;
      }
      return Fail("the server refuses to rename the upload over the old file (" + refusal_ +
                      ") and to rename the old file aside (" + reply + "); the old file is left as it was",
                  refusal_outcome_);
    case State::kOverAgain:
      if (done) {
        state_ = State::kDropAside;
        return;
      }
      // Replaces the refusal of the first attempt, so the messages after the rename back quote
      // this one.
      refusal_ = reply;
      refusal_outcome_ = outcome;
      state_ = State::kBack;
      return;
    case State::kBack:
      if (done) {
        // The rename back succeeded, so its own outcome would say done; the failure takes the
        // outcome of the refused upload rename instead.
        old_aside_ = false;
        return Fail("the server refuses to rename the upload to the old file's name (" + refusal_ +
                        "); the old file is back in place",
                    refusal_outcome_);
      }
      // old_aside_ stays true here, so OldMayBeAside() tells the owner that the old file still
      // waits under its other name.
      return Fail("the server refuses to rename the upload to the old file's name (" + refusal_ +
                      "); the old file is left as " + aside_ + ": renaming it back was refused (" + reply + ")",
                  refusal_outcome_);
    case State::kDropAside:
      // The new file is in place whatever the answer: the old one is only
      // left over, never to be renamed back.
      old_aside_ = false;
      if (!done) note_ = "the old file is left as " + aside_ + ": " + reply;
      state_ = State::kPublished;
      return;
    case State::kPublished:
    case State::kFailed: return;
  }
}

void PublishPlan::Fail(const std::string& why, RemoteOutcome outcome) {
  why_ = why;
  failure_outcome_ = outcome;
  state_ = State::kFailed;
}

void PublishPlan::Lost(RemoteOutcome outcome, const std::string& reply) {
  // The server may have carried out the rename the answer was lost for.
  if (state_ == State::kAside) old_aside_ = true;
  Fail("cannot rename the upload over the old file: " + reply, outcome);
}
