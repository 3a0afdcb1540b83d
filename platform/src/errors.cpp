// errno to system error numbers, and their texts.
#include "tavro/platform/errors.h"

#include <cerrno>
#include <cstring>

#include "tavro/platform/last_error.h"

namespace platform {
namespace {

// One errno value and the system error number it maps to; several errno values share a number
// (EACCES, EPERM and EISDIR all give kErrorAccessDenied), so a lookup by number takes the first
// row that has it.
struct ErrnoRow {
  int errno_value;
  std::uint32_t error;
};

// The first row of an error number gives its text.
constexpr ErrnoRow kRows[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorWriteProtect},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {ENOEXEC, kErrorBadFormat},
    {EILSEQ, kErrorInvalidData},
    {EBUSY, kErrorBusy},
    {ETXTBSY, kErrorSharingViolation},
    {EWOULDBLOCK, kErrorLockViolation},
    {ENOTSUP, kErrorNotSupported},
    {ENOSYS, kErrorInvalidFunction},
    {EEXIST, kErrorAlreadyExists},
    {EINVAL, kErrorInvalidParameter},
    {EPIPE, kErrorBrokenPipe},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    // A write past the process's file-size limit (RLIMIT_FSIZE).
    {EFBIG, kErrorFileTooLarge},
    {ERANGE, kErrorInsufficientBuffer},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    // A command line longer than the system takes, as Windows reports it.
    {E2BIG, kErrorFilenameExcedRange},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ETIMEDOUT, kErrorTimeout},
    {EISDIR, kErrorAccessDenied},
    {ELOOP, kErrorPathNotFound},
    {EAGAIN, kErrorNotReady},
};

// The number given to any nonzero errno that has no row; its text comes from kExtra, since no row
// of kRows carries it.
constexpr std::uint32_t kErrorGenFailure = 31;

} // namespace

// Scans kRows in order and returns the first match, so an errno listed twice keeps its first
// number; zero gives kErrorSuccess and any other unlisted value gives kErrorGenFailure.
std::uint32_t error_from_errno(int errno_value) noexcept {
  for (const ErrnoRow &r : kRows)
    if (r.errno_value == errno_value)
      return r.error;
  return errno_value == 0 ? kErrorSuccess : kErrorGenFailure;
}

std::uint32_t set_last_error_from_errno() noexcept {
  // errno is read first, before any other call can change it; the number is stored as the last
  // error and also returned.
  std::uint32_t e = error_from_errno(errno);
  set_last_error(e);
  return e;
}

// Looks in kExtra first, then takes the system's text for the first errno row with this number,
// e.g. kErrorAccessDenied gets the text of EACCES; a number found in neither table yields an empty
// string.
std::string system_error_text(std::uint32_t error) {
  struct Extra {
    std::uint32_t error;
    const char *text;
  };
  // Numbers that have no errno of their own.
  static constexpr Extra kExtra[] = {
      {kErrorSuccess, "The operation completed successfully"},
      {kErrorGenFailure, "A device attached to the system is not functioning"},
      {kErrorHandleEof, "Reached the end of the file"},
      {kErrorFileExists, "The file exists"},
      {kErrorInvalidName, "The file name, directory name, or volume label syntax is incorrect"},
      {kErrorModNotFound, "The specified module could not be found"},
      {kErrorProcNotFound, "The specified procedure could not be found"},
      {kErrorMoreData, "More data is available"},
      {kErrorWaitTimeout, "The wait operation timed out"},
      {kErrorNoMoreItems, "No more data is available"},
      {kErrorNotOwner, "Attempt to release mutex not owned by caller"},
      {kErrorBadDb, "The configuration registry database is corrupt"},
      {kErrorRegistryIoFailed, "An I/O operation initiated by the registry failed unrecoverably"},
      {kErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion"},
  };
  const char *text = nullptr;
  char buf[256];
  for (const Extra &x : kExtra)
    if (x.error == error)
      text = x.text;
  if (text == nullptr) {
    for (const ErrnoRow &r : kRows) {
      if (r.error != error)
        continue;
      // With this form of strerror_r the result may point into buf or at a static string, so buf
      // must stay alive until the text is copied below.
      text = strerror_r(r.errno_value, buf, sizeof buf);
      break;
    }
  }
  if (text == nullptr)
    return {};
  return std::string(text) + ".\r\n";
}

std::string system_error_reason(std::uint32_t error) {
  std::string text = system_error_text(error);
  // Strips the ".\r\n" ending, and any further trailing dots or line ends, so the text can sit
  // inside a sentence; an unknown number, whose text is empty, becomes e.g. "error 9999".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(error) : text;
}

} // namespace platform
