// Dictionary phones into the voice's phone set.
#include <gtest/gtest.h>

#include "phonemap.h"
#include "tavro/testsupport/words.h"

using testsupport::join;
using testsupport::split;
using voicebuild::map_pronunciation;

TEST(PhoneMap, RulesTable) {
  struct Case {
    const char *word; // for the message
    const char *dict;
    const char *expected;
  };
  const Case cases[] = {
      // Stress: digits 1 and 2 stay, 0 goes; AH0 is the schwa.
      {"about", "AH0 B AW1 T", "ax b aw1 t"},
      {"abdicated", "AE1 B D AH0 K EY2 T IH0 D", "ae1 b d ax k ey2 t ih d"},
      {"but", "B AH1 T", "b ah1 t"},
      // Y is j.
      {"yes", "Y EH1 S", "j eh1 s"},
      // er keeps its phone and the stress rule.
      {"bird", "B ER1 D", "b er1 d"},
      {"water", "W AO1 T ER0", "w ao1 t er"},
      // r-coloured vowels before a consonant or at the end.
      {"there", "DH EH1 R", "dh eax1"},
      {"here", "HH IY1 R", "hh iax1"},
      {"beard", "B IH1 R D", "b iax1 d"},
      {"tour", "T UH1 R", "t uax1"},
      {"fairway", "F EH1 R W EY2", "f eax1 w ey2"},
      // ... but the r before a vowel begins the next syllable.
      {"very", "V EH1 R IY0", "v eh1 r iy"},
      {"car", "K AA1 R", "k aa1 r"}, // no r-coloured aa
      // Syllabic l, n, m.
      {"table", "T EY1 B AH0 L", "t ey1 b lx"},
      {"channels", "CH AE1 N AH0 L Z", "ch ae1 n lx z"},
      {"button", "B AH1 T AH0 N", "b ah1 t nx"},
      {"action", "AE1 K SH AH0 N", "ae1 k sh nx"},
      {"prism", "P R IH1 Z AH0 M", "p r ih1 z mx"},
      // Schwa kept: after r, before a vowel, after the wrong consonant.
      {"barrel", "B AE1 R AH0 L", "b ae1 r ax l"},
      {"lemon", "L EH1 M AH0 N", "l eh1 m ax n"},
      {"bottom", "B AA1 T AH0 M", "b aa1 t ax m"},
      {"tabling", "T EY1 B AH0 L IH0 NG", "t ey1 b ax l ih ng"},
      {"alone", "AH0 L OW1 N", "ax l ow1 n"},
      // Dark l after a vowel sound and before a consonant; final l stays.
      {"help", "HH EH1 L P", "hh eh1 ll p"},
      {"world", "W ER1 L D", "w er1 ll d"},
      {"bill", "B IH1 L", "b ih1 l"},
      {"blue", "B L UW1", "b l uw1"},
      {"w", "D AH1 B AH0 L Y UW0", "d ah1 b lx j uw"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(join(map_pronunciation(split(c.dict))), c.expected) << c.word;
}

TEST(PhoneMap, StressHelpers) {
  EXPECT_EQ(voicebuild::strip_stress("aa1"), "aa");
  EXPECT_EQ(voicebuild::strip_stress("ax"), "ax");
  EXPECT_EQ(voicebuild::strip_stress("-"), "-");
  EXPECT_TRUE(voicebuild::is_stress_bearing("eax"));
  EXPECT_TRUE(voicebuild::is_stress_bearing("er"));
  EXPECT_FALSE(voicebuild::is_stress_bearing("lx"));
  EXPECT_FALSE(voicebuild::is_stress_bearing("aa1"));
}
