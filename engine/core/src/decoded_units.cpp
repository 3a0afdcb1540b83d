// The decoded units a unit database keeps for its streams.
#include "decoded_units.h"

#include <algorithm>
#include <cstring>

namespace {

bool same_bytes(const std::uint8_t *kept, DecodedUnits::Bytes first, DecodedUnits::Bytes second) {
  return (first.size == 0 || std::memcmp(kept, first.data, first.size) == 0) &&
         (second.size == 0 || std::memcmp(kept + first.size, second.data, second.size) == 0);
}

// Bookkeeping of one entry besides its data: the entry in the order list
// and its place in the index, with what the allocator adds to each.
constexpr std::size_t kEntryOverhead = 96;

} // namespace

DecodedUnits::DecodedUnits(std::size_t capacity) : capacity_(capacity) {}

std::size_t DecodedUnits::entry_bytes(std::uint32_t stored, int count) {
  return kEntryOverhead + stored + static_cast<std::size_t>(count) * sizeof(std::int16_t);
}

std::uint8_t &DecodedUnits::asked(std::int64_t at) {
  std::uint64_t h = static_cast<std::uint64_t>(at) * 0x9E3779B97F4A7C15ull;
  return asked_[static_cast<std::size_t>(h >> 48)];
}

void DecodedUnits::clear() {
  order_.clear();
  where_.clear();
  used_ = 0;
  asked_.fill(0);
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
  if (e.count != count || e.stored != first.size + second.size || !same_bytes(e.data.data(), first, second))
    return false;
  std::memcpy(samples, e.data.data() + e.stored, static_cast<std::size_t>(count) * sizeof(std::int16_t));
  order_.splice(order_.begin(), order_, it->second);
  ++hits_;
  return true;
}

void DecodedUnits::keep(std::uint64_t generation, std::int64_t at, Bytes first, Bytes second,
                        const std::int16_t *samples, int count) {
  std::uint32_t stored = first.size + second.size;
  std::size_t size = entry_bytes(stored, count);
  if (count < 0 || size > capacity_)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  if (generation != generation_)
    return;
  // A stale entry of the same record (its bytes have changed since) goes.
  if (auto it = where_.find(at); it != where_.end()) {
    used_ -= entry_bytes(it->second->stored, it->second->count);
    order_.erase(it->second);
    where_.erase(it);
  }
  // The entries that would make room, least recently used first; each must
  // have been asked for less often than the newcomer.
  std::uint8_t wanted = asked(at);
  std::size_t freed = 0;
  auto victim = order_.end();
  while (used_ - freed + size > capacity_) {
    if (victim == order_.begin())
      return;
    --victim;
    if (asked(victim->at) >= wanted)
      return;
    freed += entry_bytes(victim->stored, victim->count);
  }
  for (auto it = victim; it != order_.end();) {
    where_.erase(it->at);
    it = order_.erase(it);
  }
  used_ -= freed;

  Entry e{at, stored, count,
          std::vector<std::uint8_t>(stored + static_cast<std::size_t>(count) * sizeof(std::int16_t))};
  if (first.size > 0)
    std::memcpy(e.data.data(), first.data, first.size);
  if (second.size > 0)
    std::memcpy(e.data.data() + first.size, second.data, second.size);
  if (count > 0)
    std::memcpy(e.data.data() + stored, samples, static_cast<std::size_t>(count) * sizeof(std::int16_t));
  order_.push_front(std::move(e));
  where_[at] = order_.begin();
  used_ += size;
}

VoxdbCacheFigures DecodedUnits::figures() const {
  std::lock_guard<std::mutex> hold(lock_);
  VoxdbCacheFigures f;
  f.lookups = lookups_;
  f.hits = hits_;
  f.units = static_cast<std::int64_t>(order_.size());
  f.bytes = static_cast<std::int64_t>(used_ + setup_.size() + sizeof asked_);
  f.capacity = static_cast<std::int64_t>(capacity_);
  return f;
}
