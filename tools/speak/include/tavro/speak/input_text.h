// The text a speaker is handed, as bytes, read into UTF-16: a byte order
// mark picks UTF-8, UTF-16LE or UTF-16BE, else the named encoding (the
// SDK's encodings), else UTF-8. Nothing is guessed and nothing is dropped:
// a byte that does not belong to the encoding and a NUL character are
// refused with their offset.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace speak {

// A refused input: what is wrong and the offset of the first byte at fault
// (counted from the start of the bytes, byte order mark included).
class InputError : public std::runtime_error {
public:
  InputError(std::size_t offset, const std::string &what) : std::runtime_error(what), offset_(offset) {}
  std::size_t offset() const { return offset_; }

private:
  std::size_t offset_;
};

// Whether the SDK can decode text in this encoding (ASCII case ignored).
bool input_encoding_supported(const std::string &encoding);

// The bytes as UTF-16, without the byte order mark. encoding names the
// encoding of text that has no mark (empty: UTF-8; "UTF-16" without a mark
// is big-endian). Throws InputError for a NUL character, a malformed or
// truncated sequence or a byte the encoding does not define, and
// std::invalid_argument for an encoding the SDK cannot decode.
std::u16string decode_input(std::string_view bytes, const std::string &encoding);

// The encoding a byte order mark at the start of the bytes names ("UTF-8",
// "UTF-16LE" or "UTF-16BE"); empty when they start with none.
std::string marked_encoding(std::string_view bytes);

// Nothing when the file at path opens for reading as a regular file, else
// throws std::runtime_error "PATH: WHY" as read_input_file does.
void check_input_file(const std::string &path);

// Every byte of the input file at path, a regular file (a pipe or a device
// is refused, never waited on). Throws std::runtime_error "PATH: WHY", WHY
// saying whether the file is missing, a folder, not a regular file or not
// readable (and the system's reason).
std::string read_input_file(const std::string &path);

} // namespace speak
