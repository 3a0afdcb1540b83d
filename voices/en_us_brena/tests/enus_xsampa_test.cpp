// X-SAMPA input: the voice's rules rewrite X-SAMPA into its phones, with
// stress digits and syllable boundaries.
#include <gtest/gtest.h>

#include "brena_test_util.h"
#include "enus.h"

using brena_test::take_list_text;

namespace {

// Each expected string lists phones with "-" at syllable boundaries and stress as a trailing
// digit, 1 for primary (") and 2 for secondary (%), as the cases' own reasons show.
TEST(EnusXsampaToXtavro, RewritesSymbolsInContext) {
  // Each case pairs an X-SAMPA input with its expected phones and a reason, which is printed only
  // when that case fails.
  struct Case {
    const char *xsampa;
    const char *phones;
    const char *why;
  } cases[] = {
      {"h@\"loU", "hh ax - l ow1", "primary stress mark: a boundary and stress on the next vowel"},
      {"\"hE.loU", "hh eh1 - l ow", "a leading mark leaves no boundary; \".\" is one"},
      {"t@\"meItoU", "t ax - m ey1 t - ow", "boundaries the text lacks are added"},
      {"%bA", "b aa2", "secondary stress"},
      {"\"@", "ax", "ax takes no stress digit"},
      {"b3`", "b ax r", "rhotic vowel at the end of the word"},
      {"f3`r\\i", "f er - r iy", "rhotic vowel before an r symbol"},
      {"b3`d", "b er r d", "rhotic vowel elsewhere"},
      {"b3d", "b er r d", "the plain symbol 3 the same"},
      {"{4i", "ae t - iy", "flap between vowels"},
      {"{4", "ae d", "flap after a vowel at the end of the word"},
      {"4{", "r ax", "flap elsewhere; { at the end of the word is ax"},
      {"e@", "ey - ax", "e before a vowel"},
      {"be", "b ey", "e at the end of the word"},
      {"ehA", "ey - hh aa", "e before an h-like symbol"},
      {"bed", "b eh d", "e before a consonant"},
      {"aIs", "ay s", "a two-symbol diphthong"},
      {"i:", "iy", "length mark"},
      {"b{tl=", "b ae - t lx", "syllabic l after a plosive"},
      {"l=b", "ax l b", "syllabic l before a consonant"},
      {"{l=", "ax - ax l", "syllabic l elsewhere; { before it is ax"},
      {"t_hi", "t iy", "a diacritic outside the allowed list is dropped"},
      {"dZ{m", "jh ae m", "affricate"},
      {"b|\\{=\\t?|\\|\\", "b ae t", "group marks, =\\ and ? vanish"},
      {"b{#t", "b ae t", "a character that is no symbol vanishes"},
  };
  // EXPECT_EQ keeps going after a mismatch, so every failing case is reported, each tagged with
  // its input and the rule it checks.
  for (const auto &c : cases)
    EXPECT_EQ(take_list_text(enus_xsampa_to_xtavro(c.xsampa)), c.phones) << c.xsampa << ": " << c.why;
}

// When no phone survives the rewrite, the result is a null pointer rather than an empty list.
TEST(EnusXsampaToXtavro, NothingToSayGivesNoPhones) {
  EXPECT_EQ(enus_xsampa_to_xtavro(""), nullptr);
  // "?" and the group mark "|\" both vanish, as the group-mark case above shows, so nothing is
  // left to say.
  EXPECT_EQ(enus_xsampa_to_xtavro("?|\\"), nullptr);
  // A null input is accepted and treated like an empty one.
  EXPECT_EQ(enus_xsampa_to_xtavro(nullptr), nullptr);
}

} // namespace
