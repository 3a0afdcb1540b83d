// tavro-reg: reads and writes the registry from the command line.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "args.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/program.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/platform/thread.h"

namespace {

using namespace platform;
using namespace regtool;

const char kUsage[] = R"(usage: tavro-reg [--view 32|64] COMMAND ...
  query KEY [--value NAME] [--recursive]   show a key's values and sub-keys (or one value)
  add KEY [--value NAME [--type TYPE] [--data DATA]]
                                           create a key, and set a value in it
  delete KEY [--value NAME] [--tree]       delete a value, a key without sub-keys, or a whole tree
  export [KEY] [FILE]                      write the registry (or a key) as text (to stdout, or "-")
  import FILE                              add the keys and values of a text ("-" reads stdin)
  watch KEY [--subtree]                    wait for one change of the key (or below it)
  --help, -h                               print this help and exit
KEY is ROOT\path with ROOT one of HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU),
HKEY_CLASSES_ROOT (HKCR). NAME "" is the default value. TYPE is REG_SZ (the default),
REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \0), REG_DWORD, REG_QWORD (decimal or
0x hexadecimal), REG_BINARY (hexadecimal digits) or REG_NONE. --view 32 works on the 32-bit
view (HKLM\Software\X is HKLM\Software\WOW6432Node\X). The registry is in
/var/lib/tavro/registry (machine) and $XDG_DATA_HOME/tavro/registry (user), both in
$TAVRO_REGISTRY_DIR when it is set. A text to import must end with a line feed, as every
export does: one that ends inside a line may be cut short and is refused. A text cut just
after a line feed cannot be told from a shorter one.
Exit status: 0 when done, 1 on failure, 2 for a wrong command line (which changes nothing).
)";

// A failure to report: what failed, the system error number and why.
struct Failure {
  std::string what;
  std::uint32_t error;
  std::string reason;
};

// Why a call on the hive of key (a root or an open key) failed: the
// registry's own reason when it refused the hive's file for its owner,
// else the error's text.
std::string reason(std::uint32_t error, RegKey *key) {
  std::string refusal = error == kErrorAccessDenied ? reg_hive_owner_refusal(key) : std::string();
  return refusal.empty() ? system_error_reason(error) : refusal;
}

void check(std::uint32_t error, const std::string &what, RegKey *key) {
  if (error != 0)
    throw Failure{what, error, reason(error, key)};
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

// The text of FILE ("-": the standard input). A file that cannot be read
// fails with the system's reason; a folder is named as one.
std::string read_input(const std::string &file) {
  if (file == "-")
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::string text;
  if (file_read_regular(file.c_str(), text))
    return text;
  std::uint32_t error = get_last_error();
  // A folder is refused with the same number as a file that may not be read.
  if (error == kErrorAccessDenied && path_kind(file.c_str()) == PathKind::kDirectory)
    throw std::runtime_error(file + ": is a folder, not a file");
  if (error == kErrorBadFormat)
    throw std::runtime_error(file + ": is not a regular file (a pipe, a socket or a device)");
  throw Failure{file, error, system_error_reason(error)};
}

// Writes text to the standard output; a write that fails (a full disk, a
// file-size limit) fails the command.
void write_output(const std::string &text) {
  if (file_write(file_stdout(), text.data(), text.size()) < 0) {
    std::uint32_t error = get_last_error();
    throw Failure{"the standard output", error, system_error_reason(error)};
  }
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
    check(e, "enumerating values", key);
    if (!equal_nocase(std::u16string_view(name, name_size), wanted))
      continue;
    data.resize(size);
    name_size = 16384;
    check(reg_enum_value(key, i, name, &name_size, &type, data.data(), &size), "reading a value", key);
    return reg_value_text(std::u16string_view(name, name_size), type, data.data(), size);
  }
}

void query(const Args &a) {
  KeyPath k = key_arg(a, 0);
  OpenKey key;
  check(reg_open_key(k.root, k.below.c_str(), kKeyRead | a.view, &key.key), a.positional[0], k.root);
  std::string out;
  if (a.has_value) {
    out = value_line(key.key, utf8_to_utf16(a.value));
    if (out.empty())
      throw Failure{a.positional[0] + ": " + a.value, kErrorFileNotFound,
                    system_error_reason(kErrorFileNotFound)};
  } else {
    check(reg_export(key.key, a.recursive, out), a.positional[0], key.key);
  }
  write_output(out);
}

void add(const Args &a) {
  KeyPath k = key_arg(a, 0);
  // The whole command line is read before anything is written: one that is
  // refused leaves the registry as it was.
  std::uint32_t type = 0;
  std::string bytes;
  if (a.has_value)
    bytes = value_bytes(a.type, a.data, type);
  else if (a.has_type || a.has_data)
    throw UsageError{"--type and --data need --value"};
  OpenKey key;
  check(reg_create_key(k.root, k.below.c_str(), kKeyRead | kKeySetValue | a.view, &key.key, nullptr),
        a.positional[0], k.root);
  if (!a.has_value)
    return;
  std::u16string name = utf8_to_utf16(a.value);
  check(reg_set_value(key.key, name.c_str(), type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
        a.positional[0] + ": " + a.value, key.key);
}

void remove(const Args &a) {
  KeyPath k = key_arg(a, 0);
  if (a.has_value) {
    OpenKey key;
    check(reg_open_key(k.root, k.below.c_str(), kKeyRead | kKeySetValue | a.view, &key.key), a.positional[0],
          k.root);
    check(reg_delete_value(key.key, a.value.c_str()), a.positional[0] + ": " + a.value, key.key);
    return;
  }
  if (!a.tree) {
    check(reg_delete_key(k.root, k.below.c_str(), a.view), a.positional[0], k.root);
    return;
  }
  // The key and everything below it, the path read by the registry as
  // every command's is (a refused path deletes nothing); the root itself
  // would only be emptied.
  if (k.below.empty())
    throw UsageError{"delete --tree needs a key below a root"};
  OpenKey root;
  check(reg_open_key(k.root, "", kKeyRead | kKeySetValue | a.view, &root.key), a.positional[0], k.root);
  check(reg_delete_tree(root.key, k.below.c_str()), a.positional[0], root.key);
}

void export_text(const Args &a) {
  // The words are KEY FILE, KEY, FILE or none; a word meant as a key that
  // names no root is a mistyped key, never a file to write.
  KeyPath k;
  bool keyed = !a.positional.empty() && parse_key_path(a.positional[0], k);
  if (!keyed && !a.positional.empty() && meant_as_key(a.positional[0]))
    throw UsageError{"not a key: " + a.positional[0]};
  if (!keyed && a.positional.size() > 1)
    throw UsageError{"export does not take a further word: " + a.positional[1]};
  std::string file = a.positional.size() > (keyed ? 1u : 0u) ? a.positional.back() : "-";
  OpenKey key;
  if (keyed)
    check(reg_open_key(k.root, k.below.c_str(), kKeyRead | a.view, &key.key), a.positional[0], k.root);
  std::string out = std::string(kRegTextHeader) + "\n\n";
  if (key.key != nullptr) {
    check(reg_export(key.key, true, out), "export", key.key);
  } else {
    // Root by root, so that a failure names the hive at fault.
    for (RegKey *root : {kHkeyClassesRoot, kHkeyCurrentUser, kHkeyLocalMachine})
      check(reg_export(root, true, out), "export", root);
  }
  if (file == "-") {
    write_output(out);
    return;
  }
  // A user's own FIFO or /dev/null is written in place, never replaced.
  std::string why;
  if (!file_write_named(file.c_str(), out.data(), out.size(), kFileAcceptStream, &why)) {
    // The writer's own words for what stands there, else the system's.
    std::uint32_t error = get_last_error();
    throw Failure{file + " cannot be written", error,
                  why != "cannot be written" ? why : system_error_reason(error)};
  }
}

void import_text(const Args &a) {
  if (a.positional.empty())
    throw UsageError{"import needs a FILE"};
  std::string text = read_input(a.positional[0]);
  // A text cut short inside its last line may still read as whole lines
  // ("dword:0" for "dword:0000abcd"); only its line feed shows it whole.
  if (text.empty() || text.back() != '\n') {
    auto line = std::count(text.begin(), text.end(), '\n') + 1;
    throw Failure{a.positional[0] + ": line " + std::to_string(line), kErrorHandleEof,
                  "the text ends inside its last line, with no line feed, and may be cut short"};
  }
  RegTextError error;
  std::uint32_t e = reg_import(text, a.view, &error);
  if (e == 0)
    return;
  std::string where = a.positional[0];
  if (error.line > 0)
    where += ": line " + std::to_string(error.line);
  throw Failure{where, e, error.message};
}

void watch(const Args &a) {
  KeyPath k = key_arg(a, 0);
  OpenKey key;
  check(reg_open_key(k.root, k.below.c_str(), kKeyRead | a.view, &key.key), a.positional[0], k.root);
  std::uint32_t all =
      kRegNotifyChangeName | kRegNotifyChangeAttributes | kRegNotifyChangeLastSet | kRegNotifyChangeSecurity;
  // The key closes (ending its watch) before the event it signals goes.
  struct Watch {
    OpenKey &key;
    Event *changed = event_create(true, false);
    ~Watch() {
      reg_close_key(key.key);
      key.key = nullptr;
      event_close(changed);
    }
  } watched{key};
  check(reg_notify_change(key.key, a.subtree, all, watched.changed, true), a.positional[0], k.root);
  // The watch is in place: whoever waits for this line may change the key.
  write_output("watching\n");
  event_wait(watched.changed);
  write_output("changed\n");
}

int run(int argc, char **argv) {
  try {
    Args a = parse_args(argc, argv);
    if (a.help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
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
    std::fprintf(stderr, "tavro-reg: %s\n%s", escape_controls(e.message).c_str(), kUsage);
    return 2;
  } catch (const Failure &f) {
    std::fprintf(stderr, "tavro-reg: %s: %s (error %u)\n", escape_controls(f.what).c_str(),
                 escape_controls(f.reason).c_str(), f.error);
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-reg: %s\n", escape_controls(e.what()).c_str());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-reg");
  return platform::finish_program(run(argc, argv));
}
