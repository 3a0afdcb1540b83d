// Passes signals fired on other threads on to an object's own signals while
// the object lives. Its end closes the relay, which waits out a relay in
// progress: a slot tracking a token alone would let the object, and the
// signal being fired, go in the middle of the call.
#pragma once

#include <boost/signals2/signal.hpp>
#include <functional>
#include <memory>
#include <mutex>

namespace manager {

template <class Owner> class SignalRelay {
public:
  explicit SignalRelay(Owner *owner) : owner_(owner) {}

  // A slot that fires the owner's signal while the relay is open; it holds
  // the relay, so it may outlive the owner.
  static std::function<void()> slot(const std::shared_ptr<SignalRelay> &relay,
                                    boost::signals2::signal<void()> Owner::*signal) {
    return [relay, signal] { relay->fire(signal); };
  }

  void fire(boost::signals2::signal<void()> Owner::*signal) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (owner_ != nullptr)
      (owner_->*signal)();
  }

  // Nothing passes once this returns; a relay in progress on another thread
  // ends first.
  void close() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    owner_ = nullptr;
  }

private:
  std::recursive_mutex lock_;
  Owner *owner_;
};

} // namespace manager
