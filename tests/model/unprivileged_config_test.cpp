// What an ordinary user's file protections do to the configuration file.
// Root reads and writes whatever it likes, so each case runs the file code as
// the user "nobody" through the probe program (config_probe.cpp), in a folder
// nobody owns and so may write: only the file's own mode stands in the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/as_nobody.h"
#include "tests/support/temp_dir.h"

namespace {

class UnprivilegedConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const auto nobody = NobodyIds();
    ASSERT_TRUE(nobody.has_value());
    nobody_ = nobody->uid;
    ASSERT_EQ(::chown(dir_.path().c_str(), nobody->uid, nobody->gid), 0);
  }

  // trelmo.cfg with these bytes and mode, owned by nobody.
  void Place(const std::string& bytes, mode_t mode) {
    dir_.Write("trelmo.cfg", bytes);
    ASSERT_EQ(::chown(path().c_str(), nobody_, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(path().c_str(), mode), 0);
  }

  // The probe's exit code: 0 written, 1 refused.
  std::optional<int> RunProbeAsNobody(const std::string& verb) const {
    return RunAsNobody({SELVARON_CONFIG_PROBE, verb, path()});
  }

  std::string path() const { return dir_.File("trelmo.cfg"); }

  TempDir dir_;
  uid_t nobody_ = 0;
};

TEST_F(UnprivilegedConfigTest, AFileTheUserMayNotReadOrWriteIsNeverReplaced) {
  struct Case {
    const char* name;
    mode_t mode;
    const char* verb;
    int exit_code;
    std::vector<std::string> names_after;
  };
  const std::string cut_short(700, '\x01');
  const Case cases[] = {
      // The control: where the user may write, the probe does.
      {.name = "unreadable by its contents", .mode = 0644, .verb = "session", .exit_code = 0,
       .names_after = {"trelmo.cfg", "trelmo.cfg.bak"}},
      {.name = "write-protected", .mode = 0444, .verb = "write", .exit_code = 1, .names_after = {"trelmo.cfg"}},
      // The copy is harmless; the file itself stays.
      {.name = "write-protected, interactive", .mode = 0444, .verb = "session", .exit_code = 1,
       .names_after = {"trelmo.cfg", "trelmo.cfg.bak"}},
      {.name = "no permission to read", .mode = 0200, .verb = "session", .exit_code = 1,
       .names_after = {"trelmo.cfg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.File("trelmo.cfg.bak"));
    Place(cut_short, c.mode);
    EXPECT_EQ(RunProbeAsNobody(c.verb), c.exit_code);
    EXPECT_EQ(SortedNames(dir_.path()), c.names_after);
    if (c.exit_code == 0) {
      EXPECT_EQ(dir_.Read("trelmo.cfg.bak"), cut_short);
      EXPECT_NE(dir_.Read("trelmo.cfg"), cut_short);
    } else {
      EXPECT_EQ(dir_.Read("trelmo.cfg"), cut_short) << "the file changed";
    }
  }
}

}  // namespace
