// Stream formats: the wave format of a 16-bit mono PCM stream format.
#include "tavro/speech/sapi.h"

namespace speech {

// Only the nine even-spaced 16-bit mono values map to a format; any other value, including one
// between two of them, gives E_INVALIDARG before anything is allocated.
HRESULT SpConvertStreamFormatEnum(SPSTREAMFORMAT format, GUID *formatId, WAVEFORMATEX **waveFormat) {
  static constexpr std::uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  if (formatId == nullptr || waveFormat == nullptr)
    return platform::E_POINTER;
  // Values step by 4 from 6, so SPSF_16kHz16BitMono (18) gives (18 - 6) / 4 = 3, and kRates[3] =
  // 16000; the index is read only after the check below.
  int index = (static_cast<int>(format) - SPSF_8kHz16BitMono) / 4;
  if (format < SPSF_8kHz16BitMono || format > SPSF_48kHz16BitMono || (format - SPSF_8kHz16BitMono) % 4 != 0)
    return platform::E_INVALIDARG;
  auto *wf = static_cast<WAVEFORMATEX *>(platform::CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (wf == nullptr)
    return platform::E_OUTOFMEMORY;
  // Each sample is one 16-bit channel, so block align is 2 bytes and the byte rate is twice the
  // sample rate (16000 Hz gives 32000).
  std::uint32_t rate = kRates[index];
  *wf = {WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
  *formatId = SPDFID_WaveFormatEx;
  *waveFormat = wf;
  return platform::S_OK;
}

} // namespace speech
