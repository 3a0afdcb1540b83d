// Unit database files: header, index, unit records and their decoders.
#include "tavro/core/voxdb.h"

#include <tremor/ivorbiscodec.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/plat.h"
#include "tavro/core/text.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

#include "decoded_units.h"

namespace {

constexpr int kIndexEntrySize = 8;
constexpr int kHeaderPackets = 3;

std::uint32_t rd16(const std::uint8_t *p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }

std::uint32_t rd32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t rd32s(const std::uint8_t *p) { return static_cast<std::int32_t>(rd32(p)); }

// Outcome of reading exactly n bytes at a file position.
enum class ReadResult { kOk, kShort, kFailed };

// Reads exactly n bytes at a position; *ends_at is where the file ended when
// the read falls short.
ReadResult read_at(platform::File *f, std::int64_t position, void *buffer, std::int64_t n,
                   std::int64_t *ends_at) {
  *ends_at = position;
  if (position < 0 || n < 0 || n > INT32_MAX)
    return ReadResult::kShort;
  // One positioned read: no seek of its own per unit.
  std::int64_t got = platform::file_read_at(f, position, buffer, static_cast<std::size_t>(n));
  if (got < 0)
    return ReadResult::kFailed;
  *ends_at = position + got;
  return got == n ? ReadResult::kOk : ReadResult::kShort;
}

// Describes what is wrong with the unit or the stream (damage: code 5).
void fault(VoxStream *s, const char *format, ...) TAVRO_PRINTF(2, 3);
void fault(VoxStream *s, const char *format, ...) {
  s->fault_code = ERR_FORMAT;
  s->fault_read = 0;
  std::va_list ap;
  va_start(ap, format);
  platform::c_vsnprintf(s->fault, sizeof s->fault, format, ap);
  va_end(ap);
}

// The system's text for the thread's last error, without the full stop and
// line break it ends in.
std::string system_reason() {
  std::uint32_t e = platform::get_last_error();
  std::string text = platform::system_error_text(e);
  while (!text.empty() && std::strchr(" .\r\n", text.back()) != nullptr)
    text.pop_back();
  if (text.empty()) {
    char number[32];
    platform::c_snprintf(number, sizeof number, "system error %u", e);
    text = number;
  }
  return text;
}

// Reads exactly n bytes at a position for the stream; false with the fault
// described: where the file ends, or the system's reason.
bool stream_read(VoxStream *s, std::int64_t position, void *buffer, std::int64_t n) {
  std::int64_t ends_at = 0;
  ReadResult r = read_at(s->file, position, buffer, n, &ends_at);
  if (r == ReadResult::kOk)
    return true;
  if (r == ReadResult::kShort) {
    fault(s, "the file ends at byte %lld", static_cast<long long>(ends_at));
  } else {
    fault(s, "reading %lld bytes at byte %lld failed: %s", static_cast<long long>(n),
          static_cast<long long>(position), system_reason().c_str());
    s->fault_code = ERR_OS;
  }
  s->fault_read = 1;
  return false;
}

// The file name as messages show it: control characters escaped, and a long
// path cut at the front so that what follows it still fits the message.
std::string shown_name(const char *file_name) {
  constexpr std::size_t kMax = 100;
  std::string name = platform::escape_controls(file_name != nullptr ? file_name : "");
  if (name.size() <= kMax)
    return name;
  std::size_t cut = name.size() - (kMax - 3);
  while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    ++cut;
  return "..." + name.substr(cut);
}

// Records the stream's fault as the SDK error, "FILE: context: fault" (the
// context may be empty); a failed read is also written to the standard error
// stream.
void record_fault(const VoxStream *s, const char *context) {
  std::string name = shown_name(s->db->file_name);
  const char *sep = context[0] != 0 ? ": " : "";
  if (s->fault_read)
    sdk_log("**Error: voxdb read: `%s: %s%s%s'\n", name.c_str(), context, sep, s->fault);
  err_set_message(s->fault_code != 0 ? s->fault_code : ERR_FORMAT, "%s: %s%s%s", name.c_str(), context, sep,
                  s->fault);
}

// The fields of the 52-byte header that the reader uses.
struct Header {
  std::int32_t sample_rate;
  std::int32_t codec;
  std::int32_t identifier;
  std::int32_t index_size;
};

bool known_codec(std::int32_t codec) {
  return codec == VOXDB_CODEC_RAW || codec == VOXDB_CODEC_VORBIS || codec == VOXDB_CODEC_SCRAMBLED;
}

// What is wrong with a file or its header, for the open's message.
struct Why {
  char text[kVoxdbFaultSize];
};

bool refuse(Why *why, const char *format, ...) TAVRO_PRINTF(2, 3);
bool refuse(Why *why, const char *format, ...) {
  std::va_list ap;
  va_start(ap, format);
  platform::c_vsnprintf(why->text, sizeof why->text, format, ap);
  va_end(ap);
  return false;
}

// Reads and checks the header: the magic, a sample rate the renderer plays,
// a known codec kind, an index that fits the file and a file that int32
// offsets can address.
bool read_header(platform::File *f, Header *h, std::int64_t *file_size, Why *why) {
  std::uint8_t b[kVoxdbHeaderSize];
  int got = file_read(f, b, 1, kVoxdbHeaderSize);
  if (got != kVoxdbHeaderSize)
    return refuse(why, "the file ends at byte %d, inside the %d-byte header", std::max(got, 0),
                  kVoxdbHeaderSize);
  if (rd32s(b) != kVoxdbMagic)
    return refuse(why, "not a unit database (no \"VXDB\" at byte 0)");
  h->sample_rate = rd32s(b + 36);
  h->codec = rd32s(b + 40);
  h->identifier = rd32s(b + 44);
  h->index_size = rd32s(b + 48);
  *file_size = platform::file_size(f);
  if (*file_size < kVoxdbHeaderSize || *file_size > INT32_MAX)
    return refuse(why, "the file has %lld bytes, more than a unit database can address",
                  static_cast<long long>(*file_size));
  if (h->sample_rate < kVoxdbMinRate || h->sample_rate > kVoxdbMaxRate)
    return refuse(why, "the sample rate at byte 36 is %d Hz, outside %d..%d", h->sample_rate, kVoxdbMinRate,
                  kVoxdbMaxRate);
  if (!known_codec(h->codec))
    return refuse(why, "the codec kind at byte 40 is %d, not 2, 8 or 12", h->codec);
  if (h->index_size < 0 || h->index_size % kIndexEntrySize != 0)
    return refuse(why, "the index size at byte 48 is %d, not a multiple of %d", h->index_size,
                  kIndexEntrySize);
  if (kVoxdbHeaderSize + static_cast<std::int64_t>(h->index_size) > *file_size)
    return refuse(why, "the index of %d bytes runs past the end of the file at byte %lld", h->index_size,
                  static_cast<long long>(*file_size));
  return true;
}

// One index entry, for the checks at open.
struct Record {
  std::int64_t offset;
  std::int64_t size;
  int unit;
};

// Checks every entry of the preloaded index: each record lies after the
// index and inside the file, and no two records share a byte (each unit has
// a record of its own, so an entry that points into another record is
// damage). Sets db->records_start.
bool check_index(voxdb *db, std::int64_t file_size, Why *why) {
  int units = db->index_size / kIndexEntrySize;
  std::int64_t index_end = kVoxdbHeaderSize + static_cast<std::int64_t>(db->index_size);
  db->records_start = file_size;
  // Records that follow one another in unit order cannot overlap; only an
  // index out of that order needs the list and the sort below (every voice
  // opens with this check, so the common case stays one pass over the index
  // and allocates nothing: the list of a large voice is a megabyte of fresh
  // pages).
  bool in_order = true;
  std::int64_t previous_end = 0;
  auto record_of = [&](int u) {
    const std::uint8_t *e = db->index + static_cast<std::ptrdiff_t>(u) * kIndexEntrySize;
    return Record{rd32s(e), rd32(e + 4), u};
  };
  for (int u = 0; u < units; ++u) {
    Record r = record_of(u);
    if (r.size == 0)
      continue; // no record: refused when the unit is read
    if (r.offset < index_end)
      return refuse(
          why,
          "the record of unit %d at byte %lld (index entry at byte %lld) lies inside the header or index", u,
          static_cast<long long>(r.offset), static_cast<long long>(kVoxdbHeaderSize + 8LL * u));
    if (r.offset + r.size > file_size)
      return refuse(why,
                    "the record of unit %d (bytes %lld..%lld) runs past the end of the file at byte %lld", u,
                    static_cast<long long>(r.offset), static_cast<long long>(r.offset + r.size),
                    static_cast<long long>(file_size));
    db->records_start = std::min(db->records_start, r.offset);
    in_order = in_order && r.offset >= previous_end;
    previous_end = r.offset + r.size;
  }
  if (in_order)
    return true;
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(units));
  for (int u = 0; u < units; ++u)
    if (Record r = record_of(u); r.size != 0)
      records.push_back(r);
  // Sorted through pointers: comparing vector iterators would give the
  // library a unique symbol (in unoptimised builds), which keeps it from
  // ever being unloaded.
  std::sort(records.data(), records.data() + records.size(), [](const Record &a, const Record &b) {
    return a.offset != b.offset ? a.offset < b.offset : a.unit < b.unit;
  });
  for (std::size_t i = 1; i < records.size(); ++i) {
    const Record &a = records[i - 1];
    const Record &b = records[i];
    if (a.offset + a.size > b.offset)
      return refuse(why, "the records of units %d and %d overlap at byte %lld", a.unit, b.unit,
                    static_cast<long long>(b.offset));
  }
  return true;
}

// The frame part shared by every record kind: n >= 1 ends that never
// decrease, all inside the record.
struct UnitFrames {
  int count;
  const std::uint8_t *ends;
  int total;         // ends[n-1]
  std::uint32_t end; // record offset just after the ends
};

// Byte offset in the file of a position inside the record being decoded.
long long at_in_record(const VoxStream *s, std::uint64_t pos) {
  return static_cast<long long>(s->record_at + pos);
}

bool parse_frames(VoxStream *s, const std::uint8_t *record, std::uint32_t size, UnitFrames *out) {
  if (size < 2) {
    fault(s, "the record is %u bytes, too short for its frame count", size);
    return false;
  }
  out->count = static_cast<int>(rd16(record));
  out->ends = record + 2;
  out->end = 2 + 2 * static_cast<std::uint32_t>(out->count);
  if (out->count == 0) {
    fault(s, "the frame count at byte %lld is 0", at_in_record(s, 0));
    return false;
  }
  if (out->end > size) {
    fault(s, "the %d frame ends run past the end of the record", out->count);
    return false;
  }
  std::uint32_t previous = 0;
  for (int i = 0; i < out->count; ++i) {
    std::uint32_t e = rd16(out->ends + 2 * i);
    if (e < previous) {
      fault(s, "the frame end at byte %lld is below the one before it", at_in_record(s, 2 + 2 * i));
      return false;
    }
    previous = e;
  }
  out->total = static_cast<int>(previous);
  return true;
}

// A track of the unit's frames cut from its decoded samples.
track *track_from_samples(const UnitFrames &uf, const std::int16_t *samples) {
  track *t = track_new();
  track_resize(t, uf.count);
  std::uint32_t start = 0;
  for (int i = 0; i < uf.count; ++i) {
    std::uint32_t end = rd16(uf.ends + 2 * i);
    t->ends[i] = end;
    // Every frame gets a buffer (ends never fall), filled in full.
    t->frames[i] = static_cast<std::int16_t *>(heap_alloc_uninit(static_cast<std::int32_t>(end - start) * 2));
    if (end > start)
      std::memcpy(t->frames[i], samples + start, (end - start) * sizeof(std::int16_t));
    start = end;
  }
  return t;
}

track *voxdb_decode_raw(VoxStream *s, const std::uint8_t *record, std::uint32_t size) {
  UnitFrames uf{};
  if (!parse_frames(s, record, size, &uf))
    return nullptr;
  if (uf.end + 2 * static_cast<std::uint32_t>(uf.total) > size) {
    fault(s, "the %d samples the frames need run past the end of the record", uf.total);
    return nullptr;
  }
  auto *samples = static_cast<std::int16_t *>(heap_alloc_uninit(uf.total * 2));
  for (int i = 0; i < uf.total; ++i)
    samples[i] = static_cast<std::int16_t>(rd16(record + uf.end + 2 * i));
  track *t = track_from_samples(uf, samples);
  heap_free(samples);
  return t;
}

// The decoder of one stream (kinds 8 and 12), with the codec header bytes
// (as the file holds them) it was set up from.
struct VorbisCodec {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  // One block for all the units: its memory, which decoding a packet takes
  // from the C library, is kept from one unit to the next.
  vorbis_block block;
  ogg_packet packet;
  bool dsp_ready;
  bool block_ready;
  std::uint8_t *header; // owned; null until the set-up succeeded
  std::uint32_t header_length;
  std::uint64_t generation; // of the database's cache of decoded units, for this header
};

void free_codec(VorbisCodec *c) {
  if (c == nullptr)
    return;
  if (c->block_ready)
    vorbis_block_clear(&c->block);
  if (c->dsp_ready)
    vorbis_dsp_clear(&c->dsp);
  vorbis_comment_clear(&c->comment);
  vorbis_info_clear(&c->info);
  heap_free(c->header);
  heap_free(c);
}

std::atomic_ref<void *> spare_place(voxdb *db, int k) { return std::atomic_ref<void *>(db->spare_codecs[k]); }

// A decoder that was set up goes to a free place of the database for its
// next streams; any other, or one that finds no free place, is freed.
void voxdb_close_vorbis(VoxStream *s) {
  auto *c = static_cast<VorbisCodec *>(s->codec);
  s->codec = nullptr;
  if (c == nullptr)
    return;
  if (c->block_ready && c->header != nullptr) {
    for (int k = 0; k < kVoxdbSpareCodecs; ++k) {
      void *free_place = nullptr;
      if (spare_place(s->db, k).compare_exchange_strong(free_place, c))
        return;
    }
  }
  free_codec(c);
}

// A decoder a closed stream left, set up from the codec header bytes given
// (as the file holds them), or null. Decoders set up from other bytes (a
// header changed since) are freed on the way.
VorbisCodec *take_spare(voxdb *db, const std::uint8_t *bytes, std::uint32_t length) {
  for (int k = 0; k < kVoxdbSpareCodecs; ++k) {
    auto *spare = static_cast<VorbisCodec *>(spare_place(db, k).exchange(nullptr));
    if (spare == nullptr)
      continue;
    if (spare->header_length == length && std::memcmp(spare->header, bytes, length) == 0)
      return spare;
    free_codec(spare);
  }
  return nullptr;
}

// Feeds the three packets of the (unscrambled) codec header at file offset
// at to the decoder and sets up its synthesis state.
bool read_codec_packets(VoxStream *s, VorbisCodec *c, const std::uint8_t *bytes, std::uint32_t length,
                        std::int64_t at) {
  std::uint32_t pos = 0;
  for (int i = 0; i < kHeaderPackets; ++i) {
    long long where = static_cast<long long>(at + 4 + pos);
    if (pos + 2 > length) {
      fault(s, "codec header packet %d at byte %lld runs past the end of the codec header", i + 1, where);
      return false;
    }
    std::uint32_t n = rd16(bytes + pos);
    if (pos + 2 + n > length) {
      fault(s, "codec header packet %d at byte %lld (%u bytes) runs past the end of the codec header", i + 1,
            where, n);
      return false;
    }
    ogg_packet op{};
    op.packet = const_cast<std::uint8_t *>(bytes) + pos + 2;
    op.bytes = n;
    op.b_o_s = i == 0;
    op.granulepos = -1;
    op.packetno = i;
    if (vorbis_synthesis_headerin(&c->info, &c->comment, &op) != 0) {
      fault(s, "the decoder refuses codec header packet %d at byte %lld", i + 1, where);
      return false;
    }
    pos += 2 + n;
  }
  c->dsp_ready = vorbis_synthesis_init(&c->dsp, &c->info) == 0;
  c->block_ready = c->dsp_ready && vorbis_block_init(&c->dsp, &c->block) == 0;
  if (!c->block_ready)
    fault(s, "the decoder cannot be set up from the codec header at byte %lld", static_cast<long long>(at));
  return c->block_ready;
}

// A decoder set up from the codec header bytes (as the file holds them),
// unscrambled first for kind 12; null with the fault described when the
// decoder refuses them. Takes the bytes.
VorbisCodec *set_up_codec(VoxStream *s, std::uint8_t *bytes, std::uint32_t length, std::int64_t at,
                          bool scrambled) {
  auto *c = static_cast<VorbisCodec *>(heap_alloc(sizeof(VorbisCodec)));
  vorbis_info_init(&c->info);
  vorbis_comment_init(&c->comment);
  auto *plain = static_cast<std::uint8_t *>(heap_alloc(static_cast<std::int32_t>(length)));
  std::memcpy(plain, bytes, length);
  if (scrambled)
    voxdb_scramble(plain, static_cast<int>(length), s->db->identifier);
  bool ok = read_codec_packets(s, c, plain, length, at);
  heap_free(plain);
  if (!ok) {
    heap_free(bytes);
    free_codec(c);
    return nullptr;
  }
  c->header = bytes;
  c->header_length = length;
  return c;
}

// Reads the codec header after the index and gives the stream a decoder:
// one a closed stream left when it was set up from the same bytes (a header
// damaged since is never taken for the one it was), else one set up from
// them. 1 on success, 0 on failure (the fault described).
int open_vorbis(VoxStream *s, bool scrambled) {
  std::int64_t at = kVoxdbHeaderSize + static_cast<std::int64_t>(s->db->index_size);
  std::uint8_t word[4];
  if (!stream_read(s, at, word, 4))
    return 0;
  std::uint32_t length = rd32(word);
  std::int64_t end = at + 4 + static_cast<std::int64_t>(length);
  if (end > s->file_size) {
    fault(s, "the codec header at byte %lld (%u bytes) runs past the end of the file at byte %lld",
          static_cast<long long>(at), length, static_cast<long long>(s->file_size));
    return 0;
  }
  if (end > s->db->records_start) {
    fault(s, "the codec header at byte %lld (%u bytes) runs into the unit records at byte %lld",
          static_cast<long long>(at), length, static_cast<long long>(s->db->records_start));
    return 0;
  }
  auto *bytes = static_cast<std::uint8_t *>(heap_alloc(static_cast<std::int32_t>(length)));
  if (!stream_read(s, at + 4, bytes, length)) {
    heap_free(bytes);
    return 0;
  }
  VorbisCodec *c = take_spare(s->db, bytes, length);
  if (c != nullptr)
    heap_free(bytes);
  else
    c = set_up_codec(s, bytes, length, at, scrambled);
  if (c == nullptr)
    return 0;
  if (auto *cache = static_cast<DecodedUnits *>(s->db->decoded_units))
    c->generation = cache->adopt_setup(c->header, c->header_length);
  s->codec = c;
  return 1;
}

int voxdb_open_vorbis(VoxStream *s) { return open_vorbis(s, false); }
int voxdb_open_scrambled(VoxStream *s) { return open_vorbis(s, true); }

// Converts n samples of the decoder's fixed-point output.
void convert_samples(const ogg_int32_t *in, std::int16_t *out, int n) {
  int i = 0;
#if defined(__SSE2__)
  // Shifting by 9 and packing with saturation is voxdb_sample_from_fixed,
  // eight samples at a time.
  for (; i + 8 <= n; i += 8) {
    __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)), 9);
    __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 4)), 9);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < n; ++i)
    out[i] = voxdb_sample_from_fixed(in[i]);
}

// Collects decoded output: drops the first *skip samples, converts the rest
// into samples[written ..] until total are written.
void take_output(VorbisCodec *c, std::int16_t *samples, int total, int *written, int *skip) {
  ogg_int32_t **pcm = nullptr;
  int got;
  while ((got = vorbis_synthesis_pcmout(&c->dsp, &pcm)) > 0) {
    int skipped = std::min(*skip, got);
    *skip -= skipped;
    int n = std::min(got - skipped, total - *written);
    convert_samples(pcm[0] + skipped, samples + *written, n);
    *written += n;
    vorbis_synthesis_read(&c->dsp, got);
  }
}

// Output of one unit's packets: the samples the frames need, how many came,
// and the first skip samples to drop.
struct UnitOutput {
  std::int16_t *samples;
  int total;
  int written;
  int skip;
};

// Submits one packet to the decoder and takes its output; false (fault
// described) when the decoder refuses the packet, which lies at file offset
// at.
bool submit_packet(VoxStream *s, std::uint8_t *data, std::uint32_t n, bool last, std::int64_t number,
                   long long at, UnitOutput *out) {
  auto *c = static_cast<VorbisCodec *>(s->codec);
  ogg_packet &op = c->packet;
  op = ogg_packet{};
  op.packet = data;
  op.bytes = n;
  op.e_o_s = last;
  op.granulepos = -1;
  op.packetno = number;
  if (vorbis_synthesis(&c->block, &op) != 0 || vorbis_synthesis_blockin(&c->dsp, &c->block) != 0) {
    fault(s, "the decoder refuses the packet at byte %lld (%u bytes)", at, n);
    return false;
  }
  take_output(c, out->samples, out->total, &out->written, &out->skip);
  return true;
}

// Packets {size field of width w, bytes} that fill data[from, size) exactly;
// false (fault described, at base + the packet's position) when one runs past
// the end.
bool packets_fit(VoxStream *s, const std::uint8_t *data, std::uint32_t from, std::uint32_t size, int w,
                 std::int64_t base, const char *area, int *count) {
  *count = 0;
  std::uint64_t pos = from;
  while (pos < size) {
    std::uint32_t n = pos + w > size ? 0 : w == 2 ? rd16(data + pos) : data[pos];
    if (pos + w > size || pos + w + n > size) {
      fault(s, "the packet at byte %lld runs past the end of the %s", static_cast<long long>(base + pos),
            area);
      return false;
    }
    pos += w + static_cast<std::uint64_t>(n);
    ++*count;
  }
  return true;
}

// Fills the unit's samples from the database's cache when it holds them for
// the stored bytes (which the decoder would turn into the same samples).
bool take_decoded(VoxStream *s, DecodedUnits::Bytes first, DecodedUnits::Bytes second, UnitOutput *out) {
  auto *cache = static_cast<DecodedUnits *>(s->db->decoded_units);
  auto *c = static_cast<VorbisCodec *>(s->codec);
  if (cache == nullptr || !cache->find(c->generation, s->record_at, first, second, out->samples, out->total))
    return false;
  out->written = out->total;
  return true;
}

// Offers the unit's decoded samples to the database's cache.
void keep_decoded(VoxStream *s, DecodedUnits::Bytes first, DecodedUnits::Bytes second,
                  const UnitOutput &out) {
  if (auto *cache = static_cast<DecodedUnits *>(s->db->decoded_units))
    cache->keep(static_cast<VorbisCodec *>(s->codec)->generation, s->record_at, first, second, out.samples,
                out.total);
}

bool start_unit(VoxStream *s) {
  auto *c = static_cast<VorbisCodec *>(s->codec);
  if (vorbis_synthesis_restart(&c->dsp) == 0)
    return true;
  fault(s, "the decoder cannot start the unit");
  return false;
}

track *voxdb_decode_vorbis(VoxStream *s, const std::uint8_t *record, std::uint32_t size) {
  UnitFrames uf{};
  int count = 0;
  if (s->codec == nullptr) {
    fault(s, "the stream has no decoder");
    return nullptr;
  }
  if (!parse_frames(s, record, size, &uf))
    return nullptr;
  if (uf.end + 4 > size) {
    fault(s, "the record ends inside the 4 bytes after its frame ends");
    return nullptr;
  }
  if (!packets_fit(s, record, uf.end + 4, size, 2, s->record_at, "record", &count))
    return nullptr;
  // Only a unit whose packets gave every sample is used or kept.
  UnitOutput out{static_cast<std::int16_t *>(heap_alloc_uninit(uf.total * 2)), uf.total, 0, 0};
  DecodedUnits::Bytes stored{record, size};
  if (take_decoded(s, stored, {}, &out)) {
    track *t = track_from_samples(uf, out.samples);
    heap_free(out.samples);
    return t;
  }
  if (!start_unit(s)) {
    heap_free(out.samples);
    return nullptr;
  }
  std::uint32_t pos = uf.end + 4;
  // The decoder only reads packet bytes; the record is the stream's own copy.
  auto *data = const_cast<std::uint8_t *>(record);
  bool ok = true;
  for (int k = 0; ok && k < count; ++k) {
    std::uint32_t n = rd16(data + pos);
    ok = submit_packet(s, data + pos + 2, n, k == count - 1, kHeaderPackets + k, at_in_record(s, pos), &out);
    pos += 2 + n;
  }
  if (ok && out.written < uf.total)
    fault(s, "the packets give %d of the %d samples the frames need", out.written, uf.total);
  track *t = nullptr;
  if (ok && out.written == uf.total) {
    t = track_from_samples(uf, out.samples);
    keep_decoded(s, stored, {}, out);
  }
  heap_free(out.samples);
  return t;
}

track *voxdb_decode_scrambled(VoxStream *s, const std::uint8_t *record, std::uint32_t size) {
  UnitFrames uf{};
  if (s->codec == nullptr) {
    fault(s, "the stream has no decoder");
    return nullptr;
  }
  if (!parse_frames(s, record, size, &uf))
    return nullptr;
  if (uf.end + 10 > size) {
    fault(s, "the record ends inside the 10 bytes after its frame ends");
    return nullptr;
  }
  int skip = static_cast<int>(rd16(record + uf.end));
  std::uint32_t offset = rd32(record + uf.end + 2);
  std::uint32_t length = rd32(record + uf.end + 6);
  if (static_cast<std::int64_t>(offset) + length > s->file_size) {
    fault(s, "the packet data at byte %u (%u bytes) runs past the end of the file at byte %lld", offset,
          length, static_cast<long long>(s->file_size));
    return nullptr;
  }
  auto *data = static_cast<std::uint8_t *>(heap_alloc(static_cast<std::int32_t>(length)));
  int count = 0;
  if (!stream_read(s, offset, data, length) ||
      !packets_fit(s, data, 0, length, 1, offset, "packet data", &count)) {
    heap_free(data);
    return nullptr;
  }
  UnitOutput out{static_cast<std::int16_t *>(heap_alloc(uf.total * 2)), uf.total, 0, skip};
  if (take_decoded(s, {record, size}, {data, length}, &out)) {
    heap_free(data);
    track *t = track_from_samples(uf, out.samples);
    heap_free(out.samples);
    return t;
  }
  // The packets are unscrambled in place: the cache compares and keeps
  // them as stored.
  std::vector<std::uint8_t> scrambled;
  if (s->db->decoded_units != nullptr)
    scrambled.assign(data, data + length);
  if (!start_unit(s)) {
    heap_free(data);
    heap_free(out.samples);
    return nullptr;
  }
  std::uint32_t pos = 0;
  bool ok = true;
  for (int k = 0; ok && k < count; ++k) {
    std::uint32_t n = data[pos];
    voxdb_scramble(data + pos + 1, static_cast<int>(n), s->db->identifier);
    ok = submit_packet(s, data + pos + 1, n, k == count - 1, kHeaderPackets + k,
                       static_cast<long long>(offset) + pos, &out);
    pos += 1 + n;
  }
  heap_free(data);
  // Samples that never came stay 0.
  track *t = nullptr;
  if (ok) {
    t = track_from_samples(uf, out.samples);
    keep_decoded(s, {record, size}, {scrambled.data(), length}, out);
  }
  heap_free(out.samples);
  return t;
}

// Whether the header's codec kind still fits the hooks the database was
// opened with. The hooks may be another copy of this code (a voice library
// opens the database, the engine streams from it), so only their presence
// is compared: raw units have no stream hooks.
bool codec_fits(const voxdb *db, std::int32_t codec) {
  if (db->open_stream == nullptr)
    return codec == VOXDB_CODEC_RAW;
  return codec == VOXDB_CODEC_VORBIS || codec == VOXDB_CODEC_SCRAMBLED;
}

// Reports why a database is refused at open: "**Error: voxdb open: `FILE:
// what is wrong'" on the standard error stream, keeping the thread's
// last-error word.
void report_open_refusal(const char *file_name, const Why &why) {
  platform::LastErrorKeeper keep;
  sdk_log("**Error: voxdb open: `%s: %s'\n", shown_name(file_name).c_str(), why.text);
}

voxdb *new_voxdb(const char *file_name, const Header &h) {
  auto *db = static_cast<voxdb *>(heap_alloc(sizeof(voxdb)));
  db->file_name = text_dup(file_name);
  db->sample_rate = h.sample_rate;
  db->identifier = h.identifier;
  switch (h.codec) {
  case VOXDB_CODEC_RAW:
    db->decode_unit = voxdb_decode_raw;
    break;
  case VOXDB_CODEC_VORBIS:
    db->open_stream = voxdb_open_vorbis;
    db->close_stream = voxdb_close_vorbis;
    db->decode_unit = voxdb_decode_vorbis;
    break;
  default:
    db->open_stream = voxdb_open_scrambled;
    db->close_stream = voxdb_close_vorbis;
    db->decode_unit = voxdb_decode_scrambled;
    break;
  }
  if (db->open_stream != nullptr)
    db->decoded_units = std::make_unique<DecodedUnits>(kVoxdbCacheBytes).release();
  return db;
}

// Reads and checks the preloaded index (the file is just after the header).
bool load_index(platform::File *f, voxdb *db, std::int32_t index_size, std::int64_t file_size, Why *why) {
  db->records_start = file_size;
  if (index_size == 0)
    return true;
  // Every byte is read before it is used: a short read refuses the file.
  db->index = static_cast<std::uint8_t *>(heap_alloc_uninit(index_size));
  int got = file_read(f, db->index, 1, index_size);
  if (got != index_size)
    return refuse(why, "the file ends at byte %d, inside the index", kVoxdbHeaderSize + std::max(got, 0));
  db->index_size = index_size;
  return check_index(db, file_size, why);
}

} // namespace

voxdb *voxdb_open(const char *file_name) {
  if (file_name == nullptr)
    return nullptr;
  // Only regular files: a named pipe would block the open, a device is
  // never a database.
  platform::File *f = platform::file_open_regular(file_name);
  if (f == nullptr)
    return nullptr;
  Header h{};
  std::int64_t file_size = 0;
  Why why{};
  voxdb *db = nullptr;
  bool ok = read_header(f, &h, &file_size, &why);
  if (ok) {
    db = new_voxdb(file_name, h);
    ok = load_index(f, db, h.index_size, file_size, &why);
  }
  ::file_close(f);
  if (!ok) {
    report_open_refusal(file_name, why);
    voxdb_close(db);
    return nullptr;
  }
  return db;
}

void voxdb_close(voxdb *db) {
  if (db == nullptr)
    return;
  for (void *spare : db->spare_codecs)
    free_codec(static_cast<VorbisCodec *>(spare));
  std::unique_ptr<DecodedUnits>(static_cast<DecodedUnits *>(db->decoded_units)).reset();
  heap_free(db->file_name);
  heap_free(db->index);
  heap_free(db);
}

VoxStream *voxdb_stream_open(voxdb *db) {
  if (db == nullptr)
    return nullptr;
  auto *s = static_cast<VoxStream *>(heap_alloc(sizeof(VoxStream)));
  s->db = db;
  s->file = platform::file_open_regular(db->file_name);
  if (s->file == nullptr) {
    fault(s, "cannot be opened again: %s", system_reason().c_str());
    s->fault_code = ERR_OS;
    record_fault(s, "");
    heap_free(s);
    return nullptr;
  }
  Header h{};
  Why why{};
  bool ok = read_header(s->file, &h, &s->file_size, &why);
  if (!ok)
    fault(s, "%s", why.text);
  else if (h.sample_rate != db->sample_rate || h.identifier != db->identifier ||
           h.index_size != db->index_size || !codec_fits(db, h.codec)) {
    fault(s, "the header changed since the voice was loaded");
    ok = false;
  }
  if (ok && db->open_stream != nullptr)
    ok = db->open_stream(s) != 0;
  if (!ok) {
    record_fault(s, "");
    ::file_close(s->file);
    heap_free(s);
    return nullptr;
  }
  return s;
}

void voxdb_stream_close(VoxStream *stream) {
  if (stream == nullptr)
    return;
  if (stream->db->close_stream != nullptr)
    stream->db->close_stream(stream);
  ::file_close(stream->file);
  heap_free(stream);
}

namespace {

// Reads unit u's index entry {record offset, record size}; false with the
// fault described.
bool read_entry(VoxStream *s, int u, std::int64_t *offset, std::uint32_t *size) {
  const voxdb *db = s->db;
  std::uint8_t entry[kIndexEntrySize];
  std::int64_t at = static_cast<std::int64_t>(u) * kIndexEntrySize;
  if (db->index != nullptr) {
    if (at + kIndexEntrySize > db->index_size) {
      fault(s, "not in the index of %d units", db->index_size / kIndexEntrySize);
      return false;
    }
    std::memcpy(entry, db->index + at, kIndexEntrySize);
  } else if (!stream_read(s, kVoxdbHeaderSize + at, entry, kIndexEntrySize)) {
    return false;
  }
  *offset = rd32s(entry);
  *size = rd32(entry + 4);
  if (*offset < 0 || *offset + static_cast<std::int64_t>(*size) > s->file_size) {
    fault(s, "the record at byte %lld (%u bytes) runs past the end of the file at byte %lld",
          static_cast<long long>(*offset), *size, static_cast<long long>(s->file_size));
    return false;
  }
  return true;
}

} // namespace

track *voxdb_read_unit(VoxStream *stream, int u) {
  if (stream == nullptr)
    return nullptr;
  stream->fault_code = 0;
  stream->fault_read = 0;
  stream->fault[0] = 0;
  std::int64_t offset = 0;
  std::uint32_t size = 0;
  bool have_entry = false;
  // The context is written only for a fault: reads that succeed format
  // nothing.
  auto failed = [&]() -> track * {
    char context[64];
    if (have_entry)
      platform::c_snprintf(context, sizeof context, "unit %d (record at byte %lld, %u bytes)", u,
                           static_cast<long long>(offset), size);
    else
      platform::c_snprintf(context, sizeof context, "unit %d", u);
    record_fault(stream, context);
    return nullptr;
  };
  if (u < 0) {
    fault(stream, "not in the index");
    return failed();
  }
  if (!read_entry(stream, u, &offset, &size))
    return failed();
  have_entry = true;
  stream->record_at = offset;
  // Not cleared: the read fills every byte, or the unit fails.
  auto *record = static_cast<std::uint8_t *>(heap_alloc_uninit(static_cast<std::int32_t>(size)));
  track *t =
      stream_read(stream, offset, record, size) ? stream->db->decode_unit(stream, record, size) : nullptr;
  heap_free(record);
  if (t == nullptr)
    return failed();
  t->sample_rate = stream->db->sample_rate;
  return t;
}

VoxdbCacheFigures voxdb_cache_figures(const voxdb *db) {
  const auto *cache = db != nullptr ? static_cast<const DecodedUnits *>(db->decoded_units) : nullptr;
  return cache != nullptr ? cache->figures() : VoxdbCacheFigures{};
}

void voxdb_scramble(std::uint8_t *buffer, int m, std::int32_t identifier) {
  if (buffer == nullptr || m <= 0)
    return;
  auto id = static_cast<std::uint32_t>(identifier);
  std::uint8_t key[8] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                         static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
  int rest = m % 4;
  if (m > 4 && rest != 0)
    std::memcpy(key + 4, buffer + (m - rest), rest);
  for (int i = 0; i < m - rest; ++i)
    buffer[i] ^= key[i % 8];
}

std::int16_t voxdb_sample_from_fixed(std::int32_t v) {
  if (v >= 0x1000000)
    return 32767;
  if (v < -0x1000000)
    return -32768;
  return static_cast<std::int16_t>(v >> 9);
}
