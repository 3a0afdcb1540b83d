// Watches one registry key on a thread of its own and signals each change
// under it, on the main thread when asked.
#pragma once

#include <atomic>
#include <boost/signals2.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
struct Event;
struct RegKey;
} // namespace platform

namespace manager {

class RegistryChangeWatcher {
public:
  // Watches key (opened with notify access; the watcher closes it) and, with
  // watchSubtree, everything below it. changeFilter: 1 names and values, 2
  // attributes and values, 4 security. With deliverOnMainThread, changed runs
  // on the main loop's thread, else on the watcher's. Returns once the
  // thread has armed its first watch, so every change made after that is
  // reported; when that fails it still returns, with no watch (isWatching
  // false). Throws std::runtime_error "CreateEvent() failed." when the
  // wake-up event cannot be made.
  RegistryChangeWatcher(platform::RegKey *key, bool watchSubtree, std::uint32_t changeFilter,
                        bool deliverOnMainThread);
  ~RegistryChangeWatcher();
  RegistryChangeWatcher(const RegistryChangeWatcher &) = delete;
  RegistryChangeWatcher &operator=(const RegistryChangeWatcher &) = delete;

  boost::signals2::signal<void()> changed;

  // Whether the thread still watches: a watch that cannot be renewed (the
  // key was deleted or access lost) ends it for good.
  bool isWatching() const { return watching_; }

  // How many emissions wait on the main thread's queue, neither run nor
  // dropped yet: what a test waits on before it checks that they go with
  // the watcher.
  std::size_t queuedEmissions();

  // The registry's notify filter for a change filter.
  static std::uint32_t notifyFilter(std::uint32_t changeFilter);

private:
  // Arms the registry's one-shot watch on the event; false when it cannot.
  bool arm();
  // Waits for changes and reports them until interrupted or a watch fails.
  void watch();
  void deliver();

  platform::RegKey *key_;
  bool watchSubtree_;
  std::uint32_t notifyFilter_;
  bool deliverOnMainThread_;
  platform::Event *event_ = nullptr;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> watching_{false};
  // Emissions queued on the main thread and not run yet; cancelled when the
  // watcher goes first.
  std::mutex queuedLock_;
  std::vector<boost::signals2::connection> queued_;
  std::thread thread_;
};

} // namespace manager
