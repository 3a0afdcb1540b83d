// Word-list lexicon text files and phone strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tavro/core/phoneset.h"
#include "tavro/core/wordlist.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/val_text.h"

namespace {

using testsupport::list_text;

// Every entry as "key: phones", joined by "; ".
std::string entries_of(const val *list) {
  std::string out;
  // Walks the list by tails. Each head is one entry: its head is the key and its tail is the phone
  // list. So a key "0cat" with phones k ae1 t prints as "0cat: k ae1 t".
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    const val *entry = tval_head(p);
    // The separator is added only when text is already present, so one entry gets none and an
    // empty list yields an empty string.
    out += (out.empty() ? "" : "; ") + std::string(tval_to_string(tval_head(entry))) + ": " +
           list_text(tval_tail(entry));
  }
  return out;
}

// The outcome of one wordlist_read call: the entries as text and everything written to stderr
// during the read.
struct ReadResult {
  std::string entries; // "<null>" for a refused file
  std::string messages;
};

ReadResult read_text(const char *text) {
  TokenStream *ts = tstream_open_string(text);
  // Capture starts only after the stream is open, so the messages hold just what wordlist_read
  // writes. GetCapturedStderr below must end every capture begun here.
  testing::internal::CaptureStderr();
  val *list = wordlist_read(ts);
  ReadResult r{list == nullptr ? "<null>" : entries_of(list), testing::internal::GetCapturedStderr()};
  // The entries were already turned into strings, so the list can be released before the result is
  // returned.
  tval_release(list);
  tstream_close(ts);
  return r;
}

TEST(PhoneStrings, Split) {
  struct Case {
    const char *text;
    const char *phones;
    int length;
  } cases[] = {
      {"k|ae1|t", "k ae1 t", 3},   //
      {"k ae1-t", "k ae1 - t", 4}, // "-" is an element of its own
      {"||k||-|", "k -", 2},       //
      {"ax0-l", "ax0 - l", 3},     //
      {"", "", 0},                 //
      {"a\tb", "a\tb", 1},         // only blanks and "|" separate
  };
  // Each case checks both the joined text and the element count. The tab case shows a tab stays
  // inside a phone, so "a\tb" is one element.
  for (const Case &c : cases) {
    val *list = phones_split_list(c.text);
    EXPECT_EQ(list_text(list), c.phones) << c.text;
    EXPECT_EQ(tval_list_length(list), c.length) << c.text;
    tval_release(list);
  }
}

TEST(WordList, Reading) {
  struct Case {
    const char *text;
    const char *entries;
    const char *messages;
  } cases[] = {
      {"TAVRO_Lexicon\n0cat k|ae1|t\nncat k|ae1|t|s\n", "0cat: k ae1 t; ncat: k ae1 t s", ""},
      {"TAVRO_Lexicon\n# a comment with words\n0a ey1\n", "0a: ey1", ""},
      {"TAVRO_Lexicon 0a ey1 # trailing comment 0b b\n0c s|iy1\n", "0a: ey1; 0c: s iy1", ""},
      {"TAVRO_Lexicon\n0a ey1-b|iy1\n", "0a: ey1 - b iy1", ""},
      {"TAVRO_Lexicon\n", "<null>", ""}, // no entries: the empty list
      {"TAVRO_Lexicon", "<null>", ""},
      {"", "<null>", "TAVRO_Lexicon: Missing file header\n"},
      {"# TAVRO_Lexicon\n0a ey1\n", "<null>", "TAVRO_Lexicon: Missing file header\n"},
      {"tavro_lexicon\n0a ey1\n", "<null>", "TAVRO_Lexicon: Missing file header\n"},
      {"TAVRO_Lexicon\n0a ey1\n0b\n", "<null>", "TAVRO_Lexicon: Incorrect token at line 3\n"},
      {"TAVRO_Lexicon\n0a ey1\n\n0b |\n", "<null>", "TAVRO_Lexicon: Incorrect token at line 4\n"},
  };
  for (const Case &c : cases) {
    // A header-only text and a refused text both give "<null>". Only the messages tell them apart:
    // empty for the first, a header or line error for the second.
    ReadResult r = read_text(c.text);
    EXPECT_EQ(r.entries, c.entries) << c.text;
    EXPECT_EQ(r.messages, c.messages) << c.text;
  }
}

TEST(WordList, Lookup) {
  // Keys are the part-of-speech letter followed by the word, with "0" for none. The text holds two
  // "0read" entries, and the cases expect the first to be found.
  TokenStream *ts = tstream_open_string("TAVRO_Lexicon\n0read r|iy1|d\nvread r|eh1|d\n0read x\n");
  val *list = wordlist_read(ts);
  // The list is used after the stream is closed, so it must not depend on the stream.
  tstream_close(ts);
  ASSERT_NE(list, nullptr);
  struct Case {
    const char *word;
    const char *pos;
    const char *phones; // null: not found
  } cases[] = {
      {"read", nullptr, "r iy1 d"}, // the first of two equal keys wins
      {"read", "", "r iy1 d"},      //
      {"read", "v", "r eh1 d"},     //
      {"read", "n", nullptr},       // keys must match exactly
      {"reads", nullptr, nullptr},  //
  };
  for (const Case &c : cases) {
    val *entry = wordlist_lookup(list, c.word, c.pos);
    if (c.phones == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.word;
      continue;
    }
    ASSERT_NE(entry, nullptr) << c.word;
    // The tail of a found entry is its phone list, as in entries_of.
    EXPECT_EQ(list_text(tval_tail(entry)), c.phones) << c.word;
  }
  tval_release(list);

  // A list that holds only a "v" entry: no part of speech finds nothing.
  ts = tstream_open_string("TAVRO_Lexicon vwind w|ih1|n|d");
  // Header and entry share one line here, as in the reading cases, so the list holds only "vwind".
  list = wordlist_read(ts);
  tstream_close(ts);
  // With no part of speech the lookup matches only the "0" key, so the "v" entry is not found.
  EXPECT_EQ(wordlist_lookup(list, "wind", nullptr), nullptr);
  EXPECT_NE(wordlist_lookup(list, "wind", "v"), nullptr);
  tval_release(list);
}

TEST(WordList, Files) {
  testsupport::TempDir dir;
  std::string path = dir.file("lexicon.txt");
  testsupport::write_file(path, "TAVRO_Lexicon\n0tavro t|aa1|-|v|r|ow0\n");
  val *list = wordlist_load(path.c_str());
  EXPECT_EQ(entries_of(list), "0tavro: t aa1 - v r ow0");
  tval_release(list);
  // Once the file is gone, loading it is expected to give null.
  std::remove(path.c_str());
  EXPECT_EQ(wordlist_load(path.c_str()), nullptr); // gone
}

} // namespace
