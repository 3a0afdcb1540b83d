// Pitch-mark tracks and their frame bookkeeping.
#include "tavro/core/pitchmarks.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "tavro/core/heap.h"
#include "tavro/core/pitchperiod.h"
#include "tavro/core/plat.h"
#include "tavro/platform/file.h"

namespace {

// The product is taken in 64 bits. A negative count or a result over INT32_MAX calls heap_fatal
// instead of returning. For example, 2^30 counts of 4 bytes give 2^32 and end in heap_fatal.
std::int32_t bytes_for(std::int64_t count, std::int64_t size) {
  std::int64_t bytes = count * size;
  if (count < 0 || bytes > INT32_MAX)
    heap_fatal();
  return static_cast<std::int32_t>(bytes);
}

bool valid_frame(const track *t, int i) { return t != nullptr && i >= 0 && i < t->num_frames; }

// Multiplies samples [0, len) of a frame by w(j / len) (fade out) or by
// w((len - j) / len) (fade in), truncating the products.
void fade_frame(track *t, int i, bool fade_in) {
  int len = track_frame_len(t, i);
  std::int16_t *s = t->frames[i];
  // Frames without a buffer, or with no samples, are left alone.
  if (s == nullptr || len <= 0)
    return;
  for (int j = 0; j < len; ++j) {
    float w = fade_in ? fade_weight(len - j, len) : fade_weight(j, len);
    s[j] = static_cast<std::int16_t>(static_cast<float>(s[j]) * w);
  }
}

} // namespace

track *track_new() { return static_cast<track *>(heap_alloc(sizeof(track))); }

// Each of the num_frames buffers is freed before the arrays, so num_frames must match the frames
// array.
void track_free(track *t) {
  if (t == nullptr)
    return;
  for (int i = 0; i < t->num_frames; ++i)
    heap_free(t->frames[i]);
  heap_free(t->frames);
  heap_free(t->ends);
  heap_free(t);
}

// Buffers of frames at index n and above are freed before the arrays shrink. Only the first min(n,
// old count) ends and pointers are carried over. Slots beyond that are written by the callers
// (track_insert_silence, track_sub).
void track_resize(track *t, int n) {
  if (t == nullptr || n < 0)
    return;
  for (int i = n; i < t->num_frames; ++i)
    heap_free(t->frames[i]);
  auto *ends = static_cast<std::uint32_t *>(heap_alloc(bytes_for(n, sizeof(std::uint32_t))));
  auto *frames = static_cast<std::int16_t **>(heap_alloc(bytes_for(n, sizeof(std::int16_t *))));
  int keep = std::min(n, t->num_frames);
  if (keep > 0) {
    std::memcpy(ends, t->ends, keep * sizeof(std::uint32_t));
    std::memcpy(frames, t->frames, keep * sizeof(std::int16_t *));
  }
  heap_free(t->ends);
  heap_free(t->frames);
  t->ends = ends;
  t->frames = frames;
  t->num_frames = n;
}

// The frame's end is not changed here, because lengths come from ends. The caller keeps ends and
// buffer sizes consistent.
void track_frame_alloc(track *t, int i, int samples) {
  if (!valid_frame(t, i) || samples < 0)
    return;
  t->frames[i] =
      static_cast<std::int16_t *>(heap_realloc(t->frames[i], bytes_for(samples, sizeof(std::int16_t))));
}

// Ends are cumulative, and frame i spans ends[i-1] up to ends[i]. For ends {80, 170, 250}, frame 1
// starts at 80 and holds 90 samples.
int track_frame_start(const track *t, int i) {
  if (!valid_frame(t, i) || i == 0)
    return 0;
  return static_cast<int>(t->ends[i - 1]);
}

int track_frame_len(const track *t, int i) {
  if (!valid_frame(t, i))
    return 0;
  return static_cast<int>(t->ends[i]) - track_frame_start(t, i);
}

// Only j is checked. An invalid i counts from sample 0.
int track_span_len(const track *t, int i, int j) {
  if (!valid_frame(t, j))
    return 0;
  return static_cast<int>(t->ends[j]) - track_frame_start(t, i);
}

int track_length(const track *t) {
  if (t == nullptr || t->num_frames <= 0)
    return 0;
  return static_cast<int>(t->ends[t->num_frames - 1]);
}

// Returns the first frame, excluding the last one, whose end reaches a. a == 0 gives 0 even for a
// null track. For ends {80, 170, 250}, a = 100 gives 1, while a = 200 gives -1 because the last
// frame is never returned.
int track_frame_at(const track *t, int a) {
  if (a == 0)
    return 0;
  if (t == nullptr || t->num_frames < 2)
    return -1;
  for (int i = 0; i <= t->num_frames - 2; ++i)
    if (static_cast<std::int64_t>(t->ends[i]) >= a)
      return i;
  return -1;
}

// Inserts whole 10 ms frames before frame r, and r == num_frames appends. At 16000 Hz the frame
// length is 160, so m = 500 adds 3 frames (480 samples) and drops the other 20. An m below 160
// adds nothing.
void track_insert_silence(track *t, int r, int m) {
  if (t == nullptr || r < 0 || r > t->num_frames || m <= 0)
    return;
  int frame_len = static_cast<int>(t->sample_rate * 0.01);
  if (frame_len <= 0)
    return;
  int k = m / frame_len;
  std::int64_t added = static_cast<std::int64_t>(k) * frame_len;
  // Keeps the last end within the 32-bit range.
  if (k <= 0 || track_length(t) + added > INT32_MAX)
    return;

  int old_count = t->num_frames;
  track_resize(t, old_count + k);
  // track_resize kept the first old_count entries, so entries r onward slide up by k.
  std::memmove(t->ends + r + k, t->ends + r, (old_count - r) * sizeof(std::uint32_t));
  std::memmove(t->frames + r + k, t->frames + r, (old_count - r) * sizeof(std::int16_t *));
  std::uint32_t end = r > 0 ? t->ends[r - 1] : 0;
  for (int i = r; i < r + k; ++i) {
    // The slot still holds the pointer moved to r + k. Clearing it makes heap_realloc allocate a
    // new buffer instead of resizing that one.
    t->frames[i] = nullptr;
    track_frame_alloc(t, i, frame_len);
    end += static_cast<std::uint32_t>(frame_len);
    t->ends[i] = end;
  }
  // Frames after the inserted ones keep their lengths; only their ends shift.
  for (int i = r + k; i < t->num_frames; ++i)
    t->ends[i] += static_cast<std::uint32_t>(added);

  // The neighbouring frames fade out and in toward the inserted frames.
  if (r > 0)
    fade_frame(t, r - 1, false);
  if (r + k < t->num_frames)
    fade_frame(t, r + k, true);
}

// An empty or null source yields an empty track, which keeps the sample rate when there is one.
track *track_copy(const track *t) {
  if (t == nullptr || t->num_frames <= 0) {
    track *c = track_new();
    if (t != nullptr)
      c->sample_rate = t->sample_rate;
    return c;
  }
  return track_sub(t, 0, t->num_frames - 1);
}

// Bounds are clamped to the track. Ends are rebased so the copy starts at sample 0, and frames
// without a buffer stay null.
track *track_sub(const track *t, int first, int last) {
  track *s = track_new();
  if (t == nullptr)
    return s;
  s->sample_rate = t->sample_rate;
  first = std::max(first, 0);
  last = std::min(last, t->num_frames - 1);
  if (first > last)
    return s;
  track_resize(s, last - first + 1);
  std::uint32_t base = static_cast<std::uint32_t>(track_frame_start(t, first));
  for (int i = first; i <= last; ++i) {
    s->ends[i - first] = t->ends[i] - base;
    s->frames[i - first] = track_frame_copy(t, i);
  }
  return s;
}

std::int16_t *track_frame_copy(const track *t, int i) {
  if (!valid_frame(t, i) || t->frames[i] == nullptr)
    return nullptr;
  int len = std::max(track_frame_len(t, i), 0);
  auto *c = static_cast<std::int16_t *>(heap_alloc(bytes_for(len, sizeof(std::int16_t))));
  if (len > 0)
    std::memcpy(c, t->frames[i], len * sizeof(std::int16_t));
  return c;
}

// Prints the cumulative ends as the pms list.
void track_print(const track *t) {
  if (t == nullptr)
    return;
  platform::File *out = platform::file_stdout();
  file_printf(out, "num_frames = %d\n", t->num_frames);
  file_printf(out, "sample_rate = %d\n", t->sample_rate);
  file_printf(out, "pms = {");
  for (int i = 0; i < t->num_frames; ++i)
    file_printf(out, i == 0 ? "%u" : ", %u", t->ends[i]);
  file_printf(out, "}\n");
}
