// The voice's diphone tables as the voice build writes them (the generated
// source the voice library compiles, see voices/en_us_brena/include/brena_data.h):
// one 44-byte descriptor per recorded phone in recording order, packed
// descriptor parts shared between descriptors, the value table their byte
// codes name, and one row of candidates per diphone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tavro/core/target.h"

namespace voicebuild {

constexpr int kDescriptorSize = 44;

// The acoustic values of a descriptor (bytes 20 to 43), measured where units
// are cut in the phone (see record_acoustics.h for what each one is).
struct Acoustics {
  std::int16_t a = 0;  // voicing, percent
  std::uint16_t b = 0; // level, dB
  std::int16_t c = 0;  // F0, Hz
  std::int16_t d = 0;  // F0 slope, Hz per 10 ms
  std::array<std::uint8_t, 16> spectral{};
};

struct DiphoneCandidate {
  std::int32_t unit;       // unit number in the unit database
  std::int32_t descriptor; // descriptor index (byte offset / 44)
};

struct DiphoneRow {
  std::string name; // "a-b"
  std::vector<DiphoneCandidate> candidates;
};

struct DiphoneTables {
  std::int32_t identifier = 0;
  std::vector<std::uint8_t> descriptors; // kDescriptorSize bytes each
  std::vector<std::uint8_t> packed;
  std::vector<std::string> values;
  std::vector<DiphoneRow> rows;
};

// Builds descriptors: packs each record's context into the four parts
// (identical parts are stored once) and its texts into value codes.
class DescriptorPacker {
public:
  explicit DescriptorPacker(DiphoneTables &tables);
  // Appends the descriptor of one recorded phone; returns its index. Throws
  // std::runtime_error when more than 256 distinct texts are needed.
  int add(const UnitDescriptor &record, const Acoustics &acoustics);

private:
  std::uint8_t code(const char *text);
  std::uint32_t part(const std::vector<std::uint8_t> &bytes);

  DiphoneTables &t_;
  std::map<std::string, std::uint8_t> codes_;
  std::map<std::vector<std::uint8_t>, std::uint32_t> parts_;
};

// The descriptor fields back as a record (texts point into tables.values),
// the way the engine unpacks a database unit; the last three texts stay
// null.
UnitDescriptor unpack_descriptor(const DiphoneTables &tables, int index);
Acoustics descriptor_acoustics(const DiphoneTables &tables, int index);
float descriptor_duration(const DiphoneTables &tables, int index);

// Writes the tables as the C++ source of the voice's diphone symbols
// (brena_dp_*); rows are written in the order given.
void write_diphone_source(std::ostream &out, const DiphoneTables &tables);

// Writes the data sources that a front-end-only voice needs besides the
// lexicon: a diphone table of one row under the given identifier, a
// one-leaf duration tree, one statistics record and an empty "vox_lexicon".
void write_placeholder_source(std::ostream &out, std::int32_t identifier);

// Writes the "vox_lexicon" symbols (brena_voxlex_*) of an empty lexicon: the
// voice's words all go through its own pronunciation function.
void write_empty_voxlex_source(std::ostream &out);

} // namespace voicebuild
