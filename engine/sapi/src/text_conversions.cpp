// Wide and narrow text.
#include "tavro/sapi/text_conversions.h"

#include <stdexcept>

#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/platform/text.h"

namespace {

// ANSI and UTF-8 are both handled as UTF-8; any other code page throws std::runtime_error.
bool isUtf8(unsigned codePage) { return codePage == kCodePageAnsi || codePage == kCodePageUtf8; }

} // namespace

std::string narrowFromWide(const std::u16string &wide, unsigned codePage) {
  // Empty input returns before the code-page check, so it never throws.
  if (wide.empty())
    return {};
  if (!isUtf8(codePage))
    throw std::runtime_error("WideCharToMultiByte");
  return platform::utf16_to_utf8(wide);
}

std::u16string wideFromNarrow(const std::string &narrow, unsigned codePage) {
  if (narrow.empty())
    return {};
  if (!isUtf8(codePage))
    throw std::runtime_error("MultiByteToWideChar");
  return platform::utf8_to_utf16(narrow);
}

// Each of these four passes a supported code page, so none of them throws for the code page.
std::string utf8FromWide(const std::u16string &wide) { return narrowFromWide(wide, kCodePageUtf8); }
std::string ansiFromWide(const std::u16string &wide) { return narrowFromWide(wide, kCodePageAnsi); }
std::u16string wideFromUtf8(const std::string &narrow) { return wideFromNarrow(narrow, kCodePageUtf8); }
std::u16string wideFromAnsi(const std::string &narrow) { return wideFromNarrow(narrow, kCodePageAnsi); }

// The joined text comes back as a heap copy from text_replace_all_dup, so it is copied into out
// before heap_free releases it; a null result gives an empty string.
std::string replaceAll(const std::string &text, const std::string &needle, const std::string &replacement) {
  char *replaced = text_replace_all_dup(needle.c_str(), replacement.c_str(), text.c_str());
  std::string out = replaced != nullptr ? replaced : "";
  heap_free(replaced);
  return out;
}
