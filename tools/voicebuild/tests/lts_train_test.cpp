// Letter-phone alignment, tree training and the rules the engine applies.
#include <gtest/gtest.h>

#include "cmudict.h"
#include "lts_train.h"
#include "tavro/lexwriter/lts_writer.h"
#include "test_support.h"

using voicebuild::LtsWord;
using voicebuild_test::join;
using voicebuild_test::split;

namespace {

std::vector<LtsWord> small_words() {
  const char *pairs[][2] = {
      {"cat", "k ae1 t"},      {"cats", "k ae1 t s"},   {"bat", "b ae1 t"},      {"bats", "b ae1 t s"},
      {"fox", "f aa1 k s"},    {"box", "b aa1 k s"},    {"tax", "t ae1 k s"},    {"taxes", "t ae1 k s ih z"},
      {"cell", "s eh1 l"},     {"sell", "s eh1 l"},     {"city", "s ih1 t iy"},  {"kitty", "k ih1 t iy"},
      {"bit", "b ih1 t"},      {"bite", "b ay1 t"},     {"kite", "k ay1 t"},     {"site", "s ay1 t"},
      {"sat", "s ae1 t"},      {"bass", "b ae1 s"},     {"fat", "f ae1 t"},      {"fit", "f ih1 t"},
      {"table", "t ey1 b lx"}, {"cable", "k ey1 b lx"}, {"fable", "f ey1 b lx"}, {"sable", "s ey1 b lx"},
  };
  std::vector<LtsWord> out;
  for (const auto &p : pairs)
    out.push_back({p[0], split(p[1])});
  return out;
}

} // namespace

TEST(Lts, PhoneNames) {
  EXPECT_EQ(voicebuild::lts_phone_name("ax"), "ax0");
  EXPECT_EQ(voicebuild::lts_phone_name("eax"), "eax0");
  EXPECT_EQ(voicebuild::lts_phone_name("aa1"), "aa1");
  EXPECT_EQ(voicebuild::lts_phone_name("lx"), "lx");
  EXPECT_EQ(voicebuild::lts_phone_name("k"), "k");
}

TEST(Lts, AlignsLettersToPhones) {
  auto labels = voicebuild::align_words(small_words(), 5);
  ASSERT_EQ(labels.size(), small_words().size());
  EXPECT_EQ(join(labels[4]), "f aa1 k-s");           // fox: x gives two phones
  EXPECT_EQ(join(labels[13]), "b ay1 t epsilon");    // bite: the final e is silent
  EXPECT_EQ(join(labels[20]), "t ey1 b lx epsilon"); // table: the syllabic l on the l
  std::vector<LtsWord> impossible = {{"x", split("a b c")}};
  EXPECT_TRUE(voicebuild::align_words(impossible, 5)[0].empty()); // three phones for one letter
}

TEST(Lts, TrainedRulesReproduceTheirWords) {
  voicebuild::LtsOptions options;
  options.min_pair_count = 1;
  voicebuild::LtsTrainStats st;
  lexwriter::CompiledLts lts = lexwriter::compile_lts(voicebuild::train_lts(small_words(), options, &st));
  EXPECT_EQ(st.words, 24);
  EXPECT_EQ(st.aligned_words, 24);
  EXPECT_EQ(lts.name, "combilex");
  EXPECT_EQ(lts.context_width, 4);
  EXPECT_EQ(lts.feature_length, 1);
  EXPECT_TRUE(lts.letter_table.empty());
  EXPECT_EQ(static_cast<int>(lts.rules.size()) / kLtsRuleBytes, st.rules);
  lexwriter::LtsImage image(lts);
  voicebuild::LtsAccuracy acc = voicebuild::evaluate_lts(image.record(), small_words());
  EXPECT_EQ(acc.words, 24);
  EXPECT_EQ(acc.words_right, 24); // a small, consistent set is learnt exactly
  EXPECT_EQ(acc.phone_errors, 0);
  EXPECT_DOUBLE_EQ(acc.word_rate(), 1.0);
}

TEST(Lts, RuleLimitHolds) {
  voicebuild::LtsOptions options;
  options.min_pair_count = 1;
  options.max_rules = 31; // the shared leaf, 20 letter roots, then 5 questions
  voicebuild::LtsTrainStats st;
  lexwriter::CompiledLts lts = lexwriter::compile_lts(voicebuild::train_lts(small_words(), options, &st));
  EXPECT_LE(static_cast<int>(lts.rules.size()) / kLtsRuleBytes, 31);
  EXPECT_EQ(static_cast<int>(lts.rules.size()) / kLtsRuleBytes, st.rules);
}

TEST(Lts, TrainingIsRepeatable) {
  voicebuild::LtsOptions options;
  options.min_pair_count = 1;
  lexwriter::CompiledLts a = lexwriter::compile_lts(voicebuild::train_lts(small_words(), options, nullptr));
  lexwriter::CompiledLts b = lexwriter::compile_lts(voicebuild::train_lts(small_words(), options, nullptr));
  EXPECT_EQ(a.rules, b.rules);
  EXPECT_EQ(a.phones, b.phones);
  EXPECT_EQ(a.letter_index, b.letter_index);
}

TEST(Lts, AccuracyCountsWordsAndPhoneEdits) {
  // One rule set that says "k" for every letter "c" and nothing else.
  lexwriter::LtsSpec spec;
  spec.name = "t";
  spec.trees['c'] = lexwriter::LtsNode::leaf("k");
  lexwriter::LtsImage image(lexwriter::compile_lts(spec));
  std::vector<LtsWord> words = {{"c", split("k")}, {"cc", split("k s")}, {"ab", split("ey1 b")}};
  voicebuild::LtsAccuracy acc = voicebuild::evaluate_lts(image.record(), words);
  EXPECT_EQ(acc.words, 3);
  EXPECT_EQ(acc.words_right, 1);
  EXPECT_EQ(acc.phones, 5);
  EXPECT_EQ(acc.phone_errors, 3); // one substitution, two deletions
}

TEST(Lts, RefusesOtherCharacters) {
  std::vector<LtsWord> words = {{"don't", split("d ow1 n t")}};
  EXPECT_THROW(voicebuild::align_words(words, 1), voicebuild::BuildError);
}
