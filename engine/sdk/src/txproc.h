// Text to tokens and sentences: the TextProcessor turns text runs and what
// the markup asks for (sentences, paragraphs, breaks, phone strings, audio,
// prosody, say-as, roles, voice changes) into items of a "Token" relation,
// and closes each complete sentence as a token_list on the session's
// sentence list. Every token keeps the input offsets of its text.
#pragma once

#include <cstdint>

#include "tavro/core/darray.h"
#include "tavro/sdk/otext.h"

struct item;
struct relation;
struct strpool;
struct utterance;
struct val;
struct wave;
struct VoiceHandle;

// Prosody factors; 1.0 means unchanged.
struct ProsodyFactors {
  float volume;
  float pitch;
  float rate;
};

// Kinds of token records.
enum : std::int32_t {
  TOKREC_WORD = 0,
  TOKREC_PHONES = 1,
  TOKREC_XSAMPA = 2,
  TOKREC_SILENCE = 3,
  TOKREC_WAVE = 4,
};

// One token of a closed sentence. Texts live in the session's string pool.
struct token_record {
  token_record *previous;
  token_record *next;
  std::int32_t start_pos; // -1 when absent
  std::int32_t end_pos;
  const char *punc; // or null
  const char *whitespace;
  std::int32_t kind;
  union {
    struct {
      float amplify;
      float duration_stretch;
      float pitch_stretch;
    } factors;     // words, phones, xsampa (1.0 when absent)
    float silence; // seconds
    val *wave;     // one reference held
  };
  const char *text; // name, phones or xsampa
  const char *prepunctuation;
  const char *interpret_as;
  const char *interpret_as_format;
  const char *role;
};

// A closed sentence: its tokens, the input span it covers and the voice
// that speaks it.
struct token_list {
  token_record *first;
  token_record *last;
  std::uint32_t span_start;
  std::uint32_t span_end;
  VoiceHandle *voice;
};

// The open sentence: an utterance whose "Token" relation receives tokens.
struct sentence_builder {
  utterance *utt;
  std::uint32_t span_start; // both 0: empty span
  std::uint32_t span_end;
  VoiceHandle *voice;
};

// A say-as reading: what tokens get as "interpret-as" and
// "interpret-as-format" (a null member is not set).
struct SayAsReading {
  const char *interpretation;
  const char *format;
};

struct TextProcessor {
  strpool *pool;                // the session's; texts of closed sentences
  darray *sentences;            // the session's token_list array
  std::int32_t paragraph_depth; // open p elements
  std::int32_t sentence_depth;  // open s elements
  std::int32_t group_depth;     // open say-as and w elements
  std::int32_t punc_from_break; // the last token's punctuation was set by a break
  std::int32_t sentence_end_pending;
  std::int32_t paragraph_end_pending;
  std::int32_t voice_change_pending;
  std::int32_t break_punctuation; // a break decided the punctuation after the last token
  std::uint64_t sentence_length;  // characters counted in the open sentence
  relation *token_relation;       // "Token" of the open sentence
  sentence_builder builder;
  item *last_token;      // newest token other than silences, or null
  std::int32_t last_end; // end offset of the newest token
  VoiceHandle *voice;    // current voice
  std::uint64_t max_sentence;
  std::uint64_t max_word;
  float sentence_pause;  // seconds before every sentence after the first
  float paragraph_extra; // seconds after a sentence that ends a paragraph
  ProsodyFactors default_prosody;
  darray *prosody; // ProsodyFactors
  StringList *interpretations;
  StringList *formats;
  darray *group_sizes; // darray* of int32 sizes, or null, per say-as
  StringList *roles;
  StringBuilder whitespace; // read since the last token
};

// The element destructor of sentence lists: frees every token record.
void toklist_destroy_elem(void *element, std::uint64_t size);
// An empty sentence list (elements are token_list).
darray *toklist_array_new();

// A processor for the session's sentence list and string pool, speaking
// with the voice. Reads "eng_max_sentence", "eng_max_word",
// "eng_sentence_break" and "eng_paragraph_break" from the voice.
TextProcessor *txproc_new(darray *sentences, strpool *pool, VoiceHandle *voice);
// Frees the open sentence, the stacks and the record (not the sentence list).
void txproc_free(TextProcessor *tp);

// A voice change: the open sentence, when it has a token, ends before the
// next token with a comma after its last word.
void txproc_set_voice(TextProcessor *tp, VoiceHandle *voice);
// Adds the text (in the voice's 8-bit encoding) from byte `from` on.
void txproc_text(TextProcessor *tp, const OffsetText *text, std::int64_t from);
// Leading punctuation of text goes to the previous token; returns how many
// bytes the caller skips.
int txproc_attach_punctuation(TextProcessor *tp, const char *text);
// A break: strength null or a name, time in seconds or -1.
void txproc_break(TextProcessor *tp, OtextRange span, const char *strength, float time);
// One phone token: kind 1 the voice's own notation, 2 X-SAMPA.
void txproc_add_phones(TextProcessor *tp, OtextRange span, const char *text, int kind);
// One audio token playing the wave, which the token then owns.
void txproc_add_audio(TextProcessor *tp, OtextRange span, wave *clip);
void txproc_sentence_start(TextProcessor *tp);
void txproc_sentence_end(TextProcessor *tp);
void txproc_paragraph_start(TextProcessor *tp);
void txproc_paragraph_end(TextProcessor *tp);
// Closes the open sentence (also at the end of the document).
void txproc_finish_sentence(TextProcessor *tp);
std::int32_t txproc_last_end(const TextProcessor *tp);

// The prosody stack; the top is the default when the stack is empty.
ProsodyFactors prosody_top(const TextProcessor *tp);
void prosody_push(TextProcessor *tp, ProsodyFactors factors);
void prosody_pop(TextProcessor *tp);

// Pushes the reading (or nulls) and, for the "characters" reading, the
// character-group sizes written in detail (blank-separated positive decimal
// numbers; other words are ignored).
void sayas_push(TextProcessor *tp, const SayAsReading *reading, const char *detail);
void sayas_pop(TextProcessor *tp);
void role_push(TextProcessor *tp, const char *role);
void role_pop(TextProcessor *tp);
void group_enter(TextProcessor *tp);
void group_leave(TextProcessor *tp);

// The default sentence-end rule, used when the voice gives no
// "sentence_boundary_func": 1 when the token ends a sentence.
int token_is_sentence_end(const item *token);
// The voice's rule, or the default: 1 when the token ends a sentence.
int txproc_is_boundary(const TextProcessor *tp, item *token);

// Sentence builder.
void sentb_start(sentence_builder *b, VoiceHandle *voice);
void sentb_init(sentence_builder *b, utterance *u, VoiceHandle *voice);
void sentb_discard(sentence_builder *b);
void sentb_extend_span(sentence_builder *b, std::uint32_t start, std::uint32_t end);
token_list sentb_to_token_list(const sentence_builder *b, strpool *pool);

// Token records.
token_record *tokrec_from_node(const item *token, strpool *pool);
item *tokrec_to_item(const token_record *record, relation *tokens);
void tokrec_free(token_record *record);
void toklist_push(token_list *list, token_record *record);
void toklist_unlink_free(token_list *list, token_record *record);
void toklist_clear(token_list *list);
// A new utterance with a "Token" relation holding one item per record.
utterance *toklist_to_utterance(const token_list *list);
