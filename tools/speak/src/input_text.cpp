// Input text read into UTF-16 through the SDK's decoders, refusing what
// they would have to replace.
#include "tavro/speak/input_text.h"

#include <cstdint>
#include <cstring>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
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

std::string marked_encoding(std::string_view bytes) {
  for (const Mark &m : kMarks)
    if (bytes.substr(0, m.size) == std::string_view(m.bytes, m.size))
      return m.encoding;
  return {};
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

namespace {

// "PATH: WHY" for a file file_open_regular refused with the error.
std::runtime_error unreadable(const std::string &path, std::uint32_t error) {
  std::string why;
  switch (error) {
  case platform::kErrorFileNotFound:
  case platform::kErrorPathNotFound:
    why = "no such file";
    break;
  case platform::kErrorAccessDenied:
    // A folder is refused with the same number as a file we may not read.
    why = platform::path_kind(path.c_str()) == platform::PathKind::kDirectory ? "is a folder, not a file"
                                                                              : "permission denied";
    break;
  case platform::kErrorBadFormat:
    why = "is not a regular file (a pipe, a socket or a device)";
    break;
  default:
    why = platform::system_error_text(error);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.'))
      why.pop_back();
    why = "cannot be read (" + (why.empty() ? "error " + std::to_string(error) : why) + ")";
  }
  return std::runtime_error(path + ": " + why);
}

} // namespace

void check_input_file(const std::string &path) {
  platform::File *file = platform::file_open_regular(path.c_str());
  if (file == nullptr)
    throw unreadable(path, platform::get_last_error());
  platform::file_close(file);
}

std::string read_input_file(const std::string &path) {
  std::string bytes;
  if (!platform::file_read_regular(path.c_str(), bytes))
    throw unreadable(path, platform::get_last_error());
  return bytes;
}

} // namespace speak
