// Choosing the lexicon's readings: homograph table, stress-shift pairs,
// first pronunciations.
#include <gtest/gtest.h>

#include "readings.h"
#include "tavro/testsupport/words.h"

using testsupport::join;
using voicebuild::BuildError;
using voicebuild::choose_readings;
using voicebuild::parse_dictionary;
using voicebuild::parse_homograph_table;
using voicebuild::Reading;

namespace {

// A small dictionary in the text form parse_dictionary reads, with variants marked "(2)" and
// "(3)". It holds one key that is not a lexicon word ("a.m."), pairs whose variants put the
// primary stress on different syllables ("accent", "record"), variants that keep their stress
// place ("tomato"), and "bass", which the homograph table also lists.
const char *kDict = "x = {\n"
                    "\"a.m.\": \"EY2 EH1 M\",\n"
                    "\"accent\": \"AH0 K S EH1 N T\",\n"
                    "\"accent(2)\": \"AE1 K S EH2 N T\",\n"
                    "\"bass\": \"B AE1 S\",\n"
                    "\"bass(2)\": \"B EY1 S\",\n"
                    "\"record\": \"R AH0 K AO1 R D\",\n"
                    "\"record(2)\": \"R EH1 K ER0 D\",\n"
                    "\"record(3)\": \"R IH0 K AO1 R D\",\n"
                    "\"the\": \"DH AH0\",\n"
                    "\"the(2)\": \"DH AH1\",\n"
                    "\"the(3)\": \"DH IY0\",\n"
                    "\"tomato\": \"T AH0 M EY1 T OW2\",\n"
                    "\"tomato(2)\": \"T AH0 M AA1 T OW2\",\n"
                    "\"x-ray\": \"EH1 K S R EY2\"\n"
                    "}";

// Flattens the chosen readings into one "key:phones;" string, so a whole choice is checked in one
// comparison; the key carries the prefix choose_readings gives it, such as "n", "v" or the table's
// digit.
std::string describe(const std::vector<Reading> &rs) {
  std::string out;
  for (const Reading &r : rs)
    out += r.key + ":" + join(r.phones) + ";";
  return out;
}

} // namespace

// Table rows are "word digit phones" and "#" lines are skipped; "bass" appears in both sources and
// comes out in the table's order, while "lipread" comes from the table alone.
TEST(Readings, StressShiftTableAndFirstPronunciations) {
  auto dict = parse_dictionary(kDict, "d");
  auto table =
      parse_homograph_table("# comment\nbass 0 B AE1 S\nbass 1 B EY1 S\nlipread 0 L IH1 P R IY2 D\n", "t");
  voicebuild::ReadingStats st;
  auto rs = choose_readings(dict, table, &st);
  EXPECT_EQ(describe(rs), "naccent:AE1 K S EH2 N T;vaccent:AH0 K S EH1 N T;" // earlier stress is the noun
                          "0bass:B AE1 S;1bass:B EY1 S;"                     // the table's order
                          "nrecord:R EH1 K ER0 D;vrecord:R AH0 K AO1 R D;"   // first of each stress place
                          "0the:DH AH0;"                                     // stress moves, but no primary
                          "0tomato:T AH0 M EY1 T OW2;"                       // same stress place
                          "0x-ray:EH1 K S R EY2;"
                          "0lipread:L IH1 P R IY2 D;"); // a table word the dictionary lacks
  // Seven words come out: accent, bass, record, the, tomato, x-ray and lipread.
  EXPECT_EQ(st.words, 7);
  EXPECT_EQ(st.skipped_words, 1); // a.m.
  // The two homographs are the table's words, bass and lipread; the two stress-shift words are
  // accent and record.
  EXPECT_EQ(st.homographs, 2);
  EXPECT_EQ(st.stress_shift, 2);
  EXPECT_EQ(st.dropped_variants, 4); // record(3), the(2), the(3), tomato(2)
}

TEST(Readings, LexiconWords) {
  // Hyphens and apostrophes inside or at the start of a lowercase word are accepted; a lone
  // apostrophe, dots, capitals and digits are not.
  EXPECT_TRUE(voicebuild::is_lexicon_word("don't"));
  EXPECT_TRUE(voicebuild::is_lexicon_word("x-ray"));
  EXPECT_TRUE(voicebuild::is_lexicon_word("'bout"));
  EXPECT_FALSE(voicebuild::is_lexicon_word("a.m."));
  EXPECT_FALSE(voicebuild::is_lexicon_word("'"));
  EXPECT_FALSE(voicebuild::is_lexicon_word("Abc"));
  EXPECT_FALSE(voicebuild::is_lexicon_word("4x4"));
}

TEST(Readings, HomographTableErrors) {
  // Each text has exactly one fault, so each throw is traced to that fault; the last text is well
  // formed line by line and fails only on the repeated digit.
  const char *bad[] = {
      "read\n",                           // no character
      "read x R IY1 D\n",                 // bad character
      "read 0\n",                         // no phones
      "read 0 R IY D\n",                  // vowel without stress
      "Read 0 R IY1 D\n",                 // not a lexicon word
      "read 0 R IY1 D\nread 0 R EH1 D\n", // twice under one character
  };
  for (const char *text : bad)
    EXPECT_THROW(parse_homograph_table(text, "t"), BuildError) << text;
}
