// Decoded units a unit database keeps for all its streams, so that a unit
// chosen again is not decoded again.
//
// A unit's samples depend only on the decoder's set-up (the codec header)
// and the stored bytes the unit is decoded from, so an entry holds a
// 128-bit digest of those bytes and is used only for a unit whose bytes, as
// just read from the file, give the same digest, by a stream set up from the
// same codec header. Bytes changed in the file since give another digest
// but by a chance of the order of 2^-128, so what comes out of the cache is
// what decoding the file would give. (A digest rather than a copy of the
// bytes: the same memory holds a fifth more units.)
//
// The cache holds at most a fixed number of bytes (entries with their
// samples and bookkeeping), in two parts of half of it each. A unit decoded
// comes into the first part, which drops its least recently used entries
// when full; one dropped there moves on into the second part only when it
// has been asked for more often than every entry of the second part it
// would push out (least recently used first). Units asked for again soon
// after they came stay in the first part, whatever their count; units read
// once (most of a text's units) do not push out from the second part those
// a text keeps coming back to.
// Every call is safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tavro/core/voxdb.h"

class DecodedUnits {
public:
  // Stored bytes of a unit: up to two pieces (a record and the packet data
  // it points to), digested one after the other.
  struct Bytes {
    const std::uint8_t *data;
    std::uint32_t size;
  };

  explicit DecodedUnits(std::size_t capacity);
  DecodedUnits(const DecodedUnits &) = delete;
  DecodedUnits &operator=(const DecodedUnits &) = delete;

  // The generation of the cache for a stream whose decoder was set up from
  // these codec header bytes (as the file holds them). Other bytes than the
  // cache's own empty it and start a new generation; a stream passes its
  // generation to find and keep, which ignore a generation not current.
  std::uint64_t adopt_setup(const std::uint8_t *bytes, std::uint32_t length);

  // Copies the count samples of the unit stored at file offset at into
  // samples when the cache holds it for this generation with stored bytes
  // of the same digest and the same sample count; false otherwise. Counts
  // the request.
  bool find(std::uint64_t generation, std::int64_t at, Bytes first, Bytes second, std::int16_t *samples,
            int count);

  // Offers the unit's decoded samples; kept in the first part when the unit
  // fits in the second (a larger one is not kept).
  void keep(std::uint64_t generation, std::int64_t at, Bytes first, Bytes second, const std::int16_t *samples,
            int count);

  VoxdbCacheFigures figures() const;

  // The bytes a unit of count samples takes in the cache.
  static std::size_t entry_bytes(int count);

  // The digest of a unit's stored bytes: the two pieces one after the
  // other, with where the first ends.
  struct Digest {
    std::uint64_t a, b;
    bool operator==(const Digest &) const = default;
  };
  static Digest digest(Bytes first, Bytes second);

private:
  struct Entry {
    std::int64_t at;
    Digest stored;
    std::vector<std::int16_t> samples;
    bool recent; // in the first part
  };
  using Order = std::list<Entry>; // most recently used first
  // One of the two parts: its entries and the bytes they take.
  struct Part {
    Order order;
    std::size_t used = 0;
    std::size_t capacity = 0;
  };

  // The bytes an entry takes: its samples' memory and the bookkeeping.
  static std::size_t held_bytes(const Entry &e);
  std::uint8_t &asked(std::int64_t at);
  Part &part_of(const Entry &e) { return e.recent ? recent_ : frequent_; }
  // Take an entry out of its part and the index (move_on: unless the second
  // part takes it); its node goes to *spare when that is given and empty,
  // else it is freed.
  void drop(Order::iterator it, Order *spare);
  void move_on(Order::iterator it, Order *spare);
  void clear();

  const std::size_t capacity_;
  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;
  std::vector<std::uint8_t> setup_;
  Part recent_;
  Part frequent_;
  std::unordered_map<std::int64_t, Order::iterator> where_;
  // How often the units were asked for lately, counted in a small table
  // indexed by a hash of the record offset (a shared count now and then only
  // blurs the admission); each count ends at 255, and every count is halved
  // after each kAgeing requests, so that units a voice no longer speaks make
  // way in time.
  static constexpr std::int64_t kAgeing = 1 << 14;
  std::array<std::uint8_t, 1 << 16> asked_{};
  std::int64_t lookups_ = 0;
  std::int64_t hits_ = 0;
};
