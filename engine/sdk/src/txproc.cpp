// Text to tokens and sentences.
#include "txproc.h"

#include <algorithm>
#include <cstring>

#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/tokenstream.h"
#include "tavro/core/utterance.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/platform/numbers.h"
#include "tavro/sdk/voicelib.h"

namespace {

// Default cap on the counted characters of one open sentence, used when the voice's
// "eng_max_sentence" is missing or not positive.
constexpr std::uint64_t kDefaultMaxSentence = 1000;
// Default cap on the bytes of one word token; txproc_new also lowers it to the sentence cap when
// that is smaller.
constexpr std::uint64_t kDefaultMaxWord = 100;
constexpr float kDefaultSentenceBreak = 0.4f;
constexpr float kDefaultParagraphBreak = 0.65f;
// Seconds of silence for a bare break (no strength, no time) whose last token's punctuation cannot
// be raised.
constexpr float kBareBreakSilence = 0.2f;
constexpr const char *kSentenceEnders = ".!?";
// Punctuation endings that already count as a pause, so comma_unless_paused leaves them alone.
constexpr const char *kPauseMarks = ".!?,;:";
// Post-punctuation default for the token stream, and the run of leading bytes
// txproc_attach_punctuation moves onto the previous token.
constexpr const char *kPunctuation = ".,:;!?";

features *voice_feats(VoiceHandle *voice) { return voice->context->voice_object->feats; }

// Tests only the last byte; a null or empty text never matches.
bool ends_with_one_of(const char *text, const char *set) {
  std::size_t n = text != nullptr ? std::strlen(text) : 0;
  return n > 0 && std::strchr(set, text[n - 1]) != nullptr;
}

// Returns "" rather than null when the feature is absent, so callers can test the first byte
// directly.
const char *punc_of(const item *token) {
  return itm_has_feature(token, "punc") ? itm_feat_string(token, "punc") : "";
}

// The token's punctuation becomes "," unless it already ends with a pause.
void comma_unless_paused(item *token) {
  if (token != nullptr && !ends_with_one_of(punc_of(token), kPauseMarks))
    itm_put_string(token, "punc", ",");
}

// The token's punctuation becomes "." unless it already ends a sentence.
void punc_ensure_period(item *token) {
  if (token != nullptr && !ends_with_one_of(punc_of(token), kSentenceEnders))
    itm_put_string(token, "punc", ".");
}

// True only when no s element and no say-as or w group is open; only then can punctuation, an
// empty line or a strong break end a sentence on its own.
bool outside_groups(const TextProcessor *tp) { return tp->sentence_depth == 0 && tp->group_depth == 0; }

// Raises a bare break's punctuation: none -> ",", a comma, colon or
// semicolon -> "."; 0 when nothing changed.
int punc_raise(item *token) {
  // Example: "" becomes ",", ";" becomes ".", while "!" or "." is left and 0 is returned, so
  // txproc_break then adds a silence instead.
  const char *p = punc_of(token);
  if (*p == '\0') {
    itm_put_string(token, "punc", ",");
    return 1;
  }
  if (ends_with_one_of(p, ",:;")) {
    itm_put_string(token, "punc", ".");
    return 1;
  }
  return 0;
}

// Only factors that differ from 1.0 are written. A rate of 2.0 gives duration_stretch 0.5, and the
// rate is floored at 0.05 so the stretch is at most 20. Pitch is clamped to [0.9, 1.1] first, so
// pitch 2.0 gives about 0.909.
void set_prosody_features(const TextProcessor *tp, item *token) {
  ProsodyFactors p = prosody_top(tp);
  if (p.volume != 1.0f)
    itm_put_float(token, "amplify", p.volume);
  if (p.rate != 1.0f)
    itm_put_float(token, "duration_stretch", 1.0f / std::max(p.rate, 0.05f));
  if (p.pitch != 1.0f)
    itm_put_float(token, "pitch_stretch", 1.0f / std::clamp(p.pitch, 0.9f, 1.1f));
}

// An empty stack gives null, and so does a null entry, which sayas_push pushes when a reading
// lacks a member.
const char *top_or_null(const StringList *list) {
  return list->count > 0 ? list->items[list->count - 1] : nullptr;
}

std::uint64_t text_length(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

const char *feat_or_null(const item *token, const char *name) {
  return itm_has_feature(token, name) ? itm_feat_string(token, name) : nullptr;
}

// Characters a remaining token counts towards the sentence length.
std::uint64_t counted_length(const item *token) {
  return text_length(feat_or_null(token, "name")) + text_length(feat_or_null(token, "phones")) +
         text_length(feat_or_null(token, "xsampa")) + 1;
}

// A silence token that the processor adds on its own (between sentences and
// after paragraphs): no offsets and no whitespace.
void append_automatic_silence(TextProcessor *tp, float seconds) {
  // It is not made last_token and adds nothing to sentence_length, so it never takes part in
  // punctuation changes or the length limit.
  item *s = rel_append(tp->token_relation, nullptr);
  itm_put_string(s, "name", "");
  itm_put_int(s, "start_pos", -1);
  itm_put_int(s, "end_pos", -1);
  itm_put_string(s, "punc", "");
  itm_put_float(s, "silence", seconds);
}

// With an utterance (the part split off a long sentence), the builder takes it over; without one,
// it starts a fresh utterance. The cached relation must be fetched again afterwards, because the
// old one belonged to the discarded utterance.
void restart_builder(TextProcessor *tp, utterance *u) {
  if (u != nullptr)
    sentb_init(&tp->builder, u, tp->voice);
  else
    sentb_start(&tp->builder, tp->voice);
  tp->token_relation = utt_relation_get(tp->builder.utt, "Token");
}

void close_into_list(TextProcessor *tp) {
  // The list is pushed by value and its records' strings go to the session pool; the builder's
  // utterance stays with the builder, so callers discard it next.
  token_list list = sentb_to_token_list(&tp->builder, tp->pool);
  darray_push(tp->sentences, &list);
}

// Splits the open sentence after its last punctuated token when the next
// token would make it too long; closes it when that is not enough.
void txproc_limit_sentence(TextProcessor *tp, std::uint64_t n) {
  // n is the next token's counted length. Example: with a cap of 1000, a length of 995 and n 6,
  // 995 + 6 exceeds 1000, so a split is tried.
  if (tp->sentence_length + n <= tp->max_sentence)
    return;
  // Walks back from the tail to the newest token with non-empty punctuation; silences have "" and
  // are passed over.
  item *cut = rel_tail(tp->token_relation);
  while (cut != nullptr && *punc_of(cut) == '\0')
    cut = itm_prev(cut);
  if (cut != nullptr) {
    // Where the last token lies after the cut, its copy takes its place.
    int last_index = -1;
    int k = 0;
    // Records last_token's position among the tokens after the cut, because the split moves those
    // tokens into a new utterance and the old item pointers stop being valid.
    for (item *i = itm_next(cut); i != nullptr; i = itm_next(i), ++k) {
      if (i == tp->last_token)
        last_index = k;
    }
    utterance *rest = utt_split_after_token(cut);
    if (rest != nullptr) {
      // The tokens up to the cut are closed as a sentence first; the rest becomes the open
      // sentence, and its length is recounted from its tokens.
      close_into_list(tp);
      sentb_discard(&tp->builder);
      restart_builder(tp, rest);
      tp->last_token = nullptr;
      tp->sentence_length = 0;
      k = 0;
      for (item *i = rel_head(tp->token_relation); i != nullptr; i = itm_next(i), ++k) {
        if (k == last_index)
          tp->last_token = i;
        tp->sentence_length += counted_length(i);
      }
    }
  }
  // When no punctuated token exists, the split yields nothing, or the rest is still too long, the
  // whole open sentence is closed instead.
  if (tp->sentence_length + n > tp->max_sentence)
    txproc_finish_sentence(tp);
}

void txproc_strip_final_dots(const TextProcessor *tp, item *token) {
  // Only for tokens whose punctuation ends in a dot and which the boundary rule calls a sentence
  // end.
  if (!itm_has_feature(token, "punc") || !txproc_is_boundary(tp, token))
    return;
  const char *p = itm_feat_string(token, "punc");
  std::size_t n = std::strlen(p);
  if (n == 0 || p[n - 1] != '.')
    return;
  // All trailing dots go, not just one: "?.." becomes "?" and "..." becomes "".
  while (n > 0 && p[n - 1] == '.')
    --n;
  char *kept = text_dup_n(p, static_cast<std::int64_t>(n));
  itm_put_string(token, "punc", kept);
  heap_free(kept);
}

// Starts a token: closes a pending sentence, keeps the open one within its
// length limit, puts the pause before every sentence after the first, and
// hands the token the whitespace read before it. n is the token's length + 1.
item *txproc_open_token(TextProcessor *tp, std::uint64_t n) {
  // A pending end is handled before the new token exists, so the token starts the next sentence.
  // With a voice change also pending, the old sentence's last token first gets a comma unless it
  // already pauses.
  if (tp->sentence_end_pending) {
    if (tp->voice_change_pending) {
      comma_unless_paused(tp->last_token);
      tp->voice_change_pending = 0;
    }
    txproc_finish_sentence(tp);
  } else {
    // Inside an s or group element, a boundary dot left on the previous token is stripped once
    // another token follows, unless a break set that punctuation.
    if (!outside_groups(tp) && !tp->punc_from_break && tp->last_token != nullptr)
      txproc_strip_final_dots(tp, tp->last_token);
    if (n > 0 && rel_head(tp->token_relation) != nullptr)
      txproc_limit_sentence(tp, n);
  }
  // Only a sentence after at least one closed sentence, and only while the open sentence is still
  // empty, gets the leading pause; the first sentence of the document gets none.
  if (darray_count(tp->sentences) > 0 && rel_head(tp->token_relation) == nullptr && tp->sentence_pause > 0.0f)
    append_automatic_silence(tp, tp->sentence_pause);
  // The break's hold on the punctuation lasts only until the next token opens.
  tp->punc_from_break = 0;
  item *token = rel_append(tp->token_relation, nullptr);
  // The whitespace gathered since the previous token moves onto this token and the buffer empties;
  // with nothing gathered the data is null and "" is stored.
  itm_put_string(token, "whitespace", tp->whitespace.data != nullptr ? tp->whitespace.data : "");
  sbuf_clear(&tp->whitespace);
  return token;
}

void txproc_add_word(TextProcessor *tp, const char *name, const char *prepunctuation, const char *punc,
                     std::int32_t start, std::int32_t end) {
  std::uint64_t length = std::strlen(name);
  item *token = txproc_open_token(tp, length + 1);
  itm_put_string(token, "name", name);
  if (prepunctuation != nullptr)
    itm_put_string(token, "prepunctuation", prepunctuation);
  itm_put_string(token, "punc", punc);
  itm_put_int(token, "start_pos", start);
  itm_put_int(token, "end_pos", end);
  set_prosody_features(tp, token);
  if (const char *v = top_or_null(tp->interpretations))
    itm_put_string(token, "interpret-as", v);
  if (const char *v = top_or_null(tp->formats))
    itm_put_string(token, "interpret-as-format", v);
  if (const char *v = top_or_null(tp->roles))
    itm_put_string(token, "role", v);
  // Outside s and group elements, a word that ends a sentence does not close it at once: the end
  // waits until the next token opens, so punctuation attached later can still join it.
  if (outside_groups(tp) && txproc_is_boundary(tp, token))
    tp->sentence_end_pending = 1;
  tp->sentence_length += length + 1;
  tp->last_token = token;
  tp->last_end = end;
}

void add_word_bytes(TextProcessor *tp, const OffsetText *text, std::int64_t o, std::int64_t n,
                    const char *prepunctuation, const char *punc) {
  // Copies n bytes into a terminated name and maps the byte range to input offsets.
  char *name = text_dup_n(text->data + o, n);
  OtextRange r = otext_range_offsets(text, o, n);
  txproc_add_word(tp, name, prepunctuation, punc, r.start, r.end);
  heap_free(name);
}

// Words of at most max word bytes over text[o, o+n); the last piece carries
// the punctuation, which follows it in the text for k bytes.
void txproc_add_word_span(TextProcessor *tp, const OffsetText *text, std::int64_t o, std::int64_t n,
                          const char *prepunctuation, const char *punc, std::int64_t k) {
  // Example with a word limit of 100: 250 bytes give pieces of 100, 100 and 50, and 200 bytes give
  // two pieces of 100. Only the first piece gets the prepunctuation and only the last gets the
  // punctuation.
  std::int64_t end = o + n;
  auto max_word = static_cast<std::int64_t>(tp->max_word);
  const char *pre = prepunctuation;
  while (o + max_word < end) {
    add_word_bytes(tp, text, o, max_word, pre, "");
    OtextRange r = otext_range_offsets(text, o, max_word);
    sentb_extend_span(&tp->builder, static_cast<std::uint32_t>(r.start), static_cast<std::uint32_t>(r.end));
    o += max_word;
    pre = nullptr;
  }
  if (o < end) {
    add_word_bytes(tp, text, o, end - o, pre, punc);
    // The last piece's span also covers the k punctuation bytes after it, but never goes past the
    // end of the text.
    std::int64_t covered = std::min(end - o + k, text->length - o);
    OtextRange r = otext_range_offsets(text, o, covered);
    sentb_extend_span(&tp->builder, static_cast<std::uint32_t>(r.start), static_cast<std::uint32_t>(r.end));
  }
  // A new word ends any hold a break had on the punctuation, so later text may again end sentences
  // or add punctuation.
  tp->break_punctuation = 0;
}

// Counts line breaks in whitespace: LF and FF one each, CR unless an LF
// follows it.
int count_line_breaks(const char *ws) {
  int n = 0;
  for (const char *c = ws; *c != '\0'; ++c) {
    // "\r\n" counts once, while "\n\n" and "\r\r" count twice; two or more mean an empty line.
    if (*c == '\n' || *c == '\f' || (*c == '\r' && c[1] != '\n'))
      ++n;
  }
  return n;
}

void txproc_add_text(TextProcessor *tp, const OffsetText *text, std::int64_t a) {
  features *f = voice_feats(tp->voice);
  TokenStream *ts = tstream_open_string(text->data + a);
  // Each character class comes from the voice's features, with these defaults.
  ts->whitespace_chars = feats_param_string(f, "text_whitespace", " \t\n\r");
  ts->single_char_symbols = feats_param_string(f, "text_singlecharsymbols", "");
  ts->prepunctuation_chars = feats_param_string(f, "text_prepunctuation", "");
  ts->postpunctuation_chars = feats_param_string(f, "text_postpunctuation", kPunctuation);
  for (;;) {
    const char *token = tstream_next_token(ts);
    const char *ws = ts->whitespace;
    // An empty line ends the sentence only outside s and group elements, after at least one token,
    // and when no break has fixed the punctuation.
    if (outside_groups(tp) && !tp->break_punctuation && tp->last_token != nullptr &&
        count_line_breaks(ws) >= 2) {
      // An empty line: the sentence ends there, and so does the paragraph
      // unless a p element says where paragraphs end.
      punc_ensure_period(tp->last_token);
      tp->sentence_end_pending = 1;
      if (tp->paragraph_depth == 0)
        tp->paragraph_end_pending = 1;
    }
    // Whitespace is kept even when no token follows, so trailing whitespace passes to the first
    // token of a later text run.
    sbuf_append_str(&tp->whitespace, ws);
    if (token[0] == '\0')
      break;
    std::int64_t pre = static_cast<std::int64_t>(std::strlen(ts->prepunctuation));
    std::int64_t post = static_cast<std::int64_t>(std::strlen(ts->postpunctuation));
    // The word starts after its prepunctuation, and the post-punctuation length goes along as k so
    // the sentence span covers it.
    txproc_add_word_span(tp, text, a + ts->token_start + pre, static_cast<std::int64_t>(std::strlen(token)),
                         ts->prepunctuation, ts->postpunctuation, post);
    if (tstream_at_end(ts))
      break;
  }
  tstream_close(ts);
}

void txproc_add_characters(TextProcessor *tp, const OffsetText *text, std::int64_t d) {
  darray *groups = nullptr;
  if (darray_count(tp->group_sizes) > 0)
    groups = *darray_get<darray *>(tp->group_sizes, static_cast<int>(darray_count(tp->group_sizes) - 1));
  // Sizes are consumed only while at least two remain, so the last size is never used as a group.
  // Example: sizes "3 2" over "abcdefg" give "abc" with a comma, and then "defg" with no
  // punctuation.
  while (groups != nullptr && darray_count(groups) >= 2 && d < text->length) {
    std::int32_t *g = darray_get<std::int32_t>(groups, 0);
    std::int64_t m = std::min<std::int64_t>(*g, text->length - d);
    txproc_add_word_span(tp, text, d, m, nullptr, ",", 0);
    // A group longer than the rest of this text is shortened by what was taken and stays first, so
    // the next text run continues it.
    if (m < *g)
      *g -= static_cast<std::int32_t>(m);
    else
      darray_remove_first(groups);
    d += m;
  }
  if (d < text->length)
    txproc_add_word_span(tp, text, d, text->length - d, nullptr, "", 0);
}

void txproc_add_silence(TextProcessor *tp, OtextRange span, float seconds, std::uint64_t n) {
  // The pending end is held back so txproc_open_token does not close the sentence first; the
  // silence joins the sentence that is ending.
  std::int32_t pending = tp->sentence_end_pending;
  tp->sentence_end_pending = 0;
  item *s = txproc_open_token(tp, n);
  // The silence stays in the sentence that ends after it.
  if (itm_prev(s) != nullptr)
    tp->sentence_end_pending = pending;
  itm_put_string(s, "name", "");
  itm_put_int(s, "start_pos", span.start);
  itm_put_int(s, "end_pos", span.end);
  itm_put_string(s, "punc", "");
  itm_put_float(s, "silence", seconds);
  // last_token is left unchanged, so later punctuation still goes to the word before the silence.
  tp->last_end = span.end;
  // The token before the silence gets a comma unless it already pauses.
  comma_unless_paused(itm_prev(s));
  // Adds 1 whatever n is, which matches counted_length for a nameless token with no phones.
  tp->sentence_length += 1;
}

// A token that is not a word: phones or audio.
item *open_plain_token(TextProcessor *tp, OtextRange span, std::uint64_t n) {
  item *token = txproc_open_token(tp, n);
  itm_put_string(token, "name", "");
  itm_put_int(token, "start_pos", span.start);
  itm_put_int(token, "end_pos", span.end);
  itm_put_string(token, "punc", "");
  tp->last_token = token;
  // Callers pass n as the phone string's length + 1, or 1 for audio, which matches counted_length.
  tp->sentence_length += n;
  tp->last_end = span.end;
  tp->break_punctuation = 0;
  sentb_extend_span(&tp->builder, static_cast<std::uint32_t>(span.start),
                    static_cast<std::uint32_t>(span.end));
  return token;
}

void sentence_mark(TextProcessor *tp, bool paragraph) {
  // Does nothing to punctuation when there is no last token, but still marks the end as pending.
  punc_ensure_period(tp->last_token);
  tp->sentence_end_pending = 1;
  if (paragraph)
    tp->paragraph_end_pending = 1;
}

// Each element is a slot holding a darray pointer, so the slot is dereferenced before freeing.
void free_group_sizes(void *element, std::uint64_t) { darray_free(*static_cast<darray **>(element)); }

// Positive decimal numbers among the blank-separated words of detail; null
// when there is none.
darray *parse_group_sizes(const char *detail) {
  if (detail == nullptr)
    return nullptr;
  darray *sizes = nullptr;
  StringList *words = strlist_new(detail);
  for (std::int64_t i = 0; i < words->count; ++i) {
    std::string_view word(words->items[i]);
    platform::DigitRun run = platform::read_digits(word, 10, INT32_MAX);
    // Skips words with no digits, trailing non-digits (such as "12a") or a value of zero. Values
    // are read with INT32_MAX as the cap.
    if (run.count == 0 || run.count != word.size() || run.capped == 0)
      continue;
    if (sizes == nullptr)
      sizes = darray_create(sizeof(std::int32_t), nullptr, nullptr);
    auto v = static_cast<std::int32_t>(run.capped);
    darray_push(sizes, &v);
  }
  strlist_free(words);
  return sizes;
}

void destroy_token_list(token_list *list) { toklist_clear(list); }

} // namespace

// -- Sentence lists ------------------------------------------------------------------

void toklist_destroy_elem(void *element, std::uint64_t) {
  // Frees the records a list holds; the array itself frees its own storage.
  destroy_token_list(static_cast<token_list *>(element));
}

darray *toklist_array_new() { return darray_create(sizeof(token_list), nullptr, toklist_destroy_elem); }

// -- The processor ---------------------------------------------------------------------

TextProcessor *txproc_new(darray *sentences, strpool *pool, VoiceHandle *voice) {
  auto *tp = static_cast<TextProcessor *>(heap_alloc(sizeof(TextProcessor)));
  tp->pool = pool;
  tp->sentences = sentences;
  tp->voice = voice;
  restart_builder(tp, nullptr);
  // Starts as pending so the first token runs txproc_finish_sentence, which does nothing but clear
  // the flags on an empty sentence.
  tp->sentence_end_pending = 1;
  features *f = voice_feats(voice);
  int max_sentence = feats_param_int(f, "eng_max_sentence", 0);
  int max_word = feats_param_int(f, "eng_max_word", 0);
  tp->max_sentence = max_sentence > 0 ? static_cast<std::uint64_t>(max_sentence) : kDefaultMaxSentence;
  tp->max_word = max_word > 0 ? static_cast<std::uint64_t>(max_word) : kDefaultMaxWord;
  // A word piece can never exceed the sentence cap.
  tp->max_word = std::min(tp->max_word, tp->max_sentence);
  float s = feats_param_float(f, "eng_sentence_break", kDefaultSentenceBreak);
  float p = feats_param_float(f, "eng_paragraph_break", kDefaultParagraphBreak);
  // With the defaults (0.4 and 0.65) the paragraph extra is 0.25 s and the sentence pause 0.3 s; a
  // sentence break of 0.1 s or less gives no pause.
  tp->paragraph_extra = s < p ? p - s : 0.0f;
  tp->sentence_pause = s > 0.1f ? s - 0.1f : 0.0f;
  tp->default_prosody = {1.0f, 1.0f, 1.0f};
  tp->prosody = darray_create(sizeof(ProsodyFactors), nullptr, nullptr);
  tp->interpretations = strlist_alloc();
  tp->formats = strlist_alloc();
  tp->group_sizes = darray_create(sizeof(darray *), nullptr, free_group_sizes);
  tp->roles = strlist_alloc();
  sbuf_init(&tp->whitespace);
  return tp;
}

void txproc_free(TextProcessor *tp) {
  if (tp == nullptr)
    return;
  // Any open, unclosed sentence is destroyed; the sentence list belongs to the caller and is not
  // freed here.
  sentb_discard(&tp->builder);
  darray_free(tp->prosody);
  strlist_free(tp->interpretations);
  strlist_free(tp->formats);
  darray_free(tp->group_sizes);
  strlist_free(tp->roles);
  sbuf_release(&tp->whitespace);
  heap_free(tp);
}

void txproc_set_voice(TextProcessor *tp, VoiceHandle *voice) {
  if (voice == tp->voice)
    return;
  // With a word in the open sentence, the builder keeps the old voice for it, and the sentence
  // closes before the next token. Since tp->voice already holds the new voice, the next sentence's
  // builder is created with it.
  if (tp->last_token != nullptr) {
    tp->sentence_end_pending = 1;
    tp->voice_change_pending = 1;
  } else {
    tp->builder.voice = voice;
  }
  tp->voice = voice;
}

void txproc_text(TextProcessor *tp, const OffsetText *text, std::int64_t from) {
  const char *reading = top_or_null(tp->interpretations);
  // The "characters" reading goes through character groups; every other reading, or none, goes
  // through the token stream.
  if (reading != nullptr && std::strcmp(reading, "characters") == 0)
    txproc_add_characters(tp, text, from);
  else
    txproc_add_text(tp, text, from);
}

int txproc_attach_punctuation(TextProcessor *tp, const char *text) {
  // With no previous token the caller skips nothing.
  if (tp->last_token == nullptr)
    return 0;
  int k = static_cast<int>(std::strspn(text, kPunctuation));
  // After a break has fixed the punctuation, the bytes are still skipped but dropped.
  if (tp->break_punctuation)
    return k;
  const char *old = punc_of(tp->last_token);
  std::size_t n = std::strlen(old);
  char *joined =
      static_cast<char *>(heap_alloc(static_cast<std::int32_t>(n + static_cast<std::size_t>(k) + 1)));
  std::memcpy(joined, old, n);
  std::memcpy(joined + n, text, static_cast<std::size_t>(k));
  itm_put_string(tp->last_token, "punc", joined);
  // Example: old "," and text "!" give ",!", which ends a sentence outside s and group elements.
  if (outside_groups(tp) && ends_with_one_of(joined, kSentenceEnders))
    tp->sentence_end_pending = 1;
  heap_free(joined);
  return k;
}

void txproc_break(TextProcessor *tp, OtextRange span, const char *strength, float time) {
  // A bare break raises the punctuation once; when that changes nothing, or there is no token, a
  // 0.2 s silence stands in.
  if (strength == nullptr && time < 0.0f) {
    if (tp->last_token != nullptr && punc_raise(tp->last_token))
      tp->punc_from_break = 1;
    else
      txproc_add_silence(tp, span, kBareBreakSilence, 1);
    return;
  }
  if (strength == nullptr)
    strength = "";
  if (item *last = tp->last_token) {
    auto is = [strength](const char *name) { return std::strcmp(strength, name) == 0; };
    // No break or an extra-weak break removes the punctuation and cancels any pending sentence or
    // paragraph end.
    if (is("none") || is("x-weak")) {
      itm_put_string(last, "punc", "");
      tp->break_punctuation = 1;
      tp->sentence_end_pending = 0;
      tp->paragraph_end_pending = 0;
    } else if (is("strong") || is("x-strong")) {
      punc_ensure_period(last);
      if (outside_groups(tp))
        tp->sentence_end_pending = 1;
      tp->punc_from_break = 1;
      tp->break_punctuation = 1;
    } else if (is("weak") || is("medium") || time < 0.0f) {
      itm_put_string(last, "punc", ",");
      tp->punc_from_break = 1;
      tp->break_punctuation = 1;
      tp->sentence_end_pending = 0;
      tp->paragraph_end_pending = 0;
    }
  }
  // A time of 0 or less adds no silence.
  if (time > 0.0f)
    txproc_add_silence(tp, span, time, 1);
}

void txproc_add_phones(TextProcessor *tp, OtextRange span, const char *text, int kind) {
  item *token = open_plain_token(tp, span, std::strlen(text) + 1);
  // Kind 2 (TOKREC_XSAMPA) stores "xsampa"; any other kind stores "phones".
  itm_put_string(token, kind == TOKREC_XSAMPA ? "xsampa" : "phones", text);
  set_prosody_features(tp, token);
}

void txproc_add_audio(TextProcessor *tp, OtextRange span, wave *clip) {
  // Counts as one character; the token before the clip gets a comma unless it already pauses.
  item *token = open_plain_token(tp, span, 1);
  itm_put_feat(token, "wave", tval_from_wave(clip));
  comma_unless_paused(itm_prev(token));
}

void txproc_sentence_start(TextProcessor *tp) {
  // Nested elements count depth, so only the outermost start and end mark a sentence end.
  if (++tp->sentence_depth == 1)
    sentence_mark(tp, false);
}

void txproc_sentence_end(TextProcessor *tp) {
  if (--tp->sentence_depth == 0)
    sentence_mark(tp, false);
}

void txproc_paragraph_start(TextProcessor *tp) {
  if (++tp->paragraph_depth == 1)
    sentence_mark(tp, true);
}

void txproc_paragraph_end(TextProcessor *tp) {
  if (--tp->paragraph_depth == 0)
    sentence_mark(tp, true);
}

void txproc_finish_sentence(TextProcessor *tp) {
  tp->sentence_end_pending = 0;
  // An empty sentence produces no list, but the paragraph flag is still cleared.
  if (rel_head(tp->token_relation) != nullptr) {
    // The paragraph pause goes at the end of the sentence that closes the paragraph, after its
    // last token.
    if (tp->paragraph_end_pending && tp->paragraph_extra > 0.0f)
      append_automatic_silence(tp, tp->paragraph_extra);
    close_into_list(tp);
    sentb_discard(&tp->builder);
    restart_builder(tp, nullptr);
    tp->last_token = nullptr;
    tp->sentence_length = 0;
  }
  tp->paragraph_end_pending = 0;
}

std::int32_t txproc_last_end(const TextProcessor *tp) { return tp->last_end; }

// -- Stacks ---------------------------------------------------------------------------

ProsodyFactors prosody_top(const TextProcessor *tp) {
  std::uint64_t n = darray_count(tp->prosody);
  // With an empty stack the defaults (all 1.0) apply.
  return n > 0 ? *darray_get<ProsodyFactors>(tp->prosody, static_cast<int>(n - 1)) : tp->default_prosody;
}

void prosody_push(TextProcessor *tp, ProsodyFactors factors) { darray_push(tp->prosody, &factors); }

void prosody_pop(TextProcessor *tp) {
  if (darray_count(tp->prosody) > 0)
    darray_pop(tp->prosody);
}

void sayas_push(TextProcessor *tp, const SayAsReading *reading, const char *detail) {
  const char *interpretation = reading != nullptr ? reading->interpretation : nullptr;
  // The three stacks are pushed together, with null or empty entries as needed, so sayas_pop can
  // pop all three and keep them aligned.
  strlist_append(tp->interpretations, interpretation);
  strlist_append(tp->formats, reading != nullptr ? reading->format : nullptr);
  darray *sizes = nullptr;
  if (interpretation != nullptr && std::strcmp(interpretation, "characters") == 0)
    sizes = parse_group_sizes(detail);
  darray_push(tp->group_sizes, &sizes);
}

void sayas_pop(TextProcessor *tp) {
  if (tp->interpretations->count > 0)
    strlist_pop(tp->interpretations);
  if (tp->formats->count > 0)
    strlist_pop(tp->formats);
  if (darray_count(tp->group_sizes) > 0)
    darray_pop(tp->group_sizes);
}

void role_push(TextProcessor *tp, const char *role) { strlist_append(tp->roles, role); }

void role_pop(TextProcessor *tp) {
  if (tp->roles->count > 0)
    strlist_pop(tp->roles);
}

void group_enter(TextProcessor *tp) { ++tp->group_depth; }

void group_leave(TextProcessor *tp) {
  if (tp->group_depth > 0)
    --tp->group_depth;
}

// -- Sentence ends ------------------------------------------------------------------

int token_is_sentence_end(const item *token) {
  if (!itm_has_feature(token, "punc"))
    return 0;
  const char *punc = itm_feat_string(token, "punc");
  // A lone "." after a name made of letters joined by single dots is not an end. "U.S" has length
  // 3, letters at even positions and a dot at position 1, so it gives 0; "cat" fails at position 1
  // and gives 1; a one-letter name gives 1.
  if (std::strcmp(punc, ".") == 0 && itm_has_feature(token, "name")) {
    // Letters joined by single dots (U.S, e.g) are abbreviations.
    const char *name = itm_feat_string(token, "name");
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t n = std::strlen(name);
    bool abbreviation = n >= 3 && n % 2 == 1;
    for (std::size_t i = 0; abbreviation && i < n; ++i)
      abbreviation = i % 2 == 0 ? letter(name[i]) : name[i] == '.';
    return abbreviation ? 0 : 1;
  }
  // Any other punctuation, "..." included, ends a sentence when its last byte is '.', '!' or '?'.
  return ends_with_one_of(punc, kSentenceEnders) ? 1 : 0;
}

int txproc_is_boundary(const TextProcessor *tp, item *token) {
  val *f = feats_get(voice_feats(tp->voice), "sentence_boundary_func");
  if (f == nullptr)
    return token_is_sentence_end(token);
  // The voice's function decides; a null result counts as no boundary, and the result's reference
  // is released after it is read.
  val *result = tval_as_itemfunc(f)(token);
  if (result == nullptr)
    return 0;
  int boundary = tval_to_int(result);
  tval_release(result);
  return boundary != 0 ? 1 : 0;
}

// -- Sentence builder ----------------------------------------------------------------

void sentb_start(sentence_builder *b, VoiceHandle *voice) {
  utterance *u = utt_create();
  utt_relation_add(u, "Token");
  sentb_init(b, u, voice);
}

void sentb_init(sentence_builder *b, utterance *u, VoiceHandle *voice) {
  b->utt = u;
  b->span_start = 0;
  b->span_end = 0;
  b->voice = voice;
}

void sentb_discard(sentence_builder *b) {
  utt_destroy(b->utt);
  b->utt = nullptr;
}

void sentb_extend_span(sentence_builder *b, std::uint32_t start, std::uint32_t end) {
  // Both fields zero mean the span is empty, so the first extension replaces it and later ones
  // widen it. A first span of (0, 0) leaves it still reading as empty.
  if (b->span_start == 0 && b->span_end == 0) {
    b->span_start = start;
    b->span_end = end;
    return;
  }
  b->span_start = std::min(b->span_start, start);
  b->span_end = std::max(b->span_end, end);
}

token_list sentb_to_token_list(const sentence_builder *b, strpool *pool) {
  // The list takes the builder's span and voice, and its records follow the order of the Token
  // relation.
  token_list list{nullptr, nullptr, b->span_start, b->span_end, b->voice};
  for (item *i = rel_head(utt_relation_get(b->utt, "Token")); i != nullptr; i = itm_next(i))
    toklist_push(&list, tokrec_from_node(i, pool));
  return list;
}

// -- Token records -------------------------------------------------------------------

namespace {

const char *pool_copy(strpool *pool, const item *token, const char *name) {
  // Absent features give null, so a record can tell "absent" from "".
  const char *v = feat_or_null(token, name);
  return v != nullptr ? strpool_add(pool, v) : nullptr;
}

float factor_of(const item *token, const char *name) {
  return itm_has_feature(token, name) ? itm_feat_float(token, name) : 1.0f;
}

void put_factor(item *token, const char *name, float value) {
  if (value != 1.0f)
    itm_put_float(token, name, value);
}

} // namespace

token_record *tokrec_from_node(const item *token, strpool *pool) {
  auto *r = static_cast<token_record *>(heap_alloc(sizeof(token_record)));
  // When several features are present, the first match decides the kind: phones, then xsampa, then
  // silence, then wave, and otherwise word.
  if (itm_has_feature(token, "phones"))
    r->kind = TOKREC_PHONES;
  else if (itm_has_feature(token, "xsampa"))
    r->kind = TOKREC_XSAMPA;
  else if (itm_has_feature(token, "silence"))
    r->kind = TOKREC_SILENCE;
  else if (itm_has_feature(token, "wave"))
    r->kind = TOKREC_WAVE;
  else
    r->kind = TOKREC_WORD;
  r->start_pos = itm_has_feature(token, "start_pos") ? itm_feat_int(token, "start_pos") : -1;
  r->end_pos = itm_has_feature(token, "end_pos") ? itm_feat_int(token, "end_pos") : -1;
  r->punc = pool_copy(pool, token, "punc");
  r->whitespace = pool_copy(pool, token, "whitespace");
  switch (r->kind) {
  case TOKREC_SILENCE:
    r->silence = itm_feat_float(token, "silence");
    break;
  case TOKREC_WAVE:
    // The record takes its own reference to the wave, which tokrec_free releases.
    r->wave = tval_ref(itm_feat(token, "wave"));
    break;
  default:
    // Absent factors read as 1.0, which tokrec_to_item then leaves unwritten.
    r->factors.amplify = factor_of(token, "amplify");
    r->factors.duration_stretch = factor_of(token, "duration_stretch");
    r->factors.pitch_stretch = factor_of(token, "pitch_stretch");
    break;
  }
  if (r->kind == TOKREC_WORD) {
    r->text = pool_copy(pool, token, "name");
    r->prepunctuation = pool_copy(pool, token, "prepunctuation");
    r->interpret_as = pool_copy(pool, token, "interpret-as");
    r->interpret_as_format = pool_copy(pool, token, "interpret-as-format");
    r->role = pool_copy(pool, token, "role");
  } else if (r->kind == TOKREC_PHONES || r->kind == TOKREC_XSAMPA) {
    r->text = pool_copy(pool, token, r->kind == TOKREC_PHONES ? "phones" : "xsampa");
  }
  return r;
}

item *tokrec_to_item(const token_record *r, relation *tokens) {
  item *t = rel_append(tokens, nullptr);
  // Offsets are always written, -1 included.
  itm_put_int(t, "start_pos", r->start_pos);
  itm_put_int(t, "end_pos", r->end_pos);
  if (r->punc != nullptr)
    itm_put_string(t, "punc", r->punc);
  if (r->whitespace != nullptr)
    itm_put_string(t, "whitespace", r->whitespace);
  switch (r->kind) {
  case TOKREC_SILENCE:
    itm_put_string(t, "name", "");
    itm_put_float(t, "silence", r->silence);
    return t;
  case TOKREC_WAVE:
    itm_put_string(t, "name", "");
    itm_put_feat(t, "wave", r->wave);
    return t;
  default:
    break;
  }
  // Only factors other than 1.0 are written, which mirrors set_prosody_features.
  put_factor(t, "amplify", r->factors.amplify);
  put_factor(t, "duration_stretch", r->factors.duration_stretch);
  put_factor(t, "pitch_stretch", r->factors.pitch_stretch);
  if (r->kind != TOKREC_WORD) {
    itm_put_string(t, "name", "");
    itm_put_string(t, r->kind == TOKREC_PHONES ? "phones" : "xsampa", r->text != nullptr ? r->text : "");
    return t;
  }
  itm_put_string(t, "name", r->text != nullptr ? r->text : "");
  if (r->prepunctuation != nullptr)
    itm_put_string(t, "prepunctuation", r->prepunctuation);
  if (r->interpret_as != nullptr)
    itm_put_string(t, "interpret-as", r->interpret_as);
  if (r->interpret_as_format != nullptr)
    itm_put_string(t, "interpret-as-format", r->interpret_as_format);
  if (r->role != nullptr)
    itm_put_string(t, "role", r->role);
  return t;
}

void tokrec_free(token_record *r) {
  if (r == nullptr)
    return;
  // Only wave records hold a reference; strings belong to the pool.
  if (r->kind == TOKREC_WAVE)
    tval_release(r->wave);
  heap_free(r);
}

void toklist_push(token_list *list, token_record *r) {
  // Appends at the tail of the doubly linked list; an empty list gets the record as both first and
  // last.
  r->previous = list->last;
  r->next = nullptr;
  if (list->last != nullptr)
    list->last->next = r;
  else
    list->first = r;
  list->last = r;
}

void toklist_unlink_free(token_list *list, token_record *r) {
  // Repairs both neighbours or the list ends, then frees the record.
  if (r->previous != nullptr)
    r->previous->next = r->next;
  else
    list->first = r->next;
  if (r->next != nullptr)
    r->next->previous = r->previous;
  else
    list->last = r->previous;
  tokrec_free(r);
}

void toklist_clear(token_list *list) {
  // Empties the list by always unlinking the head.
  while (list->first != nullptr)
    toklist_unlink_free(list, list->first);
}

utterance *toklist_to_utterance(const token_list *list) {
  // Builds a new utterance with one Token item per record, in list order; the list itself is
  // unchanged.
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  for (const token_record *r = list->first; r != nullptr; r = r->next)
    tokrec_to_item(r, tokens);
  return u;
}
