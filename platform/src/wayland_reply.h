// What a Wayland compositor says to the display check: the round trip the
// check asks (wl_display.sync) and the reader of the bytes that come back.
// The wire's words are 32 bits in host order; a message is the object's id,
// then its size in bytes (header included, a multiple of 4 and at least 8)
// in the high 16 bits and the opcode in the low 16, then its arguments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The ids of the check's connection: wl_display, and the callback its sync
// makes (the first id a client gives).
inline constexpr std::uint32_t kWaylandDisplayId = 1;
inline constexpr std::uint32_t kWaylandCallbackId = 2;
// The largest message the protocol carries.
inline constexpr std::size_t kWaylandMaxMessage = 4096;
// wl_display.sync(kWaylandCallbackId).
inline constexpr std::size_t kWaylandSyncSize = 12;

// Writes the request: wl_display.sync with the new callback.
void wayland_sync_request(unsigned char (&out)[kWaylandSyncSize]) noexcept;

enum class WaylandAnswer {
  kMore,     // no answer in the bytes yet
  kAnswered, // wl_callback.done for the callback: the compositor answers
  kNone,     // no Wayland message, or wl_display.error (the client refused)
};

struct WaylandReading {
  WaylandAnswer answer = WaylandAnswer::kMore;
  // With kMore: the bytes of the whole messages passed over (such as
  // wl_display.delete_id), which the caller may drop before it reads on.
  std::size_t used = 0;
};

// Reads the messages at the start of the size bytes a compositor sent:
// each must have a non-zero object and a size the protocol allows; the
// first wl_callback.done or wl_display.error decides, other messages are
// passed over. Never reads past size.
WaylandReading wayland_read_answer(const unsigned char *bytes, std::size_t size) noexcept;

} // namespace platform
