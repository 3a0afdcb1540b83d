// Unit selection of the voice: the candidate graph over the diphone table,
// the target cost (how well a database unit's context fits the target's)
// and the join costs (how well two units' acoustic edges meet).
//
// Arithmetic: integers unless noted; the duration terms of the target cost
// and the spectral part of the joins are single precision; the other
// fractional factors (0.4 of the target cost, 9.6, 0.8, 0.6, 0.3 ... of the
// joins) are applied in double precision.
#pragma once

#include <cstdint>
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
// the largest cost when that v is the largest.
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

// The graph scores every candidate of a row against two targets. The scorer
// gives each distinct text of the targets and of the database's value table
// a number of its own (equal texts, equal numbers), reads units straight
// from their packed parts instead of unpacking them, and answers exactly as
// the functions above answer for the unpacked records.
class EnusScorer {
public:
  // Texts of a record as numbers: the phones two back to two ahead, the
  // syllable vowel, the three parts of speech and the end tone.
  enum Text { kPP, kP, kPhone, kN, kNN, kSylVowel, kPrevGpos, kGpos, kNextGpos, kEndtone, kTexts };

  // One half of a candidate: the record's numbers (its text fields are left
  // unset unless the database cannot be read as codes) and its texts.
  struct Half {
    UnitDescriptor d;
    int text[kTexts];
  };
  struct Candidate {
    Half left, right;
  };

  // The database and the targets must outlive the scorer.
  EnusScorer(const diphonedb *db, const UnitDescriptor *targets, int n);

  // Reads a candidate's two halves (its descriptor and the one after it).
  void read(const dpdb_candidate &candidate, Candidate *c);

  // For the candidate against the targets i and i+1: the answers of
  // enus_stress_admits, enus_target_cost and enus_prune_keeps_context;
  // whether its right half's next phone is target i+1's (it may continue
  // into the next column for free) and whether its left half's previous
  // phone is target i's (it is searched against every predecessor).
  bool stress_admits(const Candidate &c, int i) const;
  int target_cost(const Candidate &c, int i) const;
  bool keeps_context(const Candidate &c, int i) const;
  bool continues(const Candidate &c, int i) const;
  bool fits_left(const Candidate &c, int i) const;

  // A target as the costs read it: its texts as numbers and the questions
  // the costs ask of them, answered once.
  struct Target {
    const UnitDescriptor *d;
    int text[kTexts];
    bool phone_is_r, next_to_r, is_pau, vowel, voiceless, content, prev_content, next_content, endtone_l,
        endtone_l_star;
  };

private:
  int number(const char *text);
  int code_number(std::uint8_t code);
  void read_half(const std::uint8_t *descriptor, Half *h);

  const diphonedb *db_;
  bool coded_; // the database has packed parts and a value table
  std::unordered_map<std::string_view, int> numbers_;
  int code_numbers_[256];
  std::vector<Target> targets_;
  // Numbers of the texts the costs ask about.
  int content_, l_, l_star_, h_, pau_;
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
