// A set of outputs put in place together (file_outputs_commit): a stop
// leaves the targets all old or all new, a target it may not replace puts
// none in place, nor does one file named twice, a rename that fails partway
// names the targets already new, and a program that is no writer keeps its
// signal mask. The stopped rows
// run this test program again as the child below, stopped from a hook in
// the set call.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include "file_testing.h"
#include "staged_testing.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/process.h"
#include "tavro/platform/program.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kNames[] = {"a", "b", "c"};
constexpr std::size_t kNone = 99;

std::string variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Stages "new NAME" over folder/NAME for each of the three names.
std::vector<platform::FileOutput *> stage_three(const std::string &folder) {
  std::vector<platform::FileOutput *> outputs;
  for (const char *name : kNames) {
    const std::string bytes = std::string("new ") + name;
    platform::FileOutput *output = platform::file_output_open((folder + "/" + name).c_str(), 0);
    if (output == nullptr || platform::file_write(platform::file_output_file(output), bytes.data(),
                                                  bytes.size()) != static_cast<std::int64_t>(bytes.size())) {
      std::printf("[failed to stage %s]\n", name);
      std::fflush(stdout);
      std::_Exit(1);
    }
    outputs.push_back(output);
  }
  return outputs;
}

// What the child's hook does at the points of the set call.
std::string g_stop;                      // TAVRO_TEST_STOP
pthread_t g_second{};                    // the thread that takes the stop, for "second-thread"
std::atomic<bool> g_kept_outside{true};  // the signal mask before the renames was the one before
std::atomic<bool> g_kept_renaming{true}; // and between the first and the last rename
sigset_t g_mask_before;

bool same_mask(const sigset_t &a, const sigset_t &b) {
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&a, s) != sigismember(&b, s))
      return false;
  return true;
}

void child_hook(platform::OutputsCommitPoint point) {
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  if (!same_mask(now, g_mask_before))
    (point == platform::OutputsCommitPoint::kSynced ? g_kept_outside : g_kept_renaming) = false;
  if (point == platform::OutputsCommitPoint::kSynced && g_stop == "synced") {
    ::kill(::getpid(), SIGTERM);
  } else if (point == platform::OutputsCommitPoint::kFirstPlaced && g_stop == "first-placed") {
    ::kill(::getpid(), SIGTERM);
  } else if (point == platform::OutputsCommitPoint::kFirstPlaced && g_stop == "second-thread") {
    // The stop runs on the other thread while this one has the rest to
    // rename: it must wait for them however long they take.
    ::pthread_kill(g_second, SIGTERM);
    testsupport::eventually([] { return platform::staged_stop_begun(); }, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// The child: starts as a writer (as a program that is none with
// TAVRO_TEST_HOST), with SIGUSR1 held back so that its mask is one of its
// own; for TAVRO_TEST_STOP "second-thread" a second thread that holds no
// signal back. It stages "new a", "new b" and "new c" over the files of
// TAVRO_TEST_FOLDER and puts them in place together, the hook sending
// SIGTERM at the point TAVRO_TEST_STOP names ("synced", "first-placed",
// or to the second thread at the first rename). Then it prints
// "[committed OK OUTSIDE RENAMING]": whether the set call succeeded,
// whether the signal mask before the renames and after the call was the one
// before, and whether it was that between the first and the last rename.
TEST(OutputSetChild, DISABLED_PutsThreeInPlace) {
  std::fflush(stdout);
  if (variable("TAVRO_TEST_HOST").empty())
    platform::start_writer("child");
  else
    platform::start_program("child");
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &own, nullptr);
  ::pthread_sigmask(SIG_SETMASK, nullptr, &g_mask_before);
  g_stop = variable("TAVRO_TEST_STOP");
  std::vector<platform::FileOutput *> outputs = stage_three(variable("TAVRO_TEST_FOLDER"));
  if (g_stop == "second-thread") {
    sigset_t none;
    sigemptyset(&none);
    std::atomic<bool> running{false};
    std::thread([&running, none] {
      ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
      g_second = ::pthread_self();
      running = true;
      for (;;)
        ::pause();
    }).detach();
    // The thread's id is set by the thread itself: the detached object
    // holds none.
    while (!running.load())
      std::this_thread::yield();
  }
  platform::file_outputs_commit_set_hook(child_hook);
  std::size_t failed = 0;
  std::string why;
  const bool ok = platform::file_outputs_commit(outputs.data(), outputs.size(), &failed, &why);
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  const bool outside = g_kept_outside.load() && same_mask(after, g_mask_before);
  std::printf("\n[committed %d %d %d]\n%s\n", ok ? 1 : 0, outside ? 1 : 0, g_kept_renaming.load() ? 1 : 0,
              why.c_str());
  std::fflush(stdout);
}

std::string self() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The targets' bytes, "a b c" for each name's first word after "old " or
// "new ".
std::string targets(const std::string &folder) {
  std::string shown;
  for (const char *name : kNames)
    shown += (shown.empty() ? "" : " ") + testsupport::read_file(folder + "/" + name);
  return shown;
}

// What a stop leaves of a set: every target as it was when it comes
// before the renames, every target new when it comes between the first and
// the last, also when it is taken on another thread that waits 0.5 s for
// the rest; nothing staged is left, and the child ends by the signal. A
// program that did not start as a writer puts the set in place with its
// signal mask as it was throughout.
TEST(OutputSet, AStopLeavesTheTargetsAllOldOrAllNew) {
  const struct Case {
    const char *why;
    const char *stop;
    bool host;
    const char *committed; // what it prints after the call; null: it ends by SIGTERM first
    const char *targets;
  } cases[] = {
      {"SIGTERM after the syncs, before the renames", "synced", false, nullptr, "old a old b old c"},
      {"SIGTERM between the first and the last rename", "first-placed", false, nullptr, "new a new b new c"},
      {"SIGTERM to a second thread that holds no signal back, between the first and the last rename",
       "second-thread", false, nullptr, "new a new b new c"},
      {"a program that is no writer keeps its signal mask throughout", "", true, "[committed 1 1 1]",
       "new a new b new c"},
      {"a writer holds the stop signals back while it renames, and only then", "", false, "[committed 1 1 0]",
       "new a new b new c"},
  };
  const std::string program = self();
  ASSERT_FALSE(program.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    const std::string folder = dir.file("work");
    ASSERT_TRUE(fs::create_directory(folder));
    for (const char *name : kNames)
      testsupport::write_file(folder + "/" + name, std::string("old ") + name);
    const std::string before = testsupport::folder_listing(folder);

    platform::ProcessOptions options;
    options.capture_output = true;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(60));
    options.environment = {
        {"TAVRO_TEST_FOLDER", folder}, {"TAVRO_TEST_STOP", c.stop}, {"TAVRO_TEST_HOST", c.host ? "1" : ""}};
    platform::ProcessResult r = platform::process_run(
        program,
        {"--gtest_also_run_disabled_tests", "--gtest_filter=OutputSetChild.DISABLED_PutsThreeInPlace"},
        options);
    SCOPED_TRACE("output: " + r.out + r.err);
    if (c.committed == nullptr) {
      EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled);
      EXPECT_EQ(r.signal, SIGTERM);
      EXPECT_EQ(r.out.find("[committed"), std::string::npos) << "went on past the stop";
    } else {
      EXPECT_EQ(r.end, platform::ProcessEnd::kExited);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_NE(r.out.find(c.committed), std::string::npos);
    }
    EXPECT_EQ(targets(folder), c.targets);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"})) << "something staged is left";
    if (std::string(c.targets).starts_with("old")) {
      EXPECT_EQ(testsupport::folder_listing(folder), before) << "the targets changed";
    }
  }
}

// The three targets' kinds and bytes, "KIND:BYTES" with a space between.
std::string shown(const std::string &folder) {
  std::string text;
  for (const char *name : kNames) {
    const std::string path = folder + "/" + name;
    const std::string kind = testsupport::kind_of(path);
    text += (text.empty() ? "" : " ") + kind + (kind == "file" ? ":" + testsupport::read_file(path) : "");
  }
  return text;
}

std::vector<std::string> entries(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string g_swapped; // the target the hook swaps for a named pipe

void swap_for_a_pipe(platform::OutputsCommitPoint point) {
  if (point != platform::OutputsCommitPoint::kFirstPlaced)
    return;
  ::unlink(g_swapped.c_str());
  ::mkfifo(g_swapped.c_str(), 0600);
}

// A target that is no longer one the writer may replace puts none of the
// set in place, and is named; one swapped for it once the renames have
// begun stops them there, and the message names the targets already new.
// No temporary file is left either way.
TEST(OutputSet, ARefusedTargetIsNamedWithTheTargetsAlreadyNew) {
  const struct Case {
    const char *why;
    bool during; // swapped between the first and the last rename, else before the call
    const char *targets;
    const char *already; // the names of the targets already new, after the folder
  } cases[] = {
      {"a named pipe at the third target before the set call", false, "file:old a file:old b fifo", ""},
      {"a named pipe swapped in at the third target while the set is renamed", true,
       "file:new a file:new b fifo", "a b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    for (const char *name : kNames)
      testsupport::write_file(folder + "/" + name, std::string("old ") + name);
    std::vector<platform::FileOutput *> outputs = stage_three(folder);
    g_swapped = folder + "/c";
    if (c.during) {
      platform::file_outputs_commit_set_hook(swap_for_a_pipe);
    } else {
      ASSERT_EQ(::unlink(g_swapped.c_str()), 0);
      ASSERT_EQ(::mkfifo(g_swapped.c_str(), 0600), 0);
    }
    std::size_t failed = 99;
    std::string why;
    const bool ok = platform::file_outputs_commit(outputs.data(), outputs.size(), &failed, &why);
    const std::uint32_t error = platform::get_last_error();
    platform::file_outputs_commit_set_hook(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, platform::kErrorAccessDenied);
    EXPECT_EQ(failed, 2u) << "the output whose target is the pipe";
    std::string expected = "was replaced by something else while it was written";
    if (*c.already != '\0')
      expected += "; already new: " + folder + "/a, " + folder + "/b";
    EXPECT_EQ(why, expected);
    EXPECT_EQ(shown(folder), c.targets);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"a", "b", "c"})) << "a temporary file is left";
  }
}

// A set that names one file twice (the same name in one folder, however
// the folder is reached) puts none in place: the later of the two is
// refused, naming the earlier, before any target is replaced, and no
// temporary file is left. Two names of one file (hard links) are two
// targets: each gets its own new file.
TEST(OutputSet, OneFileNamedTwiceIsRefusedBeforeAnyIsReplaced) {
  const struct Case {
    const char *why;
    std::vector<std::string> targets; // below the test's folder, where l is a link to d
    std::size_t failed;               // the output refused; kNone: the set goes in place
    std::size_t earlier;              // the output it names
  } cases[] = {
      {"the folder and a link to it", {"d/x", "l/x"}, 1, 0},
      {"the folder by another path, after a target of its own", {"d/a", "d/x", "d/../d/x"}, 2, 1},
      {"the first and the last of three", {"d/x", "d/a", "l/./x"}, 2, 0},
      {"two hard links of one file", {"d/x", "d/h"}, kNone, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    const std::string d = dir.file("d");
    ASSERT_TRUE(fs::create_directory(d));
    ASSERT_EQ(::symlink(d.c_str(), dir.file("l").c_str()), 0);
    for (const char *name : {"a", "x"})
      testsupport::write_file(d + "/" + name, std::string("old ") + name);
    ASSERT_EQ(::link((d + "/x").c_str(), (d + "/h").c_str()), 0);
    const std::string before = testsupport::folder_listing(d);
    std::vector<platform::FileOutput *> outputs;
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
      platform::FileOutput *output = platform::file_output_open(dir.file(c.targets[i]).c_str(), 0);
      ASSERT_NE(output, nullptr) << c.targets[i];
      const std::string bytes = "new " + std::to_string(i);
      ASSERT_EQ(platform::file_write(platform::file_output_file(output), bytes.data(), bytes.size()),
                static_cast<std::int64_t>(bytes.size()));
      outputs.push_back(output);
    }
    std::size_t failed = kNone;
    std::string why;
    const bool ok = platform::file_outputs_commit(outputs.data(), outputs.size(), &failed, &why);
    if (c.failed == kNone) {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(testsupport::read_file(d + "/x"), "new 0");
      EXPECT_EQ(testsupport::read_file(d + "/h"), "new 1");
      EXPECT_EQ(entries(d), (std::vector<std::string>{"a", "h", "x"})) << "a temporary file is left";
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(platform::get_last_error(), platform::kErrorInvalidParameter);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(why, "is the same file as " + dir.file(c.targets[c.earlier]));
    EXPECT_EQ(testsupport::folder_listing(d), before) << "a target replaced, or a temporary file left";
  }
}

// Two paths are one target when they name the same name in the same
// folder, by device and inode, however the folder is reached; a path whose
// name can only be a folder's, or whose folder is missing, is none.
TEST(OutputSet, TwoPathsAreOneTargetByTheirFolderAndName) {
  testsupport::TempDir dir;
  const std::string d = dir.file("d");
  ASSERT_TRUE(fs::create_directories(d + "/e"));
  ASSERT_EQ(::symlink(d.c_str(), dir.file("l").c_str()), 0);
  testsupport::write_file(d + "/x", "x");
  ASSERT_EQ(::link((d + "/x").c_str(), (d + "/h").c_str()), 0);
  const struct Case {
    const char *a;
    const char *b;
    bool same;
  } cases[] = {
      {"d/x", "d/x", true},
      {"d/x", "l/x", true},
      {"d/x", "d/e/../x", true},
      {"d/new", "l/./new", true}, // a file not there yet is a target too
      {"d/x", "d/h", false},      // a hard link: two names
      {"d/x", "d/e/x", false},
      {"d/x", "d/X", false},
      {"missing/x", "missing/x", false}, // refused by the writer: no folder
      {"d/", "l/", false},               // names no file
      {"d/..", "l/..", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(platform::file_paths_same_target(dir.file(c.a).c_str(), dir.file(c.b).c_str()), c.same);
    EXPECT_EQ(platform::file_paths_same_target(dir.file(c.b).c_str(), dir.file(c.a).c_str()), c.same);
  }
  EXPECT_FALSE(platform::file_paths_same_target(nullptr, dir.file("d/x").c_str()));
}

// The set's edges: none at all, outputs written in place beside renamed
// ones, and a null output, which is named while the others are dropped.
TEST(OutputSet, EmptySetsStreamsAndMissingOutputs) {
  EXPECT_TRUE(platform::file_outputs_commit(nullptr, 0));
  testsupport::TempDir dir;
  const std::string folder = dir.path().string();
  testsupport::write_file(folder + "/a", "old a");
  std::vector<platform::FileOutput *> outputs = {
      platform::file_output_open((folder + "/a").c_str(), 0),
      platform::file_output_open("/dev/null", platform::kFileAcceptStream),
      platform::file_output_open((folder + "/b").c_str(), 0),
  };
  for (platform::FileOutput *output : outputs) {
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(platform::file_write(platform::file_output_file(output), "new", 3), 3);
  }
  EXPECT_TRUE(platform::file_output_in_place(outputs[1]));
  EXPECT_TRUE(platform::file_outputs_commit(outputs.data(), outputs.size()));
  EXPECT_EQ(testsupport::read_file(folder + "/a"), "new");
  EXPECT_EQ(testsupport::read_file(folder + "/b"), "new");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"a", "b"}));

  platform::FileOutput *dropped[] = {platform::file_output_open((folder + "/a").c_str(), 0), nullptr};
  ASSERT_NE(dropped[0], nullptr);
  std::size_t failed = 99;
  std::string why;
  EXPECT_FALSE(platform::file_outputs_commit(dropped, 2, &failed, &why));
  EXPECT_EQ(platform::get_last_error(), platform::kErrorInvalidHandle);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(why, "is not open");
  EXPECT_EQ(testsupport::read_file(folder + "/a"), "new");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"a", "b"})) << "the other's temporary file is left";
}

} // namespace
