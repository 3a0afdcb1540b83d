// Media lists and @media rules for the page's two media.
#include "style_media.h"

#include <algorithm>
#include <vector>

#include "tavro/platform/text.h"

namespace htmlayout::detail {
namespace {

using platform::equal_ascii_nocase;

// The two media the page knows; rewriteMediaRules takes whichever of these was not passed in as
// the one to hide.
constexpr std::string_view kScreen = "screen";
constexpr std::string_view kContrast = "contrast-screen";

// ASCII letters, digits, '-' and '_' belong to a word, and so does every byte at or above 0x80, so
// a UTF-8 sequence never splits a word; "contrast-screen" is one word because '-' counts.
bool isIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Splits the query into words and drops all other characters except '(', which becomes a word of
// its own to mark where the features begin. For example, "not screen and (color)" gives not,
// screen, and, (, color: negate is true, and with medium "screen" the type matches, so the result
// is false.
bool queryMatches(std::string_view query, std::string_view medium) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < query.size();) {
    if (!isIdentChar(query[i])) {
      if (query[i] == '(')
        words.push_back(query.substr(i, 1));
      ++i;
      continue;
    }
    std::size_t from = i;
    while (i < query.size() && isIdentChar(query[i]))
      ++i;
    words.push_back(query.substr(from, i - from));
  }
  bool negate = false;
  std::size_t at = 0;
  // A leading "only" is skipped without effect; only "not" sets negate.
  if (at < words.size() && (equal_ascii_nocase(words[at], "only") || equal_ascii_nocase(words[at], "not"))) {
    negate = equal_ascii_nocase(words[at], "not");
    ++at;
  }
  // Feature expressions are never evaluated; a query whose first remaining word is '(' counts as
  // matching before negation.
  if (at >= words.size() || words[at] == "(")
    return !negate; // features only
  // Only the type word is looked at; anything after it, such as "and (...)", is ignored.
  bool match = equal_ascii_nocase(words[at], "all") || equal_ascii_nocase(words[at], medium);
  return match != negate;
}

} // namespace

bool mediaListMatches(std::string_view mediaList, std::string_view medium) {
  // A list that is empty or holds only whitespace admits every medium.
  if (mediaList.find_first_not_of(" \t\r\n\f") == std::string_view::npos)
    return true;
  std::size_t from = 0;
  // The "<=" lets a trailing comma produce one last, empty query; the first query that matches
  // ends the search.
  while (from <= mediaList.size()) {
    std::size_t comma = mediaList.find(',', from);
    // When there is no further comma, npos as the count takes the rest of the list.
    std::string_view query = mediaList.substr(from, comma == std::string_view::npos ? comma : comma - from);
    if (queryMatches(query, medium))
      return true;
    if (comma == std::string_view::npos)
      break;
    from = comma + 1;
  }
  return false;
}

std::string rewriteMediaRules(std::string_view css, std::string_view medium) {
  // Any medium other than "contrast-screen" is paired with it. With "screen", "@media
  // contrast-screen" becomes "@media print" and "@media screen" stays "screen"; with
  // "contrast-screen" the two swap.
  std::string_view other = equal_ascii_nocase(medium, kContrast) ? kScreen : kContrast;
  std::string out;
  out.reserve(css.size());
  // Only words inside a prelude are renamed, so a class or property named screen inside a rule
  // block is left alone.
  bool inPrelude = false; // between "@media"/"@import" and its '{' or ';'
  std::size_t i = 0;
  while (i < css.size()) {
    char c = css[i];
    // An unclosed comment is copied through to the end of the sheet.
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      std::size_t end = css.find("*/", i + 2);
      end = end == std::string_view::npos ? css.size() : end + 2;
      out.append(css.substr(i, end - i));
      i = end;
      continue;
    }
    // A string ends at its matching quote or at a newline, and a backslash skips the next
    // character. The jump of 2 can overshoot, which std::min clamps.
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < css.size() && css[j] != c && css[j] != '\n')
        j += css[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, css.size());
      out.append(css.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '@') {
      std::size_t j = i + 1;
      while (j < css.size() && isIdentChar(css[j]))
        ++j;
      std::string_view keyword = css.substr(i + 1, j - i - 1);
      if (equal_ascii_nocase(keyword, "media") || equal_ascii_nocase(keyword, "import"))
        inPrelude = true;
      out.append(css.substr(i, j - i));
      i = j;
      continue;
    }
    // A prelude ends at '{', ';' or '}', so renaming stops before the rule's block or the end of
    // the @import.
    if (c == '{' || c == ';' || c == '}') {
      inPrelude = false;
      out += c;
      ++i;
      continue;
    }
    if (!isIdentChar(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < css.size() && isIdentChar(css[j]))
      ++j;
    std::string_view word = css.substr(i, j - i);
    // The text up to the first ')' is copied whole, so a word like SCREEN in "url(res:SCREEN.CSS)"
    // is never renamed.
    if (inPrelude && equal_ascii_nocase(word, "url") && j < css.size() && css[j] == '(') {
      std::size_t close = css.find(')', j);
      close = close == std::string_view::npos ? css.size() : close + 1;
      out.append(css.substr(i, close - i));
      i = close;
      continue;
    }
    // Only whole words match, so "screen" within "contrast-screen" is never seen as the screen
    // medium.
    if (inPrelude && equal_ascii_nocase(word, medium))
      out += kScreen;
    else if (inPrelude && equal_ascii_nocase(word, other))
      out += "print";
    else
      out.append(word);
    i = j;
  }
  return out;
}

} // namespace htmlayout::detail
