// What the environment functions keep once per process, forgotten again for
// tests that change the registry under them.
#pragma once

namespace manager {

void resetEnvironmentCaches();

} // namespace manager
