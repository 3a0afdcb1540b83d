// The registry's text form and the rules for key names.
#include "reg_text.h"

#include <cstdint>

#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace platform {
namespace regtext {
namespace {

// The order matches the Root values 0 to 2, which root_name and parse_root use as indexes;
// kRootShortNames keeps the same order.
constexpr const char *kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
constexpr const char16_t *kRootShortNames[] = {u"HKCR", u"HKCU", u"HKLM"};

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_control(char16_t c) { return c < 0x20 || c == 0x7F; }

// Writes exactly digits lowercase hex digits, most significant first, and drops any higher ones.
// For example, 0x1A with 4 digits gives "001a".
void put_hex(std::string &out, std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i)
    out.push_back(kDigits[(value >> (4 * i)) & 0xF]);
}

// The two-character escape of a character that has one.
const char *short_escape(char16_t c) {
  switch (c) {
  case u'\\':
    return "\\\\";
  case u'"':
    return "\\\"";
  case u'\n':
    return "\\n";
  case u'\r':
    return "\\r";
  case u'\t':
    return "\\t";
  default:
    return nullptr;
  }
}

// A quoted text: UTF-8 as it stands, escapes for what would break the line
// or could not be written in UTF-8 (lone surrogates).
void put_quoted(std::string &out, std::u16string_view units) {
  out.push_back('"');
  std::size_t run = 0; // start of the characters written as they are
  // Appends the units from run up to end, converted to UTF-8 unchanged.
  auto flush = [&](std::size_t end) { out += utf16_to_utf8(units.substr(run, end - run)); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t c = units[i];
    // A whole surrogate pair stays in the run, so it comes out as one four-byte UTF-8 character.
    if (is_high_surrogate(c) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      ++i;
      continue;
    }
    const char *escape = short_escape(c);
    bool coded = escape == nullptr && (is_control(c) || is_high_surrogate(c) || is_low_surrogate(c));
    if (escape == nullptr && !coded)
      continue;
    flush(i);
    run = i + 1;
    if (escape != nullptr) {
      out += escape;
    } else {
      out += "\\u";
      put_hex(out, c, 4);
    }
  }
  flush(units.size());
  out.push_back('"');
}

// Two digits per byte, joined by commas: "\x01\xff" gives "01,ff", and empty data gives nothing.
void put_bytes(std::string &out, std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0)
      out.push_back(',');
    put_hex(out, static_cast<unsigned char>(data[i]), 2);
  }
}

std::uint64_t little_endian(std::string_view data) {
  std::uint64_t v = 0;
  // The first byte is the lowest: bytes 78 56 34 12 give 0x12345678. It is only called with 4 or 8
  // bytes.
  for (std::size_t i = data.size(); i-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(data[i]);
  return v;
}

// Text data that the quoted form gives back byte for byte: whole units
// ending in a NUL.
bool ends_in_nul(std::string_view data) {
  // The data must hold whole UTF-16 units and its last unit must be NUL; only then can
  // format_value drop that NUL and parse_data add it back.
  return data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0;
}

// The reader of one line. Every parse_* function advances the position and
// returns false with a message on a fault.
class LineReader {
public:
  LineReader(std::string_view line, std::string &message) : s_(line), message_(message) {}

  bool at_end() const { return p_ >= s_.size(); }
  bool take(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool take(std::string_view word) {
    if (s_.substr(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }
  bool fail(const char *message) {
    message_ = message;
    return false;
  }

  // A quoted text into units.
  bool parse_quoted(std::u16string &out) {
    if (!take('"'))
      return fail("expected a quoted text");
    // run marks where the bytes taken as they stand begin, so a stretch between escapes is
    // converted in one call.
    std::size_t run = p_;
    while (true) {
      if (p_ >= s_.size())
        return fail("unterminated quoted text");
      char c = s_[p_];
      if (c != '"' && c != '\\') {
        ++p_;
        continue;
      }
      // The pending run is converted before the escape or the closing quote is handled.
      out += utf8_to_utf16(s_.substr(run, p_ - run));
      ++p_;
      if (c == '"')
        return true;
      if (!parse_escape(out))
        return false;
      run = p_;
    }
  }

  // Hexadecimal digits (1 to max) as a number.
  bool parse_number(int max_digits, std::uint64_t &out) {
    platform::DigitRun run = read_digits(s_.substr(p_), 16, UINT64_MAX);
    // More digits than max_digits are refused, so "dword:" takes 1 to 8 digits and "qword:" 1 to
    // 16; nine digits after dword: fail.
    if (run.count == 0 || run.count > static_cast<std::size_t>(max_digits)) {
      out = 0;
      return fail("bad hexadecimal number");
    }
    out = run.capped;
    p_ += run.count;
    return true;
  }

  // Bytes as two hexadecimal digits each, separated by commas; none at the
  // end of the line.
  bool parse_bytes(std::string &out) {
    // Nothing after the prefix gives empty data, so "hex:" alone is an empty binary value.
    if (at_end())
      return true;
    while (true) {
      // Each byte needs exactly two digits, so "1" or "1g" fails. A comma asks for another byte;
      // any other text ends the list and is left for parse_data's end check. For example, "01,02"
      // gives bytes 1 and 2, while "01," fails at the end.
      platform::DigitRun byte = read_digits(s_.substr(p_, 2), 16);
      if (byte.count < 2)
        return fail("bad byte");
      out.push_back(static_cast<char>(byte.wrapped));
      p_ += 2;
      if (!take(','))
        return true;
    }
  }

  // The prefix chooses the type. A plain quoted text and expand: get one NUL unit added. Each
  // multi: item is followed by a NUL, so "a","b" gives the units a NUL b NUL, and an empty multi:
  // gives no data.
  bool parse_data(Value &v) {
    std::u16string text;
    std::uint64_t n = 0;
    if (p_ < s_.size() && s_[p_] == '"') {
      v.type = kRegSz;
      if (!parse_quoted(text))
        return false;
      v.data = utf16le_bytes(text.append(1, u'\0'));
    } else if (take("expand:")) {
      v.type = kRegExpandSz;
      if (!parse_quoted(text))
        return false;
      v.data = utf16le_bytes(text.append(1, u'\0'));
    } else if (take("multi:")) {
      v.type = kRegMultiSz;
      if (!at_end()) {
        do {
          std::u16string item;
          if (!parse_quoted(item))
            return false;
          text += item;
          text.push_back(u'\0');
        } while (take(','));
      }
      v.data = utf16le_bytes(text);
    } else if (take("dword:")) {
      v.type = kRegDword;
      if (!parse_number(8, n))
        return false;
      // The number is stored little-endian: dword:12345678 gives the bytes 78 56 34 12.
      for (int i = 0; i < 4; ++i)
        v.data.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    } else if (take("qword:")) {
      v.type = kRegQword;
      if (!parse_number(16, n))
        return false;
      for (int i = 0; i < 8; ++i)
        v.data.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    } else if (take("hex:")) {
      v.type = kRegBinary;
      if (!parse_bytes(v.data))
        return false;
    } else if (take("hex(")) {
      // hex(N): lets any type number of up to 8 hex digits carry raw bytes. format_value uses it
      // for every value that has no fitting typed form.
      if (!parse_number(8, n))
        return false;
      if (!take("):"))
        return fail("expected \"):\" after the type");
      v.type = static_cast<std::uint32_t>(n);
      if (!parse_bytes(v.data))
        return false;
    } else {
      return fail("unknown kind of data");
    }
    // The whole line must be used up; trailing blanks were already trimmed by parse.
    if (!at_end())
      return fail("unexpected text after the data");
    return true;
  }

private:
  bool parse_escape(std::u16string &out) {
    if (p_ >= s_.size())
      return fail("unterminated quoted text");
    char e = s_[p_++];
    switch (e) {
    case '\\':
      out.push_back(u'\\');
      return true;
    case '"':
      out.push_back(u'"');
      return true;
    case 'n':
      out.push_back(u'\n');
      return true;
    case 'r':
      out.push_back(u'\r');
      return true;
    case 't':
      out.push_back(u'\t');
      return true;
    case 'u': {
      platform::DigitRun unit = read_digits(s_.substr(p_, 4), 16);
      if (unit.count < 4)
        return fail("bad \\u escape");
      p_ += 4;
      out.push_back(static_cast<char16_t>(unit.wrapped));
      return true;
    }
    default:
      return fail("bad escape");
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::string &message_;
};

// Takes the text between the brackets. The part before the first backslash is the root and the
// rest is split into names: "HKCU\Software\X" gives HKEY_CURRENT_USER with the names Software and
// X. With no backslash, only the root is set.
bool parse_key_line(std::string_view inner, Key &key, std::string &message) {
  std::u16string path = utf8_to_utf16(inner);
  std::size_t slash = path.find(u'\\');
  std::u16string_view all(path);
  if (!parse_root(all.substr(0, slash), key.root)) {
    message = "unknown root key";
    return false;
  }
  std::vector<std::u16string_view> names;
  if (slash != std::u16string_view::npos && !split_key_path(all.substr(slash + 1), names)) {
    message = "bad key name";
    return false;
  }
  for (std::u16string_view n : names)
    key.names.emplace_back(n);
  return true;
}

// True only when converting to UTF-16 and back gives the same bytes again.
bool valid_utf8(std::string_view s) { return utf16_to_utf8(utf8_to_utf16(s)) == s; }

} // namespace

// root must be one of the three Root values, since it indexes kRootNames.
const char *root_name(Root root) { return kRootNames[static_cast<int>(root)]; }

bool parse_root(std::u16string_view name, Root &out) {
  for (int i = 0; i < 3; ++i) {
    // The long name and the short name are both accepted, compared by equal_nocase.
    if (equal_nocase(name, utf8_to_utf16(kRootNames[i])) || equal_nocase(name, kRootShortNames[i])) {
      out = static_cast<Root>(i);
      return true;
    }
  }
  return false;
}

bool valid_key_name(std::u16string_view name) {
  // A name is refused if it is empty, longer than kMaxKeyName units, "." or "..", or if it holds
  // '/', '\\', a control, or a surrogate without its partner.
  if (name.empty() || name.size() > kMaxKeyName || name == u"." || name == u"..")
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == u'/' || c == u'\\' || is_control(c) || is_low_surrogate(c))
      return false;
    if (is_high_surrogate(c)) {
      if (i + 1 >= name.size() || !is_low_surrogate(name[i + 1]))
        return false;
      ++i;
    }
  }
  return true;
}

bool split_key_path(std::u16string_view path, std::vector<std::u16string_view> &names) {
  if (path.empty())
    return true;
  // One trailing backslash is allowed: "A\\B\\" gives A and B, while "A\\\\B" holds an empty name
  // and fails. On failure, names may already hold the earlier parts. The views point into path, so
  // the caller must keep it alive.
  if (path.back() == u'\\')
    path.remove_suffix(1);
  while (true) {
    std::size_t cut = path.find(u'\\');
    std::u16string_view name = path.substr(0, cut);
    if (!valid_key_name(name))
      return false;
    names.push_back(name);
    if (cut == std::u16string_view::npos)
      return true;
    path.remove_prefix(cut + 1);
  }
}

std::string utf16le_bytes(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::u16string utf16le_units(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // A last odd byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return out;
}

// Each unit is upper-cased and written high byte first, so folded names compare byte by byte as
// their upper-cased units do, regardless of case.
std::string fold_name(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    char16_t u = to_upper(c);
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

bool parse(std::string_view text, std::vector<Key> &keys, RegTextError &error) {
  int line_no = 0;
  Key *current = nullptr;
  std::string message;
  // The line_no == 0 test runs the loop once even for empty text, so empty text fails the header
  // check.
  while (!text.empty() || line_no == 0) {
    ++line_no;
    std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    // Trailing CR, blanks and tabs are trimmed before the header comparison, so a CRLF file still
    // matches.
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    auto fail = [&](const std::string &m) {
      error.line = line_no;
      error.message = m;
      return false;
    };
    if (line_no == 1) {
      if (line != kRegTextHeader)
        return fail(std::string("the first line must be \"") + kRegTextHeader + "\"");
      continue;
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.empty() || line.front() == ';')
      continue;
    if (!valid_utf8(line))
      return fail("invalid UTF-8");
    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']')
        return fail("a key line must end in ']'");
      Key key;
      key.line = line_no;
      if (!parse_key_line(line.substr(1, line.size() - 2), key, message))
        return fail(message);
      keys.push_back(std::move(key));
      // current points into keys; it is reset right after each push_back, so a reallocation never
      // leaves it dangling. On failure, keys keeps what was parsed before the bad line.
      current = &keys.back();
      continue;
    }
    if (current == nullptr)
      return fail("a value before the first key");
    LineReader r(line, message);
    Value v;
    // '@' stands for the default value, which has an empty name; anything else must be a quoted
    // name.
    if (!r.take('@') && !r.parse_quoted(v.name))
      return fail("bad value name: " + message);
    if (v.name.size() > kMaxValueName)
      return fail("value name too long");
    if (!r.take('='))
      return fail("expected '=' after the value name");
    if (!r.parse_data(v))
      return fail(message);
    current->values.push_back(std::move(v));
  }
  return true;
}

void format_key(Root root, std::u16string_view path, std::string &out) {
  out.push_back('[');
  out += root_name(root);
  if (!path.empty()) {
    out.push_back('\\');
    out += utf16_to_utf8(path);
  }
  out += "]\n";
}

void format_value(std::u16string_view name, std::uint32_t type, std::string_view data, std::string &out) {
  if (name.empty())
    out.push_back('@');
  else
    put_quoted(out, name);
  out.push_back('=');
  std::u16string units = utf16le_units(data);
  // A string whose data does not end in a NUL unit falls through to hex(type), so that parse gives
  // the bytes back exactly. Otherwise the final NUL is left out, and parse_data adds it back.
  if ((type == kRegSz || type == kRegExpandSz) && ends_in_nul(data)) {
    if (type == kRegExpandSz)
      out += "expand:";
    put_quoted(out, std::u16string_view(units).substr(0, units.size() - 1));
  } else if (type == kRegMultiSz && (data.empty() || ends_in_nul(data))) {
    out += "multi:";
    std::u16string_view rest(units);
    // Each NUL ends an item: the units a NUL NUL give "a","", which parses back to the same bytes.
    // Empty data writes "multi:" alone.
    for (bool first = true; !rest.empty(); first = false) {
      std::size_t nul = rest.find(u'\0');
      if (!first)
        out.push_back(',');
      put_quoted(out, rest.substr(0, nul));
      rest.remove_prefix(nul + 1);
    }
  } else if (type == kRegDword && data.size() == 4) {
    out += "dword:";
    put_hex(out, little_endian(data), 8);
  } else if (type == kRegQword && data.size() == 8) {
    out += "qword:";
    put_hex(out, little_endian(data), 16);
  } else if (type == kRegBinary) {
    out += "hex:";
    put_bytes(out, data);
  } else {
    out += "hex(";
    std::string digits;
    put_hex(digits, type, 8);
    // Leading zeros are dropped and type 0 gives "0", so the type 0x20 gives "hex(20):".
    std::size_t first = digits.find_first_not_of('0');
    out += first == std::string::npos ? "0" : digits.substr(first);
    out += "):";
    put_bytes(out, data);
  }
  out.push_back('\n');
}

} // namespace regtext
} // namespace platform
