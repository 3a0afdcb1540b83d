// A library that must never be loaded where the tests put it: its
// constructor appends a line to the file TAVRO_MARKER names, so a test that
// finds the file absent knows the library's code never ran.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leave_marker() {
  const char *path = std::getenv("TAVRO_MARKER");
  if (path == nullptr)
    return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0)
    return;
  if (::write(fd, "ran\n", 4) != 4) {
    // Nothing to do: an empty marker file tells the same.
  }
  ::close(fd);
}

} // namespace

// Entry points under the names loaders look for, so that a loader that got
// this far would go on to call them.
extern "C" __attribute__((visibility("default"))) void Record(void *, void *, const char *, int) {}
