// Fuzz target: the bytes an X server answers the display check's start of a
// connection with. The reader stays within the header, needs all of it, and
// gives an accepted or refused reply a size of at least the header, an
// accepted one of at least its fixed part; the number of screens is read
// from within the fixed part of an acceptance only.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../src/x11_setup.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A copy of exactly the input, so that a read past it is caught.
  std::vector<unsigned char> bytes(data, data + size);
  X11SetupReading reading = x11_read_setup_reply(bytes.data(), bytes.size());
  if ((reading.answer == X11Setup::kMore) != (size < kX11SetupHeaderSize))
    std::abort();
  const bool sized = reading.answer == X11Setup::kAccepted || reading.answer == X11Setup::kRefused;
  if (sized != (reading.size != 0) || (sized && reading.size < kX11SetupHeaderSize))
    std::abort();
  if (reading.answer == X11Setup::kAccepted && reading.size < kX11SetupFixedSize)
    std::abort();
  const int screens = x11_setup_screens(bytes.data(), bytes.size());
  const bool counted = reading.answer == X11Setup::kAccepted && size >= kX11SetupFixedSize;
  if ((screens >= 0) != counted || screens > 255)
    std::abort();
  return 0;
}
