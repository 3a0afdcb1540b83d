// What the environment functions keep once per process, forgotten again for
// tests that change the registry under them, and the autorun writer for a
// program file the tests name.
#pragma once

#include <cstdint>
#include <string>

namespace manager {

void resetEnvironmentCaches();

// setAutorunMode for the program file named: false, and nothing written, for
// a path the autorun value cannot name (one with a quote).
bool setAutorunModeOf(const std::u16string &program, std::int32_t mode);

} // namespace manager
