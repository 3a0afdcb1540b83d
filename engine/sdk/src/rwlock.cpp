// The writer-preferring readers/writer lock, built from a mutex and two
// condition variables.
#include "tavro/sdk/rwlock.h"

#include <new>

#include "rwlock_impl.h"
#include "tavro/core/heap.h"

// The record is constructed in heap memory with placement new, so rwlock_close must run the
// destructor before freeing the block.
rwlock *rwlock_create() {
  void *block = heap_alloc(static_cast<std::int32_t>(sizeof(rwlock)));
  return new (block) rwlock();
}

void rwlock_close(rwlock *lock) {
  if (lock == nullptr)
    return;
  lock->~rwlock();
  heap_free(lock);
}

int rwlock_lock_shared(rwlock *lock) {
  std::unique_lock<std::mutex> hold(lock->guard);
  // A reader waits while a writer holds the lock or any writer waits, so arriving readers cannot
  // starve writers.
  if (lock->writer > 0 || lock->writers_waiting > 0) {
    ++lock->readers_waiting;
    lock->readers_cv.wait(hold, [lock] { return lock->writer == 0 && lock->writers_waiting == 0; });
    --lock->readers_waiting;
  }
  ++lock->readers;
  return 0;
}

int rwlock_lock_exclusive(rwlock *lock) {
  std::unique_lock<std::mutex> hold(lock->guard);
  // Counted as waiting from the moment it arrives, so new readers block now.
  ++lock->writers_waiting;
  // Waits until no reader and no writer holds the lock.
  lock->writer_cv.wait(hold, [lock] { return lock->readers == 0 && lock->writer == 0; });
  --lock->writers_waiting;
  lock->writer = 1;
  return 0;
}

int rwlock_unlock(rwlock *lock) {
  std::lock_guard<std::mutex> hold(lock->guard);
  // A writer is checked first, since readers stays 0 while a writer holds the lock.
  if (lock->writer > 0)
    lock->writer = 0;
  else if (lock->readers > 0)
    --lock->readers;
  // With no writer waiting, all blocked readers are woken; otherwise one writer is woken once the
  // last reader has left.
  if (lock->writers_waiting == 0)
    lock->readers_cv.notify_all();
  else if (lock->readers == 0)
    lock->writer_cv.notify_one();
  return 0;
}
