// Letter-to-sound rules over a small hand-made rule set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lts_internal.h"
#include "tavro/core/lts.h"
#include "tavro/testsupport/val_text.h"

namespace {

using testsupport::list_text;

struct Rule {
  int position; // 255: leaf
  int value;
  int yes;
  int no;
};

// Context width 2: the window is two letters before, two after, then the
// feature string (positions 4 on).
class LtsTest : public testing::Test {
protected:
  void SetUp() override {
    const Rule rules[] = {
        {255, 0, 0, 0}, // 0: epsilon (letters without a tree)
        {1, '#', 2, 3}, // 1: "a": first letter of the word?
        {255, 1, 0, 0}, // 2:   "ax0-l"
        {255, 2, 0, 0}, // 3:   "aa1"
        {0, '0', 5, 6}, // 4: "b": padding zero two places before?
        {255, 3, 0, 0}, // 5:   "p"
        {255, 4, 0, 0}, // 6:   "b"
        {4, 'n', 8, 9}, // 7: "d": feature "n"?
        {255, 5, 0, 0}, // 8:   "d0"
        {255, 6, 0, 0}, // 9:   "t"
        {255, 7, 0, 0}, // 10: "e": "iy0"
    };
    for (const Rule &r : rules) {
      bytes_.push_back(static_cast<unsigned char>(r.position));
      bytes_.push_back(static_cast<unsigned char>(r.value));
      bytes_.push_back(static_cast<unsigned char>(r.yes & 0xFF));
      bytes_.push_back(static_cast<unsigned char>(r.yes >> 8));
      bytes_.push_back(static_cast<unsigned char>(r.no & 0xFF));
      bytes_.push_back(static_cast<unsigned char>(r.no >> 8));
    }
    index_.assign(26, 0);
    index_['a' - 'a'] = 1;
    index_['b' - 'a'] = 4;
    index_['d' - 'a'] = 7;
    index_['e' - 'a'] = 10;
    set_.name = "test";
    set_.letter_index = index_.data();
    set_.rules = bytes_.data();
    set_.phone_table = phones_;
    set_.context_width = 2;
    set_.feature_length = 2;
  }

  std::string apply(const char *word, const char *feats = "") {
    return testsupport::take_list_text(lts_apply_rules(word, feats, &set_));
  }

  std::vector<unsigned char> bytes_;
  std::vector<std::uint16_t> index_;
  const char *phones_[9] = {"epsilon", "ax0-l", "aa1", "p", "b", "d0", "t", "iy0", nullptr};
  LtsRuleSet set_{};
};

TEST_F(LtsTest, Words) {
  struct Case {
    const char *word;
    const char *feats;
    const char *phones;
  } cases[] = {
      {"ab", "", "ax l b"}, // joined pair split in order, "ax0" loses its "0"
      {"ba", "", "p aa1"},  // the first letter's window starts "0#"
      {"bb", "", "p b"},    //
      {"c", "", ""},        // epsilon gives nothing: null
      {"", "", ""},         // empty word: null
      {"Ab", "", "b"},      // no letter table: upper case gives nothing
      {"b1b", "", "p b"},   // nor does a digit
      {"d", "n", "d"},      // feature string read at window position 4; "d0" loses its "0"
      {"d", "", "t"},       //
      {"d", nullptr, "t"},  //
      {"d", "xn", "t"},     // cut to feature_length - 1 characters: "x"
      {"e", "", "iy"},      //
      {"cab", "", "aa1 b"}, // "a" after "c" is not word-initial
  };
  for (const Case &c : cases)
    EXPECT_EQ(apply(c.word, c.feats), c.phones) << c.word;
}

TEST_F(LtsTest, TreeWalk) {
  EXPECT_EQ(lts_walk_tree(&set_, 1, "0#b#", 4), 1);
  EXPECT_EQ(lts_walk_tree(&set_, 1, "#bx#", 4), 2);
  EXPECT_EQ(lts_walk_tree(&set_, 7, "0#0#", 4), 6); // position 4 lies past the window: reads 0
}

TEST_F(LtsTest, LetterTable) {
  const char *letters[] = {"", "", "", "a", "b", nullptr};
  std::vector<std::uint16_t> index = {1, 4};
  set_.letter_table = letters;
  set_.letter_index = index.data();
  EXPECT_EQ(apply("ba"), "p aa1");
  EXPECT_EQ(apply("bd"), "p"); // "d" has no entry

  val *list = tval_pair(tval_from_string("b"), tval_pair(tval_from_string("a"), nullptr));
  val *phones = lts_apply_letters(list, "", &set_);
  EXPECT_EQ(list_text(phones), "p aa1");
  tval_release(phones);
  tval_release(list);

  list = tval_pair(tval_from_string("b"),
                   tval_pair(tval_from_string("x"), tval_pair(tval_from_string("a"), nullptr)));
  phones = lts_apply_letters(list, "", &set_);
  EXPECT_EQ(list_text(phones), "p"); // "x" ends the word
  tval_release(phones);
  tval_release(list);
}

TEST(LtsRecord, CreateAndFree) {
  LtsRuleSet *r = lts_rules_create();
  EXPECT_EQ(r->rules, nullptr);
  EXPECT_EQ(lts_apply_rules("a", "", r), nullptr);
  lts_rules_free(r);
  lts_rules_free(nullptr);
  val *v = lts_phone_value("ey0");
  EXPECT_STREQ(tval_to_string(v), "ey");
  tval_release(v);
  v = lts_phone_value("00");
  EXPECT_STREQ(tval_to_string(v), "0"); // only one "0" goes
  tval_release(v);
}

} // namespace
