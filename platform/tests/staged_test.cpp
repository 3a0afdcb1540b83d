// A writer that is stopped (tavro/platform/staged.h), as a program lives it:
// this test program started again as the child below, which stages files,
// makes folders, a scratch folder and a child process while other threads
// list and unlist theirs without a pause, and is then sent a stop signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tavro/platform/file.h"
#include "tavro/platform/process.h"
#include "tavro/platform/program.h"
#include "tavro/platform/staged.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/wait.h"

namespace {

constexpr char kEarlier[] = "an earlier file";
constexpr int kStops[] = {SIGTERM, SIGINT, SIGHUP};

std::string variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Which stop signals have a handler now: "T" for each that has, "-" for
// each that acts by default or is ignored (SIGTERM, SIGINT, SIGHUP).
std::string handled() {
  std::string shown;
  for (int s : kStops) {
    struct sigaction now {};
    ::sigaction(s, nullptr, &now);
    shown += now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN ? "T" : "-";
  }
  return shown;
}

// Writes a file in place of a staged one, with bytes in it, and keeps it
// staged: a temporary file beside the target.
platform::FileOutput *staged(const std::string &path) {
  platform::FileOutput *output = platform::file_output_open(path.c_str(), 0);
  if (output != nullptr)
    platform::file_write(platform::file_output_file(output), "new bytes", 9);
  return output;
}

// Two threads that stage a file and make folders in the folder and drop
// them again, rounds times each (forever for 0).
void churn(const std::string &folder, int rounds, std::vector<std::thread> &threads) {
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([folder, i, rounds] {
      const std::string name = folder + "/churn-" + std::to_string(i);
      for (int round = 0; rounds == 0 || round < rounds; ++round) {
        platform::file_output_abandon(staged(name));
        std::vector<std::string> churned;
        platform::folders_make(name + "-made/x", churned);
        platform::folders_remove_made(churned);
      }
    });
  }
}

// The child: ignores the signals TAVRO_TEST_IGNORE names (numbers, by
// commas), as a caller that starts it so would have them, and starts as a
// writer (as a program that is none with TAVRO_TEST_HOST). In the folder
// TAVRO_TEST_FOLDER two threads stage, make and drop theirs a while. Then
// it stages a file over "target", makes "made/a/b" with a file staged in
// it, a unique file, a scratch folder with a scratch folder (a file in it)
// and a link to "outside" in it, and starts a child that sleeps, while the two threads
// stage, make and drop theirs without an end. Then it prints
// "[ready PID BEFORE BETWEEN DURING]": the sleeping child's pid, and
// handled() before it made anything, when the first two threads had
// dropped all theirs, and once everything is made, and waits.
TEST(StagedChild, DISABLED_StagesAndWaits) {
  for (std::string named = variable("TAVRO_TEST_IGNORE"); !named.empty();) {
    std::signal(std::atoi(named.c_str()), SIG_IGN);
    std::size_t comma = named.find(',');
    named = comma == std::string::npos ? "" : named.substr(comma + 1);
  }
  std::fflush(stdout);
  if (variable("TAVRO_TEST_HOST").empty())
    platform::start_writer("child");
  else
    platform::start_program("child");
  const std::string before = handled();
  const std::string folder = variable("TAVRO_TEST_FOLDER");
  std::vector<std::thread> threads;
  churn(folder, 1000, threads);
  for (std::thread &thread : threads)
    thread.join();
  threads.clear();
  const std::string between = handled();
  platform::FileOutput *target = staged(folder + "/target");
  std::vector<std::string> made;
  platform::folders_make(folder + "/made/a/b", made);
  platform::FileOutput *inside = staged(folder + "/made/a/b/new");
  std::string unique;
  platform::File *file = platform::file_create_unique(folder, "unique", unique);
  const std::string scratch = platform::scratch_folder_make_unique(folder, "scratch-");
  const std::string deeper = scratch.empty() ? "" : platform::scratch_folder_make_unique(scratch, "deeper-");
  if (target == nullptr || made.size() != 3 || inside == nullptr || file == nullptr || deeper.empty()) {
    std::printf("[failed to stage]\n");
    std::_Exit(1);
  }
  testsupport::write_file(deeper + "/file", "scratch");
  ::symlink((folder + "/outside").c_str(), (scratch + "/link").c_str());

  std::atomic<pid_t> sleeper{-1};
  std::thread([&sleeper] {
    platform::ProcessOptions options;
    options.started = [&sleeper](pid_t pid) { sleeper = pid; };
    platform::process_run("/bin/sleep", {"1000"}, options);
  }).detach();
  churn(folder, 0, threads);
  for (std::thread &thread : threads)
    thread.detach();
  while (sleeper.load() < 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("\n[ready %d %s %s %s]\n", static_cast<int>(sleeper.load()), before.c_str(), between.c_str(),
              handled().c_str());
  std::fflush(stdout);
  for (;;)
    ::pause();
}

std::string self() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Whether the process has ended: gone, or a zombie its parent has not yet
// reaped.
bool ended(pid_t pid) {
  std::string stat;
  try {
    stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception &) {
    return true;
  }
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

// A stop signal ends a writer as a failure ends it: the child it started
// ended first, its temporary files, made folders and scratch folder gone,
// its target and what a link in the scratch folder led to as they were,
// whatever other threads were listing meanwhile; then it ends by the same
// signal. The signals are taken only while something is staged (also
// after threads listed and dropped theirs at once), never by
// a program that did not start as a writer (a library's host), and a
// signal the program was started with ignored stays ignored.
TEST(Staged, AStoppedWriterLeavesNothingAndEndsByTheSignal) {
  const struct Case {
    const char *why;
    std::vector<int> sent;
    std::string ignore;
    bool host;
    int endedBy;
    const char *during; // handled() once everything is staged
  } cases[] = {
      {"SIGTERM", {SIGTERM}, "", false, SIGTERM, "TTT"},
      {"SIGINT", {SIGINT}, "", false, SIGINT, "TTT"},
      {"SIGHUP", {SIGHUP}, "", false, SIGHUP, "TTT"},
      {"a SIGINT ignored at the start (a background job) does not stop it; a SIGTERM after it does",
       {SIGINT, SIGTERM},
       std::to_string(SIGINT),
       false,
       SIGTERM,
       "T-T"},
      {"a SIGHUP ignored at the start (nohup) does not stop it; a SIGTERM after it does",
       {SIGHUP, SIGTERM},
       std::to_string(SIGHUP),
       false,
       SIGTERM,
       "TT-"},
      {"a program that did not start as a writer keeps its signals", {SIGTERM}, "", true, SIGTERM, "---"},
  };
  const std::string program = self();
  ASSERT_FALSE(program.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    const std::string folder = dir.file("work");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    testsupport::write_file(folder + "/target", kEarlier);
    testsupport::write_file(folder + "/outside", kEarlier);
    const std::string before = testsupport::folder_listing(folder);

    platform::ProcessOptions options;
    options.capture_output = true;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(60));
    options.environment = {{"TAVRO_TEST_FOLDER", folder},
                           {"TAVRO_TEST_IGNORE", c.ignore},
                           {"TAVRO_TEST_HOST", c.host ? "1" : ""}};
    pid_t child = -1;
    std::string ready;
    std::string during;
    options.started = [&child](pid_t pid) { child = pid; };
    options.output_arrived = [&](const std::string &out) {
      std::size_t at = out.find("[ready ");
      if (!ready.empty() || at == std::string::npos || out.find("]\n", at) == std::string::npos)
        return;
      ready = out.substr(at + 7, out.find(']', at) - at - 7);
      // The other threads' files come and go while it is read.
      for (int attempt = 0; attempt < 100 && during.empty(); ++attempt) {
        try {
          during = testsupport::folder_listing(folder);
        } catch (const std::exception &) {
        }
      }
      for (int s : c.sent)
        ::kill(child, s);
    };
    platform::ProcessResult r = platform::process_run(
        program, {"--gtest_also_run_disabled_tests", "--gtest_filter=StagedChild.DISABLED_StagesAndWaits"},
        options);
    ASSERT_FALSE(ready.empty()) << r.out << r.err;
    EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled) << r.out << r.err;
    EXPECT_EQ(r.signal, c.endedBy);
    const pid_t sleeper = std::atoi(ready.c_str());
    const std::string shown = ready.substr(ready.find(' ') + 1);
    EXPECT_EQ(shown, std::string("--- --- ") + c.during)
        << "the stop signals' handlers before, once all was dropped again, and while staged";
    EXPECT_NE(during.find(".target."), std::string::npos) << "staged when it was stopped:\n" << during;
    EXPECT_NE(during.find("made/a/b/.new."), std::string::npos) << during;
    EXPECT_NE(during.find("scratch-"), std::string::npos) << during;
    if (c.host) {
      ::kill(sleeper, SIGKILL);
      continue;
    }
    EXPECT_TRUE(ended(sleeper)) << "its child still runs";
    ::kill(sleeper, SIGKILL);
    EXPECT_EQ(testsupport::folder_listing(folder), before) << "left behind";
  }
}

} // namespace
