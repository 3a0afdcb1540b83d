// One process-wide instance of an interface, published by the interface's
// own constructor and withdrawn by its destructor.
#pragma once

namespace manager {

template <typename T> class Singleton {
public:
  // The published instance; null before it is constructed and after it is
  // destroyed.
  static T *getInstance() { return instance_; }

  // Called by T's constructor (this) and destructor (null) only.
  static void publish(T *instance) { instance_ = instance; }

private:
  static inline T *instance_ = nullptr;
};

} // namespace manager
