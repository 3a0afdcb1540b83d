// The Qt application the tests of the main loop, windows and links need (one
// per process, made on first use on the test thread, kept to the end). It
// draws nowhere unless the environment names a platform. Needs Qt Widgets:
// only tests that link them include it.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace testsupport {

inline QCoreApplication &testApplication() {
  static int argc = 1;
  static char name[] = "tavro_tests";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *application = [] {
    if (QCoreApplication::instance() != nullptr)
      return QCoreApplication::instance();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return static_cast<QCoreApplication *>(new QApplication(argc, argv));
  }();
  return *application;
}

} // namespace testsupport
