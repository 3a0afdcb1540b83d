// A program's start and end (tavro/platform/program.h) as a program lives
// them: this test program started again as the child below, its standard
// streams where each case puts them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/platform/process.h"
#include "tavro/platform/program.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "test_group.h"

namespace {

// The child: starts as a program does, its standard output (or error, with
// TAVRO_TEST_TO=err) then put where TAVRO_TEST_WHERE says ("full": /dev/full,
// "gone-pipe": a pipe whose reader has gone, "device:PATH": the device node
// at PATH, a file's path: that file, with a file-size limit of 4096 bytes;
// else as it was), prints TAVRO_TEST_PRINT there (unbuffered with
// TAVRO_TEST_UNBUFFERED, asking right after whether it failed), makes a call
// that fails for another reason with TAVRO_TEST_THEN_FAIL, and ends with
// finish_program(TAVRO_TEST_STATUS). It makes the stream fail itself, after
// the test framework's own lines.
TEST(ProgramChild, DISABLED_PrintsAndFinishes) {
  auto variable = [](const char *name) {
    const char *value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  std::fflush(stdout);
  platform::start_program("child");
  std::FILE *to = variable("TAVRO_TEST_TO") == "err" ? stderr : stdout;
  const std::string where = variable("TAVRO_TEST_WHERE");
  int fd = -1;
  if (where == "full") {
    fd = ::open("/dev/full", O_WRONLY);
  } else if (where.rfind("device:", 0) == 0) {
    fd = ::open(where.substr(7).c_str(), O_WRONLY);
  } else if (where == "gone-pipe") {
    int ends[2];
    if (::pipe(ends) == 0) {
      ::close(ends[0]);
      fd = ends[1];
    }
  } else if (!where.empty()) {
    fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (fd >= 0)
    ::dup2(fd, ::fileno(to));
  if (!variable("TAVRO_TEST_UNBUFFERED").empty())
    std::setvbuf(to, nullptr, _IONBF, 0);
  std::fputs(variable("TAVRO_TEST_PRINT").c_str(), to);
  if (!variable("TAVRO_TEST_UNBUFFERED").empty())
    platform::standard_streams_failed();
  if (!variable("TAVRO_TEST_THEN_FAIL").empty())
    ::open("/", O_WRONLY); // "Is a directory"
  // No test framework's end: the status is the program's.
  std::_Exit(platform::finish_program(std::atoi(variable("TAVRO_TEST_STATUS").c_str())));
}

// The child: ignores the signals TAVRO_TEST_IGNORE names (numbers, by
// commas), as a caller that starts it so would have them, starts as a
// program does, and prints the SigIgn mask of a child it starts through the
// process layer, then a space and that of one started in a cgroup v2 group
// ("-" where none can be made).
TEST(ProgramChild, DISABLED_StartsAChildAndShowsItsIgnoredSignals) {
  const char *named = std::getenv("TAVRO_TEST_IGNORE");
  for (const char *p = named != nullptr ? named : ""; *p != '\0';) {
    char *end = nullptr;
    std::signal(static_cast<int>(std::strtol(p, &end, 10)), SIG_IGN);
    p = *end == ',' ? end + 1 : end;
  }
  std::fflush(stdout);
  platform::start_program("child");
  auto mask = [](int cgroup_fd) {
    platform::ProcessOptions o;
    o.capture_output = true;
    o.cgroup_fd = cgroup_fd;
    platform::ProcessResult r =
        platform::process_run("/bin/sed", {"-n", "s/^SigIgn:\t//p", "/proc/self/status"}, o);
    return r.out.substr(0, r.out.find('\n'));
  };
  std::string shown = mask(-1) + " ";
  platformtest::TestGroup group;
  shown += group ? mask(group->descriptor()) : "-";
  std::printf("\n[%s]\n", shown.c_str());
  std::_Exit(platform::finish_program(0));
}

std::string self() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

enum class Where { kCaught, kFull, kGonePipe, kFile, kFullNode };

struct Case {
  const char *why;
  std::string print;
  bool toError;
  bool unbuffered;
  int status;
  Where where;
  int wanted;
  std::string wantedError; // the child's standard error, when it is caught
  bool thenFail = false;   // a later call fails for another reason
};

TEST(Program, AFailedWriteToAStandardStreamIsAFailureNamedWithItsReason) {
  const std::string big(10000, 'x'); // more than the stream's buffer
  const Case cases[] = {
      {"everything written", "hello\n", false, false, 0, Where::kCaught, 0, ""},
      {"a full device", "hello\n", false, false, 0, Where::kFull, 1,
       "child: the standard output cannot be written: No space left on device\n"},
      {"a failure while printing, the rest failing at the end too", big, false, false, 0, Where::kFull, 1,
       "child: the standard output cannot be written: No space left on device\n"},
      {"an unbuffered print that failed long before the end keeps its reason", "hello\n", false, true, 0,
       Where::kFull, 1, "child: the standard output cannot be written: No space left on device\n"},
      {"a pipe whose reader has gone: no SIGPIPE", "hello\n", false, false, 0, Where::kGonePipe, 1,
       "child: the standard output cannot be written: Broken pipe\n"},
      {"past the file-size limit: no SIGXFSZ", big, false, false, 0, Where::kFile, 1,
       "child: the standard output cannot be written: File too large\n"},
      {"a failure the program has reported keeps its status and adds no line", "hello\n", false, false, 2,
       Where::kFull, 2, ""},
      {"nothing printed on a full device", "", false, false, 0, Where::kFull, 0, ""},
      {"the standard error gone: a failure, with nowhere to say so", "a warning\n", true, false, 0,
       Where::kGonePipe, 1, ""},
      // The reason is the write's, not that of a later call that failed.
      {"a full device of the test's own, a later call failing otherwise", "hello\n", false, false, 0,
       Where::kFullNode, 1, "child: the standard output cannot be written: No space left on device\n", true},
      {"an unbuffered print to a full device of the test's own, a later call failing otherwise", "hello\n",
       false, true, 0, Where::kFullNode, 1,
       "child: the standard output cannot be written: No space left on device\n", true},
  };
  const std::string program = self();
  ASSERT_FALSE(program.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    const char *where[] = {"", "full", "gone-pipe", "", ""};
    std::string place = c.where == Where::kFile ? dir.file("out") : where[static_cast<int>(c.where)];
    if (c.where == Where::kFullNode) {
      // A node of /dev/full's numbers; a device of another kind would do as
      // well, but none other is full.
      place = dir.file("full");
      TAVRO_REQUIRE_ROW(::mknod(place.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0 &&
                            ::access(place.c_str(), W_OK) == 0,
                        "a device node of the test's own (mknod c 1 7, as root)");
      place = "device:" + place;
    }
    testsupport::RunOptions options;
    options.environment = {{"TAVRO_TEST_PRINT", c.print},
                           {"TAVRO_TEST_TO", c.toError ? "err" : "out"},
                           {"TAVRO_TEST_WHERE", place},
                           {"TAVRO_TEST_UNBUFFERED", c.unbuffered ? "1" : ""},
                           {"TAVRO_TEST_THEN_FAIL", c.thenFail ? "1" : ""},
                           {"TAVRO_TEST_STATUS", std::to_string(c.status)}};
    testsupport::RunResult r = testsupport::run_program(
        program,
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ProgramChild.DISABLED_PrintsAndFinishes"},
        options);
    EXPECT_EQ(r.status, c.wanted) << r.err;
    if (!c.toError) {
      EXPECT_EQ(r.err, c.wantedError);
    }
    if (c.where == Where::kFile) {
      EXPECT_EQ(testsupport::read_file(place).size(), 4096u);
    }
  }
}

// A child keeps ignored what the program was started with ignored (a
// background job's SIGINT and SIGQUIT), and gets the default of every other
// signal: SIGPIPE and SIGXFSZ, which the program ignores for itself, too.
TEST(Program, ItsChildrenKeepIgnoredOnlyWhatItWasStartedWithIgnored) {
  struct Case {
    const char *why;
    std::string ignore;
    std::vector<int> ignored; // in the child
  } cases[] = {
      {"nothing ignored at the start", "", {}},
      {"a background job's SIGINT and SIGQUIT",
       std::to_string(SIGINT) + "," + std::to_string(SIGQUIT),
       {SIGINT, SIGQUIT}},
      {"a SIGPIPE that came ignored stays so", std::to_string(SIGPIPE), {SIGPIPE}},
  };
  const std::string program = self();
  ASSERT_FALSE(program.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::RunOptions options;
    options.environment = {{"TAVRO_TEST_IGNORE", c.ignore}};
    testsupport::RunResult r = testsupport::run_program(
        program,
        {"--gtest_also_run_disabled_tests",
         "--gtest_filter=ProgramChild.DISABLED_StartsAChildAndShowsItsIgnoredSignals"},
        options);
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t open = r.out.rfind('[');
    ASSERT_NE(open, std::string::npos) << r.out;
    std::string shown = r.out.substr(open + 1, r.out.find(']', open) - open - 1);
    std::string plain = shown.substr(0, shown.find(' '));
    std::string grouped = shown.substr(shown.find(' ') + 1);
    // The standard signals only: the C library's own real-time ones may
    // come ignored from its posix_spawn.
    const std::uint64_t standard = (std::uint64_t{1} << 31) - 1; // signals 1 to 31
    auto ignored = [&](const std::string &mask) {
      return std::strtoull(mask.c_str(), nullptr, 16) & standard;
    };
    std::uint64_t wanted = 0;
    for (int signal : c.ignored)
      wanted |= std::uint64_t{1} << (signal - 1);
    ASSERT_FALSE(plain.empty()) << r.out;
    EXPECT_EQ(ignored(plain), wanted) << "started plainly: " << plain;
    if (grouped != "-") {
      EXPECT_EQ(ignored(grouped), wanted) << "started in a group: " << grouped;
    }
  }
}

} // namespace
