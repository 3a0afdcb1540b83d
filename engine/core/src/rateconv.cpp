// Polyphase windowed-sinc sample-rate converter.
#include "tavro/core/rateconv.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core_internal.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/plat.h"

namespace {

constexpr double kTwoPi = 6.283185307;
constexpr double kPi = 3.1415926535;
// The tap count when up >= down. When downsampling it grows by down / up, so up 1 and down 2 give
// 324 taps.
constexpr int kBaseTaps = 162;

std::int32_t *alloc_values(std::int64_t n) {
  return static_cast<std::int32_t *>(heap_alloc(static_cast<std::int32_t>(n * 4)));
}

// Builds one row of N taps per phase p, offset by the fraction (p*M mod L)/L. For L = 2 and M = 3,
// phase 1 has the fraction 0.5. Each tap is a Gaussian window times a sinc, scaled by
// 2*cutoff*gain and by 65536 into 16-bit fixed point. fmod keeps the sine's argument small.
void make_coefficients(RateConverter *rc) {
  const int L = rc->up, M = rc->down, N = rc->taps;
  const double fc = rc->cutoff, g = rc->window_width;
  for (int p = 0; p < L; ++p) {
    double frac = static_cast<double>((static_cast<std::int64_t>(p) * M) % L) / L;
    for (int i = 0; i < N; ++i) {
      double t = (frac + (N - 1) / 2.0 - i) * rc->scale;
      double a = kTwoPi * fc * t;
      double sinc = std::fabs(a) < 1e-50 ? 1.0 : std::sin(std::fmod(a, kTwoPi)) / a;
      double w = 2.0 * g * t;
      double window = std::exp(-kPi * w * w);
      rc->coefficients[static_cast<std::int64_t>(p) * N + i] =
          static_cast<std::int32_t>(window * sinc * 2.0 * fc * rc->gain * 65536.0);
    }
  }
}

std::int16_t saturate16(std::int64_t v) {
  if (v > 32767)
    return 32767;
  if (v < -32768)
    return -32768;
  return static_cast<std::int16_t>(v);
}

// Hands out the current block: at most max values, the rest dropped.
int emit_block(RateConverter *rc, std::int16_t *dest, int max) {
  // block_count is reset even when values beyond max are dropped.
  int n = rc->block_count < max ? rc->block_count : max;
  for (int k = 0; k < n; ++k)
    dest[k] = saturate16(rc->block[k]);
  rc->block_count = 0;
  return n;
}

} // namespace

// A bad channel count ends the process through core_exit. Factors below 1 set ERR_RANGE and return
// null. Downsampling lowers the cutoff and the window width by up / down.
RateConverter *new_rateconv(int up, int down, int channels) {
  if (channels != 1 && channels != 2) {
    sdk_log("new_rateconv: channels must be 1 or 2");
    core_exit();
  }
  if (up < 1 || down < 1) {
    err_set_message(ERR_RANGE, "new_rateconv: conversion factors must be at least 1 (%d/%d)", up, down);
    return nullptr;
  }
  std::int64_t taps = up < down ? static_cast<std::int64_t>(down) * kBaseTaps / up : kBaseTaps;
  std::int64_t table = static_cast<std::int64_t>(up) * taps;
  // Table and buffer sizes are checked against the 32-bit byte limit before anything is allocated.
  if (table * 4 > INT32_MAX || taps * 2 * channels * 4 > INT32_MAX) {
    err_set_message(ERR_RANGE, "new_rateconv: factors %d/%d need too large a filter", up, down);
    return nullptr;
  }
  auto *rc = static_cast<RateConverter *>(heap_alloc(sizeof(RateConverter)));
  rc->channels = channels;
  rc->up = up;
  rc->down = down;
  rc->gain = 0.8;
  rc->taps = static_cast<std::int32_t>(taps);
  rc->scale = 1.0;
  rc->cutoff = 0.461;
  rc->window_width = 0.0116;
  if (up < down) {
    rc->cutoff = 0.461 * up / down;
    rc->window_width = 0.0116 * up / down;
  }
  rc->coefficients = alloc_values(table);
  // Per channel, the input buffer holds N - 1 history values and room for up to N new ones.
  rc->input = alloc_values(static_cast<std::int64_t>(channels) * (2 * taps - 1));
  rc->block = alloc_values(static_cast<std::int64_t>(channels) * taps);
  make_coefficients(rc);
  return rc;
}

// Takes only as much as fits, trimmed to whole channel frames. With 2 channels, room 7 and n 10,
// it takes 6. The return value is the count consumed, and the rest must be pushed again after
// pulling.
int rateconv_push(RateConverter *rc, const std::int16_t *samples, int n) {
  const int C = rc->channels;
  const int history = C * (rc->taps - 1);
  int room = C * rc->taps - rc->available;
  int take = n < room ? n : room;
  take -= take % C;
  std::int32_t *to = rc->input + history + rc->available;
  for (int k = 0; k < take; ++k)
    to[k] = samples[k];
  rc->available += take;
  return take > 0 ? take : 0;
}

// Produces outputs while a full N-frame window fits in the buffered input. Each output per channel
// is a dot product with the current phase's taps, shifted down 16 bits to undo the fixed-point
// scale. It returns once a block of C*N values is full. It returns 0 when more input is needed,
// and returns a partial block only after a flush.
int rateconv_pull(RateConverter *rc, std::int16_t *dest, int max) {
  const int C = rc->channels;
  if (C != 1 && C != 2) {
    sdk_log("filtering_on_buffers: only 1 or 2 channels supported!");
    core_exit();
  }
  const int L = rc->up, M = rc->down, N = rc->taps;
  const int history = C * (N - 1);
  for (;;) {
    const int b = history + rc->available;
    for (;;) {
      // The window start for this phase. With L = 2 and M = 3, phase 1 starts 1 frame later (3/2
      // truncated).
      int base = static_cast<int>(static_cast<std::int64_t>(rc->phase) * M / L);
      int w = rc->read_offset + C * base;
      if (w + C * N > b)
        break;
      const std::int32_t *taps = rc->coefficients + static_cast<std::int64_t>(rc->phase) * N;
      for (int ch = 0; ch < C; ++ch) {
        const std::int32_t *x = rc->input + w + ch;
        std::int64_t sum = 0;
        for (int i = 0; i < N; ++i)
          sum += static_cast<std::int64_t>(x[C * i]) * taps[i];
        rc->block[rc->block_count++] = static_cast<std::int32_t>(sum >> 16);
      }
      // After L phases the window has moved M input frames.
      if (++rc->phase == L) {
        rc->phase = 0;
        rc->read_offset += C * M;
      }
      if (rc->block_count == C * N)
        return emit_block(rc, dest, max);
    }
    // Out of input: keep the last history-length values as the new history.
    int used = b - history;
    // The last history-length values move to the front, and read_offset drops by the same amount
    // to stay aligned.
    std::memmove(rc->input, rc->input + used, static_cast<std::size_t>(history) * 4);
    rc->read_offset -= used;
    rc->available = 0;
    // Zeros queued by a flush are fed in chunks of at most C*N values, which always fits.
    if (rc->pending_zeros > 0) {
      int k = rc->pending_zeros < C * N ? rc->pending_zeros : C * N;
      std::memset(rc->input + history, 0, static_cast<std::size_t>(k) * 4);
      rc->available = k;
      rc->pending_zeros -= k;
      continue;
    }
    if (rc->flushed && rc->block_count > 0)
      return emit_block(rc, dest, max);
    return 0;
  }
}

// Queues N - 1 zero frames so the final samples pass through the whole filter. Each call adds more
// zeros.
void rateconv_flush(RateConverter *rc) {
  rc->pending_zeros += rc->channels * (rc->taps - 1);
  rc->flushed = 1;
}

void rateconv_free(RateConverter *rc) {
  if (rc == nullptr)
    return;
  heap_free(rc->coefficients);
  heap_free(rc->input);
  heap_free(rc->block);
  heap_free(rc);
}
