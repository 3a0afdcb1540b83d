// Units from recordings.
#include "record_units.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace voicebuild {

std::vector<int> cut_marks(const std::vector<int> &marks,
                           const std::vector<std::pair<double, double>> &segments, int rate) {
  // Two marks bound the one frame a recording needs at least.
  if (marks.size() < 2)
    throw std::runtime_error("a recording needs at least one pitch frame");
  // The second-to-last mark is the latest a cut may start at, so a frame always follows it.
  int last_usable = static_cast<int>(marks.size()) - 2;
  std::vector<int> out;
  int previous = 0;
  for (const auto &[start, end] : segments) {
    // The segment's middle in samples: 0.1 to 0.2 s at 16000 Hz gives 2400.
    double middle = (start + end) / 2.0 * rate;
    auto it = std::lower_bound(marks.begin(), marks.end(), middle);
    int i = static_cast<int>(it - marks.begin());
    // Steps back to the earlier mark when it is at least as near, or when middle lies past every
    // mark.
    if (i > 0 && (i >= static_cast<int>(marks.size()) || middle - marks[static_cast<std::size_t>(i - 1)] <=
                                                             marks[static_cast<std::size_t>(i)] - middle))
      i--;
    // Clamping to the previous cut keeps the cuts never decreasing.
    i = std::clamp(i, previous, last_usable);
    out.push_back(i);
    previous = i;
  }
  return out;
}

UnitAudio cut_unit(const std::vector<std::int16_t> &samples, const std::vector<int> &marks,
                   const std::vector<int> &cuts, std::size_t k) {
  int first = cuts[k];
  int last_mark = static_cast<int>(marks.size()) - 1;
  // One frame past the next cut is included, capped at the last mark; the last unit runs to the
  // last mark.
  int end = k + 1 < cuts.size() ? std::min(cuts[k + 1] + 1, last_mark) : last_mark;
  UnitAudio u;
  int base = marks[static_cast<std::size_t>(first)];
  u.samples.assign(samples.begin() + base, samples.begin() + marks[static_cast<std::size_t>(end)]);
  for (int j = first + 1; j <= end; j++)
    u.ends.push_back(static_cast<std::uint32_t>(marks[static_cast<std::size_t>(j)] - base));
  return u;
}

} // namespace voicebuild
