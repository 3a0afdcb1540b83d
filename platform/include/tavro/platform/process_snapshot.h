// Process queries: a snapshot of the processes /proc shows, and a process
// descriptor (pidfd) of one of them that is never that of another process
// which took its id after it ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/platform/export.h"
#include "tavro/platform/unique_fd.h"

namespace platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::uint64_t start_time = 0; // clock ticks after boot, to tell a reused id
  // The file part of the program (/proc/PID/exe without " (deleted)", else
  // argv[0]); empty when neither can be read.
  std::string name;
};

// Every process that can be seen, in ascending process id. A process that
// ends while the snapshot is taken may be missing from it.
TAVRO_PLATFORM_API std::vector<ProcessEntry> process_snapshot();

// The parent id and start time after the last ')' of a /proc/PID/stat text
// (the program name before it may hold ')' and blanks); false when the text
// has no such fields.
TAVRO_PLATFORM_API bool process_parse_stat(std::string_view stat, pid_t &parent, std::uint64_t &start_time);

// A descriptor of the process the snapshot saw (readable once it has
// ended), or none when it has gone: its id may belong to another process
// by then.
TAVRO_PLATFORM_API UniqueFd process_open(const ProcessEntry &process);

// Whether the process of the descriptor has ended (it may not be reaped).
TAVRO_PLATFORM_API bool process_has_ended(const UniqueFd &process) noexcept;

} // namespace platform
