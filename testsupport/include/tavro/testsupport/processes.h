// Tests that run part of themselves in another process: the test program
// starts itself again with one (disabled) test selected and arguments of the
// test's choosing, and reads its exit status.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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

// As root only: connects to the Unix socket at path from a child process
// that a peer check sees as another user (effective user 65534, file-system
// user still root, so root's private folders stay reachable), sends the
// bytes and waits for an answer. True when the child connected and the peer
// closed without answering.
inline bool sent_unanswered_as_other_user(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  path.copy(address.sun_path, path.size());
  pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0)
      ::_exit(10);
    ::setfsuid(0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      ::_exit(11);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::uint8_t reply[4];
    ::_exit(::recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 20);
  }
  return wait_exit_code(child) == 0;
}

// The user and group the tests' attackers run as.
constexpr uid_t kNobodyId = 65534;

// As root only: runs work in a forked child that has dropped to user and
// group kNobodyId for good; true when the child dropped and work returned
// true (work that throws counts as false, and the child never returns into
// the test).
inline bool run_as_nobody(const std::function<bool()> &work) {
  pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0)
      ::_exit(2);
    bool done = false;
    try {
      done = work();
    } catch (...) {
    }
    ::_exit(done ? 0 : 1);
  }
  return wait_exit_code(child) == 0;
}

// Waits for child up to limit: true with its wait status when it ended in
// time; a child still running at the limit is killed (and reaped), false.
inline bool wait_within(pid_t child, std::chrono::milliseconds limit, int &status) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
  }
  return ended == child;
}

// Runs work in a forked child and waits for it up to limit: true when the
// child ended in time and work returned true (for calls that must not
// hang, such as opening a pipe).
inline bool finishes_within(std::chrono::milliseconds limit, const std::function<bool()> &work) {
  pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    bool done = false;
    try {
      done = work();
    } catch (...) {
    }
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  return wait_within(child, limit, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether other users may reach path: every folder above it lets them
// search it (a test's own folders are opened up with chmod when needed).
inline bool others_can_reach(const std::filesystem::path &path) {
  for (auto p = path.parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
  }
  return true;
}

} // namespace testsupport
