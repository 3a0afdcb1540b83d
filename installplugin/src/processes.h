// Processes as the installer sees them: the platform's snapshot of /proc,
// searched by program file name; ending a process and waiting for one to
// end through a process descriptor, so a reused id is never hit.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tavro/platform/process_snapshot.h"

namespace procaid {

using platform::ProcessEntry;

// The first process whose name equals name, ignoring the case of A-Z; an
// empty name matches nothing.
const ProcessEntry *findProcessByName(const std::vector<ProcessEntry> &snapshot, std::u16string_view name);

// The parent of the first process of that name, when it is in the snapshot.
std::optional<ProcessEntry> findParentProcess(const std::vector<ProcessEntry> &snapshot,
                                              std::u16string_view name);

// KillProcess's result: 1 when SIGKILL was sent to the first process of that
// name, -1 when it exists but could not be opened or the caller may not
// signal it, 0 when there is none.
int killProcess(std::u16string_view name);

// Waits without limit for the parent of the first process of that name to
// end; false when there is no parent or it cannot be opened.
bool waitForParentOf(std::u16string_view name);

} // namespace procaid
