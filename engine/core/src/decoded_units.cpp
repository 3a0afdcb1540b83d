// The decoded units a unit database keeps for its streams.
#include "decoded_units.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Bookkeeping of one entry besides its samples: the entry in the order
// list, its samples' block and its place in the index, with what the
// allocator adds to each.
constexpr std::size_t kEntryOverhead = 160;

constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// A full avalanche of 64 bits: every input bit flips each output bit with
// odds of about one half.
constexpr std::uint64_t finish(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

// Two lanes of the digest, fed the bytes eight at a time.
struct Lanes {
  std::uint64_t a = 0x243F6A8885A308D3ull;
  std::uint64_t b = 0x13198A2E03707344ull;
  std::uint64_t word = 0; // bytes not yet fed, the first lowest
  int held = 0;

  void feed_word(std::uint64_t w) {
    a = rotl(a ^ (w * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
    b = rotl(b + (w * 0x9E3779B97F4A7C15ull), 27) * 0xD6E8FEB86659FD93ull + 0x52DCE729;
  }
  void feed(DecodedUnits::Bytes bytes) {
    std::uint32_t i = 0;
    for (; held > 0 && i < bytes.size; ++i)
      take(bytes.data[i]);
    for (; i + 8 <= bytes.size; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data + i, 8);
      feed_word(w);
    }
    for (; i < bytes.size; ++i)
      take(bytes.data[i]);
  }
  void take(std::uint8_t byte) {
    word |= static_cast<std::uint64_t>(byte) << (8 * held);
    if (++held == 8) {
      feed_word(word);
      word = 0;
      held = 0;
    }
  }
};

} // namespace

DecodedUnits::Digest DecodedUnits::digest(Bytes first, Bytes second) {
  Lanes l;
  l.feed(first);
  l.feed(second);
  if (l.held > 0)
    l.feed_word(l.word);
  std::uint64_t total = static_cast<std::uint64_t>(first.size) + second.size;
  return {finish(l.a ^ total ^ (static_cast<std::uint64_t>(first.size) << 32)),
          finish(l.b + rotl(total, 17) + first.size)};
}

DecodedUnits::DecodedUnits(std::size_t capacity) : capacity_(capacity) {
  recent_.capacity = capacity / 2;
  frequent_.capacity = capacity - recent_.capacity;
}

std::size_t DecodedUnits::entry_bytes(int count) {
  return kEntryOverhead + static_cast<std::size_t>(count) * sizeof(std::int16_t);
}

std::size_t DecodedUnits::held_bytes(const Entry &e) {
  return kEntryOverhead + e.samples.capacity() * sizeof(std::int16_t);
}

std::uint8_t &DecodedUnits::asked(std::int64_t at) {
  std::uint64_t h = static_cast<std::uint64_t>(at) * 0x9E3779B97F4A7C15ull;
  return asked_[static_cast<std::size_t>(h >> 48)];
}

void DecodedUnits::clear() {
  recent_.order.clear();
  recent_.used = 0;
  frequent_.order.clear();
  frequent_.used = 0;
  where_.clear();
  asked_.fill(0);
}

void DecodedUnits::drop(Order::iterator it, Order *spare) {
  Part &p = part_of(*it);
  p.used -= held_bytes(*it);
  where_.erase(it->at);
  if (spare != nullptr && spare->empty())
    spare->splice(spare->begin(), p.order, it);
  else
    p.order.erase(it);
}

// Moves an entry the first part let go into the second part when it was
// asked for more often than every entry there it pushes out; drops it
// otherwise.
void DecodedUnits::move_on(Order::iterator it, Order *spare) {
  std::size_t size = held_bytes(*it);
  std::uint8_t wanted = asked(it->at);
  std::size_t freed = 0;
  auto victim = frequent_.order.end();
  while (frequent_.used - freed + size > frequent_.capacity) {
    if (victim == frequent_.order.begin() || asked(std::prev(victim)->at) >= wanted) {
      drop(it, spare);
      return;
    }
    --victim;
    freed += held_bytes(*victim);
  }
  while (victim != frequent_.order.end())
    drop(victim++, spare);
  recent_.used -= size;
  it->recent = false;
  frequent_.order.splice(frequent_.order.begin(), recent_.order, it);
  frequent_.used += size;
}

std::uint64_t DecodedUnits::adopt_setup(const std::uint8_t *bytes, std::uint32_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  if (generation_ != 0 && setup_.size() == length &&
      (length == 0 || std::memcmp(setup_.data(), bytes, length) == 0))
    return generation_;
  clear();
  setup_.assign(bytes, bytes + length);
  return ++generation_;
}

bool DecodedUnits::find(std::uint64_t generation, std::int64_t at, Bytes first, Bytes second,
                        std::int16_t *samples, int count) {
  std::lock_guard<std::mutex> hold(lock_);
  if (generation != generation_)
    return false;
  ++lookups_;
  if (lookups_ % kAgeing == 0)
    for (std::uint8_t &n : asked_)
      n = static_cast<std::uint8_t>(n / 2);
  std::uint8_t &n = asked(at);
  if (n < 255)
    ++n;
  auto it = where_.find(at);
  if (it == where_.end())
    return false;
  const Entry &e = *it->second;
  if (e.samples.size() != static_cast<std::size_t>(count) || !(e.stored == digest(first, second)))
    return false;
  std::copy(e.samples.begin(), e.samples.end(), samples);
  Order &order = part_of(e).order;
  order.splice(order.begin(), order, it->second);
  ++hits_;
  return true;
}

void DecodedUnits::keep(std::uint64_t generation, std::int64_t at, Bytes first, Bytes second,
                        const std::int16_t *samples, int count) {
  if (count < 0)
    return;
  std::size_t size = entry_bytes(count);
  if (size > frequent_.capacity)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  if (generation != generation_)
    return;
  // Room in the first part first, least recently used first: an entry
  // dropped on the way lends the newcomer its memory (most units decoded
  // come and go, and would otherwise cost an allocation and a free each).
  // A stale entry of the same record (its bytes have changed since) goes.
  Order spare;
  if (auto it = where_.find(at); it != where_.end())
    drop(it->second, &spare);
  while (recent_.used + size > recent_.capacity && !recent_.order.empty())
    move_on(std::prev(recent_.order.end()), &spare);
  if (spare.empty())
    spare.emplace_back();
  Entry &e = spare.front();
  e.at = at;
  e.stored = digest(first, second);
  // Memory much larger than the unit is given back, so that what the
  // entries hold stays near what they count.
  auto n = static_cast<std::size_t>(count);
  if (e.samples.capacity() > n + n / 4)
    std::vector<std::int16_t>().swap(e.samples);
  e.samples.assign(samples, samples + count);
  e.recent = true;
  recent_.order.splice(recent_.order.begin(), spare, spare.begin());
  where_[at] = recent_.order.begin();
  recent_.used += held_bytes(e);
  // A newcomer larger than the first part (or one in borrowed memory that
  // overfills it) moves on at once.
  while (recent_.used > recent_.capacity)
    move_on(std::prev(recent_.order.end()), nullptr);
}

VoxdbCacheFigures DecodedUnits::figures() const {
  std::lock_guard<std::mutex> hold(lock_);
  VoxdbCacheFigures f;
  f.lookups = lookups_;
  f.hits = hits_;
  f.units = static_cast<std::int64_t>(recent_.order.size() + frequent_.order.size());
  f.bytes = static_cast<std::int64_t>(recent_.used + frequent_.used + setup_.size() + sizeof asked_);
  f.capacity = static_cast<std::int64_t>(capacity_);
  return f;
}
