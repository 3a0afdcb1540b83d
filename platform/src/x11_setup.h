// What the display check says to an X server and reads back: the start of a
// connection (the setup request, with the authorisation Qt's connection
// will send) and the header of the server's reply. The check asks for the
// little-endian byte order ('l'), so the server's words come back so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The reply's fixed header: its status, the protocol version and the
// number of 4-byte units that follow.
inline constexpr std::size_t kX11SetupHeaderSize = 8;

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
  // With kAccepted or kRefused: the reply's whole size, header included.
  std::size_t size = 0;
};

// Reads the header at the start of the size bytes the server sent; never
// reads past size or past the header.
X11SetupReading x11_read_setup_reply(const unsigned char *bytes, std::size_t size) noexcept;

} // namespace platform
