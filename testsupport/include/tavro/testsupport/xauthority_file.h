// Entries of X authority files (the format xauth writes and libXau reads),
// made by tests and fuzz seeds: the address family as a 16-bit big-endian
// word, then the address, display number, protocol name and data, each a
// 16-bit big-endian length and that many bytes.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Address families of the file (X11/Xauth.h, X11/X.h).
inline constexpr std::uint16_t kXauthorityInternet = 0;
inline constexpr std::uint16_t kXauthorityInternet6 = 6;
inline constexpr std::uint16_t kXauthorityLocal = 256;
inline constexpr std::uint16_t kXauthorityWild = 65535;

// The protocols' names.
inline constexpr const char *kXauthorityCookie = "MIT-MAGIC-COOKIE-1";
inline constexpr const char *kXauthorityXdm = "XDM-AUTHORIZATION-1";

// One entry's bytes.
inline std::string xauthority_entry(std::uint16_t family, const std::string &address,
                                    const std::string &number, const std::string &name,
                                    const std::string &data) {
  auto word = [](std::size_t value) {
    return std::string{static_cast<char>(value >> 8 & 0xff), static_cast<char>(value & 0xff)};
  };
  return word(family) + word(address.size()) + address + word(number.size()) + number + word(name.size()) +
         name + word(data.size()) + data;
}

} // namespace testsupport
