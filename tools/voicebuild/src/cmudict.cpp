// Reading the pronouncing dictionary's module text.
#include "cmudict.h"

#include <cstdint>
#include <set>
#include <string_view>

#include "tavro/platform/numbers.h"

namespace voicebuild {

namespace {

// Vowel names without their stress digit; 15 of them and the 24 consonants make the dictionary's
// 39 phones.
const std::set<std::string> kVowels = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                       "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
const std::set<std::string> kConsonants = {"B",  "CH", "D", "DH", "F",  "G", "HH", "JH", "K", "L", "M", "N",
                                           "NG", "P",  "R", "S",  "SH", "T", "TH", "V",  "W", "Y", "Z", "ZH"};

// A cursor over the module text. It holds origin by reference, so origin must outlive the scanner.
class Scanner {
public:
  Scanner(std::string_view text, const std::string &origin) : text_(text), origin_(origin) {}

  [[noreturn]] void fail(const std::string &what) const {
    int line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); i++)
      line += text_[i] == '\n';
    throw BuildError(origin_ + ":" + std::to_string(line) + ": " + what);
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      pos_++;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() { pos_++; }

  // Spaces, tabs and line breaks before the character are skipped; string_literal relies on this
  // to find its opening quote.
  void expect(char c) {
    skip_space();
    if (peek() != c)
      fail(std::string("expected '") + c + "'");
    pos_++;
  }

  // A double-quoted string; the escapes \" \\ \/ and \n are understood.
  std::string string_literal() {
    expect('"');
    std::string out;
    for (;;) {
      if (at_end())
        fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"')
        return out;
      if (c == '\n')
        fail("line break inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end())
        fail("unterminated string");
      char e = text_[pos_++];
      if (e == 'n')
        out += '\n';
      else if (e == '"' || e == '\\' || e == '/' || e == '\'')
        out += e;
      else
        fail(std::string("unsupported escape \\") + e);
    }
  }

  // Stops on c without consuming it, or at the end when there is no c.
  void seek(char c) {
    while (!at_end() && text_[pos_] != c)
      pos_++;
  }

private:
  std::string_view text_;
  const std::string &origin_;
  std::size_t pos_ = 0;
};

// A key without "(" is the whole word with variant 1. Otherwise the key must end in ")" with at
// least one digit between; "read(2)" gives word "read", variant 2. "read()" fails the size test.
void split_variant(Scanner &s, const std::string &key, DictEntry &e) {
  std::size_t open = key.find('(');
  if (open == std::string::npos) {
    e.word = key;
    return;
  }
  if (key.back() != ')' || open + 2 >= key.size())
    s.fail("bad variant suffix in \"" + key + "\"");
  // Numbers past 10009 are refused, as they always were.
  constexpr std::uint64_t kMostVariant = 10009;
  std::string_view digits = std::string_view(key).substr(open + 1, key.size() - open - 2);
  platform::DigitRun run = platform::read_digits(digits, 10, kMostVariant + 1);
  // Every character between the parentheses must be a digit, and values above 10009 are refused.
  if (run.count != digits.size() || run.capped > kMostVariant)
    s.fail("bad variant suffix in \"" + key + "\"");
  int n = static_cast<int>(run.capped);
  // "word(1)" and "word(0)" are refused, since variant 1 is the bare word.
  if (n < 2)
    s.fail("bad variant number in \"" + key + "\"");
  e.word = key.substr(0, open);
  e.variant = n;
}

// The phones are split on single spaces, and runs of spaces are skipped; "K AE1 T # note" gives K,
// AE1, T. A tab is not a separator, so it stays inside a phone and that phone is refused.
void split_phones(Scanner &s, const std::string &key, const std::string &full, DictEntry &e) {
  // A note such as "# place, danish" may follow the phones.
  std::string text = full.substr(0, full.find('#'));
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    std::size_t j = text.find(' ', i);
    if (j == std::string::npos)
      j = text.size();
    std::string p = text.substr(i, j - i);
    if (!is_dict_phone(p))
      s.fail("unknown phone \"" + p + "\" in \"" + key + "\"");
    e.phones.push_back(p);
    i = j;
  }
  if (e.phones.empty())
    s.fail("no phones for \"" + key + "\"");
}

} // namespace

bool is_dict_vowel(const std::string &phone) {
  // Every vowel name is two letters long, so a vowel phone has at least three characters: "AH0"
  // splits into "AH" and the digit '0'.
  if (phone.size() < 3)
    return false;
  char d = phone.back();
  return d >= '0' && d <= '2' && kVowels.count(phone.substr(0, phone.size() - 1)) != 0;
}

bool is_dict_phone(const std::string &phone) { return is_dict_vowel(phone) || kConsonants.count(phone) != 0; }

std::vector<DictEntry> parse_dictionary(std::string_view text, const std::string &origin) {
  Scanner s(text, origin);
  // Without an "=", the cursor is at the end after the first seek, and the second seek leaves it
  // there, so the "no object literal" check reports this case too.
  s.seek('=');
  s.seek('{');
  if (s.at_end())
    s.fail("no object literal");
  s.advance();
  std::vector<DictEntry> out;
  for (;;) {
    s.skip_space();
    // A "}" right after "{" or after a comma ends the list, so an empty object or a trailing comma
    // is accepted.
    if (s.peek() == '}')
      break;
    std::string key = s.string_literal();
    s.expect(':');
    std::string phones = s.string_literal();
    if (key.empty())
      s.fail("empty word");
    DictEntry e;
    split_variant(s, key, e);
    if (e.word.empty())
      s.fail("empty word in \"" + key + "\"");
    split_phones(s, key, phones, e);
    out.push_back(std::move(e));
    s.skip_space();
    if (s.peek() == ',') {
      s.advance();
      continue;
    }
    if (s.peek() != '}')
      s.fail("expected ',' or '}'");
  }
  return out;
}

} // namespace voicebuild
