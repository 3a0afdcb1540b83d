// Tests that run part of themselves in another process: the test program
// starts itself again with one (disabled) test selected and arguments of the
// test's choosing, and reads its exit status.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Starts this test program running only the test named (suite.name, usually
// a DISABLED_ one), with the extra arguments after the options that select
// it; argv[0] is program. The child's standard output is discarded unless
// quiet is false. The child's pid, or -1.
inline pid_t start_self_test(const std::string &test, const std::vector<std::string> &extra = {},
                             const std::string &program = "self-test", bool quiet = true) {
  std::vector<std::string> args = {program, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0)
        ::dup2(null, 1);
    }
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  return child;
}

// The child's exit code, 128 + the signal that ended it, or -1 when the wait
// fails.
inline int wait_exit_code(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return -1;
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
