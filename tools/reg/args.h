// The command line of tavro-reg: options, key paths and value data as
// typed, read without touching the registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavro/platform/registry.h"

namespace regtool {

// A command line that cannot be run; the tool prints it with the usage.
struct UsageError {
  std::string message;
};

// The options and words of one command line.
struct Args {
  std::uint32_t view = 0;
  std::string command;
  std::vector<std::string> positional;
  bool has_value = false;
  std::string value;
  bool has_type = false;
  std::string type = "REG_SZ";
  bool has_data = false;
  std::string data;
  bool recursive = false;
  bool tree = false;
  bool subtree = false;
  bool help = false;
};

// Reads argv[1..argc); --help stops at once with help set. Throws
// UsageError for an unknown command, an option given twice or one the
// command does not take, and a word past those the command takes.
Args parse_args(int argc, char **argv);

// A key path: its root and the path below it.
struct KeyPath {
  platform::RegKey *root = nullptr;
  std::string below;
};

// ROOT\path with ROOT one of the three roots, long or short, in any case;
// false when the text names no root.
bool parse_key_path(const std::string &text, KeyPath &out);

// Whether a word is meant as a key path: it holds a backslash before any
// slash. A file's path (export's other word) has a slash first, or no
// backslash.
bool meant_as_key(const std::string &word);

// The bytes of a value given on the command line, in the wide form, and its
// type. Throws UsageError for an unknown type or bad data.
std::string value_bytes(const std::string &type_name, const std::string &data, std::uint32_t &type);

} // namespace regtool
