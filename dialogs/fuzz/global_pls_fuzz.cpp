// Fuzz target: the bytes of a "GlobalPLS" value read as REG_SZ and as
// REG_MULTI_SZ data by the list reader; the list stored by the dialog's
// writer reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavro/platform/registry.h"
#include "tavro/sapi/registry_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  for (std::uint32_t type : {platform::kRegSz, platform::kRegMultiSz}) {
    std::vector<std::u16string> list = listValueItems(type, units);
    for (const std::u16string &item : list)
      if (item.empty() || item.find(u'\0') != std::u16string::npos)
        std::abort();
    if (listValueItems(platform::kRegMultiSz, globalPlsData(list)) != list)
      std::abort();
  }
  // The narrow reader takes the same rules.
  std::string bytes(reinterpret_cast<const char *>(data), size);
  for (const std::string &item : listValueItems(platform::kRegSz, bytes))
    if (item.empty() || item.find(';') != std::string::npos)
      std::abort();
  return 0;
}
