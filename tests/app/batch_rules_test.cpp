// The rules the batch run keeps above the session, whatever protocol runs
// below: the comparison of --only-changed, --verify, publishing with
// --atomic, the resume of a store cut off, and many files stored in one
// request. Each runs the whole batch run against a server in memory
// answering as a table row says, and checks the result line and what the
// server holds afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "tests/app/fake_session.h"
#include "tests/support/config_entry.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kLocalTime = 1700000000;
const std::string kNew = "new content";
const std::string kOld = "old content";  // of the same size as kNew
const char* const kOtherHash = "0000000000000000000000000000000000000000000000000000000000000000";

class BatchRules : public ::testing::Test {
 protected:
  BatchRules() {
    local_.Write("page.html", kNew);
    const utimbuf times{kLocalTime, kLocalTime};
    utime(local_.File("page.html").c_str(), &times);
    FreshServer();
  }

  // A server with the upload's directory and nothing else, for each row.
  void FreshServer() {
    state_ = std::make_shared<FakeServerState>();
    state_->dirs.insert("/site");
  }

  void ServerHolds(const std::string& content, int64_t time) { state_->files["/site/page.html"] = {content, time}; }

  // The run's output, one line per file and note, with `option` set.
  std::string Run(bool BatchOptions::*option = nullptr) {
    BatchOptions options;
    if (option) options.*option = true;
    options.retries = 1;
    CONFIG_LIST list;
    for (const std::string& name : names_) list.Append(Entry("/site", local_.File(name), 1));
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    exit_code_ = RunBatchUpload(options, list, {.out = out, .err = out}, std::make_unique<FakeServer>(state_));
    std::fclose(out);
    std::string output(text, size);
    std::free(text);
    return output;
  }

  const FakeFile& OnServer() { return state_->files["/site/page.html"]; }
  bool Sent(const std::string& request) const {
    for (const std::string& made : state_->requests)
      if (made.starts_with(request)) return true;
    return false;
  }

  // The upload list: local files of these names, each of its own size,
  // with the local time.
  void LocalFiles(const std::vector<std::string>& names) {
    names_ = names;
    for (const std::string& name : names) {
      local_.Write(name, ContentOf(name));
      const utimbuf times{kLocalTime, kLocalTime};
      utime(local_.File(name).c_str(), &times);
    }
  }
  static std::string ContentOf(const std::string& name) { return std::string(100 + 37 * (name[0] - 'a'), name[0]); }
  size_t Count(const std::string& out, const std::string& line_start) const {
    size_t count = 0;
    for (size_t at = out.find(line_start); at != std::string::npos; at = out.find(line_start, at + 1))
      if (at == 0 || out[at - 1] == '\n') ++count;
    return count;
  }
  size_t CountSent(const std::string& request) const {
    size_t count = 0;
    for (const std::string& made : state_->requests) count += made.starts_with(request);
    return count;
  }

  TempDir local_;
  std::vector<std::string> names_ = {"page.html"};  // the upload list, in /site
  std::shared_ptr<FakeServerState> state_;
  int exit_code_ = -1;
};

// The server's copy is current when its size is the local file's and its
// time tells so: the time this program set, where the server keeps it (a
// time set read back once per run shows that), else an upload time not
// older than the local file.
TEST_F(BatchRules, OnlyChangedUploadsWhatDiffersAndNothingElse) {
  const struct Row {
    const char* name;
    bool on_server;
    std::string content;
    int64_t time;
    bool keeps_times, tells_sizes;
    const char* status;
  } rows[] = {
      {"missing on the server", false, "", 0, true, true, "uploaded"},
      {"another size", true, "other size!!", kLocalTime, true, true, "uploaded"},
      {"the time this program set", true, kOld, kLocalTime, true, true, "unchanged"},
      {"another time, kept as set", true, kOld, kLocalTime - 50, true, true, "uploaded"},
      {"the server's later upload time", true, kOld, kLocalTime + 50, false, true, "unchanged"},
      {"changed in place after the upload", true, kOld, kLocalTime - 50, false, true, "uploaded"},
      {"no size told", true, kOld, kLocalTime, true, false, "uploaded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshServer();
    state_->keeps_times = row.keeps_times;
    state_->tells_sizes = row.tells_sizes;
    if (row.on_server) ServerHolds(row.content, row.time);
    const std::string out = Run(&BatchOptions::only_changed);
    EXPECT_NE(out.find(std::string(row.status) + " /site/page.html"), std::string::npos) << out;
    EXPECT_EQ(exit_code_, 0);
    EXPECT_EQ(OnServer().content, std::string(row.status) == "uploaded" ? kNew : row.content);
  }
}

// A verify compares what the server offers, and says what it compared; it
// never passes a file it could not compare for one it did.
TEST_F(BatchRules, VerifySaysWhatItComparedAndFailsOnADifference) {
  const struct Row {
    const char* name;
    const char* digest;
    const char* wrong_hash;
    std::string local;
    const char* says;
    int exit_code;
  } rows[] = {
      {"the hash matches", "SHA256", "", kNew, "uploaded /site/page.html", 0},
      {"the hash differs", "SHA256", kOtherHash, kNew, "differs from the local file's", 1},
      {"the hash is no hash", "SHA256", "zz", kNew, "holds no SHA-256 hash: 213 zz", 1},
      {"no hash offered", "", "", kNew, "size verified: the server offers no hash", 0},
      {"an empty file", "SHA256", "00", "", "size verified: the file is empty", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshServer();
    state_->hash_digest = row.digest;
    state_->wrong_hash = row.wrong_hash;
    local_.Write("page.html", row.local);
    const std::string out = Run(&BatchOptions::verify);
    EXPECT_NE(out.find(row.says), std::string::npos) << out;
    EXPECT_EQ(exit_code_, row.exit_code) << out;
  }
  state_->hash_digest = "SHA256";
  state_->wrong_hash.clear();
  local_.Write("page.html", kNew);
  EXPECT_NE(Run(&BatchOptions::verify).find("uploaded /site/page.html <- " + local_.File("page.html") + ": SHA-256 verified"),
            std::string::npos);
}

// The old file stays under its name until the new one stands there; a
// refused publish leaves it as it was and takes the temporary file away.
TEST_F(BatchRules, AtomicUploadsNeverLeaveTheNameWithoutAWholeFile) {
  const struct Row {
    const char* name;
    bool renames, over_files, states_replaces;
    bool published;
    bool tries_aside;
  } rows[] = {
      {"renamed over the old file", true, true, false, true, false},
      {"the old file aside, then removed", true, false, false, true, true},
      {"no renames at all", false, false, false, false, true},
      {"a session whose rename replaces, refused", true, false, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshServer();
    state_->renames = row.renames;
    state_->renames_over_files = row.over_files;
    state_->states_rename_replaces = row.states_replaces;
    ServerHolds(kOld, kLocalTime - 50);
    const std::string out = Run(&BatchOptions::atomic);
    EXPECT_EQ(OnServer().content, row.published ? kNew : kOld) << out;
    EXPECT_EQ(out.find(row.published ? "uploaded /site/page.html" : "FAILED /site/page.html") != std::string::npos,
              true)
        << out;
    EXPECT_EQ(Sent("rename /site/page.html /site/.page.html."), row.tries_aside);
    // Nothing but the file itself is left.
    EXPECT_EQ(state_->files.size(), 1u) << out;
  }
}

// A store cut off goes again from where the server's copy ends, where the
// server continues stores; whole otherwise. Either way the file arrives
// whole.
TEST_F(BatchRules, AStoreCutOffIsResumedWhereTheServerAllowsIt) {
  for (const bool resumes : {true, false}) {
    SCOPED_TRACE(resumes ? "resumed" : "sent whole again");
    FreshServer();
    state_->resumes = resumes;
    state_->lose_first_store_after = 4;
    const std::string out = Run();
    EXPECT_NE(out.find("uploaded /site/page.html"), std::string::npos) << out;
    EXPECT_EQ(OnServer().content, kNew);
    EXPECT_EQ(Sent("put /site/page.html@4"), resumes);
  }
}

// Files that go straight to their store go many in one request, each with
// its time once the first file's time set was read back; each ends on its
// own: a refusal fails its file only, and a connection lost in the middle
// sends again every file it did not tell stored.
TEST_F(BatchRules, FilesStoredTogetherEachEndOnTheirOwn) {
  const struct Row {
    const char* name;
    std::string refused = "";
    int lose_after = -1;
    size_t retries = 0;
    int exit_code = 0;
  } rows[] = {
      {.name = "all stored"},
      {.name = "one refused in the middle", .refused = "/site/c.txt", .exit_code = 1},
      // The first file goes alone: b and c stored, d cut off and told lost,
      // e and f untold.
      {.name = "the connection lost after two files", .lose_after = 2, .retries = 3},
  };
  LocalFiles({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshServer();
    state_->stores_many = true;
    state_->refused_store = row.refused;
    state_->lose_many_after = row.lose_after;
    const std::string out = Run();
    EXPECT_EQ(exit_code_, row.exit_code) << out;
    EXPECT_EQ(CountSent("put many /site/b.txt /site/c.txt /site/d.txt /site/e.txt /site/f.txt"), 1u) << out;
    EXPECT_EQ(CountSent("time "), 1u) << out;
    EXPECT_EQ(Count(out, "retry "), row.retries) << out;
    for (const std::string& name : names_) {
      const std::string path = "/site/" + name;
      if (path == row.refused) {
        EXPECT_NE(out.find("FAILED " + path + " <- " + local_.File(name) + ": 553 " + path + ": refused"),
                  std::string::npos)
            << out;
        EXPECT_EQ(state_->files.count(path), 0u);
        continue;
      }
      EXPECT_EQ(Count(out, "uploaded " + path + " "), 1u) << out;
      EXPECT_EQ(state_->files[path].content, ContentOf(name)) << path;
      EXPECT_EQ(state_->files[path].time, kLocalTime) << path;
    }
  }
}

}  // namespace
