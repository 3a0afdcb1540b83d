// Wave synthesis: turns an utterance with timed segments into 16-bit mono
// samples on demand. Word groups (up to a pause) get "Unit" items, unit
// selection chooses database units for them, and the units are read from the
// unit database, changed in pitch, duration and volume, and joined by
// pitch-synchronous overlap-add; silence and audio tokens are inserted. Each
// call hands out at most a budget of samples with records of the segment and
// token boundaries that fell in them; the state lives in the utterance
// feature "streamer" (value type "wavesynth").
#pragma once

#include <cstdint>

#include "tavro/core/unitsel.h"
#include "tavro/core/val.h"

struct item;
struct track;
struct utterance;
struct wave;
struct VoxStream;

// A boundary inside the rendered audio.
//   segment boundary: {segment, null, 0, position}: the segment (an item of
//     "Segment") ends at that sample and the next one starts there;
//   token span: {null, token, start, end}: a silence or audio token (an item
//     of "Token") occupies start .. end.
// Positions count from the start of the utterance while the record waits in
// the state; handed out, they count from the start of the returned wave (a
// segment boundary's start stays 0).
struct wavesynth_record {
  item *segment;
  item *token;
  std::int32_t start;
  std::int32_t sample;
  wavesynth_record *next;
};

struct wavesynth {
  VoxStream *stream;              // reader of the voice's unit database
  item *token;                    // next Token whose units are still to be made; null when all are made
  item *render;                   // next Unit item to render
  wave *output;                   // rendered samples (mono, the database's rate)
  std::int32_t ready;             // complete samples at the front of output, not yet handed out
  std::int32_t pending;           // overlap tail kept after ready (the last pitch frame of the last unit)
  std::int32_t total;             // samples completed since the utterance started
  wavesynth_record *records;      // boundaries not yet handed out, in order
  UnitLattice *lattice;           // the current group's lattice while it is searched
  item *attach;                   // next Unit item to receive a selected unit
  wavesynth_record **records_end; // where the next record is linked; null means &records, so a
                                  // zero-filled wavesynth is valid
  dpdb_lookup diphones;           // finds the units' diphones; made for the database on first use
};

// What a pull of the wave synthesis gave.
enum : int {
  SYNTH_FAILED = -1, // the unit database failed; the SDK error says why
  SYNTH_DONE = 0,    // nothing (left) to hand out
  SYNTH_SAMPLES = 1, // a wave with samples
};

// Renders the utterance: at most budget samples (budget < 0: the whole
// utterance; 0: prepares the first group's units and renders nothing) into
// *out, a wave of the caller's; so is the chain of boundary records put in
// *records when records is not null (null when none is due; without records
// they are freed). With the utterance feature "resample_wave" (an integer
// rate) the wave is resampled to that rate and the records' positions scaled
// to match.
//
// SYNTH_DONE (*out null) when nothing is ready: the utterance has no
// "diphonedb" or no "voxdb", or every sample has been handed out.
// SYNTH_FAILED (*out null) when the unit database cannot be opened for
// reading or a unit the selection chose cannot be read or decoded: the SDK
// error recorded then names the database file and the byte offset (see
// voxdb_stream_open and voxdb_read_unit). No unit is ever skipped; the
// samples rendered before it in the same call are not handed out, and every
// later pull fails the same way.
//
// A unit is rendered only once the choice of the unit after it is known, so
// pulls with any budgets concatenate to the samples of one unbudgeted call.
int utt_synth_pull(utterance *u, int budget, wave **out, wavesynth_record **records);

// utt_synth_pull's wave, or null for both SYNTH_DONE and SYNTH_FAILED (a
// caller that must tell them apart uses utt_synth_pull).
wave *utt_synth_wave(utterance *u, int budget, wavesynth_record **records);

// The utterance's state, created on first use: a stream on the utterance's
// "voxdb", an empty output at its rate, the token cursor at the first
// "Token" item. Null when there is no "voxdb" or no stream can be opened
// (the SDK error recorded then, see voxdb_stream_open).
wavesynth *wavesynth_get(utterance *u);

// Frees the lattice, closes the stream, frees the output and every record
// still held; null is ignored. Also the value type's delete function.
void wavesynth_free(wavesynth *ws);

// Frees a chain of records; null is ignored.
void wavesynth_records_free(wavesynth_record *records);

// Renders Unit items from the render cursor until budget samples are ready
// (budget < 0: until no unit is left), stopping at a unit whose diphone, or
// whose successor's diphone, is still to be selected. Items without a
// diphone in the table are passed over. 1 on success; 0 when a unit cannot be
// read or decoded (the SDK error recorded, the render cursor left on that
// unit).
int wavesynth_render(wavesynth *ws, int budget);

// Hands out up to budget ready samples (all when budget <= 0) as a new wave
// at the output's rate, and the records that lie inside them (see
// utt_synth_wave for records). Null when nothing is ready.
wave *wavesynth_cut(wavesynth *ws, int budget, wavesynth_record **records);

// Writes count samples (zeros when samples is null) at the ready position,
// over any pending tail; ready and total grow by count and no tail remains.
void wavesynth_append(wavesynth *ws, const std::int16_t *samples, int count);

// Adds a unit's frames 0 .. n-2 after the ready samples, its first frame
// cross-faded with the pending tail (only the faded samples are written).
// keep_tail 1 keeps the last frame as the new pending tail; 0 drops it (the
// next unit continues the recording).
void wavesynth_add_track(wavesynth *ws, const track *t, int keep_tail);

// Append a segment boundary or a token span to the state's records.
void wavesynth_record_boundary(wavesynth *ws, item *segment, int sample);
void wavesynth_record_span(wavesynth *ws, item *token, int start, int end);

// Changes the frames a..b of a unit's track for the segment the daughter
// stands for, in place, and returns the track. A "pau" segment is fitted to
// its predicted share of the pause (with silent 10 ms frames inserted in the
// middle when the pause is longer than the recorded half); any other segment
// gets the pitch, duration and volume factors of its token times the
// utterance's ("pitch_stretch", "duration_stretch", "amplify").
track *unit_render_half(item *daughter, track *t, int a, int b);
