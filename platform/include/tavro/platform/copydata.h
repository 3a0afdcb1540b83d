// WM_COPYDATA between processes of one user: the running instance's target
// window listens on a Unix domain socket named after its window class in the
// runtime folder; a sender connects, sends one record (a role and bytes) and
// waits for the 32-bit reply. Only senders of the receiver's own user are
// read. On the wire: role and size as 32-bit little-endian words, the bytes,
// then the reply as a 32-bit word.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tavro/platform/export.h"

namespace platform {

// The largest record a receiver reads; a larger one is answered with 0.
constexpr std::uint32_t kCopyDataMaxSize = 64 * 1024;

struct CopyDataRecord {
  std::uint32_t role = 0;
  std::vector<std::uint8_t> data;
};

// Sends a record to the window of the class and waits for its reply (no
// time limit, as a sent window message). 0 with the reply; 2 when no window
// of the class listens; 109 when the receiver closed without a reply (it
// refused the sender); others from the socket calls.
TAVRO_PLATFORM_API std::uint32_t copydata_send(std::u16string_view window_class, std::uint32_t role,
                                               const void *data, std::uint32_t size,
                                               std::int32_t *reply) noexcept;

struct CopyDataListener;

// Starts listening for the window class, replacing a socket left by a dead
// instance (the caller holds the instance lock, so any socket there is
// stale). 0 and the listener, or an error number.
TAVRO_PLATFORM_API std::uint32_t copydata_listen(std::u16string_view window_class,
                                                 CopyDataListener **out) noexcept;

// Stops listening and removes the socket (null is accepted).
TAVRO_PLATFORM_API void copydata_close_listener(CopyDataListener *listener) noexcept;

// The listening socket: readable when a sender waits to be accepted.
TAVRO_PLATFORM_API int copydata_listener_fd(const CopyDataListener *listener) noexcept;

struct CopyDataPeer;

// Accepts a waiting sender without blocking; null when none waits. A sender
// of another user is closed unread and the next one is tried.
TAVRO_PLATFORM_API CopyDataPeer *copydata_accept(CopyDataListener *listener) noexcept;

// The peer's socket: readable when more of its record (or its end) arrived.
TAVRO_PLATFORM_API int copydata_peer_fd(const CopyDataPeer *peer) noexcept;

enum class CopyDataStatus {
  kPending,  // more is to come
  kComplete, // the record is whole: reply, then close
  kRefused,  // larger than kCopyDataMaxSize: 0 was replied; close
  kClosed,   // the sender went away before its record was whole; close
};

// Reads what has arrived, never blocking; fills record when complete.
TAVRO_PLATFORM_API CopyDataStatus copydata_read(CopyDataPeer *peer, CopyDataRecord &record) noexcept;

// Answers the record (4 bytes into an empty socket buffer: never blocks).
TAVRO_PLATFORM_API void copydata_reply(CopyDataPeer *peer, std::int32_t reply) noexcept;

// Closes the peer (null is accepted).
TAVRO_PLATFORM_API void copydata_close_peer(CopyDataPeer *peer) noexcept;

} // namespace platform
