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
// is used. A damaged file either reads exactly or fails with an error that
// names the file, the unit and the byte offset; nothing is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {
struct File;
}

struct track;
struct VoxStream;

constexpr std::int32_t kVoxdbMagic = 0x42445856; // "VXDB"
constexpr int kVoxdbHeaderSize = 52;
// The sample rates the renderer plays; a header outside them is refused.
constexpr std::int32_t kVoxdbMinRate = 1000;
constexpr std::int32_t kVoxdbMaxRate = 192000;

enum : std::int32_t { VOXDB_CODEC_RAW = 2, VOXDB_CODEC_VORBIS = 8, VOXDB_CODEC_SCRAMBLED = 12 };

using voxdb_open_stream_fn = int (*)(VoxStream *stream);
using voxdb_close_stream_fn = void (*)(VoxStream *stream);
using voxdb_decode_fn = track *(*)(VoxStream *stream, const std::uint8_t *record, std::uint32_t size);

// Set-up decoders a database keeps for its next streams.
constexpr int kVoxdbSpareCodecs = 4;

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
  std::int64_t records_start; // lowest offset of a unit record; the codec header must end before it
  // Decoders set up by streams that have closed, each with the codec header
  // it was set up from, for the next streams (kinds 8 and 12): up to one per
  // stream that runs at the same time. Each place is taken and given back
  // atomically, so no two streams ever hold one decoder at once.
  void *spare_codecs[kVoxdbSpareCodecs];
  // Units decoded by any of the database's streams (kinds 8 and 12), kept
  // up to kVoxdbCacheBytes for the streams that read them again; see
  // voxdb_read_unit.
  void *decoded_units;
};

// The most a database keeps of decoded units (their samples and the
// bookkeeping): about 2,500 units of the shipped voice's average length.
// Past this size a megabyte more spares fewer decodes on long texts than
// its fresh pages cost the process to touch; a process speaking 20 minutes
// of audio stays under 25 MB of private memory.
constexpr std::size_t kVoxdbCacheBytes = std::size_t{10} << 20;

constexpr int kVoxdbFaultSize = 160;

// A reader of one database for one synthesis: its own file handle and decoder.
struct VoxStream {
  voxdb *db;
  platform::File *file;
  void *codec;            // decoder state of kinds 8 and 12
  std::int64_t file_size; // size of the file when the stream was opened
  // Why the stream or the unit being read failed. The hooks may be another
  // library's copy of this code (the voice library opens the database, the
  // engine reads from it), and each copy has its own error messages, so the
  // hooks describe a fault here and the reader records it as the SDK error.
  std::int64_t record_at;      // file offset of the record being decoded
  std::int32_t fault_code;     // 0, ERR_FORMAT for damage, ERR_OS for a read the system refused
  std::int32_t fault_read;     // the fault is a failed read (also reported on the standard error stream)
  char fault[kVoxdbFaultSize]; // what is wrong, with the byte offset
};

// Opens a unit database: reads the header and preloads the index. Null for a
// missing path or one that is not a regular file (never opened, so a pipe
// does not block), a short or foreign header, a sample rate outside
// kVoxdbMinRate..kVoxdbMaxRate, an unknown codec kind, an index that does not
// fit the file, or an index entry whose record lies outside the file, inside
// the header or index, or over another unit's record. The file is closed on
// every path; a damaged file is described on the standard error stream as
// "**Error: voxdb open: `FILE: what is wrong'". The thread's last-error word
// keeps what a failed open of the file left (kErrorFileNotFound for a missing
// file); damage leaves it untouched.
voxdb *voxdb_open(const char *file_name);

// Frees the name, the index, the decoders left by streams and the record;
// null is ignored. No stream of the database may still be open.
void voxdb_close(voxdb *db);

// Opens a stream: a new handle on the file, whose header must still match the
// database, and the decoder of its codec kind, whose header must end before
// the first unit record. Null on any failure, with the SDK error recorded:
// code 9 when the file cannot be opened again, code 5 for a changed header or
// a codec header the decoder refuses; the text names the file (and the byte
// offset of the damage).
VoxStream *voxdb_stream_open(voxdb *db);

// Closes the handle and frees the stream; null is ignored. A decoder that
// was set up leaves the stream to the database (when it has a free place),
// and a later stream whose codec header has the same bytes takes it instead
// of setting up its own (every unit restarts the decoder, so nothing carries
// over from one stream to the next).
void voxdb_stream_close(VoxStream *stream);

// Decodes unit u into a new track at the database's sample rate. A unit of
// kind 8 or 12 that any stream of the database decoded before, from the same
// stored bytes (its record, and for kind 12 its packet data, as just read)
// with a decoder set up from the same codec header, may come from the
// database's cache instead of the decoder: the samples are the same. Null when
// the unit is outside the index, its entry, record or packet data cannot be
// read, the record is malformed, or the decoder refuses a packet or gives
// fewer samples than the frames need (kinds 2 and 8; a kind-12 unit keeps
// zeros for samples that never come). The SDK error is recorded then: code 5
// for damage ("the file ends at byte N" for a read that falls short), code 9
// for a read the system refused, with a text of the form
// "FILE: unit U (record at byte O, S bytes): what is wrong at byte X". A read
// that fails is also written to the standard error stream as
// "**Error: voxdb read: `TEXT'".
track *voxdb_read_unit(VoxStream *stream, int u);

// What the database's cache of decoded units has done: units asked for
// (reads of kinds 8 and 12 that got as far as decoding), how many of them it
// gave, the units and bytes it holds (with the codec header it holds them
// for and its request counts) and the most it keeps of units.
struct VoxdbCacheFigures {
  std::int64_t lookups = 0;
  std::int64_t hits = 0;
  std::int64_t units = 0;
  std::int64_t bytes = 0;
  std::int64_t capacity = 0;
};

// The figures of the database's cache; all 0 for a null database or one of
// kind 2, which keeps no decoded units.
VoxdbCacheFigures voxdb_cache_figures(const voxdb *db);

// Scrambles (and unscrambles: the operation is its own inverse) m bytes of a
// kind-12 buffer with the key made of the identifier and the buffer's last
// m mod 4 bytes; those trailing bytes stay plain.
void voxdb_scramble(std::uint8_t *buffer, int m, std::int32_t identifier);

// A 16-bit sample from the integer decoder's fixed-point output.
std::int16_t voxdb_sample_from_fixed(std::int32_t v);
