// Reading tavro-reg's command line.
#include "args.h"

#include <utility>

#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace regtool {

using namespace platform;

namespace {

// The options a command may take, as a set.
enum Option : unsigned {
  // Each option is its own bit, so a set of options fits in one unsigned, as in Command::options
  // and the seen mask in parse_args.
  kOptionValue = 1,
  kOptionType = 2,
  kOptionData = 4,
  kOptionRecursive = 8,
  kOptionTree = 16,
  kOptionSubtree = 32,
  // This bit is left out of kCommands and is added to every command's set when parse_args checks
  // the options given.
  kOptionView = 64, // every command's
};

// Each command with the most words it takes and its options besides --view.
const struct Command {
  const char *name;
  // The most positional words the command takes after its name; parse_args throws on the first one
  // past this count.
  std::size_t words;
  unsigned options;
} kCommands[] = {
    {"query", 1, kOptionValue | kOptionRecursive},
    {"add", 1, kOptionValue | kOptionType | kOptionData},
    {"delete", 1, kOptionValue | kOptionTree},
    {"export", 2, 0},
    {"import", 1, 0},
    {"watch", 1, kOptionSubtree},
};

// The options besides --view: what each sets, and the value it reads.
const struct OptionForm {
  const char *name;
  Option option;
  // Pointers to members, so parse_args can set the flag and store the value of any form through
  // one branch.
  bool Args::*given;
  std::string Args::*value; // null: the option reads no value
} kOptionForms[] = {
    {"--value", kOptionValue, &Args::has_value, &Args::value},
    {"--type", kOptionType, &Args::has_type, &Args::type},
    {"--data", kOptionData, &Args::has_data, &Args::data},
    {"--recursive", kOptionRecursive, &Args::recursive, nullptr},
    {"--tree", kOptionTree, &Args::tree, nullptr},
    {"--subtree", kOptionSubtree, &Args::subtree, nullptr},
};

// Returns nullptr for any argument that is not exactly one of these names, so parse_args goes on
// to test for --help, unknown options and words.
const OptionForm *option_form(const std::string &arg) {
  for (const OptionForm &form : kOptionForms)
    if (arg == form.name)
      return &form;
  return nullptr;
}

} // namespace

Args parse_args(int argc, char **argv) {
  Args a;
  // Moves i onto the value, so the main loop skips it. For argv {"reg", "query", "--value"}, i is
  // 2 and argc 3, so it throws.
  auto next = [&](int &i, const char *option) -> std::string {
    if (i + 1 >= argc)
      throw UsageError{std::string(option) + " needs a value"};
    return argv[++i];
  };
  // The options in the order given, so that the first one the command
  // does not take is the one named.
  std::vector<std::pair<std::string, Option>> given;
  // Bits of the options taken so far, used to reject any option given twice, --view included.
  unsigned seen = 0;
  auto take = [&](const std::string &arg, Option option) {
    if ((seen & option) != 0)
      throw UsageError{arg + " given twice"};
    seen |= option;
    given.emplace_back(arg, option);
  };
  // Options and words may come in any order, so which options are allowed is checked only after
  // the loop, once the command is known.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--view") {
      take(arg, kOptionView);
      std::string v = next(i, "--view");
      if (v != "32" && v != "64")
        throw UsageError{"--view takes 32 or 64"};
      a.view = v == "32" ? kKeyWow64_32Key : kKeyWow64_64Key;
    } else if (const OptionForm *form = option_form(arg)) {
      take(arg, form->option);
      a.*form->given = true;
      if (form->value != nullptr)
        a.*form->value = next(i, form->name);
    } else if (arg == "--help" || arg == "-h") {
      // Returns at once, skipping the command checks, so --help works with no command; errors met
      // before it still throw.
      a.help = true;
      return a;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // "-" alone is a file (the standard input); no key starts with '-'.
      throw UsageError{"unknown option " + arg};
    } else if (a.command.empty()) {
      a.command = arg;
    } else {
      a.positional.push_back(arg);
    }
  }
  if (a.command.empty())
    throw UsageError{"no command"};
  const Command *command = nullptr;
  // There is no break, but the names are distinct, so at most one entry matches.
  for (const Command &c : kCommands)
    if (a.command == c.name)
      command = &c;
  if (command == nullptr)
    throw UsageError{"unknown command " + a.command};
  for (const auto &g : given)
    if (((command->options | kOptionView) & g.second) == 0)
      throw UsageError{a.command + " does not take " + g.first};
  // For example, export takes two words, so "export a b c" names c, which is positional[2].
  if (a.positional.size() > command->words)
    throw UsageError{a.command + " does not take a further word: " + a.positional[command->words]};
  // Its words are keys and files: an empty one names neither.
  for (const std::string &word : a.positional)
    if (word.empty())
      throw UsageError{a.command + ": an empty word (\"\") names no key or file"};
  return a;
}

// Matches the text before the first backslash, ignoring case, against the long and short root
// names; "hklm\Software" gives kHkeyLocalMachine and "Software", and "HKCU" alone gives an empty
// remainder. On no match it returns false and leaves out unchanged.
bool parse_key_path(const std::string &text, KeyPath &out) {
  static const struct {
    const char *long_name;
    const char *short_name;
    RegKey *root;
  } kRoots[] = {{"HKEY_LOCAL_MACHINE", "HKLM", kHkeyLocalMachine},
                {"HKEY_CURRENT_USER", "HKCU", kHkeyCurrentUser},
                {"HKEY_CLASSES_ROOT", "HKCR", kHkeyClassesRoot}};
  std::size_t slash = text.find('\\');
  std::u16string head = utf8_to_utf16(text.substr(0, slash));
  for (const auto &r : kRoots) {
    if (equal_nocase(head, utf8_to_utf16(r.long_name)) || equal_nocase(head, utf8_to_utf16(r.short_name))) {
      out.root = r.root;
      out.below = slash == std::string::npos ? std::string() : text.substr(slash + 1);
      return true;
    }
  }
  return false;
}

bool meant_as_key(const std::string &word) {
  std::size_t backslash = word.find('\\');
  // With no '/', find returns npos, the largest value, so any backslash counts: "a\b" is a key,
  // "a/b\c" is not.
  return backslash != std::string::npos && backslash < word.find('/');
}

// Sets type to the code for type_name and returns the data as the bytes stored for that type.
std::string value_bytes(const std::string &type_name, const std::string &data, std::uint32_t &type) {
  auto text_bytes = [](std::u16string units) {
    std::string out;
    for (char16_t u : units) {
      // Low byte first, so each UTF-16 unit becomes two bytes in little-endian order.
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
    return out;
  };
  auto number = [&](int bytes) {
    std::uint64_t v = 0;
    // The prefix counts only with at least one digit after it.
    bool hex = data.size() > 2 && (data.compare(0, 2, "0x") == 0 || data.compare(0, 2, "0X") == 0);
    if (!parse_uint64(hex ? std::string_view(data).substr(2) : std::string_view(data), v, hex ? 16 : 10) ||
        (bytes == 4 && v > 0xFFFFFFFFu))
      throw UsageError{"bad number for " + type_name + ": " + data};
    std::string out;
    // Little-endian: 0x1234 as four bytes gives 34 12 00 00.
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  if (type_name == "REG_SZ" || type_name == "REG_EXPAND_SZ") {
    type = type_name == "REG_SZ" ? kRegSz : kRegExpandSz;
    // The terminating NUL unit is stored as part of the data.
    return text_bytes(utf8_to_utf16(data).append(1, u'\0'));
  }
  if (type_name == "REG_MULTI_SZ") {
    type = kRegMultiSz;
    std::u16string units;
    std::string rest = data;
    while (!rest.empty()) {
      // The separator is the two characters backslash and zero, not a NUL. "a\0b" gives a, NUL, b,
      // NUL, eight bytes; a trailing "\0" adds no empty string, and empty data gives no bytes.
      std::size_t cut = rest.find("\\0");
      units += utf8_to_utf16(rest.substr(0, cut));
      units.push_back(u'\0');
      rest = cut == std::string::npos ? std::string() : rest.substr(cut + 2);
    }
    return text_bytes(units);
  }
  if (type_name == "REG_DWORD") {
    type = kRegDword;
    return number(4);
  }
  if (type_name == "REG_QWORD") {
    type = kRegQword;
    return number(8);
  }
  if (type_name == "REG_BINARY" || type_name == "REG_NONE") {
    type = type_name == "REG_BINARY" ? kRegBinary : kRegNone;
    std::string out;
    std::uint64_t byte = 0;
    // Empty data passes and gives an empty value.
    if (data.size() % 2 != 0)
      throw UsageError{"hexadecimal data needs two digits per byte"};
    for (std::size_t i = 0; i < data.size(); i += 2) {
      if (!parse_uint64(std::string_view(data).substr(i, 2), byte, 16))
        throw UsageError{"bad hexadecimal data: " + data};
      out.push_back(static_cast<char>(byte));
    }
    return out;
  }
  // Type names are matched exactly, so lowercase names land here.
  throw UsageError{"unknown type " + type_name};
}

} // namespace regtool
