// Running a program as a child process and collecting its exit status and
// output, through the platform's process layer (include it only from tests
// that link the platform library).
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavro/platform/process.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/wait.h"

namespace testsupport {

struct RunResult {
  int status = -1; // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
  bool timed_out = false; // still running at the limit, and killed
};

// What a run reads and how long it may last.
struct RunOptions {
  // The program's standard input; without it, the test's own.
  std::optional<std::string> input;
  // The process layer's own limit, taken as it is: a limit that tells a
  // hang from a run is given stretched, as run_limit_ms(...).
  std::uint32_t time_limit_ms = platform::kProcessNoTimeLimit;
  // Variables set for the program only, {name, value}.
  std::vector<std::pair<std::string, std::string>> environment;
  // Called with the program's pid once it has started, before the wait: for
  // a test that signals the program while it runs (it must not throw).
  std::function<void(pid_t)> started;
  // Called each time more of the program's standard output has come, with
  // all of it so far: for a benchmark that times the first output.
  std::function<void(const std::string &)> output_arrived;
  // Descriptors of the test's the program writes its standard output and
  // error to (a device such as /dev/full, a pipe) instead of the caught
  // ones: -1 catches them.
  int output_fd = -1;
  int error_fd = -1;
};

// Runs program with the arguments (argv[0] is the program's path) in the
// current environment and folder, with its standard output and error caught.
// A program past its time limit is killed (status -1, timed_out).
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const RunOptions &options = {}) {
  platform::ProcessOptions how;
  how.input = options.input;
  how.capture_output = true;
  how.time_limit_ms = options.time_limit_ms;
  how.environment = options.environment;
  how.started = options.started;
  how.output_arrived = options.output_arrived;
  how.output_fd = options.output_fd;
  how.error_fd = options.error_fd;
  platform::ProcessResult ran = platform::process_run(program, args, how);
  RunResult r;
  if (ran.end == platform::ProcessEnd::kExited)
    r.status = ran.exit_code;
  r.timed_out = ran.end == platform::ProcessEnd::kTimedOut;
  r.out = std::move(ran.out);
  r.err = std::move(ran.err);
  return r;
}

// run_program until the deadline (a limit given is stretched, wait.h): for
// runs that must not hang.
inline RunResult run_program_within(Deadline deadline, const std::string &program,
                                    const std::vector<std::string> &args) {
  RunOptions options;
  options.time_limit_ms = static_cast<std::uint32_t>(deadline.left().count());
  return run_program(program, args, options);
}

// What run_program_watched gave: the run's result, and the wait's word on
// it where the wait ended it (timed_out): it was idle or spinning, or the
// whole run's deadline passed.
struct WatchedRunResult : RunResult {
  std::string hang; // the wait's why(), "" where the program ended by itself
};

// run_program for a run whose length depends on the machine's load: no
// fixed limit. The program and its descendants are watched as
// eventually_progressing (processes.h) watches them, output() being their
// progress (what the test sees of the run; a value that compares with ==,
// asked on another thread while the program runs): found idle or spinning
// the program is killed (timed_out, hang says why); the deadline
// (stretched) only bounds a run that progresses for good.
template <typename Output>
WatchedRunResult run_program_watched(const std::string &program, const std::vector<std::string> &args,
                                     RunOptions options, Output output, Quiet quiet,
                                     Deadline deadline = std::chrono::minutes(5)) {
  std::mutex mutex;
  std::condition_variable changed;
  pid_t started = -1;
  bool ended = false;
  Waited waited;
  const std::function<void(pid_t)> alsoStarted = options.started;
  options.started = [&](pid_t pid) {
    if (alsoStarted)
      alsoStarted(pid);
    std::lock_guard<std::mutex> lock(mutex);
    started = pid;
    changed.notify_all();
  };
  std::thread watch([&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started > 0 || ended; });
    if (ended)
      return;
    const pid_t pid = started;
    lock.unlock();
    const Waited found = eventually_progressing(
        [&] {
          std::lock_guard<std::mutex> held(mutex);
          return ended;
        },
        ProcessSet::descendants_of(pid), output, quiet, deadline);
    lock.lock();
    // The process layer reaps the program only once it has ended, so that
    // until `ended` its pid is its own. One that ended is left to it.
    waited = found;
    if (!found && found.state() != Waited::State::kEnded && !ended)
      ::kill(pid, SIGKILL);
  });
  WatchedRunResult result;
  static_cast<RunResult &>(result) = run_program(program, args, options);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
  watch.join();
  if (!waited && waited.state() != Waited::State::kEnded) {
    result.timed_out = true;
    result.hang = waited.why();
  }
  return result;
}

// run_program as the user and group kNobodyId without root's groups,
// through util-linux's setpriv: for tests run as root that act as another
// user. A program that cannot be started that way gives status 127.
inline RunResult run_program_as_nobody(const std::string &program, const std::vector<std::string> &args,
                                       const RunOptions &options = {}) {
  std::string id = std::to_string(kNobodyId);
  std::vector<std::string> all = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", all, options);
}

// run_program with the program's file-size limit (RLIMIT_FSIZE, soft and
// hard) set to bytes, through util-linux's prlimit: a write that would take
// a file past it fails, or ends a program that does not ignore SIGXFSZ
// (status -1). A program that cannot be started that way gives status 127.
inline RunResult run_program_with_file_size_limit(std::uint64_t bytes, const std::string &program,
                                                  const std::vector<std::string> &args,
                                                  const RunOptions &options = {}) {
  std::string limit = std::to_string(bytes);
  std::vector<std::string> all = {"--fsize=" + limit + ":" + limit, "--", program};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/prlimit", all, options);
}

} // namespace testsupport
