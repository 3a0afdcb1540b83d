// The cache of decoded units: what it gives back and when, how it stays
// inside its bytes, which units it lets in, and streams on several threads.
#include <gtest/gtest.h>

#include <atomic>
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

// Room for exactly three units: what comes in past them must have been
// asked for more often than each unit it pushes out, least recently used
// first; the bytes held never pass the capacity.
TEST(DecodedUnits, StaysInsideItsBytesAndLetsInWhatIsAskedForMore) {
  const std::size_t one = DecodedUnits::entry_bytes(100);
  DecodedUnits cache(3 * one + one / 2);
  std::uint64_t g = cache.adopt_setup(kSetup.data(), static_cast<std::uint32_t>(kSetup.size()));
  auto miss_then_offer = [&](int unit) {
    ASSERT_EQ(ask(cache, g, 100 * unit, stored_of(unit)), Samples{}) << unit;
    offer(cache, g, 100 * unit, stored_of(unit), samples_of(unit));
  };
  for (int unit : {1, 2, 3})
    miss_then_offer(unit);
  EXPECT_EQ(cache.figures().units, 3);
  // Unit 4, asked for once like each of the three, does not get in.
  miss_then_offer(4);
  EXPECT_EQ(ask(cache, g, 400, stored_of(4)), Samples{}) << "unit 4 was let in";
  // Unit 1 is used again; unit 4, now asked for twice, pushes out the
  // least recently used unit, 2, which was asked for once.
  ASSERT_EQ(ask(cache, g, 100, stored_of(1)), samples_of(1));
  offer(cache, g, 400, stored_of(4), samples_of(4));
  EXPECT_EQ(ask(cache, g, 400, stored_of(4)), samples_of(4));
  EXPECT_EQ(ask(cache, g, 200, stored_of(2)), Samples{}) << "unit 2 stayed";
  EXPECT_EQ(ask(cache, g, 100, stored_of(1)), samples_of(1));
  EXPECT_EQ(ask(cache, g, 300, stored_of(3)), samples_of(3));

  VoxdbCacheFigures f = cache.figures();
  EXPECT_EQ(f.units, 3);
  EXPECT_LE(static_cast<std::size_t>(f.bytes), f.capacity + kSetup.size() + (1 << 16));
  // A unit larger than the whole cache is never kept.
  ASSERT_GT(DecodedUnits::entry_bytes(10 * 100), 3 * one + one / 2);
  offer(cache, g, 900, stored_of(9), samples_of(9, 10 * 100));
  EXPECT_EQ(ask(cache, g, 900, stored_of(9), {}, 10 * 100), Samples{});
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
