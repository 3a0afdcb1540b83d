// The Qt application the tests of the main loop need (one per process,
// made on first use on the test thread, kept to the end).
#pragma once

#include <QCoreApplication>

inline QCoreApplication &testApplication() {
  static int argc = 1;
  static char name[] = "manager_common_tests";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *application = QCoreApplication::instance() != nullptr
                                             ? QCoreApplication::instance()
                                             : new QCoreApplication(argc, argv);
  return *application;
}
