// Sentence boundaries, token to words and the general expansion of token
// texts (numbers, abbreviations, hyphenated and mixed letter-digit strings,
// spelling) for the US English front end.
#include <array>
#include <initializer_list>

#include "enus.h"
#include "enus_text.h"
#include "enus_text_patterns.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/platform/text.h"

namespace enus_text {

namespace {

constexpr char kCent = '\xA2';
constexpr char kDegree = '\xB0';

using NameTable = std::array<const char *, 256>;

// The spoken name of every byte that has one.
constexpr NameTable make_char_names() {
  NameTable t{};
  const char *letters[26] = {"_a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                             "n",  "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
  for (int i = 0; i < 26; i++) {
    t['a' + i] = letters[i];
    t['A' + i] = letters[i];
  }
  const char *digits[10] = {"oh", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  for (int i = 0; i < 10; i++)
    t['0' + i] = digits[i];
  struct Named {
    unsigned char c;
    const char *name;
  };
  const Named others[] = {
      {0x08, "backspace"},
      {0x09, "tab"},
      {0x0A, "line feed"},
      {0x0B, "vertical tab"},
      {0x0C, "form feed"},
      {0x0D, "carriage return"},
      {0x1B, "escape"},
      {0x20, "space"},
      {'!', "exclamation mark"},
      {'"', "quote"},
      {'#', "hash"},
      {'$', "dollar"},
      {'%', "percent"},
      {'&', "and"},
      {'\'', "apostrophe"},
      {'(', "opening parenthesis"},
      {')', "closing parenthesis"},
      {'*', "asterisk"},
      {'+', "plus"},
      {',', "comma"},
      {'-', "dash"},
      {'.', "dot"},
      {'/', "slash"},
      {':', "colon"},
      {';', "semicolon"},
      {'<', "less than"},
      {'=', "equals"},
      {'>', "greater than"},
      {'?', "question mark"},
      {'@', "at"},
      {'[', "opening bracket"},
      {'\\', "backslash"},
      {']', "closing bracket"},
      {'^', "caret"},
      {'_', "underscore"},
      {'`', "grave accent"},
      {'{', "opening brace"},
      {'|', "vertical bar"},
      {'}', "closing brace"},
      {'~', "tilde"},
      {0x7F, "delete"},
      {0x85, "next line"},
      {0xA0, "space"},
      {0xA1, "inverted exclamation mark"},
      {0xA2, "cent"},
      {0xA3, "pound"},
      {0xA4, "currency"},
      {0xA5, "yen"},
      {0xA6, "broken bar"},
      {0xA7, "section"},
      {0xA8, "diaeresis"},
      {0xA9, "copyright"},
      {0xAA, "superscript _a"},
      {0xAB, "angle quote"},
      {0xAC, "negation"},
      {0xAD, "soft hyphen"},
      {0xAE, "registered"},
      {0xAF, "macron"},
      {0xB0, "degree"},
      {0xB1, "plus minus"},
      {0xB2, "squared"},
      {0xB3, "cubed"},
      {0xB4, "acute accent"},
      {0xB5, "micro"},
      {0xB6, "pilcrow"},
      {0xB7, "midlle dot"},
      {0xB8, "cedilla"},
      {0xB9, "superscript one"},
      {0xBA, "superscript o"},
      {0xBB, "angle quote"},
      {0xBC, "one fourth"},
      {0xBD, "one half"},
      {0xBE, "three fourths"},
      {0xBF, "inverted question mark"},
      {0xC0, "_a grave"},
      {0xC1, "_a acute"},
      {0xC2, "_a circumflex"},
      {0xC3, "_a tilde"},
      {0xC4, "_a diaeresis"},
      {0xC5, "_a ring"},
      {0xC6, "ash"},
      {0xC7, "c cedilla"},
      {0xC8, "e grave"},
      {0xC9, "e acute"},
      {0xCA, "e circumflex"},
      {0xCB, "e diaeresis"},
      {0xCC, "i grave"},
      {0xCD, "i acute"},
      {0xCE, "i circumflex"},
      {0xCF, "i diaeresis"},
      {0xD0, "eth"},
      {0xD1, "n tilde"},
      {0xD2, "o grave"},
      {0xD3, "o acute"},
      {0xD4, "o circumflex"},
      {0xD5, "o tilde"},
      {0xD6, "o diaeresis"},
      {0xD7, "times"},
      {0xD8, "o with stroke"},
      {0xD9, "u grave"},
      {0xDA, "u acute"},
      {0xDB, "u circumflex"},
      {0xDC, "u diaeresis"},
      {0xDD, "y acute"},
      {0xDE, "thorn"},
      {0xDF, "sharp s"},
  };
  for (const Named &n : others)
    t[n.c] = n.name;
  // The small letters are named like their capitals.
  for (int c = 0xE0; c <= 0xFE; c++)
    t[c] = t[c - 0x20];
  t[0xF7] = "divided by";
  t[0xFF] = "y diaeresis";
  return t;
}

constexpr NameTable kCharNames = make_char_names();

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view entry : list)
    if (s == entry)
      return true;
  return false;
}

bool is_era_before(std::string_view s) { return in_list(s, {"ad", "AD", "a.d", "A.D"}); }
bool is_era_after(std::string_view s) { return in_list(s, {"bc", "BC", "b.c", "B.C"}); }
bool is_ampm_word(std::string_view s) {
  return in_list(s, {"am", "AM", "a.m", "A.M", "pm", "PM", "p.m", "P.M"});
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_sign(char c) { return c == '-' || c == '+' || c == kPlusMinus; }

// The name of the next token; false when there is none.
bool next_name(const item *token, std::string &name) {
  const item *next = itm_next(token);
  if (next == nullptr)
    return false;
  name = name_of(next);
  return true;
}

// The reading of an integer text before a fraction character. A leading
// minus is said as a sign word rather than handed to the digit readings.
void signed_integer(std::string_view text, Words &out) {
  if (!text.empty() && text[0] == '-') {
    out.emplace_back("minus");
    text.remove_prefix(1);
  }
  number(text, out);
}

const char *fraction_name(char c) {
  switch (c) {
  case kOneFourth:
    return "one fourth";
  case kOneHalf:
    return "one half";
  case kThreeFourths:
    return "three fourths";
  default:
    return nullptr;
  }
}

bool is_single_accented_vowel(std::string_view text) {
  if (text.size() != 1)
    return false;
  // á à â é è í ó ô ö ø and their capitals
  static constexpr std::string_view kVowels = "\xE1\xE0\xE2\xE9\xE8\xED\xF3\xF4\xF6\xF8"
                                              "\xC1\xC0\xC2\xC9\xC8\xCD\xD3\xD4\xD6\xD8";
  return kVowels.find(text[0]) != std::string_view::npos;
}

// Words owed after the expansion of a shorter part of the text: a fraction
// name, "percent", "cents", or a clitic such as 's joined to the last word.
struct Pending {
  Words words;        // added as they are
  std::string clitic; // or, when not empty, joined to the last word
  std::size_t mark;   // words present when the clitic's part began
};

// The am/pm time rule (10pm, 7:30a.m); may give nothing.
void ampm_time(item *token, const std::string &name, Words &out) {
  if (name.size() > 3) {
    std::string tail = name.substr(name.size() - 3);
    if (is_dotted_abbrev(token, tail)) {
      say_time(std::string_view(name).substr(0, name.size() - 3), true, out);
      string_to_words(token, tail, out);
      return;
    }
  }
  if (name.size() > 2) {
    std::string_view tail = std::string_view(name).substr(name.size() - 2);
    if (is_ascii_letter(tail[0]) && is_ascii_letter(tail[1])) {
      say_time(std::string_view(name).substr(0, name.size() - 2), true, out);
      say_characters(tail, out);
    }
  }
}

// Money and the scale word that may follow it ($5 million: five, million
// dollars). Sets handled when one of the two rules applied.
void money_rules(item *token, const std::string &name, Words &out, bool &handled) {
  handled = false;
  if (match(enus_re_scale_word, name) && enus_prev_joined(token)) {
    enus_money prev{};
    std::string prev_name = name_of(itm_prev(token));
    if (enus_parse_money(prev_name.c_str(), &prev)) {
      handled = true;
      if (prev.scale == 0) {
        out.push_back(fold_to_ascii(name));
        currency_amount(nullptr, prev.code, out);
      }
      enus_money_free(&prev);
      return;
    }
  }
  enus_money amount{};
  if (!enus_parse_money(name.c_str(), &amount))
    return;
  handled = true;
  std::string next;
  bool scale_follows = enus_next_joined(token) && next_name(token, next) && match(enus_re_scale_word, next);
  if (amount.scale != 0 || !scale_follows) {
    say_money(amount, out);
  } else {
    sign_word(amount.sign, out);
    decimal_number(amount.amount, out);
  }
  enus_money_free(&amount);
}

// The rules of a name that is not a 24-hour time. Sets alone when the
// general expansion has already decided.
void non_time_rules(item *token, const std::string &name, Words &out, bool &alone) {
  alone = false;
  const item *prev = itm_prev(token);
  if ((name == "am" || name == "AM") && prev != nullptr && punc_of(prev).empty()) {
    std::string prev_name = name_of(prev);
    if (match(enus_re_24h_time, prev_name) || match(enus_re_hour, prev_name)) {
      say_characters(name, out);
      return;
    }
  }
  if (match(enus_re_month_day_year, name)) {
    say_date(name, "mdy", out);
    return;
  }
  if (match(enus_re_day_month_year, name)) {
    say_date(name, "dmy", out);
    return;
  }
  if (match(enus_re_year_month_day, name)) {
    say_date(name, "ymd", out);
    return;
  }
  if (name.size() <= 4 && enus_is_era_year(token, name.c_str())) {
    if (name.size() == 4)
      say_date(name, "y", out);
    else
      number_pairs(name, out);
    return;
  }
  if (enus_is_era_ad(token, name.c_str())) {
    say_characters(name, out);
    return;
  }
  if (match(enus_re_ordinal, name)) {
    ordinal(std::string_view(name).substr(0, name.size() - 2), out);
    return;
  }
  if (match(enus_re_decade, name)) {
    number(std::string_view(name).substr(0, name.size() - 1), out);
    if (!out.empty())
      out.back() += "'s";
    return;
  }
  bool handled = false;
  money_rules(token, name, out, handled);
  if (handled)
    return;
  if (enus_is_title_abbrev(token, name.c_str())) {
    out.push_back(lowercase_copy(name));
    consume_period(token, name);
    return;
  }
  alone = true;
  string_to_words(token, name, out);
}

} // namespace

// -- Word lists and token features -------------------------------------------------

val *to_value(const Words &words) {
  val *list = nullptr;
  for (auto it = words.rbegin(); it != words.rend(); ++it)
    list = tval_pair(tval_from_string(it->c_str()), list);
  return list;
}

void add_split(Words &out, std::string_view text) {
  while (!text.empty()) {
    std::size_t blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    if (!word.empty())
      out.emplace_back(word);
    if (blank == std::string_view::npos)
      break;
    text.remove_prefix(blank + 1);
  }
}

void append_to_last(Words &out, std::string_view text) {
  if (out.empty())
    out.emplace_back(text);
  else
    out.back() += text;
}

bool match(const regex &pattern, std::string_view text) {
  // The expression engine recurses once per repetition of a group, so a very
  // long text could exhaust the stack; no text the patterns stand for
  // (numbers, times, dates, abbreviations, words) is anywhere near this long.
  if (text.size() > kLongestMatchedText)
    return false;
  return regex_matches(&pattern, std::string(text).c_str()) != 0;
}

bool all_digits(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text)
    if (!is_digit(c))
      return false;
  return true;
}

bool is_singular_amount(std::string_view text) {
  return in_list(text, {"1", "+1", "-1",
                        "\xB1"
                        "1"});
}

std::string name_of(const item *token) { return itm_feat_string(token, "name"); }
std::string punc_of(const item *token) { return itm_feat_string(token, "punc"); }
std::string nsw_of(const item *token) { return feats_param_string(itm_features(token), "nsw", ""); }

void set_punc(item *token, std::string_view punc) {
  itm_put_string(token, "punc", std::string(punc).c_str());
}

// -- Characters ----------------------------------------------------------------------

void say_characters(std::string_view text, Words &out) {
  for (char c : text) {
    const char *name = kCharNames[static_cast<unsigned char>(c)];
    if (name != nullptr)
      add_split(out, name);
  }
}

// The voice's text is Latin-1 here: its capitals fold with those of ASCII.
std::string lowercase_copy(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(platform::to_lower(static_cast<unsigned char>(c)));
  return out;
}

std::string fold_to_ascii(std::string_view text) {
  // Folds of the small letters 0xE0 to 0xFF (null: unchanged; ß, ð and þ
  // become two letters).
  static constexpr const char *kFolds[32] = {"a", "a",     "a", "a", "a", "a",  "e", "s", "e",  "e", "e",
                                             "e", "i",     "i", "i", "i", "th", "n", "o", "o",  "o", "o",
                                             "o", nullptr, "o", "u", "u", "u",  "u", "y", "th", "y"};
  std::string out;
  out.reserve(text.size());
  for (char c : lowercase_copy(text)) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0xDF)
      out += "ss";
    else if (u >= 0xE0 && kFolds[u - 0xE0] != nullptr)
      out += kFolds[u - 0xE0];
    else
      out += c;
  }
  return out;
}

// -- General expansion -------------------------------------------------------------

namespace {

// What a rule did: not apply, read the rest of the text, or read a part and
// leave the rest to the next round.
enum class Step { kSkip, kDone, kAgain };

// One expansion of a token's text, rule by rule. Rules that read a part and
// then the rest continue with the rest; rules that read a part before words
// of their own leave those words pending until the part is read. Only the
// short first parts of splits recurse, so long tokens need no deep
// recursion, and the text is a view that only shrinks, so each step costs
// little.
class Expansion {
public:
  Expansion(item *token, std::string_view whole, Words &out)
      : token_(token), buf_(whole), t_(buf_), out_(out) {}

  void run() {
    while (!t_.empty()) {
      const std::string nsw = nsw_of(token_);
      Step step = single_letter_a();
      if (step == Step::kSkip)
        step = digits(nsw);
      if (step == Step::kSkip && nsw.empty())
        step = decimal();
      if (step == Step::kSkip)
        step = trailing_fraction();
      if (step == Step::kSkip)
        step = trailing_unit();
      if (step == Step::kSkip && nsw.empty())
        step = dotted_abbreviation();
      if (step == Step::kSkip)
        step = hyphenated();
      if (step == Step::kSkip && (!match(enus_re_letters, t_) || match(enus_re_has_vowel, t_)))
        step = word_like();
      if (step == Step::kSkip) {
        say_characters(t_, out_);
        step = Step::kDone;
      }
      if (step == Step::kDone)
        break;
    }
    add_pending();
  }

private:
  static constexpr std::size_t npos = std::string::npos;

  // "a" alone: the article when it is the whole token and more follows
  // without punctuation, else the letter.
  Step single_letter_a() {
    if (t_ != "a" && t_ != "A")
      return Step::kSkip;
    const char *name = itm_feat_string(token_, "name"); // compared without copying a long name
    bool whole_name = name[0] == t_[0] && name[1] == '\0';
    bool article = whole_name && itm_next(token_) != nullptr && punc_of(token_).empty();
    out_.emplace_back(article ? "a" : "_a");
    return Step::kDone;
  }

  // Digits: spelt when they start with 0, in pairs or spelt when the token
  // was split as a mixed word, else as a number.
  Step digits(const std::string &nsw) {
    if (!all_digits(t_))
      return Step::kSkip;
    if (t_[0] == '0' && t_.size() > 1)
      say_characters(t_, out_);
    else if (nsw != "nide")
      number(t_, out_);
    else if (t_.size() < 5)
      number_pairs(t_, out_);
    else
      say_characters(t_, out_);
    return Step::kDone;
  }

  Step decimal() {
    if (!match(enus_re_number, t_))
      return Step::kSkip;
    decimal_number(t_, out_);
    return Step::kDone;
  }

  // A vulgar fraction character at the end: its name follows the rest.
  Step trailing_fraction() {
    const char *fraction = fraction_name(t_.back());
    if (fraction == nullptr)
      return Step::kSkip;
    Pending p{};
    add_split(p.words, fraction);
    pending_.push_back(std::move(p));
    t_.remove_suffix(1);
    if (t_.size() == 1 && is_sign(t_[0])) {
      sign_word(t_[0], out_);
      return Step::kDone;
    }
    if (match(enus_re_integer, t_)) {
      signed_integer(t_, out_);
      out_.emplace_back("and");
      return Step::kDone;
    }
    return Step::kAgain;
  }

  // Percent, cent or degree sign at the end: its word follows the amount.
  Step trailing_unit() {
    const char last = t_.back();
    if (last != '%' && last != kCent && last != kDegree)
      return Step::kSkip;
    t_.remove_suffix(1);
    bool singular = is_singular_amount(t_);
    Pending p{};
    if (last == '%')
      p.words.emplace_back("percent");
    else if (last == kCent)
      p.words.emplace_back(singular ? "cent" : "cents");
    else
      p.words.emplace_back(singular ? "degree" : "degrees");
    pending_.push_back(std::move(p));
    return Step::kAgain;
  }

  Step dotted_abbreviation() {
    if (!is_dotted_abbrev(token_, t_))
      return Step::kSkip;
    std::string letters;
    for (char c : t_)
      if (c != '.')
        letters += c;
    say_characters(letters, out_);
    consume_period(token_, t_);
    return Step::kDone;
  }

  // The part before a hyphen on its own, then the rest.
  Step hyphenated() {
    std::size_t hyphen = find_hyphen();
    if (hyphen == npos || t_.size() <= 1)
      return Step::kSkip;
    itm_put_string(token_, "nsw", "hyphenated");
    string_to_words(token_, t_.substr(0, hyphen), out_);
    t_.remove_prefix(hyphen + 1);
    return Step::kAgain;
  }

  // Text that is not a run of letters without vowels.
  Step word_like() {
    Step step = apostrophe_word();
    if (step == Step::kSkip)
      step = clitic();
    if (step == Step::kSkip)
      step = mixed_split();
    if (step == Step::kSkip)
      step = accented_vowel();
    return step;
  }

  Step apostrophe_word() {
    if (t_.size() <= 1 || !match(enus_re_word_apostrophes, t_))
      return Step::kSkip;
    out_.push_back(fold_to_ascii(t_));
    return Step::kDone;
  }

  // Letters after the last apostrophe join the last word of the part
  // before it.
  Step clitic() {
    std::size_t apostrophe = find_last_apostrophe();
    if (apostrophe == npos || apostrophe + 1 >= t_.size() ||
        !match(enus_re_letters, t_.substr(apostrophe + 1)))
      return Step::kSkip;
    Pending p{};
    p.clitic = fold_to_ascii(t_.substr(apostrophe));
    p.mark = out_.size();
    pending_.push_back(std::move(p));
    t_ = t_.substr(0, apostrophe);
    return Step::kAgain;
  }

  // A leading run of letters or of digits on its own, then the rest.
  Step mixed_split() {
    if (t_.size() <= 1)
      return Step::kSkip;
    std::size_t i = 0;
    while (i + 1 < t_.size() && ((is_ascii_letter(t_[i]) && is_ascii_letter(t_[i + 1])) ||
                                 (is_digit(t_[i]) && is_digit(t_[i + 1]))))
      i++;
    if (i + 1 >= t_.size())
      return Step::kSkip;
    itm_put_string(token_, "nsw", "nide");
    string_to_words(token_, t_.substr(0, i + 1), out_);
    t_.remove_prefix(i + 1);
    return Step::kAgain;
  }

  Step accented_vowel() {
    if (!is_single_accented_vowel(t_))
      return Step::kSkip;
    say_characters(fold_to_ascii(t_), out_);
    return Step::kDone;
  }

  // The pending words, innermost first.
  void add_pending() {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      if (it->clitic.empty())
        out_.insert(out_.end(), it->words.begin(), it->words.end());
      else if (out_.size() > it->mark)
        out_.back() += it->clitic;
      else
        out_.push_back(it->clitic);
    }
  }

  std::size_t start_of() const { return static_cast<std::size_t>(t_.data() - buf_.data()); }

  // The first "-" in the view; searched again only when the view has moved
  // past the one found before.
  std::size_t find_hyphen() {
    const std::size_t start = start_of();
    if (!hyphen_known_ || (hyphen_at_ != npos && hyphen_at_ < start)) {
      hyphen_at_ = buf_.find('-', start);
      hyphen_known_ = true;
    }
    return hyphen_at_ == npos || hyphen_at_ >= start + t_.size() ? npos : hyphen_at_ - start;
  }

  // The last apostrophe in the view, searched again the same way.
  std::size_t find_last_apostrophe() {
    const std::size_t start = start_of(), end = start + t_.size();
    if (!apostrophe_known_ || (apostrophe_at_ != npos && apostrophe_at_ >= end)) {
      apostrophe_at_ = buf_.rfind('\'', end - 1);
      apostrophe_known_ = true;
    }
    return apostrophe_at_ == npos || apostrophe_at_ < start ? npos : apostrophe_at_ - start;
  }

  item *token_;
  const std::string buf_;
  std::string_view t_;
  Words &out_;
  std::vector<Pending> pending_;
  std::size_t hyphen_at_ = 0, apostrophe_at_ = 0;
  bool hyphen_known_ = false, apostrophe_known_ = false;
};

} // namespace

void string_to_words(item *token, std::string_view whole, Words &out) { Expansion(token, whole, out).run(); }

bool is_dotted_abbrev(const item *token, std::string_view t) {
  if (t.size() < 3 || !match(enus_re_dotted_abbrev, t))
    return false;
  if (t.back() == '.')
    return true;
  std::string punc = punc_of(token);
  return !punc.empty() && punc[0] == '.';
}

void consume_period(item *token, std::string_view t) {
  if (!t.empty() && t.back() == '.')
    return;
  std::string punc = punc_of(token);
  if (!punc.empty() && punc[0] == '.')
    set_punc(token, std::string_view(punc).substr(1));
}

} // namespace enus_text

using namespace enus_text;

// -- Token helpers -------------------------------------------------------------------

int enus_prev_joined(const item *token) {
  const item *prev = itm_prev(token);
  return prev != nullptr && punc_of(prev).empty() ? 1 : 0;
}

int enus_next_joined(const item *token) {
  return itm_next(token) != nullptr && punc_of(token).empty() ? 1 : 0;
}

int enus_is_dotted_abbrev(const item *token, const char *text) {
  return is_dotted_abbrev(token, text) ? 1 : 0;
}

void enus_consume_period(item *token, const char *text) { consume_period(token, text); }

int enus_is_title_abbrev(const item *token, const char *text) {
  std::string_view t(text);
  if (in_list(t, {"Etc", "etc", "Mr", "Mrs"}))
    return 1;
  if (t != "Ms")
    return 0;
  std::string punc = punc_of(token);
  return !punc.empty() && punc[0] == '.' ? 1 : 0;
}

int enus_is_era_year(const item *token, const char *text) {
  if (!match(enus_re_integer, text))
    return 0;
  const item *prev = itm_prev(token);
  if (prev != nullptr && punc_of(prev).empty() && is_era_before(name_of(prev)))
    return 1;
  if (!enus_next_joined(token))
    return 0;
  const item *next = itm_next(token);
  std::string next_name = name_of(next);
  if (!is_era_before(next_name) && !is_era_after(next_name))
    return 0;
  return next_name.find('.') == std::string::npos || is_dotted_abbrev(next, next_name) ? 1 : 0;
}

int enus_is_era_ad(const item *token, const char *text) {
  std::string_view t(text);
  if (t != "AD" && t != "ad")
    return 0;
  const item *prev = itm_prev(token);
  if (prev != nullptr && punc_of(prev).empty() && match(enus_re_integer, name_of(prev)))
    return 1;
  return enus_next_joined(token) && match(enus_re_integer, name_of(itm_next(token))) ? 1 : 0;
}

char *enus_fold_to_ascii(const char *text) { return text_dup(fold_to_ascii(text).c_str()); }

char *enus_lowercase_copy(const char *text) { return text_dup(lowercase_copy(text).c_str()); }

val *enus_say_characters(const char *text) { return words_of<say_characters>(text); }

val *enus_string_to_words(item *token, const char *text) { return words_of<string_to_words>(token, text); }

// -- Sentence boundaries and token to words -------------------------------------------

val *enus_sentence_boundary(item *token) {
  std::string name = name_of(token);
  std::string punc = punc_of(token);
  bool abbreviation = match(enus_re_ampm_time, name) || in_list(name, {"Etc", "etc", "Mr", "Mrs"}) ||
                      (name == "Ms" && !punc.empty() && punc[0] == '.') || match(enus_re_dotted_abbrev, name);
  std::string_view rest(punc);
  // The period of an abbreviation belongs to it and ends no sentence.
  if (abbreviation && !rest.empty() && rest[0] == '.')
    rest.remove_prefix(1);
  bool ends = !rest.empty() && std::string_view(".!?").find(rest.back()) != std::string_view::npos;
  return tval_from_int(ends ? 1 : 0);
}

val *enus_token_to_words(item *token) {
  std::string name = name_of(token);
  if (name.size() > 2 && name[name.size() - 2] == '?' && (name.back() == '^' || name.back() == '_')) {
    itm_put_string(token, "endtone", name.back() == '^' ? "H" : "L");
    set_punc(token, "?");
    name.resize(name.size() - 2);
    itm_put_string(token, "name", name.c_str());
  }
  Words out;
  say_as(token, name, out);
  if (!out.empty())
    return to_value(out);
  if (name == "_a" || name == "_A") {
    out.emplace_back("_a");
    return to_value(out);
  }
  bool alone = false;
  if (match(enus_re_ampm_time, name)) {
    ampm_time(token, name, out);
  } else if (!match(enus_re_24h_time, name)) {
    non_time_rules(token, name, out, alone);
  } else {
    std::string next;
    bool ampm = enus_next_joined(token) && next_name(token, next) && is_ampm_word(next);
    say_time(name, ampm, out);
  }
  if (out.empty() && !alone)
    string_to_words(token, name, out);
  return to_value(out);
}
