// The candidate graph on small diphone tables made here: the columns, their
// cells in table order with target costs and search flags, the stress
// filter, the blacklist, pruning, commit marks and join functions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "enus_units.h"
#include "tavro/core/features.h"
#include "tavro/core/utterance.h"
#include "tavro/platform/numbers.h"

namespace {

// -- Records ----------------------------------------------------------------------------

// Phone classes as the voice's phone set gives them: {vc, cvox, ctype}.
struct PhoneClass {
  const char *vc, *cvox, *ctype;
};
PhoneClass class_of(const std::string &phone) {
  static const std::map<std::string, PhoneClass> classes = {
      {"aa", {"+", "0", "0"}}, {"ow", {"+", "0", "0"}}, {"s", {"-", "-", "f"}},   {"t", {"-", "-", "p"}},
      {"n", {"-", "+", "n"}},  {"l", {"-", "+", "l"}},  {"pau", {"0", "0", "0"}},
  };
  auto it = classes.find(phone);
  return it != classes.end() ? it->second : PhoneClass{"0", "0", "0"};
}

// Texts live as long as the test process: records point into this pool.
const char *keep(const std::string &text) {
  static std::map<std::string, std::string> pool;
  return pool.emplace(text, text).first->second.c_str();
}

// A record in the middle of a syllable, a word and a phrase, so that no
// word boundary and no phrase-final rule comes into the costs.
UnitDescriptor neutral(const std::string &phone) {
  UnitDescriptor d{};
  d.duration = 0.08f;
  d.phone = keep(phone);
  d.pos_in_syl = 2;
  d.pos_in_syl_back = 2;
  d.syl_num_phones = 3;
  d.syl_pos_in_word = 1;
  d.syl_pos_in_word_back = 2;
  d.syl_in = 2;
  d.syl_out = 2;
  d.syl_vowel = "aa";
  d.word_gpos = "content";
  d.word_num_syls = 2;
  d.word_pos_in_phrase = 2;
  d.word_pos_in_phrase_back = 2;
  d.phrase_num_words = 3;
  d.phrase_pos_in_utt = 1;
  d.phrase_pos_in_utt_back = 1;
  d.phrase_endtone = "L";
  PhoneClass c = class_of(phone);
  d.ph_vc = c.vc;
  d.ph_cvox = c.cvox;
  d.ph_ctype = c.ctype;
  return d;
}

// Records of a phone sequence with their neighbours filled in ("0" beyond
// the ends, as for targets). A phone "aa1" is "aa" with stress 1.
std::vector<UnitDescriptor> sequence(const std::vector<std::string> &phones) {
  std::vector<UnitDescriptor> out;
  std::vector<std::string> names;
  for (std::string p : phones) {
    int stress = 0;
    if (!p.empty() && p.back() >= '0' && p.back() <= '9') {
      stress = static_cast<int>(platform::digit_value(p.back()));
      p.pop_back();
    }
    out.push_back(neutral(p));
    out.back().syl_stress = static_cast<std::uint8_t>(stress);
    names.push_back(p);
  }
  auto name = [&](std::size_t k, int d) -> const char * {
    auto j = static_cast<std::ptrdiff_t>(k) + d;
    return j < 0 || j >= static_cast<std::ptrdiff_t>(names.size()) ? "0" : keep(names[j]);
  };
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k].phone_pp = name(k, -2);
    out[k].phone_p = name(k, -1);
    out[k].phone_n = name(k, 1);
    out[k].phone_nn = name(k, 2);
  }
  return out;
}

// -- A diphone table -------------------------------------------------------------------

// Candidates are added as two descriptors each (the unit's left phone, then
// the right one) and rows in the order their names first come.
class TableBuilder {
public:
  // With two_codes set, each text has two codes, packed in turn (the value
  // table holds every text twice), and a null text has null entries.
  explicit TableBuilder(bool two_codes = false) : two_codes_(two_codes) { values_.push_back("0"); }

  void add(int unit, const UnitDescriptor &left, const UnitDescriptor &right) {
    std::string name = std::string(left.phone) + "-" + right.phone;
    add_to(name, unit, left, right);
  }
  void add_to(const std::string &row, int unit, const UnitDescriptor &left, const UnitDescriptor &right) {
    if (!rows_.count(row))
      order_.push_back(row);
    rows_[row].push_back({unit, descriptor(left)});
    descriptor(right);
  }
  // A row without candidates.
  void add_empty(const std::string &row) {
    order_.push_back(row);
    rows_[row];
  }

  diphonedb *build() {
    candidates_.clear();
    for (const std::string &row : order_) {
      std::vector<dpdb_candidate> list;
      for (const auto &[unit, at] : rows_[row])
        list.push_back({unit, static_cast<std::uint32_t>(at * kDescriptorSize)});
      candidates_.push_back(list);
    }
    table_.clear();
    for (std::size_t r = 0; r < order_.size(); ++r)
      table_.push_back({order_[r].c_str(), static_cast<std::int32_t>(candidates_[r].size()),
                        candidates_[r].empty() ? nullptr : candidates_[r].data()});
    texts_.clear();
    nulls_.resize(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i)
      texts_.push_back(nulls_[i] ? nullptr : values_[i].c_str());
    db_ = diphonedb{"test",
                    7,
                    static_cast<std::int32_t>(table_.size()),
                    table_.data(),
                    packed_.data(),
                    texts_.data(),
                    descriptors_.data()};
    return &db_;
  }

private:
  std::uint8_t code(const char *text) {
    std::string t = text != nullptr ? text : "0";
    if (two_codes_) {
      std::string key = (text != nullptr ? "=" : "null ") + t;
      std::vector<std::uint8_t> &both = two_[key];
      if (both.empty()) {
        for (int k = 0; k < 2; ++k) {
          values_.push_back(t);
          nulls_.resize(values_.size());
          nulls_.back() = text == nullptr;
          both.push_back(static_cast<std::uint8_t>(values_.size() - 1));
        }
      }
      std::swap(both[0], both[1]);
      return both[0];
    }
    for (std::size_t i = 0; i < values_.size(); ++i)
      if (values_[i] == t)
        return static_cast<std::uint8_t>(i);
    values_.push_back(t);
    return static_cast<std::uint8_t>(values_.size() - 1);
  }
  std::uint32_t part(const std::vector<std::uint8_t> &bytes) {
    auto at = static_cast<std::uint32_t>(packed_.size());
    packed_.insert(packed_.end(), bytes.begin(), bytes.end());
    return at;
  }
  // Packs the record the way dpdb_unpack_unit reads it; its index.
  int descriptor(const UnitDescriptor &d) {
    std::uint32_t parts[4];
    parts[0] = part({code(d.phone_pp), code(d.phone_p), code(d.phone), code(d.phone_n), code(d.phone_nn),
                     d.pos_in_syl, d.pos_in_syl_back});
    std::vector<std::uint8_t> syl(&d.prev_syl_stress, &d.prev_syl_stress + 12);
    syl.insert(syl.end(), {code(d.syl_vowel), d.next_syl_stress, d.next_syl_num_phones});
    parts[1] = part(syl);
    parts[2] =
        part({code(d.prev_word_gpos), d.prev_word_num_syls, code(d.word_gpos), d.word_num_syls,
              d.word_pos_in_phrase, d.word_pos_in_phrase_back, code(d.next_word_gpos), d.next_word_num_syls});
    std::vector<std::uint8_t> phrase(&d.prev_phrase_num_syls, &d.prev_phrase_num_syls + 6);
    phrase.insert(phrase.end(), {code(d.phrase_endtone), d.next_phrase_num_syls, d.next_phrase_num_words});
    parts[3] = part(phrase);
    std::uint8_t bytes[kDescriptorSize] = {};
    std::memcpy(bytes, &d.duration, 4);
    std::memcpy(bytes + 4, parts, 16);
    descriptors_.insert(descriptors_.end(), bytes, bytes + kDescriptorSize);
    return static_cast<int>(descriptors_.size() / kDescriptorSize) - 1;
  }

  bool two_codes_;
  std::map<std::string, std::vector<std::uint8_t>> two_;
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  std::vector<const char *> texts_;
  std::vector<std::uint8_t> packed_;
  std::vector<std::uint8_t> descriptors_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::pair<int, int>>> rows_;
  std::vector<std::vector<dpdb_candidate>> candidates_;
  std::vector<dpdb_row> table_;
  diphonedb db_{};
};

// Every unit of a recorded phone sequence, numbered from first_unit.
void add_recording(TableBuilder &table, int first_unit, const std::vector<std::string> &phones) {
  std::vector<UnitDescriptor> rec = sequence(phones);
  for (std::size_t k = 0; k + 1 < rec.size(); ++k)
    table.add(first_unit + static_cast<int>(k), rec[k], rec[k + 1]);
}

// -- The graph ---------------------------------------------------------------------------

struct Cell {
  int unit;
  std::uint32_t cost;
  int continuation, full_search;
  bool operator==(const Cell &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Cell &c) {
  return out << "{unit " << c.unit << ", cost " << c.cost << ", " << c.continuation << c.full_search << "}";
}

struct Column {
  std::vector<Cell> cells;
  int commit;
  join_cost_fn join;
};

// Runs the graph function over the targets with the table and settings in
// the utterance's features.
class Graph {
public:
  explicit Graph(diphonedb *db, int min_distance = -1, const std::int32_t *blacklist = nullptr) {
    u_ = utt_create();
    if (db != nullptr)
      feats_put(u_->feats, "diphonedb", tval_from_diphonedb(db));
    feats_put_int(u_->feats, "tb_min_distance", min_distance);
    if (blacklist != nullptr)
      feats_put(u_->feats, "blacklist", tval_from_userdata(const_cast<std::int32_t *>(blacklist)));
  }
  ~Graph() {
    lattice_free(lattice_);
    utt_destroy(u_);
  }
  Graph(const Graph &) = delete;
  Graph &operator=(const Graph &) = delete;

  std::vector<Column> build(const std::vector<UnitDescriptor> &targets) {
    lattice_free(lattice_);
    lattice_ = enus_build_diphone_graph(u_, targets.data(), static_cast<int>(targets.size()));
    std::vector<Column> out;
    if (lattice_ == nullptr)
      return out;
    for (int c = 0; c < lattice_->column_count; ++c) {
      const LatticeColumn &col = lattice_->columns[c];
      Column column{{}, col.commit, col.join};
      for (int k = 0; k < col.count; ++k) {
        const LatticeCell &cell = col.cells[k];
        column.cells.push_back({cell.unit->unit, cell.target_cost, cell.continuation, cell.full_search});
      }
      out.push_back(column);
    }
    return out;
  }
  const UnitLattice *lattice() const { return lattice_; }

private:
  utterance *u_ = nullptr;
  UnitLattice *lattice_ = nullptr;
};

std::vector<int> units_of(const Column &c) {
  std::vector<int> out;
  for (const Cell &cell : c.cells)
    out.push_back(cell.unit);
  return out;
}

TEST(EnusDiphoneGraph, ColumnsHoldTheCandidatesWithCostsAndFlags) {
  TableBuilder table;
  add_recording(table, 10, {"pau", "s", "aa", "t", "pau"});
  add_recording(table, 20, {"pau", "n", "s", "aa", "n", "pau"});
  diphonedb *db = table.build();
  Graph graph(db);
  std::vector<Column> columns = graph.build(sequence({"pau", "s", "aa", "t", "pau"}));
  EXPECT_EQ(graph.lattice()->db, db);
  ASSERT_EQ(columns.size(), 4u);
  struct Expected {
    std::vector<Cell> cells;
    join_cost_fn join;
  } expected[] = {
      // pau-s: the first column searches no predecessor in full.
      {{{10, 0, 1, 0}}, enus_join_cost_dash},
      // s-aa: the recording of the same phones fits exactly and continues
      // into the next column's context; the other differs in p, pp, nn
      // (left half, 0.4 x (7 + 3 + 3)) and n, pp (right half, 0.4 x (7 + 3)):
      // 5 + 4.
      {{{11, 0, 1, 1}, {22, 9, 0, 0}}, enus_join_cost_plus},
      {{{12, 0, 1, 1}}, enus_join_cost_dash},
      // t-pau: the last pair takes no free continuation.
      {{{13, 0, 0, 1}}, enus_join_cost_default},
  };
  for (std::size_t c = 0; c < columns.size(); ++c) {
    EXPECT_EQ(columns[c].cells, expected[c].cells) << "column " << c;
    EXPECT_EQ(columns[c].join, expected[c].join) << "column " << c;
    EXPECT_EQ(columns[c].commit, 0) << "column " << c;
  }
}

TEST(EnusDiphoneGraph, MissingDiphonesAndShortGroupsGiveNoColumns) {
  TableBuilder table;
  add_recording(table, 0, {"pau", "s", "aa", "pau"});
  table.add_empty("aa-t");
  UnitDescriptor long_left = neutral("abcdef");
  UnitDescriptor long_right = neutral("ghijk");
  table.add_to("abcdef-gh", 9, long_left, long_right); // named as a 10-byte buffer cuts it
  diphonedb *db = table.build();
  struct Case {
    const char *what;
    diphonedb *db;
    std::vector<std::string> phones;
    std::vector<std::vector<int>> units; // per column
  } cases[] = {
      {"no targets", db, {}, {}},
      {"one target", db, {"s"}, {}},
      {"no diphone in the table", db, {"t", "n", "l"}, {}},
      {"some in the table", db, {"pau", "s", "t", "s", "aa"}, {{0}, {1}}},
      {"a row without candidates keeps its place", db, {"s", "aa", "t"}, {{1}, {}}},
      {"long names cut to nine characters", db, {"abcdef", "ghijk"}, {{9}}},
      {"no diphone table", nullptr, {"pau", "s", "aa"}, {}},
  };
  for (const Case &c : cases) {
    Graph graph(c.db);
    std::vector<Column> columns = graph.build(sequence(c.phones));
    ASSERT_NE(graph.lattice(), nullptr) << c.what;
    EXPECT_EQ(graph.lattice()->db, c.db) << c.what;
    std::vector<std::vector<int>> units;
    for (const Column &column : columns)
      units.push_back(units_of(column));
    EXPECT_EQ(units, c.units) << c.what;
  }
}

TEST(EnusDiphoneGraph, VowelTargetsTakeUnitsOfTheirStressUnlessNoneHasIt) {
  // Candidates for s-aa and aa-t whose vowel carries stress 0 or 1.
  TableBuilder table;
  add_recording(table, 0, {"pau", "s", "aa0", "t", "pau"});
  add_recording(table, 10, {"pau", "s", "aa1", "t", "pau"});
  add_recording(table, 20, {"pau", "s", "aa0", "t", "pau"});
  diphonedb *db = table.build();
  const std::int32_t only_stressed[] = {2, 11, 12};
  const std::int32_t nothing[] = {0};
  struct Case {
    const char *what;
    const char *vowel;
    const std::int32_t *blacklist;
    std::vector<Cell> s_aa, aa_t;
  } cases[] = {
      {"stressed target: the stressed unit only", "aa1", nothing, {{11, 0, 1, 1}}, {{12, 0, 1, 1}}},
      {"unstressed target: both unstressed units",
       "aa0",
       nothing,
       {{1, 0, 1, 1}, {21, 0, 1, 1}},
       {{2, 0, 1, 1}, {22, 0, 1, 1}}},
      // Without the stressed unit every unit comes back, each paying for the
      // vowel's stress: (5 + 1000) x 0.4.
      {"stressed target, its unit blacklisted",
       "aa1",
       only_stressed,
       {{1, 402, 1, 1}, {21, 402, 1, 1}},
       {{2, 402, 1, 1}, {22, 402, 1, 1}}},
  };
  for (const Case &c : cases) {
    Graph graph(db, -1, c.blacklist);
    std::vector<Column> columns = graph.build(sequence({"pau", "s", c.vowel, "t", "pau"}));
    ASSERT_EQ(columns.size(), 4u) << c.what;
    EXPECT_EQ(columns[1].cells, c.s_aa) << c.what;
    EXPECT_EQ(columns[2].cells, c.aa_t) << c.what;
  }
}

TEST(EnusDiphoneGraph, BlacklistedUnitsAreLeftOut) {
  TableBuilder table;
  add_recording(table, 10, {"pau", "s", "t", "pau"});
  add_recording(table, 20, {"pau", "s", "t", "pau"});
  add_recording(table, 30, {"pau", "s", "t", "pau"});
  diphonedb *db = table.build();
  const std::int32_t none[] = {0};
  const std::int32_t some[] = {4, 2, 20, 21, 40};
  const std::int32_t all_s_t[] = {3, 11, 21, 31};
  struct Case {
    const char *what;
    const std::int32_t *blacklist;
    std::vector<int> pau_s, s_t;
  } cases[] = {
      {"no blacklist", nullptr, {10, 20, 30}, {11, 21, 31}},
      {"an empty one", none, {10, 20, 30}, {11, 21, 31}},
      {"some units", some, {10, 30}, {11, 31}},
      // The column stays, without cells; the search drops it.
      {"every unit of a diphone", all_s_t, {10, 20, 30}, {}},
  };
  for (const Case &c : cases) {
    Graph graph(db, -1, c.blacklist);
    std::vector<Column> columns = graph.build(sequence({"pau", "s", "t", "pau"}));
    ASSERT_EQ(columns.size(), 3u) << c.what;
    EXPECT_EQ(units_of(columns[0]), c.pau_s) << c.what;
    EXPECT_EQ(units_of(columns[1]), c.s_t) << c.what;
    EXPECT_EQ(units_of(columns[2]), (std::vector<int>{12, 22, 32})) << c.what;
  }
}

// A table with `count` candidates k = 0, 1, ... for the diphone of targets
// i, i+1 (the phones first, second). Unit k's left half differs from the
// target in its previous phone and by k in fields 9 and 14 (3k + 2k), its
// right half in its next phone: 0.4 x (5k + 7) + 0.4 x 7 = 2k + 4. The unit
// numbered left_match has the target's previous phone (cost 2k + 2), the one
// numbered right_match the next target's next phone (2k + 2).
diphonedb *spread_table(TableBuilder &table, const std::vector<UnitDescriptor> &targets, int i, int count,
                        int left_match, int right_match) {
  for (int k = 0; k < count; ++k) {
    UnitDescriptor left = targets[i];
    UnitDescriptor right = targets[i + 1];
    if (k != left_match)
      left.phone_p = "x";
    if (k != right_match)
      right.phone_n = "x";
    left.prev_syl_stress = static_cast<std::uint8_t>(k);
    left.syl_pos_in_word_back = static_cast<std::uint8_t>(left.syl_pos_in_word_back + k);
    table.add(k, left, right);
  }
  return table.build();
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int k = from; k <= to; ++k)
    out.push_back(k);
  return out;
}

std::vector<int> plus(std::vector<int> v, std::initializer_list<int> more) {
  v.insert(v.end(), more);
  return v;
}

TEST(EnusDiphoneGraph, LargeColumnsArePrunedToTheBestAndTheContextMatches) {
  struct Case {
    const char *what;
    std::vector<std::string> phones;
    int i; // the diphone's first target
    int count, left_match, right_match;
    std::vector<int> kept;
  } cases[] = {
      // Costs 4, 6, ... 104 for k = 0 .. 50 are the 51 best: the threshold
      // is 105. Units 55 (112) and 57 (116) stay for their context.
      {"60 candidates", {"pau", "s", "t", "pau"}, 1, 60, 55, 57, plus(range(0, 50), {55, 57})},
      {"52 candidates: the costliest goes", {"pau", "s", "t", "pau"}, 1, 52, -1, -1, range(0, 50)},
      {"51 candidates are not pruned", {"pau", "s", "t", "pau"}, 1, 51, -1, -1, range(0, 50)},
      // A pause's neighbour does not count as context.
      {"after a pause", {"pau", "t", "s"}, 0, 60, 55, 57, plus(range(0, 50), {57})},
      {"before a pause", {"s", "pau"}, 0, 60, 55, 57, plus(range(0, 50), {55})},
  };
  for (const Case &c : cases) {
    std::vector<UnitDescriptor> targets = sequence(c.phones);
    TableBuilder table;
    Graph graph(spread_table(table, targets, c.i, c.count, c.left_match, c.right_match));
    std::vector<Column> columns = graph.build(targets);
    ASSERT_EQ(columns.size(), 1u) << c.what;
    EXPECT_EQ(units_of(columns[0]), c.kept) << c.what;
    // The costs are those worked out above.
    for (const Cell &cell : columns[0].cells) {
      int matched = cell.unit == c.left_match || cell.unit == c.right_match ? 2 : 0;
      EXPECT_EQ(cell.cost, static_cast<std::uint32_t>(2 * cell.unit + 4 - matched)) << c.what << " " << cell;
    }
  }
}

TEST(EnusDiphoneGraph, CommitMarksFollowTheTargetsNotTheColumns) {
  // Only "aa-s" is in the table: columns for the targets 0, 2, 4 and 6. A
  // voiceless fricative may take a mark once b targets have passed since the
  // last one (and b remain).
  TableBuilder table;
  add_recording(table, 0, {"aa", "s"});
  diphonedb *db = table.build();
  std::vector<UnitDescriptor> targets = sequence({"aa", "s", "aa", "s", "aa", "s", "aa", "s", "aa"});
  struct Case {
    int min_distance;
    std::vector<int> commits;
  } cases[] = {
      {-1, {0, 0, 0, 0}}, // responsiveness off
      {0, {0, 0, 0, 0}},
      {2, {0, 1, 1, 1}}, // targets 2, 4, 6: each 2 after the last mark
      {3, {0, 0, 1, 0}}, // target 4 only (4 >= 3; then 6 is 2 after it)
  };
  for (const Case &c : cases) {
    Graph graph(db, c.min_distance);
    std::vector<Column> columns = graph.build(targets);
    std::vector<int> commits;
    for (const Column &column : columns)
      commits.push_back(column.commit);
    EXPECT_EQ(commits, c.commits) << "tb_min_distance " << c.min_distance;
  }
}

// Records of every kind the costs tell apart, drawn from a fixed sequence:
// phones with "r" and pauses around, stresses, positions at and away from
// word and phrase edges (and counts far apart), parts of speech, end tones,
// null texts.
std::vector<UnitDescriptor> varied_records(unsigned seed, int count) {
  static const char *const kPhones[] = {"aa", "r", "s", "t", "pau", "n", nullptr};
  static const char *const kGpos[] = {"content", "det", "in", nullptr};
  static const char *const kTones[] = {"L", "L*", "H", "0", nullptr};
  auto pick = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  };
  std::vector<UnitDescriptor> out;
  for (int k = 0; k < count; ++k) {
    UnitDescriptor d = neutral(kPhones[pick(6)]);
    d.duration = 0.02f * static_cast<float>(1 + pick(6));
    d.phone_pp = kPhones[pick(7)];
    d.phone_p = kPhones[pick(7)];
    d.phone_n = kPhones[pick(7)];
    d.phone_nn = kPhones[pick(7)];
    for (std::uint8_t *b :
         {&d.pos_in_syl, &d.pos_in_syl_back, &d.prev_syl_stress, &d.syl_stress, &d.syl_pos_in_word,
          &d.syl_pos_in_word_back, &d.syl_in, &d.syl_out, &d.ssyl_from, &d.ssyl_to, &d.next_syl_stress,
          &d.word_num_syls, &d.word_pos_in_phrase, &d.word_pos_in_phrase_back, &d.next_word_num_syls,
          &d.phrase_num_words, &d.phrase_pos_in_utt, &d.phrase_pos_in_utt_back})
      *b = static_cast<std::uint8_t>(std::array<int, 5>{0, 1, 2, 3, 250}[static_cast<std::size_t>(pick(5))]);
    d.syl_vowel = kPhones[pick(7)];
    d.prev_word_gpos = kGpos[pick(4)];
    d.word_gpos = kGpos[pick(4)];
    d.next_word_gpos = kGpos[pick(4)];
    d.phrase_endtone = kTones[pick(5)];
    out.push_back(d);
  }
  return out;
}

TEST(EnusDiphoneGraph, ScorerAnswersAsTheUnpackedRecordsDo) {
  std::vector<UnitDescriptor> units = varied_records(7, 120);
  std::vector<UnitDescriptor> targets = varied_records(11, 40);
  // Units of the second row only have "zh", and no unit has "oy": a
  // target's text gets its code when the first row with it comes, and one
  // that no row has matches no unit.
  for (std::size_t k = 60; k < units.size(); k += 3)
    units[k].phone_p = units[k + 1].phone_n = "zh";
  for (std::size_t k = 0; k < targets.size(); k += 3)
    targets[k].phone_p = targets[k].phone_n = "zh";
  for (std::size_t k = 1; k < targets.size(); k += 4)
    targets[k].phone_nn = targets[k].syl_vowel = "oy";
  for (bool two_codes : {false, true}) {
    TableBuilder table(two_codes);
    for (std::size_t k = 0; k + 1 < units.size(); k += 2)
      table.add_to(k < 60 ? "first" : "second", static_cast<int>(k), units[k], units[k + 1]);
    diphonedb *db = table.build();
    ASSERT_EQ(db->count, 2);
    EnusCandidates candidates(db);
    // One scorer meets the rows as they are first unpacked, the next one
    // after both are.
    for (int scorer_made = 0; scorer_made < 2; ++scorer_made) {
      EnusScorer scorer(candidates, targets.data(), static_cast<int>(targets.size()));
      // The records reach many costs and both answers of every question.
      std::set<int> costs;
      std::set<std::vector<bool>> answers;
      for (int r = 0; r < db->count; ++r) {
        const dpdb_row &row = db->rows[r];
        ASSERT_GT(row.count, 0);
        const EnusCandidates::Candidate *unpacked = scorer.row(r);
        for (int k = 0; k < row.count; ++k) {
          const EnusCandidates::Candidate &c = unpacked[k];
          UnitDescriptor left, right;
          dpdb_unpack_unit(db, dpdb_descriptor(db, &row.candidates[k]), &left);
          dpdb_unpack_unit(db, dpdb_descriptor(db, &row.candidates[k]) + kDescriptorSize, &right);
          for (int i = 0; i + 1 < static_cast<int>(targets.size()); ++i) {
            const UnitDescriptor *ti = &targets[static_cast<std::size_t>(i)];
            const UnitDescriptor *ti1 = ti + 1;
            std::string where = "two codes " + std::to_string(two_codes) + ", scorer " +
                                std::to_string(scorer_made) + ", row " + std::to_string(r) + ", unit " +
                                std::to_string(k) + ", targets " + std::to_string(i);
            ASSERT_EQ(scorer.target_cost(c, i), enus_target_cost(&left, &right, ti, ti1)) << where;
            ASSERT_EQ(scorer.stress_admits(c, i), enus_stress_admits(&left, &right, ti, ti1)) << where;
            ASSERT_EQ(scorer.keeps_context(c, i), enus_prune_keeps_context(&left, &right, ti, ti1)) << where;
            auto text = [](const char *t) { return std::string(t != nullptr ? t : "0"); };
            ASSERT_EQ(scorer.continues(c, i), text(right.phone_n) == text(ti1->phone_n)) << where;
            ASSERT_EQ(scorer.fits_left(c, i), text(left.phone_p) == text(ti->phone_p)) << where;
            costs.insert(scorer.target_cost(c, i));
            answers.insert({scorer.stress_admits(c, i), scorer.keeps_context(c, i), scorer.continues(c, i),
                            scorer.fits_left(c, i)});
          }
        }
      }
      EXPECT_GT(costs.size(), 100u);
      EXPECT_GE(answers.size(), 12u);
    }
  }
}

TEST(EnusDiphoneGraph, DurationTermsOfARowMatchTheRecords) {
  // Unit durations swept from 0 across every step of the duration cost,
  // shorter and longer than targets of 0.1, 0 (both zero: no term), 0.05
  // and 0.2 s; an odd number of candidates, so the last is worked out alone.
  std::vector<UnitDescriptor> units = varied_records(3, 122);
  for (std::size_t k = 0; k < units.size(); ++k)
    units[k].duration = 0.004f * static_cast<float>(k);
  std::vector<UnitDescriptor> targets = varied_records(9, 4);
  const float target_durations[] = {0.1f, 0.0f, 0.05f, 0.2f};
  for (std::size_t k = 0; k < targets.size(); ++k)
    targets[k].duration = target_durations[k];
  TableBuilder table;
  for (std::size_t k = 0; k + 1 < units.size(); k += 2)
    table.add_to("row", static_cast<int>(k), units[k], units[k + 1]);
  diphonedb *db = table.build();
  ASSERT_EQ(db->count, 1);
  const dpdb_row &row = db->rows[0];
  ASSERT_EQ(row.count, 61);
  EnusCandidates candidates(db);
  EnusScorer scorer(candidates, targets.data(), static_cast<int>(targets.size()));
  const EnusCandidates::Candidate *unpacked = scorer.row(0);
  std::set<int> costs;
  for (int i = 0; i + 1 < static_cast<int>(targets.size()); ++i) {
    // Asked for in reverse order: each pair of terms is its candidate's.
    std::vector<int> which(static_cast<std::size_t>(row.count));
    std::iota(which.rbegin(), which.rend(), 0);
    std::vector<std::int32_t> durations(2 * static_cast<std::size_t>(row.count));
    scorer.duration_costs(unpacked, which.data(), row.count, i, durations.data());
    for (int j = 0; j < row.count; ++j) {
      int k = which[static_cast<std::size_t>(j)];
      UnitDescriptor left, right;
      dpdb_unpack_unit(db, dpdb_descriptor(db, &row.candidates[k]), &left);
      dpdb_unpack_unit(db, dpdb_descriptor(db, &row.candidates[k]) + kDescriptorSize, &right);
      int expected = enus_target_cost(&left, &right, &targets[static_cast<std::size_t>(i)],
                                      &targets[static_cast<std::size_t>(i) + 1]);
      const EnusCandidates::Candidate &c = unpacked[k];
      ASSERT_EQ(scorer.target_cost(c, i, &durations[2 * static_cast<std::size_t>(j)]), expected)
          << "unit " << k << ", targets " << i;
      ASSERT_EQ(scorer.target_cost(c, i), expected) << "unit " << k << ", targets " << i;
      costs.insert(expected);
    }
  }
  EXPECT_GT(costs.size(), 100u);
}

TEST(EnusDiphoneGraph, ZeroDurationsCostNothingExtra) {
  // Unit and target both claim 0 s: no duration term, and no NaN in it.
  TableBuilder table;
  std::vector<UnitDescriptor> rec = sequence({"pau", "s", "aa", "pau"});
  for (UnitDescriptor &d : rec)
    d.duration = 0.0f;
  table.add(0, rec[1], rec[2]);
  Graph graph(table.build());
  std::vector<Column> columns = graph.build(rec);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].cells, (std::vector<Cell>{{0, 0, 1, 1}}));
}

} // namespace
