// The command lines of the voice installer's entry points: their option
// lists, the parse of the process's tokens, the checks of the values and
// the voice name a unit database file gives.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class InstallEntry { kInstall, kUninstall };

// The options given, by name; an option given with an empty value is present.
class InstallOptions {
public:
  bool has(const std::string &name) const { return values.count(name) != 0; }
  // The value, empty when the option was not given.
  const std::u16string &get(const std::string &name) const;

  std::map<std::string, std::u16string> values;
};

// Parses the tokens after the first two (the host program and the token
// naming the library and the entry) with the entry's option list: long
// options "--name=value" or "--name value", "-name" for a name of the list,
// names matched exactly; tokens that are not options are ignored. Throws
// boost::program_options::error for an unknown "--" option, an option given
// twice or one without its value.
InstallOptions parseInstallOptions(InstallEntry entry, const std::vector<std::u16string> &tokens);

// The log file named by the tokens after the first two, read without the
// parser so that a command line the parser refuses can still be reported:
// the value of the first "--logfile" or "-logfile" option; empty when none.
std::u16string findLogfileOption(const std::vector<std::u16string> &tokens);

// Checks of the install options' values: an absolute folder; a plain file
// name (not empty, no '/', not "." or ".."); a relative path without ".."
// parts.
bool isAbsolutePath(std::u16string_view path);
bool isPlainFileName(std::u16string_view name);
bool isRelativeWithoutParent(std::u16string_view path);

// The voice name of a unit database path: the file part's text after its
// last '_' without its last character (vox_en_us_brena22v gives brena22),
// replaced by the product line's name for the few files whose derived names
// would clash (compared without regard to case). Empty when the file part
// has no '_' or the name is not one or more word characters (letters or
// digits, lexicon_text.h; it becomes a registry key name and the last word
// of a token name).
std::u16string voiceNameOf(std::u16string_view voxPath);
