// Corpus sentences and their greedy selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "record_corpus.h"

namespace voicebuild {
namespace {

TEST(RecordCorpus, VocabularyIsCommonLexiconWordsWithoutFunctionWords) {
  // Only words in both lists survive; "the" and "x" are in both and still removed, "Bread" does
  // not match "bread", and "can't" and "zyzzyva" are absent from the second list.
  EXPECT_EQ(corpus_vocabulary({"apple", "the", "zyzzyva", "Bread", "pear", "x", "can't", "table"},
                              {"table", "apple", "the", "bread", "pear", "x"}),
            (std::vector<std::string>{"apple", "pear", "table"}));
}

TEST(RecordCorpus, SentencesAreRepeatableAndTidy) {
  std::vector<std::string> words{"apple", "house", "orange", "garden", "idea"};
  // The third argument seeds the generator: the same seed repeats the sentences exactly, and
  // another seed changes them.
  std::vector<std::string> a = generate_sentences(words, 200, 7);
  EXPECT_EQ(a, generate_sentences(words, 200, 7));
  EXPECT_NE(a, generate_sentences(words, 200, 8));
  std::set<char> endings;
  for (const std::string &s : a) {
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(s[0] >= 'A' && s[0] <= 'Z') << s;
    endings.insert(s.back());
    // The article must agree with the next word's first letter, and a lone "i" must not appear
    // lowercase.
    EXPECT_EQ(s.find(" a apple"), std::string::npos) << s;
    EXPECT_EQ(s.find(" a orange"), std::string::npos) << s;
    EXPECT_EQ(s.find(" an house"), std::string::npos) << s;
    EXPECT_EQ(s.find(" i "), std::string::npos) << s;
  }
  // Across 200 sentences all three endings occur, and no other ending appears.
  EXPECT_EQ(endings, (std::set<char>{'.', '?', '!'}));
  EXPECT_THROW(generate_sentences({}, 1, 1), std::runtime_error);
}

TEST(RecordCorpus, SelectionCoversEveryDiphoneAndStopsAtTheLimit) {
  // Builds a candidate whose segment count is its diphone count plus one: three diphones make four
  // segments.
  auto sentence = [](std::vector<std::string> diphones) {
    CandidateSentence c;
    c.diphones = diphones;
    for (const std::string &d : diphones)
      c.contexts.push_back(d + "|x");
    c.segments = static_cast<int>(diphones.size()) + 1;
    return c;
  };
  std::vector<CandidateSentence> pool;
  // Indices 0 to 19 are identical sentences; index 20 alone holds x-y, and index 21 repeats a-b.
  for (int i = 0; i < 20; i++)
    pool.push_back(sentence({"a-b", "b-c", "c-a"}));
  pool.push_back(sentence({"a-b", "x-y", "b-c"})); // the only x-y
  pool.push_back(sentence({"a-b", "a-b"}));
  SelectionOptions o;
  o.max_segments = 20;
  o.min_count = 3;
  Selection s = select_sentences(pool, o);
  ASSERT_FALSE(s.chosen.empty());
  EXPECT_NE(std::find(s.chosen.begin(), s.chosen.end(), 20), s.chosen.end()); // the only x-y
  // The last sentence taken may pass the limit by at most its own four segments.
  EXPECT_LE(s.segments, 20 + 4); // stops once the limit is reached
  // The distinct diphones in the pool are a-b, b-c, c-a and x-y.
  EXPECT_EQ(s.diphones_in_pool, 4);
  EXPECT_EQ(s.diphones_covered, 4);
  EXPECT_EQ(s.diphones_at_min, 4); // x-y as often as the pool has it
  // With every target met, no further sentence is taken.
  o.max_segments = 10000;
  // With a limit that is never reached, selection still stops once every diphone meets its
  // targets, before all 22 sentences are taken.
  o.max_count = 5;
  Selection all = select_sentences(pool, o);
  EXPECT_LT(all.chosen.size(), pool.size());
}

} // namespace
} // namespace voicebuild
