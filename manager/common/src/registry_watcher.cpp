// The registry change watcher on the registry's one-shot watches.
#include "tavro/common/registry_watcher.h"

#include <algorithm>
#include <future>
#include <stdexcept>

#include "tavro/common/instance.h"
#include "tavro/common/message_loop.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/thread.h"

namespace manager {

std::uint32_t RegistryChangeWatcher::notifyFilter(std::uint32_t changeFilter) {
  std::uint32_t filter = 0;
  if (changeFilter & 1)
    filter |= platform::kRegNotifyChangeName | platform::kRegNotifyChangeLastSet;
  if (changeFilter & 2)
    filter |= platform::kRegNotifyChangeAttributes | platform::kRegNotifyChangeLastSet;
  if (changeFilter & 4)
    filter |= platform::kRegNotifyChangeSecurity;
  return filter;
}

RegistryChangeWatcher::RegistryChangeWatcher(platform::RegKey *key, bool watchSubtree,
                                             std::uint32_t changeFilter, bool deliverOnMainThread)
    : key_(key), watchSubtree_(watchSubtree), notifyFilter_(notifyFilter(changeFilter)),
      deliverOnMainThread_(deliverOnMainThread) {
  event_ = platform::event_create(false, false);
  if (event_ == nullptr) {
    platform::reg_close_key(key_);
    throw std::runtime_error("CreateEvent() failed.");
  }
  // The thread arms the first watch, and keeps it, before the constructor
  // returns: no change made after that goes unreported.
  std::promise<void> armed;
  std::future<void> firstWatch = armed.get_future();
  try {
    thread_ = std::thread([this, armed = std::move(armed)]() mutable {
      setThreadName("Registry Change Watcher Thread");
      watching_ = arm();
      armed.set_value();
      if (watching_)
        watch();
      watching_ = false;
    });
  } catch (...) {
    platform::event_close(event_);
    platform::reg_close_key(key_);
    throw;
  }
  firstWatch.wait();
}

RegistryChangeWatcher::~RegistryChangeWatcher() {
  interrupted_ = true;
  platform::event_set(event_);
  thread_.join();
  {
    std::lock_guard<std::mutex> lock(queuedLock_);
    for (boost::signals2::connection &c : queued_)
      c.disconnect();
  }
  // The key first: closing it ends a watch still pending on the event.
  if (key_ != nullptr)
    platform::reg_close_key(key_);
  platform::event_close(event_);
}

bool RegistryChangeWatcher::arm() {
  return platform::reg_notify_change(key_, watchSubtree_, notifyFilter_, event_, true) == 0;
}

void RegistryChangeWatcher::watch() {
  // Each pass renews the one-shot watch, so it reports at least one change;
  // changes between the wake-up and the renewal come as one.
  do {
    platform::event_wait(event_);
    if (interrupted_)
      return;
    deliver();
  } while (arm());
}

std::size_t RegistryChangeWatcher::queuedEmissions() {
  std::lock_guard<std::mutex> lock(queuedLock_);
  return static_cast<std::size_t>(std::count_if(
      queued_.begin(), queued_.end(), [](const boost::signals2::connection &c) { return c.connected(); }));
}

void RegistryChangeWatcher::deliver() {
  if (!deliverOnMainThread_) {
    changed();
    return;
  }
  std::lock_guard<std::mutex> lock(queuedLock_);
  std::erase_if(queued_, [](const boost::signals2::connection &c) { return !c.connected(); });
  queued_.push_back(MessageLoop::invokeOnMain([this] { changed(); }));
}

} // namespace manager
