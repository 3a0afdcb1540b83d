// tavro-speak beside an event log file that the rules for files named from
// outside refuse: the file is named once with the reason, and the command
// does and says all else as it does with a working log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "build_voice_registry.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/words.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// tavro-speak's run with the variables given and TAVRO_EVENTLOG at log.
testsupport::RunResult speakLogging(const std::vector<std::pair<std::string, std::string>> &environment,
                                    const std::string &log, const std::vector<std::string> &args) {
  testsupport::RunOptions options;
  options.environment = environment;
  // The log variable goes after the caller's variables, so each run differs from its baseline only
  // in where TAVRO_EVENTLOG points.
  options.environment.emplace_back("TAVRO_EVENTLOG", log);
  // A stretched two-minute limit, so a run that blocks opening a log (such as a pipe with no
  // reader) is killed and shows up as timed_out instead of hanging the test.
  options.time_limit_ms =
      static_cast<std::uint32_t>(testsupport::run_limit(std::chrono::seconds(120)).count());
  return testsupport::run_program(TAVRO_SPEAK, args, options);
}

TEST(RefusedEventLog, IsNamedOnceAndChangesNothingElse) {
  TempDir dir;
  // The build's voice in a registry of the test's own, whose voice names a
  // lexicon that is missing: speaking works and reports it.
  const std::string registry = dir.file("registry");
  // An empty string back means the build's voice was registered in this test's own registry.
  ASSERT_EQ(speaktest::registerBuildVoice(registry, TAVRO_BUILD_INSTALL_ROOT), "");
  testsupport::RunOptions adding;
  adding.environment = {{"TAVRO_REGISTRY_DIR", registry}};
  // GlobalPLS names a lexicon file that is never created, so the speaking run has a warning to put
  // in the event log.
  testsupport::RunResult added = testsupport::run_program(
      TAVRO_REG_TOOL,
      {"--view", "32", "add", "HKLM\\Software\\TAVRO\\TAVRO SAPI OEM Tavro Build\\brena", "--value",
       "GlobalPLS", "--data", dir.file("missing.pls")},
      adding);
  ASSERT_EQ(added.status, 0) << added.err;
  // status is the exit expected with a working log; every refused log must give the same one.
  struct Run {
    const char *what;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> args;
    int status;
  } runs[] = {
      {"a voice that speaks and reports its missing lexicon",
       {{"TAVRO_REGISTRY_DIR", registry}, {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT}},
       {"--stdout", "Hello."},
       0},
      {"a voice whose code lies outside the install root",
       {{"TAVRO_REGISTRY_DIR", registry}, {"TAVRO_INSTALL_ROOT", ""}},
       {"--stdout", "Hello."},
       1},
  };

  // The link's target holds "kept\n" so the end of the test can show nothing was written through
  // the link.
  const std::string target = dir.file("target.log");
  testsupport::write_file(target, "kept\n");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Files and folders of another user can only be made by root, so those rows exist only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    testsupport::write_file(dir.file("theirs.log"), "");
    ASSERT_EQ(::chown(dir.file("theirs.log").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    fs::create_directory(dir.file("their-folder"));
    ASSERT_EQ(::chown(dir.file("their-folder").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  }
  // reason is the text that ends the refusal line; needsRoot marks the rows made only under root.
  struct Log {
    const char *what;
    std::string path;
    std::string reason;
    bool needsRoot = false;
  } logs[] = {
      {"a symbolic link", dir.file("link.log"), "is a symbolic link"},
      {"a named pipe without a reader", dir.file("fifo"), "is a named pipe"},
      {"another user's file", dir.file("theirs.log"), "is another user's file", true},
      {"a folder another user owns", dir.file("their-folder/events.log"),
       "its folder is another user's or open to others", true},
  };

  for (const Run &run : runs) {
    SCOPED_TRACE(run.what);
    // The working log is removed first so it holds only this run's lines; an empty log would mean
    // there was nothing to lose by refusing one.
    const std::string working = dir.file("events.log");
    fs::remove(working);
    testsupport::RunResult expected = speakLogging(run.environment, working, run.args);
    ASSERT_FALSE(expected.timed_out);
    ASSERT_EQ(expected.status, run.status) << expected.err;
    ASSERT_FALSE(testsupport::lines(testsupport::read_file(working)).empty()) << "the run reports nothing";
    for (const Log &log : logs) {
      SCOPED_TRACE(log.what);
      TAVRO_REQUIRE_ROW(!log.needsRoot || root, "root, to give a file or folder to another user");
      testsupport::RunResult r = speakLogging(run.environment, log.path, run.args);
      ASSERT_FALSE(r.timed_out) << r.err;
      EXPECT_EQ(r.status, expected.status) << r.err;
      EXPECT_EQ(r.out, expected.out);
      // The one refusal line expected, naming the path as given and saying reports go to syslog
      // only.
      const std::string said = "tavro-speak: cannot write the event log file " + log.path +
                               " (TAVRO_EVENTLOG): " + log.reason + "; reports go to syslog only";
      std::vector<std::string> lines = testsupport::lines(r.err);
      // Exactly once: a count of 0 or 2 both fail.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << r.err;
      // With the refusal line removed, the rest of standard error must match the baseline line for
      // line and in order.
      lines.erase(std::remove(lines.begin(), lines.end(), said), lines.end());
      EXPECT_EQ(lines, testsupport::lines(expected.err));
    }
  }
  // None of the refused entries was touched: the target keeps its text and the pipe stays a pipe.
  EXPECT_EQ(testsupport::read_file(target), "kept\n");
  EXPECT_EQ(testsupport::kind_of(dir.file("fifo")), "fifo");
  // Another user's file stays empty, and no log was created inside their folder.
  if (root) {
    EXPECT_EQ(testsupport::read_file(dir.file("theirs.log")), "");
    EXPECT_FALSE(fs::exists(dir.file("their-folder/events.log")));
  }
}

} // namespace
