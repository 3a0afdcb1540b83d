// Phone sets, phone-list operations and syllabification.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "phoneset_internal.h"
#include "tavro/core/features.h"
#include "tavro/core/phoneset.h"
#include "tavro/core/utterance.h"
#include "tavro/testsupport/val_text.h"

namespace {

// Words are consed from last to first so the list keeps the text's order. Text with no words gives
// a null list.
val *list_of(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  val *list = nullptr;
  for (auto it = words.rbegin(); it != words.rend(); ++it)
    list = tval_pair(tval_from_string(it->c_str()), list);
  return list;
}

using testsupport::list_text;

// A small set: name, vc, cvox, ctype.
struct PhoneRow {
  // Each feature value is a string. "0" stands where a feature does not apply, such as the
  // consonant features of a vowel.
  const char *name;
  const char *vc;
  const char *cvox;
  const char *ctype;
};

// Rows are in name order because the fixture sets sorted = 1. "aa" ends up at index 0, "s" at 10
// and "zh" at 14. "abcdefgh" has exactly 8 characters, to probe how long names are compared.
const PhoneRow kRows[] = {
    {"aa", "+", "0", "0"},  {"abcdefgh", "+", "0", "0"}, {"d", "-", "+", "p"},  {"iy", "+", "0", "0"},
    {"k", "-", "-", "p"},   {"l", "-", "+", "l"},        {"lx", "-", "+", "l"}, {"n", "-", "+", "n"},
    {"pau", "0", "0", "0"}, {"r", "-", "+", "r"},        {"s", "-", "-", "f"},  {"t", "-", "-", "p"},
    {"v", "-", "+", "f"},   {"w", "-", "+", "g"},        {"zh", "-", "+", "a"},
};

class PhonesetTest : public testing::Test {
protected:
  // Each feature value is stored once in values_, and each row holds indices into it. For example,
  // "+" gets 0, "0" gets 1, "-" gets 2 and "p" gets 3. row_ptrs_ is filled only after every row
  // exists, so no later push_back on rows_ can move the buffers it points at. values_.data() is
  // likewise taken after values_ has stopped growing.
  void SetUp() override {
    for (const PhoneRow &r : kRows) {
      names_.push_back(r.name);
      std::vector<std::int32_t> row;
      for (const char *v : {r.vc, r.cvox, r.ctype})
        row.push_back(value_index(v));
      rows_.push_back(row);
    }
    for (const std::vector<std::int32_t> &r : rows_)
      row_ptrs_.push_back(r.data());
    set_.name = "test";
    set_.feature_names = kFeatureNames;
    set_.feature_values = values_.data();
    set_.phone_names = names_.data();
    set_.silence = "pau";
    set_.num_phones = static_cast<std::int32_t>(names_.size());
    set_.feature_rows = row_ptrs_.data();
    set_.sorted = 1;
  }
  // The fixture owns every value made by value_index and releases them here.
  void TearDown() override {
    for (val *v : values_)
      tval_release(v);
  }

  // A linear search turns a repeated value into the index it already has. Only a new value is
  // appended.
  std::int32_t value_index(const char *v) {
    for (std::size_t i = 0; i < values_.size(); i++) {
      if (std::string(tval_to_string(values_[i])) == v)
        return static_cast<std::int32_t>(i);
    }
    values_.push_back(tval_from_string(v));
    return static_cast<std::int32_t>(values_.size() - 1);
  }

  // The input list is released after its text is taken. A null test lets phlist_syllabify use its
  // own rule for placing boundaries.
  std::string syllabify(const char *phones, phlist_boundary_fn test = nullptr) {
    val *list = list_of(phones);
    std::string out = list_text(phlist_syllabify(&set_, list, test));
    tval_release(list);
    return out;
  }

  // Null-terminated, so a feature's index is its place here: ctype is 2.
  static constexpr const char *kFeatureNames[] = {"vc", "cvox", "ctype", nullptr};
  std::vector<val *> values_;
  std::vector<const char *> names_;
  std::vector<std::vector<std::int32_t>> rows_;
  std::vector<const std::int32_t *> row_ptrs_;
  phoneset set_{};
};

// Lookups with sorted cleared must give the same answers as the sorted case. An unknown phone or
// an unknown feature yields the string "0".
TEST_F(PhonesetTest, FindAndFeatures) {
  EXPECT_EQ(phoneset_find_phone(&set_, "aa"), 0);
  EXPECT_EQ(phoneset_find_phone(&set_, "zh"), 14);
  EXPECT_EQ(phoneset_find_phone(&set_, "m"), -1);
  set_.sorted = 0;
  EXPECT_EQ(phoneset_find_phone(&set_, "s"), 10);
  EXPECT_EQ(phoneset_find_phone(&set_, "m"), -1);
  EXPECT_EQ(phoneset_feature_index(&set_, "ctype"), 2);
  EXPECT_EQ(phoneset_feature_index(&set_, "vheight"), -1);
  EXPECT_STREQ(phoneset_feature_string(&set_, "s", "ctype"), "f");
  EXPECT_STREQ(phoneset_feature_string(&set_, "m", "ctype"), "0");  // unknown phone
  EXPECT_STREQ(phoneset_feature_string(&set_, "s", "cplace"), "0"); // unknown feature
  EXPECT_EQ(phoneset_feature(&set_, "m", "vc"), tval_small_string(0));
}

// The expected sonority runs from 5 for vowels and silence, through 4 for liquids and glides, 3
// for nasals and 2 for voiced obstruents, down to 1 for voiceless or unknown consonants. A
// trailing stress digit is ignored, so "abcdefg1" is looked up as "abcdefg", which is not in the
// set.
TEST_F(PhonesetTest, ElementTests) {
  struct Case {
    const char *element;
    int vowel, vowel_value, silence, sonority;
    const char *ctype;
  } cases[] = {
      {"aa1", 1, 1, 0, 5, "0"},        // stress digit dropped
      {"pau", 0, 0, 1, 5, "0"},        //
      {"lx", 1, 0, 0, 5, "l"},         // syllabic consonant
      {"nx", 1, 0, 0, 5, "0"},         // syllabic even though unknown to the set
      {"l", 0, 0, 0, 4, "l"},          //
      {"w", 0, 0, 0, 4, "g"},          //
      {"r", 0, 0, 0, 4, "r"},          //
      {"n", 0, 0, 0, 3, "n"},          //
      {"v", 0, 0, 0, 2, "f"},          // voiced fricative
      {"zh", 0, 0, 0, 2, "a"},         // voiced affricate
      {"d", 0, 0, 0, 2, "p"},          //
      {"s", 0, 0, 0, 1, "f"},          // voiceless
      {"m", 0, 0, 0, 1, "0"},          // unknown: a consonant of sonority 1
      {"-", 0, 0, 0, 1, ""},           // boundaries have no features
      {"abcdefghij", 1, 1, 0, 5, "0"}, // compared on its first 8 characters
      {"abcdefgh3", 1, 1, 0, 5, "0"},  //
      {"abcdefg1", 0, 0, 0, 1, "0"},   // "abcdefg" is no phone
  };
  for (const Case &c : cases) {
    val *pos = list_of(c.element);
    EXPECT_EQ(phlist_is_vowel(&set_, pos), c.vowel) << c.element;
    EXPECT_EQ(phlist_has_vowel_value(&set_, pos), c.vowel_value) << c.element;
    EXPECT_EQ(phlist_is_silence(&set_, pos), c.silence) << c.element;
    EXPECT_EQ(phlist_sonority(&set_, pos), c.sonority) << c.element;
    EXPECT_STREQ(phlist_feature(&set_, pos, "ctype"), c.ctype) << c.element;
    tval_release(pos);
  }
  // A null position is not a vowel and has the empty string for every feature.
  EXPECT_EQ(phlist_is_vowel(&set_, nullptr), 0);
  EXPECT_STREQ(phlist_feature(&set_, nullptr, "vc"), "");
}

// Each phlist_ query looks only at the head of the position it gets, so the list is walked with
// tval_tail. The walk checks w as glide (g), n as nasal, s as fricative (f), k as plosive (p) and
// r as rhotic (r).
TEST_F(PhonesetTest, ConsonantTypes) {
  val *list = list_of("w n s k r aa");
  const val *p = list;
  EXPECT_EQ(phlist_is_glide(&set_, p), 1);
  p = tval_tail(p);
  EXPECT_EQ(phlist_is_nasal(&set_, p), 1);
  p = tval_tail(p);
  EXPECT_EQ(phlist_is_fricative(&set_, p), 1);
  EXPECT_EQ(phlist_is_plosive(&set_, p), 0);
  p = tval_tail(p);
  EXPECT_EQ(phlist_is_plosive(&set_, p), 1);
  p = tval_tail(p);
  EXPECT_EQ(phlist_is_rhotic(&set_, p), 1);
  p = tval_tail(p);
  EXPECT_EQ(phlist_is_glide(&set_, p) + phlist_is_nasal(&set_, p) + phlist_is_rhotic(&set_, p), 0);
  tval_release(list);
}

// Syllables are runs between "-" boundaries. "- aa - - t" counts 2 because the empty runs before
// the first "-" and between the two "-" are not counted.
TEST_F(PhonesetTest, StressAndSyllables) {
  val *list = list_of("k aa - t iy - s");
  EXPECT_EQ(phlist_count_syllables(list), 3);
  EXPECT_EQ(phlist_has_stress(list), 0);
  // Syllable 1 is the second one, "t iy". Its vowel iy gets digit 2.
  phlist_set_syl_stress(&set_, list, 1, 2);
  EXPECT_EQ(list_text(list), "k aa - t iy2 - s");
  phlist_set_syl_stress(&set_, list, 0, 0); // digit 0 changes nothing
  EXPECT_EQ(list_text(list), "k aa - t iy2 - s");
  EXPECT_EQ(phlist_has_stress(list), 1);
  // phlist_add_stress changes only the head element. Digit 0 leaves "aa" as it is.
  phlist_add_stress(list, 1);
  phlist_add_stress(tval_tail(list), 0);
  EXPECT_EQ(list_text(list), "k1 aa - t iy2 - s");
  // Stripping touches only the head element it is given, so iy2, four tails along, needs its own
  // call.
  phlist_strip_stress(list);
  phlist_strip_stress(tval_tail(tval_tail(tval_tail(tval_tail(list)))));
  EXPECT_EQ(list_text(list), "k aa - t iy - s");
  EXPECT_EQ(phlist_syl_has_vowel(&set_, list), 1);
  // Five tails land on the last "-". The syllable "s" that follows has no vowel.
  EXPECT_EQ(phlist_syl_has_vowel(&set_, tval_tail(tval_tail(tval_tail(tval_tail(tval_tail(list)))))), 0);
  EXPECT_EQ(phlist_count_syllables(nullptr), 0);
  tval_release(list);

  list = list_of("- aa - - t");
  EXPECT_EQ(phlist_count_syllables(list), 2);
  tval_release(list);

  // A shared element survives being replaced in one list.
  val *shared = tval_from_string("aa");
  val *a = tval_pair(shared, nullptr);
  val *b = tval_pair(shared, nullptr);
  phlist_add_stress(a, 1);
  EXPECT_STREQ(tval_to_string(tval_head(b)), "aa");
  tval_release(a);
  tval_release(b);
}

TEST_F(PhonesetTest, Syllabify) {
  // A lambda without captures converts to the plain function pointer phlist_boundary_fn needs.
  // Returning 1 always places the boundary right after the vowel.
  int (*always)(const phoneset *, const val *) = [](const phoneset *, const val *) { return 1; };
  struct Case {
    const char *phones;
    phlist_boundary_fn test;
    const char *result;
  } cases[] = {
      {"aa t iy", nullptr, "aa t - iy"},                 // boundary before the vowel
      {"aa s t r iy", nullptr, "aa s - t r iy"},         // rising sonority s t r
      {"aa s t r iy", always, "aa - s t r iy"},          // the caller's test
      {"aa n t s", nullptr, "aa n t s"},                 // no boundary in a final cluster
      {"aa pau aa", nullptr, "aa - pau aa"},             // always one before silence
      {"k pau", nullptr, "k - pau"},                     //
      {"d aa t lx", nullptr, "d aa t - lx"},             // syllabic l
      {"aa iy", nullptr, "aa - iy"},                     //
      {"aa - t iy", nullptr, "aa - t iy"},               // an existing boundary clears the vowel
      {"aa", nullptr, "aa"},                             //
      {"", nullptr, ""},                                 //
      {"abcdefghij t aa", nullptr, "abcdefghij t - aa"}, // long names: first 8 characters
  };
  for (const Case &c : cases)
    EXPECT_EQ(syllabify(c.phones, c.test), c.result) << c.phones;
}

TEST_F(PhonesetTest, InsertBoundary) {
  val *list = list_of("a b");
  // The "-" goes in after the head element, and the new pair is returned. Calling this again on
  // the last pair appends a boundary at the end.
  val *dash = phlist_insert_boundary(list);
  EXPECT_STREQ(tval_to_string(tval_head(dash)), "-");
  EXPECT_EQ(list_text(list), "a - b");
  phlist_insert_boundary(tval_tail(dash));
  EXPECT_EQ(list_text(list), "a - b -");
  tval_release(list);
}

TEST_F(PhonesetTest, UtterancePhoneset) {
  utterance *u = utt_create();
  // utt_phoneset reaches the phoneset through the "phoneset" feature of the item's utterance.
  feats_put(u->feats, "phoneset", tval_from_phoneset(&set_));
  item *i = rel_append(utt_relation_add(u, "Segment"), nullptr);
  EXPECT_EQ(utt_phoneset(i), &set_);
  utt_destroy(u);

  // A freshly created phoneset has no phones, so every lookup gives -1. phoneset_free also accepts
  // null.
  phoneset *ps = phoneset_create();
  EXPECT_EQ(ps->num_phones, 0);
  EXPECT_EQ(phoneset_find_phone(ps, "aa"), -1);
  phoneset_free(ps);
  phoneset_free(nullptr);
}

TEST(PhonesetDeathTest, MissingPhonesetEndsTheProcess) {
  utterance *u = utt_create();
  item *i = rel_append(utt_relation_add(u, "Segment"), nullptr);
  // The process exits with status 255. The message names the type actually found: -1 when the
  // feature is absent, 1 for an int.
  EXPECT_EXIT(utt_phoneset(i), testing::ExitedWithCode(255), "VAL: tried to access phoneset in -1 type val");
  feats_put_int(u->feats, "phoneset", 3);
  EXPECT_EXIT(utt_phoneset(i), testing::ExitedWithCode(255), "VAL: tried to access phoneset in 1 type val");
  utt_destroy(u);
}

} // namespace
