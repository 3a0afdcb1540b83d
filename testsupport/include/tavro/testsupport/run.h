// Running a program as a child process and collecting its exit status and
// output (POSIX only).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tavro/testsupport/files.h"

namespace testsupport {

struct RunResult {
  int status = -1; // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
  bool timed_out = false; // still running at the limit, and killed
};

namespace detail {

// Starts program with its standard output and error going to out and err.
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

} // namespace detail

// Runs program with the arguments (argv[0] is the program's path) in the
// current environment, with its standard output and error caught in files.
// in_child, when given, runs in the child just before the program starts.
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const std::function<void()> &in_child = {}) {
  TempDir scratch;
  pid_t child = detail::start_program(program, args, in_child, scratch.file("out"), scratch.file("err"));
  RunResult r;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  r.out = read_file(scratch.file("out"));
  r.err = read_file(scratch.file("err"));
  return r;
}

// As run_program, but a program still running after limit is killed with
// SIGKILL (status -1, timed_out set): for runs that must not hang.
inline RunResult run_program_within(std::chrono::milliseconds limit, const std::string &program,
                                    const std::vector<std::string> &args,
                                    const std::function<void()> &in_child = {}) {
  TempDir scratch;
  pid_t child = detail::start_program(program, args, in_child, scratch.file("out"), scratch.file("err"));
  RunResult r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  pid_t done = 0;
  while (child > 0 && (done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (child > 0 && done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    r.timed_out = true;
  } else if (done == child && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  r.out = read_file(scratch.file("out"));
  r.err = read_file(scratch.file("err"));
  return r;
}

} // namespace testsupport
