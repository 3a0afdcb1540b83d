// The process layer: the argument vector, the descriptors and streams a
// child gets, how it ended, time limits, detached children and elevation.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "process_testing.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/process.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "test_group.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The helper program the tests run; its first argument picks what it does, as the cases below use
// it: "argv", "env", "fds", "exit", "signal", "sleep", "cat", "leave-sleeper" and "copy-input".
const std::string kChild = TAVRO_PROCESS_CHILD;

// The NUL-terminated fields the child's "argv" mode writes.
std::vector<std::string> fields(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Keeps only the text before each NUL, so anything after the last NUL is dropped; for "a\0\0b\0"
  // the finds hit at 1, 2 and 4 and give {"a", "", "b"}, and the empty field survives.
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    out.push_back(text.substr(start, nul - start));
  return out;
}

// Only a run that hangs reaches it.
const std::uint32_t kHangMs = testsupport::run_limit_ms(std::chrono::minutes(1));

// Output and error are caught into the result; the default limit is one only a hung run reaches,
// while a caller can pass a short limit to test timing out or kProcessNoTimeLimit to test a
// detached start.
ProcessOptions captured(std::uint32_t time_limit_ms = kHangMs) {
  ProcessOptions o;
  o.capture_output = true;
  o.time_limit_ms = time_limit_ms;
  return o;
}

TEST(Process, ArgumentVectorArrivesAsGiven) {
  testsupport::TempDir dir;
  std::string marker = dir.file("marker");
  struct Case {
    const char *why;
    std::vector<std::string> arguments;
  } cases[] = {
      {"no arguments beyond the mode", {}},
      {"blanks and quotes stay inside their argument", {"a b", "\"quoted\"", "'single'", " "}},
      {"an empty argument is kept", {"", "x", ""}},
      {"no shell: its characters are plain text", {"$(touch " + marker + ")", "a;b", "*", "`id`", "|"}},
      {"a long argument", {std::string(600, 'x')}},
      {"line breaks and UTF-8", {"one\ntwo", "caf\xC3\xA9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // The mode goes first, so the child sees its own path, then the mode, then the case's
    // arguments.
    std::vector<std::string> arguments{"argv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult r = process_run(kChild, arguments, captured());
    ASSERT_EQ(r.end, ProcessEnd::kExited);
    EXPECT_EQ(r.exit_code, 0);
    // The child writes back its whole argument vector, argv[0] included, so the expected fields
    // start with the program path as given.
    std::vector<std::string> expected{kChild};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(fields(r.out), expected);
  }
  // No case went through a shell, so the "$(touch ...)" argument never created the marker.
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Process, EnvironmentChangesReachOnlyTheChild) {
  ::setenv("TAVRO_TEST_KEPT", "kept", 1);
  ::setenv("TAVRO_TEST_REPLACED", "old", 1);
  ProcessOptions o = captured();
  // One variable replaces an inherited value, one is new and holds '=' and a blank; the inherited
  // TAVRO_TEST_KEPT is left alone.
  o.environment = {{"TAVRO_TEST_REPLACED", "new"}, {"TAVRO_TEST_ADDED", "a=b c"}};
  ProcessResult r =
      process_run(kChild, {"env", "TAVRO_TEST_KEPT", "TAVRO_TEST_REPLACED", "TAVRO_TEST_ADDED"}, o);
  // The child prints each named variable on its own line, in the order asked.
  EXPECT_EQ(r.out, "kept\nnew\na=b c\n");
  // The caller's own environment is untouched: the replacement and the addition were for the child
  // alone.
  EXPECT_STREQ(std::getenv("TAVRO_TEST_REPLACED"), "old");
  EXPECT_EQ(std::getenv("TAVRO_TEST_ADDED"), nullptr);
  ::unsetenv("TAVRO_TEST_KEPT");
  ::unsetenv("TAVRO_TEST_REPLACED");
}

TEST(Process, OnlyTheStandardDescriptorsReachTheChild) {
  // Left open without close-on-exec, as a careless caller would.
  int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are in use, so a fresh one is at least 3; that is the one the child must
  // not see.
  ASSERT_GE(leaked, 3);
  ProcessResult r = process_run(kChild, {"fds"}, captured());
  ::close(leaked);
  ASSERT_EQ(r.end, ProcessEnd::kExited);
  // The child lists its open descriptors joined by commas.
  EXPECT_EQ(r.out, "0,1,2");
}

TEST(Process, HowTheChildEnded) {
  testsupport::TempDir dir;
  std::string not_executable = dir.file("plain");
  // A script with a valid first line but no execute permission, so starting it is refused with
  // access denied rather than run.
  testsupport::write_file(not_executable, "#!/bin/sh\n");
  struct Case {
    const char *why;
    std::string program;
    std::vector<std::string> arguments;
    std::uint32_t time_limit_ms;
    ProcessEnd end;
    int exit_code;
    int signal;
    std::uint32_t error;
  } cases[] = {
      {"success", kChild, {"exit", "0"}, kHangMs, ProcessEnd::kExited, 0, 0, 0},
      {"a failure status", kChild, {"exit", "3"}, kHangMs, ProcessEnd::kExited, 3, 0, 0},
      {"-1 as a status is 255", kChild, {"exit", "-1"}, kHangMs, ProcessEnd::kExited, 255, 0, 0},
      {"killed", kChild, {"signal", "9"}, kHangMs, ProcessEnd::kSignaled, -1, SIGKILL, 0},
      {"terminated", kChild, {"signal", "15"}, kHangMs, ProcessEnd::kSignaled, -1, SIGTERM, 0},
      // The limit is what the row checks, not a guard against a hang.
      {"past its time limit", kChild, {"sleep"}, 200, ProcessEnd::kTimedOut, -1, 0, 0},
      {"no such program", dir.file("missing"), {}, kHangMs, ProcessEnd::kFailed, -1, 0, kErrorFileNotFound},
      {"not executable", not_executable, {}, kHangMs, ProcessEnd::kFailed, -1, 0, kErrorAccessDenied},
      // One argument may hold 128 KiB at most.
      {"an argument longer than the system takes",
       kChild,
       {"argv", std::string(200000, 'x')},
       kHangMs,
       ProcessEnd::kFailed,
       -1,
       0,
       kErrorFilenameExcedRange},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // Each case's own limit: 200 ms for the sleeping child, the hang limit for all others.
    ProcessResult r = process_run(c.program, c.arguments, captured(c.time_limit_ms));
    EXPECT_EQ(r.end, c.end);
    // The table shows the result's conventions: exit_code is -1 unless the child exited, signal is
    // 0 unless a signal ended it, and error is nonzero only when the start failed.
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.elevation_refused);
  }
}

TEST(Process, StartedIsToldThePidBeforeTheWait) {
  pid_t told = 0;
  ProcessOptions o = captured();
  // Called with the child's pid once it exists, before process_run waits for its end.
  o.started = [&](pid_t pid) { told = pid; };
  ProcessResult r = process_run(kChild, {"exit", "0"}, o);
  EXPECT_EQ(r.end, ProcessEnd::kExited);
  EXPECT_GT(told, 0);

  // Reset so a call left over from the first run cannot make the second pass.
  told = 0;
  r = process_run("/nonexistent/program", {}, o);
  EXPECT_EQ(r.end, ProcessEnd::kFailed);
  EXPECT_EQ(told, 0) << "a program that did not start is not reported as started";
}

TEST(Process, InputIsFedWhileOutputIsCaught) {
  // More than a pipe holds in either direction: feeding and reading must
  // go on together.
  std::string big;
  // Decimal lines until the text passes 1.5 MB, far more than a pipe buffers.
  for (int i = 0; big.size() < 1500000; ++i)
    big += std::to_string(i) + '\n';
  struct Case {
    const char *why;
    std::string input;
  } cases[] = {{"empty input ends at once", ""}, {"a line", "hello\n"}, {"1.5 MB", big}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    ProcessOptions o = captured();
    o.input = c.input;
    ProcessResult r = process_run(kChild, {"cat"}, o);
    ASSERT_EQ(r.end, ProcessEnd::kExited);
    // Sizes first, and a plain comparison after, so a failure prints lengths rather than megabytes
    // of text.
    EXPECT_EQ(r.out.size(), c.input.size());
    EXPECT_TRUE(r.out == c.input);
    // The "cat" mode writes "done" to its error stream after copying its input.
    EXPECT_EQ(r.err, "done");
  }
}

TEST(Process, OutputAndErrorGoWhereTheCallerSays) {
  testsupport::TempDir dir;
  struct Case {
    const char *why;
    bool output, error; // to a file of the caller's
    const char *caught_out, *caught_err;
  } cases[] = {
      {"the output to a file, the error caught", true, false, "", "done"},
      {"the error to a file, the output caught", false, true, "hello", ""},
      {"both to files, nothing caught", true, true, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string out = dir.file("out"), err = dir.file("err");
    // Close-on-exec, so the child can reach these files only through the descriptors handed over
    // in the options.
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_fd, 0);
    ASSERT_GE(err_fd, 0);
    ProcessOptions o = captured();
    o.input = "hello";
    // -1 leaves that stream caught into the result instead.
    o.output_fd = c.output ? out_fd : -1;
    o.error_fd = c.error ? err_fd : -1;
    ProcessResult r = process_run(kChild, {"cat"}, o);
    ::close(out_fd);
    ::close(err_fd);
    ASSERT_EQ(r.end, ProcessEnd::kExited);
    EXPECT_EQ(r.out, c.caught_out);
    EXPECT_EQ(r.err, c.caught_err);
    EXPECT_EQ(testsupport::read_file(out), c.output ? "hello" : "");
    EXPECT_EQ(testsupport::read_file(err), c.error ? "done" : "");
  }
}

TEST(Process, OutputIsToldAsItArrives) {
  // More than a pipe holds: the output is told in parts, each a longer
  // prefix, even when the child writes as fast as it is read.
  std::string big;
  for (int i = 0; big.size() < 1500000; ++i)
    big += std::to_string(i) + '\n';
  std::vector<std::size_t> sizes;
  ProcessOptions o = captured();
  o.input = big;
  // Each call passes all the output caught so far, so the recorded sizes are lengths of growing
  // prefixes.
  o.output_arrived = [&](const std::string &out) { sizes.push_back(out.size()); };
  ProcessResult r = process_run(kChild, {"cat"}, o);
  ASSERT_EQ(r.end, ProcessEnd::kExited);
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  // At least one call came before the end, with part of the output only.
  EXPECT_LT(sizes.front(), big.size());
  EXPECT_EQ(sizes.back(), big.size());
  // Each round of the wait reads a bounded amount, so no part is larger.
  std::size_t largest = sizes.front();
  for (std::size_t i = 1; i < sizes.size(); ++i)
    largest = std::max(largest, sizes[i] - sizes[i - 1]);
  // The growth between two calls, or the first part itself, is at most 2 x 65536 = 131072 bytes.
  EXPECT_LE(largest, 2u * 65536u);
}

TEST(Process, InputTheChildNeverReadsDoesNotHurtTheCaller) {
  ProcessOptions o = captured();
  // 1 MiB of input, more than a pipe holds, to a child that exits with status 4 without reading
  // any of it.
  o.input = std::string(1 << 20, 'x');
  // A SIGPIPE would end this test program.
  ProcessResult r = process_run(kChild, {"exit", "4"}, o);
  EXPECT_EQ(r.end, ProcessEnd::kExited);
  EXPECT_EQ(r.exit_code, 4);
}

TEST(Process, TheWaitEndsWithTheChildNotItsDescendants) {
  // Not stretched: it must end before the descendant's 30 s sleep does.
  ProcessResult r = process_run(kChild, {"leave-sleeper"}, captured(20000));
  // kExited rather than kTimedOut shows the wait returned when the direct child ended, inside the
  // 20 s limit, while the descendant it started still slept.
  EXPECT_EQ(r.end, ProcessEnd::kExited);
  EXPECT_EQ(r.out, "parent");
}

TEST(Process, DetachedChildRunsOnAndIsReaped) {
  testsupport::TempDir dir;
  std::string copy = dir.file("copy");
  ProcessOptions o;
  o.input = "fed to a detached child";
  // The input is fed even though the caller does not wait; the "copy-input" mode writes what it
  // reads to the named file.
  pid_t pid = process_start_detached(kChild, {"copy-input", copy}, o);
  ASSERT_GT(pid, 0);
  // The file may appear before its content is complete, so the read below relies on the child
  // writing it at once.
  ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(copy); }));
  EXPECT_EQ(testsupport::read_file(copy), "fed to a detached child");
  // Reaped: no zombie stays behind under its pid.
  EXPECT_TRUE(testsupport::eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST(Process, DetachedStartRefusals) {
  struct Case {
    const char *why;
    std::string program;
    ProcessOptions options;
    std::uint32_t error;
  } cases[] = {
      {"output cannot be caught", kChild, captured(kProcessNoTimeLimit), kErrorInvalidParameter},
      {"no time limit applies", kChild,
       [] {
         ProcessOptions o;
         o.time_limit_ms = 1000;
         return o;
       }(),
       kErrorInvalidParameter},
      {"no such program", "/nonexistent/program", {}, kErrorFileNotFound},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // Cleared so a last error left by an earlier call cannot satisfy the check.
    set_last_error(0);
    EXPECT_EQ(process_start_detached(c.program, {"exit", "0"}, c.options), -1);
    EXPECT_EQ(get_last_error(), c.error);
  }
}

TEST(Process, ElevatedAsRootRunsTheProgramItself) {
  // Already root, the child is run directly, without any elevation program in between.
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  ProcessOptions o = captured();
  o.elevated = true;
  // A relative path is fine without an elevation program in between.
  ProcessResult r = process_run(kChild, {"argv", "x"}, o);
  ASSERT_EQ(r.end, ProcessEnd::kExited);
  // argv[0] is the relative path unchanged, which an elevation program would not accept.
  EXPECT_EQ(fields(r.out), (std::vector<std::string>{kChild, "argv", "x"}));
}

// Run as another user by ElevatedFromAnotherUserGoesThroughTheElevationProgram:
// TAVRO_TEST_ELEVATOR_DIR names a folder holding "elevator", a stand-in for pkexec that names
// what it was asked to run on standard error, then runs it (or refuses with
// the status in "refuse" beside it).
TEST(ProcessAsUser, DISABLED_Elevated) {
  // As root no elevation program is used, so the checks below would not reach it.
  ASSERT_NE(::geteuid(), 0u);
  const char *named = std::getenv("TAVRO_TEST_ELEVATOR_DIR");
  ASSERT_NE(named, nullptr);
  std::string dir = named;
  // The elevation program here is the script that
  // ElevatedFromAnotherUserGoesThroughTheElevationProgram writes.
  process_set_elevation_program((dir + "/elevator").c_str());
  ProcessOptions o = captured();
  o.elevated = true;
  ProcessResult r = process_run(kChild, {"argv", "a b"}, o);
  ASSERT_EQ(r.end, ProcessEnd::kExited);
  // The script echoes its arguments joined by blanks: the program's full path followed by the
  // child's arguments.
  EXPECT_EQ(r.err, "elevator: " + kChild + " argv a b\n");
  EXPECT_EQ(fields(r.out), (std::vector<std::string>{kChild, "argv", "a b"}));
  EXPECT_FALSE(r.elevation_refused);

  // The script exits with the status held in "refuse"; 126 and 127 are each reported as a refused
  // elevation, with the status kept as the exit code.
  for (int status : {126, 127}) {
    testsupport::write_file(dir + "/refuse", std::to_string(status));
    r = process_run(kChild, {"exit", "0"}, o);
    EXPECT_EQ(r.end, ProcessEnd::kExited);
    EXPECT_EQ(r.exit_code, status);
    EXPECT_TRUE(r.elevation_refused) << status;
  }

  // The elevation program needs the program's full path.
  r = process_run("relative/program", {}, o);
  EXPECT_EQ(r.end, ProcessEnd::kFailed);
  EXPECT_EQ(r.error, kErrorInvalidParameter);

  // An elevation program that does not exist fails the start as a missing file.
  process_set_elevation_program((dir + "/missing").c_str());
  r = process_run(kChild, {"exit", "0"}, o);
  EXPECT_EQ(r.end, ProcessEnd::kFailed);
  EXPECT_EQ(r.error, kErrorFileNotFound);
  // nullptr goes back to the default elevation program, so later tests are unaffected.
  process_set_elevation_program(nullptr);
}

TEST(Process, ElevatedFromAnotherUserGoesThroughTheElevationProgram) {
  TAVRO_REQUIRE(::geteuid() == 0, "root (to start the test as another user)");
  testsupport::TempDir dir;
  TAVRO_REQUIRE(testsupport::others_can_reach(dir.path()), "a temporary folder other users can reach");
  // The nobody user writes "refuse" into this folder, so it must be writable by all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  std::string elevator = dir.file("elevator");
  testsupport::write_file(elevator, "#!/bin/sh\n"
                                    "d=$(dirname \"$0\")\n"
                                    "if [ -f \"$d/refuse\" ]; then exit $(cat \"$d/refuse\"); fi\n"
                                    "echo \"elevator: $*\" >&2\n"
                                    "exec \"$@\"\n");
  ASSERT_EQ(::chmod(elevator.c_str(), 0755), 0);
  char self[4096];
  // readlink adds no NUL, so the length read is what marks the end of the path.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  ::setenv("TAVRO_TEST_ELEVATOR_DIR", dir.path().c_str(), 1);
  // Reruns this test binary as nobody, limited to the disabled test; status 0 means every check in
  // it passed.
  testsupport::RunResult r = testsupport::run_program_as_nobody(
      std::string(self, static_cast<std::size_t>(length)),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=ProcessAsUser.DISABLED_Elevated"});
  ::unsetenv("TAVRO_TEST_ELEVATOR_DIR");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A child started in a cgroup v2 group gets what any child gets: its
// argument vector, the standard descriptors alone, its input fed and its
// output caught, every signal by default (one this process ignores too),
// and its end or the reason it did not start; and it is in the group.
TEST(Process, AChildInAGroupGetsWhatEveryChildGets) {
  platformtest::TestGroup group;
  TAVRO_REQUIRE(group, group.why());
  testsupport::TempDir dir;
  std::string not_executable = dir.file("plain");
  testsupport::write_file(not_executable, "#!/bin/sh\n");
  std::string big;
  for (int i = 0; big.size() < 1500000; ++i)
    big += std::to_string(i) + '\n';
  // The "0::" line of this process's /proc/self/cgroup with the group's
  // name added.
  std::string own = testsupport::read_file("/proc/self/cgroup");
  // Keeps the cgroup2 line alone, from "0::" to its line feed.
  own = own.substr(own.find("0::"));
  own = own.substr(0, own.find('\n'));
  std::string inGroup =
      own + (own.ends_with("/") ? "" : "/") + group->path().substr(group->path().rfind('/') + 1) + "\n";
  struct Case {
    const char *why;
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    ProcessEnd end;
    int exit_code;
    int signal;
    std::uint32_t error;
    std::string out;
  } cases[] = {
      {"the argument vector",
       kChild,
       {"argv", "a b", ""},
       {},
       ProcessEnd::kExited,
       0,
       0,
       0,
       kChild + '\0' + "argv" + '\0' + "a b" + '\0' + '\0'},
      {"only the standard descriptors", kChild, {"fds"}, {}, ProcessEnd::kExited, 0, 0, 0, "0,1,2"},
      {"1.5 MB fed and caught", kChild, {"cat"}, big, ProcessEnd::kExited, 0, 0, 0, big},
      {"a failure status", kChild, {"exit", "3"}, {}, ProcessEnd::kExited, 3, 0, 0, ""},
      {"SIGTERM, which this process ignores",
       kChild,
       {"signal", "15"},
       {},
       ProcessEnd::kSignaled,
       -1,
       SIGTERM,
       0,
       ""},
      {"in the group from the start",
       "/bin/sed",
       {"-n", "/^0::/p", "/proc/self/cgroup"},
       {},
       ProcessEnd::kExited,
       0,
       0,
       0,
       inGroup},
      {"no such program", dir.file("missing"), {}, {}, ProcessEnd::kFailed, -1, 0, kErrorFileNotFound, ""},
      {"not executable", not_executable, {}, {}, ProcessEnd::kFailed, -1, 0, kErrorAccessDenied, ""},
      {"an argument longer than the system takes",
       kChild,
       {"argv", std::string(200000, 'x')},
       {},
       ProcessEnd::kFailed,
       -1,
       0,
       kErrorFilenameExcedRange,
       ""},
  };
  // An ignored disposition survives exec, so a child started while SIGTERM is ignored here still
  // ends from SIGTERM only if process_run sets it back to the default.
  struct sigaction ignore = {};
  struct sigaction old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    ProcessOptions o = captured();
    o.cgroup_fd = group->descriptor();
    o.input = c.input;
    pid_t told = 0;
    o.started = [&](pid_t pid) { told = pid; };
    ProcessResult r = process_run(c.program, c.arguments, o);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.cgroup_refused);
    EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 200);
    // started is called exactly when the child began, that is for every case but a failed start.
    EXPECT_EQ(told != 0, c.end != ProcessEnd::kFailed);
  }
  ::sigaction(SIGTERM, &old, nullptr);
  // Every child ended and was reaped, so the group is left without members.
  EXPECT_FALSE(group->populated());
}

// A descriptor that is no cgroup2 group's: nothing starts, and the caller
// learns that the group was what failed.
TEST(Process, AGroupThatTakesNoChildIsTold) {
  testsupport::TempDir dir;
  // A directory that is no cgroup2 group, handed over as the group to start in.
  UniqueFd plain(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(plain);
  std::string marker = dir.file("ran");
  ProcessOptions o = captured();
  o.cgroup_fd = plain.get();
  bool started = false;
  o.started = [&](pid_t) { started = true; };
  // sh takes the marker path as $0, so the child would create the marker if it ran.
  ProcessResult r = process_run("/bin/sh", {"-c", "touch \"$0\"", marker}, o);
  EXPECT_EQ(r.end, ProcessEnd::kFailed);
  // cgroup_refused tells a failure to enter the group apart from a program that could not be
  // started.
  EXPECT_TRUE(r.cgroup_refused);
  EXPECT_NE(r.error, 0u);
  EXPECT_FALSE(started);
  // No marker: the child never ran, which started being false confirms too.
  EXPECT_FALSE(fs::exists(marker));
  // Started without a group, the same child runs.
  o.cgroup_fd = -1;
  r = process_run("/bin/sh", {"-c", "touch \"$0\"", marker}, o);
  EXPECT_EQ(r.end, ProcessEnd::kExited);
  EXPECT_TRUE(fs::exists(marker));
}

} // namespace
