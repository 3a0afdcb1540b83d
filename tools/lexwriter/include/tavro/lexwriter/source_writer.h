// Helpers that print data as C++ source for the build's generated files.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lexwriter {

// A C++ string literal (quotes included) holding exactly these bytes; bytes
// outside printable ASCII become three-digit octal escapes.
std::string c_string_literal(std::string_view bytes);

// Text safe inside a /* */ comment: printable ASCII kept, other bytes as
// \xNN, and "*/" broken up.
std::string comment_text(std::string_view bytes);

// Writes `declaration = {0x.., ...};` with the bytes, sixteen to a line.
void write_byte_array(std::ostream &out, std::string_view declaration, const unsigned char *data,
                      std::size_t size);

// Writes `declaration = {"..", .., nullptr};` (the null only when
// null_ended).
void write_string_array(std::ostream &out, std::string_view declaration,
                        const std::vector<std::string> &texts, bool null_ended);

// True when the text is a C++ identifier (letters, digits, "_", not starting
// with a digit).
bool is_identifier(std::string_view text);

} // namespace lexwriter
