// Query values.
#include "query_values.h"

#include <curl/curl.h>
#include <memory>

#include "tavro/platform/text.h"

namespace manager {

std::u16string escapeQueryValue(const std::u16string &value) {
  const std::string bytes = platform::utf16_to_utf8(value);
  // The byte length is passed explicitly, so escaping does not stop at a zero byte. The result is
  // released with curl_free.
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size())), curl_free);
  // A null result from curl is reported as out of memory.
  if (!escaped)
    throw std::bad_alloc();
  return platform::utf8_to_utf16(escaped.get());
}

} // namespace manager
