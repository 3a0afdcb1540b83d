// Threads, recursive robust mutexes, events and critical sections.
#pragma once

#include <cstdint>
#include <mutex>

#include "tavro/platform/export.h"

namespace platform {

constexpr std::uint32_t kWaitInfinite = 0xFFFFFFFFu;

using ThreadRoutine = std::uint32_t (*)(void *parameter);

struct Thread;

// Starts a thread; null on failure with the last-error word set.
TAVRO_PLATFORM_API Thread *thread_start(ThreadRoutine routine, void *parameter) noexcept;

// Waits until the thread ends; false when the wait fails. The handle stays valid.
TAVRO_PLATFORM_API bool thread_join(Thread *thread, std::uint32_t *exit_code = nullptr) noexcept;

// Releases the handle; a running thread goes on detached.
TAVRO_PLATFORM_API void thread_close(Thread *thread) noexcept;

// Names the calling thread for debuggers (cut to 15 bytes).
TAVRO_PLATFORM_API void thread_set_name(const char *name) noexcept;

// The calling thread's id.
TAVRO_PLATFORM_API std::uint32_t thread_current_id() noexcept;

enum class WaitResult { kSignaled, kAbandoned, kTimeout, kFailed };

// A recursive mutex that survives its owner's death: the next waiter gets it
// with kAbandoned.
struct Mutex;

TAVRO_PLATFORM_API Mutex *mutex_create() noexcept;
TAVRO_PLATFORM_API bool mutex_close(Mutex *mutex) noexcept;
TAVRO_PLATFORM_API WaitResult mutex_lock(Mutex *mutex, std::uint32_t timeout_ms = kWaitInfinite) noexcept;
// False with kErrorNotOwner when the caller does not hold the mutex.
TAVRO_PLATFORM_API bool mutex_unlock(Mutex *mutex) noexcept;

// An event, manual-reset or auto-reset.
struct Event;

TAVRO_PLATFORM_API Event *event_create(bool manual_reset, bool initially_set) noexcept;
TAVRO_PLATFORM_API void event_close(Event *event) noexcept;
TAVRO_PLATFORM_API void event_set(Event *event) noexcept;
TAVRO_PLATFORM_API void event_reset(Event *event) noexcept;
TAVRO_PLATFORM_API WaitResult event_wait(Event *event, std::uint32_t timeout_ms = kWaitInfinite) noexcept;

// A critical section: a recursive lock of one process.
using CriticalSection = std::recursive_mutex;

} // namespace platform
