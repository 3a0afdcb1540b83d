// Compiled lexicon lookups over small blobs built by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexicon_internal.h"
#include "tavro/core/heap.h"
#include "tavro/core/lexicon.h"
#include "tavro/core/lts.h"
#include "tavro/testsupport/val_text.h"

namespace {

using testsupport::list_text;

// Phone codes of the test lexicon.
const char *const kPhones[] = {nullptr, "-", "k", "ae1", "t",   "s",   "d",
                               "ao1",   "g", "l", "eh1", "iy1", "ey1", "x"};

struct BlobEntry {
  std::vector<unsigned char> codes;
  std::string key; // as stored (plain text or fragment bytes)
};

// The blob of entries given in their sorted order.
std::vector<unsigned char> make_blob(const std::vector<BlobEntry> &entries) {
  std::vector<unsigned char> blob{0};
  for (const BlobEntry &e : entries) {
    blob.insert(blob.end(), e.codes.begin(), e.codes.end());
    blob.push_back(0xFF);
    blob.insert(blob.end(), e.key.begin(), e.key.end());
    blob.push_back(0);
  }
  return blob;
}

class LexiconTest : public testing::Test {
protected:
  void use(const std::vector<BlobEntry> &entries) {
    blob_ = make_blob(entries);
    lex_.name = "test";
    lex_.data = blob_.data();
    lex_.num_bytes = static_cast<std::int32_t>(blob_.size());
    lex_.phone_table = kPhones;
  }

  std::string lookup(const char *word, const char *pos) {
    val *list = lex_lookup(&lex_, word, pos);
    std::string text = list == nullptr ? "<null>" : list_text(list);
    tval_release(list);
    return text;
  }

  std::vector<unsigned char> blob_;
  lexicon lex_{};
};

TEST_F(LexiconTest, PartOfSpeechPreference) {
  use({
      {{12}, "0a"},
      {{2, 3, 4}, "ncat"},
      {{2, 3, 4, 5}, "vcat"},
      {{6, 7, 8}, "0dog"},
      {{9, 10, 6}, "nlead"},
      {{9, 11, 6, 1, 4}, "0lead"},
      {{9, 11, 6}, "vlead"},
  });
  struct Case {
    const char *word;
    const char *pos;
    const char *phones;
  } cases[] = {
      {"lead", nullptr, "l iy1 d - t"}, // the entry coded "0" wins, boundaries as stored
      {"lead", "v", "l iy1 d"},         //
      {"lead", "n", "l eh1 d"},         //
      {"lead", "x", "l eh1 d"},         // no such part of speech: the word's first entry
      {"lead", "", "l iy1 d - t"},      // an empty part of speech is "0"
      {"cat", nullptr, "k ae1 t"},      // no "0" entry: the first one
      {"cat", "v", "k ae1 t s"},        //
      {"a", nullptr, "ey1"},            // the first entry of the blob
      {"dog", "n", "d ao1 g"},          //
      {"cats", nullptr, "<null>"},      //
      {"", nullptr, "<null>"},          //
      {"aa", nullptr, "<null>"},        //
  };
  for (const Case &c : cases)
    EXPECT_EQ(lookup(c.word, c.pos), c.phones) << c.word << " " << (c.pos ? c.pos : "null");

  EXPECT_EQ(lex_has_word(&lex_, "cat", nullptr), 0); // only "n" and "v" entries
  EXPECT_EQ(lex_has_word(&lex_, "cat", "v"), 1);
  EXPECT_EQ(lex_has_word(&lex_, "cat", "x"), 0);
  EXPECT_EQ(lex_has_word(&lex_, "lead", nullptr), 1);
  EXPECT_EQ(lex_has_word(&lex_, "dogs", nullptr), 0);

  char pos[8] = {};
  EXPECT_EQ(lex_all_pos(&lex_, "lead", pos, 8), 3);
  EXPECT_EQ(std::string(pos, 3), "n0v");
  char two[2] = {};
  EXPECT_EQ(lex_all_pos(&lex_, "lead", two, 2), 3);
  EXPECT_EQ(std::string(two, 2), "n0");
  EXPECT_EQ(lex_all_pos(&lex_, "dogs", pos, 8), 0);

  int at = lex_find_entry(&lex_, "vcat");
  ASSERT_GT(at, 0);
  EXPECT_EQ(blob_[at - 1], 0xFF);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&blob_[at])), "vcat");
  EXPECT_EQ(lex_find_entry(&lex_, "0zebra"), -1);
}

TEST_F(LexiconTest, AddendaComeFirst) {
  use({{{2, 3, 4}, "ncat"}});
  const char *const a0[] = {"vcat", nullptr}; // no phones: does not stop the search
  const char *const a1[] = {"vcat", "k", "ae1", "t", "-", "x", nullptr};
  const char *const a2[] = {"0dog", "d", "ao1", "g", nullptr};
  const char *const *const addenda[] = {a0, a1, a2, nullptr};
  lex_.addenda = addenda;
  EXPECT_EQ(lookup("cat", "v"), "k ae1 t - x");
  EXPECT_EQ(lookup("cat", nullptr), "k ae1 t - x"); // "0" matches any addenda entry
  EXPECT_EQ(lookup("cat", "n"), "k ae1 t");         // falls through to the blob
  EXPECT_EQ(lookup("dog", "v"), "<null>");          // addenda "0" answers "0" queries only
  EXPECT_EQ(lex_has_word(&lex_, "cat", nullptr), 1);
  EXPECT_EQ(lex_has_word(&lex_, "dog", "n"), 0);

  char pos[8] = {};
  EXPECT_EQ(lex_all_pos(&lex_, "cat", pos, 8), 3);
  EXPECT_EQ(std::string(pos, 3), "vvn");
}

TEST_F(LexiconTest, AddendaOnly) {
  const char *const a0[] = {"0the", "dh", "ax", nullptr};
  const char *const *const addenda[] = {a0, nullptr};
  lex_.addenda = addenda;
  lex_.phone_table = kPhones;
  EXPECT_EQ(lookup("the", nullptr), "dh ax");
  EXPECT_EQ(lookup("cat", nullptr), "<null>");
  EXPECT_EQ(lex_find_entry(&lex_, "0cat"), -1);
}

TEST_F(LexiconTest, KeysOf63And64Characters) {
  std::string w62(62, 'x');
  std::string w63(63, 'x');
  use({{{2}, "0" + w62}, {{4}, "0" + w63}, {{6}, "0y"}});
  EXPECT_EQ(lookup(w62.c_str(), nullptr), "k");      // a 63-character key fits
  EXPECT_EQ(lookup(w63.c_str(), nullptr), "<null>"); // a 64-character key is never found...
  EXPECT_EQ(lookup("y", nullptr), "d");              // ...nor does it disturb the search
}

TEST_F(LexiconTest, CodedKeysAndPhoneGroups) {
  // Fragment bytes: 1 "0", 2 "ca", 3 "t", 4 "x" * 20, 5 "n".
  std::string x20(20, 'x');
  const char *fragments[256] = {nullptr, "0", "ca", "t", x20.c_str(), "n"};
  // Group codes: 1 -> k ae1, 2 -> t, 3 -> s.
  const unsigned char g1[] = {2, 3, 0}, g2[] = {4, 0}, g3[] = {5, 0};
  const unsigned char *groups[256] = {nullptr, g1, g2, g3};
  std::string long62 = std::string("\x01") + "\x04\x04\x04" + "\x03"; // "0" + 60 x + "t": 62
  std::string long63 = std::string("\x01") + "\x04\x04\x04" + "\x02"; // "0" + 60 x + "ca": 63, cut
  use({{{1, 2}, "\x01\x02\x03"}, {{1, 2, 3}, "\x05\x02\x03"}, {{3}, long63}, {{2}, long62}});
  lex_.key_fragments = fragments;
  lex_.phone_groups = groups;
  EXPECT_EQ(lookup("cat", nullptr), "k ae1 t");
  EXPECT_EQ(lookup("cat", "n"), "k ae1 t s");
  EXPECT_EQ(lookup((std::string(60, 'x') + "t").c_str(), nullptr), "t");
  // The 63-character key is cut at 61 characters and answers no query.
  EXPECT_EQ(lookup((std::string(60, 'x') + "ca").c_str(), nullptr), "<null>");
  EXPECT_EQ(lookup(std::string(60, 'x').c_str(), nullptr), "<null>");
}

TEST_F(LexiconTest, LetterToSoundFallback) {
  use({{{2, 3, 4}, "0cat"}});
  // One rule: every letter is "t".
  const unsigned char rules[] = {255, 1, 0, 0, 0, 0};
  std::vector<std::uint16_t> index(26, 0);
  const char *const phones[] = {"epsilon", "t", nullptr};
  LtsRuleSet lts{"rules", index.data(), rules, phones, 1, 1, nullptr};
  lex_.lts_rule_set = &lts;
  EXPECT_EQ(lookup("cat", nullptr), "k ae1 t");
  EXPECT_EQ(lookup("ox", nullptr), "t t");
  EXPECT_EQ(lex_has_word(&lex_, "ox", nullptr), 0); // rules are no entries
}

TEST(LexiconRecord, CreateAndFree) {
  lexicon *lex = lex_create();
  EXPECT_EQ(lex_lookup(lex, "a", nullptr), nullptr);
  lex->data = static_cast<unsigned char *>(heap_alloc(4)); // the free releases the blob too
  lex->num_bytes = 4;
  lex_free(lex);
  lex_free(nullptr);
  EXPECT_EQ(lex_lookup(nullptr, "a", nullptr), nullptr);
}

} // namespace
