// The Qt application the tests of the main loop, windows and links need (one
// per process, made on first use on the test thread, kept to the end). It
// draws nowhere unless the environment names a platform. Needs Qt Widgets:
// only tests that link them include it.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <optional>

#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"

namespace testsupport {

inline QCoreApplication &testApplication() {
  static int argc = 1;
  static char name[] = "tavro_tests";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *application = [] {
    if (QCoreApplication::instance() != nullptr)
      return QCoreApplication::instance();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt looks for a Wayland socket in the runtime folder as it starts, and
    // makes that folder (runtime-<user> in the temporary folder) where
    // XDG_RUNTIME_DIR names none: the start gets one of its own, which goes
    // with it.
    std::optional<TempDir> runtime;
    std::optional<ScopedEnvironment> named;
    const char *given = std::getenv("XDG_RUNTIME_DIR");
    if (given == nullptr || *given == '\0') {
      runtime.emplace();
      named.emplace(std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime->path().string()}});
    }
    return static_cast<QCoreApplication *>(new QApplication(argc, argv));
  }();
  return *application;
}

} // namespace testsupport
