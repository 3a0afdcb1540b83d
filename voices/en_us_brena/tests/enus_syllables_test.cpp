// Syllable boundaries of phone lists, run on plain lists as the voice build
// runs them.
#include <gtest/gtest.h>

#include <string>

#include "brena_test_util.h"
#include "enus_pron.h"

using brena_test::take_list_text;

namespace {

// Checks where enus_syl_boundaries puts "-" boundary phones into a list of phones, and what
// enus_split_here and enus_is_syllabic decide for single positions and phone names. syllabify
// splits a blank-separated phone string into a list, adds the boundaries and returns the list as
// text; take_list_text also releases the list.
std::string syllabify(const char *phones) {
  return take_list_text(enus_syl_boundaries(phones_split_list(phones)));
}

// Each row names the rule it exercises. Boundaries already in the input stay where they are and
// are not doubled when new ones are added next to them.
TEST(EnusSylBoundaries, PlacesBoundariesByTheRules) {
  struct Case {
    const char *phones;
    const char *expected;
    const char *why;
  } cases[] = {
      {"s ih1 t iy", "s ih1 t - iy", "a t between vowels stays with the first syllable"},
      {"ae1 s t ax", "ae1 - s t ax", "exception row with a boundary"},
      {"ae1 t ax", "ae1 - t ax", "exception row with a boundary"},
      {"w ih1 n t ax", "w ih1 n t - ax", "exception row without a boundary (n t ax)"},
      {"d ih s t r ih k t", "d ih - s t r ih k t", "exception row ih s t r"},
      {"ae1 n d r uw", "ae1 n - d r uw", "a plosive before r starts the syllable"},
      {"m ae1 n j uw", "m ae1 - n j uw", "a consonant before j starts the syllable"},
      {"ax k w ay1 r", "ax - k w ay1 r", "k w starts the syllable"},
      {"ax r ey1", "ax - r ey1", "a vowel two phones on"},
      {"ae1 s p l ey", "ae1 s - p l ey", "rising sonority decides the cluster"},
      {"hh ax - l ow1", "hh ax - l ow1", "boundaries already there are kept"},
      {"hh ax - l ow1 hh ae1 t iy", "hh ax - l ow1 - hh ae1 t - iy", "new boundaries beside old ones"},
      {"f ae1 k t s", "f ae1 k t s", "no boundary in a final cluster"},
      {"k ae1 t pau d ao1 g", "k ae1 t - pau d ao1 g", "a phone before pau always ends a syllable"},
      {"b ah1 t nx", "b ah1 - t nx", "a syllabic consonant counts as a vowel"},
      {"ow1 ax", "ow1 - ax", "two vowels in a row"},
      {"s t r", "s t r", "no vowel at all"},
      {"ax", "ax", "a single phone"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(syllabify(c.phones), c.expected) << c.phones << ": " << c.why;
}

TEST(EnusSylBoundaries, NullListGivesNull) { EXPECT_EQ(enus_syl_boundaries(nullptr), nullptr); }

// The list comes back as the same pointer with the boundaries inserted, so the caller still owns
// exactly one list and releases it once.
TEST(EnusSylBoundaries, ChangesTheListInPlace) {
  val *list = phones_split_list("s ih1 t iy");
  EXPECT_EQ(enus_syl_boundaries(list), list);
  EXPECT_EQ(take_list_text(list), "s ih1 t - iy");
}

// A 1 means a boundary goes right after the first phone. "ae1 s t ax" gives 1 and syllabifies as
// "ae1 - s t ax", while "ih1 t iy" gives 0, matching "s ih1 t - iy". A null list gives -1.
TEST(EnusSplitHere, DecidesForThePhoneAtThePosition) {
  struct Case {
    const char *phones; // the decision is for the first phone
    int split;
  } cases[] = {
      {"ae1 s t ax", 1}, // exception row
      {"n t ax", 0},     // exception row
      {"ih1 t iy", 0},   // t between vowels
      {"ih1 z ax", 0},   // z between vowels
      {"ih1 l ax", 0},   // l between vowels
      {"ax n iy", 1},    // a vowel after the next phone
      {"n d r", 1},      // plosive and r
      {"s t ax", 0},     // exception row
      {"t b ll", 1},     // b and the dark l
      {"s p l", 1},      // rising sonority
      {"l t s", 0},      // falling sonority
      {"ax", 0},         // nothing after: empty names
  };
  for (const auto &c : cases) {
    val *list = phones_split_list(c.phones);
    EXPECT_EQ(enus_split_here(list), c.split) << c.phones;
    // The test owns each list it split and releases it after the call.
    tval_release(list);
  }
  EXPECT_EQ(enus_split_here(nullptr), -1);
}

// Vowels count with or without a stress digit, as do lx, mx and nx. Their plain forms, the
// boundary "-", pau and the empty name do not count.
TEST(EnusSyllabic, VowelsAndSyllabicConsonants) {
  for (const char *p : {"aa1", "ax", "eax", "iy0", "uw", "lx", "mx", "nx", "ow2"})
    EXPECT_TRUE(enus_is_syllabic(p)) << p;
  for (const char *p : {"l", "ll", "m", "ng", "-", "pau", "", "y"})
    EXPECT_FALSE(enus_is_syllabic(p)) << p;
}

} // namespace
