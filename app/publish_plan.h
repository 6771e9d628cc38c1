#pragma once
// How an upload stored under its temporary name takes the place of the old
// file: a short sequence of renames and one removal, the same for every
// protocol. The plan sends nothing itself; its owner carries out Current()
// and reports the server's answer, until the plan is Published or Failed.
//
// The old file is never removed before the new one stands under its name.
// The upload is renamed over it; a server that will not rename over an
// existing file gets the old one renamed aside first, removed only once the
// new one is in place, and renamed back when the new one cannot follow. Only
// a file goes aside, never a directory of that name: its size is asked
// first. A server that refuses renames altogether refuses the first one
// aside too, so the file fails with the old one untouched.
//
// Where the session states that a rename replaces an existing file in one
// step, a refused rename over the old file is a refusal of the upload
// itself: nothing is moved aside.
//
// A connection lost while the old file may be aside (the server may have
// moved it before the line dropped) leaves OldMayBeAside(): the next plan
// for that file, or the removal of its temporary file, starts by renaming it
// back.
#include <string>

#include "model/remote_session.h"

class PublishPlan {
 public:
  struct Action {
    enum class Kind { kRename, kAskSize, kRemove, kPublished, kFailed };
    Kind kind = Kind::kRename;
    // kRename: from -> to; kAskSize: the file whose size tells that it is
    // one (a server that cannot tell answers done); kRemove: the file to
    // remove.
    std::string from;
    std::string to;
  };
  // What the server made of an action: done, refused on a connection that
  // stays, or the connection is gone.
  enum class Answer { kDone, kRefused, kLost };

  // Names as the owner's session takes them: the upload's temporary file,
  // the old file it replaces, and the name the old one takes aside.
  PublishPlan(std::string temporary, std::string target, std::string aside, bool old_may_be_aside,
              bool rename_replaces = false);

  Action Current() const;
  // `outcome` and `reply`: the request's result and the server's answer,
  // kept for the reason of a failure.
  void Answered(Answer answer, RemoteOutcome outcome, const std::string& reply);

  // Once Failed: why, and the outcome that decides whether another attempt
  // may help.
  const std::string& Why() const { return why_; }
  RemoteOutcome FailureOutcome() const { return failure_outcome_; }
  // Once Published: what is left to say, if anything (an old file the
  // server would not remove).
  const std::string& Note() const { return note_; }
  bool OldMayBeAside() const { return old_aside_; }

 private:
  enum class State { kRestore, kOver, kCheckOld, kAside, kOverAgain, kBack, kDropAside, kPublished, kFailed };

  void Fail(const std::string& why, RemoteOutcome outcome);
  void Lost(RemoteOutcome outcome, const std::string& reply);

  std::string temporary_, target_, aside_;
  State state_;
  bool old_aside_;  // the old file is, or may be, under the aside name
  bool rename_replaces_;
  std::string refusal_;  // the server's answer to the rename over the old file
  RemoteOutcome refusal_outcome_ = RemoteOutcome::kDone;
  std::string why_;
  RemoteOutcome failure_outcome_ = RemoteOutcome::kDone;
  std::string note_;
};
