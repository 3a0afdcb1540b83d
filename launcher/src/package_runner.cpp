// Checking and running one package.
#include "package_runner.h"

#include <system_error>

#include "package_copy.h"
#include "package_processes.h"
#include "package_trust.h"
#include "stop_signals.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/process.h"
#include "tavro/platform/text.h"

namespace launcher {

bool PackageRunner::accepted(const std::u16string &signer, std::string &reason) const {
  if (configuration_.accepts(signer))
    return true;
  // The signer's name is turned into UTF-8 and has its control characters escaped before it goes
  // into the reason.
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
    // A package is admitted only when its block checks against the anchors and its signer is
    // accepted; the afterSignatureBlockCheck hook runs only for such a package.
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
  // The signer is read again from the copy, so the signer that is accepted is the one on the file
  // that runs.
  std::u16string signer;
  if (!getSignerName(copy.path(), signer, reason) || !accepted(signer, reason))
    return false;
  // This comes last, because verifying the copy needs the signature that it cuts away, and it
  // closes the file.
  return copy.keepPayloadOnly(reason);
}

bool PackageRunner::stopped(const LaunchEntry &entry) {
  int signal = stopSignal();
  // A stop signal of 0 means no stop has come.
  if (signal == 0)
    return false;
  reporter_.notRun(entry, std::string("the launcher was stopped by ") + stopSignalName(signal));
  return true;
}

int PackageRunner::stopSignal() {
  std::lock_guard<std::mutex> hold(lock_);
  return stopSignal_;
}

void PackageRunner::stop(int signal) {
  if (stopTaking(signal))
    endRunning();
}

bool PackageRunner::stopTaking(int signal) {
  std::lock_guard<std::mutex> hold(lock_);
  // Only the first signal counts and sets the SIGKILL time kStopGrace from now; a later one
  // returns false, so endRunning runs once.
  if (stopSignal_ != 0)
    return false;
  stopSignal_ = signal;
  killAt_ = Clock::now() + kStopGrace;
  return true;
}

void PackageRunner::endRunning() {
  PackageProcesses *processes = nullptr;
  Clock::time_point killAt;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // A package that is being started is ended here once it has started;
    // one that cannot start needs no end.
    endDone_.wait(hold, [this] { return !starting_; });
    if (running_ == nullptr)
      return;
    // ending_ keeps ended() from clearing running_ while end works on it.
    ending_ = true;
    processes = running_;
    killAt = killAt_;
  }
  end(*processes, killAt);
}

bool PackageRunner::beginStart(const LaunchEntry &entry) {
  int signal = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    signal = stopSignal_;
    // This is set under the same lock stopTaking uses, so a stop that comes later finds starting_
    // and waits for the start to finish.
    starting_ = signal == 0;
  }
  if (signal == 0)
    return true;
  reporter_.notRun(entry, std::string("the launcher was stopped by ") + stopSignalName(signal));
  return false;
}

void PackageRunner::started(PackageProcesses &processes) {
  std::lock_guard<std::mutex> hold(lock_);
  running_ = &processes;
  starting_ = false;
  endDone_.notify_all();
}

// Called once process_run returns, this clears starting_ also when the started callback never ran.
void PackageRunner::startEnded() {
  std::lock_guard<std::mutex> hold(lock_);
  starting_ = false;
  endDone_.notify_all();
}

void PackageRunner::end(PackageProcesses &processes, Clock::time_point killAt) {
  try {
    processes.end(killAt);
  } catch (const std::exception &) {
    // No memory to look for them: the package's own process at least ends,
    // so that the run does.
    processes.killPackage();
  }
  std::lock_guard<std::mutex> hold(lock_);
  ending_ = false;
  endDone_.notify_all();
}

void PackageRunner::ended() {
  std::unique_lock<std::mutex> hold(lock_);
  // processes is a local of run, so it must outlive any end that is still using it.
  endDone_.wait(hold, [this] { return !ending_; });
  running_ = nullptr;
}

void PackageRunner::tellUngrouped(const std::string &why) {
  // Only the first reason is reported.
  if (ungroupedTold_)
    return;
  ungroupedTold_ = true;
  reporter_.ungrouped(why);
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
  if (!beginStart(entry))
    return;
  std::vector<std::string> arguments;
  for (const std::u16string &argument : entry.arguments)
    arguments.push_back(platform::utf16_to_utf8(argument));
  PackageProcesses processes;
  if (!processes.grouped())
    tellUngrouped(processes.whyUngrouped());
  platform::ProcessOptions options;
  options.cgroup_fd = processes.groupDescriptor();
  options.started = [&](pid_t pid) {
    processes.started(pid);
    started(processes);
    reporter_.started(entry);
  };
  platform::ProcessResult result = platform::process_run(copy.path(), arguments, options);
  // The retry happens only when process_run failed because the group refused the clone, so nothing
  // ran.
  if (result.end == platform::ProcessEnd::kFailed && result.cgroup_refused) {
    // Nothing ran: the package starts again outside a group.
    processes.withoutGroup("clone3 into " + processes.groupPath() +
                           " failed: " + std::generic_category().message(result.cgroup_errno));
    tellUngrouped(processes.whyUngrouped());
    options.cgroup_fd = -1;
    result = platform::process_run(copy.path(), arguments, options);
  }
  startEnded();
  // release comes after ended, so that no stop is still ending the processes that release hands
  // over to the launcher's group.
  ended();
  processes.release();
  if (result.end == platform::ProcessEnd::kFailed) {
    // A kErrorFilenameExcedRange error gets its own reason; any other error is described by
    // systemReason.
    reporter_.refused(entry, result.error == platform::kErrorFilenameExcedRange
                                 ? "its command line is longer than the system takes"
                                 : "the package cannot be started: " + systemReason(result.error));
    return;
  }
  reporter_.ended(entry, result);
}

} // namespace launcher
