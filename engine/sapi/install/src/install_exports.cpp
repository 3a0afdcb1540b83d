// The voice installer's entry points of the engine library, run by a
// library host (tavro-rundll) with the host's usual arguments, all ignored:
// the options come from the process's command line.
#include "tavro/platform/cmdline.h"
#include "tavro/platform/library.h"
#include "tavro/sapi_install/voice_installer.h"

#define TAVRO_SAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The engine library's own file path; empty when it cannot be told.
std::string modulePath() {
  char path[4096];
  return platform::library_path_of(reinterpret_cast<const void *>(&modulePath), path, sizeof path) ? path
                                                                                                   : "";
}

} // namespace

TAVRO_SAPI_EXPORT void InstallVoice(void * /*window*/, void * /*instance*/, const char * /*arguments*/,
                                    int /*show*/) {
  try {
    installVoice(platform::command_line_tokens(), modulePath());
  } catch (...) {
    // Reading the command line ran out of memory: nothing can be reported.
  }
}

TAVRO_SAPI_EXPORT void UninstallVoice(void * /*window*/, void * /*instance*/, const char * /*arguments*/,
                                      int /*show*/) {
  try {
    uninstallVoice(platform::command_line_tokens());
  } catch (...) {
  }
}
