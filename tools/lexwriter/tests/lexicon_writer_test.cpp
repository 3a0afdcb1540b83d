// The lexicon writer: blob layout, the engine finding every key of written
// blobs of every size, and the data the writer refuses.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tavro/core/lexicon.h"
#include "tavro/lexwriter/lexicon_writer.h"
#include "tavro/lexwriter/writer_error.h"
#include "tavro/testsupport/val_text.h"
#include "tavro/testsupport/words.h"

namespace {

using lexwriter::LexEntry;
using testsupport::join;

using testsupport::take_list_text;

// Deterministic pseudo-random numbers.
struct Random {
  // Set only by the aggregate initialiser, e.g. Random{seed}; every call to next advances it.
  unsigned state;
  unsigned next(unsigned n) {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the sequence is fixed
    // for a given seed.
    state = state * 1103515245u + 12345u;
    // The high 16 bits are reduced to 0..n-1; n must not be zero.
    return (state >> 16) % n;
  }
};

// n entries of random words (shared prefixes, 1 to 3 parts of speech each)
// with phones, stress digits and boundaries.
std::vector<LexEntry> random_entries(int n, unsigned seed) {
  // 24 phones, the count drawn from below.
  static const char *const kPhones[] = {"aa", "ae", "ah", "b", "d", "eh", "f", "g",  "ih", "iy", "k", "l",
                                        "m",  "n",  "ow", "p", "r", "s",  "t", "uw", "v",  "w",  "z", "zh"};
  // Five part-of-speech characters; a word takes each at most once, so it never gets two entries
  // with the same key.
  static const char kPos[] = "0nv12";
  Random r{seed};
  std::vector<LexEntry> out;
  std::set<std::string> words;
  while (static_cast<int>(out.size()) < n) {
    // When entries exist, one draw in three starts the word with an earlier word, so keys share
    // prefixes; the second draw is made only in that case.
    std::string word =
        r.next(3) == 0 && !out.empty() ? out[r.next(static_cast<unsigned>(out.size()))].key.substr(1) : "";
    // 1 to 8 letters from 'a' to 'f' follow.
    int extra = 1 + static_cast<int>(r.next(8));
    for (int i = 0; i < extra; i++)
      word += static_cast<char>('a' + r.next(6)); // few letters: many shared prefixes
    // A word drawn twice is thrown away, and the random numbers spent on it stay spent.
    if (!words.insert(word).second)
      continue;
    std::string pos_order = kPos;
    // 1 to 3 parts of speech, though the loop also stops as soon as n entries exist.
    int pos_count = 1 + static_cast<int>(r.next(3));
    for (int k = 0; k < pos_count && static_cast<int>(out.size()) < n; k++) {
      char pos = pos_order[r.next(static_cast<unsigned>(pos_order.size()))];
      // The chosen part leaves pos_order, so the next draw for this word picks from the rest.
      pos_order.erase(pos_order.find(pos), 1);
      LexEntry e{std::string(1, pos) + word, {}};
      int phones = 1 + static_cast<int>(r.next(7));
      for (int p = 0; p < phones; p++) {
        std::string ph = kPhones[r.next(24)];
        // One phone in four gets a stress digit from 0 to 2.
        if (r.next(4) == 0)
          ph += static_cast<char>('0' + r.next(3));
        e.phones.push_back(ph);
        // One gap in five between phones gets a "-" boundary; none follows the last phone.
        if (p + 1 < phones && r.next(5) == 0)
          e.phones.push_back("-");
      }
      out.push_back(e);
    }
  }
  return out;
}

struct Variant {
  bool groups;
  bool coding;
};

// Compiles the entries under the given options and checks every lookup path; ASSERT returns from
// this helper at the first failure, which the caller detects.
void check_every_key(const std::vector<LexEntry> &entries, Variant v, int size) {
  lexwriter::LexiconOptions options;
  options.phone_groups = v.groups;
  options.key_coding = v.coding;
  lexwriter::LexiconImage image(lexwriter::compile_lexicon(entries, {}, options));
  lexicon *lex = image.record();
  std::string where =
      "size " + std::to_string(size) + (v.groups ? " groups" : "") + (v.coding ? " coding" : "");

  // Entries of each word in input order.
  std::map<std::string, std::vector<const LexEntry *>> by_word;
  for (const LexEntry &e : entries)
    by_word[e.key.substr(1)].push_back(&e);

  for (const LexEntry &e : entries) {
    std::string word = e.key.substr(1);
    std::string pos(1, e.key[0]);
    // Each entry must be found under its own part of speech, with exactly its phones.
    ASSERT_EQ(take_list_text(lex_lookup(lex, word.c_str(), pos.c_str())), join(e.phones))
        << where << " " << e.key;
    ASSERT_EQ(lex_has_word(lex, word.c_str(), pos.c_str()), 1) << where << " " << e.key;
  }
  for (const auto &[word, list] : by_word) {
    // No part of speech: the "0" entry, else the word's first entry.
    const LexEntry *want = list.front();
    std::string order;
    for (const LexEntry *e : list) {
      order += e->key[0];
      if (e->key[0] == '0')
        want = e;
    }
    ASSERT_EQ(take_list_text(lex_lookup(lex, word.c_str(), nullptr)), join(want->phones))
        << where << " " << word;
    // "x" is not one of the five parts, so the lookup falls back to the word's first entry.
    ASSERT_EQ(take_list_text(lex_lookup(lex, word.c_str(), "x")), join(list.front()->phones))
        << where << " " << word;
    // A word has at most 3 parts, so 8 bytes suffice; the result is read by count, not as a
    // terminated string.
    char out[8] = {};
    ASSERT_EQ(lex_all_pos(lex, word.c_str(), out, 8), static_cast<int>(list.size())) << where << " " << word;
    // lex_all_pos reports the parts in input order.
    ASSERT_EQ(std::string(out, list.size()), order) << where << " " << word;
    // Absent neighbours of the word.
    for (std::string absent : {word + "q", word.substr(0, word.size() - 1) + "z", std::string("a") + word}) {
      if (by_word.count(absent) != 0 || absent.empty())
        continue;
      // An absent word gives a null list, not an empty one.
      ASSERT_EQ(lex_lookup(lex, absent.c_str(), nullptr), nullptr) << where << " " << absent;
      ASSERT_EQ(lex_has_word(lex, absent.c_str(), "0"), 0) << where << " " << absent;
    }
  }
}

// Sizes 1 to 300, each with its own seed 1000 + size, under all four option sets: 1200 compiled
// lexicons.
TEST(LexiconWriter, EveryKeyIsFoundInBlobsOfEverySize) {
  const Variant variants[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (int size = 1; size <= 300; size++) {
    std::vector<LexEntry> entries = random_entries(size, 1000u + static_cast<unsigned>(size));
    for (Variant v : variants) {
      check_every_key(entries, v, size);
      // An ASSERT inside check_every_key only leaves the helper, so this check ends the test at
      // the first failure.
      if (HasFatalFailure())
        return;
    }
  }
}

// Traced: the phone table sorts to "", "-", "x", "y", codes 0 to 3; the blob opens with a 0 byte,
// then each record is its phone codes, 0xFF, the key bytes and a 0, with "na" (2 1 3) written
// before "0b" (3); the addendum "0c" stays out of the blob and the entry count.
TEST(LexiconWriter, BlobLayout) {
  lexwriter::CompiledLexicon c =
      lexwriter::compile_lexicon({{"0b", {"y"}}, {"na", {"x", "-", "y"}}}, {{"0c", {"z"}}});
  ASSERT_EQ(c.phone_table, (std::vector<std::string>{"", "-", "x", "y"}));
  std::vector<unsigned char> want = {0, 2, 1, 3, 0xFF, 'n', 'a', 0, 3, 0xFF, '0', 'b', 0};
  EXPECT_EQ(c.blob, want);
  EXPECT_EQ(c.entry_count, 2);
  ASSERT_EQ(c.addenda.size(), 1u);
  // Without options neither phone groups nor key fragments are made.
  EXPECT_TRUE(c.phone_groups.empty());
  EXPECT_TRUE(c.key_fragments.empty());

  lexwriter::LexiconImage image(c);
  // "c" is found only through the addenda.
  EXPECT_EQ(take_list_text(lex_lookup(image.record(), "c", nullptr)), "z"); // from the addenda
  EXPECT_EQ(take_list_text(lex_lookup(image.record(), "a", nullptr)), "x - y");
}

TEST(LexiconWriter, CodesAvoidZeroAndFF) {
  // Keys using 254 distinct bytes (0xFF among them) and 200 phones: every
  // phone-group and fragment code stays in 1..254.
  std::vector<LexEntry> entries;
  for (int i = 2; i <= 255; i++)
    entries.push_back({"0w" + std::string(1, static_cast<char>(i)), {"p" + std::to_string(i % 200)}});
  lexwriter::LexiconOptions options;
  options.phone_groups = true;
  options.key_coding = true;
  lexwriter::CompiledLexicon c = lexwriter::compile_lexicon(entries, {}, options);
  ASSERT_LE(c.phone_groups.size(), 255u);
  ASSERT_LE(c.key_fragments.size(), 255u);
  int boundaries = 0;
  // 254 entries give exactly one 0xFF each, so the key byte 0xFF of "w\xFF" must be written in
  // some other code.
  for (std::size_t i = 1; i < c.blob.size(); i++) {
    if (c.blob[i] == 0xFF)
      boundaries++;
  }
  EXPECT_EQ(boundaries, 254); // 0xFF only ends phones
  lexwriter::LexiconImage image(c);
  EXPECT_EQ(take_list_text(lex_lookup(image.record(), "w\xFF", nullptr)), "p55");
  EXPECT_EQ(take_list_text(lex_lookup(image.record(), "w\x02", nullptr)), "p2");

  // The keys' bytes 2 to 255 already cover '0' and 'w', so 0x01 raises the count of distinct key
  // bytes from 254 to 255.
  entries.push_back({"0w\x01", {"p1"}}); // a 255th distinct key byte
  EXPECT_THROW(lexwriter::compile_lexicon(entries, {}, options), lexwriter::WriterError);
}

TEST(LexiconWriter, FixedPhoneTable) {
  lexwriter::LexiconOptions options;
  // Codes are positions in this table: "-" is 1, "k" 2, "ae1" 3, "t" 4; "_epsilon_" at 0 is never
  // written.
  options.phone_table = {"_epsilon_", "-", "k", "ae1", "t"};
  lexwriter::CompiledLexicon c = lexwriter::compile_lexicon({{"0cat", {"k", "ae1", "-", "t"}}}, {}, options);
  std::vector<unsigned char> want = {0, 2, 3, 1, 4, 0xFF, '0', 'c', 'a', 't', 0};
  EXPECT_EQ(c.blob, want);
  EXPECT_EQ(c.phone_table, options.phone_table);
}

TEST(LexiconWriter, KeyLengthLimits) {
  std::string w62(62, 'a'), w61(61, 'a');
  // A plain key of 63 bytes (part plus 62 letters) is accepted; RefusedData shows 64 refused.
  lexwriter::LexiconImage plain(lexwriter::compile_lexicon({{"0" + w62, {"k"}}}, {}));
  EXPECT_EQ(take_list_text(lex_lookup(plain.record(), w62.c_str(), nullptr)), "k");
  lexwriter::LexiconOptions coded;
  coded.key_coding = true;
  // With key coding the longest accepted key is one byte shorter: 62 bytes, while 63 are refused.
  lexwriter::LexiconImage image(lexwriter::compile_lexicon({{"0" + w61, {"k"}}}, {}, coded));
  EXPECT_EQ(take_list_text(lex_lookup(image.record(), w61.c_str(), nullptr)), "k");
}

TEST(LexiconWriter, RefusedData) {
  lexwriter::LexiconOptions coded;
  coded.key_coding = true;
  lexwriter::LexiconOptions fixed;
  // Code 0 is not a usable phone code, so "k" cannot be written.
  fixed.phone_table = {"k", "t"}; // "k" only at code 0
  lexwriter::LexiconOptions fixed255;
  // 256 names put "k" at 255, outside the usable 1 to 254.
  fixed255.phone_table.assign(256, "x");
  fixed255.phone_table[255] = "k";
  std::vector<LexEntry> many_phones;
  // 255 distinct phones, one more than the 254 usable codes.
  for (int i = 0; i < 255; i++)
    many_phones.push_back({"0w" + std::to_string(i), {"p" + std::to_string(i)}});
  struct Case {
    std::vector<LexEntry> entries;
    std::vector<LexEntry> addenda;
    lexwriter::LexiconOptions options;
    const char *message;
  } cases[] = {
      {{{"", {"k"}}}, {}, {}, "entry with an empty key"},
      {{{"0a", {"k"}}, {"0a", {"t"}}}, {}, {}, "entry \"0a\": duplicate key"},
      {{{"0a", {}}}, {}, {}, "entry \"0a\": no phones"},
      {{{"0a", {"k", ""}}}, {}, {}, "entry \"0a\": empty phone name"},
      {{}, {{"0b", {""}}}, {}, "entry \"0b\": empty phone name"},
      {{{std::string("0a\0b", 4), {"k"}}}, {}, {}, "entry \"0a\\x00b\": key holds a zero byte"},
      {{{"0a\xFF", {"k"}}}, {}, {}, "entry \"0a\\xFF\": byte 0xFF in a plain key"},
      {{{"0" + std::string(63, 'a'), {"k"}}}, {}, {}, nullptr},
      {{{"0" + std::string(62, 'a'), {"k"}}}, {}, coded, nullptr},
      {{{"0a", {"k"}}},
       {},
       fixed,
       "entry \"0a\": phone \"k\" has no usable code (1 to 254) in the phone table"},
      {{{"0a", {"k"}}},
       {},
       fixed255,
       "entry \"0a\": phone \"k\" has no usable code (1 to 254) in the phone table"},
      {{{"0a", {"q"}}},
       {},
       fixed,
       "entry \"0a\": phone \"q\" has no usable code (1 to 254) in the phone table"},
      {many_phones, {}, {}, "more than 254 phones"},
  };
  int i = 0;
  for (const Case &c : cases) {
    try {
      lexwriter::compile_lexicon(c.entries, c.addenda, c.options);
      ADD_FAILURE() << "case " << i << " accepted";
    } catch (const lexwriter::WriterError &e) {
      // A null message marks the key-length cases, whose text is checked only for "key longer
      // than".
      if (c.message != nullptr)
        EXPECT_STREQ(e.what(), c.message) << "case " << i;
      else
        EXPECT_NE(std::string(e.what()).find("key longer than"), std::string::npos) << "case " << i;
    }
    // Counts cases so a failure names its position in the list.
    i++;
  }
}

} // namespace
