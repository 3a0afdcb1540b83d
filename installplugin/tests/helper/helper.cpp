// A process for the plug-in's process tests, run from copies under names of
// the test's choosing. "pause" waits until a signal ends it; "spawn PATH"
// starts PATH with "pause", writes its process id and a line break to
// standard output once it runs PATH's program, and then waits too.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Runs path with "pause" in a child; returns its id once the child's program
// has replaced this one's copy (the close-on-exec pipe then reads end of
// file), or -1.
pid_t startPaused(const char *path) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0)
    return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(path, path, "pause", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte;
  while (::read(ready[0], &byte, 1) > 0) {
  }
  ::close(ready[0]);
  return child;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "spawn") == 0) {
    pid_t child = startPaused(argv[2]);
    if (child < 0)
      return 2;
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
  } else if (argc != 2 || std::strcmp(argv[1], "pause") != 0) {
    std::fprintf(stderr, "usage: helper pause | helper spawn PATH\n");
    return 2;
  }
  while (true)
    ::pause();
}
