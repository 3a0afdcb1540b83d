// Input text read into UTF-16 through the SDK's decoders, refusing what
// they would have to replace.
#include "tavro/speak/input_text.h"

#include <cstdint>
#include <cstring>

#include "tavro/platform/text.h"
#include "tavro/sdk/encoding.h"

namespace speak {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

struct Mark {
  const char *bytes;
  std::size_t size;
  const char *encoding;
};

// Longest first: none is a prefix of another.
constexpr Mark kMarks[] = {
    {"\xEF\xBB\xBF", 3, "UTF-8"},
    {"\xFF\xFE", 2, "UTF-16LE"},
    {"\xFE\xFF", 2, "UTF-16BE"},
};

// Whether a step that gave U+FFFD read a U+FFFD the text really holds, not
// one the decoder put in place of bytes it could not read.
bool realReplacement(const TextDecoder &d, std::string_view step) {
  if (d.table != nullptr)
    return false; // an 8-bit table maps only bytes it does not define to U+FFFD
  if (step.size() == 3)
    return step == "\xEF\xBF\xBD";
  return step.size() == 2 && (d.big_endian ? step == "\xFF\xFD" : step == "\xFD\xFF");
}

} // namespace

bool input_encoding_supported(const std::string &encoding) {
  return encoding_supported(encoding.c_str()) != 0;
}

std::u16string decode_input(std::string_view bytes, const std::string &encoding) {
  std::size_t at = 0;
  std::string name = encoding.empty() ? "UTF-8" : encoding;
  for (const Mark &m : kMarks) {
    if (bytes.substr(0, m.size) == std::string_view(m.bytes, m.size)) {
      name = m.encoding;
      at = m.size;
      break;
    }
  }
  TextDecoder decoder{};
  if (!decoder_init(&decoder, name.c_str(), bytes.data(), static_cast<std::int64_t>(bytes.size())))
    throw std::invalid_argument("\"" + name + "\" is not a supported encoding");

  std::u16string text;
  text.reserve(bytes.size());
  while (at < bytes.size()) {
    int length = 1;
    std::uint32_t c =
        decoder_next(&decoder, bytes.data() + at, static_cast<std::int64_t>(bytes.size() - at), &length);
    if (c == 0)
      throw InputError(at, "a NUL character at byte " + std::to_string(at));
    bool malformed =
        c > 0x10FFFF ||
        (c == kReplacement && !realReplacement(decoder, bytes.substr(at, static_cast<std::size_t>(length))));
    if (malformed)
      throw InputError(at, "not valid " + name + " at byte " + std::to_string(at));
    platform::put_utf16(text, c);
    at += static_cast<std::size_t>(length);
  }
  return text;
}

} // namespace speak
