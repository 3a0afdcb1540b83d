// The locales the system supports, by Windows locale identifier (LCID), with
// their ISO 639 language and ISO 3166 country names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavro/platform/export.h"

namespace platform {

struct LocaleRow {
  std::uint32_t lcid;   // sort id << 16 | language id
  const char *language; // ISO 639, for example "en"
  const char *country;  // ISO 3166, for example "US"
};

// The supported locales in ascending LCID order; count receives their number.
// The table is built with the program from ICU's identifier map and never
// changes.
TAVRO_PLATFORM_API const LocaleRow *supported_locales(std::size_t &count) noexcept;

} // namespace platform
