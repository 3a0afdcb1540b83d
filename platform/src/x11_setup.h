// What the display check says to an X server and reads back: the start of a
// connection (the setup request, with the authorisation Qt's connection
// will send), the header of the server's reply and, of an acceptance, the
// number of the server's screens. The check asks for the little-endian byte
// order ('l'), so the server's words come back so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The reply's fixed header: its status, the protocol version and the
// number of 4-byte units that follow.
inline constexpr std::size_t kX11SetupHeaderSize = 8;
// An acceptance's fixed part: the header and 32 bytes more, which give the
// number of the server's screens among other things.
inline constexpr std::size_t kX11SetupFixedSize = 40;

// The setup request for protocol 11.0 with the authorisation protocol's
// name and data (both empty for none), each padded to a multiple of 4
// bytes. Sizes past 65535 bytes are no request: empty.
std::string x11_setup_request(std::string_view auth_name, std::string_view auth_data);

enum class X11Setup {
  kMore,     // fewer bytes than the header
  kAccepted, // status 1: the connection is accepted
  kRefused,  // status 0 (failed) or 2 (authenticate): not by this client
  kNone,     // no X server's answer
};

struct X11SetupReading {
  X11Setup answer = X11Setup::kMore;
  // With kAccepted or kRefused: the reply's whole size, header included;
  // an acceptance's is at least kX11SetupFixedSize (a shorter one is kNone).
  std::size_t size = 0;
};

// Reads the header at the start of the size bytes the server sent; never
// reads past size or past the header.
X11SetupReading x11_read_setup_reply(const unsigned char *bytes, std::size_t size) noexcept;

// The number of screens of the server whose acceptance begins with the size
// bytes; -1 when they are fewer than its fixed part or no acceptance. Never
// reads past size or past the fixed part.
int x11_setup_screens(const unsigned char *bytes, std::size_t size) noexcept;

} // namespace platform
