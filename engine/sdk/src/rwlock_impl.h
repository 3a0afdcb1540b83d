// The readers/writer lock's record (internal; tests look at its counters).
#pragma once

#include <condition_variable>
#include <mutex>

struct rwlock {
  std::mutex guard;                   // protects the counters
  std::condition_variable writer_cv;  // wakes one waiting writer
  std::condition_variable readers_cv; // releases all waiting readers
  int readers = 0;                    // readers holding the lock
  int writer = 0;                     // 1 while a writer holds the lock
  int writers_waiting = 0;            // writers blocked in rwlock_lock_exclusive
  int readers_waiting = 0;            // readers blocked in rwlock_lock_shared
};
