// Input text read into UTF-16 through the SDK's decoders, block by block as
// it arrives, refusing what they would have to replace and what an 8-bit
// code page leaves undefined.
#include "tavro/speak/input_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/codepage_defined.h"

namespace speak {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
// The longest step of any decoder: a 4-byte UTF-8 sequence or a UTF-16
// surrogate pair. A step with this many bytes before it reads as it would
// with the whole input.
constexpr std::size_t kLongestStep = 4;
// A byte order mark has at most this many bytes.
constexpr std::size_t kLongestMark = 3;

struct Mark {
  const char *bytes;
  std::size_t size;
  const char *encoding;
};

// Longest first: none is a prefix of another.
constexpr Mark kMarks[] = {
    {"\xEF\xBB\xBF", 3, "UTF-8"},
    {"\xFF\xFE", 2, "UTF-16LE"},
    {"\xFE\xFF", 2, "UTF-16BE"},
};

const Mark *markOf(std::string_view bytes) {
  for (const Mark &m : kMarks)
    if (bytes.substr(0, m.size) == std::string_view(m.bytes, m.size))
      return &m;
  return nullptr;
}

// Whether a step that gave U+FFFD read a U+FFFD the text really holds, not
// one the decoder put in place of bytes it could not read. (An 8-bit table
// never gives it: it maps the bytes it does not define to their own value.)
bool realReplacement(const TextDecoder &d, std::string_view step) {
  if (d.table != nullptr)
    return false;
  if (step.size() == 3)
    return step == "\xEF\xBF\xBD";
  return step.size() == 2 && (d.big_endian ? step == "\xFF\xFD" : step == "\xFD\xFF");
}

// The generated set of the bytes the decoder's code page defines; null for
// a decoder without a table. Every table of the SDK has one (a test checks).
const std::uint64_t *definedBytes(const TextDecoder &d) {
  if (d.table == nullptr)
    return nullptr;
  // By the table itself, so the SDK's names for it need not be known here.
  for (const CodepageDefinedBytes &page : kCodepageDefinedBytes)
    if (codepage_table(page.name) == d.table)
      return page.words;
  return nullptr;
}

// Whether the set of a code page's bytes holds the byte.
bool defines(const std::uint64_t *words, unsigned char byte) {
  return (words[byte / 64] >> (byte % 64) & 1) != 0;
}

} // namespace

std::string input_limit_text(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::string bytes = std::to_string(limit) + " bytes";
  if (limit == 0 || limit % kMiB != 0)
    return bytes;
  return std::to_string(limit / kMiB) + " MiB (" + bytes + ")";
}

bool input_encoding_supported(const std::string &encoding) {
  return encoding_supported(encoding.c_str()) != 0;
}

std::string marked_encoding(std::string_view bytes) {
  const Mark *m = markOf(bytes);
  return m != nullptr ? m->encoding : "";
}

InputReader::InputReader(const InputRules &rules, std::size_t expected) : rules_(rules) {
  if (!rules_.encoding.empty() && !input_encoding_supported(rules_.encoding))
    throw std::invalid_argument("\"" + rules_.encoding + "\" is not a supported encoding");
  // Room for all the input at once: kept text never moves, so the old and
  // the new copy of a long text are never held together. Units are never
  // more than bytes in any encoding.
  std::size_t room = std::min(expected, rules_.limit);
  if (rules_.keep_text)
    input_.text.reserve(room);
  if (rules_.keep_bytes)
    input_.bytes.reserve(room);
}

void InputReader::add(std::string_view bytes) {
  if (bytes.size() > rules_.limit - std::min(rules_.limit, offset_ + pending_.size()))
    throw InputTooLong("longer than " + input_limit_text(rules_.limit) + ", the most an input may hold");
  pending_.append(bytes);
  if (!started_) {
    if (pending_.size() < kLongestMark)
      return;
    start();
  }
  read(false);
}

Input InputReader::finish() {
  if (!started_)
    start();
  read(true);
  return std::move(input_);
}

// Picks the encoding by the mark, else by the name, once the first bytes
// (or all of a shorter input) are there.
void InputReader::start() {
  started_ = true;
  const Mark *mark = markOf(pending_);
  input_.encoding = mark != nullptr ? mark->encoding : rules_.encoding.empty() ? "UTF-8" : rules_.encoding;
  if (!decoder_init(&decoder_, input_.encoding.c_str(), pending_.data(),
                    static_cast<std::int64_t>(pending_.size())))
    throw std::invalid_argument("\"" + input_.encoding + "\" is not a supported encoding");
  defined_ = definedBytes(decoder_);
  if (mark == nullptr)
    return;
  if (rules_.keep_bytes)
    input_.bytes.append(pending_, 0, mark->size);
  pending_.erase(0, mark->size);
  offset_ += mark->size;
}

// Reads the pending bytes; unless they are the last, a few at the end that
// may start a sequence cut short wait for more.
void InputReader::read(bool last) {
  std::size_t at = 0;
  const std::size_t size = pending_.size();
  while (at < size && (last || size - at >= kLongestStep)) {
    int length = 1;
    std::uint32_t c =
        decoder_next(&decoder_, pending_.data() + at, static_cast<std::int64_t>(size - at), &length);
    std::string_view step(pending_.data() + at, static_cast<std::size_t>(length));
    if (c == 0) {
      if (!rules_.nul_is_blank)
        throw InputError(offset_ + at, "a NUL character at byte " + std::to_string(offset_ + at));
      // The blank takes the place of the character's low-order byte.
      pending_[at + (length == 2 && decoder_.big_endian ? 1 : 0)] = ' ';
      c = ' ';
    }
    bool refused = c > 0x10FFFF || (c == kReplacement && !realReplacement(decoder_, step)) ||
                   (defined_ != nullptr && !defines(defined_, static_cast<unsigned char>(step[0])));
    if (refused && rules_.refuse_invalid)
      throw InputError(offset_ + at,
                       "not valid " + input_.encoding + " at byte " + std::to_string(offset_ + at));
    if (rules_.keep_text) {
      if (c < 0x10000)
        input_.text.push_back(static_cast<char16_t>(c));
      else
        platform::put_utf16(input_.text, c);
    }
    at += static_cast<std::size_t>(length);
  }
  if (rules_.keep_bytes)
    input_.bytes.append(pending_, 0, at);
  pending_.erase(0, at);
  offset_ += at;
}

std::u16string decode_input(std::string_view bytes, const std::string &encoding) {
  InputRules rules;
  rules.encoding = encoding;
  rules.keep_text = true;
  rules.limit = bytes.size();
  InputReader reader(rules, bytes.size());
  reader.add(bytes);
  return reader.finish().text;
}

namespace {

// The system's text for an error, without its final period.
std::string reason(std::uint32_t error) {
  std::string why = platform::system_error_text(error);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.'))
    why.pop_back();
  return why.empty() ? "error " + std::to_string(error) : why;
}

// "PATH: WHY" for a file file_open_regular refused with the error.
std::runtime_error unreadable(const std::string &path, std::uint32_t error) {
  std::string why;
  switch (error) {
  case platform::kErrorFileNotFound:
  case platform::kErrorPathNotFound:
    why = "no such file";
    break;
  case platform::kErrorAccessDenied:
    // A folder is refused with the same number as a file we may not read.
    why = platform::path_kind(path.c_str()) == platform::PathKind::kDirectory ? "is a folder, not a file"
                                                                              : "permission denied";
    break;
  case platform::kErrorBadFormat:
    why = "is not a regular file (a pipe, a socket or a device)";
    break;
  default:
    why = "cannot be read (" + reason(error) + ")";
  }
  return std::runtime_error(path + ": " + why);
}

// What read gives, its errors naming the input.
template <typename Read> Input named(const std::string &name, Read read) {
  try {
    return read();
  } catch (const InputError &e) {
    throw InputError(e.offset(), name + ": " + e.what());
  } catch (const InputTooLong &e) {
    throw InputTooLong(name + ": " + e.what());
  }
}

// Reads the file to its end, a block at a time, each block checked before
// the next is read.
Input readBlocks(platform::File *file, const std::string &name, const InputRules &rules,
                 std::size_t expected) {
  return named(name, [&] {
    InputReader reader(rules, expected);
    std::string block(kInputBlock, '\0');
    for (;;) {
      std::int64_t n = platform::file_read(file, block.data(), block.size());
      if (n < 0)
        throw std::runtime_error(name + ": cannot be read (" + reason(platform::get_last_error()) + ")");
      if (n == 0)
        return reader.finish();
      reader.add(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
  });
}

struct FileCloser {
  platform::File *file;
  ~FileCloser() { platform::file_close(file); }
};

} // namespace

Input read_input_text(std::string_view text, const InputRules &rules) {
  return named("the text", [&] {
    InputReader reader(rules, text.size());
    for (std::size_t at = 0; at < text.size(); at += kInputBlock)
      reader.add(text.substr(at, kInputBlock));
    return reader.finish();
  });
}

Input read_input_file(const std::string &path, const InputRules &rules) {
  platform::File *file = platform::file_open_regular(path.c_str());
  if (file == nullptr)
    throw unreadable(path, platform::get_last_error());
  FileCloser closer{file};
  std::int64_t size = platform::file_size(file);
  return readBlocks(file, path, rules,
                    size < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(size));
}

Input read_standard_input(const InputRules &rules) {
  // Its size is not known: a pipe or a device may have no end.
  return readBlocks(platform::file_stdin(), "the standard input", rules, static_cast<std::size_t>(-1));
}

void check_input_file(const std::string &path) {
  platform::File *file = platform::file_open_regular(path.c_str());
  if (file == nullptr)
    throw unreadable(path, platform::get_last_error());
  platform::file_close(file);
}

} // namespace speak
