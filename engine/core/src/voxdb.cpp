// Unit database files: header, index, unit records and their decoders.
#include "tavro/core/voxdb.h"

#include <tremor/ivorbiscodec.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tavro/core/heap.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/plat.h"
#include "tavro/core/text.h"
#include "tavro/platform/file.h"

namespace {

constexpr int kIndexEntrySize = 8;
constexpr int kHeaderPackets = 3;

std::uint32_t rd16(const std::uint8_t *p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }

std::uint32_t rd32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t rd32s(const std::uint8_t *p) { return static_cast<std::int32_t>(rd32(p)); }

// Reads exactly n bytes at a file position.
bool read_at(platform::File *f, std::int64_t position, void *buffer, std::int64_t n) {
  if (position < 0 || n < 0 || n > INT32_MAX)
    return false;
  if (platform::file_seek(f, position, platform::SeekFrom::kBegin) != position)
    return false;
  return n == 0 || file_read(f, buffer, 1, static_cast<int>(n)) == n;
}

void report_read_error() {
  char text[256];
  const char *t = strerror_r(errno, text, sizeof text);
  sdk_log("**Error: voxdb read: `%s'\n", t);
}

// The fields of the 52-byte header that the reader uses.
struct Header {
  std::int32_t sample_rate;
  std::int32_t codec;
  std::int32_t identifier;
  std::int32_t index_size;
};

// Reads and checks the header: the magic, an index that fits the file and a
// file that int32 offsets can address.
bool read_header(platform::File *f, Header *h, std::int64_t *file_size) {
  std::uint8_t b[kVoxdbHeaderSize];
  if (file_read(f, b, 1, kVoxdbHeaderSize) != kVoxdbHeaderSize || rd32s(b) != kVoxdbMagic)
    return false;
  h->sample_rate = rd32s(b + 36);
  h->codec = rd32s(b + 40);
  h->identifier = rd32s(b + 44);
  h->index_size = rd32s(b + 48);
  *file_size = platform::file_size(f);
  if (*file_size < kVoxdbHeaderSize || *file_size > INT32_MAX)
    return false;
  return h->index_size >= 0 && h->index_size % kIndexEntrySize == 0 &&
         kVoxdbHeaderSize + static_cast<std::int64_t>(h->index_size) <= *file_size;
}

// The frame part shared by every record kind: n >= 1 ends that never
// decrease, all inside the record.
struct UnitFrames {
  int count;
  const std::uint8_t *ends;
  int total;         // ends[n-1]
  std::uint32_t end; // record offset just after the ends
};

bool parse_frames(const std::uint8_t *record, std::uint32_t size, UnitFrames *out) {
  if (size < 2)
    return false;
  out->count = static_cast<int>(rd16(record));
  out->ends = record + 2;
  out->end = 2 + 2 * static_cast<std::uint32_t>(out->count);
  if (out->count == 0 || out->end > size)
    return false;
  std::uint32_t previous = 0;
  for (int i = 0; i < out->count; ++i) {
    std::uint32_t e = rd16(out->ends + 2 * i);
    if (e < previous)
      return false;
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
    track_frame_alloc(t, i, static_cast<int>(end - start));
    if (end > start)
      std::memcpy(t->frames[i], samples + start, (end - start) * sizeof(std::int16_t));
    start = end;
  }
  return t;
}

track *voxdb_decode_raw(VoxStream *, const std::uint8_t *record, std::uint32_t size) {
  UnitFrames uf{};
  if (!parse_frames(record, size, &uf))
    return nullptr;
  if (uf.end + 2 * static_cast<std::uint32_t>(uf.total) > size)
    return nullptr;
  auto *samples = static_cast<std::int16_t *>(heap_alloc(uf.total * 2));
  for (int i = 0; i < uf.total; ++i)
    samples[i] = static_cast<std::int16_t>(rd16(record + uf.end + 2 * i));
  track *t = track_from_samples(uf, samples);
  heap_free(samples);
  return t;
}

// The decoder of one stream (kinds 8 and 12).
struct VorbisCodec {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_packet packet;
  bool dsp_ready;
};

void voxdb_close_vorbis(VoxStream *s) {
  auto *c = static_cast<VorbisCodec *>(s->codec);
  if (c == nullptr)
    return;
  if (c->dsp_ready)
    vorbis_dsp_clear(&c->dsp);
  vorbis_comment_clear(&c->comment);
  vorbis_info_clear(&c->info);
  heap_free(c);
  s->codec = nullptr;
}

// Reads the codec header after the index, unscrambles it for kind 12, and
// feeds its three packets to the decoder. 1 on success, 0 on failure (the
// decoder is then freed).
int open_vorbis(VoxStream *s, bool scrambled) {
  auto *c = static_cast<VorbisCodec *>(heap_alloc(sizeof(VorbisCodec)));
  vorbis_info_init(&c->info);
  vorbis_comment_init(&c->comment);
  s->codec = c;

  std::int64_t at = kVoxdbHeaderSize + static_cast<std::int64_t>(s->db->index_size);
  std::uint8_t word[4];
  if (!read_at(s->file, at, word, 4)) {
    voxdb_close_vorbis(s);
    return 0;
  }
  std::uint32_t length = rd32(word);
  if (at + 4 + static_cast<std::int64_t>(length) > s->file_size) {
    voxdb_close_vorbis(s);
    return 0;
  }
  auto *bytes = static_cast<std::uint8_t *>(heap_alloc(static_cast<std::int32_t>(length)));
  bool ok = read_at(s->file, at + 4, bytes, length);
  if (ok && scrambled)
    voxdb_scramble(bytes, static_cast<int>(length), s->db->identifier);
  std::uint32_t pos = 0;
  for (int i = 0; ok && i < kHeaderPackets; ++i) {
    if (pos + 2 > length) {
      ok = false;
      break;
    }
    std::uint32_t n = rd16(bytes + pos);
    if (pos + 2 + n > length) {
      ok = false;
      break;
    }
    ogg_packet op{};
    op.packet = bytes + pos + 2;
    op.bytes = n;
    op.b_o_s = i == 0;
    op.granulepos = -1;
    op.packetno = i;
    ok = vorbis_synthesis_headerin(&c->info, &c->comment, &op) == 0;
    pos += 2 + n;
  }
  heap_free(bytes);
  if (ok)
    ok = c->dsp_ready = vorbis_synthesis_init(&c->dsp, &c->info) == 0;
  if (!ok) {
    voxdb_close_vorbis(s);
    return 0;
  }
  return 1;
}

int voxdb_open_vorbis(VoxStream *s) { return open_vorbis(s, false); }
int voxdb_open_scrambled(VoxStream *s) { return open_vorbis(s, true); }

// Collects decoded output: drops the first *skip samples, converts the rest
// into samples[written ..] until total are written.
void take_output(VorbisCodec *c, std::int16_t *samples, int total, int *written, int *skip) {
  ogg_int32_t **pcm = nullptr;
  int got;
  while ((got = vorbis_synthesis_pcmout(&c->dsp, &pcm)) > 0) {
    for (int i = 0; i < got; ++i) {
      if (*skip > 0) {
        --*skip;
        continue;
      }
      if (*written < total)
        samples[(*written)++] = voxdb_sample_from_fixed(pcm[0][i]);
    }
    vorbis_synthesis_read(&c->dsp, got);
  }
}

// Submits one packet to the decoder (a packet the decoder refuses is left
// out) and takes its output.
void submit_packet(VorbisCodec *c, std::uint8_t *data, std::uint32_t n, bool last, std::int64_t number,
                   std::int16_t *samples, int total, int *written, int *skip) {
  ogg_packet &op = c->packet;
  op = ogg_packet{};
  op.packet = data;
  op.bytes = n;
  op.e_o_s = last;
  op.granulepos = -1;
  op.packetno = number;
  if (vorbis_synthesis(&c->block, &op) == 0)
    vorbis_synthesis_blockin(&c->dsp, &c->block);
  take_output(c, samples, total, written, skip);
}

// Packets {size field of width w, bytes} that fill data[from, size) exactly;
// false when one runs past the end.
bool packets_fit(const std::uint8_t *data, std::uint32_t from, std::uint32_t size, int w, int *count) {
  *count = 0;
  std::uint64_t pos = from;
  while (pos < size) {
    if (pos + w > size)
      return false;
    std::uint32_t n = w == 2 ? rd16(data + pos) : data[pos];
    pos += w + static_cast<std::uint64_t>(n);
    if (pos > size)
      return false;
    ++*count;
  }
  return true;
}

bool start_unit(VorbisCodec *c) {
  if (vorbis_synthesis_restart(&c->dsp) != 0)
    return false;
  return vorbis_block_init(&c->dsp, &c->block) == 0;
}

track *voxdb_decode_vorbis(VoxStream *s, const std::uint8_t *record, std::uint32_t size) {
  auto *c = static_cast<VorbisCodec *>(s->codec);
  UnitFrames uf{};
  int count = 0;
  if (c == nullptr || !parse_frames(record, size, &uf) || uf.end + 4 > size ||
      !packets_fit(record, uf.end + 4, size, 2, &count))
    return nullptr;
  if (!start_unit(c))
    return nullptr;
  auto *samples = static_cast<std::int16_t *>(heap_alloc(uf.total * 2));
  int written = 0;
  int skip = 0;
  std::uint32_t pos = uf.end + 4;
  // The decoder only reads packet bytes; the record is the stream's own copy.
  auto *data = const_cast<std::uint8_t *>(record);
  for (int k = 0; k < count; ++k) {
    std::uint32_t n = rd16(data + pos);
    submit_packet(c, data + pos + 2, n, k == count - 1, kHeaderPackets + k, samples, uf.total, &written,
                  &skip);
    pos += 2 + n;
  }
  vorbis_block_clear(&c->block);
  track *t = written < uf.total ? nullptr : track_from_samples(uf, samples);
  heap_free(samples);
  return t;
}

track *voxdb_decode_scrambled(VoxStream *s, const std::uint8_t *record, std::uint32_t size) {
  auto *c = static_cast<VorbisCodec *>(s->codec);
  UnitFrames uf{};
  if (c == nullptr || !parse_frames(record, size, &uf) || uf.end + 10 > size)
    return nullptr;
  int skip = static_cast<int>(rd16(record + uf.end));
  std::uint32_t offset = rd32(record + uf.end + 2);
  std::uint32_t length = rd32(record + uf.end + 6);
  if (static_cast<std::int64_t>(offset) + length > s->file_size) {
    report_read_error();
    return nullptr;
  }
  auto *data = static_cast<std::uint8_t *>(heap_alloc(static_cast<std::int32_t>(length)));
  if (!read_at(s->file, offset, data, length)) {
    report_read_error();
    heap_free(data);
    return nullptr;
  }
  int count = 0;
  if (!packets_fit(data, 0, length, 1, &count) || !start_unit(c)) {
    heap_free(data);
    return nullptr;
  }
  auto *samples = static_cast<std::int16_t *>(heap_alloc(uf.total * 2));
  int written = 0;
  std::uint32_t pos = 0;
  for (int k = 0; k < count; ++k) {
    std::uint32_t n = data[pos];
    voxdb_scramble(data + pos + 1, static_cast<int>(n), s->db->identifier);
    submit_packet(c, data + pos + 1, n, k == count - 1, kHeaderPackets + k, samples, uf.total, &written,
                  &skip);
    pos += 1 + n;
  }
  vorbis_block_clear(&c->block);
  heap_free(data);
  // Samples that never came stay 0.
  track *t = track_from_samples(uf, samples);
  heap_free(samples);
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

} // namespace

voxdb *voxdb_open(const char *file_name) {
  if (file_name == nullptr)
    return nullptr;
  platform::File *f = file_open(file_name, FILE_MODE_READ);
  if (f == nullptr)
    return nullptr;
  Header h{};
  std::int64_t file_size = 0;
  if (!read_header(f, &h, &file_size)) {
    ::file_close(f);
    return nullptr;
  }
  bool known =
      h.codec == VOXDB_CODEC_RAW || h.codec == VOXDB_CODEC_VORBIS || h.codec == VOXDB_CODEC_SCRAMBLED;
  if (!known) {
    ::file_close(f);
    return nullptr;
  }
  auto *db = static_cast<voxdb *>(heap_alloc(sizeof(voxdb)));
  db->file_name = text_dup(file_name);
  db->sample_rate = h.sample_rate;
  db->identifier = h.identifier;
  if (h.index_size != 0) {
    db->index = static_cast<std::uint8_t *>(heap_alloc(h.index_size));
    if (file_read(f, db->index, 1, h.index_size) != h.index_size) {
      voxdb_close(db);
      ::file_close(f);
      return nullptr;
    }
    db->index_size = h.index_size;
  }
  ::file_close(f);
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
  return db;
}

void voxdb_close(voxdb *db) {
  if (db == nullptr)
    return;
  heap_free(db->file_name);
  heap_free(db->index);
  heap_free(db);
}

VoxStream *voxdb_stream_open(voxdb *db) {
  if (db == nullptr)
    return nullptr;
  platform::File *f = file_open(db->file_name, FILE_MODE_READ);
  if (f == nullptr)
    return nullptr;
  Header h{};
  std::int64_t file_size = 0;
  if (!read_header(f, &h, &file_size) || h.sample_rate != db->sample_rate || h.identifier != db->identifier ||
      h.index_size != db->index_size || !codec_fits(db, h.codec)) {
    ::file_close(f);
    return nullptr;
  }
  auto *s = static_cast<VoxStream *>(heap_alloc(sizeof(VoxStream)));
  s->db = db;
  s->file = f;
  s->file_size = file_size;
  if (db->open_stream != nullptr && db->open_stream(s) == 0) {
    ::file_close(f);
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

track *voxdb_read_unit(VoxStream *stream, int u) {
  if (stream == nullptr || u < 0)
    return nullptr;
  voxdb *db = stream->db;
  std::uint8_t entry[kIndexEntrySize];
  std::int64_t at = static_cast<std::int64_t>(u) * kIndexEntrySize;
  if (db->index != nullptr) {
    if (at + kIndexEntrySize > db->index_size)
      return nullptr;
    std::memcpy(entry, db->index + at, kIndexEntrySize);
  } else if (!read_at(stream->file, kVoxdbHeaderSize + at, entry, kIndexEntrySize)) {
    report_read_error();
    return nullptr;
  }
  std::int32_t offset = rd32s(entry);
  std::uint32_t size = rd32(entry + 4);
  if (offset < 0 || offset + static_cast<std::int64_t>(size) > stream->file_size) {
    report_read_error();
    return nullptr;
  }
  auto *record = static_cast<std::uint8_t *>(heap_alloc(static_cast<std::int32_t>(size)));
  if (!read_at(stream->file, offset, record, size)) {
    report_read_error();
    heap_free(record);
    return nullptr;
  }
  track *t = db->decode_unit(stream, record, size);
  heap_free(record);
  if (t != nullptr)
    t->sample_rate = db->sample_rate;
  return t;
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
