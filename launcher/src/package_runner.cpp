// Checking and running one package.
#include "package_runner.h"

#include "package_copy.h"
#include "package_trust.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/process.h"
#include "tavro/platform/text.h"

namespace launcher {

bool PackageRunner::check(const LaunchEntry &entry, PackageCopy &copy, std::string &reason) {
  if (!copy.make(platform::utf16_to_utf8(entry.programPath), configuration_.workFolderDescriptor,
                 configuration_.workFolder, reason) ||
      !verifyFileTrust(copy.path(), *configuration_.anchors, reason))
    return false;
  std::u16string signer;
  if (!getSignerName(copy.path(), signer, reason))
    return false;
  if (!configuration_.accepts(signer)) {
    reason = "the signer \"" + platform::escape_controls(platform::utf16_to_utf8(signer)) +
             "\" is not an accepted signer";
    return false;
  }
  return copy.keepPayloadOnly(reason);
}

void PackageRunner::run(const LaunchEntry &entry) {
  PackageCopy copy;
  std::string reason;
  if (!check(entry, copy, reason)) {
    reporter_.refused(entry, reason);
    return;
  }
  if (beforeStart)
    beforeStart(entry);
  std::vector<std::string> arguments;
  for (const std::u16string &argument : entry.arguments)
    arguments.push_back(platform::utf16_to_utf8(argument));
  platform::ProcessOptions options;
  options.started = [&](pid_t) { reporter_.started(entry); };
  platform::ProcessResult result = platform::process_run(copy.path(), arguments, options);
  if (result.end == platform::ProcessEnd::kFailed) {
    reporter_.refused(entry, result.error == platform::kErrorFilenameExcedRange
                                 ? "its command line is longer than the system takes"
                                 : "the package cannot be started: " + systemReason(result.error));
    return;
  }
  reporter_.ended(entry, result);
}

} // namespace launcher
