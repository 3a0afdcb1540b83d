// Fuzz targets: bytes as a menu template (TAVRO_FUZZ_DIALOG unset) or a
// dialog template. A template that reads writes back to exactly the same
// bytes, and a refused one always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavro/common/ui_templates.h"

using namespace manager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 0xFFFFFFFFu)
    return 0;
  MemoryView bytes(data, static_cast<std::uint32_t>(size));
  std::string error;
#ifdef TAVRO_FUZZ_DIALOG
  auto read = readDialogTemplate(bytes, &error);
#else
  auto read = readMenuTemplate(bytes, &error);
#endif
  if (!read) {
    if (error.empty())
      std::abort();
    return 0;
  }
#ifdef TAVRO_FUZZ_DIALOG
  std::string written = writeDialogTemplate(*read);
#else
  std::string written = writeMenuTemplate(*read);
#endif
  if (written != std::string(reinterpret_cast<const char *>(data), size))
    std::abort();
  return 0;
}
