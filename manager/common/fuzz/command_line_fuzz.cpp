// Fuzz target: command lines as the parser reads them (the input's bytes in
// pairs are UTF-16 code units). A node comes back exactly on success; a
// failure names an argument of the list, as the parser saw it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line_arguments.h"
#include "tavro/common/command_line.h"
#include "tavro/common/text.h"

using namespace manager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty())
    std::memcpy(text.data(), data, text.size() * 2);
  XmlObjectPtr node;
  std::shared_ptr<ParseCommandLineResult> result;
  parseCommandLineText(node, text, &result);
  if (!result || result->success != (node != nullptr))
    std::abort();
  if (node) {
    if (node->name() != u"CommandLine" || node->childCount() != 0 || result->index != -1 ||
        !result->code.empty())
      std::abort();
    for (const auto &[name, value] : node->properties())
      if (name.empty() || name != toLowerCopy(name))
        std::abort();
    return 0;
  }
  std::vector<CommandLineArgument> arguments = commandLineArguments(text);
  if (result->index < 1 || static_cast<std::size_t>(result->index) >= arguments.size())
    std::abort();
  if (result->argument != trim(arguments[static_cast<std::size_t>(result->index)].text))
    std::abort();
  if (result->code != u"ParameterNameInvalid" && result->code != u"ParameterValueInvalid")
    std::abort();
  return 0;
}
