// Unit selection of the voice: the candidate graph over the diphone table,
// the target cost (how well a database unit's context fits the target's)
// and the join costs (how well two units' acoustic edges meet).
//
// Arithmetic: integers unless noted; the duration terms of the target cost
// and the spectral part of the joins are single precision; the other
// fractional factors (0.4 of the target cost, 9.6, 0.8, 0.6, 0.3 ... of the
// joins) are applied in double precision.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavro/core/target.h"
#include "tavro/core/unitsel.h"
#include "tavro/core/utterance.h"

// The cost a join may add and still win is not worth taking at all.
constexpr int kEnusJoinBlocked = 1000000;

// -- Target cost ----------------------------------------------------------------------------

// How far the unit half u (a database unit unpacked into the record) is
// from the target t.
int enus_half_context_cost(const UnitDescriptor *u, const UnitDescriptor *t);
// Both halves of a candidate against the targets i and i+1, plus the word
// boundary term.
int enus_target_cost(const UnitDescriptor *left, const UnitDescriptor *right, const UnitDescriptor *ti,
                     const UnitDescriptor *ti1);

// -- Join costs -----------------------------------------------------------------------------
// Descriptors of 44 bytes: duration (float at 0), A (int16 at 20), B
// (uint16 at 22), C (int16 at 24), D (int16 at 26), spectral bytes 28..43.
// left is the descriptor after the previous unit's, right the candidate's;
// bound is the cost the join may add and still win.

using enus_join_fn = int (*)(const unsigned char *left, const unsigned char *right, int bound);

int enus_join_spectral_cost(const unsigned char *left, const unsigned char *right);
// Joins in the middle of a vowel, an "r", a glide or "l", a voiceless
// consonant, and any other phone.
int enus_join_cost_plus(const unsigned char *left, const unsigned char *right, int bound);
int enus_join_cost_r(const unsigned char *left, const unsigned char *right, int bound);
int enus_join_cost_gl(const unsigned char *left, const unsigned char *right, int bound);
int enus_join_cost_dash(const unsigned char *left, const unsigned char *right, int bound);
int enus_join_cost_default(const unsigned char *left, const unsigned char *right, int bound);

// The join function for joins that fall in the middle of the target phone.
enus_join_fn enus_join_function_for(const UnitDescriptor *target);

// The joins of one of the join functions above scored for several left
// descriptors at once (the core's join_many_fn): for left k, the function
// gives kEnusJoinBlocked (the value returned) when the bound is at most
// limit[k], else cost[k]. Null for any other function.
using enus_join_many_fn = std::int32_t (*)(const std::uint8_t *left, int count, const std::uint8_t *right,
                                           std::int32_t *cost, std::int32_t *limit);
enus_join_many_fn enus_join_many_for(enus_join_fn f);
// Every way this CPU can run them, the one enus_join_many_for gives first
// (eight at a time with AVX2, four at a time otherwise); they give the same
// values. None for any other function.
struct EnusJoinManyWays {
  enus_join_many_fn way[2];
  int count;
};
EnusJoinManyWays enus_join_many_ways(enus_join_fn f);

// -- Graph building steps ------------------------------------------------------------------

// Whether the column of diphone i (targets i, i+1 of n) gets a commit mark,
// given the last commit column *last and the distance b
// ("tb_min_distance"); a marked column becomes *last.
bool enus_commit_mark(int i, int n, int b, const UnitDescriptor *ti1, int *last);

// The stress filter of the first pass: a vowel target takes only units of
// its own stress.
bool enus_stress_admits(const UnitDescriptor *left, const UnitDescriptor *right, const UnitDescriptor *ti,
                        const UnitDescriptor *ti1);

// The pruning threshold of a column of n >= 52 target costs: cells up to it
// are kept. The least v for which more than 50 costs are at most v, plus 1;
// the largest cost when that v is the largest (or when there are not 51).
std::uint32_t enus_prune_threshold(const std::uint32_t *costs, int n);

// Whether a cell above the threshold stays for its context: its left half
// continues the target's previous phone, or its right half the next
// target's next phone (pauses excepted).
bool enus_prune_keeps_context(const UnitDescriptor *left, const UnitDescriptor *right,
                              const UnitDescriptor *ti, const UnitDescriptor *ti1);

// Prunes a column of 52 or more cells built for the targets ti, ti1: keeps
// the cells whose target cost is at most enus_prune_threshold, and of the
// others those enus_prune_keeps_context admits, packed in their order.
// Smaller columns are left as they are. The lattice's diphone database
// unpacks the cells' units.
void enus_prune_candidates(const UnitLattice *lattice, LatticeColumn *column, const UnitDescriptor *ti,
                           const UnitDescriptor *ti1);

// Whether unit is in the voice's "blacklist" (userdata {int32 count, that
// many unit numbers ascending}; null: none).
bool enus_blacklisted(const void *blacklist, std::int32_t unit);

// -- Scoring a row's candidates quickly ------------------------------------------------------

// Every candidate of a diphone table in the form the target costs read,
// unpacked (dpdb_unpack_codes) once per process: a row on its first use.
// Rows keep their order and their candidates'. A text's code is the
// smallest code of the value table with the same text (a null text reads as
// "0"), so two codes are equal exactly when their texts are.
class EnusCandidates {
public:
  // What a half's texts say, as the costs ask it (Half::flags).
  enum : std::uint8_t {
    kContent = 1,       // its word's part of speech is "content"
    kPrevContent = 2,   // the previous word's
    kNextContent = 4,   // the next word's
    kHighEdge = 8,      // first or last word of its phrase, with end tone "H"
    kPause = 16,        // the phone is "pau"
    kToneL = 32,        // end tone "L"
    kToneLStar = 64,    // end tone "L*"
    kCrossesWord = 128, // (left half only) the unit spans a word boundary
  };
  // A unit half: the fields of the full-context record that the costs read,
  // under the record's names. Its texts' codes (DPDB_TEXT_ order) with the
  // two positions in the syllable after them, and the sixteen numbers from
  // prev_syl_stress on, are read 16 bytes at a time.
  struct Half {
    std::uint8_t code[DPDB_TEXTS];
    std::uint8_t pos_in_syl, pos_in_syl_back, prev_syl_stress, syl_stress, syl_pos_in_word,
        syl_pos_in_word_back, syl_in, syl_out, ssyl_from, ssyl_to, next_syl_stress, word_num_syls,
        word_pos_in_phrase, word_pos_in_phrase_back, next_word_num_syls, phrase_num_words, phrase_pos_in_utt,
        phrase_pos_in_utt_back;
    std::uint8_t flags;
    float duration;
  };
  // A candidate's descriptor and the one after it.
  struct Candidate {
    Half left, right;
  };

  // The table of db (null: none); the database must outlive it.
  explicit EnusCandidates(const diphonedb *db);
  ~EnusCandidates();
  EnusCandidates(const EnusCandidates &) = delete;
  EnusCandidates &operator=(const EnusCandidates &) = delete;

  const diphonedb *db() const { return db_; }
  // The table's rows by name (the order of the names checked once).
  const dpdb_lookup &diphones() const { return diphones_; }
  // The candidates of row r, in the row's order; safe from any thread.
  const Candidate *row(int r) const;
  // How many codes of the value table the rows given so far have led to
  // read; it grows as rows with new codes are first given.
  int codes_read() const { return codes_read_.load(std::memory_order_acquire); }
  // Gives each of the count texts whose code is -1 the code its candidates
  // would have, when a row given so far has its text (null reads as "0").
  void find_codes(const char *const *texts, int *codes, int count) const;

private:
  void merge_codes(Candidate *first, int count) const;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const diphonedb *db_;
  dpdb_lookup diphones_;
  Candidate *all_ = nullptr;           // each row's part written on the row's first use
  std::vector<std::size_t> start_;     // of each row in all_
  std::once_flag *unpacked_ = nullptr; // one per row
  // The smallest code of each code's text, and what the text says (flags),
  // for the codes rows have used so far (rows are unpacked from any thread).
  mutable std::mutex merge_lock_;
  mutable std::vector<std::uint8_t> smallest_;
  mutable std::vector<std::uint8_t> says_;
  mutable std::unordered_map<std::string, std::uint8_t, TextHash, std::equal_to<>> code_of_text_;
  mutable std::atomic<int> codes_read_{0};
};

// The candidates of the voice's own diphone table (brena_diphone_database),
// shared, read-only once a row is unpacked, by every synthesis.
const EnusCandidates &enus_voice_candidates();

// Scores candidates against the targets of a word group, exactly as
// enus_stress_admits, enus_target_cost and enus_prune_keeps_context score
// their unpacked records, but on codes: each text of the targets is given
// the code of the same text in the table, so a target's text and a
// candidate's compare as two numbers. What depends only on a target is
// worked out once.
class EnusScorer {
public:
  // The table and the targets must outlive the scorer.
  EnusScorer(const EnusCandidates &table, const UnitDescriptor *targets, int n);

  using Candidate = EnusCandidates::Candidate;
  // Row r of the table, with the targets' codes brought up to date for its
  // candidates' texts.
  const Candidate *row(int r);

  // For the candidate (of a row given by row()) against the targets i and
  // i+1: the answers of enus_stress_admits, enus_target_cost and
  // enus_prune_keeps_context; whether its right half's next phone is target
  // i+1's (it may continue into the next column for free) and whether its
  // left half's previous phone is target i's (it is searched against every
  // predecessor).
  bool stress_admits(const Candidate &c, int i) const {
    const Target &ti = targets_[static_cast<std::size_t>(i)];
    const Target &ti1 = targets_[static_cast<std::size_t>(i) + 1];
    return !(ti.vowel && c.left.syl_stress != ti.d->syl_stress) &&
           !(ti1.vowel && c.right.syl_stress != ti1.d->syl_stress);
  }
  int target_cost(const Candidate &c, int i) const;
  // The duration terms of the count candidates row[which[k]] against the
  // targets i and i+1, worked out side by side: costs[2k] for the left
  // half against target i, costs[2k+1] for the right half against i+1
  // (pauses included; target_cost leaves theirs out).
  void duration_costs(const Candidate *row, const int *which, int count, int i, std::int32_t *costs) const;
  // target_cost with the candidate's two duration terms from duration_costs.
  int target_cost(const Candidate &c, int i, const std::int32_t *durations) const;
  bool keeps_context(const Candidate &c, int i) const {
    const Target &ti = targets_[static_cast<std::size_t>(i)];
    const Target &ti1 = targets_[static_cast<std::size_t>(i) + 1];
    return (!ti.is_pau && c.left.code[DPDB_TEXT_P] == ti.code[DPDB_TEXT_P]) ||
           (!ti1.is_pau && c.right.code[DPDB_TEXT_N] == ti1.code[DPDB_TEXT_N]);
  }
  bool continues(const Candidate &c, int i) const {
    return c.right.code[DPDB_TEXT_N] == targets_[static_cast<std::size_t>(i) + 1].code[DPDB_TEXT_N];
  }
  bool fits_left(const Candidate &c, int i) const {
    return c.left.code[DPDB_TEXT_P] == targets_[static_cast<std::size_t>(i)].code[DPDB_TEXT_P];
  }

  // A target as the costs read it.
  struct Target {
    const UnitDescriptor *d;
    // Its texts' codes (-1: a text no row given so far has).
    int code[DPDB_TEXTS];
    // Laid out as a Half's first 16 bytes: the texts' codes and the two
    // positions in the syllable; and the text costs of the texts with a code
    // (those without one differ from every unit's, and their costs are in
    // always).
    std::uint8_t first[16];
    std::uint8_t weight[16];
    std::uint8_t text_cost[DPDB_TEXTS]; // what each text costs when a unit's differs
    // Its numbers from prev_syl_stress to phrase_pos_in_utt_back, in the
    // order of a candidate's Half, and what a unit's number costs at a
    // phrase or syllable edge when it is 1 (if_one) or above 1 (if_above).
    std::uint8_t counts[16];
    std::uint8_t if_one[16];
    std::uint8_t if_above[16];
    int always;
    int stress_cost;   // when a unit's stress differs
    int flag_cost[16]; // by the parts of speech and the high edge of a unit (flags & 15)
    bool phrase_final; // in the last word of its phrase: the end tone rules apply
    bool crosses_next; // it and the next target cross a word boundary
    bool is_pau, vowel, voiceless, endtone_l, endtone_l_star;
  };

private:
  void find_codes();

  const EnusCandidates &table_;
  int codes_read_ = -1; // the table's codes_read() the targets' codes were found at
  std::vector<Target> targets_;
};

// The voice feature "diphone_graph_func" (a diphone_graph_fn, called by the
// core's unit selection with one target record per segment of a word
// group): a new lattice holding the utterance's "diphonedb", with one column
// per adjacent target pair whose diphone ("%s-%s" of the two phones, cut to
// 9 characters) is in the table, in target order. A column holds the
// admissible candidates (not blacklisted; for vowel targets of the target's
// stress unless none is) with their target costs and search flags, pruned,
// with the join function of the second target's phone and a commit mark
// when "tb_min_distance" (default -1: none) asks for one. A row without
// admissible candidates still gets its column, left without cells, so the
// columns stay in step with the group's "Unit" items that have
// "diphoneset_num" (the search drops such columns and their items' rows).
// Fewer than two targets, or no "diphonedb": a lattice without columns. The
// caller frees the lattice (lattice_free).
UnitLattice *enus_build_diphone_graph(utterance *u, const UnitDescriptor *targets, int n);
