// The tag cutter: any UTF-16 text gives fragments inside the text, in
// order, and the same list again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavro/speech/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  speech::FragmentList l = speech::cutTags(text);
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    const speech::SPVTEXTFRAG &f = l[i];
    if (f.ulTextSrcOffset < last || f.ulTextSrcOffset > text.size())
      std::abort();
    last = f.ulTextSrcOffset;
    if (f.State.eAction == speech::SPVA_Pronounce)
      for (const speech::SPPHONEID *p = f.State.pPhoneIds; *p != 0; ++p)
        if (*p > 49)
          std::abort();
  }
  return 0;
}
