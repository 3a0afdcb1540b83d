// Threads, mutexes and events on POSIX threads.
#include "tavro/platform/thread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"

namespace platform {

// The record thread_start hands out. The new thread writes exit_code into it, and joined tells
// thread_join and thread_close whether the thread has been waited for.
struct Thread {
  pthread_t id;
  ThreadRoutine routine;
  void *parameter;
  std::uint32_t exit_code = 0;
  bool joined = false;
};

namespace {

void *thread_entry(void *arg) {
  auto *t = static_cast<Thread *>(arg);
  t->exit_code = t->routine(t->parameter);
  return nullptr;
}

// An absolute CLOCK_REALTIME time, as pthread_mutex_timedlock takes. Both parts start below a
// second, so one carry is enough: 900000000 ns now plus 250 ms gives 1150000000 ns, which becomes
// one more second and 150000000 ns.
timespec deadline_after(std::uint32_t ms) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

} // namespace

Thread *thread_start(ThreadRoutine routine, void *parameter) noexcept {
  auto *t = new (std::nothrow) Thread{};
  if (t == nullptr) {
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  t->routine = routine;
  t->parameter = parameter;
  // thread_entry gets the record itself, so it must stay allocated while the thread runs; when
  // creation fails no thread has seen it and it is freed here.
  int r = pthread_create(&t->id, nullptr, thread_entry, t);
  if (r != 0) {
    delete t;
    set_last_error(error_from_errno(r));
    return nullptr;
  }
  return t;
}

bool thread_join(Thread *thread, std::uint32_t *exit_code) noexcept {
  if (thread == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  // After one successful join, later calls return the kept exit code without a second
  // pthread_join. A failed join leaves joined false, so a later call tries again.
  if (!thread->joined) {
    int r = pthread_join(thread->id, nullptr);
    if (r != 0) {
      set_last_error(error_from_errno(r));
      return false;
    }
    thread->joined = true;
  }
  if (exit_code != nullptr)
    *exit_code = thread->exit_code;
  return true;
}

void thread_close(Thread *thread) noexcept {
  if (thread == nullptr)
    return;
  if (!thread->joined) {
    // The detached thread still reads its record: leave it to the thread.
    pthread_detach(thread->id);
    return;
  }
  delete thread;
}

void thread_set_name(const char *name) noexcept {
  // Thread names hold 15 bytes and a terminator, so longer names are cut; a null name gives an
  // empty one.
  char buf[16] = {};
  for (int i = 0; i < 15 && name != nullptr && name[i] != 0; ++i)
    buf[i] = name[i];
  pthread_setname_np(pthread_self(), buf);
}

// The kernel's thread id, not the pthread_t.
std::uint32_t thread_current_id() noexcept { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

struct Mutex {
  pthread_mutex_t m;
};

Mutex *mutex_create() noexcept {
  auto *mx = new (std::nothrow) Mutex;
  if (mx == nullptr) {
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // Recursive, so the owner may lock it again. Robust, so a lock whose owner died is reported
  // instead of blocking forever.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  int r = pthread_mutex_init(&mx->m, &a);
  pthread_mutexattr_destroy(&a);
  if (r != 0) {
    delete mx;
    set_last_error(error_from_errno(r));
    return nullptr;
  }
  return mx;
}

bool mutex_close(Mutex *mutex) noexcept {
  if (mutex == nullptr)
    return true;
  pthread_mutex_destroy(&mutex->m);
  delete mutex;
  return true;
}

WaitResult mutex_lock(Mutex *mutex, std::uint32_t timeout_ms) noexcept {
  if (mutex == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  int r;
  if (timeout_ms == kWaitInfinite) {
    r = pthread_mutex_lock(&mutex->m);
  } else {
    timespec ts = deadline_after(timeout_ms);
    r = pthread_mutex_timedlock(&mutex->m, &ts);
  }
  switch (r) {
  case 0:
    return WaitResult::kSignaled;
  // The owner died holding it. The caller now owns it, and it is marked consistent so it can be
  // unlocked and used again.
  case EOWNERDEAD:
    pthread_mutex_consistent(&mutex->m);
    return WaitResult::kAbandoned;
  case ETIMEDOUT:
    return WaitResult::kTimeout;
  default:
    set_last_error(error_from_errno(r));
    return WaitResult::kFailed;
  }
}

bool mutex_unlock(Mutex *mutex) noexcept {
  if (mutex == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  int r = pthread_mutex_unlock(&mutex->m);
  if (r != 0) {
    set_last_error(r == EPERM ? kErrorNotOwner : error_from_errno(r));
    return false;
  }
  return true;
}

// A manual_reset event stays set until event_reset and releases every waiter. Any other event
// releases one waiter, which clears set.
struct Event {
  std::mutex lock;
  std::condition_variable cv;
  bool manual_reset;
  bool set;
};

Event *event_create(bool manual_reset, bool initially_set) noexcept {
  auto *e = new (std::nothrow) Event;
  if (e == nullptr) {
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  e->manual_reset = manual_reset;
  e->set = initially_set;
  return e;
}

void event_close(Event *event) noexcept { delete event; }

void event_set(Event *event) noexcept {
  if (event == nullptr)
    return;
  // Notified under the lock: a waiter that returns may free the event at
  // once, so nothing of it is touched once the lock is let go.
  std::lock_guard<std::mutex> g(event->lock);
  event->set = true;
  if (event->manual_reset)
    event->cv.notify_all();
  else
    event->cv.notify_one();
}

void event_reset(Event *event) noexcept {
  if (event == nullptr)
    return;
  std::lock_guard<std::mutex> g(event->lock);
  event->set = false;
}

WaitResult event_wait(Event *event, std::uint32_t timeout_ms) noexcept {
  if (event == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  std::unique_lock<std::mutex> g(event->lock);
  // With the predicate, the wait returns only once set is true, so spurious wake-ups are absorbed;
  // wait_for returns false when time runs out with set still false.
  auto ready = [event] { return event->set; };
  if (timeout_ms == kWaitInfinite)
    event->cv.wait(g, ready);
  else if (!event->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), ready))
    return WaitResult::kTimeout;
  // The waiter that passes clears the flag under the lock, so one event_set releases a single
  // waiter of an auto-reset event.
  if (!event->manual_reset)
    event->set = false;
  return WaitResult::kSignaled;
}

} // namespace platform
