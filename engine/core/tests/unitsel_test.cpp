// Diphone table lookups, lattices and the Viterbi search over hand-made
// lattices: beam, free continuations, tie-breaks, commitment.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "mini_voice.h"
#include "tavro/core/unitsel.h"

namespace {

// Descriptors of a made-up database: unit k's is at byte 44k, so unit k+1
// follows unit k in recording order; each holds its unit number in bytes
// 4..7 (joins read copies of the descriptors, so they tell them apart by
// their bytes).
constexpr int kUnits = 64;
std::uint8_t g_descriptors[(kUnits + 1) * kDescriptorSize];
dpdb_candidate g_candidates[kUnits];
// The made-up database's record: only its descriptors are read.
diphonedb g_db{"test", 1, 0, nullptr, nullptr, nullptr, g_descriptors};

bool number_descriptors() {
  for (int u = 0; u <= kUnits; ++u)
    std::memcpy(g_descriptors + u * kDescriptorSize + 4, &u, sizeof u);
  return true;
}
const bool g_numbered = number_descriptors();

const dpdb_candidate *unit(int k) {
  g_candidates[k] = dpdb_candidate{k, static_cast<std::uint32_t>(k * kDescriptorSize)};
  return &g_candidates[k];
}

int unit_number(const std::uint8_t *descriptor) {
  int u;
  std::memcpy(&u, descriptor + 4, sizeof u);
  return u;
}

// Joins cost 100 unless listed; every call is recorded as (left unit the
// descriptor follows, right unit).
std::vector<std::pair<int, int>> g_join_calls;
std::vector<std::pair<std::pair<int, int>, int>> g_join_costs;

int recorded_join(const std::uint8_t *left, const std::uint8_t *right, int) {
  std::pair<int, int> key{unit_number(left) - 1, unit_number(right)};
  g_join_calls.push_back(key);
  for (const auto &c : g_join_costs)
    if (c.first == key)
      return c.second;
  return 100;
}

int free_join(const std::uint8_t *, const std::uint8_t *, int) { return 0; }

struct CellSpec {
  int unit;
  std::uint32_t target;
};

// A lattice with one column per list of cells; continuation and full-search
// flags stay 1.
UnitLattice *make_lattice(const std::vector<std::vector<CellSpec>> &columns,
                          join_cost_fn join = recorded_join) {
  g_join_calls.clear();
  UnitLattice *l = lattice_alloc();
  l->db = &g_db;
  for (const auto &cells : columns) {
    LatticeColumn *c = lattice_add_column(l, static_cast<int>(cells.size()));
    c->join = join;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      c->cells[i].unit = unit(cells[i].unit);
      c->cells[i].target_cost = cells[i].target;
    }
  }
  return l;
}

std::vector<int> units_of(val *list) {
  std::vector<int> out;
  for (val *p = list; p != nullptr; p = tval_tail(p))
    out.push_back(static_cast<const dpdb_candidate *>(tval_as_userdata(tval_head(p)))->unit);
  tval_release(list);
  return out;
}

// Every part the search hands out, until it stops.
std::vector<std::vector<int>> search_all(UnitLattice *l, int beam, int deterministic) {
  std::vector<std::vector<int>> parts;
  for (val *v; (v = lattice_search(l, beam, deterministic)) != nullptr;)
    parts.push_back(units_of(v));
  return parts;
}

TEST(DiphoneTable, FindAndUnpack) {
  minivoice::Options o;
  o.recordings = {minivoice::recording({"pau", "hh", "ax", "l", "ow", "pau"})};
  minivoice::MiniVoice mv(o);
  const diphonedb *db = mv.db();
  int row = dpdb_find_diphone(db, "ax-l");
  ASSERT_GE(row, 0);
  EXPECT_STREQ(db->rows[row].name, "ax-l");
  EXPECT_EQ(dpdb_find_diphone(db, "ax-"), -1) << "exact comparison";
  EXPECT_EQ(dpdb_find_diphone(db, "l-ax"), -1);
  EXPECT_EQ(dpdb_find_diphone(nullptr, "ax-l"), -1);
  EXPECT_EQ(dpdb_find_diphone(db, nullptr), -1);

  ASSERT_EQ(db->rows[row].count, 1);
  UnitDescriptor d;
  dpdb_unpack_unit(db, dpdb_descriptor(db, &db->rows[row].candidates[0]), &d);
  EXPECT_FLOAT_EQ(d.duration, 6 * 80 / 16000.0f);
  EXPECT_STREQ(d.phone_pp, "pau");
  EXPECT_STREQ(d.phone_p, "hh");
  EXPECT_STREQ(d.phone, "ax");
  EXPECT_STREQ(d.phone_n, "l");
  EXPECT_STREQ(d.phone_nn, "ow");
  EXPECT_EQ(d.pos_in_syl, 1);
  EXPECT_EQ(d.prev_syl_stress, 1) << "the twelve syllable bytes are copied as a block";
  EXPECT_EQ(d.ssyl_to, 12);
  EXPECT_STREQ(d.syl_vowel, "ax");
  EXPECT_STREQ(d.prev_word_gpos, "content");
  EXPECT_EQ(d.word_num_syls, 2);
  EXPECT_STREQ(d.next_word_gpos, "func");
  EXPECT_EQ(d.phrase_num_syls, 3);
  EXPECT_STREQ(d.phrase_endtone, "L");
  EXPECT_EQ(d.ph_vc, nullptr);
  EXPECT_EQ(d.ph_ctype, nullptr);

  // The terminal descriptor after the last unit describes the last phone.
  const dpdb_candidate &last = db->rows[dpdb_find_diphone(db, "ow-pau")].candidates[0];
  dpdb_unpack_unit(db, dpdb_descriptor(db, &last) + kDescriptorSize, &d);
  EXPECT_STREQ(d.phone, "pau");
  EXPECT_STREQ(d.phone_n, "0");
  EXPECT_EQ(mv.unit_of(dpdb_descriptor(db, &last) + kDescriptorSize), -1);
}

TEST(DiphoneTable, NamesAsATenByteBufferHoldsThem) {
  struct Case {
    const char *a, *b, *name;
  } cases[] = {
      {"ax", "l", "ax-l"},
      {"pau", "dh", "pau-dh"},
      {"abcd", "efgh", "abcd-efgh"},
      {"abcdef", "ghijk", "abcdef-gh"},
      {"abcdefghijkl", "m", "abcdefghi"},
      {"", "", "-"},
  };
  for (const Case &c : cases) {
    char name[kDiphoneNameSize];
    std::memset(name, 'x', sizeof name);
    EXPECT_STREQ(dpdb_diphone_name(name, c.a, c.b), c.name) << c.a << " " << c.b;
    char printed[kDiphoneNameSize];
    std::snprintf(printed, sizeof printed, "%s-%s", c.a, c.b);
    EXPECT_STREQ(name, printed) << "as \"%s-%s\" formats it";
  }
}

TEST(DiphoneTable, LookupGivesWhatTheWalkGives) {
  // Rows in rising order, one out of order, and a name twice (the first
  // wins).
  const dpdb_row sorted[] = {{"aa-b", 0, nullptr},
                             {"b-aa", 0, nullptr},
                             {"b-c", 0, nullptr},
                             {"pau-b", 0, nullptr},
                             {"z-z", 0, nullptr}};
  const dpdb_row unsorted[] = {{"b-c", 0, nullptr},
                               {"aa-b", 0, nullptr},
                               {"z-z", 0, nullptr},
                               {"b-aa", 0, nullptr},
                               {"pau-b", 0, nullptr}};
  const dpdb_row twice[] = {
      {"aa-b", 0, nullptr}, {"b-c", 0, nullptr}, {"b-c", 0, nullptr}, {"z-z", 0, nullptr}};
  struct Case {
    const char *why;
    const dpdb_row *rows;
    int count;
    int sorted;
  } cases[] = {
      {"rising names", sorted, 5, 1},
      {"one out of order", unsorted, 5, 0},
      {"a name twice", twice, 4, 0},
      {"one row", sorted + 2, 1, 1},
  };
  const char *names[] = {"aa-b", "b-aa", "b-c", "pau-b", "z-z", "a", "b-", "c-c", "zz", ""};
  for (const Case &c : cases) {
    diphonedb db{"test", 1, c.count, c.rows, nullptr, nullptr, nullptr};
    dpdb_lookup lookup = dpdb_lookup_for(&db);
    EXPECT_EQ(lookup.sorted, c.sorted) << c.why;
    for (const char *name : names)
      EXPECT_EQ(dpdb_lookup_find(lookup, name), dpdb_find_diphone(&db, name)) << c.why << ": " << name;
    EXPECT_EQ(dpdb_lookup_find(lookup, nullptr), -1) << c.why;
  }
  EXPECT_EQ(dpdb_lookup_find(dpdb_lookup_for(nullptr), "aa-b"), -1);
}

TEST(DiphoneTable, CandidatesNameTheirDescriptorsByOffset) {
  const dpdb_candidate third{9, 2 * kDescriptorSize};
  const diphonedb none{"test", 1, 0, nullptr, nullptr, nullptr, nullptr};
  struct Case {
    const diphonedb *db;
    const dpdb_candidate *candidate;
    const std::uint8_t *descriptor;
    const char *why;
  } cases[] = {
      {&g_db, &third, g_descriptors + 2 * kDescriptorSize, "the offset counts from the descriptors' start"},
      {&g_db, nullptr, nullptr, "no candidate"},
      {nullptr, &third, nullptr, "no database"},
      {&none, &third, nullptr, "a database without descriptors"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dpdb_descriptor(c.db, c.candidate), c.descriptor) << c.why;
}

TEST(Lattice, ColumnsAndCells) {
  UnitLattice *l = lattice_alloc();
  EXPECT_EQ(lattice_add_column(l, 0), nullptr) << "a column with no cells is not added";
  EXPECT_EQ(lattice_add_column(l, -3), nullptr);
  EXPECT_EQ(l->column_count, 0);
  LatticeColumn *c = lattice_add_column(l, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(l->column_count, 1);
  EXPECT_EQ(c->count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->cells[i].continuation, 1);
    EXPECT_EQ(c->cells[i].full_search, 1);
    EXPECT_EQ(c->cells[i].target_cost, 0u);
    EXPECT_EQ(c->cells[i].back, nullptr);
  }
  lattice_init_column(c, 5);
  EXPECT_EQ(c->count, 5);
  lattice_init_column(c, 0);
  EXPECT_EQ(c->count, 0);
  EXPECT_EQ(c->cells, nullptr);
  lattice_free(l);
  lattice_free(nullptr);
  EXPECT_EQ(lattice_search(nullptr, -1, 1), nullptr);
}

TEST(LatticeSearch, OneColumnGivesItsBestUnitAtOnce) {
  UnitLattice *l = make_lattice({{{3, 50}, {7, 20}, {9, 20}}});
  EXPECT_EQ(units_of(lattice_search(l, -1, 1)), (std::vector<int>{7})) << "the first of equal costs";
  EXPECT_TRUE(l->finished);
  EXPECT_EQ(lattice_search(l, -1, 1), nullptr) << "nothing after the end";
  lattice_free(l);

  l = lattice_alloc();
  EXPECT_EQ(lattice_search(l, -1, 1), nullptr) << "no columns";
  lattice_free(l);
}

TEST(LatticeSearch, CheapestPathOverTargetAndJoinCosts) {
  // 2 -> 11 costs 5 + 0 + 30; 1 -> 11 costs 0 + 0 + 100; 2 -> 10 costs 5 + 1 + 100.
  g_join_costs = {{{2, 11}, 30}};
  UnitLattice *l = make_lattice({{{1, 0}, {2, 5}}, {{10, 1}, {11, 0}}});
  EXPECT_EQ(units_of(lattice_search(l, -1, 1)), (std::vector<int>{2, 11}));
  EXPECT_EQ(l->columns[1].cells[0].path_cost, 35u);
  lattice_free(l);
  g_join_costs.clear();
}

TEST(LatticeSearch, FreeContinuationBeyondTheBeam) {
  // Unit 6 follows unit 5 in the recording: that join costs nothing even
  // though 5 is not among the best predecessors of a beam of 1.
  for (int beam : {1, 2, -1, 0}) {
    UnitLattice *l = make_lattice({{{1, 0}, {5, 5}}, {{20, 0}, {6, 1}}});
    EXPECT_EQ(units_of(lattice_search(l, beam, 1)), (std::vector<int>{5, 6})) << beam;
    EXPECT_EQ(l->columns[1].cells[0].path_cost, 6u);
    std::set<std::pair<int, int>> calls(g_join_calls.begin(), g_join_calls.end());
    if (beam == 1) {
      // Only the single best predecessor is tried for joins that cost.
      EXPECT_EQ(calls, (std::set<std::pair<int, int>>{{1, 20}, {1, 6}})) << beam;
    } else {
      EXPECT_TRUE(calls.count({5, 20})) << "without a limit every predecessor is tried: " << beam;
    }
    lattice_free(l);
  }
}

TEST(LatticeSearch, FreeContinuationIsGivenOnce) {
  // Two candidates that both claim to follow unit 5 (the same descriptor):
  // the first in target order gets the free join, the second pays.
  UnitLattice *l = make_lattice({{{5, 0}}, {{6, 3}, {6, 4}}});
  tval_release(lattice_search(l, -1, 1));
  EXPECT_EQ(l->columns[1].cells[0].path_cost, 3u);
  EXPECT_EQ(l->columns[1].cells[1].path_cost, 104u);
  EXPECT_EQ(l->columns[0].cells[0].continuation, 0);
  lattice_free(l);
}

TEST(LatticeSearch, CellsWithoutFreeJoinFlagAreCutByTheBeam) {
  // Beam 1: the second cell (by target cost) of the right column, without
  // continuation flag, stops once its cost reaches the best path so far.
  UnitLattice *l = make_lattice({{{1, 0}, {2, 1}}, {{10, 0}, {11, 150}}});
  l->columns[1].cells[1].continuation = 0;
  l->columns[1].cells[1].full_search = 0;
  tval_release(lattice_search(l, 1, 1));
  std::set<std::pair<int, int>> calls(g_join_calls.begin(), g_join_calls.end());
  EXPECT_FALSE(calls.count({1, 11})) << "0 + 150 already passes 100, the beam's best";
  EXPECT_EQ(l->columns[1].cells[1].path_cost, kPathUnreached);
  lattice_free(l);
}

TEST(LatticeSearch, StableOrderMakesTheDeterministicPathRepeatable) {
  // Every cost equal: the first cell of each column in table order wins,
  // whatever the sort of the C library would do with equal keys.
  std::vector<std::vector<CellSpec>> columns;
  for (int c = 0; c < 6; ++c) {
    std::vector<CellSpec> cells;
    for (int i = 0; i < 8; ++i)
      cells.push_back({c * 8 + i, 7});
    columns.push_back(cells);
  }
  for (int run = 0; run < 2; ++run) {
    UnitLattice *l = make_lattice(columns, free_join);
    EXPECT_EQ(search_all(l, 3, 1), (std::vector<std::vector<int>>{{0, 8, 16, 24, 32, 40}}));
    lattice_free(l);
  }
}

// A first column is ordered by target cost, equal costs keeping the table's
// order, short or long, whatever the costs' spread.
TEST(LatticeSearch, ColumnsOfAnySizeSortStably) {
  struct Spread {
    const char *what;
    std::uint32_t low, range; // costs low + draw(range); range 0: every cost low
    std::uint32_t top = 0;    // nonzero: every third cell costs top instead
  };
  const Spread spreads[] = {
      {"one cost", 7, 0},
      {"few costs, many ties", 1000, 5},
      {"costs in one byte", 0, 256},
      {"costs across all bytes", 0, 0xFFFFFFFFu},
      {"high costs only", 0xFFFFFF00u, 0xFF},
      {"a small span high up", 0x12345600u, 0x300},
      // Cells no path reached lie far above the others: sorted apart, they
      // still go last in their order.
      {"unreached cells above two bytes", 0, 3000, kPathUnreached},
      {"unreached cells above one cost", 40, 0, kPathUnreached},
      {"the largest cost above a wide span", 0, 0x00FFFFFFu, 0xFFFFFFFFu},
      {"the largest cost just above the others", 500, 200, 700},
  };
  unsigned seed = 11;
  auto draw = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    std::uint64_t x = (static_cast<std::uint64_t>(seed) << 16) ^ (seed >> 7);
    return range == 0 ? 0u : static_cast<std::uint32_t>(x % range);
  };
  for (const Spread &spread : spreads) {
    for (int n : {2, 31, 32, 33, 100, 300, 1000}) {
      std::vector<CellSpec> cells;
      for (int i = 0; i < n; ++i)
        cells.push_back(
            {i % kUnits, spread.top != 0 && i % 3 == 1 ? spread.top : spread.low + draw(spread.range)});
      UnitLattice *l = make_lattice({cells}, free_join);
      val *best = lattice_search(l, -1, 1);
      ASSERT_NE(best, nullptr);
      tval_release(best);
      std::vector<std::pair<std::uint32_t, int>> expected;
      for (int i = 0; i < n; ++i)
        expected.push_back({cells[static_cast<std::size_t>(i)].target, i % kUnits});
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto &a, const auto &b) { return a.first < b.first; });
      const LatticeColumn &c = l->columns[0];
      ASSERT_EQ(c.count, n);
      std::vector<std::pair<std::uint32_t, int>> got;
      for (int i = 0; i < n; ++i)
        got.push_back({c.cells[i].path_cost, c.cells[i].unit->unit});
      EXPECT_EQ(got, expected) << spread.what << ", " << n << " cells";
      lattice_free(l);
    }
  }
}

TEST(LatticeSearch, RandomTieBreakDrawsAmongEqualPaths) {
  std::set<int> firsts;
  for (unsigned seed = 1; seed <= 64; ++seed) {
    std::srand(seed);
    UnitLattice *l = make_lattice({{{1, 0}, {2, 0}}, {{10, 0}, {11, 0}}}, free_join);
    std::vector<int> path = units_of(lattice_search(l, -1, 0));
    ASSERT_EQ(path.size(), 2u);
    firsts.insert(path[0] * 100 + path[1]);
    lattice_free(l);
  }
  EXPECT_GT(firsts.size(), 2u) << "different seeds choose different equal paths";
}

TEST(LatticeSearch, TieWeightsSaturate) {
  // Two equal cells per column double the number of equal paths per column;
  // after 31 columns the weight stays at its largest value instead of
  // wrapping (which would divide by zero in the tie-break).
  std::vector<std::vector<CellSpec>> columns;
  for (int c = 0; c < 40; ++c)
    columns.push_back({{(c % 30) * 2, 0}, {(c % 30) * 2 + 1, 0}});
  std::srand(7);
  UnitLattice *l = make_lattice(columns, free_join);
  std::vector<std::vector<int>> parts = search_all(l, -1, 0);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].size(), 40u);
  EXPECT_EQ(l->columns[39].cells[0].weight, INT32_MAX);
  EXPECT_EQ(l->columns[20].cells[0].weight, 1 << 20);
  lattice_free(l);
}

TEST(LatticeSearch, CommitHandsOutThePathInParts) {
  struct Case {
    const char *why;
    std::vector<int> commits; // columns with the flag
    std::vector<std::vector<int>> parts;
  } cases[] = {
      {"no commit: one part", {}, {{1, 11, 21, 31}}},
      {"after column 0: the first unit once column 1 is searched", {0}, {{1}, {11, 21, 31}}},
      {"two commits", {0, 1}, {{1}, {11}, {21, 31}}},
      {"a flag on the column before the last changes nothing", {2}, {{1, 11, 21, 31}}},
      {"a flag on the last column changes nothing", {3}, {{1, 11, 21, 31}}},
  };
  for (const Case &c : cases) {
    UnitLattice *l =
        make_lattice({{{0, 5}, {1, 0}}, {{10, 5}, {11, 0}}, {{20, 5}, {21, 0}}, {{30, 5}, {31, 0}}});
    for (int col : c.commits)
      l->columns[col].commit = 1;
    EXPECT_EQ(search_all(l, -1, 1), c.parts) << c.why;
    EXPECT_TRUE(l->finished) << c.why;
    lattice_free(l);
  }
}

TEST(LatticeSearch, CommitKeepsOnlyCellsOnTheCommittedPath) {
  UnitLattice *l = make_lattice({{{0, 0}, {1, 3}}, {{10, 0}, {11, 0}}, {{20, 0}}});
  l->columns[0].commit = 1;
  // 10 and 11 both come best from 0.
  EXPECT_EQ(units_of(lattice_search(l, -1, 1)), (std::vector<int>{0}));
  EXPECT_EQ(l->columns[1].count, 2);
  EXPECT_EQ(l->columns[1].cells[0].back, nullptr);
  lattice_free(l);

  // Unit 11 follows unit 10: it comes best from 10, so it goes when 0 is
  // committed.
  l = make_lattice({{{0, 0}, {10, 1}}, {{20, 0}, {11, 150}}, {{30, 0}}});
  l->columns[0].commit = 1;
  EXPECT_EQ(units_of(lattice_search(l, -1, 1)), (std::vector<int>{0}));
  ASSERT_EQ(l->columns[1].count, 1);
  EXPECT_EQ(l->columns[1].cells[0].unit->unit, 20);
  EXPECT_EQ(units_of(lattice_search(l, -1, 1)), (std::vector<int>{20, 30}));
  lattice_free(l);
}

TEST(LatticeSearch, ColumnsLeftWithoutCellsAreSkipped) {
  UnitLattice *l = make_lattice({{{1, 0}}, {{2, 0}}, {{3, 0}}});
  l->columns[1].count = 0; // a graph that found no admissible candidate
  EXPECT_EQ(units_of(lattice_search(l, -1, 1)), (std::vector<int>{1, 3}));
  lattice_free(l);
}

// Joins whose bound matters: a cost and a limit drawn from the two units,
// blocked (5000) when the bound is at most the limit. Scored one at a time
// or several at once, they must give the search the same paths.
int drawn_cost(int left, int right) { return (left * 37 + right * 11) % 90 + 5; }
int drawn_limit(int left, int right) { return (left * 13 + right * 7) % 60; }
constexpr int kDrawnOver = 5000;
int g_many_calls = 0;

int drawn_join(const std::uint8_t *left, const std::uint8_t *right, int bound) {
  int l = unit_number(left);
  int r = unit_number(right);
  return bound <= drawn_limit(l, r) ? kDrawnOver : drawn_cost(l, r);
}

TEST(Lattice, ColumnOfGivenCells) {
  UnitLattice *l = lattice_alloc();
  LatticeCell given[2] = {};
  given[0].target_cost = 7;
  given[1].target_cost = 9;
  given[1].continuation = 1;
  EXPECT_EQ(lattice_add_column_of(l, given, -1), nullptr);
  EXPECT_EQ(lattice_add_column_of(l, nullptr, 2), nullptr);
  EXPECT_EQ(lattice_add_column_of(nullptr, given, 2), nullptr);
  EXPECT_EQ(l->column_count, 0);
  LatticeColumn *c = lattice_add_column_of(l, given, 2);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->count, 2);
  EXPECT_NE(c->cells, given) << "the column owns copies";
  EXPECT_EQ(c->cells[0].target_cost, 7u);
  EXPECT_EQ(c->cells[1].target_cost, 9u);
  EXPECT_EQ(c->cells[0].continuation, 0);
  EXPECT_EQ(c->cells[1].continuation, 1);
  EXPECT_EQ(c->join, nullptr);
  EXPECT_EQ(c->commit, 0);
  // A column of none is added, with room for one zeroed cell.
  LatticeColumn *none = lattice_add_column_of(l, nullptr, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(l->column_count, 2);
  EXPECT_EQ(none->count, 0);
  ASSERT_NE(none->cells, nullptr);
  EXPECT_EQ(none->cells[0].unit, nullptr);
  EXPECT_EQ(l->columns[0].cells[1].target_cost, 9u) << "the first column kept its cells";
  lattice_free(l);
}

// Numbers drawn from a seed, the same on every machine.
struct Draws {
  unsigned seed;
  int operator()(int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  }
};

// A unit for a new cell of a random lattice: in a column after the first, a
// third of them follow a unit of the column before (a free join).
template <class Cell> int drawn_unit(const std::vector<std::vector<Cell>> &columns, Draws &draw) {
  if (!columns.empty() && draw(3) == 0)
    return columns.back()[static_cast<std::size_t>(draw(static_cast<int>(columns.back().size())))].unit + 1;
  return draw(kUnits - 1);
}

std::int32_t drawn_join_many(const std::uint8_t *left, int count, const std::uint8_t *right,
                             std::int32_t *cost, std::int32_t *limit) {
  ++g_many_calls;
  for (int k = 0; k < count; ++k) {
    int l = unit_number(left + k * kDescriptorSize);
    cost[k] = drawn_cost(l, unit_number(right));
    limit[k] = drawn_limit(l, unit_number(right));
  }
  return kDrawnOver;
}

// Random lattices searched twice, with the joins scored one at a time and
// several at once: every part handed out and every path cost must agree.
// Columns of 1 to max_cells cells; some units follow a unit of the column
// before (free joins), target costs near each other (ties).
void expect_many_joins_give_the_same_paths(unsigned seed, int rounds, int max_cells, int cost_spread,
                                           const std::vector<int> &beams) {
  Draws draw{seed};
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::vector<CellSpec>> columns;
    std::vector<int> commits;
    int width = 3 + draw(8);
    for (int c = 0; c < width; ++c) {
      std::vector<CellSpec> cells;
      int n = 1 + draw(max_cells);
      for (int i = 0; i < n; ++i) {
        int u = drawn_unit(columns, draw);
        cells.push_back({std::min(u, kUnits - 1), static_cast<std::uint32_t>(draw(cost_spread))});
      }
      columns.push_back(cells);
      if (draw(4) == 0)
        commits.push_back(c);
    }
    for (int beam : beams) {
      for (int deterministic : {1, 0}) {
        std::vector<std::vector<std::vector<int>>> parts;
        std::vector<std::vector<std::uint32_t>> costs;
        for (bool many : {false, true}) {
          UnitLattice *l = make_lattice(columns, drawn_join);
          for (int c = 0; c < l->column_count; ++c)
            l->columns[c].join_many = many ? drawn_join_many : nullptr;
          for (int c : commits)
            l->columns[c].commit = 1;
          std::srand(static_cast<unsigned>(round + 1));
          g_many_calls = 0;
          parts.push_back(search_all(l, beam, deterministic));
          EXPECT_EQ(g_many_calls > 0, many && width > 1);
          costs.emplace_back();
          for (int c = 0; c < l->column_count; ++c)
            for (int i = 0; i < l->columns[c].count; ++i)
              costs.back().push_back(l->columns[c].cells[i].path_cost);
          lattice_free(l);
        }
        ASSERT_FALSE(costs[0].empty());
        EXPECT_EQ(parts[0], parts[1]) << "round " << round << ", beam " << beam << ", " << deterministic;
        EXPECT_EQ(costs[0], costs[1]) << "round " << round << ", beam " << beam << ", " << deterministic;
      }
    }
  }
}

TEST(LatticeSearch, JoinsOfManyCellsGiveTheSamePaths) {
  expect_many_joins_give_the_same_paths(3, 40, 12, 40, {-1, 1, 3, 5});
}

// Columns wider than a block of joins scored at once, beams that end
// inside a block and past it, and costs that tie often or seldom: the
// deterministic search passes over predecessors that cannot change the
// path, and must still give what trying each one gives.
TEST(LatticeSearch, WideColumnsOfManyJoinsGiveTheSamePaths) {
  struct Case {
    const char *what;
    unsigned seed;
    int max_cells, cost_spread;
  } cases[] = {
      {"many ties", 5, 40, 8},
      {"few ties", 6, 40, 400},
      {"columns of up to 60", 7, 60, 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_many_joins_give_the_same_paths(c.seed, 20, c.max_cells, c.cost_spread, {-1, 7, 8, 9, 17, 50});
  }
}

// The search as it is written out step by step: one column after another,
// every predecessor tried in path order, deterministic ties. Cells hold
// units of the made-up database (unit k+1 follows unit k) and the drawn
// joins. Returns the units of the best path and every column's path costs
// in the column's final order.
struct RefCell {
  int unit;
  std::uint32_t target;
  bool continuation, full_search;
  std::uint32_t path = 0;
  int back = -1;
};

std::pair<std::vector<int>, std::vector<std::uint32_t>>
reference_search(std::vector<std::vector<RefCell>> columns, int beam) {
  auto add = [](std::uint32_t a, std::int64_t b) {
    std::int64_t s = static_cast<std::int64_t>(a) + std::max<std::int64_t>(b, 0);
    return s > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(s);
  };
  auto sort_by = [](std::vector<RefCell> &cells, std::uint32_t RefCell::*cost) {
    std::stable_sort(cells.begin(), cells.end(),
                     [cost](const RefCell &a, const RefCell &b) { return a.*cost < b.*cost; });
  };
  for (RefCell &c : columns[0])
    c.path = c.target;
  sort_by(columns[0], &RefCell::path);
  for (std::size_t i = 1; i < columns.size(); ++i) {
    std::vector<RefCell> &L = columns[i - 1];
    std::vector<RefCell> &R = columns[i];
    std::vector<std::uint32_t> list(beam > 0 ? static_cast<std::size_t>(beam) : 0, kPathUnreached);
    sort_by(R, &RefCell::target);
    for (std::size_t r = 0; r < R.size(); ++r) {
      RefCell &c = R[r];
      int lc = static_cast<int>(L.size());
      int n = c.full_search || beam < 1 ? lc : std::min(lc, beam);
      c.path = kPathUnreached;
      for (int l = 0; l < n; ++l) {
        RefCell &p = L[static_cast<std::size_t>(l)];
        std::uint32_t e = add(p.path, c.target);
        if (c.path < e)
          break;
        if (!c.continuation && beam > 0 && static_cast<int>(r) >= beam && e >= list.back())
          break;
        if (p.continuation && p.unit + 1 == c.unit) {
          p.continuation = false;
        } else if (beam < 1 || l < beam) {
          int bound = static_cast<int>(c.path - e);
          e = add(e, bound <= drawn_limit(p.unit + 1, c.unit) ? kDrawnOver : drawn_cost(p.unit + 1, c.unit));
        } else {
          continue;
        }
        if (e < c.path) {
          c.path = e;
          c.back = l;
        }
      }
      if (beam > 0 && c.path < list.back()) {
        list.back() = c.path;
        std::sort(list.begin(), list.end());
      }
    }
    // Back pointers name places in L, which is not sorted again.
    sort_by(R, &RefCell::path);
  }
  std::vector<int> path;
  for (int i = static_cast<int>(columns.size()) - 1, at = 0; i >= 0; --i) {
    const RefCell &c = columns[static_cast<std::size_t>(i)][static_cast<std::size_t>(at)];
    path.insert(path.begin(), c.unit);
    at = c.back;
  }
  std::vector<std::uint32_t> costs;
  for (const auto &column : columns)
    for (const RefCell &c : column)
      costs.push_back(c.path);
  return {path, costs};
}

// Random lattices with wide columns, both search flags drawn, many ties and
// many units that follow one of the column before: the search, with its
// joins scored one at a time or several at once, gives the path and path
// costs of the search written out step by step, whatever the beam.
TEST(LatticeSearch, GivesWhatTheSearchStepByStepGives) {
  Draws draw{17};
  int compared = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::vector<RefCell>> columns;
    int width = 2 + draw(6);
    int spread = round % 2 == 0 ? 12 : 300;
    for (int c = 0; c < width; ++c) {
      std::vector<RefCell> cells;
      int n = 1 + draw(70);
      for (int i = 0; i < n; ++i) {
        int u = drawn_unit(columns, draw);
        cells.push_back(
            {std::min(u, kUnits - 1), static_cast<std::uint32_t>(draw(spread)), draw(4) != 0, draw(3) != 0});
      }
      columns.push_back(cells);
    }
    for (int beam : {-1, 1, 5, 8, 9, 20}) {
      auto expected = reference_search(columns, beam);
      for (bool many : {false, true}) {
        std::vector<std::vector<CellSpec>> specs;
        for (const auto &column : columns) {
          specs.emplace_back();
          for (const RefCell &c : column)
            specs.back().push_back({c.unit, c.target});
        }
        UnitLattice *l = make_lattice(specs, drawn_join);
        for (int c = 0; c < l->column_count; ++c) {
          l->columns[c].join_many = many ? drawn_join_many : nullptr;
          for (int i = 0; i < l->columns[c].count; ++i) {
            const RefCell &ref = columns[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
            l->columns[c].cells[i].continuation = ref.continuation ? 1 : 0;
            l->columns[c].cells[i].full_search = ref.full_search ? 1 : 0;
          }
        }
        std::vector<std::vector<int>> parts = search_all(l, beam, 1);
        std::vector<std::uint32_t> costs;
        for (int c = 0; c < l->column_count; ++c)
          for (int i = 0; i < l->columns[c].count; ++i)
            costs.push_back(l->columns[c].cells[i].path_cost);
        lattice_free(l);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0], expected.first) << "round " << round << ", beam " << beam << ", many " << many;
        EXPECT_EQ(costs, expected.second) << "round " << round << ", beam " << beam << ", many " << many;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 60 * 6 * 2);
}

} // namespace
