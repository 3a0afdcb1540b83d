// Fontconfig, under Qt's font database, keeps its caches to the end of the
// process: LeakSanitizer is told to pass over them. Include from exactly one
// source file of a test or fuzz program that draws text with Qt.
#pragma once

// Visible, so that a sanitizer runtime in a shared library finds it.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
