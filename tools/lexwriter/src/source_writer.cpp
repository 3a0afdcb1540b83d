// Printing data as C++ source.
#include "tavro/lexwriter/source_writer.h"

#include <cstdio>

namespace lexwriter {

namespace {

// Printable ASCII is 0x20 through 0x7E; space counts, DEL does not.
bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

} // namespace

// Bytes other than printable ASCII become three-digit octal escapes. Octal escapes stop at three
// digits, so a following digit cannot extend them: byte 0x0A followed by '1' becomes \0121.
std::string c_string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (printable(c)) {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string comment_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i++) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '*' && i + 1 < bytes.size() && bytes[i + 1] == '/') {
      out += "*\\/";
      i++;
    } else if (printable(c)) {
      out += bytes[i];
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Sixteen bytes per line. When size is zero, the initializer is an empty "= {\n};".
void write_byte_array(std::ostream &out, std::string_view declaration, const unsigned char *data,
                      std::size_t size) {
  out << declaration << " = {";
  for (std::size_t i = 0; i < size; i++) {
    if (i % 16 == 0)
      out << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02X,", data[i]);
    out << buf;
  }
  out << "\n};\n";
}

void write_string_array(std::ostream &out, std::string_view declaration,
                        const std::vector<std::string> &texts, bool null_ended) {
  out << declaration << " = {\n";
  for (const std::string &t : texts)
    out << "    " << c_string_literal(t) << ",\n";
  // The null entry lets readers find the end of the table without a count.
  if (null_ended)
    out << "    nullptr,\n";
  out << "};\n";
}

// Accepts only ASCII letters, digits and underscores, and not a leading digit. An empty string is
// rejected.
bool is_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
    return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

} // namespace lexwriter
