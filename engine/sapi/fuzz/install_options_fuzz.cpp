// Fuzz target: the installer's command lines. The input's lines are the
// tokens after the host program and the library token; both option lists
// parse them, and the values go through the checks and the voice name.
#include <boost/program_options/errors.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavro/platform/text.h"
#include "tavro/sapi/lexicon_text.h"
#include "tavro/sapi_install/install_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::u16string> tokens{u"tavro-rundll", u"/opt/tavro/lib/libtavro_sapi5.so,InstallVoice"};
  while (!input.empty()) {
    std::size_t eol = input.find('\n');
    tokens.push_back(platform::utf8_to_utf16(input.substr(0, eol)));
    input.remove_prefix(eol == std::string_view::npos ? input.size() : eol + 1);
  }
  findLogfileOption(tokens);
  for (InstallEntry entry : {InstallEntry::kInstall, InstallEntry::kUninstall}) {
    try {
      InstallOptions options = parseInstallOptions(entry, tokens);
      for (const auto &[name, value] : options.values) {
        isAbsolutePath(value);
        isPlainFileName(value);
        isRelativeWithoutParent(value);
        std::u16string voice = voiceNameOf(value);
        for (char16_t c : voice)
          if (!isWordCharacter(c))
            std::abort();
      }
    } catch (const boost::program_options::error &) {
    }
  }
  return 0;
}
