// Post-lexical rules and phrase-final end tones.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "enus.h"
#include "tavro/core/featpath.h"
#include "utt_builder.h"

using brena_test::UttBuilder;

namespace {

// build adds the words after the test opens a phrase. Both expected strings are UttBuilder's
// renderings: segments with pauses, and the syllable structure with "-" between syllables and "|"
// between words.
struct PostlexCase {
  const char *what;
  std::function<void(UttBuilder &)> build;
  const char *segments;  // "Segment" after the rules
  const char *structure; // "SylStructure" after the rules
};

TEST(EnusPostlex, ConnectedSpeechRules) {
  // "the" turns ax into iy before a vowel but not across a pause. A final t or d is dropped before
  // t and r before r, unless a pause or a given "phones" feature intervenes. Final "k t s" loses
  // the t only when it ends the word's last syllable. An r is added after word-final "er".
  PostlexCase cases[] = {
      {"the apple",
       [](UttBuilder &b) {
         b.word("the", {{0, {"dh", "ax"}}});
         b.word("apple", {{1, {"ae"}}, {0, {"p", "lx"}}});
       },
       "dh iy ae p lx", "dh iy | ae - p lx"},
      {"the book",
       [](UttBuilder &b) {
         b.word("the", {{0, {"dh", "ax"}}});
         b.word("book", {{1, {"b", "uh", "k"}}});
       },
       "dh ax b uh k", "dh ax | b uh k"},
      {"a pause after the",
       [](UttBuilder &b) {
         b.word("the", {{0, {"dh", "ax"}}});
         b.pause();
         b.word("apple", {{1, {"ae"}}, {0, {"p", "lx"}}});
       },
       "dh ax pau ae p lx", "dh ax | ae - p lx"},
      {"hot tea",
       [](UttBuilder &b) {
         b.word("hot", {{1, {"hh", "aa", "t"}}});
         b.word("tea", {{1, {"t", "iy"}}});
       },
       "hh aa t iy", "hh aa | t iy"},
      {"bad tea",
       [](UttBuilder &b) {
         b.word("bad", {{1, {"b", "ae", "d"}}});
         b.word("tea", {{1, {"t", "iy"}}});
       },
       "b ae t iy", "b ae | t iy"},
      {"for real",
       [](UttBuilder &b) {
         b.word("for", {{1, {"f", "ao", "r"}}});
         b.word("real", {{1, {"r", "iy", "l"}}});
       },
       "f ao r iy l", "f ao | r iy l"},
      {"hot tea, the t given explicitly",
       [](UttBuilder &b) {
         item *hot = b.word("hot", {{1, {"hh", "aa", "t"}}});
         itm_put_string(hot, "phones", "hh aa1 t");
         b.word("tea", {{1, {"t", "iy"}}});
       },
       "hh aa t t iy", "hh aa t | t iy"},
      {"hot, pause, tea",
       [](UttBuilder &b) {
         b.word("hot", {{1, {"hh", "aa", "t"}}});
         b.pause();
         b.word("tea", {{1, {"t", "iy"}}});
       },
       "hh aa t pau t iy", "hh aa t | t iy"},
      {"hot dog",
       [](UttBuilder &b) {
         b.word("hot", {{1, {"hh", "aa", "t"}}});
         b.word("dog", {{1, {"d", "ao", "g"}}});
       },
       "hh aa t d ao g", "hh aa t | d ao g"},
      {"facts",
       [](UttBuilder &b) {
         b.word("facts", {{1, {"f", "ae", "k", "t", "s"}}});
       },
       "f ae k s", "f ae k s"},
      {"accepts",
       [](UttBuilder &b) {
         b.word("accepts", {{0, {"ax", "k"}}, {1, {"s", "eh", "p", "t", "s"}}});
       },
       "ax k s eh p s", "ax k - s eh p s"},
      {"k t s before the last syllable",
       [](UttBuilder &b) {
         b.word("actsy", {{1, {"ae", "k", "t", "s"}}, {0, {"iy"}}});
       },
       "ae k t s iy", "ae k t s - iy"},
      {"k t s not ending the syllable",
       [](UttBuilder &b) {
         b.word("sixtsk", {{1, {"ae", "k", "t", "s", "k"}}});
       },
       "ae k t s k", "ae k t s k"},
      {"water",
       [](UttBuilder &b) {
         b.word("water", {{1, {"w", "ao"}}, {0, {"t", "er"}}});
       },
       "w ao t er r", "w ao - t er r"},
      {"water runs",
       [](UttBuilder &b) {
         b.word("water", {{1, {"w", "ao"}}, {0, {"t", "er"}}});
         b.word("runs", {{1, {"r", "ah", "n", "z"}}});
       },
       "w ao t er r ah n z", "w ao - t er | r ah n z"},
      {"her car",
       [](UttBuilder &b) {
         b.word("her", {{1, {"hh", "er"}}});
         b.word("car", {{1, {"k", "aa", "r"}}});
       },
       "hh er r k aa r", "hh er r | k aa r"},
  };
  for (const PostlexCase &c : cases) {
    // Each case gets a fresh builder and opens a "BB" phrase before any word. enus_postlex must
    // return the same utterance it was given.
    UttBuilder b;
    b.phrase("BB");
    c.build(b);
    EXPECT_EQ(enus_postlex(b.utt()), b.utt());
    EXPECT_EQ(b.segments(), c.segments) << c.what;
    EXPECT_EQ(b.structure(), c.structure) << c.what;
  }
}

// The r added after "her" becomes Segment 2. Its SylStructure item must share a syllable with
// segment 1, the "er", and through two parents reach the word "her".
TEST(EnusPostlex, InsertedRSharesItsItemWithTheSyllable) {
  UttBuilder b;
  b.phrase("BB");
  b.word("her", {{1, {"hh", "er"}}});
  enus_postlex(b.utt());
  item *r = b.nth("Segment", 2);
  ASSERT_NE(r, nullptr);
  item *in_structure = itm_in_relation(r, "SylStructure");
  ASSERT_NE(in_structure, nullptr);
  EXPECT_EQ(itm_parent(in_structure), itm_parent(itm_in_relation(b.nth("Segment", 1), "SylStructure")));
  EXPECT_STREQ(path_string(r, "R:SylStructure.parent.parent.name"), "her");
}

// An utterance with no relations at all still comes back unchanged from both modules.
TEST(EnusPostlex, WithoutRelationsNothingApplies) {
  utterance *u = utt_create();
  EXPECT_EQ(enus_postlex(u), u);
  EXPECT_EQ(enus_intonation(u), u);
  utt_destroy(u);
}

// Builds phrases from "NAME: word word, | NAME: word?": punctuation at the
// end of a word is its token's "punc"; "{H}" or "{L}" after a word gives
// its token that "endtone" (a "?^" or "?_" marker of the input).
void build_sentences(UttBuilder &b, const std::string &text) {
  std::stringstream phrases(text);
  std::string phrase;
  // Each "|" piece is one phrase. The first blank-separated field is its name with a trailing ":".
  while (std::getline(phrases, phrase, '|')) {
    std::stringstream words(phrase);
    std::string name;
    words >> name;
    name.pop_back(); // the ":"
    b.phrase(name.c_str());
    for (std::string w; words >> w;) {
      std::string tone;
      // For "tea.{H}", brace is 4 and the size is 7, so substr(5, 1) gives "H", and erasing from
      // the brace leaves "tea.".
      if (std::size_t brace = w.find('{'); brace != std::string::npos) {
        tone = w.substr(brace + 1, w.size() - brace - 2);
        w.erase(brace);
      }
      // Trailing punctuation moves to the token: "coffee?" gives end 5, punc "?" and word
      // "coffee". A word with no punctuation gets an empty punc.
      std::size_t end = w.find_last_not_of(".,?!");
      std::string punc = w.substr(end + 1);
      w.erase(end + 1);
      item *token = b.token(w.c_str(), punc.c_str());
      if (!tone.empty())
        itm_put_string(token, "endtone", tone.c_str());
      // Every word gets one stressed "ax" syllable, so every phrase's last word has a syllable to
      // carry an end tone.
      b.word(w.c_str(), {{1, {"ax"}}});
    }
  }
}

// The end tones of the phrases' last syllables, blank-separated ("-": none).
std::string end_tones(UttBuilder &b) {
  std::string out;
  for (item *p = b.nth("Phrase", 0); p != nullptr; p = itm_next(p)) {
    // The first daughtern is the phrase's last word; through SylStructure, the second is that
    // word's last syllable. A missing item or feature prints as "-".
    item *target = path_item(p, "daughtern.R:SylStructure.daughtern");
    val *tone = target != nullptr ? itm_feat(target, "endtone") : nullptr;
    out += (out.empty() ? "" : " ") + std::string(tone != nullptr ? tval_as_string(tone) : "-");
  }
  return out;
}

TEST(EnusIntonation, EndTonesFromPhraseTypeAndPunctuation) {
  struct Case {
    const char *sentences;
    const char *tones;
  } cases[] = {
      {"B: do you want tea, | BB: or coffee?", "H L"},
      {"BB: where are you going?", "L"},
      {"BB: are you coming?", "H"},
      {"BB: please?", "L"},
      {"BB: why?", "L"},
      {"BB: really?", "H"},
      {"BB: and where is it?", "L"},
      {"BB: we want tea.", "L"},
      {"B: we want tea, | BB: and coffee.", "L* L"},
      {"B: tea, | BB: or coffee.", "L* L"},
      {"BB: are you coming? | B: where, | BB: exactly?", "H L* H"},
      {"B: where, | BB: please?", "L* L"},
      {"B: tea, | B: coffee, | BB: or water?", "H H L"},
      {"BB: we want tea.{H}", "H"},
      {"BB: are you coming?{L}", "L"},
      {"X: tea", "-"},
  };
  for (const Case &c : cases) {
    UttBuilder b;
    build_sentences(b, c.sentences);
    EXPECT_EQ(enus_intonation(b.utt()), b.utt());
    EXPECT_EQ(end_tones(b), c.tones) << c.sentences;
  }
}

TEST(EnusIntonation, QuestionKinds) {
  struct Case {
    const char *sentences;
    int phrase;
    int wh;
    int alternative;
  } cases[] = {
      {"B: do you want tea, | BB: or coffee?", 0, 0, 1},
      {"B: do you want tea, | BB: or coffee?", 1, 0, 1},
      {"BB: or coffee?", 0, 0, 0},                       // "or" opening the sentence
      {"B: do you want tea. | BB: or coffee?", 1, 0, 0}, // the first phrase ends in "."
      {"B: which one, | BB: or that?", 1, 1, 1},
      {"BB: so, why?", 0, 0, 0},            // "wp" word not first
      {"BB: so what? | BB: why?", 1, 1, 0}, // only the sentence of the phrase counts
  };
  for (const Case &c : cases) {
    UttBuilder b;
    build_sentences(b, c.sentences);
    item *p = b.nth("Phrase", c.phrase);
    EXPECT_EQ(enus_is_wh_question(p), c.wh) << c.sentences;
    EXPECT_EQ(enus_is_or_question(p), c.alternative) << c.sentences;
  }
}

TEST(EnusIntonation, SentenceOfAPhrase) {
  UttBuilder b;
  // "." and "?" end a sentence: p[0] stands alone, and p[1] to p[3] form one sentence ending in
  // "?". p[4] has no final punctuation, so it has no last phrase and its final punctuation reads
  // as '\0'.
  build_sentences(b, "BB: yes. | B: tea, | B: coffee, | BB: or water? | B: more");
  item *p[5];
  for (int k = 0; k < 5; k++)
    p[k] = b.nth("Phrase", k);
  EXPECT_EQ(enus_sentence_first_phrase(p[2]), p[1]);
  EXPECT_EQ(enus_sentence_last_phrase(p[2]), p[3]);
  EXPECT_EQ(enus_sentence_first_phrase(p[0]), p[0]);
  EXPECT_EQ(enus_sentence_last_phrase(p[3]), p[3]);
  EXPECT_EQ(enus_sentence_last_phrase(p[4]), nullptr);
  EXPECT_EQ(enus_phrase_final_punc(p[3]), '?');
  EXPECT_EQ(enus_phrase_final_punc(p[4]), '\0');
}

} // namespace
