// The cache of decoded units: what it gives back and when, how it stays
// inside its bytes, which units it lets in, and streams on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "decoded_units.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

const Bytes kSetup = {1, 'v', 'o', 'r', 'b', 'i', 's'};

// Stored bytes and samples made from a seed.
Bytes stored_of(int seed, std::size_t n = 40) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(seed * 31 + static_cast<int>(i));
  return b;
}

Samples samples_of(int seed, std::size_t n = 100) {
  Samples s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<std::int16_t>(seed * 1000 - static_cast<int>(i) * 7);
  return s;
}

DecodedUnits::Bytes view(const Bytes &b) { return {b.data(), static_cast<std::uint32_t>(b.size())}; }

// Asks for the unit at offset at with these bytes; the samples it gave, or
// none.
Samples ask(DecodedUnits &cache, std::uint64_t generation, std::int64_t at, const Bytes &first,
            const Bytes &second = {}, int count = 100) {
  Samples out(static_cast<std::size_t>(count), 0);
  if (!cache.find(generation, at, view(first), view(second), out.data(), count))
    return {};
  return out;
}

void offer(DecodedUnits &cache, std::uint64_t generation, std::int64_t at, const Bytes &first,
           const Samples &samples, const Bytes &second = {}) {
  cache.keep(generation, at, view(first), view(second), samples.data(), static_cast<int>(samples.size()));
}

TEST(DecodedUnits, GivesBackOnlyForTheSameBytesCountAndSetUp) {
  DecodedUnits cache(1 << 20);
  std::uint64_t g = cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size()));
  const Bytes record = stored_of(1);
  const Bytes data = stored_of(2, 17);
  offer(cache, g, 500, record, samples_of(1));
  offer(cache, g, 900, record, samples_of(3), data);

  Bytes changed = record;
  changed[20] ^= 1;
  Bytes other_data = data;
  other_data.back() ^= 0x80;
  struct Case {
    const char *what;
    std::int64_t at;
    Bytes first, second;
    int count;
    Samples expected; // empty: not given
  };
  const Case cases[] = {
      {"the unit as kept", 500, record, {}, 100, samples_of(1)},
      {"record and packet data as kept", 900, record, data, 100, samples_of(3)},
      {"another offset", 501, record, {}, 100, {}},
      {"a byte of the record changed since", 500, changed, {}, 100, {}},
      {"a byte of the packet data changed since", 900, record, other_data, 100, {}},
      {"the packet data missing", 900, record, {}, 100, {}},
      {"bytes split elsewhere between the pieces",
       900,
       Bytes(record.begin(), record.end() - 1),
       Bytes{record.back()},
       100,
       {}},
      {"another sample count", 500, record, {}, 99, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ask(cache, g, c.at, c.first, c.second, c.count), c.expected) << c.what;
  EXPECT_EQ(ask(cache, g + 1, 500, record), Samples{}) << "a generation that is not current";

  // The same set-up keeps the generation; another empties the cache.
  EXPECT_EQ(cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size())), g);
  Bytes other_setup = kSetup;
  other_setup[3] ^= 1;
  std::uint64_t h = cache.adopt_setup(other_setup.data(), static_cast<std::uint32_t>(other_setup.size()));
  EXPECT_NE(h, g);
  EXPECT_EQ(cache.figures().units, 0);
  EXPECT_EQ(ask(cache, h, 500, record), Samples{});
  offer(cache, g, 500, record, samples_of(1));
  EXPECT_EQ(cache.figures().units, 0) << "an offer of the old generation is not kept";

  VoxdbCacheFigures f = cache.figures();
  EXPECT_EQ(f.hits, 2);
  EXPECT_EQ(f.lookups, 9);
}

// The digest tells apart every one-bit change of the bytes, where the first
// piece ends, and bytes of other lengths, among them zeros that end a word.
TEST(DecodedUnits, DigestsTellApartChangedBytes) {
  const Bytes base = stored_of(5, 41);
  std::vector<DecodedUnits::Digest> seen = {DecodedUnits::digest(view(base), {})};
  for (std::size_t bit = 0; bit < base.size() * 8; ++bit) {
    Bytes b = base;
    b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    seen.push_back(DecodedUnits::digest(view(b), {}));
  }
  for (std::uint32_t split = 1; split < base.size(); ++split)
    seen.push_back(DecodedUnits::digest({base.data(), split},
                                        {base.data() + split, static_cast<std::uint32_t>(base.size()) - split}));
  for (std::size_t n = 0; n < 20; ++n)
    seen.push_back(DecodedUnits::digest(view(Bytes(n, 0)), {}));
  ASSERT_EQ(seen.size(), 1 + 41 * 8 + 40 + 20);
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = i + 1; j < seen.size(); ++j)
      EXPECT_FALSE(seen[i] == seen[j]) << i << " and " << j;
}

// A unit whose bytes changed is decoded again and its new samples replace
// the stale ones.
TEST(DecodedUnits, NewBytesReplaceTheStaleEntry) {
  DecodedUnits cache(1 << 20);
  std::uint64_t g = cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size()));
  Bytes record = stored_of(1);
  offer(cache, g, 500, record, samples_of(1));
  record[0] ^= 1;
  ASSERT_EQ(ask(cache, g, 500, record), Samples{});
  offer(cache, g, 500, record, samples_of(2));
  EXPECT_EQ(ask(cache, g, 500, record), samples_of(2));
  EXPECT_EQ(cache.figures().units, 1);
}

// Room for exactly four units, two in each part: a unit comes into the
// first part; one the first part lets go moves on into the second only
// when it was asked for more often than each unit it pushes out there,
// least recently used first; the bytes held never pass the capacity.
TEST(DecodedUnits, StaysInsideItsBytesAndLetsOnWhatIsAskedForMore) {
  const std::size_t one = DecodedUnits::entry_bytes(100);
  DecodedUnits cache(4 * one);
  std::uint64_t g = cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size()));
  auto miss_then_offer = [&](int unit) {
    ASSERT_EQ(ask(cache, g, 100 * unit, stored_of(unit)), Samples{}) << unit;
    offer(cache, g, 100 * unit, stored_of(unit), samples_of(unit));
  };
  struct Step {
    int unit;  // decoded and offered after a miss
    int again; // then asked for again (0: none), a hit
    const char *why;
  };
  const Step steps[] = {
      {1, 0, "first part: 1"},
      {2, 0, "first part: 2 1"},
      {3, 0, "1 moves on into the empty second part"},
      {4, 0, "2 moves on: the second part is full (2 1)"},
      {5, 5, "3, asked for once like 1, is dropped; 5 is asked for twice"},
      {6, 0, "4, asked for once like 1, is dropped"},
      {7, 0, "5, asked for twice, pushes out 1 (least recently used, once)"},
  };
  for (const Step &s : steps) {
    miss_then_offer(s.unit);
    if (s.again != 0) {
      ASSERT_EQ(ask(cache, g, 100 * s.again, stored_of(s.again)), samples_of(s.again)) << s.why;
    }
  }
  struct Held {
    int unit;
    bool held;
  };
  const Held held[] = {{1, false}, {2, true}, {3, false}, {4, false}, {5, true}, {6, true}, {7, true}};
  for (const Held &h : held)
    EXPECT_EQ(ask(cache, g, 100 * h.unit, stored_of(h.unit)), h.held ? samples_of(h.unit) : Samples{})
        << "unit " << h.unit;

  VoxdbCacheFigures f = cache.figures();
  EXPECT_EQ(f.units, 4);
  EXPECT_LE(static_cast<std::size_t>(f.bytes), f.capacity + kSetup.size() + (1 << 16));
  // A unit larger than a part is never kept, nor does it push any out.
  ASSERT_GT(DecodedUnits::entry_bytes(3 * 100), 2 * one);
  offer(cache, g, 900, stored_of(9), samples_of(9, 3 * 100));
  EXPECT_EQ(ask(cache, g, 900, stored_of(9), {}, 3 * 100), Samples{});
  EXPECT_EQ(cache.figures().units, 4);
}

// A unit asked for again while it is in the first part is given from there,
// however seldom it was asked for before: of units that come back within
// a few units, none is decoded twice.
TEST(DecodedUnits, KeepsWhatComesBackSoonInTheFirstPart) {
  const std::size_t one = DecodedUnits::entry_bytes(100);
  DecodedUnits cache(10 * one); // five units in each part
  std::uint64_t g = cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size()));
  int misses = 0;
  // Units 1..40 in a sliding run: each comes back two units after it came.
  std::vector<int> order;
  for (int u = 1; u <= 40; ++u) {
    order.push_back(u);
    if (u > 2)
      order.push_back(u - 2);
  }
  ASSERT_EQ(order.size(), 78u);
  for (int unit : order) {
    if (!ask(cache, g, 100 * unit, stored_of(unit)).empty())
      continue;
    ++misses;
    offer(cache, g, 100 * unit, stored_of(unit), samples_of(unit));
  }
  EXPECT_EQ(misses, 40) << "each unit decoded once";
  VoxdbCacheFigures f = cache.figures();
  EXPECT_EQ(f.hits, 38);
  EXPECT_LE(f.units, 10);
}

// Units of very different lengths come and go, so that a newcomer takes
// over the memory of entries let go: whatever the cache gives back is the
// unit's own samples, of its own length, and the bytes held, counted by the
// memory the entries keep, never pass the capacity.
TEST(DecodedUnits, UnitsOfEveryLengthStayWhole) {
  const std::size_t capacity = 4 * DecodedUnits::entry_bytes(1000);
  DecodedUnits cache(capacity);
  std::uint64_t g = cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size()));
  // Lengths that rise and fall: a long unit's memory goes to a short one
  // (and is given back when far too large), a short one's to a long one.
  const std::size_t lengths[] = {1000, 10, 900, 50, 1000, 700, 1, 999, 300, 1000, 20, 850};
  int given = 0;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
      int unit = static_cast<int>(k) + 1;
      auto n = static_cast<int>(lengths[k]);
      Samples got = ask(cache, g, 100 * unit, stored_of(unit), {}, n);
      if (got.empty()) {
        offer(cache, g, 100 * unit, stored_of(unit), samples_of(unit, lengths[k]));
      } else {
        ++given;
        EXPECT_EQ(got, samples_of(unit, lengths[k])) << "round " << round << ", unit " << unit;
      }
      VoxdbCacheFigures f = cache.figures();
      EXPECT_LE(static_cast<std::size_t>(f.bytes), capacity + kSetup.size() + (1 << 16))
          << "round " << round << ", unit " << unit;
      EXPECT_GE(f.units, 1);
    }
  }
  EXPECT_GT(given, 0) << "nothing came back from the cache";
  EXPECT_EQ(cache.figures().hits, given);
}

// Streams on several threads ask for and offer the same units at once;
// whatever the cache gives is the unit's own samples.
TEST(DecodedUnits, ThreadsGetEachUnitsOwnSamples) {
  constexpr int kUnits = 24;
  const std::size_t one = DecodedUnits::entry_bytes(100);
  DecodedUnits cache(8 * one); // a third of the units: entries come and go
  std::uint64_t g = cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size()));
  std::atomic<int> wrong{0};
  std::atomic<int> given{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        // Low units come up more often, so some get in and stay.
        int unit = (round * (t + 3) + t) % (round % 3 == 0 ? kUnits : 6);
        Samples got = ask(cache, g, 100 * unit, stored_of(unit));
        if (got.empty()) {
          offer(cache, g, 100 * unit, stored_of(unit), samples_of(unit));
          continue;
        }
        ++given;
        if (got != samples_of(unit))
          ++wrong;
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(given.load(), 0);
  VoxdbCacheFigures f = cache.figures();
  EXPECT_EQ(f.hits, given.load());
  EXPECT_EQ(f.lookups, 4 * 300);
  EXPECT_LE(f.units, 8);
}

} // namespace
