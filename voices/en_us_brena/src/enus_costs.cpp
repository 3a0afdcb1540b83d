// Target and join costs of the voice's unit selection.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "brena_voice.h"
#include "enus_units.h"
#include "tavro/platform/cpu.h"

namespace {

// Texts of a record; a field left null reads as "0", as a missing feature
// does.
const char *txt(const char *s) { return s != nullptr ? s : "0"; }
bool same(const char *a, const char *b) { return std::strcmp(txt(a), txt(b)) == 0; }
bool is(const char *a, const char *b) { return std::strcmp(txt(a), b) == 0; }
int differs(int a, int b) { return a != b ? 1 : 0; }
int dist(int a, int b) { return std::abs(a - b); }

bool vowel(const UnitDescriptor *t) { return is(t->ph_vc, "+"); }
bool consonant(const UnitDescriptor *t) { return is(t->ph_vc, "-"); }
bool voiceless(const UnitDescriptor *t) { return is(t->ph_cvox, "-"); }

// One is 1 and the other above 1, u's being at least 1.
bool edge_mismatch(int u, int t) { return (u == 1 && t > 1) || (u > 1 && t == 1); }

// u 1 and t above 1 gives first, u above 1 and t 1 gives second.
int edge_cost(int u, int t, int first, int second) {
  if (u == 1 && t > 1)
    return first;
  if (u > 1 && t == 1)
    return second;
  return 0;
}

int truncf_int(float x) { return static_cast<int>(x); }

// Duration mismatch, in single precision with each term truncated. Two zero
// durations count as a perfect match.
[[gnu::always_inline]] inline int duration_cost(float p, float q) {
  float sum = q + p;
  float r = sum != 0.0f ? std::fabs((p - q) / sum) : 0.0f;
  float s = 150.0f * r;
  int c = 0;
  if (p >= q) {
    c += r > 0.15f ? truncf_int(s) + truncf_int(s - 22.5f) : truncf_int(s);
    if (r > 0.35f)
      c += truncf_int(360.0f * r - 126.0f);
  } else {
    c += r > 0.2f ? truncf_int(250.0f * r) + truncf_int(120.0f * r - 24.0f) : truncf_int(250.0f * r);
    if (r > 0.3f)
      c += truncf_int(s - 45.0f);
    if (r > 0.4f)
      c += truncf_int(300.0f * r - 120.0f);
  }
  return c;
}

// The pair crosses a word boundary: the first ends its word, the second
// begins its own.
template <typename A, typename B> bool crosses_word(const A &a, const B &b) {
  return a.pos_in_syl_back == 1 && a.syl_pos_in_word_back == 1 && b.pos_in_syl == 1 && b.syl_pos_in_word == 1;
}

// The terms of the half cost that compare the numbers of the unit u and the
// target t (records with the full-context field names): distances of
// positions and stresses, equal counts, and phrase-edge mismatches.
template <typename A, typename B> int count_terms_of(const A &u, const B &t) {
  int c =
      3 * (dist(u.pos_in_syl_back, t.pos_in_syl_back) + dist(u.pos_in_syl, t.pos_in_syl) +
           dist(u.prev_syl_stress, t.prev_syl_stress) + dist(u.next_syl_stress, t.next_syl_stress)) +
      2 * (dist(u.syl_pos_in_word_back, t.syl_pos_in_word_back) + dist(u.syl_pos_in_word, t.syl_pos_in_word));
  if (u.syl_in >= 1 && edge_mismatch(u.syl_in, t.syl_in))
    c += 2;
  c += edge_cost(u.syl_out, t.syl_out, 10, 3);
  c += differs(u.ssyl_to, t.ssyl_to) + differs(u.ssyl_from, t.ssyl_from) +
       differs(u.word_num_syls, t.word_num_syls) + differs(u.next_word_num_syls, t.next_word_num_syls) +
       differs(u.phrase_num_words, t.phrase_num_words);
  c += edge_cost(u.word_pos_in_phrase, t.word_pos_in_phrase, 2, 1);
  c += edge_cost(u.word_pos_in_phrase_back, t.word_pos_in_phrase_back, 2, 1);
  if (u.phrase_pos_in_utt >= 1 && edge_mismatch(u.phrase_pos_in_utt, t.phrase_pos_in_utt))
    c += 1;
  if (u.phrase_pos_in_utt_back >= 1 && edge_mismatch(u.phrase_pos_in_utt_back, t.phrase_pos_in_utt_back))
    c += 1;
  return c;
}

// -- Descriptor values ------------------------------------------------------------------------

float d_duration(const unsigned char *d) {
  float f;
  std::memcpy(&f, d, sizeof f);
  return f;
}
int d_i16(const unsigned char *d, int at) {
  std::int16_t v;
  std::memcpy(&v, d + at, sizeof v);
  return v;
}
int d_u16(const unsigned char *d, int at) {
  std::uint16_t v;
  std::memcpy(&v, d + at, sizeof v);
  return v;
}
// The prosodic values at the point where units are cut, as the voice build
// measures and stores them: voicing in percent (0 unvoiced), level in dB,
// F0 in Hz (0 unvoiced), F0 slope in Hz per 10 ms.
int d_voicing(const unsigned char *d) { return d_i16(d, 20); }
int d_level(const unsigned char *d) { return d_u16(d, 22); }
int d_f0(const unsigned char *d) { return d_i16(d, 24); }
int d_f0_slope(const unsigned char *d) { return d_i16(d, 26); }

// The weights and thresholds of the join parts below are the voice's own
// join rules, set on those scales: a difference of 5 percent of voicing, 3 dB
// of level, 10 Hz of F0 or 1 Hz per 10 ms of slope is the first that costs,
// and voiced never joins unvoiced. They belong to this voice's data and
// change only with a new voice build.

// The parts of the joins below are inlined into every join function (a
// synthesis scores millions of joins) and choose between their cases by
// masking values rather than by jumping: which case applies changes from one
// join to the next, and a wrong guess of a jump costs more than the
// arithmetic of every case.

// a when c holds, else b.
[[gnu::always_inline]] inline int pick(bool c, int a, int b) { return b ^ ((a ^ b) & -static_cast<int>(c)); }

[[gnu::always_inline]] inline int join_dur(const unsigned char *l, const unsigned char *r) {
  float e = d_duration(r);
  float f = d_duration(l);
  float sum = e + f;
  bool none = sum <= 0.0f;
  int h = none ? 0 : std::abs(truncf_int((f - e) * 50 / sum));
  int c = pick(h > 8, 5 * h - 32, h);
  c = pick(h >= 6 && h <= 8, 3 * h - 10, c);
  return pick(none, 100, c);
}

[[gnu::always_inline]] inline int join_voi(const unsigned char *l, const unsigned char *r) {
  int la = d_voicing(l);
  int ra = d_voicing(r);
  bool blocked = (la < 3 && ra >= 20) | (la >= 20 && ra < 3);
  bool voicing_differs = (la <= 0 && ra > 1) | (la > 1 && ra <= 0);
  int c = std::abs(la - ra) / 5 + 200 * static_cast<int>(voicing_differs);
  return pick(blocked, kEnusJoinBlocked, c);
}

[[gnu::always_inline]] inline int join_bdiff(const unsigned char *l, const unsigned char *r) {
  int d = 2 * std::abs(d_level(l) - d_level(r));
  return pick(d < 5, 0, 20 * d - 50);
}

[[gnu::always_inline]] inline int join_cdiff(const unsigned char *l, const unsigned char *r) {
  int d = std::abs(d_f0(l) - d_f0(r));
  int c = pick(d < 48, 2 * d, 4 * d);
  c = pick(d <= 23, d, c);
  c = pick(d < 16, d / 3, c);
  return pick(d < 10, 0, c);
}

[[gnu::always_inline]] inline int join_ddiff(const unsigned char *l, const unsigned char *r) {
  int t = 2 * std::abs(d_f0_slope(l) - d_f0_slope(r));
  int c = pick(t >= 16, 20 * t, 10 * t - 9);
  c = pick(t < 4, 3 * t - 3, c);
  return pick(t < 1, 0, c);
}

// The sums of the byte differences of the spectral part: bytes 28..30,
// 31..33, 34..36 and 37..43.
struct SpectralSums {
  int s28, s31, s34, s37;
};

#if defined(__SSE2__)
// The 16 bytes 28..43 in one register: their differences, summed by groups
// of bytes with masks (each sum of absolute differences adds the bytes of
// one half of the register).
[[gnu::always_inline]] inline SpectralSums spectral_sums(const unsigned char *l, const unsigned char *r) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(l + 28));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 28));
  __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  __m128i zero = _mm_setzero_si128();
  // Bytes 28..30 in the low half, 37..43 in the high half.
  __m128i first_last = _mm_sad_epu8(
      _mm_and_si128(d, _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1)), zero);
  // Bytes 31..33 in the low half, byte 36 in the high half.
  __m128i second =
      _mm_sad_epu8(_mm_and_si128(d, _mm_setr_epi8(0, 0, 0, -1, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0)), zero);
  // Bytes 34 and 35.
  __m128i third =
      _mm_sad_epu8(_mm_and_si128(d, _mm_setr_epi8(0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0)), zero);
  return {_mm_cvtsi128_si32(first_last), _mm_cvtsi128_si32(second),
          _mm_cvtsi128_si32(third) + _mm_extract_epi16(second, 4), _mm_extract_epi16(first_last, 4)};
}
#else
[[gnu::always_inline]] inline SpectralSums spectral_sums(const unsigned char *l, const unsigned char *r) {
  auto sum = [&](int from, int to) {
    int s = 0;
    for (int k = from; k <= to; k++)
      s += std::abs(static_cast<int>(l[k]) - static_cast<int>(r[k]));
    return s;
  };
  return {sum(28, 30), sum(31, 33), sum(34, 36), sum(37, 43)};
}
#endif

[[gnu::always_inline]] inline int spectral_cost(const unsigned char *l, const unsigned char *r) {
  // The sums of byte differences are whole numbers well inside a float's
  // precision, so the single-precision steps (0.75, 0.5, 0.25 and 1.5 times,
  // each truncated) are exact and whole-number arithmetic gives the same.
  SpectralSums s = spectral_sums(l, r);
  int s1 = (3 * s.s31 + 4 * s.s28) / 4;
  int s2 = s1 + s.s34 / 2;
  int s3 = s2 + s.s37 / 4;
  return 3 * s3 / 2;
}

// The integer parts of a join besides the duration part, each at least 0.
struct JoinParts {
  int voi, cdiff, ddiff, bdiff;
};

[[gnu::always_inline]] inline JoinParts join_parts(const unsigned char *l, const unsigned char *r) {
  return {join_voi(l, r), join_cdiff(l, r), join_ddiff(l, r), join_bdiff(l, r)};
}

} // namespace

namespace {

// The costs are written once, over views of their two records: a view gives
// the record's numbers, its texts as symbols compared with Texts::eq, and
// the few questions the costs ask of texts. DescriptorView reads a
// UnitDescriptor and compares texts byte by byte; the graph's scorer (below)
// gives every distinct text a number of its own and answers the questions
// once per text.

// Texts compared byte by byte (null reads as "0").
struct ByteTexts {
  using Sym = const char *;
  static bool eq(Sym a, Sym b) { return same(a, b); }
};

struct DescriptorView {
  const UnitDescriptor *d;

  float duration() const { return d->duration; }
  const char *phone_pp() const { return d->phone_pp; }
  const char *phone_p() const { return d->phone_p; }
  const char *phone_n() const { return d->phone_n; }
  const char *phone_nn() const { return d->phone_nn; }
  const char *syl_vowel() const { return d->syl_vowel; }
  const char *phrase_endtone() const { return d->phrase_endtone; }
  const char *word_gpos() const { return d->word_gpos; }
  const UnitDescriptor &n() const { return *d; } // the numbers
  int count_terms(const DescriptorView &t) const { return count_terms_of(*d, *t.d); }

  bool phone_is_r() const { return is(d->phone, "r"); }
  bool next_to_r() const { return is(d->phone_p, "r") || is(d->phone_n, "r"); }
  bool is_pau() const { return is(d->phone, "pau"); }
  bool vowel() const { return ::vowel(d); }
  bool voiceless() const { return ::voiceless(d); }
  bool content() const { return is(d->word_gpos, "content"); }
  bool prev_content() const { return is(d->prev_word_gpos, "content"); }
  bool next_content() const { return is(d->next_word_gpos, "content"); }
  bool endtone_l() const { return is(d->phrase_endtone, "L"); }
  bool endtone_l_star() const { return is(d->phrase_endtone, "L*"); }
  bool endtone_h() const { return is(d->phrase_endtone, "H"); }
};

// The weights of the target costs (context, stress, position, part of
// speech, end tone, duration) are the voice's own rules for comparing a unit
// with a target: the fields are those of the full-context records, and the
// weights belong to this voice's data like the join rules above.

// How far a unit's end tone is from the target's: none when the target's is
// "L*" and the unit's "L" (l_for_l_star) or both are the same; 8 when the
// target's is "L" and the unit's "L*" (l_star_for_l); 10 otherwise.
int end_tone_distance(bool l_for_l_star, bool same, bool l_star_for_l) {
  if (l_for_l_star || same)
    return 0;
  return l_star_for_l ? 8 : 10;
}

// The end tone rules of a target t in its phrase's last word for the unit
// u, z apart in end tone.
template <typename U>
int phrase_end_cost(const U &u, const UnitDescriptor &t, int z, bool stress_differs, bool t_vowel,
                    bool t_voiceless) {
  int cost = 0;
  if (t.syl_out == 1) {
    if (t_vowel || !t_voiceless)
      cost += 1500 * differs(u.syl_out, 1) + 250 * z;
    else
      cost += 20 * z + (u.syl_out == 1 ? 0 : 100);
  } else if (t.syl_stress != 0) {
    int a = u.word_pos_in_phrase_back < 2 && !stress_differs ? 0 : 10;
    if (t_vowel)
      cost += 25 * (z + a);
    else if (t_voiceless)
      cost += 10 * a + 10 * z;
    else
      cost += 15 * (z + a);
  }
  int e = 4 * differs(u.word_pos_in_phrase_back, 1) + z;
  if (t.pos_in_syl_back == 1)
    cost += (t_voiceless ? 20 * z : 40 * z) + e;
  else
    cost += e;
  return cost;
}
template <typename Texts, typename U, typename T> int half_context_cost_of(const U &uv, const T &tv) {
  auto differs_text = [](typename Texts::Sym a, typename Texts::Sym b) { return Texts::eq(a, b) ? 0 : 1; };
  const auto &u = uv.n();
  const auto &t = tv.n();
  // 1. Phone context.
  int x = 3 * (differs_text(uv.phone_nn(), tv.phone_nn()) + differs_text(uv.phone_pp(), tv.phone_pp())) +
          7 * (differs_text(uv.phone_p(), tv.phone_p()) + differs_text(uv.phone_n(), tv.phone_n()));
  if (tv.phone_is_r())
    x *= 3;
  if (tv.next_to_r())
    x *= tv.vowel() ? 6 : 3;

  // 2.-6. Position in the syllable, stress, syllable in the word and the
  // phrase, word position, the next word and the phrase: the record's
  // numbers (count_terms), the stress, the syllable vowel and the parts of
  // speech.
  bool stress_differs = u.syl_stress != t.syl_stress;
  int cost = x + uv.count_terms(tv);
  if (stress_differs)
    cost += tv.vowel() ? 1005 : 5;
  cost += 3 * differs_text(uv.syl_vowel(), tv.syl_vowel());
  cost += 50 * (uv.content() != tv.content() ? 1 : 0);
  cost += 3 * (uv.prev_content() != tv.prev_content() ? 1 : 0);
  cost += 3 * (uv.next_content() != tv.next_content() ? 1 : 0);
  if (!tv.content() && differs_text(tv.word_gpos(), uv.word_gpos()))
    cost += 10;

  // 7. End tone in the phrase's last word.
  if (t.word_pos_in_phrase_back == 1) {
    int z = end_tone_distance(tv.endtone_l_star() && uv.endtone_l(),
                              !differs_text(tv.phrase_endtone(), uv.phrase_endtone()),
                              tv.endtone_l() && uv.endtone_l_star());
    cost += phrase_end_cost(u, t, z, stress_differs, tv.vowel(), tv.voiceless());
  }

  // 8. A phrase-edge unit with a high tone inside a phrase.
  if ((u.word_pos_in_phrase_back == 1 || u.word_pos_in_phrase == 1) && t.syl_in > 1 && t.syl_out > 1 &&
      uv.endtone_h())
    cost += 1000;

  // 9, 10. Duration, except for pauses.
  if (!uv.is_pau())
    cost += duration_cost(uv.duration(), tv.duration());
  return static_cast<int>(0.4 * cost);
}

template <typename Texts, typename U, typename T>
int target_cost_of(const U &left, const U &right, const T &ti, const T &ti1) {
  int cost = half_context_cost_of<Texts>(left, ti) + half_context_cost_of<Texts>(right, ti1);
  bool unit_crosses = crosses_word(left.n(), right.n());
  bool targets_cross = crosses_word(ti.n(), ti1.n());
  if (unit_crosses && !targets_cross)
    cost += 350;
  else if (targets_cross && !unit_crosses)
    cost += 5;
  return cost;
}

template <typename U, typename T>
bool stress_admits_of(const U &left, const U &right, const T &ti, const T &ti1) {
  if (ti.vowel() && left.n().syl_stress != ti.n().syl_stress)
    return false;
  if (ti1.vowel() && right.n().syl_stress != ti1.n().syl_stress)
    return false;
  return true;
}

template <typename Texts, typename U, typename T>
bool keeps_context_of(const U &left, const U &right, const T &ti, const T &ti1) {
  if (!ti.is_pau() && Texts::eq(left.phone_p(), ti.phone_p()))
    return true;
  return !ti1.is_pau() && Texts::eq(right.phone_n(), ti1.phone_n());
}

} // namespace

int enus_half_context_cost(const UnitDescriptor *u, const UnitDescriptor *t) {
  return half_context_cost_of<ByteTexts>(DescriptorView{u}, DescriptorView{t});
}

int enus_target_cost(const UnitDescriptor *left, const UnitDescriptor *right, const UnitDescriptor *ti,
                     const UnitDescriptor *ti1) {
  return target_cost_of<ByteTexts>(DescriptorView{left}, DescriptorView{right}, DescriptorView{ti},
                                   DescriptorView{ti1});
}

// -- The graph's scorer -------------------------------------------------------------------

namespace {

using Half = EnusCandidates::Half;
using Target = EnusScorer::Target;

// A half's first 16 bytes are its codes and the two positions in the
// syllable, as a target's first; its sixteen numbers from prev_syl_stress on
// lie side by side, as a target's counts. Both loads stay inside the half.
static_assert(offsetof(Half, pos_in_syl) == DPDB_TEXTS && offsetof(Half, pos_in_syl_back) == DPDB_TEXTS + 1);
static_assert(offsetof(Half, phrase_pos_in_utt_back) - offsetof(Half, prev_syl_stress) == 15);
static_assert(sizeof(Half) >= 16 && offsetof(Half, prev_syl_stress) + 16 <= sizeof(Half));

#if defined(__SSE2__)
// The terms of the half cost that compare the half's texts and numbers with
// the target's: the costs of the texts that differ, and count_terms_of with
// the numbers compared side by side, one byte each (the same sum, added in
// another order).
inline int compared_terms(const Half &h, const Target &t) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(&h);
  __m128i zero = _mm_setzero_si128();
  __m128i one = _mm_set1_epi8(1);
  // Texts, then pos_in_syl and pos_in_syl_back in bytes 10 and 11.
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
  __m128i tf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.first));
  __m128i texts =
      _mm_andnot_si128(_mm_cmpeq_epi8(f, tf), _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.weight)));
  __m128i df = _mm_or_si128(_mm_subs_epu8(f, tf), _mm_subs_epu8(tf, f));
  __m128i positions = _mm_and_si128(df, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0));
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + offsetof(Half, prev_syl_stress)));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.counts));
  __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  // Bytes: 0 prev_syl_stress, 1 syl_stress (not here), 2 syl_pos_in_word,
  // 3 syl_pos_in_word_back, 4 syl_in, 5 syl_out, 6 ssyl_from, 7 ssyl_to,
  // 8 next_syl_stress, 9 word_num_syls, 10 word_pos_in_phrase,
  // 11 word_pos_in_phrase_back, 12 next_word_num_syls, 13 phrase_num_words,
  // 14 phrase_pos_in_utt, 15 phrase_pos_in_utt_back.
  // The weight-3 distances: bytes 0 and 8 here, 10 and 11 of the first
  // load (the positions in the syllable).
  __m128i three = _mm_sad_epu8(
      _mm_or_si128(positions,
                   _mm_and_si128(d, _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0))),
      zero);
  __m128i two =
      _mm_sad_epu8(_mm_and_si128(d, _mm_setr_epi8(0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)), zero);
  __m128i differ =
      _mm_and_si128(_mm_min_epu8(d, one), _mm_setr_epi8(0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0));
  // Edges: the target's weights for a unit's number of 1 and above 1 (the
  // target's number being above 1 and 1). The texts' weights (at most 126)
  // and these (at most 11) share bytes without carrying over.
  __m128i a_one = _mm_cmpeq_epi8(a, one);
  __m128i a_at_most_one = _mm_cmpeq_epi8(_mm_subs_epu8(a, one), zero);
  __m128i edges = _mm_or_si128(
      _mm_and_si128(a_one, _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.if_one))),
      _mm_andnot_si128(a_at_most_one, _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.if_above))));
  __m128i once = _mm_sad_epu8(_mm_add_epi8(_mm_add_epi8(texts, differ), edges), zero);
  __m128i sum = _mm_add_epi32(_mm_add_epi32(once, _mm_add_epi32(three, _mm_slli_epi32(three, 1))),
                              _mm_slli_epi32(two, 1));
  return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}
#else
inline int compared_terms(const Half &h, const Target &t) {
  int c = 0;
  for (int x = 0; x < DPDB_TEXTS; ++x)
    c += h.code[x] != t.first[x] ? t.weight[x] : 0;
  return c + count_terms_of(h, *t.d);
}
#endif

#if defined(__SSE2__)
// duration_cost for four pairs at once: the same single-precision steps,
// each term kept or dropped by a mask instead of a branch.
inline __m128i duration_cost4(__m128 p, __m128 q) {
  __m128 sum = _mm_add_ps(q, p);
  __m128 ratio = _mm_div_ps(_mm_sub_ps(p, q), sum);
  __m128 r = _mm_and_ps(_mm_cmpneq_ps(sum, _mm_setzero_ps()),
                        _mm_and_ps(ratio, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))));
  __m128 s = _mm_mul_ps(_mm_set1_ps(150.0f), r);
  auto above = [&](float v) { return _mm_castps_si128(_mm_cmpgt_ps(r, _mm_set1_ps(v))); };
  auto term = [&](float f, float minus) {
    return _mm_cvttps_epi32(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(f), r), _mm_set1_ps(minus)));
  };
  __m128i longer = _mm_add_epi32(
      _mm_cvttps_epi32(s),
      _mm_add_epi32(_mm_and_si128(above(0.15f), _mm_cvttps_epi32(_mm_sub_ps(s, _mm_set1_ps(22.5f)))),
                    _mm_and_si128(above(0.35f), term(360.0f, 126.0f))));
  __m128i shorter = _mm_add_epi32(
      _mm_add_epi32(_mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(250.0f), r)),
                    _mm_and_si128(above(0.2f), term(120.0f, 24.0f))),
      _mm_add_epi32(_mm_and_si128(above(0.3f), _mm_cvttps_epi32(_mm_sub_ps(s, _mm_set1_ps(45.0f)))),
                    _mm_and_si128(above(0.4f), term(300.0f, 120.0f))));
  __m128i ge = _mm_castps_si128(_mm_cmpge_ps(p, q));
  return _mm_or_si128(_mm_and_si128(ge, longer), _mm_andnot_si128(ge, shorter));
}
#endif

// half_context_cost_of for a half against a target, with what depends only
// on the target worked out beforehand; duration is the half's duration_cost
// against the target (not counted for a pause).
[[gnu::always_inline]] inline int half_cost(const Half &h, const Target &t, int duration) {
  const UnitDescriptor &n = *t.d;
  int cost = t.always + compared_terms(h, t);
  bool stress_differs = h.syl_stress != n.syl_stress;
  if (stress_differs)
    cost += t.stress_cost;
  cost += t.flag_cost[h.flags & 15];
  if (t.phrase_final) {
    int z = end_tone_distance(t.endtone_l_star && (h.flags & EnusCandidates::kToneL) != 0,
                              h.code[DPDB_TEXT_ENDTONE] == t.code[DPDB_TEXT_ENDTONE],
                              t.endtone_l && (h.flags & EnusCandidates::kToneLStar) != 0);
    cost += phrase_end_cost(h, n, z, stress_differs, t.vowel, t.voiceless);
  }
  if ((h.flags & EnusCandidates::kPause) == 0)
    cost += duration;
  return static_cast<int>(0.4 * cost);
}

void unpack_half(const diphonedb *db, const std::uint8_t *descriptor, Half *h) {
  UnitDescriptor d;
  dpdb_unpack_codes(db, descriptor, &d, h->code);
  h->duration = d.duration;
  h->pos_in_syl = d.pos_in_syl;
  h->pos_in_syl_back = d.pos_in_syl_back;
  h->prev_syl_stress = d.prev_syl_stress;
  h->syl_stress = d.syl_stress;
  h->syl_pos_in_word = d.syl_pos_in_word;
  h->syl_pos_in_word_back = d.syl_pos_in_word_back;
  h->syl_in = d.syl_in;
  h->syl_out = d.syl_out;
  h->ssyl_from = d.ssyl_from;
  h->ssyl_to = d.ssyl_to;
  h->next_syl_stress = d.next_syl_stress;
  h->word_num_syls = d.word_num_syls;
  h->word_pos_in_phrase = d.word_pos_in_phrase;
  h->word_pos_in_phrase_back = d.word_pos_in_phrase_back;
  h->next_word_num_syls = d.next_word_num_syls;
  h->phrase_num_words = d.phrase_num_words;
  h->phrase_pos_in_utt = d.phrase_pos_in_utt;
  h->phrase_pos_in_utt_back = d.phrase_pos_in_utt_back;
  h->flags = 0;
}

bool db_readable(const diphonedb *db) {
  return db != nullptr && db->packed != nullptr && db->values != nullptr;
}

int row_size(const dpdb_row &row) { return row.candidates != nullptr && row.count > 0 ? row.count : 0; }

// What a text says, in the flags of a half that has it where the costs ask
// (kHighEdge stands for the end tone "H").
std::uint8_t what_text_says(const char *text) {
  std::uint8_t says = 0;
  if (is(text, "content"))
    says |= EnusCandidates::kContent;
  if (is(text, "pau"))
    says |= EnusCandidates::kPause;
  if (is(text, "L"))
    says |= EnusCandidates::kToneL;
  if (is(text, "L*"))
    says |= EnusCandidates::kToneLStar;
  if (is(text, "H"))
    says |= EnusCandidates::kHighEdge;
  return says;
}

// The texts of a target in DPDB_TEXT_ order.
void texts_of(const UnitDescriptor &t, const char *texts[DPDB_TEXTS]) {
  const char *all[DPDB_TEXTS] = {t.phone_pp,       t.phone_p,       t.phone,          t.phone_n,
                                 t.phone_nn,       t.syl_vowel,     t.prev_word_gpos, t.word_gpos,
                                 t.next_word_gpos, t.phrase_endtone};
  std::memcpy(texts, all, sizeof all);
}

} // namespace

EnusCandidates::EnusCandidates(const diphonedb *db) : db_(db), diphones_(dpdb_lookup_for(db)) {
  if (db == nullptr || db->rows == nullptr || db->count <= 0)
    return;
  std::size_t total = 0;
  for (int r = 0; r < db->count; ++r) {
    start_.push_back(total);
    total += static_cast<std::size_t>(row_size(db->rows[r]));
  }
  // Left uninitialised: a row is written when it is first used, so only the
  // memory of the rows in use is ever touched.
  all_ = new Candidate[total];
  unpacked_ = new std::once_flag[static_cast<std::size_t>(db->count)];
}

EnusCandidates::~EnusCandidates() {
  delete[] all_;
  delete[] unpacked_;
}

const EnusCandidates::Candidate *EnusCandidates::row(int r) const {
  Candidate *first = all_ + start_[static_cast<std::size_t>(r)];
  std::call_once(unpacked_[r], [&] {
    const dpdb_row &row = db_->rows[r];
    for (int k = 0; k < row_size(row); ++k) {
      Candidate &c = first[k];
      const std::uint8_t *d = dpdb_descriptor(db_, &row.candidates[k]);
      unpack_half(db_, d, &c.left);
      unpack_half(db_, d != nullptr ? d + kDescriptorSize : nullptr, &c.right);
      if (crosses_word(c.left, c.right))
        c.left.flags |= kCrossesWord;
    }
    merge_codes(first, row_size(row));
  });
  return first;
}

// Gives every code of the candidates the smallest code with its text, and
// their halves the flags their texts give. The value table is one array, so
// every code below a code in use names a text.
void EnusCandidates::merge_codes(Candidate *first, int count) const {
  std::lock_guard<std::mutex> lock(merge_lock_);
  bool readable = db_readable(db_);
  for (int k = 0; k < count; ++k)
    for (Half *h : {&first[k].left, &first[k].right}) {
      for (std::uint8_t &code : h->code) {
        while (smallest_.size() <= code) {
          auto c = static_cast<std::uint8_t>(smallest_.size());
          const char *text = txt(readable ? db_->values[c] : nullptr);
          auto [at, added] = code_of_text_.try_emplace(text, c);
          smallest_.push_back(at->second);
          says_.push_back(what_text_says(text));
        }
        code = smallest_[code];
      }
      auto says = [&](int x) { return says_[h->code[x]]; };
      std::uint8_t tone = says(DPDB_TEXT_ENDTONE);
      bool edge = h->word_pos_in_phrase_back == 1 || h->word_pos_in_phrase == 1;
      h->flags |=
          static_cast<std::uint8_t>((says(DPDB_TEXT_GPOS) & kContent) |
                                    ((says(DPDB_TEXT_PREV_GPOS) & kContent) != 0 ? kPrevContent : 0) |
                                    ((says(DPDB_TEXT_NEXT_GPOS) & kContent) != 0 ? kNextContent : 0) |
                                    (says(DPDB_TEXT_PHONE) & kPause) | (tone & (kToneL | kToneLStar)) |
                                    (edge && (tone & kHighEdge) != 0 ? kHighEdge : 0));
    }
  codes_read_.store(static_cast<int>(smallest_.size()), std::memory_order_release);
}

void EnusCandidates::find_codes(const char *const *texts, int *codes, int count) const {
  std::lock_guard<std::mutex> lock(merge_lock_);
  for (int k = 0; k < count; ++k) {
    if (codes[k] >= 0)
      continue;
    auto at = code_of_text_.find(std::string_view(txt(texts[k])));
    if (at != code_of_text_.end())
      codes[k] = at->second;
  }
}

const EnusCandidates &enus_voice_candidates() {
  static const EnusCandidates table(brena_diphone_database());
  return table;
}

EnusScorer::EnusScorer(const EnusCandidates &table, const UnitDescriptor *targets, int n) : table_(table) {
  targets_.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int k = 0; k < n; ++k) {
    const UnitDescriptor *t = &targets[k];
    Target &out = targets_[static_cast<std::size_t>(k)];
    out = {};
    out.d = t;
    for (int &code : out.code)
      code = -1;
    out.first[DPDB_TEXTS] = t->pos_in_syl;
    out.first[DPDB_TEXTS + 1] = t->pos_in_syl_back;
    const std::uint8_t counts[16] = {t->prev_syl_stress,
                                     t->syl_stress,
                                     t->syl_pos_in_word,
                                     t->syl_pos_in_word_back,
                                     t->syl_in,
                                     t->syl_out,
                                     t->ssyl_from,
                                     t->ssyl_to,
                                     t->next_syl_stress,
                                     t->word_num_syls,
                                     t->word_pos_in_phrase,
                                     t->word_pos_in_phrase_back,
                                     t->next_word_num_syls,
                                     t->phrase_num_words,
                                     t->phrase_pos_in_utt,
                                     t->phrase_pos_in_utt_back};
    std::memcpy(out.counts, counts, sizeof counts);
    // syl_in, syl_out, word_pos_in_phrase(_back), phrase_pos_in_utt(_back).
    const std::uint8_t weight_if_one[16] = {0, 0, 0, 0, 2, 10, 0, 0, 0, 0, 2, 2, 0, 0, 1, 1};
    const std::uint8_t weight_if_above[16] = {0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1};
    for (int x = 0; x < 16; ++x) {
      out.if_one[x] = counts[x] > 1 ? weight_if_one[x] : 0;
      out.if_above[x] = counts[x] == 1 ? weight_if_above[x] : 0;
    }
    DescriptorView v{t};
    out.is_pau = v.is_pau();
    out.vowel = v.vowel();
    out.voiceless = v.voiceless();
    out.endtone_l = v.endtone_l();
    out.endtone_l_star = v.endtone_l_star();
    out.phrase_final = t->word_pos_in_phrase_back == 1;
    out.crosses_next = k + 1 < n && crosses_word(*t, targets[k + 1]);
    out.stress_cost = out.vowel ? 1005 : 5;
    // The phone context's weights, with the factors a target next to or
    // on "r" puts on all four (at most 7 x 18, a byte).
    int factor = (v.phone_is_r() ? 3 : 1) * (v.next_to_r() ? (out.vowel ? 6 : 3) : 1);
    out.text_cost[DPDB_TEXT_PP] = static_cast<std::uint8_t>(3 * factor);
    out.text_cost[DPDB_TEXT_NN] = static_cast<std::uint8_t>(3 * factor);
    out.text_cost[DPDB_TEXT_P] = static_cast<std::uint8_t>(7 * factor);
    out.text_cost[DPDB_TEXT_N] = static_cast<std::uint8_t>(7 * factor);
    out.text_cost[DPDB_TEXT_SYL_VOWEL] = 3;
    // A function word's part of speech counts on its own.
    out.text_cost[DPDB_TEXT_GPOS] = v.content() ? 0 : 10;
    bool inner = t->syl_in > 1 && t->syl_out > 1;
    bool content = v.content(), prev_content = v.prev_content(), next_content = v.next_content();
    for (int f = 0; f < 16; ++f)
      out.flag_cost[f] = 50 * (((f & EnusCandidates::kContent) != 0) != content ? 1 : 0) +
                         3 * (((f & EnusCandidates::kPrevContent) != 0) != prev_content ? 1 : 0) +
                         3 * (((f & EnusCandidates::kNextContent) != 0) != next_content ? 1 : 0) +
                         ((f & EnusCandidates::kHighEdge) != 0 && inner ? 1000 : 0);
  }
}

// Finds the codes of the texts that have none yet, when the table has read
// codes since the last time; a text's cost moves from always to the texts a
// unit may share.
void EnusScorer::find_codes() {
  int read = table_.codes_read();
  if (read == codes_read_)
    return;
  // Neighbouring targets mostly share their texts: a phone is the next
  // target's previous phone, and the words' parts of speech and the end
  // tone stay. A text that is the same text as the previous target's at
  // that place takes its code without a lookup.
  static constexpr int kSamePlaceBefore[DPDB_TEXTS] = {
      DPDB_TEXT_P,         DPDB_TEXT_PHONE,     DPDB_TEXT_N,    DPDB_TEXT_NN,        DPDB_TEXTS,
      DPDB_TEXT_SYL_VOWEL, DPDB_TEXT_PREV_GPOS, DPDB_TEXT_GPOS, DPDB_TEXT_NEXT_GPOS, DPDB_TEXT_ENDTONE};
  const char *before[DPDB_TEXTS + 1] = {};
  int before_code[DPDB_TEXTS + 1];
  std::fill(before_code, before_code + DPDB_TEXTS + 1, -1);
  for (Target &t : targets_) {
    const char *texts[DPDB_TEXTS];
    texts_of(*t.d, texts);
    bool missing = false;
    for (int x = 0; x < DPDB_TEXTS; ++x) {
      int y = kSamePlaceBefore[x];
      if (t.code[x] < 0 && before_code[y] >= 0 && texts[x] == before[y])
        t.code[x] = before_code[y];
      missing = missing || t.code[x] < 0;
    }
    if (missing)
      table_.find_codes(texts, t.code, DPDB_TEXTS);
    std::copy(texts, texts + DPDB_TEXTS, before);
    std::copy(t.code, t.code + DPDB_TEXTS, before_code);
    t.always = 0;
    for (int x = 0; x < DPDB_TEXTS; ++x) {
      bool coded = t.code[x] >= 0;
      t.first[x] = static_cast<std::uint8_t>(coded ? t.code[x] : 0);
      t.weight[x] = coded ? t.text_cost[x] : 0;
      t.always += coded ? 0 : t.text_cost[x];
    }
  }
  // Codes read while these were found are looked for again next time.
  codes_read_ = read;
}

const EnusScorer::Candidate *EnusScorer::row(int r) {
  const Candidate *first = table_.row(r);
  find_codes();
  return first;
}

void EnusScorer::duration_costs(const Candidate *row, const int *which, int count, int i,
                                std::int32_t *costs) const {
  float qi = targets_[static_cast<std::size_t>(i)].d->duration;
  float qi1 = targets_[static_cast<std::size_t>(i) + 1].d->duration;
#if defined(__SSE2__)
  // Two candidates a register: left halves against target i, right halves
  // against i+1.
  __m128 q = _mm_setr_ps(qi, qi1, qi, qi1);
  int k = 0;
  for (; k + 2 <= count; k += 2) {
    const Candidate &a = row[which[k]];
    const Candidate &b = row[which[k + 1]];
    __m128 p = _mm_setr_ps(a.left.duration, a.right.duration, b.left.duration, b.right.duration);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(costs + 2 * k), duration_cost4(p, q));
  }
  if (k < count) {
    const Candidate &a = row[which[k]];
    __m128 p = _mm_setr_ps(a.left.duration, a.right.duration, a.left.duration, a.right.duration);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(costs + 2 * k), duration_cost4(p, q));
  }
#else
  for (int k = 0; k < count; ++k) {
    costs[2 * k] = duration_cost(row[which[k]].left.duration, qi);
    costs[2 * k + 1] = duration_cost(row[which[k]].right.duration, qi1);
  }
#endif
}

int EnusScorer::target_cost(const Candidate &c, int i) const {
  std::int32_t durations[2];
  const int first = 0;
  duration_costs(&c, &first, 1, i, durations);
  return target_cost(c, i, durations);
}

int EnusScorer::target_cost(const Candidate &c, int i, const std::int32_t *durations) const {
  const Target &ti = targets_[static_cast<std::size_t>(i)];
  const Target &ti1 = targets_[static_cast<std::size_t>(i) + 1];
  int cost = half_cost(c.left, ti, durations[0]) + half_cost(c.right, ti1, durations[1]);
  bool unit_crosses = (c.left.flags & EnusCandidates::kCrossesWord) != 0;
  if (unit_crosses && !ti.crosses_next)
    cost += 350;
  else if (ti.crosses_next && !unit_crosses)
    cost += 5;
  return cost;
}

int enus_join_spectral_cost(const unsigned char *left, const unsigned char *right) {
  return spectral_cost(left, right);
}

namespace {

// Every join gives kEnusJoinBlocked when its bound is at most its limit,
// and its cost otherwise. Every part is at least 0, so the parts without
// the duration never reach a bound that the parts with it do not: one
// comparison with everything added up tells whether a join is blocked, as
// checking before and after the duration part would. (The limits of the
// joins in double precision are the whole part of the product compared
// with the bound, which is a whole number.)
struct JoinScore {
  int cost;
  int limit;
};

[[gnu::always_inline]] inline JoinScore score_plus(const unsigned char *left, const unsigned char *right) {
  JoinParts j = join_parts(left, right);
  int g = j.ddiff + j.cdiff + j.voi + j.bdiff + join_dur(left, right);
  int v = spectral_cost(left, right);
  return {2 * (g + pick(v < 36, v, 10 * v - 315)), 2 * g};
}

[[gnu::always_inline]] inline JoinScore score_r(const unsigned char *left, const unsigned char *right) {
  JoinParts j = join_parts(left, right);
  int g = j.ddiff / 2 + j.cdiff + j.voi + join_dur(left, right);
  int v = spectral_cost(left, right);
  return {static_cast<int>(9.6 * (g + pick(v < 61, v, 3 * v - 120))), static_cast<int>(9.6 * g)};
}

[[gnu::always_inline]] inline JoinScore score_gl(const unsigned char *left, const unsigned char *right) {
  JoinParts j = join_parts(left, right);
  int g = j.ddiff + j.cdiff + j.voi + j.bdiff + join_dur(left, right);
  int v = spectral_cost(left, right);
  return {4 * (g + pick(v < 41, v, 7 * v - 240)), 4 * g};
}

[[gnu::always_inline]] inline JoinScore score_dash(const unsigned char *left, const unsigned char *right) {
  // t is at least voi + cdiff, the parts a join without the others would
  // be checked with.
  int voi = join_voi(left, right);
  int cdiff = join_cdiff(left, right);
  int t = static_cast<int>(0.6 * join_dur(left, right) + 0.05 * join_bdiff(left, right) + voi + cdiff);
  int v = spectral_cost(left, right);
  return {static_cast<int>(0.8 * static_cast<int>(0.3 * pick(v <= 90, v, 5 * v - 360) + t)),
          static_cast<int>(0.8 * t)};
}

[[gnu::always_inline]] inline JoinScore score_default(const unsigned char *left, const unsigned char *right) {
  JoinParts j = join_parts(left, right);
  int g = j.ddiff + j.cdiff + j.voi + j.bdiff + join_dur(left, right);
  int v = spectral_cost(left, right);
  return {static_cast<int>(0.8 * (g + pick(v < 41, v, 5 * v - 160))), static_cast<int>(0.8 * g)};
}

[[gnu::always_inline]] inline int bounded(JoinScore s, int bound) {
  return pick(bound <= s.limit, kEnusJoinBlocked, s.cost);
}

} // namespace

int enus_join_cost_plus(const unsigned char *left, const unsigned char *right, int bound) {
  return bounded(score_plus(left, right), bound);
}

int enus_join_cost_r(const unsigned char *left, const unsigned char *right, int bound) {
  return bounded(score_r(left, right), bound);
}

int enus_join_cost_gl(const unsigned char *left, const unsigned char *right, int bound) {
  return bounded(score_gl(left, right), bound);
}

int enus_join_cost_dash(const unsigned char *left, const unsigned char *right, int bound) {
  return bounded(score_dash(left, right), bound);
}

int enus_join_cost_default(const unsigned char *left, const unsigned char *right, int bound) {
  return bounded(score_default(left, right), bound);
}

// -- Joins of several cells at once ----------------------------------------------------------

namespace {

enum class JoinKind { kPlus, kR, kGl, kDash, kDefault };

#if defined(__SSE2__)
// Four joins side by side, one per 32-bit lane: the arithmetic of the
// scores above, lane by lane, choosing cases by masks in the same way. Each
// step gives what its scalar counterpart gives for the values the voice's
// descriptors hold (durations of at least 0).

// c ? a : b, with c all ones or all zeros in each lane.
[[gnu::always_inline]] inline __m128i pick4(__m128i c, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(c, a), _mm_andnot_si128(c, b));
}
[[gnu::always_inline]] inline __m128i all4(bool c) { return _mm_set1_epi32(-static_cast<int>(c)); }
[[gnu::always_inline]] inline __m128i k4(int v) { return _mm_set1_epi32(v); }
[[gnu::always_inline]] inline __m128i gt4(__m128i a, int b) { return _mm_cmpgt_epi32(a, k4(b)); }
[[gnu::always_inline]] inline __m128i add4(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
[[gnu::always_inline]] inline __m128i sub4(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
[[gnu::always_inline]] inline __m128i abs4(__m128i x) {
  __m128i sign = _mm_srai_epi32(x, 31);
  return _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
}
// x times a small constant, by shifts: 3, 5, 7, 10 and 20 times.
[[gnu::always_inline]] inline __m128i times3(__m128i x) { return add4(_mm_slli_epi32(x, 1), x); }
[[gnu::always_inline]] inline __m128i times5(__m128i x) { return add4(_mm_slli_epi32(x, 2), x); }
[[gnu::always_inline]] inline __m128i times7(__m128i x) { return sub4(_mm_slli_epi32(x, 3), x); }
[[gnu::always_inline]] inline __m128i times10(__m128i x) { return _mm_slli_epi32(times5(x), 1); }
[[gnu::always_inline]] inline __m128i times20(__m128i x) { return _mm_slli_epi32(times5(x), 2); }
// x / 5 and x / 3 for 0 <= x <= 65535: the high half of a 16-bit product
// with the reciprocal, shifted (exact over that whole range).
[[gnu::always_inline]] inline __m128i div5(__m128i x) {
  return _mm_srli_epi32(_mm_mulhi_epu16(x, k4(52429)), 2);
}
[[gnu::always_inline]] inline __m128i div3(__m128i x) {
  return _mm_srli_epi32(_mm_mulhi_epu16(x, k4(43691)), 1);
}
// Whole parts of a double-precision factor times each lane, as static_cast<int>(factor * x).
[[gnu::always_inline]] inline __m128i scale4(double factor, __m128i x) {
  __m128d f = _mm_set1_pd(factor);
  __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(f, _mm_cvtepi32_pd(x)));
  __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(f, _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE))));
  return _mm_unpacklo_epi64(low, high);
}

// The values of four left descriptors, one per lane.
struct FourLefts {
  __m128i voicing, level, f0, f0_slope; // widened to 32 bits
  __m128 duration;
  __m128i spectral; // the spectral part of each join with the right descriptor
};

// The spectral part of the joins of four left descriptors (side by side
// from left) with one right: the byte sums of spectral_sums for each pair,
// gathered into lanes, then spectral_cost.
[[gnu::always_inline]] inline __m128i spectral4(const unsigned char *left, const unsigned char *right) {
  __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + 28));
  __m128i zero = _mm_setzero_si128();
  // Bytes 28..30 and 37..43; bytes 31..33 and 36; bytes 34 and 35.
  __m128i first_last = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1);
  __m128i second = _mm_setr_epi8(0, 0, 0, -1, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0);
  __m128i third = _mm_setr_epi8(0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0);
  // One pair: {s28, s37} and {s31, s34} in the low 32 bits of each half.
  auto sums = [&](int k, __m128i *outer, __m128i *inner) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(left + k * kDescriptorSize + 28));
    __m128i d = _mm_or_si128(_mm_subs_epu8(a, r), _mm_subs_epu8(r, a));
    *outer = _mm_sad_epu8(_mm_and_si128(d, first_last), zero);
    __m128i s31_36 = _mm_sad_epu8(_mm_and_si128(d, second), zero);
    __m128i s34_35 = _mm_sad_epu8(_mm_and_si128(d, third), zero);
    *inner = _mm_add_epi32(s31_36, _mm_slli_si128(s34_35, 8));
  };
  __m128i o0, o1, o2, o3, i0, i1, i2, i3;
  sums(0, &o0, &i0);
  sums(1, &o1, &i1);
  sums(2, &o2, &i2);
  sums(3, &o3, &i3);
  // Lanes {pair 0, pair 1, pair 2, pair 3} of each sum.
  __m128i o01 = _mm_unpacklo_epi32(o0, o1), o23 = _mm_unpacklo_epi32(o2, o3);
  __m128i p01 = _mm_unpackhi_epi32(o0, o1), p23 = _mm_unpackhi_epi32(o2, o3);
  __m128i i01 = _mm_unpacklo_epi32(i0, i1), i23 = _mm_unpacklo_epi32(i2, i3);
  __m128i j01 = _mm_unpackhi_epi32(i0, i1), j23 = _mm_unpackhi_epi32(i2, i3);
  __m128i s28 = _mm_unpacklo_epi64(o01, o23);
  __m128i s37 = _mm_unpacklo_epi64(p01, p23);
  __m128i s31 = _mm_unpacklo_epi64(i01, i23);
  __m128i s34 = _mm_unpacklo_epi64(j01, j23);
  // spectral_cost: s1 = s28 + 3 s31 / 4, s2 = s1 + s34 / 2, s3 = s2 + s37 / 4,
  // 3 s3 / 2, every value at least 0.
  __m128i s3 =
      add4(add4(add4(s28, _mm_srli_epi32(times3(s31), 2)), _mm_srli_epi32(s34, 1)), _mm_srli_epi32(s37, 2));
  return _mm_srli_epi32(times3(s3), 1);
}

// Four left descriptors side by side from left.
[[gnu::always_inline]] inline FourLefts four_lefts(const unsigned char *left, const unsigned char *right) {
  const unsigned char *l1 = left + kDescriptorSize;
  const unsigned char *l2 = l1 + kDescriptorSize;
  const unsigned char *l3 = l2 + kDescriptorSize;
  // Voicing, level, F0 and F0 slope lie side by side at 20: one load per
  // descriptor, turned into one register per value.
  __m128i x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(left + 20));
  __m128i x1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(l1 + 20));
  __m128i x2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(l2 + 20));
  __m128i x3 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(l3 + 20));
  __m128i x01 = _mm_unpacklo_epi16(x0, x1); // a0 a1 b0 b1 c0 c1 d0 d1
  __m128i x23 = _mm_unpacklo_epi16(x2, x3);
  __m128i ab = _mm_unpacklo_epi32(x01, x23); // a0 a1 a2 a3 b0 b1 b2 b3
  __m128i cd = _mm_unpackhi_epi32(x01, x23);
  FourLefts f;
  f.voicing = _mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16);
  f.level = _mm_unpackhi_epi16(ab, _mm_setzero_si128());
  f.f0 = _mm_srai_epi32(_mm_unpacklo_epi16(cd, cd), 16);
  f.f0_slope = _mm_srai_epi32(_mm_unpackhi_epi16(cd, cd), 16);
  f.duration = _mm_setr_ps(d_duration(left), d_duration(l1), d_duration(l2), d_duration(l3));
  f.spectral = spectral4(left, right);
  return f;
}

struct FourParts {
  __m128i voi, cdiff, ddiff, bdiff, dur;
};

[[gnu::always_inline]] inline FourParts four_parts(const FourLefts &f, const unsigned char *right) {
  FourParts p;
  // join_voi: what depends on the right descriptor alone is one mask.
  int ra = d_voicing(right);
  __m128i la = f.voicing;
  __m128i blocked =
      _mm_or_si128(_mm_andnot_si128(gt4(la, 2), all4(ra >= 20)), _mm_and_si128(gt4(la, 19), all4(ra < 3)));
  __m128i voicing_differs =
      _mm_or_si128(_mm_andnot_si128(gt4(la, 0), all4(ra > 1)), _mm_and_si128(gt4(la, 1), all4(ra <= 0)));
  __m128i c = add4(div5(abs4(sub4(la, k4(ra)))), _mm_and_si128(voicing_differs, k4(200)));
  p.voi = pick4(blocked, k4(kEnusJoinBlocked), c);
  // join_cdiff
  __m128i d = abs4(sub4(f.f0, k4(d_f0(right))));
  c = pick4(gt4(d, 47), _mm_slli_epi32(d, 2), _mm_slli_epi32(d, 1));
  c = pick4(gt4(d, 23), c, d);
  c = pick4(gt4(d, 15), c, div3(d));
  p.cdiff = _mm_and_si128(gt4(d, 9), c);
  // join_ddiff
  __m128i t = _mm_slli_epi32(abs4(sub4(f.f0_slope, k4(d_f0_slope(right)))), 1);
  c = pick4(gt4(t, 15), times20(t), sub4(times10(t), k4(9)));
  c = pick4(gt4(t, 3), c, sub4(times3(t), k4(3)));
  p.ddiff = _mm_and_si128(gt4(t, 0), c);
  // join_bdiff
  d = _mm_slli_epi32(abs4(sub4(f.level, k4(d_level(right)))), 1);
  p.bdiff = _mm_and_si128(gt4(d, 4), sub4(times20(d), k4(50)));
  // join_dur
  __m128 e = _mm_set1_ps(d_duration(right));
  __m128 sum = _mm_add_ps(e, f.duration);
  __m128i none = _mm_castps_si128(_mm_cmple_ps(sum, _mm_setzero_ps()));
  __m128i h =
      abs4(_mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(_mm_sub_ps(f.duration, e), _mm_set1_ps(50.0f)), sum)));
  h = _mm_andnot_si128(none, h);
  c = pick4(gt4(h, 8), sub4(times5(h), k4(32)), h);
  c = pick4(_mm_andnot_si128(gt4(h, 8), gt4(h, 5)), sub4(times3(h), k4(10)), c);
  p.dur = pick4(none, k4(100), c);
  return p;
}

// The costs and limits of four joins of the kind.
template <JoinKind K>
void score4(const FourLefts &f, const unsigned char *right, __m128i *cost, __m128i *limit) {
  FourParts p = four_parts(f, right);
  __m128i v = f.spectral;
  if constexpr (K == JoinKind::kR) {
    __m128i g = add4(add4(add4(_mm_srli_epi32(p.ddiff, 1), p.cdiff), p.voi), p.dur);
    *cost = scale4(9.6, add4(g, pick4(gt4(v, 60), sub4(times3(v), k4(120)), v)));
    *limit = scale4(9.6, g);
  } else if constexpr (K == JoinKind::kDash) {
    __m128d low = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.6), _mm_cvtepi32_pd(p.dur)),
                             _mm_mul_pd(_mm_set1_pd(0.05), _mm_cvtepi32_pd(p.bdiff)));
    __m128d high =
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.6), _mm_cvtepi32_pd(_mm_shuffle_epi32(p.dur, 0xEE))),
                   _mm_mul_pd(_mm_set1_pd(0.05), _mm_cvtepi32_pd(_mm_shuffle_epi32(p.bdiff, 0xEE))));
    auto add_int = [](__m128d x, __m128i lanes, bool upper) {
      return _mm_add_pd(x, _mm_cvtepi32_pd(upper ? _mm_shuffle_epi32(lanes, 0xEE) : lanes));
    };
    low = add_int(add_int(low, p.voi, false), p.cdiff, false);
    high = add_int(add_int(high, p.voi, true), p.cdiff, true);
    __m128i t = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    __m128i w = pick4(gt4(v, 90), sub4(times5(v), k4(360)), v);
    __m128d w_low = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.3), _mm_cvtepi32_pd(w)), _mm_cvtepi32_pd(t));
    __m128d w_high = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.3), _mm_cvtepi32_pd(_mm_shuffle_epi32(w, 0xEE))),
                                _mm_cvtepi32_pd(_mm_shuffle_epi32(t, 0xEE)));
    *cost = scale4(0.8, _mm_unpacklo_epi64(_mm_cvttpd_epi32(w_low), _mm_cvttpd_epi32(w_high)));
    *limit = scale4(0.8, t);
  } else {
    __m128i g = add4(add4(add4(add4(p.ddiff, p.cdiff), p.voi), p.bdiff), p.dur);
    if constexpr (K == JoinKind::kPlus) {
      __m128i w = add4(g, pick4(gt4(v, 35), sub4(times10(v), k4(315)), v));
      *cost = _mm_slli_epi32(w, 1);
      *limit = _mm_slli_epi32(g, 1);
    } else if constexpr (K == JoinKind::kGl) {
      __m128i w = add4(g, pick4(gt4(v, 40), sub4(times7(v), k4(240)), v));
      *cost = _mm_slli_epi32(w, 2);
      *limit = _mm_slli_epi32(g, 2);
    } else {
      *cost = scale4(0.8, add4(g, pick4(gt4(v, 40), sub4(times5(v), k4(160)), v)));
      *limit = scale4(0.8, g);
    }
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define ENUS_JOINS_AVX2 1
// Eight joins side by side, one per 32-bit lane of an AVX2 register, for
// CPUs that have it (chosen when a column is built): the same steps as the
// four lanes above, so each lane gives what the scalar scores give. Only
// "avx2" is enabled here, never FMA, so no product and sum of the double
// and single precision steps is fused. Every helper carries the target, as
// code for it may only be inlined into code built for it.
#define ENUS_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

using V8 = __m256i;

ENUS_AVX2 V8 lanes8(int v) { return _mm256_set1_epi32(v); }
// A constant in every lane. GCC builds such a vector from an integer
// register in three instructions: the empty statement hides the value, so
// that it is broadcast from memory in one.
template <int kValue> ENUS_AVX2 V8 k8() {
  static std::int32_t value = kValue;
  asm("" : "+m"(value));
  return _mm256_set1_epi32(value);
}
ENUS_AVX2 V8 all8(bool c) { return _mm256_set1_epi32(-static_cast<int>(c)); }
template <int kBound> ENUS_AVX2 V8 gt8(V8 a) { return _mm256_cmpgt_epi32(a, k8<kBound>()); }
// c ? a : b, with c all ones or all zeros in each lane.
ENUS_AVX2 V8 pick8(V8 c, V8 a, V8 b) { return _mm256_blendv_epi8(b, a, c); }
ENUS_AVX2 V8 add8(V8 a, V8 b) { return _mm256_add_epi32(a, b); }
ENUS_AVX2 V8 sub8(V8 a, V8 b) { return _mm256_sub_epi32(a, b); }
ENUS_AVX2 V8 times3_8(V8 x) { return add8(_mm256_slli_epi32(x, 1), x); }
ENUS_AVX2 V8 times5_8(V8 x) { return add8(_mm256_slli_epi32(x, 2), x); }
ENUS_AVX2 V8 times7_8(V8 x) { return sub8(_mm256_slli_epi32(x, 3), x); }
ENUS_AVX2 V8 times10_8(V8 x) { return _mm256_slli_epi32(times5_8(x), 1); }
ENUS_AVX2 V8 times20_8(V8 x) { return _mm256_slli_epi32(times5_8(x), 2); }
// As div5 and div3 above, for 0 <= x <= 65535.
ENUS_AVX2 V8 div5_8(V8 x) { return _mm256_srli_epi32(_mm256_mulhi_epu16(x, k8<52429>()), 2); }
ENUS_AVX2 V8 div3_8(V8 x) { return _mm256_srli_epi32(_mm256_mulhi_epu16(x, k8<43691>()), 1); }
// Lanes 0..3 and 4..7 in double precision.
ENUS_AVX2 __m256d low_pd(V8 x) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(x)); }
ENUS_AVX2 __m256d high_pd(V8 x) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)); }
ENUS_AVX2 V8 truncate8(__m256d low, __m256d high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(low)), _mm256_cvttpd_epi32(high),
                                 1);
}
// static_cast<int>(factor * x) in each lane.
ENUS_AVX2 V8 scale8(double factor, V8 x) {
  __m256d f = _mm256_set1_pd(factor);
  return truncate8(_mm256_mul_pd(f, low_pd(x)), _mm256_mul_pd(f, high_pd(x)));
}

// The values of eight left descriptors, one per lane.
struct EightLefts {
  V8 voicing, level, f0, f0_slope;
  __m256 duration;
  V8 spectral;
};

// The byte sums of spectral_sums for the pairs of two left descriptors (in
// the low and high halves) with the right one (r, in both halves), folded
// into {s28 + 3 s31 / 4, s37 / 4 + s34 / 2} in the 64-bit lanes of each
// half: their sum is s3 of spectral_cost. The shuffles gather each group's
// bytes into one half of 8 bytes, zeroing the rest, for one sum of absolute
// differences each.
ENUS_AVX2 V8 spectral_halves(const unsigned char *low, const unsigned char *high, V8 r) {
  V8 a = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low + 28))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(high + 28)), 1);
  V8 d = _mm256_or_si256(_mm256_subs_epu8(a, r), _mm256_subs_epu8(r, a));
  // Bytes 28..30 and 37..43; bytes 31..33 and 34..36.
  const V8 outer = _mm256_setr_epi8(0, 1, 2, -128, -128, -128, -128, -128, 9, 10, 11, 12, 13, 14, 15, -128, 0,
                                    1, 2, -128, -128, -128, -128, -128, 9, 10, 11, 12, 13, 14, 15, -128);
  const V8 inner =
      _mm256_setr_epi8(3, 4, 5, -128, -128, -128, -128, -128, 6, 7, 8, -128, -128, -128, -128, -128, 3, 4, 5,
                       -128, -128, -128, -128, -128, 6, 7, 8, -128, -128, -128, -128, -128);
  V8 zero = _mm256_setzero_si256();
  V8 s28_37 = _mm256_sad_epu8(_mm256_shuffle_epi8(d, outer), zero);
  V8 s31_34 = _mm256_sad_epu8(_mm256_shuffle_epi8(d, inner), zero);
  V8 a_shift = _mm256_setr_epi64x(0, 2, 0, 2);
  V8 b_times = _mm256_setr_epi64x(3, 1, 3, 1);
  V8 b_shift = _mm256_setr_epi64x(2, 1, 2, 1);
  return _mm256_add_epi64(_mm256_srlv_epi64(s28_37, a_shift),
                          _mm256_srlv_epi64(_mm256_mul_epu32(s31_34, b_times), b_shift));
}

// The spectral part of the joins of eight left descriptors with the right.
ENUS_AVX2 V8 spectral8(const unsigned char *const *p, const unsigned char *right) {
  V8 r = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(right + 28)));
  // Pairs {0, 4}, {1, 5}, {2, 6} and {3, 7}, so that the lanes come out in
  // order.
  V8 t0 = spectral_halves(p[0], p[4], r);
  V8 t1 = spectral_halves(p[1], p[5], r);
  V8 t2 = spectral_halves(p[2], p[6], r);
  V8 t3 = spectral_halves(p[3], p[7], r);
  // The values fit in 32 bits: {lo0, lo1, hi0, hi1 | lo4, lo5, hi4, hi5}
  // and {lo2, lo3, hi2, hi3 | lo6, lo7, hi6, hi7}.
  V8 t01 = _mm256_or_si256(t0, _mm256_slli_epi64(t1, 32));
  V8 t23 = _mm256_or_si256(t2, _mm256_slli_epi64(t3, 32));
  V8 s3 = add8(_mm256_unpacklo_epi64(t01, t23), _mm256_unpackhi_epi64(t01, t23));
  return _mm256_srli_epi32(times3_8(s3), 1);
}

// Eight left descriptors (p; the same one may stand in several lanes).
ENUS_AVX2 EightLefts eight_lefts(const unsigned char *const *p, const unsigned char *right) {
  // Voicing, level, F0 and F0 slope lie side by side at 20, as above.
  auto at20 = [](const unsigned char *d) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d + 20));
  };
  __m128i x01 = _mm_unpacklo_epi16(at20(p[0]), at20(p[1])); // a0 a1 b0 b1 c0 c1 d0 d1
  __m128i x23 = _mm_unpacklo_epi16(at20(p[2]), at20(p[3]));
  __m128i x45 = _mm_unpacklo_epi16(at20(p[4]), at20(p[5]));
  __m128i x67 = _mm_unpacklo_epi16(at20(p[6]), at20(p[7]));
  __m128i ab03 = _mm_unpacklo_epi32(x01, x23); // a0 a1 a2 a3 b0 b1 b2 b3
  __m128i cd03 = _mm_unpackhi_epi32(x01, x23);
  __m128i ab47 = _mm_unpacklo_epi32(x45, x67);
  __m128i cd47 = _mm_unpackhi_epi32(x45, x67);
  EightLefts f;
  f.voicing = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(ab03, ab47));
  f.level = _mm256_cvtepu16_epi32(_mm_unpackhi_epi64(ab03, ab47));
  f.f0 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(cd03, cd47));
  f.f0_slope = _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(cd03, cd47));
  f.duration = _mm256_setr_ps(d_duration(p[0]), d_duration(p[1]), d_duration(p[2]), d_duration(p[3]),
                              d_duration(p[4]), d_duration(p[5]), d_duration(p[6]), d_duration(p[7]));
  f.spectral = spectral8(p, right);
  return f;
}

struct EightParts {
  V8 voi, cdiff, ddiff, bdiff, dur;
};

ENUS_AVX2 EightParts eight_parts(const EightLefts &f, const unsigned char *right) {
  EightParts p;
  // join_voi
  int ra = d_voicing(right);
  V8 la = f.voicing;
  V8 blocked = _mm256_or_si256(_mm256_andnot_si256(gt8<2>(la), all8(ra >= 20)),
                               _mm256_and_si256(gt8<19>(la), all8(ra < 3)));
  V8 voicing_differs = _mm256_or_si256(_mm256_andnot_si256(gt8<0>(la), all8(ra > 1)),
                                       _mm256_and_si256(gt8<1>(la), all8(ra <= 0)));
  V8 c = add8(div5_8(_mm256_abs_epi32(sub8(la, lanes8(ra)))), _mm256_and_si256(voicing_differs, k8<200>()));
  p.voi = pick8(blocked, k8<kEnusJoinBlocked>(), c);
  // join_cdiff
  V8 d = _mm256_abs_epi32(sub8(f.f0, lanes8(d_f0(right))));
  c = pick8(gt8<47>(d), _mm256_slli_epi32(d, 2), _mm256_slli_epi32(d, 1));
  c = pick8(gt8<23>(d), c, d);
  c = pick8(gt8<15>(d), c, div3_8(d));
  p.cdiff = _mm256_and_si256(gt8<9>(d), c);
  // join_ddiff
  V8 t = _mm256_slli_epi32(_mm256_abs_epi32(sub8(f.f0_slope, lanes8(d_f0_slope(right)))), 1);
  c = pick8(gt8<15>(t), times20_8(t), sub8(times10_8(t), k8<9>()));
  c = pick8(gt8<3>(t), c, sub8(times3_8(t), k8<3>()));
  p.ddiff = _mm256_and_si256(gt8<0>(t), c);
  // join_bdiff
  d = _mm256_slli_epi32(_mm256_abs_epi32(sub8(f.level, lanes8(d_level(right)))), 1);
  p.bdiff = _mm256_and_si256(gt8<4>(d), sub8(times20_8(d), k8<50>()));
  // join_dur
  __m256 e = _mm256_set1_ps(d_duration(right));
  __m256 sum = _mm256_add_ps(e, f.duration);
  V8 none = _mm256_castps_si256(_mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_LE_OQ));
  V8 h = _mm256_abs_epi32(_mm256_cvttps_epi32(
      _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(f.duration, e), _mm256_set1_ps(50.0f)), sum)));
  h = _mm256_andnot_si256(none, h);
  c = pick8(gt8<8>(h), sub8(times5_8(h), k8<32>()), h);
  c = pick8(_mm256_andnot_si256(gt8<8>(h), gt8<5>(h)), sub8(times3_8(h), k8<10>()), c);
  p.dur = pick8(none, k8<100>(), c);
  return p;
}

// The costs and limits of eight joins of the kind.
template <JoinKind K>
ENUS_AVX2 void score8(const EightLefts &f, const unsigned char *right, V8 *cost, V8 *limit) {
  EightParts p = eight_parts(f, right);
  V8 v = f.spectral;
  if constexpr (K == JoinKind::kR) {
    V8 g = add8(add8(add8(_mm256_srli_epi32(p.ddiff, 1), p.cdiff), p.voi), p.dur);
    *cost = scale8(9.6, add8(g, pick8(gt8<60>(v), sub8(times3_8(v), k8<120>()), v)));
    *limit = scale8(9.6, g);
  } else if constexpr (K == JoinKind::kDash) {
    __m256d six = _mm256_set1_pd(0.6), twentieth = _mm256_set1_pd(0.05);
    __m256d low = _mm256_add_pd(_mm256_mul_pd(six, low_pd(p.dur)), _mm256_mul_pd(twentieth, low_pd(p.bdiff)));
    __m256d high =
        _mm256_add_pd(_mm256_mul_pd(six, high_pd(p.dur)), _mm256_mul_pd(twentieth, high_pd(p.bdiff)));
    low = _mm256_add_pd(_mm256_add_pd(low, low_pd(p.voi)), low_pd(p.cdiff));
    high = _mm256_add_pd(_mm256_add_pd(high, high_pd(p.voi)), high_pd(p.cdiff));
    V8 t = truncate8(low, high);
    V8 w = pick8(gt8<90>(v), sub8(times5_8(v), k8<360>()), v);
    __m256d three = _mm256_set1_pd(0.3);
    V8 u = truncate8(_mm256_add_pd(_mm256_mul_pd(three, low_pd(w)), low_pd(t)),
                     _mm256_add_pd(_mm256_mul_pd(three, high_pd(w)), high_pd(t)));
    *cost = scale8(0.8, u);
    *limit = scale8(0.8, t);
  } else {
    V8 g = add8(add8(add8(add8(p.ddiff, p.cdiff), p.voi), p.bdiff), p.dur);
    if constexpr (K == JoinKind::kPlus) {
      V8 w = add8(g, pick8(gt8<35>(v), sub8(times10_8(v), k8<315>()), v));
      *cost = _mm256_slli_epi32(w, 1);
      *limit = _mm256_slli_epi32(g, 1);
    } else if constexpr (K == JoinKind::kGl) {
      V8 w = add8(g, pick8(gt8<40>(v), sub8(times7_8(v), k8<240>()), v));
      *cost = _mm256_slli_epi32(w, 2);
      *limit = _mm256_slli_epi32(g, 2);
    } else {
      *cost = scale8(0.8, add8(g, pick8(gt8<40>(v), sub8(times5_8(v), k8<160>()), v)));
      *limit = scale8(0.8, g);
    }
  }
}

// join_many eight at a time. A last group of fewer than eight repeats its
// last descriptor in the lanes past the count and stores only its own.
template <JoinKind K>
[[gnu::target("avx2")]] std::int32_t join_many8(const std::uint8_t *left, int count,
                                                const std::uint8_t *right, std::int32_t *cost,
                                                std::int32_t *limit) {
  constexpr int kStep = kDescriptorSize;
  V8 c, m;
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const unsigned char *b = left + static_cast<std::ptrdiff_t>(k) * kStep;
    const unsigned char *p[8] = {b,
                                 b + kStep,
                                 b + 2 * kStep,
                                 b + 3 * kStep,
                                 b + 4 * kStep,
                                 b + 5 * kStep,
                                 b + 6 * kStep,
                                 b + 7 * kStep};
    score8<K>(eight_lefts(p, right), right, &c, &m);
    _mm256_storeu_si256(reinterpret_cast<V8 *>(cost + k), c);
    _mm256_storeu_si256(reinterpret_cast<V8 *>(limit + k), m);
  }
  if (k < count) {
    int last = count - k - 1;
    const unsigned char *p[8];
    for (int i = 0; i < 8; ++i)
      p[i] = left + static_cast<std::ptrdiff_t>(k + std::min(i, last)) * kStep;
    score8<K>(eight_lefts(p, right), right, &c, &m);
    V8 mine = _mm256_cmpgt_epi32(lanes8(last + 1), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_epi32(cost + k, mine, c);
    _mm256_maskstore_epi32(limit + k, mine, m);
  }
  return kEnusJoinBlocked;
}

#undef ENUS_AVX2

#endif

template <JoinKind K> JoinScore score_one(const unsigned char *left, const unsigned char *right) {
  if constexpr (K == JoinKind::kPlus)
    return score_plus(left, right);
  else if constexpr (K == JoinKind::kR)
    return score_r(left, right);
  else if constexpr (K == JoinKind::kGl)
    return score_gl(left, right);
  else if constexpr (K == JoinKind::kDash)
    return score_dash(left, right);
  else
    return score_default(left, right);
}

template <JoinKind K>
std::int32_t join_many(const std::uint8_t *left, int count, const std::uint8_t *right, std::int32_t *cost,
                       std::int32_t *limit) {
  int k = 0;
#if defined(__SSE2__)
  __m128i c, m;
  for (; k + 4 <= count; k += 4) {
    score4<K>(four_lefts(left + static_cast<std::ptrdiff_t>(k) * kDescriptorSize, right), right, &c, &m);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cost + k), c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(limit + k), m);
  }
  if (k < count) {
    // The last one to three, with copies of the last to make four.
    int rest = count - k;
    unsigned char four[4 * kDescriptorSize];
    std::memcpy(four, left + static_cast<std::ptrdiff_t>(k) * kDescriptorSize,
                static_cast<std::size_t>(rest) * kDescriptorSize);
    for (int i = rest; i < 4; ++i)
      std::memcpy(four + i * kDescriptorSize, four + (rest - 1) * kDescriptorSize, kDescriptorSize);
    std::int32_t cost4[4], limit4[4];
    score4<K>(four_lefts(four, right), right, &c, &m);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cost4), c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(limit4), m);
    std::memcpy(cost + k, cost4, static_cast<std::size_t>(rest) * sizeof(std::int32_t));
    std::memcpy(limit + k, limit4, static_cast<std::size_t>(rest) * sizeof(std::int32_t));
    return kEnusJoinBlocked;
  }
#endif
  for (; k < count; ++k) {
    JoinScore s = score_one<K>(left + static_cast<std::ptrdiff_t>(k) * kDescriptorSize, right);
    cost[k] = s.cost;
    limit[k] = s.limit;
  }
  return kEnusJoinBlocked;
}

} // namespace

namespace {

template <JoinKind K> EnusJoinManyWays ways_of() {
  EnusJoinManyWays ways{};
#if defined(ENUS_JOINS_AVX2)
  if (platform::cpu_has_avx2())
    ways.way[ways.count++] = join_many8<K>;
#endif
  ways.way[ways.count++] = join_many<K>;
  return ways;
}

} // namespace

EnusJoinManyWays enus_join_many_ways(enus_join_fn f) {
  if (f == enus_join_cost_plus)
    return ways_of<JoinKind::kPlus>();
  if (f == enus_join_cost_r)
    return ways_of<JoinKind::kR>();
  if (f == enus_join_cost_gl)
    return ways_of<JoinKind::kGl>();
  if (f == enus_join_cost_dash)
    return ways_of<JoinKind::kDash>();
  if (f == enus_join_cost_default)
    return ways_of<JoinKind::kDefault>();
  return {};
}

enus_join_many_fn enus_join_many_for(enus_join_fn f) { return enus_join_many_ways(f).way[0]; }

enus_join_fn enus_join_function_for(const UnitDescriptor *t) {
  // No phone of the voice's set has the ctype "r"; the rule stays as the
  // voice has always had it.
  if (is(t->ph_ctype, "r"))
    return enus_join_cost_r;
  if (vowel(t))
    return enus_join_cost_plus;
  if (is(t->ph_ctype, "g") || is(t->phone, "l"))
    return enus_join_cost_gl;
  if (voiceless(t))
    return enus_join_cost_dash;
  return enus_join_cost_default;
}

bool enus_commit_mark(int i, int n, int b, const UnitDescriptor *ti1, int *last) {
  if (b <= 0)
    return false;
  int g = i - *last;
  if (g < b || n - i < b || !consonant(ti1))
    return false;
  if (g <= 2 * b) {
    char ctype = txt(ti1->ph_ctype)[0];
    bool sonorant = ctype == '\0' || std::strchr("rplg", ctype) != nullptr;
    if (!(voiceless(ti1) || g > 1.5 * b) || sonorant)
      return false;
  }
  *last = i;
  return true;
}

bool enus_stress_admits(const UnitDescriptor *left, const UnitDescriptor *right, const UnitDescriptor *ti,
                        const UnitDescriptor *ti1) {
  return stress_admits_of(DescriptorView{left}, DescriptorView{right}, DescriptorView{ti},
                          DescriptorView{ti1});
}

std::uint32_t enus_prune_threshold(const std::uint32_t *costs, int n) {
  // The first v from the smallest cost up at which more than 50 costs are at
  // most v is the 51st smallest cost. It is found a byte at a time, from the
  // highest byte of the costs' excess over the least: each pass counts the
  // costs that share the bytes found so far by their next byte, without the
  // branches a partial sort takes (which mispredict about every other time).
  std::uint32_t least = UINT32_MAX;
  std::uint32_t most = 0;
  for (int k = 0; k < n; ++k) {
    least = std::min(least, costs[k]);
    most = std::max(most, costs[k]);
  }
  if (n <= 50)
    return most; // every cost is within it
  std::uint32_t span = most - least;
  int shift = 24;
  while (shift > 0 && (span >> shift) == 0)
    shift -= 8;
  std::uint64_t found = 0; // the excess's bytes above shift found so far
  std::uint32_t rank = 50; // of the costs that share them, the one sought (from 0)
  for (;; shift -= 8) {
    std::uint32_t count[256] = {};
    std::uint64_t above = found >> (shift + 8);
    for (int k = 0; k < n; ++k) {
      std::uint64_t excess = costs[k] - least;
      count[(excess >> shift) & 0xffu] += (excess >> (shift + 8)) == above ? 1u : 0u;
    }
    std::uint32_t byte = 0;
    while (rank >= count[byte])
      rank -= count[byte++];
    found |= static_cast<std::uint64_t>(byte) << shift;
    if (shift == 0)
      break;
  }
  auto v = static_cast<std::uint32_t>(least + found);
  return v < most ? v + 1 : most;
}

bool enus_prune_keeps_context(const UnitDescriptor *left, const UnitDescriptor *right,
                              const UnitDescriptor *ti, const UnitDescriptor *ti1) {
  return keeps_context_of<ByteTexts>(DescriptorView{left}, DescriptorView{right}, DescriptorView{ti},
                                     DescriptorView{ti1});
}

bool enus_blacklisted(const void *blacklist, std::int32_t unit) {
  if (blacklist == nullptr)
    return false;
  const auto *words = static_cast<const std::int32_t *>(blacklist);
  return std::binary_search(words + 1, words + 1 + words[0], unit);
}
