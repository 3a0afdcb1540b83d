// Descriptors packed the way the engine unpacks them, and the generated
// diphone source.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "record_tables.h"

namespace voicebuild {
namespace {

// Only the phone, stress and duration vary. The phone also fills syl_vowel, so records built with
// different phones differ in two text fields while every other field is fixed.
UnitDescriptor record(const char *phone, std::uint8_t stress, float duration) {
  UnitDescriptor d{};
  d.duration = duration;
  d.phone_pp = "pau";
  d.phone_p = "hh";
  d.phone = phone;
  d.phone_n = "l";
  d.phone_nn = nullptr; // printed and packed as "0"
  d.pos_in_syl = 2;
  d.pos_in_syl_back = 1;
  d.syl_stress = stress;
  d.syl_num_phones = 2;
  d.ssyl_to = 7;
  d.syl_vowel = phone;
  d.next_syl_num_phones = 3;
  d.word_gpos = "content";
  d.word_pos_in_phrase_back = 4;
  d.next_word_gpos = "in";
  d.phrase_pos_in_utt = 1;
  d.phrase_endtone = "L";
  d.next_phrase_num_words = 9;
  return d;
}

// Packs two records and reads them back. The second one is checked field by field, and the first
// one's acoustics are checked because only the first was given set values.
TEST(RecordTables, PackedDescriptorsUnpackToTheRecords) {
  DiphoneTables t;
  DescriptorPacker p(t);
  Acoustics a;
  a.a = 87;
  a.b = 70;
  a.c = 195;
  a.d = -3;
  a.spectral[0] = 130;
  a.spectral[15] = 99;
  // add returns the index of the descriptor it appended, so the first call gives 0 and the second
  // gives 1. The second record gets default acoustics.
  EXPECT_EQ(p.add(record("ax", 0, 0.05f), a), 0);
  EXPECT_EQ(p.add(record("ow", 1, 0.12f), {}), 1);
  // Each record takes exactly kDescriptorSize bytes of the flat descriptors buffer.
  ASSERT_EQ(t.descriptors.size(), 2u * kDescriptorSize);
  UnitDescriptor u = unpack_descriptor(t, 1);
  EXPECT_STREQ(u.phone, "ow");
  EXPECT_STREQ(u.phone_p, "hh");
  // A null text comes back as the text "0", not as null.
  EXPECT_STREQ(u.phone_nn, "0");
  EXPECT_STREQ(u.syl_vowel, "ow");
  EXPECT_STREQ(u.word_gpos, "content");
  EXPECT_STREQ(u.next_word_gpos, "in");
  EXPECT_STREQ(u.phrase_endtone, "L");
  EXPECT_EQ(u.syl_stress, 1);
  EXPECT_EQ(u.ssyl_to, 7);
  EXPECT_EQ(u.pos_in_syl, 2);
  EXPECT_EQ(u.word_pos_in_phrase_back, 4);
  EXPECT_EQ(u.next_phrase_num_words, 9);
  EXPECT_FLOAT_EQ(u.duration, 0.12f);
  Acoustics back = descriptor_acoustics(t, 0);
  EXPECT_EQ(back.a, 87);
  EXPECT_EQ(back.b, 70);
  EXPECT_EQ(back.c, 195);
  EXPECT_EQ(back.d, -3);
  EXPECT_EQ(back.spectral, a.spectral);
  // Both records share their word and phrase parts.
  std::uint32_t word0;
  std::uint32_t word1;
  // The byte buffer promises no alignment for a uint32_t, so the value is read with memcpy. The
  // second descriptor starts kDescriptorSize bytes after the first, at the same offset 12 within
  // it.
  std::memcpy(&word0, t.descriptors.data() + 12, 4);
  std::memcpy(&word1, t.descriptors.data() + kDescriptorSize + 12, 4);
  EXPECT_EQ(word0, word1);
}

// Each new phone name adds texts. Adding all 300 distinct names, on top of the fixed texts of
// record, must raise std::runtime_error at some add, and the test does not check which one.
TEST(RecordTables, RefusesMoreThan256Texts) {
  DiphoneTables t;
  DescriptorPacker p(t);
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++)
    names.push_back("p" + std::to_string(i));
  EXPECT_THROW(
      {
        for (const std::string &n : names)
          p.add(record(n.c_str(), 0, 0.1f), {});
      },
      std::runtime_error);
}

// Three identical records give descriptors 0, 1 and 2. The rows are then set by hand: "ax-ax" has
// two candidates and "ax-l" has one, so there are three candidates in all.
TEST(RecordTables, SourceNamesEveryRowAndCandidate) {
  DiphoneTables t;
  t.identifier = 1234;
  DescriptorPacker p(t);
  for (int i = 0; i < 3; i++)
    p.add(record("ax", 0, 0.1f), {});
  t.rows = {{"ax-ax", {{0, 0}, {1, 1}}}, {"ax-l", {{1, 1}}}};
  std::ostringstream s;
  write_diphone_source(s, t);
  std::string src = s.str();
  EXPECT_NE(src.find("brena_dp_identifier = 1234;"), std::string::npos);
  // The count is the number of rows, here 2.
  EXPECT_NE(src.find("brena_dp_count = 2;"), std::string::npos);
  // Candidates name their descriptors by byte offset: constant data, no
  // address for the loader to fill in.
  EXPECT_NE(src.find("{0,0},{1,44},{1,44},"), std::string::npos);
  EXPECT_EQ(src.find("brena_dp_descriptors+"), std::string::npos);
  // The one candidate of "ax-l" is the third in the flat list, so its row points at index 2.
  EXPECT_NE(src.find("{\"ax-l\", 1, brena_dp_candidates + 2}"), std::string::npos);
  DiphoneTables empty;
  // A table with no rows or descriptors is refused. Reusing s is harmless because only the throw
  // is checked.
  EXPECT_THROW(write_diphone_source(s, empty), std::runtime_error);
}

} // namespace
} // namespace voicebuild
