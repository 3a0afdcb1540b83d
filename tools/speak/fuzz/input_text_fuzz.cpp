// The speakers' input text: any bytes in any of a few encodings are either
// refused at a byte inside them, with everything before that byte readable,
// or read into UTF-16 without a NUL or a lone surrogate; UTF-8 text read
// without a mark comes back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavro/platform/text.h"
#include "tavro/speak/input_text.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

bool wellFormed(const std::u16string &text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == 0)
      return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1)
    return 0;
  static const char *const kEncodings[] = {"",         "UTF-8",        "UTF-16",     "UTF-16LE",
                                           "UTF-16BE", "windows-1252", "ISO-8859-7", "windows-1255"};
  const std::string encoding = kEncodings[data[0] % std::size(kEncodings)];
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  try {
    std::u16string text = speak::decode_input(bytes, encoding);
    check(wellFormed(text));
    bool plainUtf8 = encoding.empty() && bytes.substr(0, 2) != "\xFF\xFE" && bytes.substr(0, 2) != "\xFE\xFF";
    if (plainUtf8) {
      bool marked = bytes.substr(0, 3) == "\xEF\xBB\xBF";
      check(platform::utf16_to_utf8(text) == bytes.substr(marked ? 3 : 0));
    }
  } catch (const speak::InputError &e) {
    check(e.offset() < bytes.size());
    // The fault is the first one: everything before it reads.
    try {
      speak::decode_input(bytes.substr(0, e.offset()), encoding);
    } catch (const speak::InputError &) {
      check(false);
    }
  }
  return 0;
}
