// Diphone table lookups, unit lattices, the Viterbi search and the selection
// step that attaches chosen units to "Unit" items.
#include "tavro/core/unitsel.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wavesynth.h"

#include "core_internal.h"
#include "synth_internal.h"

// -- Diphone table ------------------------------------------------------------------

int dpdb_find_diphone(const diphonedb *db, const char *name) {
  if (db == nullptr || name == nullptr || db->rows == nullptr)
    return -1;
  for (int i = 0; i < db->count; ++i)
    if (db->rows[i].name != nullptr && std::strcmp(db->rows[i].name, name) == 0)
      return i;
  return -1;
}

char *dpdb_diphone_name(char out[kDiphoneNameSize], const char *a, const char *b) {
  int n = 0;
  for (const char *part : {a, "-", b})
    for (const char *c = part; *c != 0 && n < kDiphoneNameSize - 1; ++c)
      out[n++] = *c;
  out[n] = 0;
  return out;
}

dpdb_lookup dpdb_lookup_for(const diphonedb *db) {
  dpdb_lookup l{db, 0};
  if (db == nullptr || db->rows == nullptr || db->count <= 0)
    return l;
  for (int i = 0; i < db->count; ++i) {
    const char *name = db->rows[i].name;
    if (name == nullptr || (i > 0 && std::strcmp(db->rows[i - 1].name, name) >= 0))
      return l;
  }
  l.sorted = 1;
  return l;
}

int dpdb_lookup_find(const dpdb_lookup &lookup, const char *name) {
  const diphonedb *db = lookup.db;
  if (!lookup.sorted || name == nullptr)
    return dpdb_find_diphone(db, name);
  return find_sorted_name(db->count, name, [db](int i) { return db->rows[i].name; });
}

float dpdb_unit_duration(const std::uint8_t *descriptor) {
  float d = 0.0f;
  if (descriptor != nullptr)
    std::memcpy(&d, descriptor, sizeof d);
  return d;
}

namespace {

std::uint32_t read_u32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The syllable (phrase) bytes lie together in the record, as in the parts.
static_assert(offsetof(UnitDescriptor, ssyl_to) - offsetof(UnitDescriptor, prev_syl_stress) == 11);
static_assert(offsetof(UnitDescriptor, phrase_pos_in_utt_back) -
                  offsetof(UnitDescriptor, prev_phrase_num_syls) ==
              5);

} // namespace

void dpdb_unpack_codes(const diphonedb *db, const std::uint8_t *descriptor, UnitDescriptor *out,
                       std::uint8_t codes[DPDB_TEXTS]) {
  std::memset(codes, 0, DPDB_TEXTS);
  if (out == nullptr)
    return;
  std::memset(out, 0, sizeof *out);
  if (descriptor == nullptr)
    return;
  out->duration = dpdb_unit_duration(descriptor);
  if (db == nullptr || db->packed == nullptr || db->values == nullptr)
    return;
  const std::uint8_t *p1 = db->packed + read_u32(descriptor + 4);
  const std::uint8_t *p2 = db->packed + read_u32(descriptor + 8);
  const std::uint8_t *p3 = db->packed + read_u32(descriptor + 12);
  const std::uint8_t *p4 = db->packed + read_u32(descriptor + 16);

  std::memcpy(codes + DPDB_TEXT_PP, p1, 5); // pp, p, the phone, n, nn
  out->pos_in_syl = p1[5];
  out->pos_in_syl_back = p1[6];

  std::memcpy(&out->prev_syl_stress, p2, 12);
  codes[DPDB_TEXT_SYL_VOWEL] = p2[12];
  out->next_syl_stress = p2[13];
  out->next_syl_num_phones = p2[14];

  codes[DPDB_TEXT_PREV_GPOS] = p3[0];
  out->prev_word_num_syls = p3[1];
  codes[DPDB_TEXT_GPOS] = p3[2];
  out->word_num_syls = p3[3];
  out->word_pos_in_phrase = p3[4];
  out->word_pos_in_phrase_back = p3[5];
  codes[DPDB_TEXT_NEXT_GPOS] = p3[6];
  out->next_word_num_syls = p3[7];

  std::memcpy(&out->prev_phrase_num_syls, p4, 6);
  codes[DPDB_TEXT_ENDTONE] = p4[6];
  out->next_phrase_num_syls = p4[7];
  out->next_phrase_num_words = p4[8];
}

void dpdb_unpack_unit(const diphonedb *db, const std::uint8_t *descriptor, UnitDescriptor *out) {
  std::uint8_t codes[DPDB_TEXTS];
  dpdb_unpack_codes(db, descriptor, out, codes);
  if (out == nullptr || descriptor == nullptr || db == nullptr || db->packed == nullptr ||
      db->values == nullptr)
    return;
  const char *const *v = db->values;
  out->phone_pp = v[codes[DPDB_TEXT_PP]];
  out->phone_p = v[codes[DPDB_TEXT_P]];
  out->phone = v[codes[DPDB_TEXT_PHONE]];
  out->phone_n = v[codes[DPDB_TEXT_N]];
  out->phone_nn = v[codes[DPDB_TEXT_NN]];
  out->syl_vowel = v[codes[DPDB_TEXT_SYL_VOWEL]];
  out->prev_word_gpos = v[codes[DPDB_TEXT_PREV_GPOS]];
  out->word_gpos = v[codes[DPDB_TEXT_GPOS]];
  out->next_word_gpos = v[codes[DPDB_TEXT_NEXT_GPOS]];
  out->phrase_endtone = v[codes[DPDB_TEXT_ENDTONE]];
}

// -- Lattices ---------------------------------------------------------------------------

UnitLattice *lattice_alloc() { return static_cast<UnitLattice *>(heap_alloc(sizeof(UnitLattice))); }

void lattice_init_column(LatticeColumn *column, int n) {
  if (column == nullptr)
    return;
  heap_free(column->cells);
  column->cells = nullptr;
  column->count = 0;
  if (n <= 0)
    return;
  if (n > INT32_MAX / static_cast<int>(sizeof(LatticeCell)))
    heap_fatal();
  column->cells = static_cast<LatticeCell *>(heap_alloc(n * static_cast<std::int32_t>(sizeof(LatticeCell))));
  for (int i = 0; i < n; ++i) {
    column->cells[i].continuation = 1;
    column->cells[i].full_search = 1;
  }
  column->count = n;
}

namespace {

// The lattice's next column, uninitialised; the caller gives it its cells.
LatticeColumn *next_column(UnitLattice *lattice) {
  int count = lattice->column_count;
  if (count >= INT32_MAX / static_cast<int>(2 * sizeof(LatticeColumn)) - 1)
    heap_fatal();
  // The array doubles when the count reaches a power of two, so a group of
  // thousands of columns is not copied once per column. Dropping columns
  // never shrinks it, so it always has room for the next power of two.
  if ((count & (count - 1)) == 0)
    lattice->columns = static_cast<LatticeColumn *>(heap_realloc(
        lattice->columns, (count > 0 ? 2 * count : 1) * static_cast<std::int32_t>(sizeof(LatticeColumn))));
  LatticeColumn *column = &lattice->columns[count];
  std::memset(column, 0, sizeof *column);
  lattice->column_count = count + 1;
  return column;
}

} // namespace

LatticeColumn *lattice_add_column(UnitLattice *lattice, int n) {
  if (lattice == nullptr || n <= 0)
    return nullptr;
  LatticeColumn *column = next_column(lattice);
  lattice_init_column(column, n);
  return column;
}

LatticeColumn *lattice_add_column_of(UnitLattice *lattice, const LatticeCell *cells, int count) {
  if (lattice == nullptr || count < 0 || (count > 0 && cells == nullptr))
    return nullptr;
  if (count > INT32_MAX / static_cast<int>(sizeof(LatticeCell)))
    heap_fatal();
  LatticeColumn *column = next_column(lattice);
  if (count == 0) {
    column->cells = static_cast<LatticeCell *>(heap_alloc(static_cast<std::int32_t>(sizeof(LatticeCell))));
    return column;
  }
  // Every byte is copied over: no zeroing first.
  std::int32_t bytes = count * static_cast<std::int32_t>(sizeof(LatticeCell));
  column->cells = static_cast<LatticeCell *>(heap_alloc_uninit(bytes));
  std::memcpy(column->cells, cells, static_cast<std::size_t>(bytes));
  column->count = count;
  return column;
}

void lattice_free(UnitLattice *lattice) {
  if (lattice == nullptr)
    return;
  for (int i = 0; i < lattice->column_count; ++i)
    heap_free(lattice->columns[i].cells);
  heap_free(lattice->columns);
  heap_free(lattice);
}

namespace {

std::uint32_t add_cost(std::uint32_t a, std::int64_t b) {
  std::int64_t s = static_cast<std::int64_t>(a) + std::max<std::int64_t>(b, 0);
  return s > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(s);
}

std::int32_t add_weight(std::int32_t a, std::int32_t b) {
  std::int64_t s = static_cast<std::int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(s);
}

// A draw of the runtime's generator in 0 .. 0x7fff.
int draw() { return std::rand() % 0x8000; }

// Room for count objects of a plain type: on the stack up to N of them,
// else on the heap; never zeroed.
template <class T, int N> class ScratchRoom {
public:
  explicit ScratchRoom(int count) {
    if (count > N) {
      heap_.reset(new T[static_cast<std::size_t>(count)]);
      data_ = heap_.get();
    }
  }
  ScratchRoom(const ScratchRoom &) = delete;
  ScratchRoom &operator=(const ScratchRoom &) = delete;
  T *get() { return data_; }

private:
  T stack_[N];
  std::unique_ptr<T[]> heap_;
  T *data_ = stack_;
};

// Columns from this many cells on are sorted by radix: a few passes over
// the keys cost less than a sort's comparisons, which mispredict often.
constexpr int kRadixFrom = 32;

// Sorts count keys that hold a cost in their upper 32 bits above rising
// numbers, whose costs lie from least to most: by the cost's excess over
// the least cost, a byte at a time, lowest first, only as many bytes as the
// largest excess has. Each pass is stable, so keys of equal cost keep their
// rising order and the keys end in the order std::sort gives. spare holds
// count keys.
void radix_passes(std::uint64_t *keys, std::uint64_t *spare, int count, std::uint32_t least,
                  std::uint32_t most) {
  std::uint64_t *from = keys;
  std::uint64_t *to = spare;
  for (int shift = 0; shift < 32 && ((most - least) >> shift) != 0; shift += 8) {
    auto digit = [&](std::uint64_t key) {
      return ((static_cast<std::uint32_t>(key >> 32) - least) >> shift) & 0xffu;
    };
    // The largest digit of this pass: the buckets above it stay empty.
    std::uint32_t top = std::min<std::uint32_t>((most - least) >> shift, 0xffu);
    std::uint32_t at[256];
    std::fill(at, at + top + 1, 0u);
    for (int k = 0; k < count; ++k)
      ++at[digit(from[k])];
    std::uint32_t sum = 0;
    for (std::uint32_t d = 0; d <= top; ++d) {
      std::uint32_t here = at[d];
      at[d] = sum;
      sum += here;
    }
    for (int k = 0; k < count; ++k)
      to[at[digit(from[k])]++] = from[k];
    std::swap(from, to);
  }
  if (from != keys)
    std::copy(from, from + count, keys);
}

// The number of byte passes radix_passes makes over costs that span span.
int radix_pass_count(std::uint32_t span) {
  int passes = 0;
  for (; span != 0; span >>= 8)
    ++passes;
  return passes;
}

// radix_passes over keys whose costs are found here. A column searched
// holds its unreached cells at the largest cost, far above the others:
// those keys go last as they are (they are in rising order already), and
// the others are sorted over their own, smaller span.
void radix_sort_costs(std::uint64_t *keys, std::uint64_t *spare, int count) {
  std::uint32_t least = UINT32_MAX;
  std::uint32_t most = 0;
  for (int k = 0; k < count; ++k) {
    auto cost = static_cast<std::uint32_t>(keys[k] >> 32);
    least = std::min(least, cost);
    most = std::max(most, cost);
  }
  std::uint32_t below = least; // the largest cost under most
  for (int k = 0; k < count; ++k) {
    auto cost = static_cast<std::uint32_t>(keys[k] >> 32);
    below = std::max(below, cost != most ? cost : least);
  }
  if (radix_pass_count(below - least) >= radix_pass_count(most - least)) {
    radix_passes(keys, spare, count, least, most);
    return;
  }
  int under = 0;
  int at_most = 0;
  for (int k = 0; k < count; ++k) {
    if (static_cast<std::uint32_t>(keys[k] >> 32) == most)
      spare[at_most++] = keys[k];
    else
      keys[under++] = keys[k];
  }
  std::copy(spare, spare + at_most, keys + under);
  radix_passes(keys, spare, under, least, below);
}

// Orders a column's cells by a cost, cells of equal cost keeping their
// order (as a stable sort does): each cost is sorted with its cell's place
// below it, eight bytes instead of a whole cell, and each cell moves once.
// The room is the sort's own, on the stack for the usual columns and
// neither zeroed nor kept: a thread-local object with a destructor would
// keep the voice library that holds this code loaded after it is unloaded.
template <class Cost> void sort_cells(LatticeColumn *c, Cost cost) {
  constexpr int kOnStack = 64;
  int count = c->count;
  if (count < 2)
    return;
  ScratchRoom<std::uint64_t, kOnStack> order_room(count);
  std::uint64_t *order = order_room.get();
  bool in_order = true;
  for (int k = 0; k < count; ++k) {
    order[k] = (static_cast<std::uint64_t>(cost(c->cells[k])) << 32) | static_cast<std::uint32_t>(k);
    in_order = in_order && (k == 0 || order[k - 1] < order[k]);
  }
  if (in_order)
    return;
  if (count < kRadixFrom) {
    std::sort(order, order + count);
  } else {
    ScratchRoom<std::uint64_t, kOnStack> spare_room(count);
    radix_sort_costs(order, spare_room.get(), count);
  }
  ScratchRoom<LatticeCell, kOnStack> moved_room(count);
  LatticeCell *moved = moved_room.get();
  for (int k = 0; k < count; ++k)
    moved[k] = c->cells[order[k] & 0xffffffffu];
  std::copy(moved, moved + count, c->cells);
}

void sort_by_path(LatticeColumn *c) {
  sort_cells(c, [](const LatticeCell &cell) { return cell.path_cost; });
}

void sort_by_target(LatticeColumn *c) {
  sort_cells(c, [](const LatticeCell &cell) { return cell.target_cost; });
}

// Drops the columns without cells from column `from` on. With first set
// (the first "Unit" item of the group the lattice was built for; from is
// then 0) and one column per item that has "diphoneset_num", the item of a
// dropped column loses "diphoneset_num", so the units found still go to the
// right items.
void drop_empty_columns(UnitLattice *l, item *first, int from) {
  int with_row = 0;
  for (item *it = first; it != nullptr; it = itm_next(it))
    with_row += itm_has_feature(it, "diphoneset_num");
  item *owner = first != nullptr && from == 0 && with_row == l->column_count ? first : nullptr;
  int kept = from;
  for (int j = from; j < l->column_count; ++j) {
    item *column_item = nullptr;
    if (owner != nullptr) {
      while (!itm_has_feature(owner, "diphoneset_num"))
        owner = itm_next(owner);
      column_item = owner;
      owner = itm_next(owner);
    }
    if (l->columns[j].count > 0 && l->columns[j].cells != nullptr) {
      l->columns[kept++] = l->columns[j];
      continue;
    }
    heap_free(l->columns[j].cells);
    if (column_item != nullptr)
      itm_remove_feat(column_item, "diphoneset_num");
  }
  l->column_count = kept;
}

// The best cell of a column sorted by path cost: the first, or with random
// tie-breaks one of the leading cells of equal cost, drawn in proportion to
// its weight.
LatticeCell *best_cell(LatticeColumn *c, bool deterministic) {
  LatticeCell *cells = c->cells;
  if (deterministic || c->count < 2 || cells[1].path_cost != cells[0].path_cost)
    return &cells[0];
  int tied = 1;
  std::int64_t sum = std::max(cells[0].weight, 0);
  while (tied < c->count && cells[tied].path_cost == cells[0].path_cost)
    sum += std::max(cells[tied++].weight, 0);
  if (sum <= 0)
    return &cells[0];
  std::int64_t x = std::rand() % sum;
  for (int j = tied - 1; j >= 0; --j) {
    x -= std::max(cells[j].weight, 0);
    if (x < 0)
      return &cells[j];
  }
  return &cells[0];
}

// The units from head back to the previous commit point, in path order.
val *path_units(const LatticeCell *head) {
  val *list = nullptr;
  for (const LatticeCell *c = head; c != nullptr; c = c->back)
    list = tval_pair(tval_from_userdata(const_cast<dpdb_candidate *>(c->unit)), list);
  return list;
}

// The B lowest path costs seen in a column so far (all unreached at first).
struct BeamList {
  std::uint32_t *costs;
  int size;

  std::uint32_t last() const { return costs[size - 1]; }
  // Puts cost after the costs up to it (found by halving), dropping the
  // last.
  void insert(std::uint32_t cost) {
    if (cost >= last())
      return;
    std::uint32_t *at = std::upper_bound(costs, costs + size - 1, cost);
    std::memmove(at + 1, at, static_cast<std::size_t>(costs + size - 1 - at) * sizeof *costs);
    *at = cost;
  }
};

// The best path into a cell found so far: its cost, the predecessor it
// comes through and its tie weight. The search keeps it apart from the cell
// while it tries the predecessors, so that nothing it reads again after a
// join has to come back from memory.
struct BestPath {
  std::uint32_t cost;
  LatticeCell *back;
  std::int32_t weight;

  // Takes p as the predecessor when the path through it (cost e) is better,
  // or, with random tie-breaks, in proportion to its weight when it is as
  // good.
  template <bool kDeterministic> void compare(LatticeCell *p, std::uint32_t e) {
    if (e < cost) {
      back = p;
      cost = e;
      weight = p->weight;
      return;
    }
    if (e != cost || kDeterministic)
      return;
    weight = add_weight(weight, p->weight);
    if (weight <= 0)
      return;
    if (draw() < static_cast<std::int64_t>(0x7fff / weight) * p->weight)
      back = p;
  }
};

// Memory the search reuses from one pair of columns to the next, kept by
// each thread, so that a column costs no allocation.
struct SearchScratch {
  std::vector<const std::uint8_t *> addresses;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> paths;
  std::vector<std::uint32_t> beam;
};

SearchScratch &search_scratch() {
  thread_local SearchScratch scratch;
  return scratch;
}

// What the joins between two columns read, side by side: for each cell of
// the left column the descriptor after its unit's, for each cell of the
// right column its unit's descriptor, both as the descriptors' addresses
// (a unit's successor in the recording is found by address) and as copies
// of their bytes (the joins of every cell pair read those, from one place
// instead of from far apart in the database). A cell without a descriptor
// has a null address and zero bytes. Only the first `joined` left cells are
// ever joined (those below the beam): the others get an address only. The
// left cells' path costs lie side by side too. A scan of a block of left
// cells may read the addresses and path costs of kReadPast entries past the
// last.
constexpr int kReadPast = 8;

class JoinSides {
public:
  JoinSides(const diphonedb *db, const LatticeColumn *L, const LatticeColumn *R, int joined,
            SearchScratch &scratch)
      : db_(db), left_count_(L->count), scratch_(scratch) {
    std::size_t cells = static_cast<std::size_t>(left_count_) + static_cast<std::size_t>(R->count);
    scratch.addresses.resize(cells + kReadPast);
    scratch.bytes.resize(cells * kDescriptorSize);
    scratch.paths.resize(static_cast<std::size_t>(left_count_) + kReadPast);
    addresses_ = scratch.addresses.data();
    bytes_ = scratch.bytes.data();
    for (int l = 0; l < left_count_; ++l) {
      put(l, L->cells[l].unit, kDescriptorSize, l < joined);
      scratch.paths[static_cast<std::size_t>(l)] = L->cells[l].path_cost;
    }
    for (int r = 0; r < R->count; ++r)
      put(left_count_ + r, R->cells[r].unit, 0, true);
  }
  JoinSides(const JoinSides &) = delete;
  JoinSides &operator=(const JoinSides &) = delete;

  // Each left cell's descriptor after its unit's, then each right cell's.
  // Bytes of a left cell are there only below the joined count.
  const std::uint8_t *const *left_addresses() const { return addresses_; }
  const std::uint8_t *right_address(int r) const { return addresses_[left_count_ + r]; }
  const std::uint8_t *left_bytes(int l) const {
    return bytes_ + static_cast<std::ptrdiff_t>(l) * kDescriptorSize;
  }
  const std::uint8_t *right_bytes(int r) const {
    return bytes_ + static_cast<std::ptrdiff_t>(left_count_ + r) * kDescriptorSize;
  }
  // The left cells' path costs.
  const std::uint32_t *left_paths() const { return scratch_.paths.data(); }

private:
  void put(int k, const dpdb_candidate *unit, int offset, bool copy) {
    std::uint8_t *bytes = bytes_ + static_cast<std::ptrdiff_t>(k) * kDescriptorSize;
    const std::uint8_t *descriptor = dpdb_descriptor(db_, unit);
    if (descriptor == nullptr) {
      addresses_[k] = nullptr;
      if (copy)
        std::memset(bytes, 0, kDescriptorSize);
      return;
    }
    addresses_[k] = descriptor + offset;
    if (copy)
      std::memcpy(bytes, addresses_[k], kDescriptorSize);
  }

  const diphonedb *db_;
  int left_count_;
  SearchScratch &scratch_;
  const std::uint8_t **addresses_;
  std::uint8_t *bytes_;
};

// Joins into one cell from a few of its predecessors at a time, scored by
// the column's join_many as the search reaches them: the scores stay right
// for every bound, which changes with each predecessor tried. Eight at a
// time: a voice may score eight joins in about the time of one, and most
// cells try more predecessors than four.
class JoinBlock {
public:
  static constexpr int kSize = 8;

  // lefts: the left descriptors' bytes side by side.
  JoinBlock(join_many_fn many, const std::uint8_t *lefts, const std::uint8_t *right, int end)
      : many_(many), lefts_(lefts), right_(right), end_(end) {}

  // What the join from predecessor l (below the end given) adds with the
  // bound; predecessors are asked for in rising order.
  int join(int l, int bound) {
    if (l >= to_) {
      to_ = std::min(l + kSize, end_);
      from_ = l;
      over_ =
          many_(lefts_ + static_cast<std::ptrdiff_t>(l) * kDescriptorSize, to_ - l, right_, cost_, limit_);
    }
    int k = l - from_;
    return bound <= limit_[k] ? over_ : cost_[k];
  }

private:
  join_many_fn many_;
  const std::uint8_t *lefts_;
  const std::uint8_t *right_;
  int end_;
  int from_ = 0;
  int to_ = 0;
  std::int32_t over_ = 0;
  std::int32_t cost_[kSize];
  std::int32_t limit_[kSize];
};

// The predecessors of one cell that a deterministic search joins (those
// below scored), taken as extend_column's loop takes them, with every
// predecessor's unit and the cell's own, and the joins scored by
// join_many. A block's joins are scored at once; then only the lanes that
// may give the cell a free join or make a better path take a step of their
// own (BlockLanes). Any other lane changes nothing (the first path of a
// cost keeps its place), so it is passed over with the others of its block
// in a few vector operations instead of one step each.
struct JoinedScan {
  // The left cells' path costs, rising, and the descriptor after each left
  // cell's unit, both readable for kBlock entries past the last cell.
  const std::uint32_t *paths;
  const std::uint8_t *const *afters;
  const std::uint8_t *lefts; // the joined left descriptors' bytes, side by side
  LatticeCell *cells;        // the left cells
  join_many_fn many;

  static constexpr int kBlock = JoinBlock::kSize;
};
static_assert(JoinedScan::kBlock == 8 && JoinedScan::kBlock <= kReadPast,
              "a block is two groups of four lanes, readable past the last cell");

// A block of kBlock predecessors (from `from` on) whose joins are scored:
// which lanes need a step (bit k for predecessor from + k), given the best
// path cost so far. Counted are at least the lanes whose predecessor gives
// a join that makes a path better than best, and those that are the unit
// right before own in the recording (own's address and the predecessor's
// after compared by their low 32 bits: equal addresses always match). A
// lane counted that needs none takes its step as the loop would, which
// changes nothing. The lanes whose predecessor stops the loop need no
// count of their own: path costs rise, so every later lane stops too and
// makes no better path, and the stop is found by the step of a later lane
// counted, by the next block's first or, past the last block, by the
// loop beyond the beam. What does not depend on the best path is worked
// out once per block.
class BlockLanes {
public:
  BlockLanes(const JoinedScan &s, int from, std::uint32_t target, const std::uint8_t *own,
             const std::int32_t *cost, const std::int32_t *join_limit, std::int32_t over) {
    auto own_key = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(own));
#if defined(__SSE2__)
    const __m128i target4 = _mm_set1_epi32(static_cast<int>(target));
    const __m128i own4 = _mm_set1_epi32(static_cast<int>(own_key));
    over_ = _mm_set1_epi32(std::max(over, 0));
    for (int g = 0; g < 2; ++g) {
      __m128i path = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.paths + from + 4 * g));
      sum_[g] = _mm_add_epi32(path, target4);
      limit_[g] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(join_limit + 4 * g));
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cost + 4 * g));
      open_cost_[g] = _mm_andnot_si128(_mm_srai_epi32(c, 31), c); // below 0 counts as 0
      // The low halves of four addresses.
      __m128i a01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.afters + from + 4 * g));
      __m128i a23 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.afters + from + 4 * g + 2));
      __m128i low = _mm_unpacklo_epi64(_mm_shuffle_epi32(a01, _MM_SHUFFLE(3, 1, 2, 0)),
                                       _mm_shuffle_epi32(a23, _MM_SHUFFLE(3, 1, 2, 0)));
      mine_ |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, own4))))
               << (4 * g);
    }
#else
    over_ = std::max(over, 0);
    for (int k = 0; k < JoinedScan::kBlock; ++k) {
      sum_[k] = s.paths[from + k] + target;
      limit_[k] = join_limit[k];
      open_cost_[k] = std::max(cost[k], 0);
      bool mine = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(s.afters[from + k])) == own_key;
      mine_ |= static_cast<unsigned>(mine) << k;
    }
#endif
  }

  // For a lane that does not stop the loop, the path cost plus the target
  // cost is at most best (below 2^31), and room, what a join may add and
  // still make a better path, is exact in 32 bits; for the others it is
  // whatever the wrapped arithmetic gives.
  unsigned to_step(std::uint32_t best) const {
    unsigned lanes = mine_;
#if defined(__SSE2__)
    const __m128i best4 = _mm_set1_epi32(static_cast<int>(best));
    for (int g = 0; g < 2; ++g) {
      __m128i room = _mm_sub_epi32(best4, sum_[g]);
      __m128i open = _mm_cmpgt_epi32(room, limit_[g]);
      __m128i join = _mm_or_si128(_mm_and_si128(open, open_cost_[g]), _mm_andnot_si128(open, over_));
      lanes |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(room, join))))
               << (4 * g);
    }
#else
    for (int k = 0; k < JoinedScan::kBlock; ++k) {
      auto room = static_cast<std::int32_t>(best - sum_[k]);
      std::int32_t join = room > limit_[k] ? open_cost_[k] : over_;
      lanes |= static_cast<unsigned>(room > join) << k;
    }
#endif
    return lanes;
  }

private:
  unsigned mine_ = 0;
#if defined(__SSE2__)
  __m128i sum_[2], limit_[2], open_cost_[2], over_;
#else
  std::uint32_t sum_[JoinedScan::kBlock];
  std::int32_t limit_[JoinedScan::kBlock], open_cost_[JoinedScan::kBlock], over_;
#endif
};

// Returns true when a predecessor stopped the loop; false when none did,
// or when the first that does lies in the last block and took no step (the
// loop beyond the beam then stops at once, as path costs rise).
bool scan_joined(const JoinedScan &s, int scored, std::uint32_t target, std::uint64_t cut,
                 const std::uint8_t *own, const std::uint8_t *own_bytes, BestPath &best) {
  constexpr int kBlock = JoinedScan::kBlock;
  // Lanes past a short last block read these, and are never stepped.
  std::int32_t cost[kBlock] = {};
  std::int32_t limit[kBlock] = {};
  for (int from = 0; from < scored; from += kBlock) {
    std::uint32_t first = add_cost(s.paths[from], target);
    if (first > best.cost || first >= cut)
      return true;
    int to = std::min(from + kBlock, scored);
    std::int32_t over = s.many(s.lefts + static_cast<std::ptrdiff_t>(from) * kDescriptorSize, to - from,
                               own_bytes, cost, limit);
    BlockLanes block(s, from, target, own, cost, limit, over);
    unsigned in_block = (1u << (to - from)) - 1;
    // The very first predecessor always makes a path: it takes its step
    // without a look.
    unsigned lanes = from == 0 ? 1u : block.to_step(best.cost) & in_block;
    while (lanes != 0) {
      int l = from + __builtin_ctz(lanes);
      std::uint32_t e = add_cost(s.paths[l], target);
      if (e > best.cost || e >= cut)
        return true;
      LatticeCell *p = &s.cells[l];
      if (own != nullptr && s.afters[l] == own && p->continuation) {
        p->continuation = 0; // each predecessor gives its free join once
      } else {
        int bound = static_cast<int>(best.cost - e);
        std::int32_t join = bound <= limit[l - from] ? over : cost[l - from];
        e += static_cast<std::uint32_t>(std::max(join, 0));
      }
      best.compare<true>(p, e);
      unsigned after = in_block & ~((2u << (l - from)) - 1);
      lanes = after == 0 ? 0 : block.to_step(best.cost) & after;
    }
  }
  return false;
}

// The first of the predecessors from..to-1 (path costs rising) whose path
// cost plus target stops the loop: passes best or reaches cut; to when
// none does.
int first_stop(const std::uint32_t *paths, int from, int to, std::uint32_t target, std::uint32_t best,
               std::uint64_t cut) {
  return static_cast<int>(std::partition_point(paths + from, paths + to,
                                               [&](std::uint32_t path) {
                                                 std::uint32_t e = add_cost(path, target);
                                                 return e <= best && e < cut;
                                               }) -
                          paths);
}

// The loop past the beam, from predecessor l up to n (path costs rising),
// where only free joins are taken: the predecessors before the first that
// stops the loop are looked at only for being the unit right before own in
// the recording, and the stop is found by halving again after each free
// join taken. Returns n, as the loop ends.
template <bool kDeterministic>
int free_joins_past_beam(const JoinSides &sides, LatticeCell *cells, int l, int n, std::uint32_t target,
                         std::uint64_t cut, const std::uint8_t *own, BestPath &best) {
  if (own == nullptr)
    return n;
  const std::uint32_t *paths = sides.left_paths();
  const std::uint8_t *const *afters = sides.left_addresses();
  for (int end = first_stop(paths, l, n, target, best.cost, cut); l < end; ++l) {
    LatticeCell *p = &cells[l];
    if (afters[l] != own || !p->continuation)
      continue;
    p->continuation = 0;
    best.compare<kDeterministic>(p, add_cost(paths[l], target));
    end = first_stop(paths, l + 1, end, target, best.cost, cut);
  }
  return n;
}

// Paths into the cells of R from those of L (sorted by path cost).
template <bool kDeterministic>
void extend_column(const diphonedb *db, const LatticeColumn *L, LatticeColumn *R, int beam) {
  SearchScratch &scratch = search_scratch();
  BeamList list{};
  if (beam > 0) {
    list.size = std::min(beam, R->count);
    scratch.beam.assign(static_cast<std::size_t>(list.size), kPathUnreached);
    list.costs = scratch.beam.data();
  }
  sort_by_target(R);
  // No cell joins a predecessor past the beam.
  JoinSides sides(db, L, R, beam < 1 ? L->count : std::min(L->count, beam), scratch);
  // What the loops read again and again is held in locals: the free-join
  // flag is a byte, and a store of one could otherwise change any of it.
  const std::uint32_t *paths = sides.left_paths();
  const std::uint8_t *const *afters = sides.left_addresses();
  const std::uint8_t *lefts = sides.left_bytes(0);
  LatticeCell *cells = L->cells;
  join_cost_fn join_one = L->join;
  join_many_fn join_many = L->join_many;
  // Whether every predecessor that may be joined has a unit.
  bool left_units = true;
  for (int l = 0; l < std::min(L->count, beam < 1 ? L->count : beam); ++l)
    left_units = left_units && cells[l].unit != nullptr;
  // The search sorts a column by path cost before it extends it, so the
  // path costs rise; the shortcuts below count on that, and a column in
  // any other order is searched one predecessor at a time.
  bool rising = std::is_sorted(paths, paths + L->count);
  const JoinedScan scan{paths, afters, lefts, cells, join_many};
  // A path cost is at most UINT32_MAX: no cost reaches this.
  constexpr std::uint64_t kNoCut = std::uint64_t{1} << 32;
  for (int r = 0; r < R->count; ++r) {
    LatticeCell *c = &R->cells[r];
    int n = (c->full_search || beam < 1) ? L->count : std::min(L->count, beam);
    // Joins are scored only for predecessors below the beam.
    int scored = beam < 1 ? n : std::min(n, beam);
    // Past the beam, a cell without the free-join flag stops at the cost of
    // the beam's last cell.
    std::uint64_t cut = beam > 0 && !c->continuation && r >= beam ? list.last() : kNoCut;
    BestPath best{kPathUnreached, nullptr, c->weight};
    const std::uint8_t *own = sides.right_address(r);
    const std::uint8_t *own_bytes = sides.right_bytes(r);
    bool joined = join_one != nullptr && c->unit != nullptr;
    std::uint32_t target = c->target_cost;
    bool stopped = false;
    int l = 0;
    if (kDeterministic && join_many != nullptr && joined && left_units && rising) {
      stopped = scan_joined(scan, scored, target, cut, own, own_bytes, best);
      l = scored;
    }
    JoinBlock block(join_many, lefts, own_bytes, scored);
    for (; !stopped && l < scored; ++l) {
      std::uint32_t e = add_cost(paths[l], target);
      if (e > best.cost || e >= cut) {
        stopped = true;
        break;
      }
      LatticeCell *p = &cells[l];
      const std::uint8_t *after = afters[l];
      if (after == own && after != nullptr && p->continuation) {
        p->continuation = 0; // each predecessor gives its free join once
      } else if (joined && p->unit != nullptr) {
        // e is at most the best cost, which starts at kPathUnreached and
        // only falls: the room fits an int, and e plus a join fits 32 bits.
        static_assert(kPathUnreached <= INT_MAX && std::uint64_t{kPathUnreached} + INT_MAX <= UINT32_MAX);
        int bound = static_cast<int>(best.cost - e);
        int join = join_many != nullptr
                       ? block.join(l, bound)
                       : join_one(lefts + static_cast<std::ptrdiff_t>(l) * kDescriptorSize, own_bytes, bound);
        e += static_cast<std::uint32_t>(std::max(join, 0));
      }
      best.compare<kDeterministic>(p, e);
    }
    // Past the beam only free joins are taken.
    if (!stopped && rising)
      l = free_joins_past_beam<kDeterministic>(sides, cells, l, n, target, cut, own, best);
    for (; !stopped && l < n; ++l) {
      std::uint32_t e = add_cost(paths[l], target);
      if (e > best.cost || e >= cut)
        break;
      LatticeCell *p = &cells[l];
      const std::uint8_t *after = afters[l];
      if (after == own && after != nullptr && p->continuation) {
        p->continuation = 0;
        best.compare<kDeterministic>(p, e);
      }
    }
    c->path_cost = best.cost;
    c->back = best.back;
    c->weight = best.weight;
    if (beam > 0)
      list.insert(c->path_cost);
  }
}

} // namespace

val *lattice_search(UnitLattice *l, int beam, int deterministic) {
  if (l == nullptr || l->finished)
    return nullptr;
  // Columns before the search position have been searched and kept cells.
  drop_empty_columns(l, nullptr, std::min(std::max(l->position, 0), l->column_count));
  if (l->column_count == 0)
    return nullptr;
  bool det = deterministic != 0;
  if (beam < 1)
    beam = -1;
  if (l->position >= l->column_count)
    l->position = l->column_count - 1;

  if (l->position == 0) {
    LatticeColumn *first = &l->columns[0];
    for (int i = 0; i < first->count; ++i) {
      first->cells[i].path_cost = first->cells[i].target_cost;
      first->cells[i].weight = 1;
      first->cells[i].back = nullptr;
    }
    sort_by_path(first);
  }

  int last = l->column_count - 1;
  while (l->position < last) {
    LatticeColumn *L = &l->columns[l->position];
    LatticeColumn *R = &l->columns[l->position + 1];
    ++l->position;
    if (det)
      extend_column<true>(l->db, L, R, beam);
    else
      extend_column<false>(l->db, L, R, beam);
    sort_by_path(R);
    if (!L->commit || l->position == last)
      continue;
    // Commit the best path up to L: only R's cells that continue it stay.
    LatticeCell *head = best_cell(R, det)->back;
    l->committed = head;
    int kept = 0;
    for (int i = 0; i < R->count; ++i) {
      if (R->cells[i].back != head)
        continue;
      R->cells[kept] = R->cells[i];
      R->cells[kept].back = nullptr;
      ++kept;
    }
    R->count = kept;
    return path_units(head);
  }

  LatticeCell *best = best_cell(&l->columns[last], det);
  l->committed = best;
  l->finished = 1;
  return path_units(best);
}

// -- Selection step ---------------------------------------------------------------------

const char *segment_name(const item *segment) {
  val *v = itm_feat(segment, "name");
  return v != nullptr ? tval_to_string(v) : "";
}

item *segment_token(const item *segment) {
  return path_item(segment, "R:SylStructure.parent.parent.R:Token.parent");
}

item *group_start_segment(const item *token) {
  for (item *w = itm_first_child(token); w != nullptr; w = itm_next(w)) {
    item *structure = itm_in_relation(w, "SylStructure");
    for (item *syl = itm_first_child(structure); syl != nullptr; syl = itm_next(syl)) {
      item *segment = itm_in_relation(itm_first_child(syl), "Segment");
      if (segment == nullptr)
        continue;
      item *before = itm_prev(segment);
      return before != nullptr ? before : segment;
    }
  }
  return nullptr;
}

namespace {

// The "Unit" item whose first daughter is the segment, searched from the end.
item *unit_of_segment(utterance *u, const item *segment) {
  for (item *unit = rel_tail(utt_relation_get(u, "Unit")); unit != nullptr; unit = itm_prev(unit))
    if (itm_same_contents(itm_first_child(unit), segment))
      return unit;
  return nullptr;
}

void fill_target(const item *daughter, UnitDescriptor *out, DescriptorContext *context) {
  const item *segment = itm_in_relation(daughter, "Segment");
  if (segment != nullptr)
    descriptor_fill_after(segment, out, context);
}

// Builds the lattice of the group that starts at the token cursor and sets
// the attach cursor to the group's first unit.
void build_lattice(utterance *u, wavesynth *ws) {
  item *start = group_start_segment(ws->token);
  if (start == nullptr || !utt_relation_has(u, "Unit"))
    return;
  item *first = unit_of_segment(u, start);
  if (first == nullptr)
    return;
  int k = 0;
  for (item *it = first; it != nullptr; it = itm_next(it))
    ++k;
  if (k >= INT32_MAX / static_cast<int>(sizeof(UnitDescriptor)) - 1)
    heap_fatal();
  auto *targets =
      static_cast<UnitDescriptor *>(heap_alloc((k + 1) * static_cast<std::int32_t>(sizeof(UnitDescriptor))));
  int i = 0;
  item *last = first;
  DescriptorContext context;
  for (item *it = first; it != nullptr; it = itm_next(it)) {
    fill_target(itm_first_child(it), &targets[i++], &context);
    last = it;
  }
  fill_target(itm_last_child(last), &targets[k], &context);

  val *graph = feats_get(u->feats, "diphone_graph_func");
  UnitLattice *lattice = nullptr;
  if (graph != nullptr) {
    auto fn = reinterpret_cast<diphone_graph_fn>(tval_as_userdata(graph));
    if (fn != nullptr)
      lattice = fn(u, targets, k + 1);
  }
  heap_free(targets);
  if (lattice == nullptr)
    lattice = lattice_alloc();
  drop_empty_columns(lattice, first, 0);
  ws->lattice = lattice;
  ws->attach = first;
}

} // namespace

void utt_select_units(utterance *u) {
  wavesynth *ws = u != nullptr ? wavesynth_get(u) : nullptr;
  if (ws == nullptr)
    return;
  if (ws->lattice == nullptr) {
    build_lattice(u, ws);
    if (ws->lattice == nullptr)
      return;
  }

  int beam = feats_param_int(u->feats, "viterbi_beam", -1);
  int deterministic = feats_param_int(u->feats, "deterministic_path", 1);
  val *units = lattice_search(ws->lattice, beam, deterministic);
  bool found = units != nullptr;

  for (val *p = units; p != nullptr && ws->attach != nullptr; ws->attach = itm_next(ws->attach)) {
    if (!itm_has_feature(ws->attach, "diphoneset_num"))
      continue;
    itm_put_feat(ws->attach, "diphone", tval_head(p));
    p = tval_tail(p);
  }
  tval_release(units);

  val *debug = feats_get(u->feats, "dp_debug_func");
  if (debug != nullptr)
    tval_as_uttfunc(debug)(u);

  if (!ws->lattice->finished && found)
    return;
  // The group is done: what got no unit will never get one.
  for (item *it = ws->attach; it != nullptr; it = itm_next(it))
    if (itm_has_feature(it, "diphoneset_num") && !itm_has_feature(it, "diphone"))
      itm_remove_feat(it, "diphoneset_num");
  lattice_free(ws->lattice);
  ws->lattice = nullptr;
  ws->attach = nullptr;
}
