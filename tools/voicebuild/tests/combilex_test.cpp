// The "combilex" entries, their compilation and the voice's lookup over them.
#include <gtest/gtest.h>

#include "combilex.h"
#include "tavro/testsupport/words.h"

using testsupport::join;
using voicebuild::combilex_lookup;

namespace {

// Builds a dictionary with each letter a to z as a word read as it is spelled out, plus "'s",
// "accent" in two variants and "table". The letter "a" is written by hand: its first reading "AH0"
// is the word, and "a(2)" "EY1" is the letter.
std::string letters_dict() {
  std::string text = "x = {\n";
  const char *letters[] = {"EY1",
                           "B IY1",
                           "S IY1",
                           "D IY1",
                           "IY1",
                           "EH1 F",
                           "JH IY1",
                           "EY1 CH",
                           "AY1",
                           "JH EY1",
                           "K EY1",
                           "EH1 L",
                           "EH1 M",
                           "EH1 N",
                           "OW1",
                           "P IY1",
                           "K Y UW1",
                           "AA1 R",
                           "EH1 S",
                           "T IY1",
                           "Y UW1",
                           "V IY1",
                           "D AH1 B AH0 L Y UW0",
                           "EH1 K S",
                           "W AY1",
                           "Z IY1"};
  text += "\"a\": \"AH0\",\n\"a(2)\": \"EY1\",\n";
  // Starts at 1 because "a" was already added, so letters[0] is not used here.
  for (int i = 1; i < 26; i++)
    text += "\"" + std::string(1, static_cast<char>('a' + i)) + "\": \"" + letters[i] + "\",\n";
  text += "\"'s\": \"EH1 S\",\n"
          "\"accent\": \"AH0 K S EH1 N T\",\n\"accent(2)\": \"AE1 K S EH2 N T\",\n"
          "\"table\": \"T EY1 B AH0 L\"\n}";
  return text;
}

// Keeps the entries beside the image compiled from them, so a test can check lookups over the
// image against the entries they came from.
struct Built {
  voicebuild::CombilexEntries entries;
  lexwriter::LexiconImage image;
};

// Runs the whole chain: parse, choose readings with an empty homograph table, derive the entries,
// compile them, and wrap the result in an image named "combilex".
Built build() {
  auto dict = voicebuild::parse_dictionary(letters_dict(), "d");
  auto readings = voicebuild::choose_readings(dict, {}, nullptr);
  auto entries = voicebuild::combilex_entries(readings, dict);
  lexwriter::CompiledLexicon compiled = voicebuild::compile_combilex(entries);
  return {entries, lexwriter::LexiconImage(compiled, "combilex")};
}

// Joins the found phones with spaces, or gives "(none)" when nothing is found, so each expected
// value is a plain string.
std::string look(const lexicon *lex, const char *word, char pos) {
  auto got = combilex_lookup(lex, word, pos);
  return got ? join(*got) : "(none)";
}

} // namespace

TEST(Combilex, AddendaComeFirstInTheirOrder) {
  Built b = build();
  const auto &a = b.entries.addenda;
  // The first 15 entries are "0_a" and the 14 clitic forms, followed by one entry per letter,
  // which makes 41 in all.
  ASSERT_EQ(a.size(), 15u + 26u);
  EXPECT_EQ(a[0].key, "0_a");
  EXPECT_EQ(join(a[0].phones), "ey1");
  const char *clitics[][2] = {{"0's", "z"},     {"1's", "ax z"},  {"2's", "s"},    {"0'd", "d"},
                              {"1'd", "ax d"},  {"2'd", "t"},     {"0'll", "l"},   {"1'll", "lx"},
                              {"0've", "v"},    {"1've", "ax v"}, {"0n't", "n t"}, {"1n't", "nx t"},
                              {"0're", "ax r"}, {"0'n'", "ax n"}};
  for (int i = 0; i < 14; i++) {
    EXPECT_EQ(a[static_cast<std::size_t>(i + 1)].key, clitics[i][0]);
    EXPECT_EQ(join(a[static_cast<std::size_t>(i + 1)].phones), clitics[i][1]);
  }
  // Letter entries begin at index 15 with keys "n" plus the letter, so index 37 is 15 + 22, the
  // letter "w".
  EXPECT_EQ(a[15].key, "na");
  EXPECT_EQ(join(a[15].phones), "ey1"); // the stressed reading of the letter
  EXPECT_EQ(a[37].key, "nw");
  // The converted phones are lowercase, drop the 0 stress and mark syllables with "-": D AH1 B AH0
  // L Y UW0 becomes "d ah1 - b lx - j uw".
  EXPECT_EQ(join(a[37].phones), "d ah1 - b lx - j uw");
}

TEST(Combilex, LookupsOverTheCompiledTables) {
  Built b = build();
  const lexicon *lex = b.image.record();
  struct Case {
    const char *word;
    char pos;
    const char *expected;
  };
  // A lookup first tries the key for the given part of speech. It then falls back to a "0" entry,
  // or to the word's first entry when there is no "0" entry.
  const Case cases[] = {
      {"accent", 'v', "ax k - s eh1 n t"},  // exact key
      {"accent", 'n', "ae1 k - s eh2 n t"}, // exact key
      {"accent", '0', "ae1 k - s eh2 n t"}, // no "0" entry: the word's first entry
      {"table", '0', "t ey1 - b lx"},
      {"table", 'v', "t ey1 - b lx"}, // another part of speech falls back
      {"a", '0', "ax"},               // the blob: the addenda hold only "na"
      {"a", 'n', "ey1"},              // the spelled letter
      {"'s", '0', "z"},               // the clitic entry, not the dictionary's word
      {"'s", '2', "s"},
      {"'s", 'v', "z"}, // no "v" candidate: the remembered "0" entry
      {"'ll", '1', "lx"},
      {"zebra", '0', "(none)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(look(lex, c.word, c.pos), c.expected) << c.word << " " << c.pos;
  // shadowed counts dictionary words that an addendum hides; here only "'s" is hidden.
  EXPECT_EQ(b.entries.shadowed, 1); // the dictionary's "'s" never answers
}

TEST(Combilex, EveryEntryComesBack) {
  Built b = build();
  ASSERT_FALSE(b.entries.blob.empty());
  for (const auto &e : b.entries.blob)
    EXPECT_EQ(look(b.image.record(), e.key.c_str() + 1, e.key[0]), join(e.phones)) << e.key;
  auto table = voicebuild::combilex_phone_table(b.entries);
  ASSERT_GE(table.size(), 3u);
  // Index 0 is "_epsilon_" and index 1 is the boundary "-"; only the phones after these two are
  // sorted.
  EXPECT_EQ(table[0], "_epsilon_");
  EXPECT_EQ(table[1], "-");
  EXPECT_TRUE(std::is_sorted(table.begin() + 2, table.end()));
}

TEST(Combilex, MissingLetterIsAnError) {
  auto dict = voicebuild::parse_dictionary("x = {\"a\": \"EY1\"}", "d");
  // The dictionary holds only "a", so letters b to z have no entry and building the entries
  // throws.
  EXPECT_THROW(voicebuild::combilex_entries({}, dict), voicebuild::BuildError);
}
