// The candidate graph of the voice's unit selection: one lattice column per
// diphone of a word group, built from the diphone table with the voice's
// target costs, stress filter, blacklist, pruning, commit marks and join
// functions (enus_costs.cpp).
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "enus_units.h"
#include "tavro/core/features.h"

namespace {

static_assert(std::is_same_v<enus_join_fn, join_cost_fn>, "the voice's joins are the core's join functions");

const char *txt(const char *s) { return s != nullptr ? s : "0"; }
bool same(const char *a, const char *b) { return std::strcmp(txt(a), txt(b)) == 0; }

// Both halves of a candidate: its own descriptor and the one recorded after
// it (the candidate's right phone).
void unpack_halves(const diphonedb *db, const dpdb_candidate &c, UnitDescriptor *left,
                   UnitDescriptor *right) {
  dpdb_unpack_unit(db, c.descriptor, left);
  dpdb_unpack_unit(db, c.descriptor + kDescriptorSize, right);
}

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

// Fills the column's cells from the row's candidates in table order (targets
// i and i+1 of n); with stress_filter set, vowel targets take only units of
// their own stress. The column must have room for every candidate.
void fill_cells(const GraphSettings &s, const dpdb_row &row, LatticeColumn *column, const UnitDescriptor *t,
                int i, int n, bool stress_filter) {
  column->count = 0;
  for (int k = 0; k < row.count; ++k) {
    const dpdb_candidate &candidate = row.candidates[k];
    if (candidate.descriptor == nullptr || enus_blacklisted(s.blacklist, candidate.unit))
      continue;
    UnitDescriptor left, right;
    unpack_halves(s.db, candidate, &left, &right);
    if (stress_filter && !enus_stress_admits(&left, &right, &t[i], &t[i + 1]))
      continue;
    int cost = enus_target_cost(&left, &right, &t[i], &t[i + 1]);
    LatticeCell &cell = column->cells[column->count++];
    cell = LatticeCell{};
    cell.unit = &candidate;
    cell.target_cost = cost > 0 ? static_cast<std::uint32_t>(cost) : 0u;
    // A unit that continues the recording as the targets go on may take its
    // database successor for free; one whose left context fits is searched
    // against every predecessor.
    cell.continuation = i + 2 < n && same(right.phone_n, t[i + 1].phone_n) ? 1 : 0;
    cell.full_search = i > 0 && same(left.phone_p, t[i].phone_p) ? 1 : 0;
  }
}

} // namespace

void enus_prune_candidates(const UnitLattice *lattice, LatticeColumn *column, const UnitDescriptor *ti,
                           const UnitDescriptor *ti1) {
  if (column == nullptr || column->count < 52)
    return;
  std::vector<std::uint32_t> costs(static_cast<std::size_t>(column->count));
  for (int k = 0; k < column->count; ++k)
    costs[k] = column->cells[k].target_cost;
  std::uint32_t threshold = enus_prune_threshold(costs.data(), column->count);
  const diphonedb *db = lattice != nullptr ? lattice->db : nullptr;
  int kept = 0;
  for (int k = 0; k < column->count; ++k) {
    const LatticeCell &cell = column->cells[k];
    bool keep = cell.target_cost <= threshold;
    if (!keep && cell.unit != nullptr && cell.unit->descriptor != nullptr) {
      UnitDescriptor left, right;
      unpack_halves(db, *cell.unit, &left, &right);
      keep = enus_prune_keeps_context(&left, &right, ti, ti1);
    }
    if (keep)
      column->cells[kept++] = cell;
  }
  column->count = kept;
}

UnitLattice *enus_build_diphone_graph(utterance *u, const UnitDescriptor *t, int n) {
  GraphSettings s = read_settings(u);
  UnitLattice *lattice = lattice_alloc();
  lattice->db = s.db;
  if (n <= 1 || t == nullptr || s.db == nullptr)
    return lattice;

  int last_commit = 0;
  for (int i = 0; i + 1 < n; ++i) {
    // Named like the group's "Unit" items, in a buffer of the same size.
    char name[10];
    std::snprintf(name, sizeof name, "%s-%s", txt(t[i].phone), txt(t[i + 1].phone));
    int found = dpdb_find_diphone(s.db, name);
    if (found < 0)
      continue;
    dpdb_row row = s.db->rows[found];
    if (row.count < 0 || row.candidates == nullptr)
      row.count = 0;
    // A column always gets at least one cell's room: the core adds no column
    // without cells, and this one must stay to keep the columns in step with
    // the items.
    LatticeColumn *column = lattice_add_column(lattice, row.count > 0 ? row.count : 1);
    column->commit = enus_commit_mark(i, n, s.min_distance, &t[i + 1], &last_commit) ? 1 : 0;
    fill_cells(s, row, column, t, i, n, true);
    if (column->count == 0)
      fill_cells(s, row, column, t, i, n, false);
    enus_prune_candidates(lattice, column, &t[i], &t[i + 1]);
    // Joins into the next column fall in the middle of target i+1.
    column->join = enus_join_function_for(&t[i + 1]);
  }
  return lattice;
}
