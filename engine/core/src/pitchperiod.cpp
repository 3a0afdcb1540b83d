// Pitch-period signal operations: cross-fades, pitch scaling, duration
// stretching and amplification of track frames.
#include "tavro/core/pitchperiod.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tavro/core/heap.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/platform/cpu.h"

namespace {

// 0.5 + 0.5 cos(pi k / 16), k = 0 .. 16.
constexpr float kFadeTable[17] = {
    1.000000000f, 0.990392640f, 0.961939766f, 0.915734806f, 0.853553391f, 0.777785117f,
    0.691341716f, 0.597545161f, 0.500000000f, 0.402454839f, 0.308658284f, 0.222214883f,
    0.146446609f, 0.084265194f, 0.038060234f, 0.009607360f, 0.000000000f,
};

// Duration stretching works in passes of at most a factor of two; factors
// beyond 2^12 either way are clamped, and the pass limit leaves room to reach
// them, so every call ends.
constexpr double kStretchLimit = 4096.0;
constexpr int kStretchMaxPasses = 16;
constexpr double kStretchTolerance = 1e-5;

// Clamps the frame range a..b to the track; false when it is empty.
bool clamp_range(const track *t, int &a, int &b) {
  if (t == nullptr || t->num_frames <= 0)
    return false;
  a = std::max(a, 0);
  b = std::min(b, t->num_frames - 1);
  return a <= b;
}

// Recomputes the ends from per-frame lengths.
void rebuild_ends(track *t, const int *lengths) {
  std::uint32_t end = 0;
  for (int i = 0; i < t->num_frames; ++i) {
    end += static_cast<std::uint32_t>(lengths[i]);
    t->ends[i] = end;
  }
}

// Repeats samples of a frame so that it grows by about x; returns the new
// length, with the new buffer in *out (the old one stays the caller's).
int stretch_period(const std::int16_t *s, int len, float x, std::int16_t **out) {
  std::int64_t extra = static_cast<std::int64_t>(std::ceil(len * (static_cast<double>(x) - 1.0)));
  if (len + extra > INT32_MAX / 4) {
    *out = nullptr;
    return len;
  }
  auto *buf = static_cast<std::int16_t *>(heap_alloc(static_cast<std::int32_t>((len + extra) * 2)));
  int written = 0;
  for (int j = 0; j < len; ++j) {
    buf[written++] = s[j];
    while (extra > 0 && static_cast<float>(written + 1) / static_cast<float>(j + 1) <= x) {
      buf[written++] = s[j];
      --extra;
    }
  }
  *out = buf;
  return written;
}

// Drops samples of a frame in place so that it shrinks to about x; returns
// the new length.
int shrink_period(std::int16_t *s, int len, float x) {
  int kept = 0;
  for (int j = 0; j < len; ++j)
    if (static_cast<float>(kept + 1) / static_cast<float>(j + 1) <= x)
      s[kept++] = s[j];
  return kept;
}

// The frame arrays a stretch pass builds.
struct FrameList {
  std::uint32_t *ends;
  std::int16_t **frames;
  int count;
  std::uint32_t end;

  void push(std::int16_t *buffer, int len) {
    end += static_cast<std::uint32_t>(len);
    ends[count] = end;
    frames[count] = buffer;
    ++count;
  }
};

} // namespace

namespace {

// fade_weight, inline for the loops that weigh every sample. y is at least 0
// after the clamp, so truncation gives its floor.
inline float fade_at(int j, int n) {
  if (n <= 0)
    return kFadeTable[0];
  float x = static_cast<float>(j) / static_cast<float>(n);
  x = std::clamp(x, 0.0f, 1.0f);
  float y = 16.0f * x;
  int k = static_cast<int>(y);
  if (k >= 16)
    return kFadeTable[16];
  return kFadeTable[k] + (y - static_cast<float>(k)) * (kFadeTable[k + 1] - kFadeTable[k]);
}

} // namespace

float fade_weight(int j, int n) { return fade_at(j, n); }

int crossfade_into(std::int16_t *prev, int prev_count, const std::int16_t *next, int next_count) {
  int m = std::min(prev_count, next_count);
  if (m <= 0)
    return 0;
  const std::int16_t *tail = next + (next_count - m);
  int j = 0;
#if defined(__SSE2__)
  // Four samples at a time, each through the same single-precision steps as
  // fade_at: j / m lies in [0, 1) while m is below 2^24, so the clamp and the
  // table's last row are never reached, and the sum keeps its low 16 bits as
  // the cast below does.
  if (m < (1 << 24)) {
    const __m128 count = _mm_set1_ps(static_cast<float>(m));
    const __m128 sixteen = _mm_set1_ps(16.0f);
    for (; j + 4 <= m; j += 4) {
      __m128 y =
          _mm_mul_ps(sixteen, _mm_div_ps(_mm_cvtepi32_ps(_mm_setr_epi32(j, j + 1, j + 2, j + 3)), count));
      __m128i k = _mm_cvttps_epi32(y);
      alignas(16) std::int32_t row[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(row), k);
      __m128 low =
          _mm_setr_ps(kFadeTable[row[0]], kFadeTable[row[1]], kFadeTable[row[2]], kFadeTable[row[3]]);
      __m128 high = _mm_setr_ps(kFadeTable[row[0] + 1], kFadeTable[row[1] + 1], kFadeTable[row[2] + 1],
                                kFadeTable[row[3] + 1]);
      __m128 fade = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(y, _mm_cvtepi32_ps(k)), _mm_sub_ps(high, low)));
      __m128i p16 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(prev + j));
      __m128i t16 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(tail + j));
      __m128i p32 = _mm_srai_epi32(_mm_unpacklo_epi16(p16, p16), 16);
      __m128i t32 = _mm_srai_epi32(_mm_unpacklo_epi16(t16, t16), 16);
      __m128i diff = _mm_sub_epi32(p32, t32);
      __m128i sum = _mm_add_epi32(t32, _mm_cvttps_epi32(_mm_mul_ps(fade, _mm_cvtepi32_ps(diff))));
      sum = _mm_srai_epi32(_mm_slli_epi32(sum, 16), 16);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(prev + j), _mm_packs_epi32(sum, sum));
    }
  }
#endif
  for (; j < m; ++j) {
    int diff = prev[j] - tail[j];
    prev[j] = static_cast<std::int16_t>(tail[j] + static_cast<int>(fade_at(j, m) * static_cast<float>(diff)));
  }
  return m;
}

float track_pitch_scale(track *t, int a, int b, float x) {
  if (!clamp_range(t, a, b) || x == 1.0f || !(x > 0.0f) || std::isinf(x))
    return 1.0f;
  int n = t->num_frames;
  std::int64_t old_total = track_length(t);
  auto *lengths = static_cast<int *>(heap_alloc(n * static_cast<std::int32_t>(sizeof(int))));
  for (int i = 0; i < n; ++i) {
    int len = track_frame_len(t, i);
    lengths[i] = len;
    std::int16_t *s = t->frames[i];
    if (i < a || i > b || s == nullptr || len <= 0)
      continue;
    if (x < 1.0f) {
      lengths[i] = shrink_period(s, len, x);
      continue;
    }
    std::int16_t *grown = nullptr;
    lengths[i] = stretch_period(s, len, x, &grown);
    if (grown != nullptr) {
      heap_free(s);
      t->frames[i] = grown;
    }
  }
  rebuild_ends(t, lengths);
  heap_free(lengths);
  if (old_total <= 0)
    return 1.0f;
  return static_cast<float>(static_cast<double>(track_length(t)) / static_cast<double>(old_total));
}

namespace {

// One sample times x in double precision, limited to +-32766 and cut toward
// zero.
std::int16_t amplified(std::int16_t s, double x) {
  double v = static_cast<double>(s) * x;
  v = std::clamp(v, -32766.0, 32766.0);
  return static_cast<std::int16_t>(v);
}

#if defined(__x86_64__)
// The arithmetic below, four samples per register; the number of samples
// done, a multiple of 8. The factor must be finite.
[[gnu::target("avx2")]] int amplify_avx2(std::int16_t *s, int n, double factor) {
  const __m256d f = _mm256_set1_pd(factor);
  const __m256d low = _mm256_set1_pd(-32766.0);
  const __m256d high = _mm256_set1_pd(32766.0);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256i wide = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + j)));
    __m256d a = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)), f);
    __m256d b = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)), f);
    __m128i lo = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(a, high), low));
    __m128i hi = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(b, high), low));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(s + j), _mm_packs_epi32(lo, hi));
  }
  return j;
}
#endif

void amplify_samples(std::int16_t *s, int n, float x) {
  const double factor = x;
  int j = 0;
#if defined(__x86_64__)
  if (std::isfinite(x) && platform::cpu_has_avx2())
    j = amplify_avx2(s, n, factor);
#endif
#if defined(__SSE2__)
  // The same arithmetic, two samples per register: every product of a
  // finite factor is finite, so limiting it with minimum and maximum and
  // converting with truncation give what amplified gives.
  if (std::isfinite(x)) {
    const __m128d f = _mm_set1_pd(factor);
    const __m128d low = _mm_set1_pd(-32766.0);
    const __m128d high = _mm_set1_pd(32766.0);
    auto scale = [&](__m128i four) { // four int32 samples
      __m128i a = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(_mm_mul_pd(_mm_cvtepi32_pd(four), f), high), low));
      __m128i b = _mm_cvttpd_epi32(
          _mm_max_pd(_mm_min_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(four, 8)), f), high), low));
      return _mm_unpacklo_epi64(a, b);
    };
    for (; j + 8 <= n; j += 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + j));
      __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
      __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(s + j), _mm_packs_epi32(scale(lo), scale(hi)));
    }
  }
#endif
  for (; j < n; ++j)
    s[j] = amplified(s[j], factor);
}

} // namespace

void track_amplify(track *t, int a, int b, float x) {
  if (!clamp_range(t, a, b) || std::isnan(x))
    return;
  for (int i = a; i <= b; ++i) {
    std::int16_t *s = t->frames[i];
    int len = track_frame_len(t, i);
    if (s != nullptr && len > 0)
      amplify_samples(s, len, x);
  }
}

namespace {

// One stretch pass; the achieved ratio of the range in double precision.
double stretch_step(track *t, int a, int b, double x) {
  if (!clamp_range(t, a, b) || !(x >= 0.5 && x <= 2.0) || x == 1.0)
    return 1.0;
  int n = t->num_frames;
  std::int64_t start = track_frame_start(t, a);
  std::int64_t old_len = static_cast<std::int64_t>(t->ends[b]) - start;

  FrameList out{};
  out.ends =
      static_cast<std::uint32_t *>(heap_alloc(2 * n * static_cast<std::int32_t>(sizeof(std::uint32_t))));
  out.frames =
      static_cast<std::int16_t **>(heap_alloc(2 * n * static_cast<std::int32_t>(sizeof(std::int16_t *))));

  std::int64_t f = 0; // new samples written since the start of frame a
  int i = 0;
  while (i < n) {
    int e = track_frame_len(t, i);
    std::int16_t *cur = t->frames[i];
    // A candidate has a successor to merge with or copy from.
    bool candidate = i >= a && i <= b && i + 1 < n && cur != nullptr && t->frames[i + 1] != nullptr;
    std::int64_t h = static_cast<std::int64_t>(t->ends[i]) - start;
    if (!candidate || h <= 0) {
      out.push(cur, e);
      if (i >= a && i <= b)
        f += e;
      ++i;
      continue;
    }
    int q = track_frame_len(t, i + 1);
    int m = std::min(e, q);
    double plain = std::fabs(x - static_cast<double>(f + e) / static_cast<double>(h));
    if (x < 1.0 && std::fabs(x - static_cast<double>(f + m) / static_cast<double>(h + q)) < plain) {
      // Merge frames i and i+1 into one frame of m samples.
      m = crossfade_into(cur, e, t->frames[i + 1], q);
      heap_free(t->frames[i + 1]);
      out.push(cur, m);
      f += m;
      i += 2;
      continue;
    }
    if (x > 1.0 && std::fabs(x - static_cast<double>(f + e + m) / static_cast<double>(h)) < plain) {
      // Insert a frame after i that starts like frame i+1 and ends like frame i.
      std::int16_t *extra = track_frame_copy(t, i + 1);
      m = crossfade_into(extra, q, cur, e);
      out.push(cur, e);
      out.push(extra, m);
      f += e + m;
      ++i;
      continue;
    }
    out.push(cur, e);
    f += e;
    ++i;
  }

  heap_free(t->ends);
  heap_free(t->frames);
  t->ends = out.ends;
  t->frames = out.frames;
  t->num_frames = out.count;
  if (old_len <= 0)
    return 1.0;
  return static_cast<double>(f) / static_cast<double>(old_len);
}

// Stretch passes over a..b toward x; b follows the change in frame count.
// The product of the achieved ratios.
double stretch_passes(track *t, int a, int &b, float x) {
  if (std::isnan(x) || x == 1.0f || !clamp_range(t, a, b))
    return 1.0;
  double target = std::clamp(static_cast<double>(x), 1.0 / kStretchLimit, kStretchLimit);
  double progress = 1.0;
  double achieved = 1.0;
  for (int pass = 0; pass < kStretchMaxPasses; ++pass) {
    if (std::fabs(progress - target) <= kStretchTolerance * target)
      break;
    double d = target / progress;
    if (target > 1.0 && target >= 2.0 * progress)
      d = 2.0;
    if (target < 1.0 && target <= 0.5 * progress)
      d = 0.5;
    d = std::clamp(d, 0.5, 2.0);
    int before = t->num_frames;
    achieved *= stretch_step(t, a, b, d);
    b = std::max(b + t->num_frames - before, a);
    progress *= d;
  }
  return achieved;
}

} // namespace

float track_stretch_step(track *t, int a, int b, float x) {
  return static_cast<float>(stretch_step(t, a, b, x));
}

float track_duration_stretch(track *t, int a, int b, float x) {
  return static_cast<float>(stretch_passes(t, a, b, x));
}

int track_fit_len(track *t, int a, int b, int m) {
  if (!clamp_range(t, a, b))
    return 0;
  int s = track_span_len(t, a, b);
  if (s <= 0)
    return 0;
  float x = static_cast<float>(std::max(m, 0)) / static_cast<float>(s);
  double ratio = stretch_passes(t, a, b, x);
  // The product of exact per-pass ratios; the nudge keeps a whole length
  // from truncating one sample short.
  return static_cast<int>(ratio * s + 1e-6);
}
