// A speaker run with its standard input on a pipe that a child process
// feeds: pieces with pauses between them (input that arrives slowly), or a
// piece written again and again until the reader is gone (input without an
// end), with the speaker's peak memory. Include it in one test file only:
// it defines the launcher's test.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tavro/testsupport/files.h"

namespace speaktest {

struct Feed {
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0}; // before each piece after the first
  bool endless = false;               // the last piece again and again, until the reader is gone
};

struct FedRun {
  int status = -1; // the exit status; -1 when the program did not exit
  bool timed_out = false;
  std::string out;
  std::string err;
  std::uint64_t peak_bytes = 0; // the program's peak resident memory
  std::uint64_t fed_bytes = 0;  // what the feeder wrote into the pipe
  std::uint64_t pipe_bytes = 0; // what the pipe holds unread at most
};

// The argument after which the launcher's own arguments come.
inline constexpr char kLaunch[] = "--fed-launch";

// Writes the pieces into the pipe's end and ends; endless, ends when the
// reader is gone. Counts what it wrote in fed. For a forked child.
[[noreturn]] inline void feedPipe(int fd, const Feed &feed, std::atomic<std::uint64_t> *fed) {
  for (std::size_t i = 0; i < feed.pieces.size(); ++i) {
    if (i > 0)
      ::usleep(static_cast<useconds_t>(feed.pause.count() * 1000));
    const std::string &piece = feed.pieces[i];
    bool again = feed.endless && i + 1 == feed.pieces.size();
    do {
      for (std::size_t at = 0; at < piece.size();) {
        ssize_t n = ::write(fd, piece.data() + at, piece.size() - at);
        if (n <= 0)
          ::_exit(0); // the reader is gone
        at += static_cast<std::size_t>(n);
        fed->fetch_add(static_cast<std::uint64_t>(n));
      }
    } while (again);
  }
  ::_exit(0);
}

// Runs program (argv[0] is its path) in the test's environment with its
// output and error caught in files of folder, and kills it at the limit (a
// limit only for a hang). The program is started by a fresh start of this
// test program (the launcher, below): a process started straight from a
// larger one counts that one's peak memory as its own, since the kernel
// keeps the larger across exec.
inline FedRun runFed(const std::string &program, const std::vector<std::string> &args, const Feed &feed,
                     const std::string &folder, std::chrono::milliseconds limit) {
  FedRun run;
  int in[2];
  if (::pipe(in) != 0)
    return run;
  run.pipe_bytes = static_cast<std::uint64_t>(::fcntl(in[1], F_GETPIPE_SZ));
  void *shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto *fed = new (shared) std::atomic<std::uint64_t>(0);
  pid_t feeder = ::fork();
  if (feeder == 0) {
    ::close(in[0]);
    feedPipe(in[1], feed, fed);
  }
  ::close(in[1]);

  const std::string result = folder + "/fed.result";
  const std::string out = folder + "/fed.out";
  const std::string err = folder + "/fed.err";
  std::vector<std::string> launch = {"fed-launcher",
                                     "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=FedInput.DISABLED_Launch",
                                     kLaunch,
                                     result,
                                     out,
                                     err,
                                     program};
  launch.insert(launch.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : launch)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t launcher = ::fork();
  if (launcher == 0) {
    ::setpgid(0, 0); // the launcher and the program end together at the limit
    ::dup2(in[0], 0);
    ::close(in[0]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(in[0]);

  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(launcher, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      ::kill(-launcher, SIGKILL);
      ::waitpid(launcher, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An endless feeder ends when its reader is gone; a slow one is not waited for.
  ::kill(feeder, SIGKILL);
  ::waitpid(feeder, nullptr, 0);
  run.fed_bytes = fed->load();
  ::munmap(shared, sizeof(std::atomic<std::uint64_t>));
  if (run.timed_out)
    return run;
  std::ifstream said(result);
  said >> run.status >> run.peak_bytes;
  run.out = testsupport::read_file(out);
  run.err = testsupport::read_file(err);
  return run;
}

} // namespace speaktest

// The launcher of runFed: starts the program given after kLaunch with this
// process's standard input and its output and error into the files named,
// waits for it, and writes "STATUS PEAK_BYTES" to the result file (status
// -1 when it did not exit).
TEST(FedInput, DISABLED_Launch) {
  std::ifstream cmdline("/proc/self/cmdline");
  std::vector<std::string> words;
  for (std::string word; std::getline(cmdline, word, '\0');)
    words.push_back(word);
  auto at = std::find(words.begin(), words.end(), speaktest::kLaunch);
  ASSERT_GE(words.end() - at, 5) << "no program to launch";
  const std::string result = at[1];
  const std::string out = at[2];
  const std::string err = at[3];
  std::vector<char *> argv;
  for (auto word = at + 4; word != words.end(); ++word)
    argv.push_back(word->data());
  argv.push_back(nullptr);
  pid_t program = ::fork();
  if (program == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ASSERT_GT(program, 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(program, &status, 0, &usage), program);
  std::ofstream(result) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " "
                        << static_cast<std::uint64_t>(usage.ru_maxrss) * 1024 << "\n";
}
