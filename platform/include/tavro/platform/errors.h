// System error numbers as the product checks them (the Windows numbering),
// mapped from errno, with their texts.
#pragma once

#include <cstdint>
#include <string>

#include "tavro/platform/export.h"

namespace platform {

enum : std::uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorBadFormat = 11,
  kErrorInvalidData = 13,
  kErrorOutOfMemory = 14,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorFileTooLarge = 223,
  kErrorMoreData = 234,
  kErrorWaitTimeout = 258,
  kErrorNoMoreItems = 259,
  kErrorNotOwner = 288,
  kErrorBadDb = 1009,
  kErrorRegistryIoFailed = 1016,
  kErrorKeyDeleted = 1018,
  kErrorTimeout = 1460,
};

// The system error number for an errno value (unknown values map to 31,
// "A device attached to the system is not functioning").
TAVRO_PLATFORM_API std::uint32_t error_from_errno(int errno_value) noexcept;

// Sets the thread's last-error word from errno; returns the mapped number.
TAVRO_PLATFORM_API std::uint32_t set_last_error_from_errno() noexcept;

// The system's text for an error number, ending in a full stop and a line
// break as system texts do; empty when the number has no text.
TAVRO_PLATFORM_API std::string system_error_text(std::uint32_t error);

// The system's text for an error number as a phrase to go inside a line of
// one's own: without the full stop and line break; "error N" when the
// number has no text.
TAVRO_PLATFORM_API std::string system_error_reason(std::uint32_t error);

} // namespace platform
