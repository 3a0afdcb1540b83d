// Word error rates of the intelligibility benchmark.
#include <gtest/gtest.h>

#include "tavro/asr/asr.h"

namespace asr {
namespace {

TEST(Asr, NormalisedWords) {
  EXPECT_EQ(normalised_words("The cat's hat, isn't it?  'Yes'"),
            (std::vector<std::string>{"the", "cat's", "hat", "isn't", "it", "yes"}));
  EXPECT_TRUE(normalised_words(" ,.! ").empty());
}

TEST(Asr, WordErrors) {
  struct Case {
    const char *reference, *hypothesis;
    int errors, words;
  };
  const Case cases[] = {
      {"the cat sat", "the cat sat", 0, 3},
      {"the cat sat", "the hat sat", 1, 3},      // substitution
      {"the cat sat", "the sat", 1, 3},          // deletion
      {"the cat sat", "the cat sat down", 1, 3}, // insertion
      {"The Cat, sat.", "the cat sat", 0, 3},    // case and punctuation
      {"the cat sat", "", 3, 3},
      {"", "noise", 1, 0},
  };
  WordErrors total;
  int errors = 0;
  int words = 0;
  for (const Case &c : cases) {
    WordErrors e = word_errors(c.reference, c.hypothesis);
    EXPECT_EQ(e.errors, c.errors) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(e.reference_words, c.words);
    total += e;
    errors += c.errors;
    words += c.words;
  }
  // The benchmark's total is the cases' own sums, field by field.
  EXPECT_EQ(total.errors, errors);
  EXPECT_EQ(total.reference_words, words);
  EXPECT_EQ(total.errors, 7);
  EXPECT_EQ(total.reference_words, 18);
  EXPECT_DOUBLE_EQ(word_errors("a b c d", "a b c x").rate(), 0.25);
  // A total's rate weighs words, not texts: 1 error in 4 words and 0 in 1
  // is 20 %, not the mean of 25 % and 0 %.
  WordErrors pooled = word_errors("a b c d", "a b c x");
  pooled += word_errors("e", "e");
  EXPECT_DOUBLE_EQ(pooled.rate(), 0.2);
}

TEST(Asr, SentenceGrammar) {
  EXPECT_EQ(sentence_grammar({"Hello, world!", "It's 5 o'clock."}),
            "#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = hello world | it's 5 o'clock;\n");
}

} // namespace
} // namespace asr
