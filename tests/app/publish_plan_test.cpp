/*
 * Runs PublishPlan, which decides step by step how an uploaded temporary file takes over its final
 * name, against scripted server answers. The plan does no transfers itself: the test reads
 * Current, notes the action, and hands back an answer through Answered until the script ends. Each
 * row then fixes the whole sequence of actions, the end reached, whether the old file may still
 * lie under its aside name, and what is said about it. No server or file is involved, so a row is
 * the complete history of one publish.
 */
#include "app/publish_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = PublishPlan::Action::Kind;
using Answer = PublishPlan::Answer;

// The server's answers, one letter each: d done, r refused, l connection lost.
Answer AnswerFor(char letter) {
  // Any letter other than d or r counts as a lost connection, so a mistyped script does not show
  // up as an error here.
  return letter == 'd' ? Answer::kDone : letter == 'r' ? Answer::kRefused : Answer::kLost;
}

// An action as the row writes it: "tmp>x" renames, "?x" asks the size, "-a"
// removes.
std::string Written(const PublishPlan::Action& action) {
  if (action.kind == Kind::kRename) return action.from + ">" + action.to;
  return (action.kind == Kind::kAskSize ? "?" : "-") + action.from;
}

// One scripted publish, with the names tmp for the upload, x for the target and old for the old
// file moved aside.
struct Row {
  const char* name;
  // True when an earlier, interrupted attempt may have left the old file aside; the plan then
  // begins with "old>x". A refusal of that is no failure, as the file may never have been moved.
  bool old_aside_before = false;
  // One letter for each action, in order. In "rdddd" the rename over x is refused, the size
  // question shows a file there, x moves to old, tmp takes its name, and old is removed.
  const char* answers;
  std::vector<std::string> actions;
  Kind end;
  // Stays false for a published row even where old could not be removed: starting again with the
  // flag set would rename the old file back over the new one.
  bool old_aside_after = false;
  const char* says = "";  // in the reason of a failure, or the note of a publish
  // Not simply the last answer: in "rddrd" putting the old file back succeeds, yet the publish
  // counts as refused because of the fourth answer.
  RemoteOutcome outcome = RemoteOutcome::kDone;  // of a failure
  bool rename_replaces = false;  // as the session states
};

// The old file is never removed before the new one stands under its name,
// whatever the server answers.
TEST(PublishPlan, EveryAnswerLeavesTheOldFileOrTheNewOneUnderTheName) {
  const Row rows[] = {
      {.name = "rename over the old file", .answers = "d", .actions = {"tmp>x"}, .end = Kind::kPublished},
      {.name = "refused over it: the old one aside, removed once the new one is in",
       .answers = "rdddd",
       .actions = {"tmp>x", "?x", "x>old", "tmp>x", "-old"},
       .end = Kind::kPublished},
      {.name = "no renames at all: nothing touched",
       .answers = "rdr",
       .actions = {"tmp>x", "?x", "x>old"},
       .end = Kind::kFailed,
       .says = "refuses to rename the upload over the old file (550 first) and to rename the old file aside (550 "
               "third); the old file is left as it was",
       .outcome = RemoteOutcome::kRefused},
      {.name = "no file under the name (none, or a directory): nothing moved",
       .answers = "rr",
       .actions = {"tmp>x", "?x"},
       .end = Kind::kFailed,
       .says = "refuses to rename the upload to its name (550 first), and holds no file there to move aside (550 "
               "second)",
       .outcome = RemoteOutcome::kRefused},
      {.name = "the new one cannot follow: the old one back",
       .answers = "rddrd",
       .actions = {"tmp>x", "?x", "x>old", "tmp>x", "old>x"},
       .end = Kind::kFailed,
       .says = "(550 fourth); the old file is back in place",
       .outcome = RemoteOutcome::kRefused},
      {.name = "nor the old one back: said where it is",
       .answers = "rddrr",
       .actions = {"tmp>x", "?x", "x>old", "tmp>x", "old>x"},
       .end = Kind::kFailed,
       .old_aside_after = true,
       .says = "the old file is left as old: renaming it back was refused (550 fifth)",
       .outcome = RemoteOutcome::kRefused},
      {.name = "the old one not removed: published, and said",
       .answers = "rdddr",
       .actions = {"tmp>x", "?x", "x>old", "tmp>x", "-old"},
       .end = Kind::kPublished,
       .says = "the old file is left as old: 550 fifth"},
      {.name = "lost at the rename over: the old file untouched",
       .answers = "l",
       .actions = {"tmp>x"},
       .end = Kind::kFailed,
       .outcome = RemoteOutcome::kLost},
      {.name = "lost while moving it aside: it may be there",
       .answers = "rdl",
       .actions = {"tmp>x", "?x", "x>old"},
       .end = Kind::kFailed,
       .old_aside_after = true,
       .outcome = RemoteOutcome::kLost},
      {.name = "lost after the new one went in: published, the old one only left over",
       .answers = "rdddl",
       .actions = {"tmp>x", "?x", "x>old", "tmp>x", "-old"},
       .end = Kind::kPublished,
       .says = "the old file is left as old"},
      {.name = "after a cut: the old one back first",
       .old_aside_before = true,
       .answers = "dd",
       .actions = {"old>x", "tmp>x"},
       .end = Kind::kPublished},
      {.name = "after a cut that had not moved it",
       .old_aside_before = true,
       .answers = "rrdddd",
       .actions = {"old>x", "tmp>x", "?x", "x>old", "tmp>x", "-old"},
       .end = Kind::kPublished},
      {.name = "a session whose rename replaces: a refusal is the upload's, nothing moved aside",
       .answers = "r",
       .actions = {"tmp>x"},
       .end = Kind::kFailed,
       .says = "refuses to rename the upload to its name (550 first); the old file is left as it was",
       .outcome = RemoteOutcome::kRefused,
       .rename_replaces = true},
      {.name = "after a cut, lost again before the old one is back",
       .old_aside_before = true,
       .answers = "l",
       .actions = {"old>x"},
       .end = Kind::kFailed,
       .old_aside_after = true,
       .outcome = RemoteOutcome::kLost},
  };
  // Numbered so that a reason shows which answer it quotes. The longest script, "rrdddd", uses all
  // six; a longer one needs more entries here.
  const char* replies[] = {"550 first", "550 second", "550 third", "550 fourth", "550 fifth", "550 sixth"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PublishPlan plan("tmp", "x", "old", row.old_aside_before, row.rename_replaces);
    std::vector<std::string> actions;
    for (size_t i = 0; row.answers[i] != '\0'; ++i) {
      const PublishPlan::Action action = plan.Current();
      // The plan must not end while answers are left, or the row would describe steps that are
      // never taken.
      ASSERT_NE(action.kind, Kind::kPublished) << "ended after " << i;
      ASSERT_NE(action.kind, Kind::kFailed) << "ended after " << i;
      actions.push_back(Written(action));
      const Answer answer = AnswerFor(row.answers[i]);
      plan.Answered(answer,
                    answer == Answer::kDone   ? RemoteOutcome::kDone
                    : answer == Answer::kLost ? RemoteOutcome::kLost
                                              : RemoteOutcome::kRefused,
                    replies[i]);
    }
    EXPECT_EQ(actions, row.actions);
    // Checked once the answers run out, so a plan that still wants another step fails here.
    EXPECT_EQ(plan.Current().kind, row.end);
    EXPECT_EQ(plan.OldMayBeAside(), row.old_aside_after);
    const std::string& said = row.end == Kind::kFailed ? plan.Why() : plan.Note();
    // An empty text is found in any string, so a failure row without one leaves the reason
    // unchecked. A published row without one must have an empty note, as checked next.
    EXPECT_NE(said.find(row.says), std::string::npos) << said;
    if (row.end == Kind::kPublished && row.says[0] == '\0') {
      EXPECT_EQ(said, "");
    }
    if (row.end == Kind::kFailed) {
      EXPECT_EQ(plan.FailureOutcome(), row.outcome);
    }
  }
}

}  // namespace
