// Fuzz target: an X authority file, as the display check reads it for the
// local display 0. The entry reader stays within the bytes and gives each
// entry the size its fields add up to; a choice made from the file in
// pieces (as the check reads it, an entry at a time cut anywhere) is the
// choice made from the whole file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../src/xauthority.h"

using namespace platform;

namespace {

XauthorityChoice choiceFor() {
  return XauthorityChoice(kXauthorityLocal, "host", "0", {"XDM-AUTHORIZATION-1", "MIT-MAGIC-COOKIE-1"});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A copy of exactly the input, so that a read past it is caught.
  std::vector<unsigned char> bytes(data, data + size);
  for (std::size_t at = 0; at < size;) {
    XauthorityEntry entry;
    std::size_t used = 0;
    if (!xauthority_read_entry(bytes.data() + at, size - at, entry, used))
      break;
    const std::size_t fields =
        2 + 8 + entry.address.size() + entry.number.size() + entry.name.size() + entry.data.size();
    if (used != fields || used > size - at)
      std::abort();
    at += used;
  }

  XauthorityChoice whole = choiceFor();
  const std::size_t read = whole.read(bytes.data(), bytes.size());
  if (read > size)
    std::abort();

  // The same file in pieces of 1 to 16 bytes, the sizes taken from its own
  // bytes, each piece kept until the entry it ends is whole.
  XauthorityChoice pieces = choiceFor();
  std::vector<unsigned char> pending;
  for (std::size_t at = 0; at < size;) {
    const std::size_t piece = std::min<std::size_t>(size - at, 1 + bytes[at] % 16);
    pending.insert(pending.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + piece));
    at += piece;
    pending.erase(pending.begin(),
                  pending.begin() + static_cast<std::ptrdiff_t>(pieces.read(pending.data(), pending.size())));
  }
  if (pieces.chosen() != whole.chosen() || pieces.name() != whole.name() || pieces.data() != whole.data())
    std::abort();
  if (whole.chosen() >= 0 && whole.name().empty())
    std::abort();
  return 0;
}
