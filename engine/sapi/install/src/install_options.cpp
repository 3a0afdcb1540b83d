// Option parsing and value checks of the voice installer.
#include "tavro/sapi_install/install_options.h"

#include <boost/program_options.hpp>
#include <boost/program_options/detail/convert.hpp>

#include "tavro/platform/text.h"
#include "tavro/sapi/lexicon_text.h"

namespace po = boost::program_options;

namespace {

// Names the install entry accepts. parseInstallOptions declares only these, each taking one wide
// string, so a token naming anything else makes the parser throw, and runLogged then logs invalid
// parameters.
const char *const kInstallOptionNames[] = {"installdir",  "libvoice",         "vox",    "lex",
                                           "mode",        "typelib",          "vendor", "vendor-desc",
                                           "integration", "integration-desc", "logfile"};
// Uninstall accepts only these four, so an install-only name such as installdir is refused on an
// uninstall command line.
const char *const kUninstallOptionNames[] = {"vox", "vendor", "integration", "logfile"};

// Voice names of the bilingual voices, whose two databases would otherwise
// give one name.
struct VoiceNameException {
  const char16_t *voxFile;
  const char16_t *voiceName;
};
// voiceNameOf checks these file names, without regard to case, before its underscore rule, so
// these four files never reach that rule.
const VoiceNameException kVoiceNameExceptions[] = {
    {u"vox_cy_wls_seren22v", u"serenCY22"},
    {u"vox_en_wls_seren22v", u"serenEN22"},
    {u"vox_cy_wls_emyr22v", u"emyrCY22"},
    {u"vox_en_wls_emyr22v", u"emyrEN22"},
};

// The parser's wide text is wchar_t; the product's is UTF-16. Both cross
// through UTF-8 by conversions that ignore the process locale.
std::wstring toParser(const std::u16string &text) { return boost::from_utf8(platform::utf16_to_utf8(text)); }
std::u16string fromParser(const std::wstring &text) { return platform::utf8_to_utf16(boost::to_utf8(text)); }

// Only '/' separates folders here: "a/b/vox_x" gives "vox_x", and a path without '/' is returned
// whole.
std::u16string_view filePart(std::u16string_view path) {
  std::size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// A missing option yields a reference to one static empty string, so the reference stays valid and
// callers can test empty() without calling has() first.
const std::u16string &InstallOptions::get(const std::string &name) const {
  static const std::u16string empty;
  auto it = values.find(name);
  return it == values.end() ? empty : it->second;
}

InstallOptions parseInstallOptions(InstallEntry entry, const std::vector<std::u16string> &tokens) {
  po::options_description list;
  auto add = [&](const char *name) { list.add_options()(name, po::wvalue<std::wstring>(), ""); };
  if (entry == InstallEntry::kInstall)
    for (const char *name : kInstallOptionNames)
      add(name);
  else
    for (const char *name : kUninstallOptionNames)
      add(name);

  // Boost's parser refuses an empty value after '=', which the installer
  // takes as given: such an option hands its empty value over as the next
  // token instead.
  std::vector<std::wstring> args;
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    std::wstring arg = toParser(tokens[i]);
    std::size_t nameStart = arg.starts_with(L"--") ? 2 : arg.starts_with(L"-") ? 1 : 0;
    // Tokens 0 and 1 are skipped. A dashed token is split only when it has at least one name
    // character and its first '=' is its last character: "--vox=" becomes "--vox" and "", while
    // "-=" and "--vox=a=" pass unchanged.
    bool emptyAdjacent = nameStart > 0 && arg.size() > nameStart + 1 && arg.find(L'=') == arg.size() - 1;
    if (emptyAdjacent) {
      arg.pop_back();
      args.push_back(arg);
      args.emplace_back();
      continue;
    }
    args.push_back(arg);
  }
  namespace style = po::command_line_style;
  // Only long names are allowed, as --name=value, --name value, or -name with one dash, so the
  // empty token pushed above arrives as the option's next value.
  po::wparsed_options parsed = po::wcommand_line_parser(args)
                                   .options(list)
                                   .style(style::allow_long | style::long_allow_adjacent |
                                          style::long_allow_next | style::allow_long_disguise)
                                   .run();
  po::variables_map map;
  po::store(parsed, map);

  InstallOptions options;
  for (const auto &[name, value] : map)
    options.values[name] = fromParser(value.as<std::wstring>());
  return options;
}

// Finds the log file in the raw tokens when the parser refused them, so the failure can still be
// logged. "-logfile=x.log" and "--logfile x.log" both give "x.log", and the first mention wins. A
// trailing "--logfile", or no mention at all, gives empty.
std::u16string findLogfileOption(const std::vector<std::u16string> &tokens) {
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    std::u16string_view token = tokens[i];
    if (token.starts_with(u"--"))
      token.remove_prefix(2);
    else if (token.starts_with(u"-"))
      token.remove_prefix(1);
    else
      continue;
    if (token.starts_with(u"logfile="))
      return std::u16string(token.substr(8));
    if (token == u"logfile")
      return i + 1 < tokens.size() ? tokens[i + 1] : std::u16string();
  }
  return {};
}

bool isAbsolutePath(std::u16string_view path) { return !path.empty() && path.front() == u'/'; }

bool isPlainFileName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos;
}

// Checks the path one '/' segment at a time and refuses it if any segment is exactly "..". So
// "lex/../x" is refused, while "lex/..x", "a/b" and the empty path pass.
bool isRelativeWithoutParent(std::u16string_view path) {
  if (isAbsolutePath(path))
    return false;
  while (true) {
    std::size_t slash = path.find(u'/');
    if (path.substr(0, slash) == u"..")
      return false;
    if (slash == std::u16string_view::npos)
      return true;
    path.remove_prefix(slash + 1);
  }
}

// Outside the table, the name is the text after the last '_' with its final character dropped:
// "vox_en_us_kate22k" gives "kate22". No '_', fewer than two characters after it, or any non-word
// character in the result gives empty, which voiceNameFor turns into an error.
std::u16string voiceNameOf(std::u16string_view voxPath) {
  std::u16string_view file = filePart(voxPath);
  for (const VoiceNameException &row : kVoiceNameExceptions)
    if (platform::equal_nocase(file, row.voxFile))
      return row.voiceName;
  std::size_t underscore = file.rfind(u'_');
  if (underscore == std::u16string_view::npos || file.size() - underscore < 3)
    return {};
  std::u16string_view name = file.substr(underscore + 1, file.size() - underscore - 2);
  for (char16_t c : name)
    if (!isWordCharacter(c))
      return {};
  return std::u16string(name);
}
