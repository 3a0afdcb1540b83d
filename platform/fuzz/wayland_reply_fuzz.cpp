// Fuzz target: the bytes a Wayland compositor answers the display check's
// round trip with. The reader stays within the bytes, passes over whole
// messages only, and reads the same answer once they are dropped, as the
// check drops them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../src/wayland_reply.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A copy of exactly the input, so that a read past it is caught.
  std::vector<unsigned char> bytes(data, data + size);
  WaylandReading whole = wayland_read_answer(bytes.data(), bytes.size());
  if (whole.used > size || whole.used % 4 != 0)
    std::abort();
  if (whole.answer != WaylandAnswer::kMore || whole.used == 0)
    return 0;
  std::vector<unsigned char> rest(bytes.begin() + static_cast<std::ptrdiff_t>(whole.used), bytes.end());
  WaylandReading again = wayland_read_answer(rest.data(), rest.size());
  if (again.answer != WaylandAnswer::kMore || again.used != 0)
    std::abort();
  return 0;
}
