// Synthesis sessions: one input document (plain text or SSML) spoken by one
// voice, pulled as samples or as audio chunks whose events (sentences,
// words, marks, phones) carry byte offsets into the caller's input.
#pragma once

#include <cstdint>

struct wave;
struct SynthSession;
struct VoiceHandle;

// Kinds of chunk events.
enum : std::int32_t {
  CHUNK_EVENT_WORD = 1,
  CHUNK_EVENT_SENTENCE = 2,
  CHUNK_EVENT_MARK = 3,
  CHUNK_EVENT_PHONE = 4,
};

struct ChunkEvent {
  std::int32_t kind;
  const char *text;   // mark: the chunk's copy of its name; phone: its code; else null
  std::int32_t start; // input offsets (word, sentence, mark); 0 for phones
  std::int32_t end;
  std::int32_t sample; // where the event takes effect, within the chunk
};

struct AudioChunk {
  std::int32_t sample_rate;
  std::int32_t sample_count;
  std::int16_t *samples;
  std::int32_t event_count;
  ChunkEvent *events; // in the order they were added
  ::wave *owner;      // owns the samples; null when the chunk owns its sample block
};

// Creates a session on the input (bytes in the voice's "text_encoding",
// plain text or SSML by its "input_type"). The pacing factor is not used.
// Null with the SDK error recorded when the document cannot be read.
SynthSession *sdk_session_create(VoiceHandle *voice, const char *input, float pacing);
// Frees the session; 1 (also for null). Chunks it handed out stay valid.
int sdk_session_free(SynthSession *session);
// Renders up to n samples into the buffer: the number written (0 at the end
// of the document), or -1 with the SDK error (error 8 for a bad
// buffer/count combination). n = 0 with a null buffer prepares the current
// sentence without rendering and returns 0.
int sdk_synth_to_buffer(SynthSession *session, std::int16_t *buffer, int n);
// The next n samples (all the rest when n < 0) with their events; null at
// the end of the document (success recorded) or on failure. n = 0 prepares
// the current sentence and returns null.
AudioChunk *sdk_synth_chunk(SynthSession *session, int n);
// Frees a chunk; null is ignored.
void sdk_chunk_free(AudioChunk *chunk);
// Moves n sentences forward or back: the sentences actually moved, or 0
// on a parse error. A move of 0 replays the current sentence when it has
// started.
int sdk_session_skip(SynthSession *session, int n);
// The code of the next document warning (0 when none is left), its position,
// line and text written to the non-null out-pointers. The text stays valid
// until the next call or the end of the session.
int sdk_session_next_message(SynthSession *session, int *position, int *line, const char **text);
// Adds a voice the document may switch to (-1 cast to a handle: every voice
// of the session's instance); 1, or 0 with error 8 or 6.
int sdk_session_add_voice(SynthSession *session, VoiceHandle *voice);
