// Writer of unit database files, with a read-back check through the engine's
// reader.
#include "tavro/voxwriter/voxwriter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tavro/core/pitchmarks.h"
#include "tavro/core/voxdb.h"
#include "tavro/tools/bytes.h"
#include "vorbis_encoder.h"

namespace voxwriter {

namespace {

// The largest value of a 16-bit little-endian field, which caps frame counts, sample counts and
// kind-8 packet sizes.
constexpr std::uint32_t kMax16 = 0xFFFF;
constexpr std::uint32_t kMaxScrambledPacket = 0xFF;
// A per-sample signal floor of 1/1000 of full scale, so silent units do not give an SNR near minus
// infinity.
constexpr double kQuietLevel = 32768.0 / 1000.0;

// Collects the packets of one unit in the record's packet format.
struct PacketSink {
  Codec codec;
  std::vector<std::uint8_t> *out;
  // Holds the largest packet size seen, including packets that were dropped, so make_unit can
  // refuse the unit and name the size.
  long largest = 0;

  static void take(void *context, const unsigned char *data, long size) {
    auto *self = static_cast<PacketSink *>(context);
    // This runs before the bounds checks, so an oversized packet that is skipped below still shows
    // up in largest, and the unit is refused rather than written short.
    self->largest = std::max(self->largest, size);
    if (size < 0 || static_cast<std::uint64_t>(size) > kMax16)
      return; // refused by add_unit through `largest`
    if (self->codec == Codec::kScrambled) {
      if (static_cast<std::uint32_t>(size) > kMaxScrambledPacket)
        return;
      self->out->push_back(static_cast<std::uint8_t>(size));
    } else {
      tools::put_le16(*self->out, static_cast<std::uint32_t>(size));
    }
    self->out->insert(self->out->end(), data, data + size);
  }
};

// Scrambles every packet {uint8 size, bytes} of a kind-12 unit on its own.
void scramble_packets(std::vector<std::uint8_t> &packets, std::int32_t identifier) {
  // Walks the {size, bytes} chain and scrambles only each packet's bytes, leaving the size bytes
  // plain; for {3,a,b,c,2,d,e} it scrambles 3 bytes at offset 1, then 2 at offset 5, and stops at
  // 7.
  std::size_t pos = 0;
  while (pos < packets.size()) {
    std::uint32_t n = packets[pos];
    voxdb_scramble(packets.data() + pos + 1, static_cast<int>(n), identifier);
    pos += 1 + n;
  }
}

} // namespace

struct VoxWriter::Encoder {
  // The encoder is created lazily by check_options and shared read-only by every make_unit call.
  voxwriter_encoder *vorbis = nullptr;
  ~Encoder() { voxwriter_encoder_free(vorbis); }
};

double snr_db(std::span<const std::int16_t> original, std::span<const std::int16_t> decoded) {
  double signal = 0.0;
  double noise = 0.0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    double x = original[i];
    double y = i < decoded.size() ? decoded[i] : 0.0;
    signal += x * x;
    noise += (x - y) * (x - y);
  }
  // Identical inputs return infinity here, before the floor is applied; check relies on this to
  // tell an exact raw round trip.
  if (noise == 0.0)
    return std::numeric_limits<double>::infinity();
  // For 100 silent samples decoded as 1s, noise is 100 and signal rises to about 100 × 1073.7,
  // giving 10·log10(1073.7) ≈ 30.3 dB.
  signal = std::max(signal, static_cast<double>(original.size()) * kQuietLevel * kQuietLevel);
  return 10.0 * std::log10(signal / noise);
}

VoxWriter::VoxWriter(const Options &options) : options_(options), encoder_(new Encoder) {}

VoxWriter::~VoxWriter() { delete encoder_; }

bool VoxWriter::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool VoxWriter::check_options() {
  if (options_.codec != Codec::kRaw && options_.codec != Codec::kVorbis &&
      options_.codec != Codec::kScrambled)
    return fail("unknown codec kind " + std::to_string(static_cast<int>(options_.codec)));
  if (options_.sample_rate <= 0)
    return fail("the sample rate must be positive");
  // Raw needs no encoder, and a later call reuses the encoder already made, so add_units and stage
  // may both call this.
  if (options_.codec == Codec::kRaw || encoder_->vorbis != nullptr)
    return true;
  encoder_->vorbis = voxwriter_encoder_new(options_.sample_rate, options_.quality);
  if (encoder_->vorbis == nullptr)
    return fail("libvorbis cannot encode at " + std::to_string(options_.sample_rate) + " Hz with quality " +
                std::to_string(options_.quality));
  return true;
}

// Returns an empty string on success, or a message naming the unit; it writes only to u and reads
// the encoder, so several threads may run it at once.
std::string VoxWriter::make_unit(int number, const UnitInput &in, Unit &u) const {
  std::string unit = "unit " + std::to_string(number) + ": ";
  if (in.ends.empty() || in.ends.size() > kMax16)
    return unit + "needs 1 to 65535 frames";
  if (in.samples.size() > kMax16)
    return unit + "has more than 65535 samples";
  // Equal neighbours pass, so empty frames are allowed; a decrease such as {6, 4, 10} is refused.
  if (!std::is_sorted(in.ends.begin(), in.ends.end()))
    return unit + "frame ends decrease";
  if (in.ends.back() != in.samples.size())
    return unit + "the last frame end is not the sample count";

  u.samples.assign(in.samples.begin(), in.samples.end());
  u.ends.assign(in.ends.begin(), in.ends.end());
  if (options_.codec != Codec::kRaw) {
    PacketSink sink{options_.codec, &u.packets};
    if (voxwriter_encoder_unit(encoder_->vorbis, u.samples.data(), static_cast<int>(u.samples.size()),
                               PacketSink::take, &sink) != 0)
      return unit + "libvorbis refused to encode it";
    std::uint32_t limit = options_.codec == Codec::kScrambled ? kMaxScrambledPacket : kMax16;
    if (sink.largest > static_cast<long>(limit))
      return unit + "a packet of " + std::to_string(sink.largest) + " bytes does not fit its " +
             std::to_string(limit) + "-byte limit; lower the quality";
    // Scrambling comes after the size check and after all packets are collected, because
    // scramble_packets reads the plain size bytes to find each packet.
    if (options_.codec == Codec::kScrambled)
      scramble_packets(u.packets, options_.identifier);
  }
  return {};
}

int VoxWriter::add_unit(std::span<const std::int16_t> samples, std::span<const std::uint32_t> ends) {
  UnitInput in{samples, ends};
  return add_units(std::span<const UnitInput>(&in, 1), 1);
}

int VoxWriter::add_units(std::span<const UnitInput> units, int jobs) {
  if (!check_options())
    return -1;
  // The number the batch's first unit will get, used in refusal messages so they name final unit
  // numbers.
  int first = unit_count();
  std::vector<Unit> made(units.size());
  std::vector<std::string> refusals(units.size());
  std::atomic<std::size_t> next{0};
  // Each thread claims indices with an atomic increment, and each index is written by one thread
  // only, so made and refusals need no lock and the unit order does not depend on scheduling.
  auto work = [&] {
    for (std::size_t i; (i = next++) < units.size();)
      refusals[i] = make_unit(first + static_cast<int>(i), units[i], made[i]);
  };
  // One thread per unit at most, and at least one; a jobs value of 0 or less runs inline.
  std::size_t threads = std::min(units.size(), static_cast<std::size_t>(std::max(1, jobs)));
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back(work);
    for (std::thread &t : pool)
      t.join();
  }
  // The first refusal in input order is reported, and none of the batch is kept when any unit
  // fails.
  for (const std::string &r : refusals)
    if (!r.empty())
      return fail(r), -1;
  for (Unit &u : made)
    units_.push_back(std::move(u));
  return first;
}

std::vector<std::uint8_t> VoxWriter::build() const {
  // Layout: a magic number, zero padding to byte 36, then rate, codec, identifier and the index
  // size, which puts the index at byte 52 with an 8-byte {offset, size} entry per unit, filled in
  // as records are placed.
  std::vector<std::uint8_t> b = {'V', 'X', 'D', 'B'};
  b.resize(36, 0);
  tools::put_le32(b, static_cast<std::uint32_t>(options_.sample_rate));
  tools::put_le32(b, static_cast<std::uint32_t>(options_.codec));
  tools::put_le32(b, static_cast<std::uint32_t>(options_.identifier));
  tools::put_le32(b, static_cast<std::uint32_t>(8 * units_.size()));
  std::size_t index_at = b.size();
  b.resize(b.size() + 8 * units_.size(), 0);

  if (options_.codec != Codec::kRaw) {
    std::vector<std::uint8_t> header;
    for (int i = 0; i < voxwriter_encoder_header_count(encoder_->vorbis); ++i) {
      long size = 0;
      const unsigned char *h = voxwriter_encoder_header(encoder_->vorbis, i, &size);
      tools::put_le16(header, static_cast<std::uint32_t>(size));
      header.insert(header.end(), h, h + size);
    }
    // Kind 12 scrambles the whole header block in one piece, including the 16-bit size fields.
    if (options_.codec == Codec::kScrambled)
      voxdb_scramble(header.data(), static_cast<int>(header.size()), options_.identifier);
    tools::put_le32(b, static_cast<std::uint32_t>(header.size()));
    b.insert(b.end(), header.begin(), header.end());
  }

  for (std::size_t k = 0; k < units_.size(); ++k) {
    const Unit &u = units_[k];
    std::size_t start = b.size();
    tools::put_le16(b, static_cast<std::uint32_t>(u.ends.size()));
    for (std::uint32_t e : u.ends)
      tools::put_le16(b, e);
    switch (options_.codec) {
    case Codec::kRaw:
      for (std::int16_t s : u.samples)
        tools::put_le16(b, static_cast<std::uint16_t>(s));
      break;
    case Codec::kVorbis:
      tools::put_le32(b, 0); // skipped by the decoder
      b.insert(b.end(), u.packets.begin(), u.packets.end());
      break;
    case Codec::kScrambled: {
      // {skip, data offset, data length}; the packets follow the record.
      tools::put_le16(b, 0);
      // Offset just past the two 32-bit fields about to be written: if b.size() is 1000 here, the
      // fields occupy 1000–1007 and the packets start at 1008.
      std::size_t data_at = b.size() + 8;
      tools::put_le32(b, static_cast<std::uint32_t>(data_at));
      tools::put_le32(b, static_cast<std::uint32_t>(u.packets.size()));
      b.insert(b.end(), u.packets.begin(), u.packets.end());
      break;
    }
    }
    std::size_t record_size = b.size() - start;
    // For kind 12 the indexed size covers only the record, since its packet data is found through
    // the data offset.
    if (options_.codec == Codec::kScrambled)
      record_size -= u.packets.size();
    tools::set_le32(b, index_at + 8 * k, static_cast<std::uint32_t>(start));
    tools::set_le32(b, index_at + 8 * k + 4, static_cast<std::uint32_t>(record_size));
  }
  return b;
}

bool VoxWriter::check(const std::string &file) {
  checks_.clear();
  voxdb *db = voxdb_open(file.c_str());
  VoxStream *stream = voxdb_stream_open(db);
  // Releases both handles on every return path; the stream is closed before its database.
  auto close = [&] {
    voxdb_stream_close(stream);
    voxdb_close(db);
  };
  if (stream == nullptr) {
    close();
    return fail("the engine's reader cannot open the written database");
  }
  for (int k = 0; k < unit_count(); ++k) {
    const Unit &u = units_[static_cast<std::size_t>(k)];
    std::string unit = "unit " + std::to_string(k) + ": ";
    track *t = voxdb_read_unit(stream, k);
    if (t == nullptr) {
      close();
      return fail(unit + "the engine's reader refused it (fewer decoded samples than stored?)");
    }
    std::vector<std::uint32_t> ends(t->ends, t->ends + t->num_frames);
    std::vector<std::int16_t> decoded;
    for (int i = 0; i < t->num_frames; ++i)
      decoded.insert(decoded.end(), t->frames[i], t->frames[i] + track_frame_len(t, i));
    int rate = t->sample_rate;
    track_free(t);
    // Frame ends and rate must come back exactly; the samples are judged below, by exact equality
    // for raw and by min_snr_db for the Vorbis kinds.
    if (ends != u.ends || rate != options_.sample_rate) {
      close();
      return fail(unit + "its frames came back changed");
    }
    UnitCheck c{static_cast<int>(decoded.size()), snr_db(u.samples, decoded)};
    bool exact = c.snr_db == std::numeric_limits<double>::infinity();
    if (options_.codec == Codec::kRaw ? !exact : c.snr_db < options_.min_snr_db) {
      close();
      return fail(unit + "decoded with a signal-to-noise ratio of " + std::to_string(c.snr_db) +
                  " dB, below " + std::to_string(options_.min_snr_db) + " dB");
    }
    checks_.push_back(c);
  }
  close();
  return true;
}

bool VoxWriter::write(const std::string &path) {
  std::optional<tools::StagedFile> staged = stage(path);
  if (!staged)
    return false;
  try {
    staged->commit();
  } catch (const std::runtime_error &e) {
    // The checks described a file that was never committed, so they are dropped.
    checks_.clear();
    return fail(e.what());
  }
  return true;
}

std::optional<tools::StagedFile> VoxWriter::stage(const std::string &path) {
  checks_.clear();
  if (!check_options())
    return std::nullopt;
  std::vector<std::uint8_t> bytes = build();
  // Sizes above INT32_MAX are refused, so every 32-bit offset and size written by build stays
  // below 2^31.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fail("the database would be larger than 2 GB");
    return std::nullopt;
  }
  try {
    tools::StagedFile staged(path,
                             std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    // check reads the staged bytes, so the reader sees exactly what commit would publish; on
    // failure the StagedFile is destroyed without being committed.
    if (!check(staged.written()))
      return std::nullopt;
    return std::optional<tools::StagedFile>(std::move(staged));
  } catch (const std::runtime_error &e) {
    fail(e.what());
    return std::nullopt;
  }
}

} // namespace voxwriter
