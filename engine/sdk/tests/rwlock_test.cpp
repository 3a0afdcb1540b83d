// The writer-preferring readers/writer lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "rwlock_impl.h"
#include "tavro/sdk/rwlock.h"

namespace {

// Waits (without a time limit) until the lock's counters say so.
template <typename Pred> void wait_until(rwlock *lock, Pred pred) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock->guard);
      if (pred(*lock))
        return;
    }
    std::this_thread::yield();
  }
}

TEST(RwLock, ReadersShareTheLock) {
  rwlock *lock = rwlock_create();
  ASSERT_EQ(rwlock_lock_shared(lock), 0);
  std::thread second([lock] {
    rwlock_lock_shared(lock); // would block forever if readers excluded each other
    rwlock_unlock(lock);
  });
  second.join();
  EXPECT_EQ(lock->readers, 1);
  rwlock_unlock(lock);
  EXPECT_EQ(lock->readers, 0);
  rwlock_close(lock);
}

TEST(RwLock, ANewReaderWaitsBehindAWaitingWriter) {
  rwlock *lock = rwlock_create();
  std::mutex order_guard;
  std::vector<char> order;
  auto note = [&](char c) {
    std::lock_guard<std::mutex> hold(order_guard);
    order.push_back(c);
  };

  // A reader holds the lock; a writer arrives and waits for it.
  ASSERT_EQ(rwlock_lock_shared(lock), 0);
  std::atomic<bool> late_reader_in{false};
  std::thread writer([&] {
    rwlock_lock_exclusive(lock);
    note('W');
    // The late reader arrived before the writer got the lock, and still
    // may not be in.
    EXPECT_FALSE(late_reader_in.load());
    rwlock_unlock(lock);
  });
  wait_until(lock, [](const rwlock &l) { return l.writers_waiting == 1; });

  // A second reader arrives while the first still holds the lock: it must
  // queue behind the writer instead of joining the first reader.
  std::thread late_reader([&] {
    rwlock_lock_shared(lock);
    late_reader_in = true;
    note('R');
    rwlock_unlock(lock);
  });
  wait_until(lock, [](const rwlock &l) { return l.readers_waiting == 1; });
  EXPECT_EQ(lock->readers, 1);

  note('r'); // the first reader lets go
  rwlock_unlock(lock);
  writer.join();
  late_reader.join();
  EXPECT_EQ(order, (std::vector<char>{'r', 'W', 'R'}));
  rwlock_close(lock);
}

TEST(RwLock, WritersExcludeEveryone) {
  rwlock *lock = rwlock_create();
  long counter = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        rwlock_lock_exclusive(lock);
        long before = counter;
        counter = before + 1;
        rwlock_unlock(lock);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        rwlock_lock_shared(lock);
        long a = counter;
        std::this_thread::yield();
        if (counter != a)
          torn = true;
        rwlock_unlock(lock);
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(counter, 4 * 2000);
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(lock->readers, 0);
  EXPECT_EQ(lock->writer, 0);
  rwlock_close(lock);
}

} // namespace
