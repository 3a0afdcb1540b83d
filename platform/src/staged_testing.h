// What the tests of a stopped writer look at (tavro/platform/staged.h).
#pragma once

#include "tavro/platform/export.h"

namespace platform {

// Whether a stop has begun: the handler of a stop signal has marked it,
// and the program is ending.
TAVRO_PLATFORM_API bool staged_stop_begun() noexcept;

// The checks a scratch folder's removal tells a mount point by, each tried
// when those before it cannot tell: statx's mount-root attribute, the mount
// ids from file handles, and (never in a stop's handler) the mount table.
enum MountCheck : unsigned {
  kMountCheckAttribute = 1,
  kMountCheckId = 2,
  kMountCheckTable = 4,
};

// Every later removal does without the checks in skipped (MountCheck bits;
// 0: none skipped), as on a system that lacks them.
TAVRO_PLATFORM_API void staged_skip_mount_checks(unsigned skipped) noexcept;

// Calls hook with the name of each folder a later removal has opened,
// before it reads it (null: none), where a test removes that folder as
// another removal of the same tree meanwhile would.
TAVRO_PLATFORM_API void staged_set_removal_hook(void (*hook)(const char *name)) noexcept;

} // namespace platform
