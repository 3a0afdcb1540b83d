// The supported-locale table; its rows are generated at build time
// (gen/localegen.cpp).
#include "tavro/platform/locales.h"

namespace platform {

extern const LocaleRow kLocaleRows[];
extern const std::size_t kLocaleRowCount;

const LocaleRow *supported_locales(std::size_t &count) noexcept {
  count = kLocaleRowCount;
  return kLocaleRows;
}

} // namespace platform
