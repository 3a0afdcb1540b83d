// The display check's reader of the X authority file.
#include "xauthority.h"

#include <utility>

namespace platform {
namespace {

// Reads a 16-bit big-endian word at at, moving at past it; false when the
// bytes up to end do not hold it.
bool word16(const unsigned char *&at, const unsigned char *end, std::uint16_t &value) {
  if (end - at < 2)
    return false;
  value = static_cast<std::uint16_t>(at[0] << 8 | at[1]);
  at += 2;
  return true;
}

// Reads a counted text at at, moving at past it.
bool counted(const unsigned char *&at, const unsigned char *end, std::string_view &text) {
  std::uint16_t length = 0;
  if (!word16(at, end, length) || end - at < length)
    return false;
  text = std::string_view(reinterpret_cast<const char *>(at), length);
  at += length;
  return true;
}

} // namespace

bool xauthority_read_entry(const unsigned char *bytes, std::size_t size, XauthorityEntry &entry,
                           std::size_t &used) noexcept {
  const unsigned char *at = bytes;
  const unsigned char *end = bytes + size;
  XauthorityEntry read;
  if (!word16(at, end, read.family) || !counted(at, end, read.address) || !counted(at, end, read.number) ||
      !counted(at, end, read.name) || !counted(at, end, read.data))
    return false;
  entry = read;
  used = static_cast<std::size_t>(at - bytes);
  return true;
}

XauthorityChoice::XauthorityChoice(std::uint16_t family, std::string address, std::string number,
                                   std::vector<std::string> names)
    : family_(family), address_(std::move(address)), number_(std::move(number)), names_(std::move(names)) {}

std::size_t XauthorityChoice::read(const unsigned char *bytes, std::size_t size) {
  std::size_t used = 0;
  XauthorityEntry entry;
  std::size_t length = 0;
  while (!settled() && xauthority_read_entry(bytes + used, size - used, entry, length)) {
    used += length;
    const bool forAddress =
        entry.family == kXauthorityWild || (entry.family == family_ && entry.address == address_);
    const bool forNumber = entry.number.empty() || entry.number == number_;
    if (!forAddress || !forNumber)
      continue;
    const int better = chosen_ < 0 ? static_cast<int>(names_.size()) : chosen_;
    for (int i = 0; i < better; ++i) {
      if (entry.name != names_[static_cast<std::size_t>(i)])
        continue;
      chosen_ = i;
      name_.assign(entry.name);
      data_.assign(entry.data);
      break;
    }
  }
  return used;
}

} // namespace platform
