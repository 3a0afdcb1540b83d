// The display check's X11 connection start.
#include "x11_setup.h"

#include <cstdint>

namespace platform {
namespace {

constexpr unsigned char kLittleEndian = 'l';
constexpr std::uint16_t kMajorVersion = 11;

void put16(std::string &out, std::size_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8 & 0xff));
}

std::size_t word16(const unsigned char *at) {
  return static_cast<std::size_t>(at[0]) | static_cast<std::size_t>(at[1]) << 8;
}

void putPadded(std::string &out, std::string_view bytes) {
  out.append(bytes);
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

} // namespace

std::string x11_setup_request(std::string_view auth_name, std::string_view auth_data) {
  if (auth_name.size() > 0xffff || auth_data.size() > 0xffff)
    return {};
  std::string request;
  request.push_back(static_cast<char>(kLittleEndian));
  request.push_back('\0');
  put16(request, kMajorVersion);
  put16(request, 0); // minor version
  put16(request, auth_name.size());
  put16(request, auth_data.size());
  put16(request, 0); // unused
  putPadded(request, auth_name);
  putPadded(request, auth_data);
  return request;
}

X11SetupReading x11_read_setup_reply(const unsigned char *bytes, std::size_t size) noexcept {
  if (size < kX11SetupHeaderSize)
    return {};
  const std::size_t whole = kX11SetupHeaderSize + 4 * word16(bytes + 6);
  // A failure and an acceptance name the server's protocol version; a
  // request to authenticate leaves those bytes unused.
  switch (bytes[0]) {
  case 1:
    return word16(bytes + 2) == kMajorVersion && whole >= kX11SetupFixedSize
               ? X11SetupReading{X11Setup::kAccepted, whole}
               : X11SetupReading{X11Setup::kNone, 0};
  case 0:
    return word16(bytes + 2) == kMajorVersion ? X11SetupReading{X11Setup::kRefused, whole}
                                              : X11SetupReading{X11Setup::kNone, 0};
  case 2:
    return {X11Setup::kRefused, whole};
  default:
    return {X11Setup::kNone, 0};
  }
}

int x11_setup_screens(const unsigned char *bytes, std::size_t size) noexcept {
  // The fixed part after the header: release number, resource id base and
  // mask, motion buffer size (4 bytes each), vendor length, largest request
  // (2 each), then the number of screens (1).
  constexpr std::size_t kScreens = kX11SetupHeaderSize + 20;
  if (size < kX11SetupFixedSize || x11_read_setup_reply(bytes, size).answer != X11Setup::kAccepted)
    return -1;
  return bytes[kScreens];
}

} // namespace platform
