// Waves (16-bit interleaved audio buffers) and audio tags (what happens at a
// sample position of a synthesised wave). Both are owned by their values
// (types 9 and 37).
#pragma once

#include <cstdint>

#include "tavro/core/val.h"

struct wave {
  const char *type;          // name of the sample format; borrowed, null for a new wave
  std::int32_t sample_rate;  // Hz
  std::int32_t num_samples;  // samples per channel
  std::int32_t num_channels; // interleaved in samples
  std::int16_t *samples;     // num_samples * num_channels values, or null
};

// Flags of an audio tag.
enum : std::int32_t {
  AUDIOTAG_PHONE_START = 1,
  AUDIOTAG_WORD_START = 4,
  AUDIOTAG_PHRASE_FIRST_WORD = 8, // only with AUDIOTAG_WORD_START
  AUDIOTAG_WORD_END = 16,
  AUDIOTAG_PHRASE_LAST_WORD = 32, // only with AUDIOTAG_WORD_END
};

struct audiotag {
  const char *segment_name; // borrowed from the segment item's "name"
  char *phone_name;         // owned: the phone's X-SAMPA name, or null
  std::int32_t sample_pos;  // in samples of the synthesised wave
  std::int32_t flags;       // sum of the AUDIOTAG_ flags
  item *token;              // the "Token" item; borrowed
};

// A zero-filled wave: no type, rate 0, no samples, no channels.
wave *wave_create();
// Frees the samples and the record; null is ignored.
void wave_free(wave *w);
// The value type's delete function (type 9).
void wave_free_as_value(void *payload);

// New buffer of n samples of c channels. With an unchanged channel count the
// first min(n, old count) samples are kept and the rest is silent; with
// another channel count the whole buffer is silent. A null wave, a negative
// size or one too large for a heap block ends the process with status -1.
void wave_resize(wave *w, int n, int c);
// The same, but the samples that are not kept are left unset, for callers
// that write each of them before anything reads it.
void wave_resize_uninit(wave *w, int n, int c);

// Multiplies every sample by factor (single precision), truncating toward
// zero and saturating at -32768..32767.
void wave_scale(wave *w, float factor);

// Converts the wave to new_rate through the rate converter with the ratio of
// whole kilohertz (new_rate / 1000 over old rate / 1000), so 22050 Hz to
// 16000 Hz uses 16/22. The result has count * L / M samples, time-aligned
// with the input (the filter's delay is removed), and the exact new rate.
// Returns 0; or -1 with error 6, the wave unchanged, when either rate is
// below 1000 Hz, the channel count is not 1 or 2, or the result would not
// fit one heap block (error 8 for a null wave).
int wave_resample(wave *w, int new_rate);

// A new wave with the same type pointer, rate, count and channels, and a copy
// of the samples.
wave *wave_copy(const wave *w);

// Appends other's samples to w and returns w. Waves of different rates or
// channel counts, or a result too large for a heap block, end the process
// with status -1.
wave *wave_append(wave *w, const wave *other);

// A zero-filled tag.
audiotag *audiotag_create();
// Frees the phone name and the record (not the segment name or the token);
// null is ignored. Also the value type's delete function.
void audiotag_free(audiotag *t);

// Reverses the byte order of each of the n values in place.
void swap16_array(std::int16_t *values, int n);
