// Unit database files (.vox): the header and unit index, the three ways a
// unit's audio is stored (raw 16-bit PCM, Vorbis packets, scrambled Vorbis
// packets), and per-synthesis streams that decode units into pitch-mark
// tracks.
//
// File layout (little-endian): "VXDB", 32 unread bytes, int32 sample rate at
// 36, int32 codec kind at 40, int32 database identifier at 44, int32 index
// size S at 48, then S bytes of index entries {int32 record offset, uint32
// record size}; for kinds 8 and 12 a codec header {uint32 L, L bytes of three
// packets {uint16 size, bytes}} follows at 52 + S. Unit records lie at the
// offsets the index gives:
//   kind 2:  {uint16 n; uint16 ends[n]; int16 samples[ends[n-1]]}
//   kind 8:  {uint16 n; uint16 ends[n]; 4 skipped bytes; packets {uint16
//            size, bytes} up to the end of the record}
//   kind 12: {uint16 n; uint16 ends[n]; uint16 skip; uint32 data offset;
//            uint32 data length D}, the D bytes holding packets {uint8 size,
//            scrambled bytes}
// Every size and offset is checked against the file and the record before it
// is used; a unit that fails a check is refused.
#pragma once

#include <cstdint>

namespace platform {
struct File;
}

struct track;
struct VoxStream;

constexpr std::int32_t kVoxdbMagic = 0x42445856; // "VXDB"
constexpr int kVoxdbHeaderSize = 52;

enum : std::int32_t { VOXDB_CODEC_RAW = 2, VOXDB_CODEC_VORBIS = 8, VOXDB_CODEC_SCRAMBLED = 12 };

using voxdb_open_stream_fn = int (*)(VoxStream *stream);
using voxdb_close_stream_fn = void (*)(VoxStream *stream);
using voxdb_decode_fn = track *(*)(VoxStream *stream, const std::uint8_t *record, std::uint32_t size);

// An opened unit database. It keeps no file open; each stream opens its own.
struct voxdb {
  char *file_name;
  std::int32_t sample_rate;
  std::int32_t identifier;
  std::uint8_t *index; // preloaded index entries, or null when S is 0
  std::int32_t index_size;
  voxdb_open_stream_fn open_stream;   // null for kind 2
  voxdb_close_stream_fn close_stream; // null for kind 2
  voxdb_decode_fn decode_unit;
};

// A reader of one database for one synthesis: its own file handle and decoder.
struct VoxStream {
  voxdb *db;
  platform::File *file;
  void *codec;            // decoder state of kinds 8 and 12
  std::int64_t file_size; // size of the file when the stream was opened
};

// Opens a unit database: reads the header and preloads the index. Null for a
// missing file, a short or foreign header, an index that does not fit the
// file, or an unknown codec kind; the file is closed on every path.
voxdb *voxdb_open(const char *file_name);

// Frees the name, the index and the record; null is ignored.
void voxdb_close(voxdb *db);

// Opens a stream: a new handle on the file, whose header must still match the
// database, and the decoder of its codec kind. Null on any failure.
VoxStream *voxdb_stream_open(voxdb *db);

// Ends the decoder, closes the handle and frees the stream; null is ignored.
void voxdb_stream_close(VoxStream *stream);

// Decodes unit u into a new track at the database's sample rate. Null when
// the unit is outside the index or its entry, record or data cannot be read
// ("**Error: voxdb read: `%s'" on the standard error stream for a read that
// falls short), or when the record is malformed or the decoder refuses it.
track *voxdb_read_unit(VoxStream *stream, int u);

// Scrambles (and unscrambles: the operation is its own inverse) m bytes of a
// kind-12 buffer with the key made of the identifier and the buffer's last
// m mod 4 bytes; those trailing bytes stay plain.
void voxdb_scramble(std::uint8_t *buffer, int m, std::int32_t identifier);

// A 16-bit sample from the integer decoder's fixed-point output.
std::int16_t voxdb_sample_from_fixed(std::int32_t v);
