// tavro-reg: reads and writes the registry from the command line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/platform/thread.h"

namespace {

using namespace platform;

const char kUsage[] = R"(usage: tavro-reg [--view 32|64] COMMAND ...
  query KEY [--value NAME] [--recursive]   show a key's values and sub-keys (or one value)
  add KEY [--value NAME [--type TYPE] [--data DATA]]
                                           create a key, and set a value in it
  delete KEY [--value NAME] [--tree]       delete a value, a key without sub-keys, or a whole tree
  export [KEY] [FILE]                      write the registry (or a key) as text (to stdout, or "-")
  import FILE                              add the keys and values of a text ("-" reads stdin)
  watch KEY [--subtree]                    wait for one change of the key (or below it)
KEY is ROOT\path with ROOT one of HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU),
HKEY_CLASSES_ROOT (HKCR). NAME "" is the default value. TYPE is REG_SZ (the default),
REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \0), REG_DWORD, REG_QWORD (decimal or
0x hexadecimal), REG_BINARY (hexadecimal digits) or REG_NONE.
)";

struct UsageError {
  std::string message;
};

// A failure to report: what failed and the system error number.
struct Failure {
  std::string what;
  std::uint32_t error;
};

void check(std::uint32_t error, const std::string &what) {
  if (error != 0)
    throw Failure{what, error};
}

struct Args {
  std::uint32_t view = 0;
  std::string command;
  std::vector<std::string> positional;
  bool has_value = false;
  std::string value;
  std::string type = "REG_SZ";
  bool has_data = false;
  std::string data;
  bool recursive = false;
  bool tree = false;
  bool subtree = false;
};

Args parse_args(int argc, char **argv) {
  Args a;
  auto next = [&](int &i, const char *option) -> std::string {
    if (i + 1 >= argc)
      throw UsageError{std::string(option) + " needs a value"};
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--view") {
      std::string v = next(i, "--view");
      if (v != "32" && v != "64")
        throw UsageError{"--view takes 32 or 64"};
      a.view = v == "32" ? kKeyWow64_32Key : kKeyWow64_64Key;
    } else if (arg == "--value") {
      a.has_value = true;
      a.value = next(i, "--value");
    } else if (arg == "--type") {
      a.type = next(i, "--type");
    } else if (arg == "--data") {
      a.has_data = true;
      a.data = next(i, "--data");
    } else if (arg == "--recursive") {
      a.recursive = true;
    } else if (arg == "--tree") {
      a.tree = true;
    } else if (arg == "--subtree") {
      a.subtree = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg.size() > 1 && arg.compare(0, 2, "--") == 0) {
      throw UsageError{"unknown option " + arg};
    } else if (a.command.empty()) {
      a.command = arg;
    } else {
      a.positional.push_back(arg);
    }
  }
  if (a.command.empty())
    throw UsageError{"no command"};
  return a;
}

// A key path: its root and the path below it.
struct KeyPath {
  RegKey *root = nullptr;
  std::string below;
};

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

KeyPath key_arg(const Args &a, std::size_t index) {
  KeyPath k;
  if (index >= a.positional.size())
    throw UsageError{a.command + " needs a KEY"};
  if (!parse_key_path(a.positional[index], k))
    throw UsageError{"not a key: " + a.positional[index]};
  return k;
}

// Closes a key when it goes.
struct OpenKey {
  RegKey *key = nullptr;
  ~OpenKey() {
    if (key != nullptr)
      reg_close_key(key);
  }
};

std::string read_input(const std::string &file) {
  if (file == "-")
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw Failure{file, kErrorFileNotFound};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes of a value given on the command line, in the wide form.
std::string value_bytes(const std::string &type_name, const std::string &data, std::uint32_t &type) {
  auto text_bytes = [](std::u16string units) {
    std::string out;
    for (char16_t u : units) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
    return out;
  };
  auto number = [&](int bytes) {
    std::uint64_t v = 0;
    bool hex = data.size() > 2 && (data.compare(0, 2, "0x") == 0 || data.compare(0, 2, "0X") == 0);
    if (!parse_uint64(hex ? std::string_view(data).substr(2) : std::string_view(data), v, hex ? 16 : 10) ||
        (bytes == 4 && v > 0xFFFFFFFFu))
      throw UsageError{"bad number for " + type_name + ": " + data};
    std::string out;
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  if (type_name == "REG_SZ" || type_name == "REG_EXPAND_SZ") {
    type = type_name == "REG_SZ" ? kRegSz : kRegExpandSz;
    return text_bytes(utf8_to_utf16(data).append(1, u'\0'));
  }
  if (type_name == "REG_MULTI_SZ") {
    type = kRegMultiSz;
    std::u16string units;
    std::string rest = data;
    while (!rest.empty()) {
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
    if (data.size() % 2 != 0)
      throw UsageError{"hexadecimal data needs two digits per byte"};
    for (std::size_t i = 0; i < data.size(); i += 2) {
      if (!parse_uint64(std::string_view(data).substr(i, 2), byte, 16))
        throw UsageError{"bad hexadecimal data: " + data};
      out.push_back(static_cast<char>(byte));
    }
    return out;
  }
  throw UsageError{"unknown type " + type_name};
}

// The line of one value, with its name as stored; empty when it is missing.
std::string value_line(RegKey *key, std::u16string_view wanted) {
  char16_t name[16384];
  std::string data;
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t name_size = 16384;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t e = reg_enum_value(key, i, name, &name_size, &type, nullptr, &size);
    if (e == kErrorNoMoreItems)
      return {};
    check(e, "enumerating values");
    if (!equal_nocase(std::u16string_view(name, name_size), wanted))
      continue;
    data.resize(size);
    name_size = 16384;
    check(reg_enum_value(key, i, name, &name_size, &type, data.data(), &size), "reading a value");
    return reg_value_text(std::u16string_view(name, name_size), type, data.data(), size);
  }
}

void query(const Args &a) {
  KeyPath k = key_arg(a, 0);
  OpenKey key;
  check(reg_open_key(k.root, k.below.c_str(), kKeyRead | a.view, &key.key), a.positional[0]);
  std::string out;
  if (a.has_value) {
    out = value_line(key.key, utf8_to_utf16(a.value));
    if (out.empty())
      throw Failure{a.positional[0] + ": " + a.value, kErrorFileNotFound};
  } else {
    check(reg_export(key.key, a.recursive, out), a.positional[0]);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void add(const Args &a) {
  KeyPath k = key_arg(a, 0);
  OpenKey key;
  check(reg_create_key(k.root, k.below.c_str(), kKeyRead | kKeySetValue | a.view, &key.key, nullptr),
        a.positional[0]);
  if (!a.has_value)
    return;
  std::uint32_t type = 0;
  std::string bytes = value_bytes(a.type, a.data, type);
  std::u16string name = utf8_to_utf16(a.value);
  check(reg_set_value(key.key, name.c_str(), type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
        a.positional[0] + ": " + a.value);
}

void remove(const Args &a) {
  KeyPath k = key_arg(a, 0);
  if (a.has_value) {
    OpenKey key;
    check(reg_open_key(k.root, k.below.c_str(), kKeyRead | kKeySetValue | a.view, &key.key), a.positional[0]);
    check(reg_delete_value(key.key, a.value.c_str()), a.positional[0] + ": " + a.value);
    return;
  }
  if (!a.tree) {
    check(reg_delete_key(k.root, k.below.c_str(), a.view), a.positional[0]);
    return;
  }
  // The tree below the key's parent, so that the key itself goes too.
  std::size_t slash = k.below.rfind('\\');
  std::string parent = slash == std::string::npos ? std::string() : k.below.substr(0, slash);
  std::string leaf = slash == std::string::npos ? k.below : k.below.substr(slash + 1);
  if (leaf.empty())
    throw UsageError{"delete --tree needs a key below a root"};
  OpenKey key;
  check(reg_open_key(k.root, parent.c_str(), kKeyRead | kKeySetValue | a.view, &key.key), a.positional[0]);
  check(reg_delete_tree(key.key, leaf.c_str()), a.positional[0]);
}

void export_text(const Args &a) {
  std::size_t next = 0;
  KeyPath k;
  OpenKey key;
  if (next < a.positional.size() && parse_key_path(a.positional[next], k)) {
    check(reg_open_key(k.root, k.below.c_str(), kKeyRead | a.view, &key.key), a.positional[next]);
    ++next;
  }
  std::string out = std::string(kRegTextHeader) + "\n\n";
  check(reg_export(key.key, true, out), "export");
  std::string file = next < a.positional.size() ? a.positional[next] : "-";
  if (file == "-") {
    std::fwrite(out.data(), 1, out.size(), stdout);
    return;
  }
  if (!file_replace_contents(file.c_str(), out.data(), out.size()))
    throw Failure{file, get_last_error()};
}

void import_text(const Args &a) {
  if (a.positional.empty())
    throw UsageError{"import needs a FILE"};
  std::string text = read_input(a.positional[0]);
  RegTextError error;
  std::uint32_t e = reg_import(text, a.view, &error);
  if (e == 0)
    return;
  std::string where = a.positional[0];
  if (error.line > 0)
    where += ": line " + std::to_string(error.line);
  throw Failure{where + ": " + error.message, e};
}

void watch(const Args &a) {
  KeyPath k = key_arg(a, 0);
  OpenKey key;
  check(reg_open_key(k.root, k.below.c_str(), kKeyRead | a.view, &key.key), a.positional[0]);
  std::uint32_t all =
      kRegNotifyChangeName | kRegNotifyChangeAttributes | kRegNotifyChangeLastSet | kRegNotifyChangeSecurity;
  Event *changed = event_create(true, false);
  std::uint32_t e = reg_notify_change(key.key, a.subtree, all, changed, true);
  if (e == 0) {
    // The watch is in place: whoever waits for this line may change the key.
    std::fputs("watching\n", stdout);
    std::fflush(stdout);
    event_wait(changed);
    std::fputs("changed\n", stdout);
  }
  reg_close_key(key.key);
  key.key = nullptr;
  event_close(changed);
  check(e, a.positional[0]);
}

} // namespace

int main(int argc, char **argv) {
  try {
    Args a = parse_args(argc, argv);
    if (a.command == "query")
      query(a);
    else if (a.command == "add")
      add(a);
    else if (a.command == "delete")
      remove(a);
    else if (a.command == "export")
      export_text(a);
    else if (a.command == "import")
      import_text(a);
    else if (a.command == "watch")
      watch(a);
    else
      throw UsageError{"unknown command " + a.command};
    return 0;
  } catch (const UsageError &e) {
    std::fprintf(stderr, "tavro-reg: %s\n%s", e.message.c_str(), kUsage);
    return 2;
  } catch (const Failure &f) {
    std::string text = system_error_text(f.error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    std::fprintf(stderr, "tavro-reg: %s: %s (error %u)\n", f.what.c_str(), text.c_str(), f.error);
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-reg: %s\n", e.what());
    return 1;
  }
}
