// The process exports on real processes: copies of a helper program run
// under names unique to the test, found, ended and waited for through the
// installer host.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "host_fixture.h"
#include "processes.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace {

using namespace procaidtest;
using testsupport::TempDir;

// A name no other process has: the test's process id and a counter.
std::string uniqueName(const std::string &stem) {
  static std::atomic<int> counter{0};
  return stem + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Waits for a child; its exit status, 128 + the signal that ended it.
int reap(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Copies of the helper, started under the names given; every process still
// running is ended when the object goes.
class Helpers {
public:
  Helpers() {
    // Other users may run them too (the host as nobody checks them).
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  }
  ~Helpers() {
    for (pid_t pid : started_)
      ::kill(pid, SIGKILL);
    for (pid_t pid : children_)
      reap(pid);
  }
  Helpers(const Helpers &) = delete;
  Helpers &operator=(const Helpers &) = delete;

  std::string pathOf(const std::string &name) const { return dir_.file(name); }

  // The path of a new copy of the helper named name.
  std::string copy(const std::string &name) {
    std::string path = pathOf(name);
    std::filesystem::copy_file(TAVRO_PROCAID_HELPER, path);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
  }

  // Starts a copy named name pausing; returns once it runs, with its id.
  pid_t start(const std::string &name) { return run({copy(name), "pause"}, nullptr); }

  // Starts a copy named parent that starts a copy named child; returns the
  // parent's id once both run, with the child's id in *child.
  pid_t startWithChild(const std::string &parent, const std::string &child, pid_t *childId) {
    std::string childPath = copy(child);
    return run({copy(parent), "spawn", childPath}, childId);
  }

  // Ends a process started here and waits for it; its exit status.
  int end(pid_t pid) {
    ::kill(pid, SIGKILL);
    return reapChild(pid);
  }

  int reapChild(pid_t pid) {
    std::erase(children_, pid);
    return reap(pid);
  }

  bool isRunning(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }

private:
  // Runs the helper with the arguments; waits until its program runs (and
  // for "spawn", until it reports its child).
  pid_t run(std::vector<std::string> args, pid_t *childId) {
    int ready[2], out[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe(out) != 0)
      return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      std::vector<char *> argv;
      for (std::string &a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    ::close(out[1]);
    char byte;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
    started_.push_back(pid);
    children_.push_back(pid);
    if (childId != nullptr) {
      std::string line;
      while (::read(out[0], &byte, 1) == 1 && byte != '\n')
        line += byte;
      *childId = static_cast<pid_t>(std::stol(line));
      started_.push_back(*childId);
    }
    ::close(out[0]);
    return pid;
  }

  testsupport::ShortPathDir dir_; // CheckFile takes a path of up to 127 characters
  std::vector<pid_t> started_;
  std::vector<pid_t> children_;
};

TEST(IsProcessRunning, FindsAProgramByItsFileName) {
  Helpers helpers;
  std::string name = uniqueName("pa-run-");
  helpers.start(name);
  struct Case {
    std::string name;
    Texts results;
    const char *why;
  } cases[] = {
      {name, {"1"}, "a running program"},
      {platform::ascii_upper_copy(name), {"1"}, "in another case"},
      {name + "x", {"0"}, "a longer name"},
      {uniqueName("pa-never-"), {"0"}, "a program that does not run"},
  };
  for (const Case &c : cases) {
    HostResult r = callExport("IsProcessRunning", {c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.stack, c.results) << c.why;
  }
}

TEST(KillProcess, EndsTheFirstProcessOfThatName) {
  Helpers helpers;
  std::string name = uniqueName("pa-kill-");
  pid_t pid = helpers.start(name);
  EXPECT_EQ(callExport("KillProcess", {name}).stack, Texts{"1"});
  EXPECT_EQ(helpers.reapChild(pid), 128 + SIGKILL);
  EXPECT_EQ(callExport("KillProcess", {name}).stack, Texts{"0"}) << "it is gone";
}

TEST(KillProcess, ACallerWithoutTheRightLeavesTheProcessAlone) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to run the host as another user");
  Helpers helpers;
  std::string name = uniqueName("pa-root-");
  pid_t pid = helpers.start(name);
  HostResult r = callExport("KillProcess", {name}, {}, kAsNobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.stack, Texts{"-1"});
  EXPECT_TRUE(helpers.isRunning(pid)) << "the root process lives";
}

TEST(GetParentProcess, NamesTheParentOfTheFirstProcess) {
  Helpers helpers;
  struct Case {
    std::string child;
    const char *why;
  } cases[] = {
      {uniqueName("pa-child-"), "a plain name"},
      {"p" + std::to_string(::getpid() % 100000) + ") R 1", "a name that reads as a state and parent 1"},
  };
  for (const Case &c : cases) {
    std::string parent = uniqueName("pa-parent-");
    pid_t child = 0;
    helpers.startWithChild(parent, c.child, &child);
    HostResult r = callExport("GetParentProcess", {c.child});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.stack, (Texts{"1", parent})) << c.why;
  }
  EXPECT_EQ(callExport("GetParentProcess", {uniqueName("pa-never-")}).stack, Texts{"0"});
}

// Whether the process holds a process descriptor open.
bool holdsProcessDescriptor(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().find("pidfd") != std::string::npos)
      return true;
  }
  return false;
}

// Whether the process sleeps in poll or ppoll: the first field of
// /proc/PID/syscall is the number of the call it is in.
bool waitsInPoll(pid_t pid) {
  std::string call;
  try {
    call = testsupport::read_file("/proc/" + std::to_string(pid) + "/syscall");
  } catch (const std::exception &) {
    return false;
  }
  std::string number = call.substr(0, call.find(' '));
  return number == std::to_string(SYS_poll) || number == std::to_string(SYS_ppoll);
}

TEST(WaitForParentProcessEnd, ReturnsOnlyAfterTheParentEnded) {
  Helpers helpers;
  std::string parentName = uniqueName("pa-waited-");
  std::string childName = uniqueName("pa-waiter-");
  pid_t child = 0;
  pid_t parent = helpers.startWithChild(parentName, childName, &child);

  // The host runs in a process of its own; its output lands in a file.
  TempDir out;
  std::string outFile = out.file("stack");
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::execl(TAVRO_INSTALLHOST, TAVRO_INSTALLHOST, TAVRO_PROCAID, "WaitForParentProcessEnd", childName.c_str(),
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // The host holds the parent's descriptor and waits on it: ended before
  // then, the parent could no longer be told from a process that took its
  // id, and the host would rightly say it found none.
  const testsupport::Deadline deadline(std::chrono::seconds(60));
  auto waiting = [&] { return holdsProcessDescriptor(host) && waitsInPoll(host); };
  while (!waiting() && helpers.isRunning(host) && !deadline.passed())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(waiting()) << "the host never waited on the parent";
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, WNOHANG), 0) << "the host returned while the parent ran";

  EXPECT_EQ(helpers.end(parent), 128 + SIGKILL);
  EXPECT_EQ(reap(host), 0);
  EXPECT_EQ(lines(testsupport::read_file(outFile)), Texts{"1"});
  ::kill(child, SIGKILL);

  EXPECT_EQ(callExport("WaitForParentProcessEnd", {uniqueName("pa-never-")}).stack, Texts{"0"});
}

TEST(CheckFile, ARunningProgramsFileIsInUse) {
  Helpers helpers;
  std::string name = uniqueName("pa-busy-");
  helpers.start(name);
  std::string path = helpers.pathOf(name);
  EXPECT_EQ(callExport("CheckFile", {path}).stack, Texts{"-3"});
}

TEST(CheckFile, AFileTheCallerMayNotWriteIsRefused) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to run the host as another user");
  testsupport::ShortPathDir dir; // CheckFile takes a path of up to 127 characters
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  if (!testsupport::others_can_reach(dir.path()))
    GTEST_SKIP() << "other users cannot reach the temporary folder";
  std::string file = dir.file("root-only.txt");
  testsupport::write_file(file, "kept");
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  EXPECT_EQ(callExport("CheckFile", {file}, {}, kAsNobody).stack, Texts{"-3"});
  EXPECT_EQ(callExport("CheckFile", {dir.file("new.txt")}, {}, kAsNobody).stack, Texts{"-3"})
      << "nor create a file in a folder it may not write";
  EXPECT_EQ(testsupport::read_file(file), "kept");
}

} // namespace
