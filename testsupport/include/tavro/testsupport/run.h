// Running a program as a child process and collecting its exit status and
// output, through the platform's process layer (include it only from tests
// that link the platform library); a run that must change something in the
// child first (its folder, say) forks instead.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavro/platform/process.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"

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
  std::uint32_t time_limit_ms = platform::kProcessNoTimeLimit;
  // Variables set for the program only, {name, value}.
  std::vector<std::pair<std::string, std::string>> environment;
};

namespace detail {

// Forks, runs in_child in the child, then starts program with its standard
// output and error going to out and err.
inline pid_t start_program(const std::string &program, const std::vector<std::string> &args,
                           const std::function<void()> &in_child, const std::string &out,
                           const std::string &err) {
  pid_t child = ::fork();
  if (child == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (in_child)
      in_child();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

// The forked run, waited for (killed at limit when one is given).
inline RunResult run_forked(const std::string &program, const std::vector<std::string> &args,
                            const std::function<void()> &in_child,
                            std::optional<std::chrono::milliseconds> limit) {
  TempDir scratch;
  pid_t child = start_program(program, args, in_child, scratch.file("out"), scratch.file("err"));
  RunResult r;
  int status = 0;
  if (child > 0 && limit && !wait_within(child, *limit, status))
    r.timed_out = true;
  else if (child > 0 && (limit || ::waitpid(child, &status, 0) == child) && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  r.out = read_file(scratch.file("out"));
  r.err = read_file(scratch.file("err"));
  return r;
}

} // namespace detail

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
  platform::ProcessResult ran = platform::process_run(program, args, how);
  RunResult r;
  if (ran.end == platform::ProcessEnd::kExited)
    r.status = ran.exit_code;
  r.timed_out = ran.end == platform::ProcessEnd::kTimedOut;
  r.out = std::move(ran.out);
  r.err = std::move(ran.err);
  return r;
}

// As run_program, with in_child run in the child just before the program
// starts.
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const std::function<void()> &in_child) {
  return detail::run_forked(program, args, in_child, std::nullopt);
}

// run_program with a time limit: for runs that must not hang.
inline RunResult run_program_within(std::chrono::milliseconds limit, const std::string &program,
                                    const std::vector<std::string> &args,
                                    const std::function<void()> &in_child = {}) {
  if (in_child)
    return detail::run_forked(program, args, in_child, limit);
  RunOptions options;
  options.time_limit_ms = static_cast<std::uint32_t>(limit.count());
  return run_program(program, args, options);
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

} // namespace testsupport
