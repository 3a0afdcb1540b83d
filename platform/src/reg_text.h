// The registry's text form (export and import) and the rules for key and
// value names. Free of the database, so that the fuzz target can build it
// alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/platform/registry.h"

namespace platform::regtext {

// The three roots, in the order an export of everything writes them.
enum class Root : std::uint8_t { kClassesRoot, kCurrentUser, kLocalMachine };

// "HKEY_CLASSES_ROOT" and so on.
const char *root_name(Root root);

// A root named by its long or short name (HKLM, HKCU, HKCR), any case.
bool parse_root(std::u16string_view name, Root &out);

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

// True when a key name may be stored: 1 to 255 units of well-formed UTF-16
// without control characters or '/', and not "." or "..".
bool valid_key_name(std::u16string_view name);

// Splits a key path at backslashes into valid names (one trailing backslash
// is allowed); false for a bad name. An empty path gives no names.
bool split_key_path(std::u16string_view path, std::vector<std::u16string_view> &names);

// UTF-16 units as little-endian bytes (how names and texts are stored), and
// back (an odd last byte is dropped).
std::string utf16le_bytes(std::u16string_view units);
std::u16string utf16le_units(std::string_view bytes);

// The folded form of a name, in which names compare and sort: every unit in
// upper case, stored big-endian so that byte order is unit order.
std::string fold_name(std::u16string_view name);

// One key of a registry text and the values written under it.
struct Value {
  std::u16string name;
  std::uint32_t type = 0;
  std::string data;
};
struct Key {
  int line = 0;
  Root root = Root::kLocalMachine;
  std::vector<std::u16string> names;
  std::vector<Value> values;
};

// Reads a whole registry text. False with the line and message of the first
// fault.
bool parse(std::string_view text, std::vector<Key> &keys, RegTextError &error);

// "[ROOT\a\b]" and a line end.
void format_key(Root root, std::u16string_view path, std::string &out);

// One value line: its name, data and a line end.
void format_value(std::u16string_view name, std::uint32_t type, std::string_view data, std::string &out);

} // namespace platform::regtext
