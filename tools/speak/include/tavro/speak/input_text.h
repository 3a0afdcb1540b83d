// The text a speaker is handed, as bytes, read into UTF-16: a byte order
// mark picks UTF-8, UTF-16LE or UTF-16BE, else the named encoding (the
// SDK's encodings), else UTF-8. Nothing is guessed and nothing is dropped:
// a byte that does not belong to the encoding and a NUL character are
// refused with their offset. Input is read and checked block by block as it
// arrives, and no input may be longer than kInputLimit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavro/sdk/encoding.h"

namespace speak {

// The most bytes a speaker reads as its input: 64 MiB. A long book is a few
// megabytes (War and Peace is about 3 MB of UTF-8, twice that as UTF-16),
// so this holds one ten times over, while an input without an end (a
// device, a pipe that never closes) stops here: reading it then holds at
// most twice this in memory (the text as UTF-16), never all the system has.
inline constexpr std::size_t kInputLimit = std::size_t{64} << 20;
// Input is read and checked this many bytes at a time.
inline constexpr std::size_t kInputBlock = std::size_t{64} << 10;

// A limit as messages and help texts give it: "64 MiB (67108864 bytes)",
// or "N bytes" for one that is no whole number of MiB.
std::string input_limit_text(std::size_t limit);

// A refused input: what is wrong and the offset of the first byte at fault
// (counted from the start of the bytes, byte order mark included).
class InputError : public std::runtime_error {
public:
  InputError(std::size_t offset, const std::string &what) : std::runtime_error(what), offset_(offset) {}
  std::size_t offset() const { return offset_; }

private:
  std::size_t offset_;
};

// An input longer than the most it may hold.
class InputTooLong : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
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

// How a command reads its input.
struct InputRules {
  std::string encoding;       // of text without a byte order mark; empty: UTF-8
  bool nul_is_blank = false;  // a NUL character reads as a blank (else it is refused)
  bool refuse_invalid = true; // false: bytes the encoding cannot read pass as they are
  bool keep_text = false;     // decode into Input::text
  bool keep_bytes = false;    // keep the bytes in Input::bytes
  std::size_t limit = kInputLimit;
};

// An input as a command keeps it.
struct Input {
  std::string encoding; // the byte order mark's, else the one named (UTF-8 when none is)
  std::u16string text;  // with keep_text: the text, without its mark
  std::string bytes;    // with keep_bytes: every byte read, each NUL character a blank with nul_is_blank
};

// Input checked as its bytes arrive: each piece is read as far as it can
// be (a sequence cut at the piece's end waits for the next), so the first
// byte at fault is refused as soon as it is taken.
class InputReader {
public:
  // expected: the input's size when it is known beforehand, so that what is
  // kept is made room for once (else room for the limit is reserved, which
  // the system backs only as it fills). Throws std::invalid_argument for an
  // encoding the SDK cannot decode.
  explicit InputReader(const InputRules &rules, std::size_t expected = static_cast<std::size_t>(-1));

  // Takes the next bytes. Throws InputError at the first byte refused, and
  // InputTooLong naming the limit when the input grows past it (the piece
  // that crosses it is not read).
  void add(std::string_view bytes);
  // The input has ended: reads the bytes held back (a sequence cut short is
  // refused, as add refuses) and hands over what was kept.
  Input finish();

private:
  void start();
  void read(bool last);

  InputRules rules_;
  Input input_;
  TextDecoder decoder_{};
  bool started_ = false;
  const std::uint64_t *defined_ = nullptr; // 8-bit code pages: a bit for each byte they define
  std::string pending_;                    // bytes taken and not read yet
  std::size_t offset_ = 0;                 // the input's offset of pending_[0]
};

// The input of a command, read and checked block by block as it arrives
// (kInputBlock bytes at a time) under the rules, named in messages by
// where it came from: "the text" (the command line's), the file's path,
// "the standard input". Throws InputError ("NAME: a NUL character at byte
// N", "NAME: not valid ENCODING at byte N") at the first byte refused, as
// soon as the block holding it is read; InputTooLong "NAME: WHY" when the
// input is longer than the rules' limit (having read at most the limit and
// one block); std::runtime_error "NAME: WHY" when it cannot be read;
// std::invalid_argument for an encoding the SDK cannot decode.
Input read_input_text(std::string_view text, const InputRules &rules);
// The file must be a regular file (a pipe or a device is refused, never
// waited on); "PATH: WHY" says why one cannot be read, as check_input_file.
Input read_input_file(const std::string &path, const InputRules &rules);
// Whatever the standard input is: a file, a pipe, a device.
Input read_standard_input(const InputRules &rules);

// Nothing when the file at path opens for reading as a regular file, else
// throws std::runtime_error "PATH: WHY", WHY saying whether the file is
// missing, a folder, not a regular file or not readable (and the system's
// reason).
void check_input_file(const std::string &path);

} // namespace speak
