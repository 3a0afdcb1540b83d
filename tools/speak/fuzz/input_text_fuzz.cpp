// The speakers' input text: any bytes in any of a few encodings are either
// refused at a byte inside them, with everything before that byte readable,
// or read into UTF-16 without a NUL or a lone surrogate; UTF-8 text read
// without a mark comes back byte for byte. Read in two pieces, they read as
// they read whole; kept as tavro-say keeps them, they come back with each
// NUL character a blank and nothing else changed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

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

// The text read from the bytes in two pieces cut at `cut`, or the offset of
// the byte refused.
std::variant<std::u16string, std::size_t> readInTwo(std::string_view bytes, const std::string &encoding,
                                                    std::size_t cut) {
  speak::InputRules rules;
  rules.encoding = encoding;
  rules.keep_text = true;
  try {
    speak::InputReader reader(rules, bytes.size());
    reader.add(bytes.substr(0, cut));
    reader.add(bytes.substr(cut));
    return reader.finish().text;
  } catch (const speak::InputError &e) {
    return e.offset();
  }
}

// The bytes as tavro-say keeps them: all of them, each NUL character (a
// zero byte, or the low-order byte of a zero UTF-16 unit) a blank.
void checkKeptBytes(std::string_view bytes, const std::string &encoding) {
  speak::InputRules rules;
  rules.encoding = encoding;
  rules.nul_is_blank = true;
  rules.refuse_invalid = false;
  rules.keep_bytes = true;
  std::string kept = speak::read_input_text(bytes, rules).bytes;
  check(kept.size() == bytes.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    check(kept[i] == bytes[i] || (bytes[i] == '\0' && kept[i] == ' '));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1)
    return 0;
  static const char *const kEncodings[] = {"",         "UTF-8",        "UTF-16",     "UTF-16LE",
                                           "UTF-16BE", "windows-1252", "ISO-8859-7", "windows-1255"};
  const std::string encoding = kEncodings[data[0] % std::size(kEncodings)];
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  // The first byte's other bits cut the bytes in two.
  const std::size_t cut = bytes.size() * (data[0] / std::size(kEncodings)) / (256 / std::size(kEncodings));
  checkKeptBytes(bytes, encoding);
  try {
    std::u16string text = speak::decode_input(bytes, encoding);
    std::variant<std::u16string, std::size_t> inTwo = readInTwo(bytes, encoding, cut);
    check(std::holds_alternative<std::u16string>(inTwo) && std::get<std::u16string>(inTwo) == text);
    check(wellFormed(text));
    bool plainUtf8 = encoding.empty() && bytes.substr(0, 2) != "\xFF\xFE" && bytes.substr(0, 2) != "\xFE\xFF";
    if (plainUtf8) {
      bool marked = bytes.substr(0, 3) == "\xEF\xBB\xBF";
      check(platform::utf16_to_utf8(text) == bytes.substr(marked ? 3 : 0));
    }
  } catch (const speak::InputError &e) {
    check(e.offset() < bytes.size());
    std::variant<std::u16string, std::size_t> inTwo = readInTwo(bytes, encoding, cut);
    check(std::holds_alternative<std::size_t>(inTwo) && std::get<std::size_t>(inTwo) == e.offset());
    // The fault is the first one: everything before it reads.
    try {
      speak::decode_input(bytes.substr(0, e.offset()), encoding);
    } catch (const speak::InputError &) {
      check(false);
    }
  }
  return 0;
}
