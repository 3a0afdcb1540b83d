// Target and join costs against hand-computed values, and the steps of the
// candidate graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "enus_units.h"

namespace {

// A vowel "aa" inside a word and a phrase; units and targets start equal.
UnitDescriptor base() {
  // The descriptor is value-initialised first, so fields not set here are zero or null. Unit and
  // target both come from this function, so each case costs only what its edit changes, and the
  // unedited pair costs 0.
  UnitDescriptor d{};
  d.duration = 0.1f;
  d.phone_pp = "k";
  d.phone_p = "t";
  d.phone = "aa";
  d.phone_n = "n";
  d.phone_nn = "ax";
  d.pos_in_syl = 2;
  d.pos_in_syl_back = 2;
  d.prev_syl_stress = 0;
  d.syl_stress = 1;
  d.syl_pos_in_word = 1;
  d.syl_pos_in_word_back = 2;
  d.syl_in = 3;
  d.syl_out = 4;
  d.ssyl_from = 2;
  d.ssyl_to = 1;
  d.syl_vowel = "aa";
  d.next_syl_stress = 0;
  d.prev_word_gpos = "det";
  d.word_gpos = "content";
  d.word_num_syls = 2;
  d.word_pos_in_phrase = 2;
  d.word_pos_in_phrase_back = 2;
  d.next_word_gpos = "in";
  d.next_word_num_syls = 1;
  d.phrase_num_words = 4;
  d.phrase_pos_in_utt = 1;
  d.phrase_pos_in_utt_back = 1;
  d.phrase_endtone = "L";
  d.ph_vc = "+";
  d.ph_cvox = "0";
  d.ph_ctype = "0";
  return d;
}

// Only the phone and its class fields change. The context fields keep base's values, so a
// consonant keeps the neighbours of the vowel.
void consonant(UnitDescriptor &d, const char *phone, const char *cvox, const char *ctype) {
  d.phone = phone;
  d.ph_vc = "-";
  d.ph_cvox = cvox;
  d.ph_ctype = ctype;
}

using Edit = std::function<void(UnitDescriptor &unit, UnitDescriptor &target)>;

struct HalfCase {
  const char *what;
  Edit edit;
  int cost; // trunc(0.4 x I), I worked out in the comment
};

TEST(EnusTargetCost, HalfContextCostTable) {
  // Each cost is the integer part of 0.4 times the sum named in the case. For example, 3 + 7 = 10
  // gives 4, 5 + 1000 = 1005 gives 402, and 250 x 8 + 8 = 2008 gives 803.
  HalfCase cases[] = {
      {"equal", [](UnitDescriptor &, UnitDescriptor &) {}, 0},
      {"pp and n differ: 3 + 7 = 10",
       [](UnitDescriptor &u, UnitDescriptor &) {
         u.phone_pp = "s";
         u.phone_n = "m";
       },
       4},
      {"target r, p differs: 7 x 3 = 21",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         consonant(t, "r", "+", "g");
         consonant(u, "r", "+", "g");
         u.phone_p = "d";
       },
       8},
      {"vowel before r, nn differs: 3 x 6 = 18",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         t.phone_n = "r";
         u.phone_n = "r";
         u.phone_nn = "iy";
       },
       7},
      {"consonant after r, nn differs: 3 x 3 = 9",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         consonant(t, "n", "+", "n");
         consonant(u, "n", "+", "n");
         t.phone_p = "r";
         u.phone_p = "r";
         u.phone_nn = "iy";
       },
       3},
      {"vowel stress differs: 5 + 1000", [](UnitDescriptor &u, UnitDescriptor &) { u.syl_stress = 0; }, 402},
      {"consonant stress differs: 5",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         consonant(t, "n", "+", "n");
         u.syl_stress = 0;
       },
       2},
      {"positions in the syllable: 3 x 3 = 9, phrase count and position: 2",
       [](UnitDescriptor &u, UnitDescriptor &) {
         u.pos_in_syl = 1;
         u.pos_in_syl_back = 3;
         u.prev_syl_stress = 1;
         u.phrase_num_words = 5;
         u.phrase_pos_in_utt = 2;
         u.phrase_pos_in_utt_back = 0; // below 1: no term
       },
       4},
      {"syllable in word and phrase: 4 + 2 + 10",
       [](UnitDescriptor &u, UnitDescriptor &) {
         u.syl_pos_in_word = 2;
         u.syl_pos_in_word_back = 1;
         u.syl_in = 1;
         u.syl_out = 1;
       },
       6},
      {"unit not phrase-final where the target is: 3",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         t.syl_out = 1;
         u.syl_out = 3;
       },
       1},
      {"vowel, stress neighbours, word: 3 x 3 + 1 + 1 + 1 + 2",
       [](UnitDescriptor &u, UnitDescriptor &) {
         u.syl_vowel = "ae";
         u.next_syl_stress = 2;
         u.ssyl_to = 0;
         u.ssyl_from = 3;
         u.word_num_syls = 3;
         u.word_pos_in_phrase = 1;
       },
       5},
      {"parts of speech: 50 + 3 + 3 + 1",
       [](UnitDescriptor &u, UnitDescriptor &) {
         u.word_gpos = "det";
         u.prev_word_gpos = "content";
         u.next_word_gpos = "content";
         u.next_word_num_syls = 2;
       },
       22},
      {"function word of another class: 10",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         t.word_gpos = "in";
         u.word_gpos = "det";
       },
       4},
      {"phrase-final vowel, L* unit for L: 250 x 8 + 8",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         t.word_pos_in_phrase_back = u.word_pos_in_phrase_back = 1;
         t.syl_out = u.syl_out = 1;
         u.phrase_endtone = "L*";
       },
       803},
      {"phrase-final vowel, unit not final: 3 (syllable) + 1 (word) + 1500 + 4",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         t.word_pos_in_phrase_back = 1;
         t.syl_out = 1;
         u.syl_out = 2;
         t.phrase_endtone = "L*";
       },
       603},
      {"phrase-final voiceless t, H for L, unit not final: 3 + 300 + 210",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         consonant(t, "t", "-", "p");
         consonant(u, "t", "-", "p");
         t.word_pos_in_phrase_back = u.word_pos_in_phrase_back = 1;
         t.pos_in_syl_back = u.pos_in_syl_back = 1;
         t.syl_out = 1;
         u.syl_out = 2;
         t.phrase_endtone = "H";
       },
       205},
      {"stressed vowel in the last word, unit further back: 1 + 25 x 10 + 4",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         t.word_pos_in_phrase_back = 1;
         u.word_pos_in_phrase_back = 3;
         t.phrase_endtone = "L*";
       },
       102},
      {"stressed voiced consonant in the last word, L for H: 15 x 10 + 40 x 10 + 10",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         consonant(t, "n", "+", "n");
         consonant(u, "n", "+", "n");
         t.word_pos_in_phrase_back = u.word_pos_in_phrase_back = 1;
         t.pos_in_syl_back = u.pos_in_syl_back = 1;
         t.phrase_endtone = "H";
       },
       224},
      {"stressed voiceless consonant in the last word: 10 x 10 + 20 x 10 + 10",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         consonant(t, "s", "-", "f");
         consonant(u, "s", "-", "f");
         t.word_pos_in_phrase_back = u.word_pos_in_phrase_back = 1;
         t.pos_in_syl_back = u.pos_in_syl_back = 1;
         t.phrase_endtone = "H";
       },
       124},
      {"high phrase-edge unit inside a phrase: 1000",
       [](UnitDescriptor &u, UnitDescriptor &t) {
         u.word_pos_in_phrase = t.word_pos_in_phrase = 1;
         u.phrase_endtone = "H";
       },
       400},
      {"pause unit: no duration term",
       [](UnitDescriptor &u, UnitDescriptor &) {
         // The duration differs by a factor of five, yet a unit whose phone is pau gets no
         // duration term at all.
         u.phone = "pau";
         u.duration = 0.5f;
       },
       0},
      {"longer unit, r 0.09: 13", [](UnitDescriptor &u, UnitDescriptor &) { u.duration = 0.12f; }, 5},
      {"longer unit, r 0.355: 53 + 30 + 1", [](UnitDescriptor &u, UnitDescriptor &) { u.duration = 0.21f; },
       33},
      {"longer unit, r 0.524: 78 + 56 + 62", [](UnitDescriptor &u, UnitDescriptor &) { u.duration = 0.32f; },
       78},
      {"shorter unit, r 0.09: 22", [](UnitDescriptor &, UnitDescriptor &t) { t.duration = 0.12f; }, 8},
      {"shorter unit, r 0.556: 138 + 42 + 38 + 46",
       [](UnitDescriptor &, UnitDescriptor &t) { t.duration = 0.35f; }, 105},
      {"zero unit, r 1: 250 + 96 + 105 + 180", [](UnitDescriptor &u, UnitDescriptor &) { u.duration = 0.0f; },
       252},
      {"two zero durations", [](UnitDescriptor &u, UnitDescriptor &t) { u.duration = t.duration = 0.0f; }, 0},
  };
  for (const HalfCase &c : cases) {
    // Each case starts from fresh copies, so one case's edit never reaches the next.
    UnitDescriptor u = base();
    UnitDescriptor t = base();
    c.edit(u, t);
    EXPECT_EQ(enus_half_context_cost(&u, &t), c.cost) << c.what;
  }
}

TEST(EnusTargetCost, NullTextsReadAsZero) {
  UnitDescriptor u = base();
  UnitDescriptor t = base();
  // Only the unit's class fields are nulled; the target keeps "+", "0" and "0", and the cost is
  // still 0.
  u.ph_vc = u.ph_cvox = u.ph_ctype = nullptr; // as unpacked database units
  EXPECT_EQ(enus_half_context_cost(&u, &t), 0);
  // A null next-next phone on the unit against a target "0" also counts as no difference.
  t.phone_nn = "0";
  u.phone_nn = nullptr;
  EXPECT_EQ(enus_half_context_cost(&u, &t), 0);
}

TEST(EnusTargetCost, WordBoundaryTerm) {
  // Targets i, i+1: the end of one word and the start of the next.
  UnitDescriptor ti = base();
  ti.pos_in_syl_back = 1;
  ti.syl_pos_in_word_back = 1;
  UnitDescriptor ti1 = base();
  ti1.pos_in_syl = 1;
  ti1.syl_pos_in_word = 1;
  // A unit from inside a word: left half 2 x 1 -> 0, and +5.
  UnitDescriptor left = ti;
  left.syl_pos_in_word_back = 2;
  // The arguments are the unit pair (i, i+1) and then the target pair. Here the targets cross a
  // word boundary but the left unit does not.
  EXPECT_EQ(enus_target_cost(&left, &ti1, &ti, &ti1), 5);
  // A unit across a word boundary where the targets have none: left half
  // 2 x 1 (syllable) -> 0, and +350.
  UnitDescriptor inner = ti;
  inner.syl_pos_in_word_back = 2;
  EXPECT_EQ(enus_target_cost(&ti, &ti1, &inner, &ti1), 350);
  // Both across: the halves alone.
  EXPECT_EQ(enus_target_cost(&ti, &ti1, &ti, &ti1), 0);
}

// A 44-byte descriptor.
struct Desc {
  // The float duration sits at byte 0, A (int16, read by voi) at 20, B (uint16, bdiff) at 22, C
  // (int16, cdiff) at 24, D (int16, ddiff) at 26, and the 16 spectral bytes at 28 to 43. Bytes 4
  // to 19 stay zero. memcpy writes in host byte order with no alignment needs.
  std::array<unsigned char, 44> bytes{};
  Desc(float duration, std::int16_t a, std::uint16_t b, std::int16_t c, std::int16_t d,
       unsigned char spectral) {
    std::memcpy(bytes.data(), &duration, 4);
    std::memcpy(bytes.data() + 20, &a, 2);
    std::memcpy(bytes.data() + 22, &b, 2);
    std::memcpy(bytes.data() + 24, &c, 2);
    std::memcpy(bytes.data() + 26, &d, 2);
    for (int k = 28; k < 44; k++)
      bytes[k] = spectral;
  }
  const unsigned char *data() const { return bytes.data(); }
};

// L and R of the worked example: dur 48, voi 1, bdiff 70, cdiff 5, ddiff 51
// (g 175; without bdiff and with ddiff / 2: 79), spectral 94.
Desc example_left() { return Desc(0.14f, 30, 100, 20, 5, 10); }
// Against the left descriptor: durations 0.14 and 0.07 give trunc(0.07 x 50 / 0.21) = 16, which is
// over 8, so 5 x 16 - 32 = 48. A 30 and 24 give 6 / 5 = 1. B 100 and 103 give 2 x 3 = 6, so 20 x 6
// - 50 = 70. C gap 15 gives 15 / 3 = 5. D gap 3 gives t 6, so 10 x 6 - 9 = 51.
Desc example_right() {
  // Against the left's all-10 spectral bytes, bytes 28 and 29 differ by 4, byte 30 by 0, bytes 31
  // to 33 by 10, 34 to 36 by 20 and 37 to 43 by 2. These give the group sums 8, 30, 60 and 14 that
  // the spectral comment uses.
  Desc r(0.07f, 24, 103, 35, 8, 10);
  r.bytes[28] = 14;
  r.bytes[29] = 6;
  for (int k : {31, 32, 33})
    r.bytes[k] = 20;
  for (int k : {34, 35, 36})
    r.bytes[k] = 30;
  for (int k = 37; k <= 43; k++)
    r.bytes[k] = 12;
  return r;
}

TEST(EnusJoinCost, SpectralPart) {
  // s1 = trunc(0.75 x 30 + 8) = 30, s2 = trunc(30 + 0.5 x 60) = 60,
  // s3 = trunc(60 + 0.25 x 14) = 63, trunc(1.5 x 63) = 94.
  EXPECT_EQ(enus_join_spectral_cost(example_left().data(), example_right().data()), 94);
  // The spectral part uses absolute differences only, so swapping the sides gives the same 94.
  EXPECT_EQ(enus_join_spectral_cost(example_right().data(), example_left().data()), 94);
  Desc a(0.1f, 30, 100, 20, 5, 10);
  // Every spectral byte differs by 3, so the group sums are 9, 9, 9 and 21.
  Desc b(0.1f, 30, 100, 20, 5, 13);
  // s1 = trunc(6.75 + 9) = 15, s2 = trunc(15 + 4.5) = 19, s3 = trunc(19 + 5.25) = 24, 36.
  EXPECT_EQ(enus_join_spectral_cost(a.data(), b.data()), 36);
}

TEST(EnusJoinCost, JoinFunctionsAgainstTheirBounds) {
  // The bound is the third argument of a join. The vowel, r and glide joins block once their
  // weighted g reaches it; the voiceless and default joins block when it is at most 0.8 times
  // their sum. Either way, blocking is decided before the spectral part is computed.
  struct Case {
    const char *what;
    enus_join_fn f;
    Desc left, right;
    // Vowel: spectral 94 is 36 or more, so 10 x 94 - 315 = 625 and 2 x (175 + 625) = 1600; the
    // bound 350 equals 2 x 175 and blocks, while 351 prices. r: 3 x 94 - 120 = 162, and 9.6 x 79 =
    // 758.4 reaches 758 but not 759.
    int bound;
    // Glide: 7 x 94 - 240 = 418, and 4 x 175 = 700 blocks. Default: 5 x 94 - 160 = 310, 175 + 310
    // = 485, 0.8 x 485 = 388, and 0.8 x 175 = 140 blocks at 140. Voiceless: 0.8 x 38 = 30.4, so 30
    // blocks and 31 prices.
    int cost;
  } cases[] = {
      {"vowel", enus_join_cost_plus, example_left(), example_right(), 10000, 2 * (175 + 625)},
      {"vowel at its bound", enus_join_cost_plus, example_left(), example_right(), 350, kEnusJoinBlocked},
      {"vowel just under", enus_join_cost_plus, example_left(), example_right(), 351, 1600},
      {"r", enus_join_cost_r, example_left(), example_right(), 10000, 2313}, // 9.6 x (79 + 162)
      {"r at its bound", enus_join_cost_r, example_left(), example_right(), 758, kEnusJoinBlocked},
      {"r under", enus_join_cost_r, example_left(), example_right(), 759, 2313},
      {"glide", enus_join_cost_gl, example_left(), example_right(), 10000, 4 * (175 + 418)},
      {"glide at its bound", enus_join_cost_gl, example_left(), example_right(), 700, kEnusJoinBlocked},
      // t = trunc(28.8 + 3.5 + 1 + 5) = 38; trunc(0.8 x trunc(0.3 x 110 + 38)) = 56.
      {"voiceless", enus_join_cost_dash, example_left(), example_right(), 10000, 56},
      {"voiceless at its bound", enus_join_cost_dash, example_left(), example_right(), 30, kEnusJoinBlocked},
      {"voiceless over", enus_join_cost_dash, example_left(), example_right(), 31, 56},
      {"default", enus_join_cost_default, example_left(), example_right(), 10000, 388}, // 0.8 x 485
      {"default at its bound", enus_join_cost_default, example_left(), example_right(), 140,
       kEnusJoinBlocked},
      {"default over", enus_join_cost_default, example_left(), example_right(), 141, 388},
      {"same descriptor", enus_join_cost_plus, example_left(), example_left(), 10000, 0},
      {"same descriptor, voiceless", enus_join_cost_dash, example_left(), example_left(), 10000, 0},
      // Voicing: A below 3 against 20 or more blocks the join.
      {"voicing block at a vowel", enus_join_cost_plus, Desc(0.1f, 1, 100, 20, 5, 10),
       Desc(0.1f, 25, 100, 20, 5, 10), kEnusJoinBlocked, kEnusJoinBlocked},
      {"voicing block the other way", enus_join_cost_default, Desc(0.1f, 25, 100, 20, 5, 10),
       Desc(0.1f, 2, 100, 20, 5, 10), 500000, kEnusJoinBlocked},
      {"voicing block, voiceless", enus_join_cost_dash, Desc(0.1f, 0, 100, 20, 5, 10),
       Desc(0.1f, 20, 100, 20, 5, 10), 500000, kEnusJoinBlocked},
      // A 3 and 25: |22| / 5 = 4, no block.
      {"voicing near the block", enus_join_cost_plus, Desc(0.1f, 3, 100, 20, 5, 10),
       Desc(0.1f, 25, 100, 20, 5, 10), kEnusJoinBlocked, 8},
      // A 0 and 2: 0 + 200 for a voiced side against an unvoiced one.
      {"unvoiced against voiced", enus_join_cost_plus, Desc(0.1f, 0, 100, 20, 5, 10),
       Desc(0.1f, 2, 100, 20, 5, 10), kEnusJoinBlocked, 400},
      // Both durations 0: dur 100.
      {"zero durations", enus_join_cost_plus, Desc(0.0f, 30, 100, 20, 5, 10), Desc(0.0f, 30, 100, 20, 5, 10),
       kEnusJoinBlocked, 200},
      // h 7 (0.1 against 0.074): 3 x 7 - 10 = 11; cdiff 10: 3; ddiff 2: 3;
      // bdiff 4: 0.
      {"small differences", enus_join_cost_plus, Desc(0.1f, 30, 100, 20, 5, 10),
       Desc(0.074f, 30, 102, 30, 6, 10), kEnusJoinBlocked, 2 * (11 + 3 + 3)},
      // cdiff 20: 20; cdiff 30: 60; cdiff 50: 200. ddiff 8: 71, 16: 320.
      {"cdiff 20", enus_join_cost_plus, Desc(0.1f, 30, 100, 20, 5, 10), Desc(0.1f, 30, 100, 40, 5, 10),
       kEnusJoinBlocked, 40},
      {"cdiff 30", enus_join_cost_plus, Desc(0.1f, 30, 100, 20, 5, 10), Desc(0.1f, 30, 100, 50, 5, 10),
       kEnusJoinBlocked, 120},
      {"cdiff 50", enus_join_cost_plus, Desc(0.1f, 30, 100, 20, 5, 10), Desc(0.1f, 30, 100, 70, 5, 10),
       kEnusJoinBlocked, 400},
      {"ddiff 8", enus_join_cost_plus, Desc(0.1f, 30, 100, 20, 5, 10), Desc(0.1f, 30, 100, 20, 9, 10),
       kEnusJoinBlocked, 142},
      {"ddiff 16", enus_join_cost_plus, Desc(0.1f, 30, 100, 20, 5, 10), Desc(0.1f, 30, 100, 20, 13, 10),
       kEnusJoinBlocked, 640},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.f(c.left.data(), c.right.data(), c.bound), c.cost) << c.what;
}

// The joins as their formulas read, step by step (single precision for the
// spectral part, double for the factors), to hold the voice's faster forms
// to.
namespace formula {
// The duration is read from the first four bytes, as Desc stores it.
float dur_of(const unsigned char *d) {
  float f;
  std::memcpy(&f, d, 4);
  return f;
}
int i16(const unsigned char *d, int at) {
  std::int16_t v;
  std::memcpy(&v, d + at, 2);
  return v;
}
int u16(const unsigned char *d, int at) {
  std::uint16_t v;
  std::memcpy(&v, d + at, 2);
  return v;
}
int dur(const unsigned char *l, const unsigned char *r) {
  float e = dur_of(r), f = dur_of(l);
  if (e + f <= 0.0f)
    return 100;
  // The relative difference is scaled to 50 and cut toward zero: 0.1 against 0.074 gives 7.47, so
  // 7.
  int h = std::abs(static_cast<int>((f - e) * 50 / (e + f)));
  // h is kept as is up to 5, becomes 3h - 10 for 6 to 8, and 5h - 32 from 9 up; for example, 16
  // gives 48.
  return h > 8 ? 5 * h - 32 : h >= 6 ? 3 * h - 10 : h;
}
int voi(const unsigned char *l, const unsigned char *r) {
  int la = i16(l, 20), ra = i16(r, 20);
  // A voiced side (20 or more) against a nearly silent one (below 3) blocks whatever the bound, in
  // either order.
  if ((la < 3 && ra >= 20) || (la >= 20 && ra < 3))
    return kEnusJoinBlocked;
  // Otherwise the result is a fifth of the gap, plus 200 when one side is 0 or below and the other
  // is above 1: A 0 against 2 gives 0 + 200.
  return std::abs(la - ra) / 5 + ((la <= 0 && ra > 1) || (la > 1 && ra <= 0) ? 200 : 0);
}
int bdiff(const unsigned char *l, const unsigned char *r) {
  // The gap is doubled; a raw gap of 2 or less is free, and a gap of 3 gives 20 x 6 - 50 = 70.
  int d = 2 * std::abs(u16(l, 22) - u16(r, 22));
  return d < 5 ? 0 : 20 * d - 50;
}
int cdiff(const unsigned char *l, const unsigned char *r) {
  int d = std::abs(i16(l, 24) - i16(r, 24));
  // The tiers go by the gap: under 10 is free, 10 to 15 costs a third, 16 to 23 itself, 24 to 47
  // twice and 48 up four times; a gap of 50 gives 200.
  return d < 10 ? 0 : d < 16 ? d / 3 : d <= 23 ? d : d < 48 ? 2 * d : 4 * d;
}
int ddiff(const unsigned char *l, const unsigned char *r) {
  int t = 2 * std::abs(i16(l, 26) - i16(r, 26));
  // On the doubled gap t: 16 and up costs 20t, 4 to 15 costs 10t - 9, and 1 to 3 costs 3t - 3. D 5
  // against 9 gives t 8 and 71.
  return t >= 16 ? 20 * t : t >= 4 ? 10 * t - 9 : t >= 1 ? 3 * t - 3 : 0;
}
int spectral(const unsigned char *l, const unsigned char *r) {
  auto d = [&](int k) { return std::fabs(static_cast<float>(l[k]) - static_cast<float>(r[k])); };
  // Bytes 28 to 30 count fully, 31 to 33 at 0.75, 34 to 36 at 0.5 and 37 to 43 at 0.25, each group
  // added in turn and cut to an integer after it, then the total is multiplied by 1.5. Because of
  // the cuts, one rounded sum of all bytes can differ from this.
  int s1 = static_cast<int>(0.75f * (d(31) + d(32) + d(33)) + d(28) + d(29) + d(30));
  int s2 = static_cast<int>(static_cast<float>(s1) + 0.5f * (d(34) + d(35) + d(36)));
  float rest = 0.0f;
  for (int k = 37; k <= 43; k++)
    rest += d(k);
  int s3 = static_cast<int>(static_cast<float>(s2) + 0.25f * rest);
  return static_cast<int>(1.5f * static_cast<float>(s3));
}
int base(const unsigned char *l, const unsigned char *r) {
  // This is the sum the vowel, glide and default joins start from; r halves ddiff and drops bdiff,
  // and voiceless weighs its own terms.
  return dur(l, r) + ddiff(l, r) + cdiff(l, r) + voi(l, r) + bdiff(l, r);
}
int plus(const unsigned char *l, const unsigned char *r, int a) {
  int g = base(l, r);
  // The join blocks before the spectral part is reached once 2g is at or above the bound.
  if (2 * g >= a)
    return kEnusJoinBlocked;
  int v = spectral(l, r);
  // A spectral value under 36 is kept as is; otherwise it becomes 10v - 315.
  return 2 * (g + (v < 36 ? v : 10 * v - 315));
}
int r_join(const unsigned char *l, const unsigned char *r, int a) {
  int g = dur(l, r) + ddiff(l, r) / 2 + cdiff(l, r) + voi(l, r);
  // 9.6g is compared in double, so g 79 gives 758.4, which blocks at 758 but not at 759.
  if (9.6 * g >= a)
    return kEnusJoinBlocked;
  int v = spectral(l, r);
  // A spectral value under 61 is kept as is; otherwise it becomes 3v - 120. The product is cut
  // toward zero.
  return static_cast<int>(9.6 * (g + (v < 61 ? v : 3 * v - 120)));
}
int gl(const unsigned char *l, const unsigned char *r, int a) {
  int g = base(l, r);
  if (4 * g >= a)
    return kEnusJoinBlocked;
  int v = spectral(l, r);
  // A spectral value under 41 is kept as is; otherwise it becomes 7v - 240.
  return 4 * (g + (v < 41 ? v : 7 * v - 240));
}
int dash(const unsigned char *l, const unsigned char *r, int a) {
  // t weighs duration by 0.6 and bdiff by 0.05, adds voi and cdiff, and leaves ddiff out. The sum
  // is cut before the bound test.
  int t = static_cast<int>(0.6 * dur(l, r) + 0.05 * bdiff(l, r) + voi(l, r) + cdiff(l, r));
  if (a <= 0.8 * t)
    return kEnusJoinBlocked;
  int v = spectral(l, r);
  // A spectral value up to 90 is kept as is; otherwise it becomes 5v - 360. The result is cut
  // after adding t and again after the factor 0.8.
  return static_cast<int>(0.8 * static_cast<int>(0.3 * (v <= 90 ? v : 5 * v - 360) + t));
}
int fallback(const unsigned char *l, const unsigned char *r, int a) {
  int g = base(l, r);
  // The join blocks when the bound is at most 0.8g; g 175 gives 140.
  if (a <= 0.8 * g)
    return kEnusJoinBlocked;
  int v = spectral(l, r);
  // A spectral value under 41 is kept as is; otherwise it becomes 5v - 160.
  return static_cast<int>(0.8 * (g + (v < 41 ? v : 5 * v - 160)));
}
} // namespace formula

TEST(EnusJoinCost, JoinsGiveWhatTheirFormulasGive) {
  struct Join {
    const char *what;
    enus_join_fn f;
    int (*formula)(const unsigned char *, const unsigned char *, int);
  } joins[] = {{"vowel", enus_join_cost_plus, formula::plus},
               {"r", enus_join_cost_r, formula::r_join},
               {"glide", enus_join_cost_gl, formula::gl},
               {"voiceless", enus_join_cost_dash, formula::dash},
               {"default", enus_join_cost_default, formula::fallback}};
  // Descriptors drawn from a fixed sequence: every byte of the spectral
  // part anywhere in 0..255, A, B, C, D near and far apart, durations
  // including 0; bounds small, near the costs and large.
  unsigned seed = 5;
  // A linear congruential step with a fixed seed, so every run draws the same descriptors. The low
  // eight bits, whose cycles are short in this kind of generator, are dropped.
  auto draw = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  };
  auto descriptor = [&]() {
    // Durations run 0 to 0.14 in steps of 0.02, A -5 to 34, B 90 to 109, C 0 to 79 and D 0 to 19.
    // These ranges cross each formula's tiers and the voicing block.
    Desc d(0.02f * static_cast<float>(draw(8)), static_cast<std::int16_t>(draw(40) - 5),
           static_cast<std::uint16_t>(90 + draw(20)), static_cast<std::int16_t>(draw(80)),
           static_cast<std::int16_t>(draw(20)), 0);
    for (int k = 28; k < 44; k++)
      d.bytes[k] = static_cast<unsigned char>(draw(2) != 0 ? draw(256) : 120 + draw(16));
    return d;
  };
  const int bounds[] = {0, 1, 30, 200, 1000, 5000, 100000, 999999, 1000000, 2000001, 1000000000};
  int blocked = 0, priced = 0;
  for (int n = 0; n < 3000; n++) {
    Desc l = descriptor();
    Desc r = descriptor();
    // ASSERT stops the test at the first difference, so a wrong join gives one report instead of
    // thousands.
    ASSERT_EQ(enus_join_spectral_cost(l.data(), r.data()), formula::spectral(l.data(), r.data()));
    for (const Join &j : joins) {
      for (int a : bounds) {
        int got = j.f(l.data(), r.data(), a);
        ASSERT_EQ(got, j.formula(l.data(), r.data(), a)) << j.what << ", pair " << n << ", bound " << a;
        (got == kEnusJoinBlocked ? blocked : priced)++;
      }
    }
  }
  // Both outcomes must be common; otherwise the equality above could hold while one branch was
  // never reached.
  EXPECT_GT(blocked, 1000);
  EXPECT_GT(priced, 1000);
}

// Checks one way of scoring the joins of count left descriptors (side by
// side in lefts) into right against the join function f at every bound of
// a table and around each limit; counts the blocked and priced answers.
void expect_many_gives_each(enus_join_fn f, enus_join_many_fn many, const std::vector<unsigned char> &lefts,
                            const unsigned char *right, int *blocked, int *priced) {
  const int bounds[] = {0, 1, 30, 200, 1000, 5000, 100000, 999999, 1000000, 2000001, 1000000000};
  // The group is laid out as consecutive 44-byte descriptors.
  int count = static_cast<int>(lefts.size() / 44);
  ASSERT_GT(count, 0);
  std::vector<std::int32_t> cost(static_cast<std::size_t>(count)), limit(static_cast<std::size_t>(count));
  // One call gives a cost and a limit for each left descriptor, plus one shared value over. At any
  // bound up to limit[k] the join must give over; above it, cost[k].
  std::int32_t over = many(lefts.data(), count, right, cost.data(), limit.data());
  for (int k = 0; k < count; k++) {
    const unsigned char *l = lefts.data() + 44 * k;
    std::vector<int> tried(std::begin(bounds), std::end(bounds));
    // The bounds one below, at and one above each limit pin that limit exactly; negative values
    // are skipped.
    for (int near : {limit[k] - 1, limit[k], limit[k] + 1})
      if (near >= 0)
        tried.push_back(near);
    for (int bound : tried) {
      int expected = f(l, right, bound);
      ASSERT_EQ(bound <= limit[k] ? over : cost[k], expected)
          << "left " << k << " of " << count << ", bound " << bound;
      (expected == kEnusJoinBlocked ? *blocked : *priced)++;
    }
  }
}

const enus_join_fn kJoinFunctions[] = {enus_join_cost_plus, enus_join_cost_r, enus_join_cost_gl,
                                       enus_join_cost_dash, enus_join_cost_default};

// Every way this CPU has of scoring several joins at once (with AVX2 eight
// at a time, else four), the first being the one the graph uses.
std::vector<enus_join_many_fn> ways_for(enus_join_fn f) {
  // ways.way holds ways.count functions, which are copied into the vector.
  EnusJoinManyWays ways = enus_join_many_ways(f);
  std::vector<enus_join_many_fn> all(ways.way, ways.way + ways.count);
  // The way enus_join_many_for hands out must be the first one offered, or null when none is
  // offered.
  EXPECT_EQ(enus_join_many_for(f), all.empty() ? nullptr : all.front());
  return all;
}

TEST(EnusJoinCost, EveryWayOfThisCpuIsOffered) {
  // There is one way everywhere, and two when an x86-64 GCC-compatible build runs on a CPU with
  // AVX2.
  int expected = 1;
#if defined(__x86_64__) && defined(__GNUC__)
  // This fills the CPU data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    expected = 2;
#endif
  for (enus_join_fn f : kJoinFunctions)
    EXPECT_EQ(ways_for(f).size(), static_cast<std::size_t>(expected));
  // Without a join function there are no ways.
  EXPECT_EQ(enus_join_many_ways(nullptr).count, 0);
  EXPECT_EQ(enus_join_many_for(nullptr), nullptr);
}

// The joins scored for several left descriptors at once give, for every
// bound, what each join function gives for each pair, in every way: drawn
// pairs with values near each other (as the voice's units have) and across
// the whole range of each field, in groups of 1 to 20 left descriptors
// (whole groups of four or eight and the rest).
TEST(EnusJoinCost, JoinsOfManyCellsGiveWhatEachJoinGives) {
  // The seed differs from the pairwise test's, so the drawn descriptors differ from its
  // descriptors.
  unsigned seed = 11;
  auto draw = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  };
  auto descriptor = [&](bool far) {
    // Near descriptors use the pairwise test's ranges, with all 16 spectral bytes alike.
    if (!far)
      return Desc(0.02f * static_cast<float>(draw(8)), static_cast<std::int16_t>(draw(40) - 5),
                  static_cast<std::uint16_t>(90 + draw(20)), static_cast<std::int16_t>(draw(80)),
                  static_cast<std::int16_t>(draw(20)), static_cast<unsigned char>(draw(256)));
    // Half the values fall anywhere in 0 to 65535 and half in 32760 to 32775. The second range
    // straddles 32767, so the signed fields get values at both ends of their range.
    auto wide = [&] { return draw(2) != 0 ? draw(65536) : 32760 + draw(16); };
    // One duration in five is 0; the rest are k / 997 for k below 1000, so at most a little over
    // 1.
    Desc d(draw(5) == 0 ? 0.0f : static_cast<float>(draw(1000)) / 997.0f, static_cast<std::int16_t>(wide()),
           static_cast<std::uint16_t>(wide()), static_cast<std::int16_t>(wide()),
           static_cast<std::int16_t>(wide()), 0);
    for (int k = 28; k < 44; k++)
      d.bytes[k] = static_cast<unsigned char>(draw(256));
    return d;
  };
  int blocked = 0, priced = 0;
  for (enus_join_fn f : kJoinFunctions) {
    std::vector<enus_join_many_fn> ways = ways_for(f);
    ASSERT_FALSE(ways.empty());
    for (enus_join_many_fn many : ways) {
      for (int round = 0; round < 600; round++) {
        // Rounds alternate between near and far descriptors.
        bool far = round % 2 == 1;
        // Groups of 1 to 20 lefts include sizes below, at and beyond whole groups of four and
        // eight.
        int count = 1 + draw(20);
        std::vector<unsigned char> lefts;
        for (int k = 0; k < count; k++) {
          Desc l = descriptor(far);
          lefts.insert(lefts.end(), l.bytes.begin(), l.bytes.end());
        }
        Desc r = descriptor(far);
        SCOPED_TRACE("round " + std::to_string(round));
        expect_many_gives_each(f, many, lefts, r.data(), &blocked, &priced);
      }
    }
  }
  EXPECT_GT(blocked, 1000);
  EXPECT_GT(priced, 1000);
}

// The same at the edges of each field: every descriptor of the table joined
// into every other, all of them as one group.
TEST(EnusJoinCost, JoinsOfManyCellsAtTheEdgesOfEachField) {
  // The values sit at the ends of each field and on both sides of the formulas' thresholds.
  // Voicing 2/3 and 19/20 bracket the block's below-3 and 20-or-more sides. C values 9/10, 15/16,
  // 23/24 and 47/48 give cdiff gaps at its tier edges against 0.
  struct Edge {
    float duration;
    std::int16_t voicing;
    std::uint16_t level;
    std::int16_t f0, slope;
    unsigned char spectral;
  } edges[] = {
      {0.0f, 0, 0, 0, 0, 0},
      {0.0f, INT16_MIN, 65535, INT16_MIN, INT16_MIN, 255},
      {1e-6f, INT16_MAX, 0, INT16_MAX, INT16_MAX, 0},
      {0.02f, -1, 1, 9, 1, 128},
      {0.02f, 1, 2, 10, 2, 127},
      {0.05f, 2, 3, 15, 3, 36},
      {0.1f, 3, 4, 16, 4, 41},
      {0.1f, 19, 5, 23, 8, 61},
      {0.25f, 20, 6, 24, 15, 91},
      {0.5f, 5, 100, 47, 16, 1},
      {2.5f, 100, 32768, 48, 100, 254},
      {1.0f, 0, 65534, -100, -16, 200},
      {0.3f, 2, 90, 200, -3, 10},
  };
  std::vector<Desc> table;
  for (const Edge &e : edges) {
    table.emplace_back(e.duration, e.voicing, e.level, e.f0, e.slope, e.spectral);
    // The spectral groups apart: one byte of each at the other end.
    Desc d = table.back();
    // Bytes 28, 33, 34 and 43 each lie in a different weight group of the spectral part, so the
    // flipped copy differs in all four groups.
    for (int k : {28, 33, 34, 43})
      d.bytes[k] = static_cast<unsigned char>(255 - d.bytes[k]);
    table.push_back(d);
  }
  std::vector<unsigned char> lefts;
  // All 26 descriptors form one group, which leaves a remainder of two past whole groups of four
  // and of eight. Each descriptor in turn is the right side.
  for (const Desc &d : table)
    lefts.insert(lefts.end(), d.bytes.begin(), d.bytes.end());
  int blocked = 0, priced = 0;
  for (enus_join_fn f : kJoinFunctions) {
    std::vector<enus_join_many_fn> ways = ways_for(f);
    ASSERT_FALSE(ways.empty());
    for (enus_join_many_fn many : ways)
      for (const Desc &r : table)
        expect_many_gives_each(f, many, lefts, r.data(), &blocked, &priced);
  }
  EXPECT_GT(blocked, 100);
  EXPECT_GT(priced, 100);
}

// The choice goes by both the target's class fields and its phone name: w and l take the glide
// join, while ll, which has the same class as l, falls to the default join.
TEST(EnusGraph, JoinFunctionByTheTargetPhone) {
  struct Case {
    const char *phone;
    const char *vc, *cvox, *ctype;
    enus_join_fn f;
  } cases[] = {
      {"aa", "+", "0", "0", enus_join_cost_plus},     {"w", "-", "+", "g", enus_join_cost_gl},
      {"l", "-", "+", "l", enus_join_cost_gl},        {"ll", "-", "+", "l", enus_join_cost_default},
      {"s", "-", "-", "f", enus_join_cost_dash},      {"n", "-", "+", "n", enus_join_cost_default},
      {"pau", "0", "0", "0", enus_join_cost_default},
  };
  for (const Case &c : cases) {
    UnitDescriptor t = base();
    t.phone = c.phone;
    t.ph_vc = c.vc;
    t.ph_cvox = c.cvox;
    t.ph_ctype = c.ctype;
    EXPECT_EQ(enus_join_function_for(&t), c.f) << c.phone;
  }
}

TEST(EnusGraph, CommitMarks) {
  UnitDescriptor voiceless = base();
  consonant(voiceless, "s", "-", "f");
  UnitDescriptor nasal = base();
  consonant(nasal, "n", "+", "n");
  UnitDescriptor stop = base();
  consonant(stop, "t", "-", "p");
  UnitDescriptor vowel = base();
  struct Case {
    int i, n, b, last;
    const UnitDescriptor *next;
    bool mark;
  } cases[] = {
      {20, 40, -1, 0, &voiceless, false}, // responsiveness off
      {8, 40, 9, 0, &voiceless, false},   // too close to the last mark
      {35, 40, 9, 20, &voiceless, false}, // too close to the end
      {10, 40, 9, 0, &vowel, false},      // not a consonant
      {10, 40, 9, 0, &voiceless, true},   // voiceless fricative
      {10, 40, 9, 0, &nasal, false},      // voiced, not far enough
      {14, 40, 9, 0, &nasal, true},       // voiced, beyond 1.5 b
      {14, 40, 9, 0, &stop, false},       // ctype "p"
      {19, 40, 9, 0, &stop, true},        // beyond 2 b: any consonant
  };
  // The call is enus_commit_mark(i, n, b, next, &last). With b 9 and last 0, a voiceless fricative
  // marks at 10. A voiced consonant marks only beyond 1.5 x 9 = 13.5, so at 14, and a stop only
  // beyond 2 x 9 = 18, so at 19.
  for (const Case &c : cases) {
    int last = c.last;
    EXPECT_EQ(enus_commit_mark(c.i, c.n, c.b, c.next, &last), c.mark) << c.i << " " << c.b;
    // last changes only on a mark, and then it becomes i.
    EXPECT_EQ(last, c.mark ? c.i : c.last);
  }
}

TEST(EnusGraph, StressFilterOnVowelTargets) {
  UnitDescriptor ti = base();
  UnitDescriptor ti1 = base();
  consonant(ti1, "n", "+", "n");
  UnitDescriptor left = base();
  UnitDescriptor right = ti1;
  // Base's stress is 1 on both sides, so the vowel target ti admits the left unit until its stress
  // drops to 0.
  EXPECT_TRUE(enus_stress_admits(&left, &right, &ti, &ti1));
  left.syl_stress = 0;
  EXPECT_FALSE(enus_stress_admits(&left, &right, &ti, &ti1));
  left.syl_stress = 1;
  right.syl_stress = 0; // the consonant target takes any stress
  EXPECT_TRUE(enus_stress_admits(&left, &right, &ti, &ti1));
}

// The rule, as the sorted check below states it: the 51st smallest cost plus one, unless that cost
// is already the largest, in which case the largest.
TEST(EnusGraph, PruneThreshold) {
  // 60 cells: costs 100 .. 159; the 51st smallest is 150, so 151.
  std::vector<std::uint32_t> costs;
  for (std::uint32_t c = 159; c >= 100; c--)
    costs.push_back(c);
  EXPECT_EQ(enus_prune_threshold(costs.data(), static_cast<int>(costs.size())), 151u);
  // The largest cost ahead of the 51st: still the answer above it.
  std::vector<std::uint32_t> first_high(51, 4);
  first_high.insert(first_high.begin(), 70u);
  // Sorted, the 52 costs are 51 fours and then 70. The 51st is 4, below 70, so the answer is 5.
  EXPECT_EQ(enus_prune_threshold(first_high.data(), 52), 5u);
  // Ties: 55 cells at 7 and one at 1000000000: 7 is reached with 55 > 50.
  std::vector<std::uint32_t> ties(55, 7);
  ties.push_back(1000000000u);
  EXPECT_EQ(enus_prune_threshold(ties.data(), 56), 8u);
  // The 51st smallest is the largest: the largest.
  std::vector<std::uint32_t> high(50, 3);
  high.push_back(90);
  high.push_back(90);
  // Sorted, the costs are 50 threes, then 90 and 90. The 51st is 90, the largest, so the answer is
  // 90 with no plus one.
  EXPECT_EQ(enus_prune_threshold(high.data(), 52), 90u);
  // Large, sparse costs: the same answer without stepping through them.
  std::vector<std::uint32_t> sparse;
  for (std::uint32_t k = 0; k < 52; k++)
    sparse.push_back(k * 50000000u);
  // The 51st of 0, 50000000, … is 50 x 50000000 = 2500000000, below the largest, so one is added.
  EXPECT_EQ(enus_prune_threshold(sparse.data(), 52), 2500000001u);
}

// Columns of every kind of spread give what sorting the costs gives.
TEST(EnusGraph, PruneThresholdMatchesTheSortedCosts) {
  struct Spread {
    const char *what;
    // A range of 0 stands for any 32-bit value, as draw reads it.
    std::uint32_t low, range; // costs low + draw(range)
  };
  const Spread spreads[] = {
      {"one cost", 900, 1},          {"two costs", 5, 2},
      {"within a byte", 0, 200},     {"within two bytes", 1000, 40000},
      {"across all bytes", 0, 0},    {"high and close", 0xFFFFFF00u, 0x100},
      {"a byte apart", 0x10000, 0x300},
  };
  unsigned seed = 5;
  auto draw = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    // High and low bits of the state are mixed so that all 32 bits of a draw vary.
    std::uint32_t x = (seed >> 9) ^ (seed << 15);
    return range == 0 ? x : x % range;
  };
  int checked = 0;
  for (const Spread &spread : spreads) {
    // 51 is the fewest costs that have a 51st; 2000 is many more.
    for (int n : {51, 52, 53, 100, 257, 2000}) {
      std::vector<std::uint32_t> costs;
      for (int k = 0; k < n; ++k)
        costs.push_back(spread.low + draw(spread.range));
      std::vector<std::uint32_t> sorted = costs;
      std::sort(sorted.begin(), sorted.end());
      std::uint32_t v = sorted[50];
      std::uint32_t expected = v < sorted.back() ? v + 1 : sorted.back();
      EXPECT_EQ(enus_prune_threshold(costs.data(), n), expected) << spread.what << ", " << n << " costs";
      ++checked;
    }
  }
  // 7 spreads times 6 sizes.
  EXPECT_EQ(checked, 7 * 6);
}

TEST(EnusGraph, PruneKeepsContextMatches) {
  UnitDescriptor ti = base();
  UnitDescriptor ti1 = base();
  UnitDescriptor left = base();
  UnitDescriptor right = base();
  // A unit pair is kept when either half's context matches the target's. The left's previous phone
  // may differ while the right's next phone still matches, but not both at once.
  EXPECT_TRUE(enus_prune_keeps_context(&left, &right, &ti, &ti1));
  left.phone_p = "s";
  EXPECT_TRUE(enus_prune_keeps_context(&left, &right, &ti, &ti1)); // right half's next phone
  right.phone_n = "s";
  EXPECT_FALSE(enus_prune_keeps_context(&left, &right, &ti, &ti1));
  left.phone_p = ti.phone_p;
  ti.phone = "pau"; // a pause target's context does not count
  EXPECT_FALSE(enus_prune_keeps_context(&left, &right, &ti, &ti1));
}

TEST(EnusGraph, Blacklist) {
  const std::int32_t list[] = {3, 5, 17, 40};
  // This checks whether a unit index is in the list; a null list blacklists nothing.
  EXPECT_TRUE(enus_blacklisted(list, 17));
  EXPECT_FALSE(enus_blacklisted(list, 18));
  EXPECT_FALSE(enus_blacklisted(nullptr, 5));
}

} // namespace
