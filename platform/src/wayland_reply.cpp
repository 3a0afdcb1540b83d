// The display check's Wayland round trip.
#include "wayland_reply.h"

#include <cstring>

namespace platform {
namespace {

constexpr std::uint32_t kSyncRequest = 0; // wl_display.sync
constexpr std::uint32_t kErrorEvent = 0;  // wl_display.error
constexpr std::uint32_t kDoneEvent = 0;   // wl_callback.done
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kDoneSize = 12; // with its one argument, the serial

// Reads a 32-bit host-order word from any alignment.
std::uint32_t word(const unsigned char *at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

} // namespace

// Three words: the display's id, then size 12 in the high half with opcode 0, then the new
// callback's id.
void wayland_sync_request(unsigned char (&out)[kWaylandSyncSize]) noexcept {
  const std::uint32_t words[3] = {kWaylandDisplayId, kWaylandSyncSize << 16 | kSyncRequest,
                                  kWaylandCallbackId};
  std::memcpy(out, words, sizeof words);
}

WaylandReading wayland_read_answer(const unsigned char *bytes, std::size_t size) noexcept {
  WaylandReading reading;
  while (size - reading.used >= kHeaderSize) {
    const unsigned char *message = bytes + reading.used;
    const std::uint32_t object = word(message);
    const std::size_t length = word(message + 4) >> 16;
    const std::uint32_t opcode = word(message + 4) & 0xffff;
    // A header that breaks these rules means no Wayland message.
    if (object == 0 || length < kHeaderSize || length % 4 != 0 || length > kWaylandMaxMessage)
      return {WaylandAnswer::kNone, reading.used};
    if (object == kWaylandDisplayId && opcode == kErrorEvent)
      return {WaylandAnswer::kNone, reading.used};
    // This is decided from the header alone, before the rest may have arrived; a done of any size
    // but 12 counts as no answer.
    if (object == kWaylandCallbackId && opcode == kDoneEvent)
      return {length == kDoneSize ? WaylandAnswer::kAnswered : WaylandAnswer::kNone, reading.used};
    // used stays at the partial message's start: after a 12-byte message and 10 bytes of a 16-byte
    // one, used is 12.
    if (length > size - reading.used)
      break; // the rest of a message passed over is still to come
    reading.used += length;
  }
  return reading;
}

} // namespace platform
