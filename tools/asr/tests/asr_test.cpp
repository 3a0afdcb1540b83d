// Word error rates of the intelligibility benchmark.
#include <gtest/gtest.h>

#include "asr.h"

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
  for (const Case &c : cases) {
    WordErrors e = word_errors(c.reference, c.hypothesis);
    EXPECT_EQ(e.errors, c.errors) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(e.reference_words, c.words);
  }
  EXPECT_DOUBLE_EQ(word_errors("a b c d", "a b c x").rate(), 0.25);
}

TEST(Asr, SentenceGrammar) {
  EXPECT_EQ(sentence_grammar({"Hello, world!", "It's 5 o'clock."}),
            "#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = hello world | it's 5 o'clock;\n");
}

} // namespace
} // namespace asr
