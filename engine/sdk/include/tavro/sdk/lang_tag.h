// Language-tag grading: how well a voice's language serves a requested tag.
#pragma once

#include <cstdint>

// One part of a tag: bytes text[0..n-1] (n may be 0).
struct LangTagPart {
  const char *text;
  std::int64_t n;
};

// Splits a tag into language, region and the rest at the first two
// separators (':' or '-'); missing parts are empty.
void lang_tag_split(const char *tag, LangTagPart parts[3]);

// 4: the requested tag is null or empty, or equal to the voice's language
// (ASCII case ignored), or language, region and rest all equal; 2: same
// language and region; 1: same language; 0: different languages. The
// regions "UK" and "GB" count as equal.
int lang_tag_match(const char *voice_language, const char *requested);

// A voice's language against a blank-separated list of tags: 4 when the
// list is empty or every tag grades 4; otherwise the best grade of any tag,
// a 4 counting as 3.
int lang_list_match(const char *voice_language, const char *list);
