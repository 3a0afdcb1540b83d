// The voice's syllabification as the build applies it.
#include <gtest/gtest.h>

#include "syllables.h"
#include "tavro/testsupport/words.h"

using testsupport::join;
using testsupport::split;
using voicebuild::syllabify;

// Each case gives phones separated by spaces, the expected result with "-" tokens at syllable
// boundaries, and a reason printed when the case fails.
TEST(Syllables, Table) {
  struct Case {
    const char *phones;
    const char *expected;
    const char *why;
  };
  // Both stress digits, 1 and 2, mark vowels, and "iy", "ax" and "ao" without a digit also end up
  // in syllables of their own. A "-" already in the input is kept and not doubled.
  const Case cases[] = {
      {"s ih1 t iy", "s ih1 t - iy", "a t between vowels stays with the first syllable"},
      {"ae1 s t ax", "ae1 - s t ax", "split exception"},
      {"ae1 t ax", "ae1 - t ax", "split exception"},
      {"ax k s eh1 n t", "ax k - s eh1 n t", "a vowel after the consonant pair"},
      {"ae1 k s eh2 n t", "ae1 k - s eh2 n t", "secondary stress is syllabic too"},
      {"t ey1 b lx", "t ey1 - b lx", "syllabic l"},
      {"ae1 k sh nx", "ae1 k sh - nx", "k sh nx keeps k sh together; the syllabic n stands alone"},
      {"hh eh1 l p s", "hh eh1 l p s", "a final cluster stays whole"},
      {"k ae1 t pau d ao1 g", "k ae1 t - pau d ao1 g", "a boundary before the pause"},
      {"b ae1 - n ae1 n ax", "b ae1 - n ae1 - n ax", "existing boundaries stay"},
      {"f eh1 r iy", "f eh1 - r iy", "r before a vowel opens the syllable"},
      {"iy1 ao1", "iy1 - ao1", "two vowels in a row"},
      {"s t r", "s t r", "no vowel, no boundary"},
      {"", "", "empty"},
  };
  // split makes tokens, syllabify adds "-" tokens, and join puts the spaces back, so the expected
  // strings compare directly. The empty text splits to no tokens and joins back to "".
  for (const Case &c : cases)
    EXPECT_EQ(join(syllabify(split(c.phones))), c.expected) << c.phones << ": " << c.why;
}
