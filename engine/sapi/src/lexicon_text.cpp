// Escapes of plain-word lexicon rules, word characters, and building and
// recognising word rules.
#include "tavro/sapi/lexicon_text.h"

#include <algorithm>

#include "word_characters.h"

namespace {

// Only these twelve characters are escaped in a pattern and accepted after a backslash when one is
// read back.
bool isRegexSpecial(char16_t c) {
  switch (c) {
  case u'\\':
  case u'^':
  case u'$':
  case u'.':
  case u'[':
  case u'|':
  case u'(':
  case u')':
  case u'?':
  case u'*':
  case u'+':
  case u'{':
    return true;
  default:
    return false;
  }
}

constexpr std::size_t kLeftLength = std::char_traits<char16_t>::length(kWordBoundaryLeft);
constexpr std::size_t kRightLength = std::char_traits<char16_t>::length(kWordBoundaryRight);

bool isLexiconSpecial(char16_t c) { return c == u'\\' || c == u'&'; }

// A backslash goes before each character the predicate marks, so with isRegexSpecial "a.b" becomes
// "a\.b".
std::u16string escape(std::u16string_view text, bool (*special)(char16_t)) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (special(c))
      out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

// The reverse of escape over a range; false for a lone special character, a
// backslash at the end or a backslash before anything else.
bool unescape(std::u16string_view text, bool (*special)(char16_t), std::u16string &out) {
  // The text is built in a local and moved out only at the end, so out is left as it was on every
  // failure; "a\b" fails because 'b' is not special.
  std::u16string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\') {
      if (i + 1 >= text.size() || !special(text[i + 1]))
        return false;
      plain.push_back(text[++i]);
    } else if (special(c)) {
      return false;
    } else {
      plain.push_back(c);
    }
  }
  out = std::move(plain);
  return true;
}

} // namespace

std::u16string escapeRegexLiteral(std::u16string_view text) { return escape(text, isRegexSpecial); }

bool unescapeRegexLiteral(const std::u16string &text, std::size_t start, std::size_t count,
                          std::u16string &out) {
  // A start past the end would make substr throw, so it is refused here; count is clipped to the
  // text's end by substr.
  if (start > text.size())
    return false;
  return unescape(std::u16string_view(text).substr(start, count), isRegexSpecial, out);
}

std::u16string escapeLexiconText(std::u16string_view text) { return escape(text, isLexiconSpecial); }

bool unescapeLexiconText(const std::u16string &text, std::u16string &out) {
  return unescape(text, isLexiconSpecial, out);
}

bool isWordCharacter(char16_t c) {
  const WordCharacterRange *end = kWordCharacterRanges + kWordCharacterRangeCount;
  // This finds the first range starting above c; only the range before it can hold c, which needs
  // the table sorted by first.
  const WordCharacterRange *range =
      std::upper_bound(kWordCharacterRanges, end, c,
                       [](char16_t unit, const WordCharacterRange &r) { return unit < r.first; });
  return range != kWordCharacterRanges && c <= (range - 1)->last;
}

LexiconEntry makeSimpleRule(const std::u16string &word, const std::u16string &replacement) {
  std::u16string pattern;
  // A boundary goes only beside a word character: "C++" becomes the left boundary plus "C\+\+",
  // with no right one, and an empty word gives an empty pattern.
  if (!word.empty() && isWordCharacter(word.front()))
    pattern += kWordBoundaryLeft;
  pattern += escapeRegexLiteral(word);
  if (!word.empty() && isWordCharacter(word.back()))
    pattern += kWordBoundaryRight;
  return {pattern, escapeLexiconText(replacement)};
}

std::optional<LexiconEntry> parseSimpleRule(const std::u16string &pattern,
                                            const std::u16string &replacement) {
  std::u16string_view p(pattern);
  std::size_t left = p.substr(0, kLeftLength) == kWordBoundaryLeft ? kLeftLength : 0;
  std::size_t right =
      p.size() >= kRightLength && p.substr(p.size() - kRightLength) == kWordBoundaryRight ? kRightLength : 0;
  // Nothing left between the boundaries, an empty pattern included, is no simple rule.
  if (left + right >= p.size())
    return std::nullopt;
  // makeSimpleRule puts a boundary only beside a word character, so a boundary with any other
  // neighbour is refused.
  if (left != 0 && !isWordCharacter(p[left]))
    return std::nullopt;
  if (right != 0 && !isWordCharacter(p[p.size() - right - 1]))
    return std::nullopt;
  LexiconEntry out;
  // The middle must be a fully escaped literal and the replacement fully escaped lexicon text, or
  // the whole rule is refused.
  if (!unescapeRegexLiteral(pattern, left, p.size() - left - right, out.first) ||
      !unescapeLexiconText(replacement, out.second))
    return std::nullopt;
  return out;
}
