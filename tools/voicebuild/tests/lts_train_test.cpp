// Letter-phone alignment, tree training and the rules the engine applies.
#include <gtest/gtest.h>

#include <regex>

#include "cmudict.h"
#include "lts_train.h"
#include "tavro/lexwriter/lts_writer.h"
#include "tavro/testsupport/words.h"

using testsupport::join;
using testsupport::split;
using voicebuild::LtsWord;

namespace {

std::vector<LtsWord> small_words() {
  const char *pairs[][2] = {
      {"cat", "k ae1 t"},
      {"cats", "k ae1 t s"},
      {"bat", "b ae1 t"},
      {"bats", "b ae1 t s"},
      {"fox", "f aa1 k s"},
      {"box", "b aa1 k s"},
      {"tax", "t ae1 k s"},
      {"taxes", "t ae1 k s ih z"},
      {"cell", "s eh1 l"},
      {"sell", "s eh1 l"},
      {"city", "s ih1 t iy"},
      {"kitty", "k ih1 t iy"},
      {"bit", "b ih1 t"},
      {"bite", "b ay1 t"},
      {"kite", "k ay1 t"},
      {"site", "s ay1 t"},
      {"sat", "s ae1 t"},
      {"bass", "b ae1 s"},
      {"fat", "f ae1 t"},
      {"fit", "f ih1 t"},
      {"table", "t ey1 b lx"},
      {"cable", "k ey1 b lx"},
      {"fable", "f ey1 b lx"},
      {"sable", "s ey1 b lx"},
      {"catnap", "k ae1 t n ae2 p"},
  };
  std::vector<LtsWord> out;
  for (const auto &p : pairs)
    out.push_back({p[0], split(p[1])});
  return out;
}

voicebuild::LtsOptions small_options(int forest_trees) {
  voicebuild::LtsOptions options;
  options.min_pair_count = 1;
  options.forest_trees = forest_trees;
  return options;
}

lexwriter::CompiledLts train(const std::vector<LtsWord> &words, const voicebuild::LtsOptions &options,
                             voicebuild::LtsTrainStats *stats = nullptr) {
  return lexwriter::compile_lts_graph(voicebuild::train_lts(words, options, stats));
}

} // namespace

TEST(Lts, PhoneNames) {
  EXPECT_EQ(voicebuild::lts_phone_name("ax"), "ax0");
  EXPECT_EQ(voicebuild::lts_phone_name("eax"), "eax0");
  EXPECT_EQ(voicebuild::lts_phone_name("aa1"), "aa1");
  EXPECT_EQ(voicebuild::lts_phone_name("lx"), "lx");
  EXPECT_EQ(voicebuild::lts_phone_name("k"), "k");
}

TEST(Lts, LabelBaseAndStressDigits) {
  struct Case {
    const char *label;
    const char *base;
    const char *digits;
  } cases[] = {
      {"ae1", "ae", "1"}, {"j-uw2", "j-uw", "2"},     {"ax0-l", "ax-l", "0"},
      {"k-s", "k-s", ""}, {"epsilon", "epsilon", ""},
  };
  for (const Case &c : cases) {
    std::string digits;
    EXPECT_EQ(voicebuild::lts_label_base(c.label, &digits), c.base) << c.label;
    EXPECT_EQ(digits, c.digits) << c.label;
  }
  EXPECT_EQ(voicebuild::lts_label_base("uw1", nullptr), "uw");
}

TEST(Lts, AlignsLettersToPhones) {
  std::vector<LtsWord> words = small_words();
  auto labels = voicebuild::align_words(words, 5);
  ASSERT_EQ(labels.size(), words.size());
  struct Case {
    std::size_t word;
    const char *labels;
  } cases[] = {
      {4, "f aa1 k-s"},            // fox: x gives two phones
      {7, "t ae1 k-s ih0 z"},      // taxes
      {11, "k ih1 epsilon t iy0"}, // kitty: the first of the two t is silent
      {13, "b ay1 t epsilon"},     // bite: the final e is silent
      {20, "t ey1 b lx epsilon"},  // table: the syllabic l on the l
      {24, "k ae1 t n ae2 p"},     // catnap: each vowel keeps its own stress
  };
  for (const Case &c : cases)
    EXPECT_EQ(join(labels[c.word]), c.labels) << words[c.word].word;
  std::vector<LtsWord> impossible = {{"x", split("a b c")}};
  EXPECT_TRUE(voicebuild::align_words(impossible, 5)[0].empty()); // three phones for one letter
}

TEST(Lts, TrainedRulesReproduceTheirWords) {
  // Without the forest, and with a small one voting on synthetic windows.
  for (int forest : {0, 5}) {
    voicebuild::LtsTrainStats st;
    lexwriter::CompiledLts lts = train(small_words(), small_options(forest), &st);
    EXPECT_EQ(st.words, 25);
    EXPECT_EQ(st.aligned_words, 25);
    EXPECT_EQ(st.forest_trees, forest);
    EXPECT_EQ(st.synthetic > 0, forest > 0);
    EXPECT_EQ(lts.name, "combilex");
    EXPECT_EQ(lts.context_width, 4);
    EXPECT_EQ(lts.feature_length, 1);
    EXPECT_TRUE(lts.letter_table.empty());
    EXPECT_EQ(static_cast<int>(lts.rules.size()) / kLtsRuleBytes, st.rules);
    lexwriter::LtsImage image(lts);
    voicebuild::LtsAccuracy acc = voicebuild::evaluate_lts(image.record(), small_words());
    EXPECT_EQ(acc.words, 25);
    EXPECT_EQ(acc.words_right, 25) << "forest " << forest; // a small, consistent set is learnt exactly
    EXPECT_EQ(acc.phone_errors, 0);
    EXPECT_DOUBLE_EQ(acc.word_rate(), 1.0);
  }
}

TEST(Lts, StressTreesFollowThePhoneTrees) {
  // The "a" of "catnap" is "ae" twice, with different stress: the phone tree
  // gives "ae" and a stress tree decides the digit.
  lexwriter::CompiledLts lts = train(small_words(), small_options(0));
  std::vector<std::string> phones = lts.phones;
  EXPECT_NE(std::find(phones.begin(), phones.end(), "ae1"), phones.end());
  EXPECT_NE(std::find(phones.begin(), phones.end(), "ae2"), phones.end());
  EXPECT_EQ(std::find(phones.begin(), phones.end(), "ae"), phones.end()); // never without its digit
  // Every name is written once.
  std::vector<std::string> sorted = phones;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(Lts, RuleLimitHolds) {
  for (int limit : {40, 60, 200}) {
    voicebuild::LtsOptions options = small_options(3);
    options.max_rules = limit;
    voicebuild::LtsTrainStats st;
    lexwriter::CompiledLts lts = train(small_words(), options, &st);
    EXPECT_LE(static_cast<int>(lts.rules.size()) / kLtsRuleBytes, limit);
    EXPECT_EQ(static_cast<int>(lts.rules.size()) / kLtsRuleBytes, st.rules);
  }
  voicebuild::LtsOptions options = small_options(0);
  options.max_rules = 0;
  EXPECT_THROW(train(small_words(), options), voicebuild::BuildError);
}

TEST(Lts, TrainingIsRepeatable) {
  voicebuild::LtsOptions one = small_options(7);
  one.threads = 1;
  voicebuild::LtsOptions four = small_options(7);
  four.threads = 4;
  lexwriter::CompiledLts a = train(small_words(), one);
  lexwriter::CompiledLts b = train(small_words(), four);
  lexwriter::CompiledLts c = train(small_words(), four);
  EXPECT_EQ(a.rules, b.rules);
  EXPECT_EQ(a.phones, b.phones);
  EXPECT_EQ(a.letter_index, b.letter_index);
  EXPECT_EQ(b.rules, c.rules);
}

TEST(Lts, SyntheticWindowsKeepTheWordEdges) {
  // Windows of a few words, as the padding gives them.
  std::vector<std::string> windows;
  for (std::string word : {"cat", "cats", "scatter", "tax", "taxes", "attack", "at"}) {
    std::string pad = "000#" + word + "#000";
    for (std::size_t i = 0; i < word.size(); i++)
      windows.push_back(pad.substr(i, 4) + pad.substr(i + 5, 4));
  }
  auto made = voicebuild::lts_synthetic_windows(windows, 4, 10, 7);
  ASSERT_FALSE(made.empty());
  // Left half: padding, then "#", then letters; right half mirrored.
  std::regex left("0*#[a-z]*|[a-z]{4}");
  std::regex right("[a-z]*#0*|[a-z]{4}");
  int total = 0;
  for (std::size_t i = 0; i < made.size(); i++) {
    const auto &[w, count] = made[i];
    ASSERT_EQ(w.size(), 8u);
    EXPECT_TRUE(std::regex_match(w.substr(0, 4), left)) << w;
    EXPECT_TRUE(std::regex_match(w.substr(4), right)) << w;
    EXPECT_GE(count, 1);
    if (i > 0) {
      EXPECT_LT(made[i - 1].first, w); // each once, in order
    }
    total += count;
  }
  EXPECT_LE(total, static_cast<int>(windows.size()) * 10);
  EXPECT_EQ(voicebuild::lts_synthetic_windows(windows, 4, 10, 7), made);
  EXPECT_NE(voicebuild::lts_synthetic_windows(windows, 4, 10, 8), made);
  EXPECT_TRUE(voicebuild::lts_synthetic_windows({}, 4, 10, 7).empty());
  EXPECT_THROW(voicebuild::lts_synthetic_windows({"000#"}, 4, 1, 7), voicebuild::BuildError);
}

TEST(Lts, AccuracyCountsWordsAndPhoneEdits) {
  // One rule set that says "k" for every letter "c", "ae1" for "a" and
  // nothing else.
  lexwriter::LtsSpec spec;
  spec.name = "t";
  spec.trees['c'] = lexwriter::LtsNode::leaf("k");
  spec.trees['a'] = lexwriter::LtsNode::leaf("ae1");
  lexwriter::LtsImage image(lexwriter::compile_lts(spec));
  std::vector<LtsWord> words = {
      {"c", split("k")}, {"cc", split("k s")}, {"ab", split("ey1 b")}, {"ac", split("ae2 k")}};
  voicebuild::LtsAccuracy acc = voicebuild::evaluate_lts(image.record(), words);
  EXPECT_EQ(acc.words, 4);
  EXPECT_EQ(acc.words_right, 1);
  EXPECT_EQ(acc.phones_right, 2); // "ac" is right but for its stress
  EXPECT_EQ(acc.phones, 7);
  EXPECT_EQ(acc.phone_errors, 4); // "cc" 1, "ab" 2 (a substitution and a deletion), "ac" 1
}

TEST(Lts, RefusesOtherCharacters) {
  std::vector<LtsWord> words = {{"don't", split("d ow1 n t")}};
  EXPECT_THROW(voicebuild::align_words(words, 1), voicebuild::BuildError);
}
