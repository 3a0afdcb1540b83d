// Sample-rate converter: changes the rate of 16-bit mono or interleaved
// stereo audio by a factor L/M with a polyphase windowed-sinc filter in
// integer arithmetic. The filter's gain is 0.8.
#pragma once

#include <cstdint>

struct RateConverter {
  std::int32_t channels;      // 1 or 2
  std::int32_t up;            // L: interpolation factor
  std::int32_t down;          // M: decimation factor
  double gain;                // 0.8
  std::int32_t taps;          // N: 162, or M * 162 / L when L < M
  double scale;               // 1.0
  double cutoff;              // 0.461, or 0.461 * L / M when L < M
  double window_width;        // 0.0116, or 0.0116 * L / M when L < M
  std::int32_t *coefficients; // L rows of N taps, 16.16 fixed point
  std::int32_t *input;        // channels * (N - 1) history values, then up to channels * N new ones
  std::int32_t available;     // new input values after the history
  std::int32_t read_offset;   // start of the next filter window in input
  std::int32_t phase;         // 0 .. L-1
  std::int32_t *block;        // output values of the current block
  std::int32_t block_count;   // values in block
  std::int32_t pending_zeros; // flush zeros not yet fed to the filter
  std::int32_t flushed;       // 1 after rateconv_flush
};

// A converter from rate M to rate L (small integers, e.g. kHz). Channels
// other than 1 or 2 write "new_rateconv: channels must be 1 or 2" to the
// standard error stream and end the process with status -1. Factors below 1,
// or tables too large for one heap block, give null with error 6.
RateConverter *new_rateconv(int up, int down, int channels);

// Copies as many of the n interleaved values as fit after the pending input
// (whole frames only); returns the number taken.
int rateconv_push(RateConverter *rc, const std::int16_t *samples, int n);

// Runs the filter over the pushed input. Returns 0 when it needs more input;
// otherwise one full block of channels * taps values, of which at most max
// are written (the rest of the block is dropped, so callers offer room for a
// whole block). After rateconv_flush the last, partial block is returned
// once the input is used up. Values are saturated to 16 bits.
int rateconv_pull(RateConverter *rc, std::int16_t *dest, int max);

// Feeds channels * (taps - 1) zero values after the input, so the last real
// input passes through the filter; pull until 0 afterwards.
void rateconv_flush(RateConverter *rc);

// Null is ignored.
void rateconv_free(RateConverter *rc);
