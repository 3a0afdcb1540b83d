// Cutting recordings into units. A recording of phones 0..m-1 gives one unit
// per phone: unit k runs from the pitch mark nearest the middle of phone k
// to the mark nearest the middle of phone k+1, plus one more pitch frame
// that it shares with unit k+1 (the frame the engine drops when it plays the
// two units back to back, and cross-fades otherwise); the unit of the last
// phone runs to the end of the recording. Unit k is the diphone of phones k
// and k+1 and carries phone k's descriptor; the last phone's unit belongs to
// no diphone and only ends the recording.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace voicebuild {

// The index into marks (see pitch_marks) nearest the middle of each segment
// (times in seconds), never decreasing and never the last mark, so every
// unit has at least one frame.
std::vector<int> cut_marks(const std::vector<int> &marks,
                           const std::vector<std::pair<double, double>> &segments, int rate);

struct UnitAudio {
  std::vector<std::int16_t> samples;
  std::vector<std::uint32_t> ends; // cumulative frame ends
};

// Unit k of a recording, cut as above.
UnitAudio cut_unit(const std::vector<std::int16_t> &samples, const std::vector<int> &marks,
                   const std::vector<int> &cuts, std::size_t k);

} // namespace voicebuild
