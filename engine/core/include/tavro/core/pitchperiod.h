// Pitch-period signal operations on tracks: pitch by resampling each period,
// duration by dropping or repeating whole periods with cross-fades, volume by
// scaling samples, and the raised-cosine cross-fade that also joins units.
// Frame ranges a..b are inclusive and clamped to the track.
#pragma once

#include <cstdint>

struct track;

// The falling half of a raised cosine at x = j / n (0 <= x <= 1), from a
// 17-point table with linear interpolation: 1 at x = 0, 0 at x = 1. x is
// clamped to 0..1; n <= 0 gives 1.
float fade_weight(int j, int n);

// Cross-fades from prev into the tail of next: with m = min(prev_count,
// next_count), prev[j] becomes a mix that starts fully on prev's samples and
// ends almost fully on the last m samples of next. Writes prev[0 .. m-1]
// only; returns m (0 for negative counts).
int crossfade_into(std::int16_t *prev, int prev_count, const std::int16_t *next, int next_count);

// Scales the pitch period of frames a..b by x: x > 1 repeats samples (longer
// periods, lower pitch), x < 1 drops samples. Other frames, x = 1 and x that
// is not a positive number leave the track unchanged. Returns the track's new
// total length divided by its old one (1 for an empty track).
float track_pitch_scale(track *t, int a, int b, float x);

// Multiplies every sample of frames a..b by x, truncated and clipped to
// -32766 .. 32766.
void track_amplify(track *t, int a, int b, float x);

// One stretch pass with x in [0.5, 2]: for x < 1 merges neighbouring frames
// (a cross-fade of one into the next), for x > 1 inserts a cross-faded frame
// after a frame, wherever that brings the length ratio of a..b closer to x.
// Returns the new length of the range divided by its old length.
float track_stretch_step(track *t, int a, int b, float x);

// Stretches the duration of frames a..b by x in passes of at most a factor
// of two, until the nominal progress reaches x within a small tolerance or a
// pass limit is met. x = 1 or not a number does nothing; x <= 0 shrinks as far
// as the pass limit allows. Returns the product of the achieved ratios.
float track_duration_stretch(track *t, int a, int b, float x);

// Stretches frames a..b toward a length of m samples; returns their new
// length (0 when the range is empty, which is left unchanged).
int track_fit_len(track *t, int a, int b, int m);
