// Pitch-mark tracks: one unit's audio held as a run of pitch frames (the
// samples between two pitch marks), each frame in a buffer of its own so that
// frames can be dropped, doubled or replaced without moving the others.
#pragma once

#include <cstdint>

// A unit's frames. ends[i] is the cumulative end sample (exclusive) of frame
// i, so frame i spans ends[i-1] .. ends[i]-1 with ends[-1] read as 0. Ends
// never decrease, and the buffer of frame i holds at least its length in
// samples. The track owns both arrays and every frame buffer.
struct track {
  std::int32_t sample_rate;
  std::int32_t num_frames;
  std::uint32_t *ends;
  std::int16_t **frames; // a buffer may be null
};

// An empty track (no frames, rate 0).
track *track_new();

// Frees every frame buffer, both arrays and the record; null is ignored.
void track_free(track *t);

// Gives the track n frames: the first min(n, old count) are kept, new ones
// have no buffer and end 0; buffers of dropped frames are freed.
void track_resize(track *t, int n);

// (Re)allocates frame i's buffer to hold the given number of samples; new
// space is zero. An index outside the track is ignored.
void track_frame_alloc(track *t, int i, int samples);

// The first sample of frame i (0 for frame 0).
int track_frame_start(const track *t, int i);

// The length of frame i in samples.
int track_frame_len(const track *t, int i);

// Samples from the start of frame i to the end of frame j.
int track_span_len(const track *t, int i, int j);

// The track's length in samples (the end of its last frame; 0 when empty).
int track_length(const track *t);

// The frame that holds sample position a: 0 for a = 0; otherwise the first
// frame i of 0 .. n-2 whose end is at least a, so a position equal to a
// frame's end gives that frame. -1 for tracks of fewer than two frames and
// for positions in the last frame or beyond.
int track_frame_at(const track *t, int a);

// Inserts m / L frames of L zero samples before frame r, where L is 10 ms at
// the track's rate (a remainder shorter than L is dropped), fades the frame
// before the silence out and the frame after it in. Frames from r on move up;
// their ends rise by the inserted length. Nothing happens when no whole frame
// fits or the track would grow past 2^31 samples.
void track_insert_silence(track *t, int r, int m);

// A deep copy.
track *track_copy(const track *t);

// A new track of copies of frames first..last (clamped to the track), its
// ends counted from the start of frame first.
track *track_sub(const track *t, int first, int last);

// A new process-heap copy of frame i's samples, or null when the frame has no
// buffer. The caller frees it with heap_free.
std::int16_t *track_frame_copy(const track *t, int i);

// Writes the frame count, the rate and the ends to the standard output.
void track_print(const track *t);
