// The X authority file (XAUTHORITY, else ~/.Xauthority) as an X client
// reads it: one entry after another, each its address family as a 16-bit
// big-endian word, then its address, display number, protocol name and
// data, each a 16-bit big-endian length and that many bytes. The reading
// ends at the file's end or at an entry cut short there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Address families of the authority file (X11/Xauth.h).
inline constexpr std::uint16_t kXauthorityLocal = 256;
inline constexpr std::uint16_t kXauthorityWild = 65535;

// An entry, its texts pointing into the bytes it was read from.
struct XauthorityEntry {
  std::uint16_t family = 0;
  std::string_view address;
  std::string_view number;
  std::string_view name;
  std::string_view data;
};

// Reads the entry at the start of the size bytes into entry and sets used
// to its size; false when they hold no whole entry. Never reads past size.
bool xauthority_read_entry(const unsigned char *bytes, std::size_t size, XauthorityEntry &entry,
                           std::size_t &used) noexcept;

// The entry a client chooses for a display, as libXau's
// XauGetBestAuthByAddr chooses it: among the entries for the address (of
// the family, or of the family kXauthorityWild, any address) and for the
// display number (or for any, an empty number), the first of the protocol
// that comes earliest in names; an entry of another protocol is passed
// over.
class XauthorityChoice {
public:
  XauthorityChoice(std::uint16_t family, std::string address, std::string number,
                   std::vector<std::string> names);

  // Reads the whole entries at the start of the size bytes, the next part of
  // the file; how many bytes they took (the rest is an entry cut short, to
  // be read again with the bytes that follow it). Reads nothing once the
  // choice is settled.
  std::size_t read(const unsigned char *bytes, std::size_t size);
  // Whether no later entry can change the choice: one of the first protocol
  // was found.
  bool settled() const { return chosen_ == 0; }
  // The position in names of the chosen entry's protocol, -1 for none yet.
  int chosen() const { return chosen_; }
  // The chosen entry's protocol name and data.
  const std::string &name() const { return name_; }
  const std::string &data() const { return data_; }

private:
  std::uint16_t family_;
  std::string address_;
  std::string number_;
  std::vector<std::string> names_;
  int chosen_ = -1;
  std::string name_;
  std::string data_;
};

} // namespace platform
