// The event log: each report goes to syslog with the source name as its
// ident (the host's own openlog settings are left alone) and, when
// TAVRO_EVENTLOG names a file, as one line appended to it: source, type,
// id and the strings, separated by tabs, with tab, line feed and backslash
// written as \t, \n and \\. The file is opened as append_to_file opens it:
// one that its rules refuse (a symbolic link, a named pipe, a device or a
// folder; as root another user's file, or a folder another user controls)
// is named with the reason on standard error, once per process, as the
// records then reach syslog only. A failing log never changes the caller's
// last-error word.
#pragma once

#include <cstdint>
#include <string>

#include "tavro/platform/export.h"

namespace platform {

// Entry types.
enum : std::uint16_t {
  kEventlogSuccess = 0,
  kEventlogErrorType = 1,
  kEventlogWarningType = 2,
  kEventlogInformationType = 4,
  kEventlogAuditSuccess = 8,
  kEventlogAuditFailure = 16,
};

struct EventSource;

// A source to report under; null for a null or empty name.
TAVRO_PLATFORM_API EventSource *event_source_register(const char *source) noexcept;

// Writes one entry with count strings (null strings are written empty).
// False when the TAVRO_EVENTLOG file could not be appended to or the source
// is null; syslog is used when the system has it.
TAVRO_PLATFORM_API bool event_report(EventSource *source, std::uint16_t type, std::uint16_t category,
                                     std::uint32_t id, const char *const *strings,
                                     std::uint16_t count) noexcept;

// Keeps the texts of the reports made on the calling thread from here until
// the matching event_capture_end, which returns them: each report's strings
// after the first (its reporter) joined with ": ", the reports with "; ".
// Captures nest; each end returns what its own begin saw.
TAVRO_PLATFORM_API void event_capture_begin() noexcept;
TAVRO_PLATFORM_API std::string event_capture_end();

// Adds text to the open captures of the calling thread as a report's text
// would be, and reports nothing: for a reason that a report's fixed form
// leaves out. Without an open capture, or for null or empty text, it does
// nothing.
TAVRO_PLATFORM_API void event_capture_note(const char *text) noexcept;

// Releases a source; null is accepted.
TAVRO_PLATFORM_API void event_source_deregister(EventSource *source) noexcept;

} // namespace platform
