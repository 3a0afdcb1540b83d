// Pattern list files and the C++ source of their compiled programs.
//
// A pattern list is UTF-8 text, one entry a line:
//   # comment                    (blank lines are skipped too)
//   %define NAME text            later "{NAME}" in patterns and defines becomes text
//   %encoding latin1             later patterns are turned into Latin-1 bytes
//   %encoding bytes              later patterns are taken byte for byte (the default)
//   name pattern                 a C++ identifier, blanks, then the pattern to the end of the line
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct regex;

namespace lexwriter {

struct PatternEntry {
  std::string name;
  std::string pattern; // engine syntax, in the bytes the matcher sees
  int line = 0;
};

struct RegexSourceNames {
  std::string base;           // table name and file stem
  std::string name_space;     // C++ namespace of the declarations, or empty
  std::string header_include; // how the source includes the header, e.g. "cart_patterns.h"
  std::string origin;         // the pattern file, for the generated comment
};

// Reads a pattern list. Throws WriterError naming origin and line on a
// malformed line, a duplicate or bad name, an unknown define or a character
// that Latin-1 cannot hold.
std::vector<PatternEntry> parse_pattern_list(std::string_view text, const std::string &origin);

// The header: one `extern const regex name;` per pattern, the table
// `base` of pointers in file order and `base_count`.
void write_regex_header(std::ostream &out, const std::vector<PatternEntry> &entries,
                        const RegexSourceNames &names);

// The source: each compiled program as constant bytes and its record, then
// the table. compiled[i] belongs to entries[i].
void write_regex_source(std::ostream &out, const std::vector<PatternEntry> &entries,
                        const std::vector<const regex *> &compiled, const RegexSourceNames &names);

} // namespace lexwriter
