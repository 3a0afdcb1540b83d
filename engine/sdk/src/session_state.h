// The state of a synthesis session, the mark cursor, the event tags of the
// wave synthesis and the building of audio chunks from them.
#pragma once

#include <cstdint>

#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "tavro/sdk/session.h"

struct audiotag;
struct item;
struct utterance;
struct val;
struct wave;
struct DocumentInput;
struct MarkRecord;
struct SsmlInterpreter;
struct wavesynth_record;

// The document's marks in order and the next one not yet reported.
struct markq {
  darray *marks; // MarkRecord, borrowed from the DocumentInput
  std::int32_t next;
};

struct SessionState {
  strpool *pool;                    // texts made while reading the document
  darray *sentences;                // token_list, in document order
  std::int32_t sentence_index;      // current sentence; the count when the document is done
  utterance *utt;                   // the current sentence while it is rendered
  VoiceHandle *sentence_voice;      // the voice that speaks the current sentence
  std::int64_t samples_in_sentence; // handed out for the current sentence; 0: not started
  DocumentInput *input;
  SsmlInterpreter *parser;
  markq marks;
  std::int32_t last_word_start; // offsets of the last word event
  std::int32_t last_word_end;
  darray *pieces; // AudioChunk* collected by one sdk_synth_chunk call
  darray *voices; // VoiceHandle*; the first is the session's voice
};

struct SynthSession {
  VoiceHandle *voice;
  SessionState *state;
};

SessionState *sdk_session_state_new();
void sdk_session_state_free(SessionState *s);
// Reads the session's input, prepares the document, creates the
// interpreter and starts the mark cursor: 0, or the reader's failure (the
// SDK error recorded).
int session_read_document(SessionState *s, const char *input);

// One step of the synthesis loop: at most budget samples (any when < 0; 0
// prepares the current sentence) into destination, or as a chunk with
// events into *chunk. Samples produced, 0 at the end, -1 on error.
int sdk_synth_step(SynthSession *session, int budget, std::int16_t *destination, AudioChunk **chunk);

void markq_init(markq *q, darray *marks);
// The next unreported mark when its position is at most offset (and moves
// on), else null.
const MarkRecord *markq_next_due(markq *q, std::int32_t offset);
int markq_has_unreported(const markq *q);

// One rendering step (utt_synth_pull) with its event tags, in rendering
// order: a list value of audiotag atoms (null when there is none). The
// outcome is utt_synth_pull's: SYNTH_FAILED when the voice's unit database
// fails, with the SDK error naming the file.
int utt_synth_wave_tagged(utterance *u, int budget, wave **out, val **tags);
// Tags for one boundary record of the wave synthesis, prepended to *tags.
void utt_tag_segment_boundary(item *segment, std::int32_t position, val **tags);
void utt_tag_token_span(item *token, std::int32_t start, std::int32_t end, val **tags);
// Rewinds the utterance's rendering to its first unit.
void utt_stream_reset(utterance *u);

// The chunk of one step: sample data from the wave (which it owns), the
// sentence's opening events on its first chunk, then the tags' events.
AudioChunk *sdk_chunk_events_begin(SessionState *s, wave *w, const val *tags);
void sdk_chunk_add_item_events(AudioChunk *chunk, SessionState *s, const audiotag *tag);
// Adds every mark still unreported, at the given sample.
void sdk_chunk_add_remaining_marks(AudioChunk *chunk, SessionState *s, std::int32_t sample);
// A chunk holding no samples.
AudioChunk *sdk_chunk_empty(std::int32_t sample_rate);
// One chunk of the pieces (a darray of AudioChunk*): null for none, the only
// piece taken out of the list, or a new chunk of all of them.
AudioChunk *sdk_chunk_merge(darray *pieces);

// The one-letter event code of an X-SAMPA phone, or null.
const char *xsampa_event_code(const char *phone);
