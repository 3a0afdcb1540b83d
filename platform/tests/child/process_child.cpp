// The child the process layer's tests start: it shows what it was given
// (argument vector, open descriptors, standard input) and ends as told.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tavro/platform/write_all.h"

namespace {

// What cannot be written is dropped: the test then sees it missing.
void write_all(int fd, const std::string &text) { platform::write_all(fd, text.data(), text.size()); }

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The open descriptors, ascending, comma-separated.
std::string open_descriptors() {
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr)
    return "?";
  std::vector<int> fds;
  while (dirent *e = ::readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    int fd = std::atoi(e->d_name);
    if (fd != ::dirfd(dir))
      fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds)
    text += (text.empty() ? "" : ",") + std::to_string(fd);
  return text;
}

} // namespace

// Modes (argv[1]):
//   argv             each argument, argv[0] first, followed by a NUL
//   fds              the open descriptors
//   cat              standard input to standard output, "done" to error
//   exit N           exits with status N
//   signal N         ends by signal N
//   sleep            waits until killed
//   leave-sleeper    a descendant keeps the output open; exits 0 at once
//   copy-input PATH  standard input into PATH (through PATH.part)
//   env NAME...      each variable's value, or "-" when unset, by lines
int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "argv") {
    std::string text;
    for (int i = 0; i < argc; ++i)
      text += std::string(argv[i]) + '\0';
    write_all(1, text);
    return 0;
  }
  if (mode == "fds") {
    write_all(1, open_descriptors());
    return 0;
  }
  if (mode == "cat") {
    write_all(1, read_all(0));
    write_all(2, "done");
    return 0;
  }
  if (mode == "env") {
    std::string text;
    for (int i = 2; i < argc; ++i) {
      const char *value = std::getenv(argv[i]);
      text += std::string(value != nullptr ? value : "-") + "\n";
    }
    write_all(1, text);
    return 0;
  }
  if (mode == "exit" && argc > 2)
    return std::atoi(argv[2]);
  if (mode == "signal" && argc > 2) {
    ::raise(std::atoi(argv[2]));
    return 99;
  }
  if (mode == "sleep") {
    for (;;)
      ::pause();
  }
  if (mode == "leave-sleeper") {
    write_all(1, "parent");
    if (::fork() == 0) {
      ::sleep(30);
      ::_exit(0);
    }
    return 0;
  }
  if (mode == "copy-input" && argc > 2) {
    std::string part = std::string(argv[2]) + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    write_all(fd, read_all(0));
    ::close(fd);
    return ::rename(part.c_str(), argv[2]) == 0 ? 0 : 1;
  }
  return 98;
}
