// Fuzz target: initialisation-file text. The first line names the section
// to read, the rest is the file; every entry read must have a key without
// blanks around it and no line break.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavro/platform/ini_file.h"
#include "tavro/platform/text.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::size_t eol = input.find('\n');
  std::u16string section = utf8_to_utf16(input.substr(0, eol));
  std::string_view text = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  for (const IniEntry &e : ini_parse_section(text, section)) {
    if (e.key.empty() || e.key.front() == u' ' || e.key.back() == u' ')
      std::abort();
    if (e.key.find_first_of(u"\r\n") != std::u16string::npos ||
        e.value.find_first_of(u"\r\n") != std::u16string::npos)
      std::abort();
  }
  return 0;
}
