// Fuzz target: deciphered container bodies. Each input is packed as a body
// with the build's key, then opened and every section name of the input
// looked up, so the section walk sees arbitrary lengths and names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "tavro/sdk/container.h"
#include "tavro/tools/files.h"
#include "tavro/voicekeys/voicepack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string body(reinterpret_cast<const char *>(data), size);
  static const std::string path = "/tmp/tavro-container-fuzz-" + std::to_string(::getpid()) + ".dat";
  tools::write_file(path, voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, body));
  VoiceDataContainer *c = container_open(path.c_str());
  if (c != nullptr) {
    for (std::size_t at = 0; at + 16 <= size; at += 20) {
      std::string name(body, at, 16);
      name.resize(name.find('\0') == std::string::npos ? 16 : name.find('\0'));
      const unsigned char *section = nullptr;
      std::int64_t length = 0;
      if (container_section(c, name.c_str(), &section, &length) && length > 0) {
        volatile unsigned char last = section[length - 1]; // must lie inside the body
        (void)last;
      }
    }
    container_close(c);
  }
  std::remove(path.c_str());
  return 0;
}
