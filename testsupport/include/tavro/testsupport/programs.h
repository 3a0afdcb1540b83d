// Tests that need something the set-up installs (a program, a data file):
// on a developer's machine without it they skip; with TAVRO_REQUIRE_ALL=1
// (as CI runs) they fail and name what is missing, so a green CI run means
// every test ran.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace testsupport {

// Whether TAVRO_REQUIRE_ALL is set to anything but "" or "0".
inline bool require_all() {
  const char *v = std::getenv("TAVRO_REQUIRE_ALL");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

// The full path of an executable found on PATH, or "" when there is none.
inline std::string find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos)
    return ::access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
  const char *path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::string candidate = dir + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
        return candidate;
    }
    if (colon == std::string_view::npos)
      return {};
    rest.remove_prefix(colon + 1);
  }
}

} // namespace testsupport

// Skips the test (or fails it under TAVRO_REQUIRE_ALL) unless `present`;
// `what` names the missing piece. Use at the top of a test body.
#define TAVRO_REQUIRE(present, what)                                                                         \
  do {                                                                                                       \
    if (!(present)) {                                                                                        \
      if (::testsupport::require_all())                                                                      \
        GTEST_FAIL() << "missing " << (what) << " (TAVRO_REQUIRE_ALL is set; scripts/setup installs it)";    \
      GTEST_SKIP() << "missing " << (what) << " (scripts/setup installs it)";                                \
    }                                                                                                        \
  } while (false)

// In a loop over a table's rows: passes over the row (continue) unless
// `present`, and under TAVRO_REQUIRE_ALL counts that as a failure naming
// `what`, so a green CI run means every row ran.
#define TAVRO_REQUIRE_ROW(present, what)                                                                     \
  if (!(present)) {                                                                                          \
    if (::testsupport::require_all())                                                                        \
      ADD_FAILURE() << "missing " << (what) << " (TAVRO_REQUIRE_ALL is set)";                                \
    continue;                                                                                                \
  }

// Skips or fails unless the program `name` is on PATH.
#define TAVRO_REQUIRE_PROGRAM(name)                                                                          \
  TAVRO_REQUIRE(!::testsupport::find_program(name).empty(), std::string("program ") + (name))
