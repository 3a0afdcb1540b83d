// Helpers of the core's tests: capturing what a function writes to a file
// handle.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

#include "tavro/core/plat.h"
#include "tavro/testsupport/files.h"

// Everything write(out) writes to a file handle, read back as text.
inline std::string capture_output(const std::function<void(file_ref)> &write) {
  char path[] = "/tmp/tavro_core_test_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return "<mkstemp failed>";
  close(fd);
  file_ref f = file_open(path, FILE_MODE_WRITE);
  if (f == nullptr)
    return "<open failed>";
  write(f);
  file_close(f);
  std::string text = testsupport::read_file(path);
  std::remove(path);
  return text;
}

// The text the product prints for a pointer: 16 upper-case hex digits.
inline std::string pointer_hex(const void *p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return buf;
}
