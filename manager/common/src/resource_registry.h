// Internal: resets the process-wide library registry, so that each test
// starts from the libraries it registers itself.
#pragma once

namespace manager {

void clearLibraryRegistry();

} // namespace manager
