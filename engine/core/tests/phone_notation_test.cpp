// Rewrite rules over bracketed phone strings, X-SAMPA input and the X-SAMPA
// text of segments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/phone_notation.h"
#include "tavro/core/pipeline.h"
#include "tavro/testsupport/val_text.h"
#include "tavro/testvoice/test_voice.h"

namespace {

// An empty list of context sets: a rule with kNone on one side places no condition on that side.
const NotationSet kNone[] = {nullptr};
const char *const kA[] = {"[a]", nullptr};
const char *const kB[] = {"[b]", nullptr};
const char *const kAorB[] = {"[a]", "[b]", nullptr};
// A set holding only "*" follows another set and lets it repeat zero or more times. A set holding
// only "+" lets the set before it repeat one or more times, as the cases below show.
const char *const kStar[] = {"*", nullptr};
const char *const kPlus[] = {"+", nullptr};
const char *const kEdge[] = {"[$]", nullptr};

// x after any run of a and b that follows the boundary: "start"
const NotationSet kAfterEdgeAndAbs[] = {kEdge, kAorB, kStar, nullptr};
// x before one or more b and then the boundary: "end"
const NotationSet kBeforeBsAndEdge[] = {kB, kPlus, kEdge, nullptr};
// x right after a: "afterA"
const NotationSet kAfterA[] = {kA, nullptr};

// Rules are tried in order and the first one that applies wins. Each row gives a left context, the
// bracketed phone to match, a right context and the output. The all-null row ends the table. The
// catch-all "[x]" row comes after the three context rows, so it only fires when none of them
// match.
const NotationRule kRules[] = {
    {kAfterEdgeAndAbs, "[x]", kNone, "S"},
    {kNone, "[x]", kBeforeBsAndEdge, "E"},
    {kAfterA, "[x]", kNone, "A"},
    {kNone, "[x]", kNone, "x"},
    {kNone, "[a]", kNone, "a"},
    {kNone, "[b]", kNone, "b"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Passing a negative length means the whole text, measured with strlen. The result is copied into
// a std::string before sbuf_release, so nothing returned refers to the builder after it is
// released.
std::string apply(const char *text, int start = 0, int length = -1) {
  StringBuilder out;
  sbuf_init(&out);
  std::string result = rewrite_rules_apply(
      text, start, length < 0 ? static_cast<int>(std::strlen(text)) : length, kRules, &out);
  sbuf_release(&out);
  return result;
}

// Phones with no rule, such as [$], [c] and [q], produce nothing. In "[$][c][a][x][c][$]", the
// left run [a] reaches [c] instead of [$], so the first rule fails. The right side is [c], not
// [b], so the second rule fails too. The third rule sees [a] and gives "A".
TEST(RewriteRules, ContextsAndRepetition) {
  struct Case {
    const char *text;
    const char *out;
    const char *why;
  } cases[] = {
      {"[$][x][$]", "S", "a star set matches zero occurrences"},
      {"[$][a][b][a][x][$]",
       "aba"
       "S",
       "a star set matches a run of alternatives"},
      {"[$][c][x][b][b][$]", "Ebb", "a plus set needs one occurrence, then takes more"},
      {"[$][c][x][$]", "x", "a plus set with none does not match"},
      {"[$][c][a][x][c][$]", "aA", "the first rule that applies wins; unmatched [c] is dropped"},
      {"[$][q][$]", "", "nothing applies: everything is dropped"},
      {"", "", "empty text"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(apply(c.text), c.out) << c.why;
}

// Start 6 with length 3 selects exactly the "[x]" of "[$][a][x][$]". Start 9 does the same in
// "[$][c][a][x][$]", where the left context [a] still counts.
TEST(RewriteRules, RangeAndBuffer) {
  // Only the range is rewritten; contexts still see the whole text.
  EXPECT_EQ(apply("[$][a][x][$]", 6, 3), "S");
  EXPECT_EQ(apply("[$][c][a][x][$]", 9, 3), "A");
  EXPECT_EQ(apply("[$][a][x][$]", 6, 1000), "S") << "a range past the end is clipped";
  EXPECT_EQ(apply("[$][a][x][$]", -5, 3), "") << "a negative start is clipped to 0";
  EXPECT_EQ(apply("[$][a][x][$]", 100, 3), "") << "a start past the end gives nothing";

  // Long input from a document grows the output as needed, and a long run
  // under a repeated context set does not exhaust the stack.
  std::string text = "[$]";
  // 20000 "[a]" each give "a", and the "[x]" after the run gives "S", so the output is 20000 + 1 =
  // 20001 characters.
  for (int k = 0; k < 20000; ++k)
    text += "[a]";
  text += "[x][$]";
  std::string out = apply(text.c_str());
  EXPECT_EQ(out.size(), 20001u);
  EXPECT_EQ(out.back(), 'S');
}

// A null text or a null rule table gives an empty string, not a null pointer.
TEST(RewriteRules, NullInputs) {
  StringBuilder out;
  sbuf_init(&out);
  EXPECT_STREQ(rewrite_rules_apply(nullptr, 0, 3, kRules, &out), "");
  EXPECT_STREQ(rewrite_rules_apply("[a]", 0, 3, nullptr, &out), "");
  sbuf_release(&out);
}

// The test voice's rule table is used with no allowed diacritics, and its vowel list is passed for
// both vowel arguments. The returned list becomes a vector of strings.
std::vector<std::string> from_xsampa(const char *text) {
  return testsupport::take_list_strings(
      phonestr_convert_rules(text, test_voice_from_xsampa, nullptr, test_voice_vowels, test_voice_vowels));
}

using Phones = std::vector<std::string>;

// In "h@.\"loU", the stress mark waits until the vowel oU of its syllable, which becomes ow1. The
// '.' before it becomes the "-" boundary.
TEST(XsampaInput, ToTheVoicesPhones) {
  struct Case {
    const char *xsampa;
    Phones phones;
    const char *why;
  } cases[] = {
      {"h@.\"loU", {"hh", "ax", "-", "l", "ow1"}, "stress moves behind the syllable's vowel"},
      {"h@#\"loU", {"hh", "ax", "l", "ow1"}, "an unknown character disappears"},
      {"h@\".loU", {"hh", "ax", "-", "l", "ow"}, "a stress digit followed by a boundary is dropped"},
      {"\"%bIg", {"b", "ih2", "g"}, "a later stress mark replaces a pending one"},
      {".bIg", {"b", "ih", "g"}, "a boundary at the start goes"},
      {"bI.g", {"b", "ih", "g"}, "a boundary without a vowel after it goes"},
      {"b..Ig", {"b", "-", "ih", "g"}, "of two boundaries without a vowel between, the second goes"},
      {"bIg\"", {"b", "ih", "g"}, "a stress mark left at the end goes"},
      {"", {}, "empty input"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(from_xsampa(c.xsampa), c.phones) << c.why;
  // Unlike rewrite_rules_apply, a null input here gives a null list rather than an empty result.
  EXPECT_EQ(phonestr_convert_rules(nullptr, test_voice_from_xsampa, nullptr, nullptr, nullptr), nullptr);
}

TEST(XsampaInput, Diacritics) {
  // The outputs end in '|', which separates phones in the result. "[a]:" comes before "[a]", so
  // the longer match is tried first. Likewise "[t]_h" comes before "[t]".
  static const NotationRule rules[] = {
      {kNone, "[a]:", kNone, "aa|"}, {kNone, "[a]", kNone, "ax|"},         {kNone, "[t]_h", kNone, "th|"},
      {kNone, "[t]", kNone, "t|"},   {nullptr, nullptr, nullptr, nullptr},
  };
  // Diacritics outside this null-terminated list are skipped, as "a~" shows.
  static const char *const allowed[] = {":", "_h", nullptr};
  struct Case {
    const char *xsampa;
    Phones phones;
    const char *why;
  } cases[] = {
      {"a:", {"aa"}, "an allowed diacritic that suits the symbol stays"},
      {"t_h", {"th"}, "aspiration of a consonant"},
      {"a_h", {"ax"}, "aspiration does not suit a vowel: dropped"},
      {"a~", {"ax"}, "a diacritic not in the allowed list: dropped"},
      {"a~:", {"aa"}, "diacritics are consumed in any order"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(
        testsupport::take_list_strings(phonestr_convert_rules(c.xsampa, rules, allowed, nullptr, nullptr)),
        c.phones)
        << c.why;
}

TEST(SegmentXsampa, MarksAndRules) {
  voice *v = test_voice_create();
  utterance *u = utt_from_text("Hello, kiwi world", v);
  ASSERT_NE(u, nullptr);
  std::vector<std::string> texts;
  for (const item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s)) {
    // Each returned text is heap-allocated and owned by the caller, hence the heap_free right
    // after copying it.
    char *text = segment_xsampa_text(s);
    texts.push_back(text);
    heap_free(text);
  }
  // Pauses have no syllable: empty. A word start gets a blank; a stressed
  // syllable '"' or '%'; an unstressed syllable inside a word '.'; "l" after
  // "er" is dark by a context rule.
  EXPECT_EQ(texts, (std::vector<std::string>{"", " h", "@", "\"l", "oU", "", " \"k", "i", "%w", "i", " \"w",
                                             "3`", "5", "d", ""}));

  // Without the rules feature on the utterance, the second segment "h", which gave " h" above,
  // gives an empty text.
  feats_remove(u->feats, "xtavro_to_xsampa_rules");
  char *text = segment_xsampa_text(itm_next(rel_head(utt_relation_get(u, "Segment"))));
  EXPECT_STREQ(text, "") << "no rules, no text";
  heap_free(text);
  utt_destroy(u);
  test_voice_free(v);
}

TEST(SegmentXsampa, UnstressedSyllableInsideAWord) {
  voice *v = test_voice_create();
  utterance *u = utt_from_phones("b|ih1|-|g|ax", v);
  ASSERT_NE(u, nullptr);
  // The head segment is the leading pause, so three steps reach "g". "g" opens the unstressed
  // syllable "g ax" after the explicit "-" boundary, inside the word.
  const item *g = itm_next(itm_next(itm_next(rel_head(utt_relation_get(u, "Segment")))));
  char *text = segment_xsampa_text(g);
  EXPECT_STREQ(text, ".g");
  heap_free(text);
  utt_destroy(u);
  test_voice_free(v);
}

} // namespace
