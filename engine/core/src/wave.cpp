// Waves and audio tags.
#include "tavro/core/wave.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core_internal.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/rateconv.h"

namespace {

// Bytes of n values of 16 bits, or the end of the process when that is not
// one heap block.
std::int32_t sample_bytes(std::int64_t n) {
  // Both checks end the process instead of returning, so callers never see a bad size; the bound
  // INT32_MAX / 2 keeps n * 2 inside int32_t, and a negative count is refused as well.
  if (n < 0 || n > INT32_MAX / 2)
    core_exit();
  return static_cast<std::int32_t>(n * 2);
}

// Collects converter output into a wave buffer, dropping the first `skip`
// frames (the filter's delay) and anything beyond `room` frames.
struct ResampleSink {
  // Destination buffer, holding room * channels interleaved values.
  std::int16_t *out;
  // Frames still to be discarded; it counts down to zero before anything is stored.
  std::int64_t skip;
  // Frames stored so far; the value is always at most room.
  std::int64_t written;
  std::int64_t room;
  int channels;

  void take(const std::int16_t *values, int n) {
    // Works in whole frames, so a trailing partial frame (n not a multiple of channels) is
    // ignored.
    for (int k = 0; k + channels <= n; k += channels) {
      if (skip > 0) {
        --skip;
        continue;
      }
      // Once the buffer is full, all later frames are dropped, in this call and in any later one.
      if (written == room)
        return;
      std::memcpy(out + written * channels, values + k, static_cast<std::size_t>(channels) * 2);
      ++written;
    }
  }
};

void drain(RateConverter *rc, std::int16_t *stage, int stage_size, ResampleSink &sink) {
  // Keeps pulling until the converter returns zero or a negative count, so each call empties
  // whatever output is ready; each pull is limited to stage_size values.
  for (int n = rateconv_pull(rc, stage, stage_size); n > 0; n = rateconv_pull(rc, stage, stage_size))
    sink.take(stage, n);
}

} // namespace

wave *wave_create() { return static_cast<wave *>(heap_alloc(sizeof(wave))); }

void wave_free(wave *w) {
  if (w == nullptr)
    return;
  heap_free(w->samples);
  heap_free(w);
}

void wave_free_as_value(void *payload) { wave_free(static_cast<wave *>(payload)); }

namespace {

void resize_samples(wave *w, int n, int c, bool silent) {
  if (w == nullptr || n < 0 || c < 0)
    core_exit();
  std::int32_t bytes = sample_bytes(static_cast<std::int64_t>(n) * c);
  // Existing samples are kept only when the channel count is unchanged, because a new count
  // changes the interleaving. Otherwise the old block is freed and a new one is allocated.
  if (c == w->num_channels && w->samples != nullptr) {
    // The block grows or shrinks in place where it can; the kept samples
    // stay as they were.
    w->samples = static_cast<std::int16_t *>(silent ? heap_realloc(w->samples, bytes)
                                                    : heap_realloc_uninit(w->samples, bytes));
  } else {
    heap_free(w->samples);
    w->samples = static_cast<std::int16_t *>(silent ? heap_alloc(bytes) : heap_alloc_uninit(bytes));
  }
  // num_samples counts frames: the buffer holds n * c values.
  w->num_samples = n;
  w->num_channels = c;
}

} // namespace

void wave_resize(wave *w, int n, int c) { resize_samples(w, n, c, true); }
void wave_resize_uninit(wave *w, int n, int c) { resize_samples(w, n, c, false); }

void wave_scale(wave *w, float factor) {
  std::int64_t n = static_cast<std::int64_t>(w->num_samples) * w->num_channels;
  for (std::int64_t i = 0; i < n; ++i) {
    float product = static_cast<float>(w->samples[i]) * factor;
    // A NaN factor makes every product NaN, and such values are written as silence.
    if (std::isnan(product))
      product = 0.0f;
    // Clamps to the int16 range, e.g. 20000 * 2.0 = 40000 becomes 32767. In-range values are
    // truncated toward zero, so -1.5 becomes -1.
    if (product >= 32767.0f)
      w->samples[i] = 32767;
    else if (product <= -32768.0f)
      w->samples[i] = -32768;
    else
      w->samples[i] = static_cast<std::int16_t>(product);
  }
}

// Returns 0 on success; every -1 return leaves w unchanged.
int wave_resample(wave *w, int new_rate) {
  if (w == nullptr) {
    err_set_message(ERR_INVALID_ARG, "wave_resample: no wave");
    return -1;
  }
  if (new_rate < 1000 || w->sample_rate < 1000) {
    err_set_message(ERR_RANGE, "wave_resample: sample rates below 1000 Hz are not supported (%d Hz to %d Hz)",
                    w->sample_rate, new_rate);
    return -1;
  }
  const int C = w->num_channels;
  if (C != 1 && C != 2) {
    err_set_message(ERR_RANGE, "wave_resample: %d channels are not supported", C);
    return -1;
  }
  // Rates are reduced to whole kHz, so 44100 to 22050 Hz gives L = 22 and M = 44, and any
  // remainder below 1000 Hz is dropped. With these values, 1000 frames become 1000 * 22 / 44 =
  // 500.
  const int L = new_rate / 1000, M = w->sample_rate / 1000;
  const std::int64_t frames = static_cast<std::int64_t>(w->num_samples) * L / M;
  // The output must fit one heap block under the same bound that sample_bytes enforces, so the
  // cast to int32_t further down cannot overflow.
  if (frames * C > INT32_MAX / 2) {
    err_set_message(ERR_RANGE, "wave_resample: %d samples at %d Hz are too many at %d Hz", w->num_samples,
                    w->sample_rate, new_rate);
    return -1;
  }
  // An empty wave needs no conversion; only its rate changes.
  if (w->num_samples == 0 || w->samples == nullptr) {
    w->sample_rate = new_rate;
    return 0;
  }
  RateConverter *rc = new_rateconv(L, M, C);
  if (rc == nullptr)
    return -1;

  // Output k of the converter lies (N - 1) / 2 input samples behind input
  // k * M / L; dropping that many output frames aligns the result in time.
  const std::int64_t delay = (static_cast<std::int64_t>(rc->taps - 1) * L + M) / (2 * M);
  auto *out = static_cast<std::int16_t *>(heap_alloc(sample_bytes(frames * C)));
  ResampleSink sink{out, delay, 0, frames, C};
  // The staging buffer holds taps frames per pull.
  const int stage_size = C * rc->taps;
  auto *stage = static_cast<std::int16_t *>(heap_alloc(sample_bytes(stage_size)));

  const std::int64_t total = static_cast<std::int64_t>(w->num_samples) * C;
  for (std::int64_t offset = 0; offset < total;) {
    std::int64_t left = total - offset;
    // The converter may take fewer values than offered, so offset advances by the count it
    // accepted. Draining after each push keeps its output from piling up.
    offset += rateconv_push(rc, w->samples + offset, left < INT_MAX ? static_cast<int>(left) : INT_MAX);
    drain(rc, stage, stage_size, sink);
  }
  // Flushing releases the output still held in the filter, and the drain that follows collects it.
  rateconv_flush(rc);
  drain(rc, stage, stage_size, sink);

  heap_free(stage);
  rateconv_free(rc);
  heap_free(w->samples);
  w->samples = out;
  w->num_samples = static_cast<std::int32_t>(frames);
  w->sample_rate = new_rate;
  return 0;
}

wave *wave_copy(const wave *w) {
  wave *c = wave_create();
  c->type = w->type;
  c->sample_rate = w->sample_rate;
  c->num_samples = w->num_samples;
  c->num_channels = w->num_channels;
  // The samples are duplicated, so the copy owns its own buffer.
  if (w->samples != nullptr) {
    std::int32_t bytes = sample_bytes(static_cast<std::int64_t>(w->num_samples) * w->num_channels);
    c->samples = static_cast<std::int16_t *>(heap_alloc(bytes));
    std::memcpy(c->samples, w->samples, static_cast<std::size_t>(bytes));
  }
  return c;
}

wave *wave_append(wave *w, const wave *other) {
  // A rate or channel mismatch ends the process rather than mixing incompatible data.
  if (w->num_channels != other->num_channels || w->sample_rate != other->sample_rate)
    core_exit();
  std::int64_t count = static_cast<std::int64_t>(w->num_samples) + other->num_samples;
  if (count > INT32_MAX)
    core_exit();
  const std::int64_t old_values = static_cast<std::int64_t>(w->num_samples) * w->num_channels;
  // heap_realloc keeps the existing values; the new space starts at old_values.
  w->samples = static_cast<std::int16_t *>(heap_realloc(w->samples, sample_bytes(count * w->num_channels)));
  // An empty other is skipped, so its samples pointer is never read.
  if (other->num_samples > 0)
    std::memcpy(w->samples + old_values, other->samples,
                static_cast<std::size_t>(other->num_samples) * other->num_channels * 2);
  w->num_samples = static_cast<std::int32_t>(count);
  return w;
}

audiotag *audiotag_create() { return static_cast<audiotag *>(heap_alloc(sizeof(audiotag))); }

void audiotag_free(audiotag *t) {
  if (t == nullptr)
    return;
  heap_free(t->phone_name);
  heap_free(t);
}

// Swaps the two bytes of each of n values in place, e.g. 0x1234 becomes 0x3412. n counts values,
// not frames.
void swap16_array(std::int16_t *values, int n) {
  for (int i = 0; i < n; ++i) {
    auto u = static_cast<std::uint16_t>(values[i]);
    values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((u << 8) | (u >> 8)));
  }
}
