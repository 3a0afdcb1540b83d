// Pattern list files and the C++ source of their compiled programs.
#include "tavro/lexwriter/regex_source.h"

#include <cstdio>
#include <map>
#include <set>

#include "tavro/core/regex.h"
#include "tavro/lexwriter/source_writer.h"
#include "tavro/lexwriter/writer_error.h"

namespace lexwriter {

namespace {

[[noreturn]] void fail_at(const std::string &origin, int line, const std::string &why) {
  throw WriterError(origin + ":" + std::to_string(line) + ": " + why);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits off the first blank-separated word; rest starts after the blanks.
void split_word(std::string_view line, std::string_view &word, std::string_view &rest) {
  std::size_t end = 0;
  while (end < line.size() && !is_blank(line[end]))
    end++;
  word = line.substr(0, end);
  while (end < line.size() && is_blank(line[end]))
    end++;
  rest = line.substr(end);
}

std::string expand_defines(std::string_view text, const std::map<std::string, std::string> &defines,
                           const std::string &origin, int line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    if (text[i] != '{') {
      out += text[i];
      continue;
    }
    std::size_t close = text.find('}', i);
    std::string_view name =
        close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
    if (!is_identifier(name)) {
      out += text[i]; // a literal brace
      continue;
    }
    auto it = defines.find(std::string(name));
    if (it == defines.end())
      fail_at(origin, line, "unknown define {" + std::string(name) + "}");
    out += it->second;
    i = close;
  }
  return out;
}

std::string utf8_to_latin1(std::string_view text, const std::string &origin, int line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      i++;
      continue;
    }
    fail_at(origin, line, "character outside Latin-1 (or not UTF-8)");
  }
  return out;
}

std::string hex_byte(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}

void open_namespace(std::ostream &out, const RegexSourceNames &names) {
  if (!names.name_space.empty())
    out << "namespace " << names.name_space << " {\n\n";
}

void close_namespace(std::ostream &out, const RegexSourceNames &names) {
  if (!names.name_space.empty())
    out << "\n} // namespace " << names.name_space << "\n";
}

} // namespace

std::vector<PatternEntry> parse_pattern_list(std::string_view text, const std::string &origin) {
  std::vector<PatternEntry> entries;
  std::map<std::string, std::string> defines;
  std::set<std::string> names;
  bool latin1 = false;
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    line_no++;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first]))
      first++;
    if (first == line.size() || line[first] == '#')
      continue;
    line.remove_prefix(first);

    std::string_view word, rest;
    split_word(line, word, rest);
    if (word == "%define") {
      std::string_view name, value;
      split_word(rest, name, value);
      if (!is_identifier(name))
        fail_at(origin, line_no, "bad define name");
      defines[std::string(name)] = expand_defines(value, defines, origin, line_no);
      continue;
    }
    if (word == "%encoding") {
      if (rest != "latin1" && rest != "bytes")
        fail_at(origin, line_no, "unknown encoding (latin1 or bytes)");
      latin1 = rest == "latin1";
      continue;
    }
    if (!is_identifier(word))
      fail_at(origin, line_no, "pattern name is not an identifier");
    if (!names.insert(std::string(word)).second)
      fail_at(origin, line_no, "duplicate pattern name " + std::string(word));
    if (rest.empty())
      fail_at(origin, line_no, "pattern missing");
    std::string pattern = expand_defines(rest, defines, origin, line_no);
    if (latin1)
      pattern = utf8_to_latin1(pattern, origin, line_no);
    entries.push_back({std::string(word), pattern, line_no});
  }
  return entries;
}

void write_regex_header(std::ostream &out, const std::vector<PatternEntry> &entries,
                        const RegexSourceNames &names) {
  out << "// Compiled patterns of " << comment_text(names.origin)
      << ". Generated at build time; do not edit.\n";
  out << "#pragma once\n\n#include \"tavro/core/regex.h\"\n\n";
  open_namespace(out, names);
  for (const PatternEntry &e : entries)
    out << "extern const regex " << e.name << ";\n";
  out << "\n// The patterns in file order.\n";
  out << "extern const regex *const " << names.base << "[];\n";
  out << "constexpr int " << names.base << "_count = " << entries.size() << ";\n";
  close_namespace(out, names);
}

void write_regex_source(std::ostream &out, const std::vector<PatternEntry> &entries,
                        const std::vector<const regex *> &compiled, const RegexSourceNames &names) {
  if (compiled.size() != entries.size())
    throw WriterError("one compiled expression per pattern expected");
  out << "// Compiled patterns of " << comment_text(names.origin)
      << ". Generated at build time; do not edit.\n";
  out << "#include \"" << names.header_include << "\"\n\n";
  open_namespace(out, names);
  for (std::size_t i = 0; i < entries.size(); i++) {
    const PatternEntry &e = entries[i];
    const regex *r = compiled[i];
    std::string program = e.name + "_program";
    out << "/* " << comment_text(e.pattern) << " */\n";
    write_byte_array(out, "static const unsigned char " + program + "[]", r->program,
                     static_cast<std::size_t>(r->program_size));
    std::string required = "nullptr";
    if (r->required != nullptr) {
      auto offset = reinterpret_cast<const unsigned char *>(r->required) - r->program;
      required = "reinterpret_cast<const char *>(" + program + " + " + std::to_string(offset) + ")";
    }
    out << "const regex " << e.name << " = {static_cast<char>("
        << hex_byte(static_cast<unsigned char>(r->first_char)) << "), " << static_cast<int>(r->anchored)
        << ", " << required << ", " << r->required_len << ", " << r->program_size << ", " << program
        << "};\n\n";
  }
  out << "const regex *const " << names.base << "[] = {\n";
  for (const PatternEntry &e : entries)
    out << "    &" << e.name << ",\n";
  if (entries.empty())
    out << "    nullptr,\n";
  out << "};\n";
  close_namespace(out, names);
}

} // namespace lexwriter
