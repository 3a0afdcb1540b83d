// Synthesis sessions and the synthesis loop.
#include <algorithm>
#include <climits>
#include <cstring>

#include "docin.h"
#include "session_state.h"
#include "ssmlint.h"
#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/text.h"
#include "tavro/core/utterance.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"
#include "tavro/platform/last_error.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/rwlock.h"
#include "tavro/sdk/voicelib.h"
#include "txproc.h"

namespace {

// Callback for darray_find: 0 when the stored handle pointer equals the key, so voices are
// compared by identity.
int voice_listed(const void *element, const void *key) {
  return *static_cast<VoiceHandle *const *>(element) == static_cast<const VoiceHandle *>(key) ? 0 : 1;
}

// A voice already in the list is not pushed again.
void add_voice_once(darray *voices, VoiceHandle *voice) {
  if (darray_find(voices, voice, voice_listed) < 0)
    darray_push(voices, &voice);
}

// -1 marks both word offsets as unset for a new or restarted sentence.
void reset_word_offsets(SessionState *s) {
  s->last_word_start = -1;
  s->last_word_end = -1;
}

void drop_utterance(SessionState *s) {
  utt_destroy(s->utt);
  s->utt = nullptr;
}

// Builds the current sentence's utterance and runs the token pipeline with
// its voice; null when the pipeline fails.
utterance *sentence_utterance(SessionState *s) {
  // The sentence's voice is recorded so sdk_synth_step reads parameters from the same voice that
  // built the utterance.
  const token_list *sentence = darray_get<token_list>(s->sentences, s->sentence_index);
  s->sentence_voice = sentence->voice;
  return utt_from_tokens(toklist_to_utterance(sentence), sentence->voice->context->voice_object);
}

// Frees every chunk in the array and empties it, keeping the array itself for the next collection.
void free_pieces(darray *pieces) {
  for (std::uint64_t i = 0; i < darray_count(pieces); ++i)
    sdk_chunk_free(*darray_get<AudioChunk *>(pieces, static_cast<int>(i)));
  darray_clear(pieces);
}

} // namespace

SessionState *sdk_session_state_new() {
  auto *s = static_cast<SessionState *>(heap_alloc(sizeof(SessionState)));
  s->pool = strpool_create();
  s->sentences = toklist_array_new();
  // Both arrays hold pointers and have no element free callback: chunks are freed by free_pieces,
  // and voices are not freed with the session.
  s->pieces = darray_create(sizeof(AudioChunk *), nullptr, nullptr);
  s->voices = darray_create(sizeof(VoiceHandle *), nullptr, nullptr);
  s->input = docin_new();
  reset_word_offsets(s);
  return s;
}

void sdk_session_state_free(SessionState *s) {
  if (s == nullptr)
    return;
  ssmlint_free(s->parser);
  docin_free(s->input);
  darray_free(s->sentences);
  utt_destroy(s->utt);
  // Since the pieces array frees no elements itself, its chunks are freed before the array.
  free_pieces(s->pieces);
  darray_free(s->pieces);
  darray_free(s->voices);
  strpool_free(s->pool);
  heap_free(s);
}

int session_read_document(SessionState *s, const char *input) {
  // The first voice, the one the session was created with, decides the text encoding and the input
  // type.
  VoiceHandle *voice = *darray_get<VoiceHandle *>(s->voices, 0);
  features *f = voice->context->voice_object->feats;
  const char *encoding = feats_param_string(f, "eng_text_encoding", "UTF-8");
  const char *type = feats_param_string(f, "eng_input_type", "");
  // The document length is measured with the function for the configured encoding, UTF-8 by
  // default.
  std::int64_t n = text_length_function(encoding)(input);
  int result;
  // Example: "TEXT/PLAIN" still reads plain text because this test ignores case,
  // "application/ssml+xml" must match exactly, and any other value, including the empty default,
  // goes to docin_read_auto.
  if (text_icmp(type, "text/plain") == 0)
    result = docin_read_plain(s, input, n);
  else if (std::strcmp(type, "application/ssml+xml") == 0)
    result = docin_read_ssml(s, input, n);
  else
    result = docin_read_auto(s, input, n);
  if (result != 0)
    return result;
  // Preparation, the parser and the mark queue are set up only after a successful read; on failure
  // the caller frees the state.
  docin_prepare(s->input, voice);
  s->parser = ssmlint_new(s->input, s->voices, s->sentences, s->pool);
  markq_init(&s->marks, s->input->marks);
  return 0;
}

// Returns a session holding the document read with voice, or null with the error set when an
// argument is null or reading fails.
SynthSession *sdk_session_create(VoiceHandle *voice, const char *input, float /*pacing*/) {
  if (voice == nullptr || input == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return nullptr;
  }
  SessionState *s = sdk_session_state_new();
  darray_push(s->voices, &voice);
  if (session_read_document(s, input) != 0) {
    platform::LastErrorKeeper keep; // the reader's error is the caller's answer
    sdk_session_state_free(s);
    return nullptr;
  }
  auto *session = static_cast<SynthSession *>(heap_alloc(sizeof(SynthSession)));
  session->voice = voice;
  session->state = s;
  return session;
}

// Returns 1 for a null session as well.
int sdk_session_free(SynthSession *session) {
  if (session == nullptr)
    return 1;
  sdk_session_state_free(session->state);
  heap_free(session);
  return 1;
}

// Returns the number of samples produced (up to budget), 0 at the end of the document, or -1 on
// failure. Samples go to destination, into a new chunk with event tags, or are discarded when
// neither applies.
int sdk_synth_step(SynthSession *session, int budget, std::int16_t *destination, AudioChunk **chunk) {
  if (session == nullptr || session->state == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  SessionState *s = session->state;
  wave *w = nullptr;
  val *tags = nullptr;
  for (;;) {
    // Parses more of the document until a sentence exists at the index or the parser has nothing
    // left.
    while (static_cast<std::uint64_t>(s->sentence_index) >= darray_count(s->sentences)) {
      int parsed = ssmlint_parse_more(s->parser);
      if (parsed < 0)
        return -1;
      if (parsed == 0)
        break;
    }
    // The index past every sentence with parsing done means the document is finished; the success
    // code marks 0 as an ordinary end.
    if (static_cast<std::uint64_t>(s->sentence_index) >= darray_count(s->sentences)) {
      err_set_code(ERR_SUCCESS);
      return 0;
    }
    // The utterance is kept across calls, so one sentence can be delivered over several pulls.
    if (s->utt == nullptr)
      s->utt = sentence_utterance(s);
    // A null utterance (pipeline failure) skips the sentence rather than failing the pull.
    if (s->utt != nullptr) {
      features *vf = s->sentence_voice->context->voice_object->feats;
      // The voice's stretch and amplification, defaulting to 1.0, are copied onto the utterance
      // before each pull.
      feats_put_float(s->utt->feats, "duration_stretch", feats_param_float(vf, "duration_stretch", 1.0f));
      feats_put_float(s->utt->feats, "amplify", feats_param_float(vf, "amplify", 1.0f));
      // A unit database that fails ends the pull; the session stays at this
      // sentence, and the error names the database file.
      if (utt_synth_wave_tagged(s->utt, budget, &w, chunk != nullptr ? &tags : nullptr) == SYNTH_FAILED)
        return -1;
      // Samples are ready: leave the loop and keep the sentence for later pulls.
      if (w != nullptr && w->num_samples > 0)
        break;
      // An empty wave is dropped and the sentence is finished; a null wave ends the pull at this
      // sentence when the budget is 0 and finishes the sentence otherwise.
      if (w != nullptr) {
        wave_free(w);
        w = nullptr;
        tval_release(tags);
        tags = nullptr;
      } else if (budget == 0) {
        break;
      }
    }
    // The sentence is finished (or gave nothing at all).
    drop_utterance(s);
    ++s->sentence_index;
    s->samples_in_sentence = 0;
    reset_word_offsets(s);
  }
  int count = w != nullptr ? w->num_samples : 0;
  if (w != nullptr && destination != nullptr) {
    // destination must hold count samples; sdk_synth_to_buffer passes the space left as the
    // budget.
    std::memcpy(destination, w->samples, static_cast<std::size_t>(count) * sizeof(std::int16_t));
    wave_free(w);
  } else if (w != nullptr && chunk != nullptr && budget != 0) {
    *chunk = sdk_chunk_events_begin(s, w, tags);
  } else {
    wave_free(w);
  }
  tval_release(tags);
  // Samples per sentence let sdk_session_skip tell whether the current sentence has started.
  s->samples_in_sentence += count;
  // A zero count clears the error code so callers can tell an ordinary end from a failure.
  if (count == 0)
    err_set_code(ERR_SUCCESS);
  return count;
}

// Fills buffer until n samples are written or the document ends; with n 0, each zero-budget step
// discards its samples and the loop runs until a step returns 0.
int sdk_synth_to_buffer(SynthSession *session, std::int16_t *buffer, int n) {
  // Buffer and n must agree: a positive n needs a buffer, and n 0 needs a null one.
  if (session == nullptr || n < 0 || (n > 0 && buffer == nullptr) || (n == 0 && buffer != nullptr)) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  int written = 0;
  for (;;) {
    int got = n > 0 ? sdk_synth_step(session, n - written, buffer + written, nullptr)
                    : sdk_synth_step(session, 0, nullptr, nullptr);
    if (got < 0)
      return -1;
    // The end of the document returns whatever was written so far; the next call then returns 0.
    if (got == 0)
      return written;
    written += got;
    if (n > 0 && written >= n)
      return written;
  }
}

// Gathers chunks until n samples are collected, with n below 0 meaning no limit (budget -1), and
// merges them into one; null at the end of the document or on failure.
AudioChunk *sdk_synth_chunk(SynthSession *session, int n) {
  if (session == nullptr || session->state == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return nullptr;
  }
  SessionState *s = session->state;
  // n 0 runs one zero-budget step and always returns null.
  if (n == 0) {
    sdk_synth_step(session, 0, nullptr, nullptr);
    return nullptr;
  }
  std::int64_t collected = 0;
  for (;;) {
    AudioChunk *piece = nullptr;
    // Example: n 1000 with 600 already collected gives this step a budget of 400.
    int budget = n < 0 ? -1 : static_cast<int>(n - collected);
    int got = sdk_synth_step(session, budget, nullptr, &piece);
    if (got < 0) {
      // On failure the chunks gathered so far are freed and nothing is returned.
      free_pieces(s->pieces);
      return nullptr;
    }
    if (got == 0) {
      // Marks that no later sound reaches come with the end of the
      // document: after the last samples, or alone in an empty chunk.
      if (markq_has_unreported(&s->marks)) {
        // With no samples gathered, an empty chunk at the voice's sample rate carries the marks
        // alone.
        if (darray_count(s->pieces) == 0) {
          AudioChunk *marks = sdk_chunk_empty(session->voice->sample_rate);
          darray_push(s->pieces, &marks);
        }
        AudioChunk *last =
            *darray_get<AudioChunk *>(s->pieces, static_cast<int>(darray_count(s->pieces) - 1));
        sdk_chunk_add_remaining_marks(last, s, last->sample_count);
      }
      break;
    }
    darray_push(s->pieces, &piece);
    collected += got;
    if (n > 0 && collected >= n)
      break;
  }
  // The pieces are freed after merging in every case.
  AudioChunk *chunk = sdk_chunk_merge(s->pieces);
  free_pieces(s->pieces);
  // Nothing to merge means the document has ended.
  if (chunk == nullptr)
    err_set_code(ERR_SUCCESS);
  return chunk;
}

// Moves n sentences from the current one, clamped at 0 and INT_MAX and, going forward, at the
// number of sentences once parsing is exhausted; returns the distance actually moved.
int sdk_session_skip(SynthSession *session, int n) {
  if (session == nullptr || session->state == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return 0;
  }
  SessionState *s = session->state;
  std::int64_t i = s->sentence_index;
  // The sum is taken in 64 bits, so i + n cannot overflow.
  std::int64_t c = i + n;
  if (n >= 0) {
    c = std::min<std::int64_t>(c, INT_MAX);
    if (n > 0) {
      // Example: at sentence 2 with n 3 in a document of 4 sentences, parsing stops at 4
      // sentences, c becomes 4 and 2 is returned.
      while (static_cast<std::int64_t>(darray_count(s->sentences)) <= c) {
        int parsed = ssmlint_parse_more(s->parser);
        if (parsed < 0)
          return 0;
        if (parsed == 0)
          break;
      }
      c = std::min<std::int64_t>(c, static_cast<std::int64_t>(darray_count(s->sentences)));
    }
  } else if (c < 0) {
    c = 0;
  }
  // With c equal to i, a sentence that has already produced samples restarts through
  // utt_stream_reset; a skip of 0 on an unstarted sentence changes nothing.
  if (c != i || s->samples_in_sentence > 0) {
    if (c == i) {
      utt_stream_reset(s->utt);
    } else {
      drop_utterance(s);
      s->sentence_index = static_cast<std::int32_t>(c);
    }
    s->samples_in_sentence = 0;
    reset_word_offsets(s);
  }
  err_set_code(ERR_SUCCESS);
  return static_cast<int>(c - i);
}

int sdk_session_next_message(SynthSession *session, int *position, int *line, const char **text) {
  if (session == nullptr || session->state == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return 0;
  }
  DocumentInput *d = session->state->input;
  // The warning handed out by the previous call is freed now, so its text pointer stays valid only
  // until the next call.
  diag_free_chain(d->handed_out);
  d->handed_out = nullptr;
  Diagnostic *w = d->warnings;
  if (w == nullptr)
    return 0;
  // Warnings are handed out one per call from the head of the list; 0 is returned when none are
  // left.
  d->warnings = w->next;
  w->next = nullptr;
  d->handed_out = w;
  if (position != nullptr)
    *position = w->position;
  if (line != nullptr)
    *line = w->line;
  if (text != nullptr)
    *text = w->text;
  return w->code;
}

int sdk_session_add_voice(SynthSession *session, VoiceHandle *voice) {
  if (session == nullptr || voice == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return 0;
  }
  darray *voices = session->state->voices;
  // The all-ones pointer value adds every voice of the session's instance, read under the
  // instance's shared lock.
  if (voice == reinterpret_cast<VoiceHandle *>(-1)) {
    SdkInstance *instance = session->voice->instance;
    rwlock_lock_shared(instance->lock);
    for (std::uint64_t k = 0; k < darray_count(instance->voices); ++k)
      add_voice_once(voices, *darray_get<VoiceHandle *>(instance->voices, static_cast<int>(k)));
    rwlock_unlock(instance->lock);
    return 1;
  }
  // A single voice must share the session voice's sample rate and instance.
  if (voice->sample_rate != session->voice->sample_rate) {
    err_set_message(ERR_RANGE, "Voices with different sample rate");
    return 0;
  }
  if (voice->instance != session->voice->instance) {
    err_set_message(ERR_RANGE, "Voices with different TTS instance");
    return 0;
  }
  add_voice_once(voices, voice);
  return 1;
}
