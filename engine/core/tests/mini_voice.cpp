// The mini voice of the unit selection and wave synthesis tests.
#include "mini_voice.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "tavro/core/features.h"
#include "tavro/core/utterance.h"
#include "tavro/core/voxdb.h"
#include "tavro/testvoice/test_voice.h"
#include "tavro/tools/bytes.h"
#include "tavro/tools/files.h"
#include "tavro/tools/fnv1a.h"

namespace minivoice {

// Shared by the tests and graph_function. The constructor resets it to defaults as its last step,
// so a test must change its fields after building a MiniVoice.
GraphSettings graph;

namespace {

// Ignores both descriptors and the count, so every join in a column costs graph.join_cost. The
// value is read on each call, so changing it after the lattice is built still takes effect.
int join(const std::uint8_t *, const std::uint8_t *, int) { return graph.join_cost; }

bool same(const char *a, const char *b) {
  // A null phone reads as "0", the same text the constructor gives to positions beyond a
  // recording's ends, so a missing neighbour matches a terminal one.
  return std::strcmp(a != nullptr ? a : "0", b != nullptr ? b : "0") == 0;
}

// A unit half against a target: 10 per neighbouring phone that differs.
std::uint32_t context_cost(const UnitDescriptor &u, const UnitDescriptor &t) {
  // Only 0, 10 or 20: for example, neighbours hh/ax against a target's hh/l cost 10.
  return 10u * !same(u.phone_p, t.phone_p) + 10u * !same(u.phone_n, t.phone_n);
}

// Builds one column per adjacent target pair whose diphone is in the table and skips pairs that
// are not, so a lattice can have fewer than n-1 columns.
UnitLattice *graph_function(utterance *u, const UnitDescriptor *t, int n) {
  // Counted before the return_null check, so a call that yields no lattice is still recorded.
  ++graph.calls;
  graph.targets = n;
  if (graph.return_null)
    return nullptr;
  auto *db = tval_as_diphonedb(feats_get(u->feats, "diphonedb"));
  UnitLattice *l = lattice_alloc();
  l->db = db;
  for (int i = 0; i + 1 < n; ++i) {
    char name[10];
    std::snprintf(name, sizeof name, "%s-%s", t[i].phone, t[i + 1].phone);
    int row = dpdb_find_diphone(db, name);
    if (row < 0)
      continue;
    const dpdb_row &r = db->rows[row];
    LatticeColumn *column = lattice_add_column(l, r.count);
    column->join = join;
    // With commit_every 3, the pairs i = 2, 5, 8 are marked. i counts target pairs, including
    // skipped ones.
    column->commit = graph.commit_every > 0 && i % graph.commit_every == graph.commit_every - 1;
    for (int k = 0; k < r.count; ++k) {
      LatticeCell &cell = column->cells[k];
      // Points into candidates_, so the lattice is usable only while the MiniVoice lives.
      cell.unit = &r.candidates[k];
      UnitDescriptor left, right;
      dpdb_unpack_unit(db, dpdb_descriptor(db, cell.unit), &left);
      // A candidate's descriptor is its unit's left half; the next descriptor, for the following
      // phone, is its right half. It always exists because each recording ends with a terminal
      // descriptor.
      dpdb_unpack_unit(db, dpdb_descriptor(db, cell.unit) + kDescriptorSize, &right);
      // Sums the left half against t[i] and the right half against t[i+1], giving 0 to 40.
      cell.target_cost = context_cost(left, t[i]) + context_cost(right, t[i + 1]);
    }
    // The cells are filled first and then hidden by setting the count to zero.
    if (graph.empty_diphone == name)
      column->count = 0;
  }
  return l;
}

bool is_pause(const std::string &phone) { return phone == "pau" || phone == "sil"; }

} // namespace

Recording recording(const std::vector<std::string> &phones, int periods) {
  return Recording{phones, std::vector<int>(phones.size(), periods)};
}

MiniVoice::MiniVoice(const Options &options) : options_(options) {
  const int P = options.period;
  std::map<std::string, int> codes;
  // Interns a text and returns its index in first-seen order as a byte code.
  auto code = [&](const std::string &text) -> std::uint8_t {
    auto it = codes.find(text);
    if (it != codes.end())
      return static_cast<std::uint8_t>(it->second);
    int c = static_cast<int>(value_texts_.size());
    value_texts_.push_back(text);
    codes[text] = c;
    return static_cast<std::uint8_t>(c);
  };
  // Coded first, so code 0 is always "0".
  code("0");

  // Samples, units and one descriptor per phone.
  std::vector<std::vector<std::uint8_t>> records;
  // Runs across all recordings. The offset 20 * (serial % 97) therefore repeats only after 97
  // periods.
  int period_serial = 0;
  for (const Recording &rec : options.recordings) {
    Built built;
    std::vector<int> starts;
    for (std::size_t i = 0; i < rec.phones.size(); ++i) {
      starts.push_back(static_cast<int>(built.samples.size()));
      std::uint32_t h = tools::fnv1a(rec.phones[i]);
      // Derived from the phone's hash, so a phone gets the same amplitude (5000 to 11000, or 300
      // for pauses) and harmonic (2 to 5) in every recording.
      double amp = is_pause(rec.phones[i]) ? 300.0 : 5000.0 + (h % 7) * 1000.0;
      int harmonic = 2 + static_cast<int>((h >> 8) % 4);
      for (int p = 0; p < rec.periods[i]; ++p, ++period_serial)
        for (int j = 0; j < P; ++j) {
          double ph = 2.0 * M_PI * j / P;
          // Each period differs a little, so a shifted frame shows.
          double v = amp * (0.6 * std::sin(ph) + 0.4 * std::sin(harmonic * ph)) + 20.0 * (period_serial % 97);
          built.samples.push_back(static_cast<std::int16_t>(v));
        }
      // The middle of the phone, with integer division: 5 periods of 80 samples cut 160 samples
      // in.
      built.cuts.push_back(starts.back() + rec.periods[i] / 2 * P);
    }
    std::size_t m = rec.phones.size();
    for (std::size_t i = 0; i < m; ++i) {
      // The descriptor of phone i: unit i's left half (or the terminal one).
      auto name_at = [&](std::ptrdiff_t j) {
        return j < 0 || j >= static_cast<std::ptrdiff_t>(m) ? std::string("0") : rec.phones[j];
      };
      auto ii = static_cast<std::ptrdiff_t>(i);
      // Four offsets into packed_, one for each block written below, stored at descriptor bytes 4
      // to 19.
      std::uint32_t part[4];
      part[0] = static_cast<std::uint32_t>(packed_.size());
      // Five phone codes: two before, the phone itself, and two after.
      for (std::ptrdiff_t j = ii - 2; j <= ii + 2; ++j)
        packed_.push_back(code(name_at(j)));
      packed_.push_back(1);
      packed_.push_back(1);
      part[1] = static_cast<std::uint32_t>(packed_.size());
      for (int k = 0; k < 12; ++k)
        packed_.push_back(static_cast<std::uint8_t>(k + 1));
      packed_.push_back(code(rec.phones[i]));
      packed_.push_back(0);
      packed_.push_back(0);
      part[2] = static_cast<std::uint32_t>(packed_.size());
      std::uint8_t word[8] = {code("content"), 1, code("content"), 2, 1, 1, code("func"), 1};
      packed_.insert(packed_.end(), word, word + 8);
      part[3] = static_cast<std::uint32_t>(packed_.size());
      std::uint8_t phrase[9] = {0, 0, 3, 2, 1, 1, code("L"), 0, 0};
      packed_.insert(packed_.end(), phrase, phrase + 9);

      // With 6 periods of 80 samples at 16000 Hz, this is 0.03 s.
      float duration = options.zero_durations ? 0.0f : static_cast<float>(rec.periods[i] * P) / options.rate;
      std::uint8_t d[kDescriptorSize] = {};
      std::memcpy(d, &duration, 4);
      // The duration fills bytes 0 to 3 and the offsets bytes 4 to 19, both in host byte order.
      // The phone code goes in byte 20, and the rest stay zero.
      std::memcpy(d + 4, part, 16);
      d[20] = static_cast<std::uint8_t>(code(rec.phones[i]));
      descriptors_.insert(descriptors_.end(), d, d + kDescriptorSize);

      // The last phone has a terminal descriptor and no unit.
      if (i + 1 == m) {
        descriptor_units_.push_back(-1);
        continue;
      }
      int unit = static_cast<int>(unit_names_.size());
      descriptor_units_.push_back(unit);
      unit_names_.push_back(rec.phones[i] + "-" + rec.phones[i + 1]);
      int from = built.cuts[i];
      // For example, with P 80 and 6 periods per phone, phone i starts at 0 and phone i+1 at 480.
      // Then from = 240, to = 480 + 240 + 80 = 800, and frames = 7.
      int to = starts[i + 1] + rec.periods[i + 1] / 2 * P + P; // one frame into the next unit
      std::vector<std::uint8_t> r;
      int frames = (to - from) / P;
      // The record holds the frame count (0 for the broken unit), each frame's end offset f * P,
      // and then the samples, all as little-endian 16-bit values.
      tools::put_le16(r, unit == options.broken_unit ? 0 : static_cast<std::uint32_t>(frames));
      for (int f = 1; f <= frames; ++f)
        tools::put_le16(r, static_cast<std::uint32_t>(f * P));
      for (int s = from; s < to; ++s)
        tools::put_le16(r, static_cast<std::uint16_t>(built.samples[s]));
      records.push_back(r);
    }
    recordings_.push_back(built);
  }

  // The diphone table: candidates in recording order.
  std::map<std::string, int> row_of;
  // Rows appear in order of first use, and candidates in descriptor order. Each candidate offset
  // points at its unit's left-half descriptor.
  for (std::size_t d = 0; d < descriptor_units_.size(); ++d) {
    int unit = descriptor_units_[d];
    if (unit < 0)
      continue;
    const std::string &name = unit_names_[unit];
    if (!row_of.count(name)) {
      row_of[name] = static_cast<int>(row_names_.size());
      row_names_.push_back(name);
      candidates_.emplace_back();
    }
    candidates_[row_of[name]].push_back(
        dpdb_candidate{unit, static_cast<std::uint32_t>(d * kDescriptorSize)});
  }
  // Pointers into row_names_, candidates_ and value_texts_ are taken only after these are
  // complete, because a later push_back could move their storage.
  for (std::size_t r = 0; r < row_names_.size(); ++r)
    rows_.push_back(dpdb_row{row_names_[r].c_str(), static_cast<std::int32_t>(candidates_[r].size()),
                             candidates_[r].data()});
  for (const std::string &t : value_texts_)
    values_.push_back(t.c_str());
  db_ = diphonedb{"mini",
                  0x5EED,
                  static_cast<std::int32_t>(rows_.size()),
                  rows_.data(),
                  packed_.data(),
                  values_.data(),
                  descriptors_.data()};

  // The unit database: header, index, raw records.
  std::vector<std::uint8_t> file = {'V', 'X', 'D', 'B'};
  // Four magic bytes, zero padding to 36, then the rate, the codec, the same 0x5EED tag as db_,
  // and the index size.
  file.resize(36, 0);
  tools::put_le32(file, static_cast<std::uint32_t>(options.rate));
  tools::put_le32(file, VOXDB_CODEC_RAW);
  tools::put_le32(file, 0x5EED);
  tools::put_le32(file, static_cast<std::uint32_t>(8 * records.size()));
  // Each index entry is 8 bytes (offset, length), and the first record starts right after the
  // index.
  std::uint32_t offset = static_cast<std::uint32_t>(kVoxdbHeaderSize + 8 * records.size());
  for (const auto &r : records) {
    tools::put_le32(file, offset);
    tools::put_le32(file, static_cast<std::uint32_t>(r.size()));
    offset += static_cast<std::uint32_t>(r.size());
  }
  for (const auto &r : records)
    file.insert(file.end(), r.begin(), r.end());
  tools::write_file(path_, std::string(file.begin(), file.end()));

  voice_ = test_voice_create();
  features *vf = voice_->feats;
  feats_put_string(vf, "silence", options.silence.c_str());
  feats_put(vf, "diphonedb", tval_from_diphonedb(&db_));
  voxdb *vdb = voxdb_open(path_.c_str());
  // If the file cannot be opened, the voice simply has no "voxdb" feature.
  if (vdb != nullptr)
    feats_put(vf, "voxdb", tval_from_voxdb(vdb));
  feats_put(vf, "diphone_graph_func", tval_from_userdata(reinterpret_cast<void *>(&graph_function)));
  feats_put_int(vf, "sample_rate", options.rate);
  graph = GraphSettings{};
}

MiniVoice::~MiniVoice() { test_voice_free(voice_); }

int MiniVoice::unit_of(const std::uint8_t *descriptor) const {
  std::ptrdiff_t at = descriptor - descriptors_.data();
  // Rejects a pointer that lies before the array, is not on a descriptor boundary, or is past the
  // last descriptor. A terminal descriptor also yields -1.
  if (at < 0 || at % kDescriptorSize != 0 ||
      at / kDescriptorSize >= static_cast<std::ptrdiff_t>(descriptor_units_.size()))
    return -1;
  return descriptor_units_[at / kDescriptorSize];
}

} // namespace minivoice
