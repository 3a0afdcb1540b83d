// A library for tavro-rundll's tests: its entry point writes what it was
// called with into the file named by RUNDLL_RECORD.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void Record(void *window, void *instance,
                                                              const char *arguments, int show) {
  const char *path = std::getenv("RUNDLL_RECORD");
  if (path == nullptr)
    return;
  std::FILE *f = std::fopen(path, "w");
  if (f == nullptr)
    return;
  std::fprintf(f, "window %s, instance %s, show %d, arguments [%s]", window == nullptr ? "null" : "set",
               instance == nullptr ? "null" : "set", show, arguments);
  std::fclose(f);
}
