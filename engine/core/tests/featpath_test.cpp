// Feature paths, feature functions and splitting an utterance after a token.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tavro/core/featpath.h"
#include "tavro/core/wave.h"

namespace {

using ::testing::ExitedWithCode;

// An utterance of two tokens "Hello," and "world.", one word each; the word
// "world" has two syllables, the second stressed, with segments w er / l d.
struct Sentence {
  // Owns the utterance, and the destructor destroys it along with every item below.
  utterance *u = utt_create();
  item *token[2]{};
  item *word[2]{};      // daughters of the tokens in "Token"
  item *word_item[2]{}; // the same words in "Word"
  item *syl[2]{};       // in "SylStructure", daughters of word[1]
  item *segment[4]{};   // in "Segment"
  item *structure[4]{}; // the same segments in "SylStructure"

  // Each word is a daughter of its token in "Token", and the same item is appended to "Word". Only
  // word[1] is added to "SylStructure", with stress 1.
  Sentence() {
    relation *tokens = utt_relation_add(u, "Token");
    relation *words = utt_relation_add(u, "Word");
    relation *sylstructure = utt_relation_add(u, "SylStructure");
    relation *segments = utt_relation_add(u, "Segment");
    const char *names[] = {"Hello,", "world."};
    for (int k = 0; k < 2; ++k) {
      token[k] = rel_append(tokens, nullptr);
      itm_put_string(token[k], "name", names[k]);
      word[k] = itm_append_daughter(token[k], nullptr);
      itm_put_string(word[k], "name", k == 0 ? "hello" : "world");
      word_item[k] = rel_append(words, word[k]);
    }
    item *w = rel_append(sylstructure, word[1]);
    itm_put_int(w, "stress", 1);
    const char *phones[] = {"w", "er", "l", "d"};
    // Syllable s gets stress s, so the first syllable is 0 and the second is 1. Each segment is
    // appended to "Segment" and then linked as a daughter of its syllable, so it can be reached
    // from both relations.
    for (int s = 0; s < 2; ++s) {
      syl[s] = itm_append_daughter(w, nullptr);
      itm_put_int(syl[s], "stress", s);
      for (int p = 0; p < 2; ++p) {
        // Numbers the segments 0..3 across both syllables. For example, s=1, p=0 gives 2, which is
        // "l".
        int n = 2 * s + p;
        segment[n] = rel_append(segments, nullptr);
        itm_put_string(segment[n], "name", phones[n]);
        structure[n] = itm_append_daughter(syl[s], segment[n]);
      }
    }
  }
  ~Sentence() { utt_destroy(u); }
};

// Steps are n, p, nn, pp, parent, daughter, daughtern and R:Name to switch relations, with '.' or
// ':' as separators. Unknown or empty steps leave the item where it is. For example, from
// segment[2] "l", R:SylStructure reaches structure[2], parent reaches syl[1], and a second parent
// reaches the word, whose stress is 1. A missing answer yields the shared static default.
TEST(FeaturePath, ValuesAlongPaths) {
  Sentence s;
  struct Case {
    const char *why;
    item *from;
    const char *path;
    const char *text; // "0": the static default
  } cases[] = {
      {"own feature", s.segment[1], "name", "er"},
      {"next", s.segment[1], "n.name", "l"},
      {"previous", s.segment[1], "p.name", "w"},
      {"next of next", s.segment[0], "nn.name", "l"},
      {"previous of previous", s.segment[3], "pp.name", "er"},
      {"off the end", s.segment[3], "n.name", "0"},
      {"pp from the second item", s.segment[1], "pp.name", "0"},
      {"missing feature", s.segment[0], "missing", "0"},
      {"segment to its word's stress", s.segment[2], "R:SylStructure.parent.parent.stress", "1"},
      {"full stops separate like colons", s.segment[2], "R.SylStructure:parent:stress", "1"},
      {"word to its token", s.word_item[1], "R:Token.parent.name", "world."},
      {"word's own name", s.word_item[1], "R:Token.name", "world"},
      {"first and last daughters", s.syl[1], "parent.daughter.daughtern.name", "er"},
      {"last daughter", s.syl[0], "parent.daughtern.daughter.name", "l"},
      {"unknown steps stay", s.segment[1], "zz.name", "er"},
      {"empty steps stay", s.segment[1], "..name", "er"},
      {"absent relation", s.segment[1], "R:Phrase.name", "0"},
      {"relation of the last step", s.token[0], "R", "0"},
      {"R just before the feature stays", s.segment[1], "R.name", "er"},
      {"a separator first", s.segment[1], ".name", "er"},
      {"an empty relation name", s.segment[1], "R:.name", "0"},
      {"one relation after another", s.segment[2], "R:SylStructure.R:Segment.n.name", "d"},
  };
  for (const Case &c : cases) {
    val *v = path_value(c.from, c.path);
    ASSERT_NE(v, nullptr) << c.why;
    // Answers come back as strings or ints. Ints are printed in decimal, so every case compares as
    // text.
    EXPECT_EQ(std::string(tval_type(v) == VAL_STRING ? tval_to_string(v) : std::to_string(tval_to_int(v))),
              c.text)
        << c.why;
    // The default is one shared value, so it is checked by pointer, not by text.
    if (std::string(c.text) == "0") {
      EXPECT_EQ(v, tval_small_string(0)) << c.why << ": the static default";
    }
  }
  // A null start item also gives the default.
  EXPECT_EQ(path_value(nullptr, "name"), tval_small_string(0));
  // A path of just a feature name returns the stored value itself, not a copy.
  EXPECT_EQ(path_value(s.segment[1], "name"), itm_feat(s.segment[1], "name")) << "the item's own value";
}

// path_item returns the item reached, or null once a step walks off the structure. Steps after
// that, including relation switches, keep it null. A trailing separator and a final bare R leave
// the item unchanged.
TEST(FeaturePath, ItemsAlongPaths) {
  Sentence s;
  struct Case {
    const char *why;
    item *from;
    const char *path;
    item *expected;
  } cases[] = {
      {"next of the last", s.segment[3], "n", nullptr},
      {"pp of the second", s.segment[1], "pp", nullptr},
      {"pp of the third", s.segment[2], "pp", s.segment[0]},
      {"into another relation", s.segment[2], "R:SylStructure", s.structure[2]},
      {"to the syllable", s.segment[2], "R:SylStructure.parent", s.syl[1]},
      {"walk stops once off the structure", s.segment[0], "p.n.n", nullptr},
      {"nothing but unknown steps", s.segment[0], "x.y", s.segment[0]},
      {"a separator last", s.segment[1], "n.", s.segment[2]},
      {"R as the last step stays", s.segment[1], "n:R", s.segment[2]},
      {"steps after leaving the structure", s.segment[3], "n.R:SylStructure.p", nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(path_item(c.from, c.path), c.expected) << c.why;
  EXPECT_EQ(path_item(nullptr, "n"), nullptr);
}

// From segment[1] "er": "n.na" names no feature, so it gives "0". "R:SylStructure.parent.stress"
// stops at syl[0], whose stress is 0, and the empty path gives the default.
TEST(FeaturePath, ABufferAskedAgainWithAnotherPathGetsTheNewPathsAnswer) {
  // Paths are remembered cut by their whole text: one buffer rewritten
  // between the asks gets each new path's answer.
  Sentence s;
  struct Case {
    const char *path;
    const char *text;
  } cases[] = {
      {"n.name", "l"},
      {"p.name", "w"},
      {"n.name", "l"},
      {"nn.name", "d"},
      {"n.na", "0"},
      {"R:Segment.name", "er"},
      {"R:SylStructure.parent.stress", "0"},
      {"R:SylStructure.parent.parent.stress", "1"},
      {"", "0"},
      {"name", "er"},
  };
  char buffer[kFeaturePathMax + 1];
  for (const Case &c : cases) {
    std::strcpy(buffer, c.path);
    val *v = path_value(s.segment[1], buffer);
    EXPECT_EQ(tval_type(v) == VAL_STRING ? std::string(tval_to_string(v)) : std::to_string(tval_to_int(v)),
              c.text)
        << c.path;
  }
  // 100 'x' steps followed by ".n.name" are longer than what is remembered. The same buffer then
  // gets ":p" in place of ".n", which keeps the length but changes the answer from "l" to "w".
  std::string long_path = std::string(100, 'x') + ".n.name"; // longer than what is remembered
  std::strcpy(buffer, long_path.c_str());
  EXPECT_STREQ(path_string(s.segment[1], buffer), "l");
  buffer[100] = ':'; // the same length, another text
  buffer[101] = 'p';
  EXPECT_STREQ(path_string(s.segment[1], buffer), "w");
}

// The unknown step "sK" makes each of the 600 texts distinct while the answers cycle l, w, er. The
// second round asks each path again after many others have taken over the slots.
TEST(FeaturePath, MorePathsThanAreRememberedAllKeepTheirAnswers) {
  // Many different paths in one utterance: slots are taken over, and each
  // path, asked again later, still gives its own answer.
  Sentence s;
  std::vector<std::string> paths;
  for (int k = 0; k < 600; ++k)
    paths.push_back("s" + std::to_string(k) + (k % 3 == 0 ? ".n.name" : k % 3 == 1 ? ".p.name" : ".name"));
  const char *answers[] = {"l", "w", "er"};
  for (int round = 0; round < 2; ++round)
    for (std::size_t k = 0; k < paths.size(); ++k)
      EXPECT_STREQ(path_string(s.segment[1], paths[k].c_str()), answers[k % 3]) << paths[k];
}

// Each thread builds its own Sentence, so the only thing the threads share is the path code
// itself.
TEST(FeaturePath, UtterancesOnTwoThreadsWalkTheSamePathsAtOnce) {
  // Each utterance remembers the paths asked in it: two threads, one
  // utterance each, asking the same paths at once.
  std::atomic<int> wrong{0};
  auto ask = [&] {
    Sentence s;
    for (int k = 0; k < 2000; ++k) {
      if (std::strcmp(path_string(s.segment[k % 2 == 0 ? 1 : 2], "p.name"), k % 2 == 0 ? "w" : "er") != 0)
        ++wrong;
      if (path_int(s.segment[2], "R:SylStructure.parent.parent.stress") != 1)
        ++wrong;
    }
  };
  std::thread a(ask), b(ask);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Values convert on read: the int stress 0 reads as the float 0.0, and a missing feature reads as
// the int 0.
TEST(FeaturePath, TypedReads) {
  Sentence s;
  EXPECT_EQ(path_int(s.segment[2], "R:SylStructure.parent.stress"), 1);
  EXPECT_FLOAT_EQ(path_float(s.segment[0], "R:SylStructure.parent.stress"), 0.0f);
  EXPECT_STREQ(path_string(s.segment[0], "n.name"), "er");
  EXPECT_EQ(path_int(s.segment[0], "missing"), 0);
}

val *made_seven(item *) { return tval_from_int(7); } // a new value each call
val *fixed_name(item *) { return tval_small_string(5); }
val *no_value(item *) { return nullptr; }

// Functions registered in the utterance's ffuncs are looked up by a path's last step before stored
// features. A null result gives the default. feats_remove_ffunc returns 1 when it removes an entry
// and 0 when none is left.
TEST(FeaturePath, FeatureFunctions) {
  Sentence s;
  feats_set_ffunc(s.u->ffuncs, "seven", made_seven);
  feats_set_ffunc(s.u->ffuncs, "nothing", no_value);
  EXPECT_EQ(path_int(s.segment[0], "seven"), 7) << "the new value is disposed of after reading";
  EXPECT_FLOAT_EQ(path_float(s.segment[0], "n.seven"), 7.0f);
  EXPECT_EQ(path_value(s.segment[0], "nothing"), tval_small_string(0));

  EXPECT_STREQ(path_string(s.segment[0], "name"), "w");
  feats_set_ffunc(s.u->ffuncs, "name", fixed_name);
  EXPECT_STREQ(path_string(s.segment[0], "name"), "5") << "a function wins over the stored feature";
  EXPECT_EQ(feats_remove_ffunc(s.u->ffuncs, "name"), 1);
  EXPECT_EQ(feats_remove_ffunc(s.u->ffuncs, "name"), 0);
  EXPECT_STREQ(path_string(s.segment[0], "name"), "w");
}

// kFeaturePathMax is 149: 144 'x' plus ".name". One more character makes path_value and path_item
// exit with code 255 and print nothing.
TEST(FeaturePath, LengthLimit) {
  Sentence s;
  std::string ok(kFeaturePathMax - 5, 'x');
  ok += ".name"; // 149 characters
  ASSERT_EQ(ok.size(), 149u);
  EXPECT_STREQ(path_string(s.segment[1], ok.c_str()), "er");
  EXPECT_EQ(path_item(s.segment[1], ok.c_str()), s.segment[1]);
  static std::string too_long;
  too_long = "x" + ok; // 150 characters
  static Sentence *shared = &s;
  EXPECT_EXIT(path_value(shared->segment[1], too_long.c_str()), ExitedWithCode(255), "^$");
  EXPECT_EXIT(path_item(shared->segment[1], too_long.c_str()), ExitedWithCode(255), "^$");
  // Separators alone: 149 of them are 150 empty steps that stay on the
  // item; one more is too long.
  std::string dots(kFeaturePathMax, '.');
  EXPECT_EQ(path_item(s.segment[1], dots.c_str()), s.segment[1]);
  EXPECT_STREQ(path_string(s.segment[1], (dots.substr(5) + "name").c_str()), "er");
  static std::string too_many;
  too_many = dots + ":";
  EXPECT_EXIT(path_item(shared->segment[1], too_many.c_str()), ExitedWithCode(255), "^$");
}

// An int stored under a feature-function name ends the process with code 255 when a path reads
// "name", with the message shown. The stress path exits with code 255 too, with no output.
TEST(FeaturePath, FunctionEntryOfAnotherTypeEndsTheProcess) {
  static Sentence s;
  feats_put_int(s.u->ffuncs, "name", 1);
  EXPECT_EXIT(path_value(s.segment[0], "name"), ExitedWithCode(255),
              "VAL: tried to access ffunc in 1 type val\n");
  EXPECT_EXIT(path_string(s.segment[0], "R:SylStructure.parent.stress"), ExitedWithCode(255), "^$");
}

// Five tokens a..e with the copied features on the third.
struct FiveTokens {
  // The token relation in which the split is tested.
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  item *t[5]{};
  // tval_ref takes a reference of our own, so the count can be read after the utterance lets go,
  // and the destructor releases it last.
  val *audio = tval_ref(tval_from_wave(wave_create())); // ours, to watch its count

  FiveTokens() {
    const char *names[] = {"a", "b", "c", "d", "e"};
    for (int k = 0; k < 5; ++k) {
      t[k] = rel_append(tokens, nullptr);
      itm_put_string(t[k], "name", names[k]);
    }
    // start_pos is an int, end_pos a string and silence an int, so the checks on the copy show the
    // types it ends up with.
    itm_put_int(t[2], "start_pos", 4);
    itm_put_string(t[2], "end_pos", "9"); // read as an int
    itm_put_float(t[2], "amplify", 0.5f);
    itm_put_int(t[2], "silence", 2); // read as a float
    for (const char *f : {"prepunctuation", "punc", "whitespace", "phones", "xsampa", "interpret-as",
                          "interpret-as-format", "role"})
      itm_put_string(t[2], f, f);
    // Storing the wave in the token raises the count to 2, with our reference as the other.
    itm_put_feat(t[2], "wave", audio);
    itm_put_string(t[2], "not_copied", "x");
  }
  ~FiveTokens() {
    utt_destroy(u);
    tval_release(audio);
  }
};

// Splitting after b leaves a and b with b as the tail, and moves c, d and e into a new utterance.
// The copy of c keeps the listed features, with end_pos now an int and silence a float. It shares
// the wave, and the freed original gives up its reference, so the count stays 2 and drops to 1
// when rest is destroyed. not_copied is dropped and duration_stretch is not added.
TEST(SplitUtterance, AfterTheSecondOfFiveTokens) {
  FiveTokens f;
  EXPECT_EQ(f.audio->atom.ref_count, 2);
  utterance *rest = utt_split_after_token(f.t[1]);
  ASSERT_NE(rest, nullptr);
  std::string kept, moved;
  for (item *i = rel_head(f.tokens); i != nullptr; i = i->next)
    kept += itm_feat_string(i, "name");
  relation *r = utt_relation_get(rest, "Token");
  for (item *i = rel_head(r); i != nullptr; i = i->next)
    moved += itm_feat_string(i, "name");
  EXPECT_EQ(kept, "ab");
  EXPECT_EQ(moved, "cde");
  EXPECT_EQ(rel_tail(f.tokens), f.t[1]);

  item *c = rel_head(r);
  EXPECT_EQ(tval_type(itm_feat(c, "start_pos")), VAL_INT);
  EXPECT_EQ(itm_feat_int(c, "end_pos"), 9);
  EXPECT_EQ(tval_type(itm_feat(c, "end_pos")), VAL_INT);
  EXPECT_FLOAT_EQ(itm_feat_float(c, "amplify"), 0.5f);
  EXPECT_EQ(tval_type(itm_feat(c, "silence")), VAL_FLOAT);
  EXPECT_STREQ(itm_feat_string(c, "interpret-as-format"), "interpret-as-format");
  EXPECT_STREQ(itm_feat_string(c, "role"), "role");
  EXPECT_EQ(itm_feat(c, "wave"), f.audio) << "the wave is shared, not copied";
  EXPECT_EQ(f.audio->atom.ref_count, 2) << "moved from the freed token to the copy";
  EXPECT_FALSE(itm_has_feature(c, "not_copied"));
  EXPECT_FALSE(itm_has_feature(c, "duration_stretch"));
  EXPECT_EQ(itm_utterance(c), rest);
  utt_destroy(rest);
  EXPECT_EQ(f.audio->atom.ref_count, 1);
}

// With nothing after the token, or no token, the split returns null and the relation keeps all
// five tokens.
TEST(SplitUtterance, AfterTheLastTokenGivesNothing) {
  FiveTokens f;
  EXPECT_EQ(utt_split_after_token(f.t[4]), nullptr);
  EXPECT_EQ(utt_split_after_token(nullptr), nullptr);
  EXPECT_EQ(rel_tail(f.tokens), f.t[4]);
}

} // namespace
