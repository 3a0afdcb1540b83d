// Checking and running one package.
#include "package_runner.h"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include "package_copy.h"
#include "package_trust.h"
#include "stop_signals.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/process.h"
#include "tavro/platform/text.h"

namespace launcher {
PackageRunner::~PackageRunner() { ended(); }

bool PackageRunner::accepted(const std::u16string &signer, std::string &reason) const {
  if (configuration_.accepts(signer))
    return true;
  reason = "the signer \"" + platform::escape_controls(platform::utf16_to_utf8(signer)) +
           "\" is not an accepted signer";
  return false;
}

bool PackageRunner::check(const LaunchEntry &entry, PackageCopy &copy, std::string &reason) {
  // What the signature block tells is checked on the open package before
  // a byte is copied; the whole check then runs on the copy, which is what
  // runs.
  auto admit = [&](std::string_view signatureBlock, std::string &why) {
    std::u16string signer;
    if (!checkSignatureBlock(signatureBlock, *configuration_.anchors, signer, why) || !accepted(signer, why))
      return false;
    if (afterSignatureBlockCheck)
      afterSignatureBlockCheck(entry);
    return true;
  };
  if (!copy.make(platform::utf16_to_utf8(entry.programPath), configuration_.workFolderDescriptor.get(),
                 configuration_.workFolder, admit, reason) ||
      !verifyFileTrust(copy.path(), *configuration_.anchors, reason))
    return false;
  std::u16string signer;
  if (!getSignerName(copy.path(), signer, reason) || !accepted(signer, reason))
    return false;
  return copy.keepPayloadOnly(reason);
}

bool PackageRunner::stopped(const LaunchEntry &entry) {
  int signal = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    signal = stopSignal_;
  }
  if (signal == 0)
    return false;
  reporter_.notRun(entry, std::string("the launcher was stopped by ") + stopSignalName(signal));
  return true;
}

void PackageRunner::stop(int signal) {
  std::lock_guard<std::mutex> hold(lock_);
  stopSignal_ = signal;
  if (running_)
    ::syscall(SYS_pidfd_send_signal, running_.get(), signal, nullptr, 0);
}

void PackageRunner::started(pid_t pid) {
  std::lock_guard<std::mutex> hold(lock_);
  running_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // A stop that came while the package was starting.
  if (stopSignal_ != 0 && running_)
    ::syscall(SYS_pidfd_send_signal, running_.get(), stopSignal_, nullptr, 0);
}

void PackageRunner::ended() {
  std::lock_guard<std::mutex> hold(lock_);
  running_.reset();
}

void PackageRunner::run(const LaunchEntry &entry) {
  if (stopped(entry))
    return;
  PackageCopy copy;
  std::string reason;
  if (!check(entry, copy, reason)) {
    reporter_.refused(entry, reason);
    return;
  }
  // A stop that came while the copy was checked.
  if (stopped(entry))
    return;
  if (beforeStart)
    beforeStart(entry);
  std::vector<std::string> arguments;
  for (const std::u16string &argument : entry.arguments)
    arguments.push_back(platform::utf16_to_utf8(argument));
  platform::ProcessOptions options;
  options.started = [&](pid_t pid) {
    started(pid);
    reporter_.started(entry);
  };
  platform::ProcessResult result = platform::process_run(copy.path(), arguments, options);
  ended();
  if (result.end == platform::ProcessEnd::kFailed) {
    reporter_.refused(entry, result.error == platform::kErrorFilenameExcedRange
                                 ? "its command line is longer than the system takes"
                                 : "the package cannot be started: " + systemReason(result.error));
    return;
  }
  reporter_.ended(entry, result);
}

} // namespace launcher
