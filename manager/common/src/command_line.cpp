// The command-line parser.
#include "tavro/common/command_line.h"

#include "command_line_arguments.h"
#include "tavro/platform/cmdline.h"

namespace manager {
namespace {

constexpr std::u16string_view kProtocolPrefix = u"tph:";

// Later arguments of a text, split as a command line's arguments are (a
// stand-in program takes the first place).
std::vector<std::u16string> splitArguments(const std::u16string &text) {
  // A leading "p " fills the program's place so that all of text is split by the argument rules;
  // that first entry is then erased.
  std::vector<std::u16string> list = platform::command_line_split(u"p " + text);
  list.erase(list.begin());
  return list;
}

std::size_t prefixLength(const std::u16string &a) {
  // "--" gives 2, a single "-", "\" or "/" gives 1 and anything else 0, so a bare word is also
  // read as an option name.
  if (a.size() >= 2 && a[0] == u'-' && a[1] == u'-')
    return 2;
  if (!a.empty() && (a[0] == u'-' || a[0] == u'\\' || a[0] == u'/'))
    return 1;
  return 0;
}

// Adds one option to the node; the failure code, or null.
const char16_t *addOption(XmlObject &node, const std::u16string &a) {
  std::size_t p = prefixLength(a);
  // '=' is searched first, so "/out:a=b" gives the name "out:a" and the value "b"; ':' separates
  // only when there is no '='.
  std::size_t s = a.find(u'=');
  if (s == std::u16string::npos)
    s = a.find(u':');
  std::u16string name;
  std::u16string value;
  if (s == std::u16string::npos) {
    // With no separator the rest is the name and the value stays empty, as for a flag such as
    // "-x".
    name = trimLeft(a.substr(p));
  } else {
    name = trim(a.substr(p, s - p));
    value = trim(a.substr(s + 1));
    // A separator with nothing after it, as in "-x=", is an error, unlike a bare "-x".
    if (value.empty())
      return u"ParameterValueInvalid";
  }
  if (name.empty())
    return u"ParameterNameInvalid";
  // Names are lowercased, so "-X" and "-x" set the same property.
  toLowerInPlace(name);
  node.insertProperty(name, value, false);
  return nullptr;
}

} // namespace

std::vector<CommandLineArgument> commandLineArguments(const std::u16string &text) {
  std::vector<CommandLineArgument> out;
  std::vector<std::u16string> list = platform::command_line_split(text);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::u16string trimmed = trim(list[i]);
    // The program, at index 0, is never expanded; every other argument passes unchanged unless its
    // trimmed text starts with "tph:".
    if (i == 0 || !trimmed.starts_with(kProtocolPrefix)) {
      out.push_back({std::move(list[i]), false});
      continue;
    }
    // A URL holds no blanks: "_-" stands for " -" between its options.
    std::vector<std::u16string> options =
        splitArguments(replaceAll(trimmed.substr(kProtocolPrefix.size()), u"_-", u" -"));
    // A bare "tph:" still gives one empty option, so the protocol mark is recorded.
    if (options.empty())
      options.emplace_back();
    for (std::size_t k = 0; k < options.size(); ++k)
      out.push_back({std::move(options[k]), k == 0});
  }
  return out;
}

void parseCommandLineText(XmlObjectPtr &out, const std::u16string &text,
                          std::shared_ptr<ParseCommandLineResult> *result) {
  out.reset();
  XmlObjectPtr node = XmlObject::create(u"CommandLine");
  std::vector<CommandLineArgument> arguments = commandLineArguments(text);
  auto outcome = std::make_shared<ParseCommandLineResult>();
  // Starts at 1 to skip the program.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::u16string a = trim(arguments[i].text);
    if (arguments[i].protocol)
      node->insertProperty(u"protocol", u"tph", false);
    else if (a.empty())
      continue;
    if (const char16_t *code = addOption(*node, a)) {
      *outcome = {false, code, a, static_cast<std::int32_t>(i)};
      node.reset();
      break;
    }
  }
  out = node;
  // result may be null when the caller does not need the outcome.
  if (result != nullptr)
    *result = outcome;
}

void parseCommandLine(XmlObjectPtr &out, std::shared_ptr<ParseCommandLineResult> *result) {
  parseCommandLineText(out, platform::command_line_text(), result);
}

} // namespace manager
