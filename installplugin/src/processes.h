// Processes as the installer sees them: a snapshot of /proc in ascending
// process id, searched by program file name; ending a process and waiting
// for one to end through a process descriptor, so a reused id is never hit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace procaid {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::uint64_t startTime = 0; // clock ticks after boot, to tell a reused id
  // The file part of the program (/proc/PID/exe without " (deleted)", else
  // argv[0]); empty when neither can be read.
  std::string name;
};

// Every process that can be seen, in ascending process id.
std::vector<ProcessEntry> takeProcessSnapshot();

// The parent id and start time after the last ')' of a /proc/PID/stat text
// (the program name before it may hold ')' and blanks); false when the text
// has no such fields.
bool parseProcessStat(std::string_view stat, pid_t &parent, std::uint64_t &startTime);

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
