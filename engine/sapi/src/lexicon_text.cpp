// Escapes of plain-word lexicon rules.
#include "tavro/sapi/lexicon_text.h"

namespace {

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

bool isLexiconSpecial(char16_t c) { return c == u'\\' || c == u'&'; }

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
  if (start > text.size())
    return false;
  return unescape(std::u16string_view(text).substr(start, count), isRegexSpecial, out);
}

std::u16string escapeLexiconText(std::u16string_view text) { return escape(text, isLexiconSpecial); }

bool unescapeLexiconText(const std::u16string &text, std::u16string &out) {
  return unescape(text, isLexiconSpecial, out);
}
