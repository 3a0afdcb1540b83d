// Fuzz target: RIFF WAVE files as the engine's reader (wave_from_riff) sees
// them; every sample it reports must lie inside the wave it made.
#include <cstddef>
#include <cstdint>

#include "tavro/core/wave.h"
#include "tavro/sdk/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  wave *w = wave_create();
  if (wave_from_riff(w, reinterpret_cast<const char *>(data), static_cast<std::int64_t>(size)) == 0 &&
      w->num_samples > 0) {
    volatile std::int16_t last = w->samples[w->num_samples * w->num_channels - 1];
    (void)last;
  }
  wave_free(w);
  return 0;
}
