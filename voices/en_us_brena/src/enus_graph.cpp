// The candidate graph of the voice's unit selection: one lattice column per
// diphone of a word group, built from the diphone table with the voice's
// target costs, stress filter, blacklist, pruning, commit marks and join
// functions (enus_costs.cpp).
#include <optional>
#include <type_traits>
#include <vector>

#include "enus_units.h"
#include "tavro/core/features.h"

namespace {

static_assert(std::is_same_v<enus_join_fn, join_cost_fn>, "the voice's joins are the core's join functions");
static_assert(std::is_same_v<enus_join_many_fn, join_many_fn>, "and so are their joins of many cells");

const char *txt(const char *s) { return s != nullptr ? s : "0"; }

// The settings the graph reads from the utterance's features.
struct GraphSettings {
  diphonedb *db = nullptr;
  const void *blacklist = nullptr;
  int min_distance = -1; // "tb_min_distance"
};

GraphSettings read_settings(const utterance *u) {
  GraphSettings s;
  if (u == nullptr)
    return s;
  if (val *db = feats_get(u->feats, "diphonedb"))
    s.db = tval_as_diphonedb(db);
  if (val *blacklist = feats_get(u->feats, "blacklist"))
    s.blacklist = tval_as_userdata(blacklist);
  s.min_distance = feats_param_int(u->feats, "tb_min_distance", -1);
  return s;
}

// Scores the row's candidates (row r of the table) into cells, in table
// order (targets i and i+1 of n); with stress_filter set, vowel targets take
// only units of their own stress.
void fill_cells(const GraphSettings &s, EnusScorer &scorer, int r, int i, int n, bool stress_filter,
                std::vector<LatticeCell> *cells) {
  cells->clear();
  const dpdb_row &row = s.db->rows[r];
  if (row.count <= 0 || row.candidates == nullptr)
    return;
  const EnusCandidates::Candidate *unpacked = scorer.row(r);
  // The admitted candidates first, then their duration terms worked out
  // several at a time, then their cells.
  thread_local std::vector<int> admitted;
  thread_local std::vector<std::int32_t> durations;
  admitted.resize(static_cast<std::size_t>(row.count));
  durations.resize(2 * static_cast<std::size_t>(row.count));
  // Plain pointers: the loops below call out, and a thread's vector would be
  // looked up again on every turn.
  int *which = admitted.data();
  std::int32_t *terms = durations.data();
  int count = 0;
  for (int k = 0; k < row.count; ++k) {
    const dpdb_candidate &candidate = row.candidates[k];
    if (s.db->descriptors == nullptr ||
        (s.blacklist != nullptr && enus_blacklisted(s.blacklist, candidate.unit)))
      continue;
    if (stress_filter && !scorer.stress_admits(unpacked[k], i))
      continue;
    which[count++] = k;
  }
  scorer.duration_costs(unpacked, which, count, i, terms);
  // Room for every admitted candidate, zeroed.
  cells->resize(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    int k = which[j];
    const EnusCandidates::Candidate &c = unpacked[k];
    int cost = scorer.target_cost(c, i, terms + 2 * j);
    LatticeCell &cell = (*cells)[static_cast<std::size_t>(j)];
    cell.unit = &row.candidates[k];
    cell.target_cost = cost > 0 ? static_cast<std::uint32_t>(cost) : 0u;
    // A unit that continues the recording as the targets go on may take its
    // database successor for free; one whose left context fits is searched
    // against every predecessor.
    cell.continuation = i + 2 < n && scorer.continues(c, i) ? 1 : 0;
    cell.full_search = i > 0 && scorer.fits_left(c, i) ? 1 : 0;
  }
}

// Prunes count cells of 52 or more to those with a target cost up to the
// threshold, and those of the others that keeps(cell) admits, packed in
// order; returns the new count.
template <typename Keeps> int prune_cells(LatticeCell *cells, int count, Keeps keeps) {
  if (count < 52)
    return count;
  thread_local std::vector<std::uint32_t> costs;
  costs.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    costs[static_cast<std::size_t>(k)] = cells[k].target_cost;
  std::uint32_t threshold = enus_prune_threshold(costs.data(), count);
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    const LatticeCell &cell = cells[k];
    if (cell.target_cost <= threshold || keeps(cell))
      cells[kept++] = cell;
  }
  return kept;
}

} // namespace

void enus_prune_candidates(const UnitLattice *lattice, LatticeColumn *column, const UnitDescriptor *ti,
                           const UnitDescriptor *ti1) {
  if (column == nullptr)
    return;
  const diphonedb *db = lattice != nullptr ? lattice->db : nullptr;
  column->count = prune_cells(column->cells, column->count, [&](const LatticeCell &cell) {
    const std::uint8_t *descriptor = dpdb_descriptor(db, cell.unit);
    if (descriptor == nullptr)
      return false;
    UnitDescriptor left, right;
    dpdb_unpack_unit(db, descriptor, &left);
    dpdb_unpack_unit(db, descriptor + kDescriptorSize, &right);
    return enus_prune_keeps_context(&left, &right, ti, ti1);
  });
}

UnitLattice *enus_build_diphone_graph(utterance *u, const UnitDescriptor *t, int n) {
  GraphSettings s = read_settings(u);
  UnitLattice *lattice = lattice_alloc();
  lattice->db = s.db;
  if (n <= 1 || t == nullptr || s.db == nullptr)
    return lattice;

  int last_commit = 0;
  // The voice's own table is read once for every synthesis; any other
  // (a test's) is read here.
  std::optional<EnusCandidates> own;
  const EnusCandidates *table = &enus_voice_candidates();
  if (table->db() != s.db)
    table = &own.emplace(s.db);
  EnusScorer scorer(*table, t, n);
  const dpdb_lookup &diphones = table->diphones();
  // Room for a row's cells, kept by each thread from one group to the next.
  thread_local std::vector<LatticeCell> cells;
  for (int i = 0; i + 1 < n; ++i) {
    // Named like the group's "Unit" items, in a buffer of the same size.
    char name[kDiphoneNameSize];
    dpdb_diphone_name(name, txt(t[i].phone), txt(t[i + 1].phone));
    int found = dpdb_lookup_find(diphones, name);
    if (found < 0)
      continue;
    bool commit = enus_commit_mark(i, n, s.min_distance, &t[i + 1], &last_commit);
    fill_cells(s, scorer, found, i, n, true, &cells);
    if (cells.empty())
      fill_cells(s, scorer, found, i, n, false, &cells);
    const EnusCandidates::Candidate *unpacked = table->row(found);
    const dpdb_candidate *first = s.db->rows[found].candidates;
    int kept = prune_cells(cells.data(), static_cast<int>(cells.size()), [&](const LatticeCell &cell) {
      return scorer.keeps_context(unpacked[cell.unit - first], i);
    });
    // The column holds the kept cells only. A column always gets at least
    // one cell's room: the core adds no column without cells, and this one
    // must stay to keep the columns in step with the items.
    LatticeColumn *column = lattice_add_column_of(lattice, cells.data(), kept);
    column->commit = commit ? 1 : 0;
    // Joins into the next column fall in the middle of target i+1.
    column->join = enus_join_function_for(&t[i + 1]);
    column->join_many = enus_join_many_for(column->join);
  }
  return lattice;
}
