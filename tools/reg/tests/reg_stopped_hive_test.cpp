// tavro-reg stopped by SIGTERM, SIGINT or SIGHUP while it makes a new user
// hive: it ends by the signal, and the registry folder holds what it held
// before, neither the hive's temporary file nor a journal of it. The test
// traces the run (ptrace) and holds it at its first sync of a file of the
// new hive, where the hive's file is whole up to that sync, and stops it
// there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The prefix of the new user hive's temporary file, and of anything SQLite
// would keep beside it.
constexpr char kNewHive[] = ".user.db.new-";

// How a run that could not be traced ends, and says so.
constexpr int kCannotTrace = 126;
constexpr char kNotTraced[] = "tavro-reg could not be traced (ptrace)";

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The names of one list missing from the other, in one line.
std::string missing_from(const std::vector<std::string> &all, const std::vector<std::string> &some) {
  std::string line;
  for (const std::string &name : all)
    if (std::find(some.begin(), some.end(), name) == some.end())
      line += (line.empty() ? "" : " ") + name;
  return line;
}

// The file an open descriptor of a process reads or writes ("" when it
// cannot be read).
std::string file_of(pid_t pid, std::uint64_t fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Ends the process with SIGKILL once the deadline has passed, unless the
// run ended first: a run that hangs fails the test instead of holding it.
class Watchdog {
public:
  Watchdog(pid_t pid, testsupport::Deadline deadline)
      : thread_([this, pid, deadline] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_until(lock, deadline.end(), [this] { return done_; })) {
            fired_ = true;
            ::kill(pid, SIGKILL);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  bool fired() const { return fired_; }

private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// One run of tavro-reg held at its first sync of a file of the new hive.
struct HeldRun {
  std::string failure;           // why the run could not be traced or held; "" when it was held
  std::string synced;            // the name of the file it synced there
  std::vector<std::string> held; // the registry folder's names then
  int status = 0;                // how it ended (waitpid's status)
  std::string err;               // its standard error
};

// Runs tavro-reg with args on the registry folder, input on its standard
// input, traced from its start; at its first sync (fsync or fdatasync) of
// a file whose name starts with kNewHive it sends signal, lets the run go
// and waits for its end.
HeldRun run_held(const std::string &registry, const std::vector<std::string> &args, const std::string &input,
                 int signal, const TempDir &scratch) {
  HeldRun run;
  testsupport::write_file(scratch.file("input"), input);
  // Everything the child needs is made before the fork.
  std::vector<std::string> words{TAVRO_REG_TOOL};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables{"TAVRO_REGISTRY_DIR=" + registry};
  for (char **v = environ; *v != nullptr; ++v)
    if (std::strncmp(*v, "TAVRO_REGISTRY_DIR=", 19) != 0)
      variables.emplace_back(*v);
  std::vector<char *> envp;
  for (std::string &variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  const fs::path folder = fs::canonical(registry);
  const int in = ::open(scratch.file("input").c_str(), O_RDONLY | O_CLOEXEC);
  const int err = ::open(scratch.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || err < 0) {
    run.failure = "the run's files cannot be made";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The stop signals act as they do for a user's run, whatever the test
    // was started with (a background job ignores SIGINT).
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int stop : {SIGTERM, SIGINT, SIGHUP})
      ::signal(stop, SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(err, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(127);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      ::_exit(kCannotTrace);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(err);
  if (pid < 0) {
    run.failure = "fork failed";
    return run;
  }
  {
    Watchdog watchdog(pid, std::chrono::seconds(60));
    int status = 0;
    // Stopped at its start (the exec), or ended when it could not be traced.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
      run.failure =
          WIFEXITED(status) && WEXITSTATUS(status) == kCannotTrace ? kNotTraced : "it did not start";
      run.status = status;
      return run;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    bool ended = false; // its end was seen (it was reaped)
    int deliver = 0;
    while (true) {
      if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0 || ::waitpid(pid, &status, 0) != pid) {
        run.failure = std::string("the trace broke: ") + std::strerror(errno);
        break;
      }
      deliver = 0;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        ended = true;
        run.failure = watchdog.fired() ? "it hung" : "it ended without a sync of the new hive's files";
        run.status = status;
        break;
      }
      const int stop = WSTOPSIG(status);
      if (stop != (SIGTRAP | 0x80)) {
        // An event (its exec) passes nothing on; a signal goes on to it.
        deliver = (status >> 16) != 0 ? 0 : stop;
        continue;
      }
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0 ||
          info.op != PTRACE_SYSCALL_INFO_ENTRY ||
          (info.entry.nr != SYS_fsync && info.entry.nr != SYS_fdatasync))
        continue;
      const std::string file = file_of(pid, info.entry.args[0]);
      const std::string name = fs::path(file).filename().string();
      if (fs::path(file).parent_path() != folder || name.rfind(kNewHive, 0) != 0)
        continue;
      // Held at the sync: what the folder holds now, then the stop, which
      // it takes once the sync is over.
      run.synced = name;
      run.held = names_in(registry);
      ::kill(pid, signal);
      ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
      ended = ::waitpid(pid, &status, 0) == pid;
      if (!ended)
        run.failure = "its end was not seen";
      run.status = status;
      break;
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  run.err = testsupport::read_file(scratch.file("err"));
  return run;
}

// A stop that comes while the new user hive is written, where its file is
// synced: for an add and an import, each signal.
TEST(RegStoppedHive, AStopWhileANewUserHiveIsMadeLeavesNothingOfIt) {
  const struct Row {
    int signal;
    std::vector<std::string> args;
    const char *input;
  } rows[] = {
      {SIGTERM, {"add", "HKCU\\Software\\X", "--value", "v", "--data", "d"}, ""},
      {SIGINT, {"import", "-"}, "TAVRO Registry 1\n[HKCU\\Software\\X]\n\"v\"=\"d\"\n"},
      {SIGHUP, {"add", "HKCU\\Software\\X", "--value", "v", "--data", "d"}, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::strsignal(row.signal) + std::string(", ") + row.args[0]);
    TempDir dir;
    TempDir scratch;
    const std::string registry = dir.file("registry");
    ASSERT_TRUE(fs::create_directory(registry));
    // A machine hive is there before, and no user hive.
    testsupport::RunOptions options;
    options.input = "TAVRO Registry 1\n[HKLM\\SOFTWARE\\Kept]\n\"v\"=\"kept\"\n";
    options.environment = {{"TAVRO_REGISTRY_DIR", registry}};
    const testsupport::RunResult made = testsupport::run_program(TAVRO_REG_TOOL, {"import", "-"}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> before = names_in(registry);
    ASSERT_EQ(std::count(before.begin(), before.end(), "user.db"), 0);
    const std::string listing = testsupport::folder_listing(registry);

    const HeldRun run = run_held(registry, row.args, row.input, row.signal, scratch);
    TAVRO_REQUIRE(run.failure != kNotTraced, "permission to trace (ptrace)");
    ASSERT_EQ(run.failure, "") << run.err;
    // The sync is of the hive's file or of something SQLite keeps beside
    // it: either way the file is there.
    const std::string hive = run.synced.substr(0, run.synced.find(".tmp") + 4);
    const std::string held = missing_from(run.held, {});
    EXPECT_EQ(std::count(run.held.begin(), run.held.end(), hive), 1)
        << "held at " << run.synced << " without the new hive's file: " << held;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == row.signal)
        << "status " << run.status << ": " << run.err;
    const std::vector<std::string> after = names_in(registry);
    EXPECT_EQ(missing_from(after, before), "")
        << "left behind; held at the sync of " << run.synced << " with " << held;
    EXPECT_EQ(missing_from(before, after), "") << "gone";
    EXPECT_EQ(testsupport::folder_listing(registry), listing);
  }
}

} // namespace
