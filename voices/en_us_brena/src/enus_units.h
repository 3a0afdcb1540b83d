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
