// The launcher: one process that runs the packages of its launch list one
// after another as root, and takes the lists of later starts, which hand
// them over and end.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launch_list.h"
#include "tavro/common/instance.h"
#include "tavro/common/message_loop.h"

namespace launcher {

class PackageRunner;
class Reporter;
struct RunwardenConfiguration;
class StopSignals;

// Exit codes of the launcher.
enum : int {
  kExitSuccess = 0,
  kExitSingleInstanceFailure = -1,
  kExitFailure = -2,
};

constexpr const char16_t *kInstanceBaseName = u"Runwarden";
constexpr const char16_t *kTargetWindowClass = u"Runwarden-ApplicationTargetWindow";

// One object on the main thread for the life of the process.
class RunwardenApplication {
public:
  explicit RunwardenApplication(Reporter &reporter);
  // Stops the worker taking entries, waits for it, and lets the queue, the
  // target window and the loop go.
  ~RunwardenApplication();
  RunwardenApplication(const RunwardenApplication &) = delete;
  RunwardenApplication &operator=(const RunwardenApplication &) = delete;

  // Creates the main loop and the target window, reads the command line's
  // launch list and, when it holds entries, the configuration, removes the
  // copies a killed launcher left in the work folder, and starts the
  // worker. True when there is work and the loop must run; throws
  // (ConfigurationException naming the file) when the launcher cannot
  // work.
  bool initialize(const std::u16string &commandLine);

  // Runs the main loop until the worker has emptied the queue; its code.
  int run();

  // Appends the command line's entries to the queue under one hold of the
  // list lock.
  void parseLaunchList(std::u16string_view commandLine);

  // The target window's records: a launch list handed over by a later
  // start (role 1000); other roles are ignored.
  void onCopyData(unsigned long role, const manager::MemoryView &view);

  // The worker's body: takes entries one at a time and runs each to its
  // end; ends once the queue is empty and no later start is handing a list
  // over, then quits the main loop.
  void runLaunchQueue();

  // A stop signal: no package starts any more, and the volatile state is
  // taken (once a start that is handing its list over has done so) and
  // kept until the process ends, so no later start hands a list to this
  // instance any more: it waits for the state and fails, or starts as the
  // first instance once this one has ended. Then the package that runs and
  // every process it started are ended (returns once they have), every
  // entry still queued is reported as not run, and the loop ends with
  // kExitFailure.
  void interrupt(int signal);

  // Lets the volatile state that the start held go, unless a stop has
  // taken it meanwhile.
  void releaseStartState();

  // The stop signals' watcher, which the runner settles each time a
  // package's own process has ended (StopSignals::settle), or none.
  void settleStopsWith(StopSignals *stops) { stops_ = stops; }

  // Lets the worker finish the entry it runs and take no more (the
  // destructor does it first).
  void stopTakingEntries() { stopping_ = true; }

  // The queued entries, in order (for tests).
  std::vector<LaunchEntry> queuedEntries();

private:
  Reporter &reporter_;
  // Held in place: the loop is deleted through no pointer.
  std::optional<manager::MessageLoop> loop_;
  manager::ApplicationTargetWindow window_;
  std::recursive_mutex listLock_;
  std::deque<LaunchEntry> queue_;
  std::unique_ptr<RunwardenConfiguration> configuration_;
  std::unique_ptr<PackageRunner> runner_;
  // Takes the volatile state (already held counts) and keeps it until the
  // process ends, whatever the start does with what it held; false when
  // another process holds it.
  bool keepVolatileState();
  // Settles the stop signals' watcher, where there is one.
  void settleStops();

  std::atomic<bool> stopping_{false};
  std::atomic<StopSignals *> stops_{nullptr};
  // Guards the process's guardian's volatile state, which the worker, a
  // stop and the main thread take and let go, and whether a stop keeps it.
  std::mutex stateLock_;
  bool stateKept_ = false;
  std::thread worker_;
};

// The launcher's main function on its UTF-16 command line (the program's
// path first): single instance, hand-over to a running instance, the
// queue. Needs root's rights. kExitSingleInstanceFailure when no instance
// could be taken and the list not handed over, kExitFailure for a stop
// signal and any other failure (reported), else kExitSuccess: every package
// was taken to its end, whatever it did.
int wWinMain(const std::u16string &commandLine);

// The launcher started by a user other than root: runs its own program
// again through the elevation program with the same arguments (those after
// the program's path) and returns its exit status; kExitFailure, with a message and
// nothing run, when elevation is missing, refused or fails.
int runElevated(const std::vector<std::string> &arguments);

} // namespace launcher
