// The launcher's application object, its worker and its main function.
#include "runwarden_application.h"

#include <QCoreApplication>
#include <chrono>
#include <climits>
#include <optional>
#include <stdexcept>
#include <unistd.h>

#include "configuration.h"
#include "package_copy.h"
#include "package_processes.h"
#include "package_runner.h"
#include "reports.h"
#include "stop_signals.h"
#include "tavro/common/exceptions.h"
#include "tavro/common/memory.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/process.h"

namespace launcher {

RunwardenApplication::RunwardenApplication(Reporter &reporter) : reporter_(reporter) {}

RunwardenApplication::~RunwardenApplication() {
  stopTakingEntries();
  if (worker_.joinable())
    worker_.join();
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    queue_.clear();
  }
  window_.destroy();
  loop_.reset();
}

bool RunwardenApplication::initialize(const std::u16string &commandLine) {
  loop_.emplace();
  if (!window_.create(kTargetWindowClass))
    throw std::runtime_error("the hand-over socket cannot be made: " +
                             systemReason(platform::get_last_error()));
  window_.copyData.connect([this](manager::CopyDataRole role, const manager::MemoryView &view) {
    onCopyData(static_cast<unsigned long>(role), view);
  });
  parseLaunchList(commandLine);
  // Decided by the command line's list alone, before any worker takes
  // entries.
  if (queuedEntries().empty())
    return false;
  configuration_ = loadConfiguration(configurationPath());
  // This is the one launcher: a copy in the work folder is one a killed
  // launcher left, and so is an empty package group of a launcher that
  // runs no more.
  removeLeftCopies(configuration_->workFolderDescriptor.get(), configuration_->workFolder);
  removeLeftPackageGroups();
  runner_ = std::make_unique<PackageRunner>(*configuration_, reporter_);
  runner_->settle = [this] { settleStops(); };
  worker_ = std::thread([this] { runLaunchQueue(); });
  return true;
}

void RunwardenApplication::settleStops() {
  if (StopSignals *stops = stops_.load())
    stops->settle();
}

void RunwardenApplication::interrupt(int signal) {
  // Noted first, so that the worker starts nothing more and ends failed.
  const bool first = runner_ != nullptr && runner_->stopTaking(signal);
  if (manager::OneInstanceGuardian::instance() != nullptr) {
    try {
      // A start handing its list over holds the state only until the list
      // is queued.
      while (!keepVolatileState())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const std::exception &) {
      // No state to take: the stop goes on all the same.
    }
  }
  if (first)
    runner_->endRunning();
}

bool RunwardenApplication::keepVolatileState() {
  manager::OneInstanceGuardian *guardian = manager::OneInstanceGuardian::instance();
  std::lock_guard<std::mutex> hold(stateLock_);
  if (guardian != nullptr && !guardian->tryAcquireVolatileState())
    return false;
  stateKept_ = true;
  return true;
}

void RunwardenApplication::releaseStartState() {
  manager::OneInstanceGuardian *guardian = manager::OneInstanceGuardian::instance();
  std::lock_guard<std::mutex> hold(stateLock_);
  if (guardian != nullptr && !stateKept_)
    guardian->releaseVolatileState();
}

int RunwardenApplication::run() { return loop_->run(); }

void RunwardenApplication::parseLaunchList(std::u16string_view commandLine) {
  std::vector<LaunchEntry> entries = splitLaunchList(commandLine);
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  for (LaunchEntry &entry : entries)
    queue_.push_back(std::move(entry));
}

void RunwardenApplication::onCopyData(unsigned long role, const manager::MemoryView &view) {
  if (role != manager::kLauncherCommandLineRole)
    return;
  parseLaunchList(launchListFromRecord(view.data(), view.size()));
}

std::vector<LaunchEntry> RunwardenApplication::queuedEntries() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return {queue_.begin(), queue_.end()};
}

void RunwardenApplication::runLaunchQueue() {
  manager::setCurrentThreadName("Launch Queue");
  int code = kExitSuccess;
  try {
    while (!stopping_) {
      std::optional<LaunchEntry> entry;
      {
        std::lock_guard<std::recursive_mutex> hold(listLock_);
        if (!queue_.empty()) {
          entry = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (entry) {
        runner_->run(*entry);
        continue;
      }
      // A later start holds the volatile state from before it hands its
      // list over until the list is queued: once this thread holds it,
      // every list handed over so far is in the queue. It is kept to the
      // end, so no later start hands a list to an instance that is ending.
      if (!keepVolatileState()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        continue;
      }
      std::lock_guard<std::recursive_mutex> hold(listLock_);
      if (queue_.empty())
        break;
    }
  } catch (const std::exception &e) {
    reporter_.failure(std::string("the launch queue stopped: ") + e.what());
    code = kExitFailure;
  }
  // A stop left packages unrun or ended one early: nothing tells that all
  // were installed.
  if (runner_->stopSignal() != 0)
    code = kExitFailure;
  loop_->quit(code);
}

int wWinMain(const std::u16string &commandLine) {
  manager::setCurrentThreadName("Main Thread (GUI)");
  // Before any thread starts, so that only the stop signals' own thread
  // takes them.
  StopSignals::block();
  static int argc = 1;
  static char name[] = "runwarden";
  static char *argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  Reporter reporter;
  try {
    manager::OneInstanceGuardian guardian(kInstanceBaseName);
    guardian.acquireVolatileState();
    if (!guardian.acquireInstance()) {
      // A start that hands its list over stops as any program does.
      StopSignals::unblock();
      guardian.forwardCommandLine(kTargetWindowClass, manager::kLauncherCommandLineRole);
      return kExitSuccess;
    }
    RunwardenApplication launcher(reporter);
    if (!launcher.initialize(commandLine))
      return kExitSuccess;
    // A stop that came meanwhile was held back and is taken now; it keeps
    // the volatile state.
    StopSignals stops([&launcher](int signal) { launcher.interrupt(signal); });
    launcher.settleStopsWith(&stops);
    launcher.releaseStartState();
    const int code = launcher.run();
    launcher.settleStopsWith(nullptr);
    return code;
  } catch (const manager::OneInstanceAcquirementException &) {
    reporter.failure("the running launcher cannot be reached; the list was not handed over");
    return kExitSingleInstanceFailure;
  } catch (const ConfigurationException &e) {
    reporter.failure(e.what());
    return kExitFailure;
  } catch (const std::exception &e) {
    reporter.failure(std::string("the launcher cannot start: ") + e.what());
    return kExitFailure;
  }
}

int runElevated(const std::vector<std::string> &arguments) {
  Reporter reporter;
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    reporter.failure("cannot run as root: the launcher's own program is not found");
    return kExitFailure;
  }
  platform::ProcessOptions options;
  options.elevated = true;
  platform::ProcessResult result =
      platform::process_run(std::string(self, static_cast<std::size_t>(length)), arguments, options);
  if (result.end == platform::ProcessEnd::kFailed) {
    reporter.failure(result.error == platform::kErrorFileNotFound
                         ? std::string("cannot run as root: ") + platform::kElevationProgram + " is missing"
                         : "cannot run as root: " + systemReason(result.error));
    return kExitFailure;
  }
  if (result.elevation_refused) {
    reporter.failure("running as root was refused; nothing was run");
    return kExitFailure;
  }
  if (result.end != platform::ProcessEnd::kExited) {
    reporter.failure("the launcher running as root was killed by signal " + std::to_string(result.signal));
    return kExitFailure;
  }
  return static_cast<signed char>(result.exit_code);
}

} // namespace launcher
