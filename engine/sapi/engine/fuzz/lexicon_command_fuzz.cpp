// The private lexicon commands' reader: any buffer behind the UI type, on
// an engine object without a voice.
#include <cstdint>
#include <vector>

#include "tts_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static platform::ComModule module;
  platform::ComRef<speech::ISpTokenUI> ui;
  if (TavroTTSEngine::create(module, nullptr, speech::IID_ISpTokenUI, ui.put_void()) != platform::S_OK)
    return 0;
  std::vector<std::uint8_t> buffer(data, data + size);
  std::int32_t supported = 0;
  ui->IsUISupported(u"TAVRO Config", buffer.empty() ? nullptr : buffer.data(),
                    static_cast<std::uint32_t>(buffer.size()), nullptr, &supported);
  return 0;
}
