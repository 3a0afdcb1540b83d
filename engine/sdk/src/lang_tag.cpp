// Language-tag grading.
#include "tavro/sdk/lang_tag.h"

#include <algorithm>

#include "tavro/core/text.h"
#include "tavro/sdk/otext.h"

namespace {

// Parts of a language tag are split at either ':' or '-', so "en:GB" and "en-GB" split the same
// way.
bool is_separator(char c) { return c == ':' || c == '-'; }

// Parts must have the same length before the bytes are compared ignoring case; two empty parts
// count as equal.
bool equal_nocase(const LangTagPart &a, const LangTagPart &b) {
  return a.n == b.n && (a.n == 0 || text_nicmp(a.text, b.text, a.n) == 0);
}

// "UK" is read as "GB".
LangTagPart region_of(const LangTagPart &p) {
  // The replacement text is static, so the returned part stays valid after the call.
  static const char kGb[] = "GB";
  if (p.n == 2 && text_nicmp(p.text, "UK", 2) == 0)
    return {kGb, 2};
  return p;
}

} // namespace

// The third part takes the rest of the tag, separators included: "en-GB-x-y" gives "en", "GB",
// "x-y". Missing parts have length 0. A null tag splits as "".
void lang_tag_split(const char *tag, LangTagPart parts[3]) {
  const char *p = tag != nullptr ? tag : "";
  for (int i = 0; i < 3; ++i) {
    const char *start = p;
    if (i < 2)
      while (*p != 0 && !is_separator(*p))
        ++p;
    else
      while (*p != 0)
        ++p;
    parts[i] = {start, p - start};
    if (*p != 0)
      ++p; // past the separator
  }
}

int lang_tag_match(const char *voice_language, const char *requested) {
  if (requested == nullptr || requested[0] == 0)
    return 4;
  if (voice_language != nullptr && text_icmp(voice_language, requested) == 0)
    return 4;
  LangTagPart v[3];
  LangTagPart r[3];
  lang_tag_split(voice_language, v);
  lang_tag_split(requested, r);
  if (!equal_nocase(v[0], r[0]))
    return 0;
  // Grades: 0 for a different language, 1 for the same language with another region, and 2 when
  // only the third part differs. So "en-US" against "en-GB" gives 1, and "en-UK" against "en:GB"
  // gives 4.
  if (!equal_nocase(region_of(v[1]), region_of(r[1])))
    return 1;
  return equal_nocase(v[2], r[2]) ? 4 : 2;
}

int lang_list_match(const char *voice_language, const char *list) {
  StringList *tags = strlist_new(list != nullptr ? list : "");
  int best = 0;
  bool all_exact = true;
  for (std::int64_t i = 0; i < tags->count; ++i) {
    int grade = lang_tag_match(voice_language, tags->items[i]);
    all_exact = all_exact && grade == 4;
    // An exact tag counts as 3 unless every tag is exact. For voice "en-GB" and the list "en-GB
    // de", the grades are 4 and 0, so the result is 3. An empty list gives 4.
    best = std::max(best, grade == 4 ? 3 : grade);
  }
  bool empty = tags->count == 0;
  strlist_free(tags);
  return empty || all_exact ? 4 : best;
}
