// Diphone index and unit selection: the voice's diphone table as the core
// reads it, the lattice of candidate units that the voice's graph function
// builds for one group of words, the Viterbi search over that lattice (with
// a beam, free continuations, tie-breaks and early commitment), and the step
// that attaches the chosen units to the utterance's "Unit" items.
//
// The engine and the voice library share these records (the voice builds the
// lattice, the engine searches and frees it), so both are built with the
// same layouts.
#pragma once

#include <cstdint>

#include "tavro/core/target.h"
#include "tavro/core/val.h"

struct utterance;

// A unit descriptor: {float duration in seconds (the unit's left phone);
// uint32 offsets of four packed parts in the packed data; 24 bytes of
// acoustic values read by the voice's join costs}. All descriptors of a
// database lie in one array in recording order, each recording followed by a
// terminal descriptor (its last phone), so the descriptor after a unit's is
// always readable and belongs to the unit recorded right after it.
constexpr int kDescriptorSize = 44;

// Path cost of a cell that no predecessor has reached.
constexpr std::uint32_t kPathUnreached = 1000000000u;

// A candidate names its descriptor by offset rather than by address, so the
// voice's table of tens of thousands of candidates is constant data that the
// loader neither relocates nor copies.
struct dpdb_candidate {
  std::int32_t unit;        // unit number in the unit database
  std::uint32_t descriptor; // byte offset of its kDescriptorSize bytes in the database's descriptors
};

struct dpdb_row {
  const char *name; // "a-b"
  std::int32_t count;
  const dpdb_candidate *candidates;
};

// The voice's diphone table (value type "diphonedb", static data of the
// voice; the value does not own it).
struct diphonedb {
  const char *default_name; // default unit database file name
  std::int32_t identifier;  // equals the unit database header's
  std::int32_t count;       // rows
  const dpdb_row *rows;
  const std::uint8_t *packed; // packed descriptor parts
  const char *const *values;  // texts named by the byte codes of the parts
  // Every unit's descriptor, in recording order; null: the candidates have
  // no descriptors.
  const std::uint8_t *descriptors;
};

// The descriptor of a candidate of db, or null when there is none (no
// candidate, no database or a database without descriptors).
inline const std::uint8_t *dpdb_descriptor(const diphonedb *db, const dpdb_candidate *candidate) {
  if (candidate == nullptr || db == nullptr || db->descriptors == nullptr)
    return nullptr;
  return db->descriptors + candidate->descriptor;
}

// Scores a join: left is the descriptor after the previous unit's, right the
// candidate's (the search hands copies of their 44 bytes, so a function reads
// those bytes and nothing around them); bound is what the join may add and
// still win (a function may stop early and return a larger cost once it
// passes the bound).
using join_cost_fn = int (*)(const std::uint8_t *left, const std::uint8_t *right, int bound);

// Scores the joins of count left descriptors (copies of kDescriptorSize
// bytes each, side by side) into one right descriptor at once, as a join
// function does for any bound: for left k it gives the returned value when
// the bound is at most limit[k], and cost[k] otherwise.
using join_many_fn = std::int32_t (*)(const std::uint8_t *left, int count, const std::uint8_t *right,
                                      std::int32_t *cost, std::int32_t *limit);

struct LatticeCell {
  std::uint32_t target_cost;
  std::uint8_t continuation; // starts 1: may give its database successor a free join
  std::uint8_t full_search;  // starts 1: tries every predecessor, not only the beam's
  std::uint32_t path_cost;
  LatticeCell *back;   // the cell of the previous column on the best path, or null
  std::int32_t weight; // number of equally good paths (saturating), for tie-breaks
  const dpdb_candidate *unit;
};

struct LatticeColumn {
  join_cost_fn join;   // scores joins from these cells into the next column's
  std::int32_t commit; // nonzero: the best path may be committed after the next column
  LatticeCell *cells;  // owned
  std::int32_t count;
  // Null, or the same joins scored for several cells at once (the search
  // then scores a cell's predecessors a few at a time).
  join_many_fn join_many;
};

struct UnitLattice {
  diphonedb *db;          // set by the graph function
  LatticeCell *committed; // head of the last committed path part
  LatticeColumn *columns; // owned array; adding a column may move it
  std::int32_t column_count;
  std::int32_t position; // the last column processed
  std::int32_t finished;
};

// The voice's graph function (a userdata value under "diphone_graph_func"):
// one target record per segment of the group, n records; returns a lattice
// with one column per diphone found in the table, in order, or null.
using diphone_graph_fn = UnitLattice *(*)(utterance *u, const UnitDescriptor *targets, int n);

// -- Diphone table ---------------------------------------------------------------

// The row of the diphone named exactly name, or -1 (null db or name: -1).
int dpdb_find_diphone(const diphonedb *db, const char *name);

// The name of the diphone of two phones, "a-b", as a 10-byte buffer holds
// it: cut to 9 characters and ended by a zero. Returns out.
constexpr int kDiphoneNameSize = 10;
char *dpdb_diphone_name(char out[kDiphoneNameSize], const char *a, const char *b);

// Answers dpdb_find_diphone gives, found by halving the rows when the
// table's names rise strictly (as the voice build writes them); a table in
// any other order is walked as dpdb_find_diphone walks it. Checking the
// order reads every name once, so a lookup is made for many finds.
struct dpdb_lookup {
  const diphonedb *db;
  int sorted;
};
dpdb_lookup dpdb_lookup_for(const diphonedb *db);
int dpdb_lookup_find(const dpdb_lookup &lookup, const char *name);

// Fills out from a unit descriptor: the duration, then the four packed parts
// (phones, syllable, word and phrase bytes; one-byte codes looked up in the
// value table). The phone class fields stay null. The data is the voice's
// own and is trusted.
void dpdb_unpack_unit(const diphonedb *db, const std::uint8_t *descriptor, UnitDescriptor *out);

// The texts of a unit descriptor, in the order its packed parts hold them.
enum : int {
  DPDB_TEXT_PP,
  DPDB_TEXT_P,
  DPDB_TEXT_PHONE,
  DPDB_TEXT_N,
  DPDB_TEXT_NN,
  DPDB_TEXT_SYL_VOWEL,
  DPDB_TEXT_PREV_GPOS,
  DPDB_TEXT_GPOS,
  DPDB_TEXT_NEXT_GPOS,
  DPDB_TEXT_ENDTONE,
  DPDB_TEXTS
};

// What dpdb_unpack_unit gives, with the texts left null and their one-byte
// codes into the value table put in codes instead (all 0 when the database
// has no packed parts or no value table: dpdb_unpack_unit then leaves every
// text null).
void dpdb_unpack_codes(const diphonedb *db, const std::uint8_t *descriptor, UnitDescriptor *out,
                       std::uint8_t codes[DPDB_TEXTS]);

// The duration stored at the start of a descriptor.
float dpdb_unit_duration(const std::uint8_t *descriptor);

// -- Lattices ----------------------------------------------------------------------

// An empty lattice.
UnitLattice *lattice_alloc();

// Adds a column of n zeroed cells whose two flags are 1 and returns it (valid
// until the next column is added). A column with no cells is not added:
// n <= 0 gives null.
LatticeColumn *lattice_add_column(UnitLattice *lattice, int n);

// Gives the column n fresh cells as above (its old cells are freed); n <= 0
// leaves it with none.
void lattice_init_column(LatticeColumn *column, int n);

// Adds a column holding copies of the count cells and returns it (valid
// until the next column is added). A column of none (count 0) still has room
// for one zeroed cell. A negative count, or cells null with a count, gives
// null and adds nothing.
LatticeColumn *lattice_add_column_of(UnitLattice *lattice, const LatticeCell *cells, int count);

// Frees every column's cells, the columns and the lattice; null is ignored.
void lattice_free(UnitLattice *lattice);

// Runs the search from where it stopped. beam is the number of best
// predecessors tried for joins that cost something; -1 (or any value below 1)
// means no limit. deterministic 0 breaks ties between equal paths at random
// (the runtime's generator), otherwise the first in cost order wins; sorting
// is stable, so the result never depends on the C library.
//
// Returns the units (userdata values of const dpdb_candidate *) of the best
// path from the last commit point up to the next commit point, or up to the
// last column (the lattice is then finished), in path order; null when there
// is nothing to do. Columns left without cells are dropped first.
val *lattice_search(UnitLattice *lattice, int beam, int deterministic);

// One selection step on the utterance's synthesis state (tavro/core/
// wavesynth.h). Without a current lattice it builds one for the word group
// that starts at the state's token cursor: a target record per segment from
// the segment before the group's first word on, handed to the voice's graph
// function. Then it searches (utterance features "viterbi_beam", default -1,
// and "deterministic_path", default 1) and gives each "Unit" item from the
// attach cursor that has "diphoneset_num" the next unit found as "diphone".
// Calls the uttfunc "dp_debug_func" when the utterance has one. A finished
// search frees the lattice; items of the group that got no unit then lose
// "diphoneset_num", so rendering passes over them instead of waiting.
void utt_select_units(utterance *u);
