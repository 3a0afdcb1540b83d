// Audio chunks and their events: the event tags of the wave synthesis, the
// conversion of tags into sentence, word, mark and phone events, the mark
// cursor, the phone-to-code table, merging and freeing chunks.
#include <algorithm>
#include <cstring>

#include "docin.h"
#include "session_state.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/phone_notation.h"
#include "tavro/core/text.h"
#include "tavro/core/utterance.h"
#include "tavro/core/val.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"
#include "txproc.h"

namespace {

// One row of the phone-to-code table. A row with an empty code still yields a phone event, just
// with empty text; only a phone that matches no row yields none.
struct PhoneCode {
  const char *phone; // X-SAMPA
  const char *code;  // one letter, or empty for marks that are no phone
};

// Sorted by the bytes of the phone text.
constexpr PhoneCode kPhoneCodes[] = {
    {"!", ""},      {"!\\", ""},      {"\"", ""},      {"%", ""},      {"&", "O"},    {"'", ""},
    {"-\\", ""},    {".", ""},        {"1", "i"},      {"1u", "i"},    {"2", "o"},    {"2:", "o"},
    {"3", "E"},     {"3:", "E"},      {"3\\", "O"},    {"3`", "E"},    {"4", "t"},    {"5", "t"},
    {"6", "a"},     {"6_^", "a"},     {"7", "e"},      {"8", "o"},     {"9", "O"},    {"9~", "O"},
    {":", ""},      {":\\", ""},      {"<F>", ""},     {"<R>", ""},    {"<\\", "k"},  {"=", ""},
    {"=\\", ""},    {">\\", "k"},     {"?", ""},       {"?\\", "k"},   {"@", "@"},    {"@U", "@"},
    {"@\\", "e"},   {"@`", "@"},      {"A", "a"},      {"A:", "a"},    {"A:1", "a"},  {"A~", "a"},
    {"B", "B"},     {"B\\", "B"},     {"C", "k"},      {"D", "T"},     {"E", "E"},    {"E@", "E"},
    {"E@`", "E"},   {"Ei", "E"},      {"E~", "E"},     {"F", "f"},     {"G", "k"},    {"G\\", "k"},
    {"G\\_<", "k"}, {"H", "u"},       {"H\\", "k"},    {"I", "i"},     {"I@", "i"},   {"I@`", "i"},
    {"I\\", "i"},   {"J", "J"},       {"J\\", "J"},    {"J\\_<", "J"}, {"K", "t"},    {"K\\", "S"},
    {"L", "J"},     {"L\\", "k"},     {"M", "i"},      {"M\\", "i"},   {"N", "k"},    {"N\\", "k"},
    {"N_0", "k"},   {"O", "O"},       {"O:", "O"},     {"OI", "O"},    {"OY", "O"},   {"O\\", "p"},
    {"Oi", "O"},    {"Ou", "O"},      {"O~", "O"},     {"P", "f"},     {"Q", "O"},    {"R", "k"},
    {"R\\", "k"},   {"S", "S"},       {"T", "T"},      {"U", "u"},     {"U@", "u"},   {"U@`", "u"},
    {"U\\", "u"},   {"Ui", "u"},      {"V", "E"},      {"W", "u"},     {"X", "k"},    {"X\\", "k"},
    {"Y", "u"},     {"Z", "S"},       {"^", ""},       {"_\"", ""},    {"_+", ""},    {"_-", ""},
    {"_/", ""},     {"_0", ""},       {"_<", ""},      {"_=", ""},     {"_>", ""},    {"_?\\", ""},
    {"_A", ""},     {"_B", ""},       {"_B_L", ""},    {"_F", ""},     {"_G", ""},    {"_H", ""},
    {"_H_T", ""},   {"_L", ""},       {"_M", ""},      {"_N", ""},     {"_O", ""},    {"_R", ""},
    {"_R_F", ""},   {"_T", ""},       {"_X", ""},      {"_\\", ""},    {"_^", ""},    {"_a", ""},
    {"_c", ""},     {"_d", ""},       {"_e", ""},      {"_h", ""},     {"_j", ""},    {"_k", ""},
    {"_l", ""},     {"_m", ""},       {"_n", ""},      {"_o", ""},     {"_q", ""},    {"_r", ""},
    {"_t", ""},     {"_v", ""},       {"_w", ""},      {"_x", ""},     {"_}", ""},    {"_~", ""},
    {"`", ""},      {"a", "a"},       {"a:", "a"},     {"aI", "a"},    {"aU", "a"},   {"ai", "a"},
    {"au", "a"},    {"a~", "a"},      {"b", "p"},      {"b_<", "p"},   {"c", "k"},    {"d", "t"},
    {"dZ", "S"},    {"d_-_z\\", "J"}, {"d_-z\\", "J"}, {"d_<", "t"},   {"d_Z", "S"},  {"d_z", "s"},
    {"d_z\\", "J"}, {"d_z`", "S"},    {"d`", "t"},     {"d`_z`", "S"}, {"d`z`", "S"}, {"dz", "s"},
    {"dz\\", "J"},  {"dz`", "S"},     {"e", "e"},      {"e:", "e"},    {"eI", "e"},   {"e_^", "e"},
    {"e~", "e"},    {"f", "f"},       {"g", "k"},      {"g_<", "k"},   {"h", "k"},    {"h\\", "k"},
    {"i", "i"},     {"i:", "i"},      {"i~", "i"},     {"j", "i"},     {"j\\", "J"},  {"k", "k"},
    {"l", "t"},     {"l=", "t"},      {"l\\", "r"},    {"l_e", "t"},   {"l`", "t"},   {"m", "p"},
    {"m=", "p"},    {"m_0", "p"},     {"n", "t"},      {"n=", "t"},    {"n_0", "t"},  {"n`", "t"},
    {"o", "o"},     {"o:", "o"},      {"oU", "o"},     {"o_^", "o"},   {"o_^a", "o"}, {"o~", "o"},
    {"p", "p"},     {"p\\", "f"},     {"q", "k"},      {"r", "r"},     {"r\\", "r"},  {"r\\`", "r"},
    {"r_0", "r"},   {"r`", "r"},      {"s", "s"},      {"s\\", "J"},   {"s`", "S"},   {"t", "t"},
    {"tS", "S"},    {"t_-_s\\", "J"}, {"t_-s\\", "J"}, {"t_S", "S"},   {"t_s", "s"},  {"t_s\\", "J"},
    {"t_s`", "S"},  {"t`", "t"},      {"t`_s`", "S"},  {"t`s`", "S"},  {"ts", "s"},   {"ts\\", "J"},
    {"ts`", "S"},   {"u", "u"},       {"u:", "u"},     {"u~", "u"},    {"v", "f"},    {"v\\", "f"},
    {"w", "u"},     {"x", "k"},       {"x\\", "k"},    {"y", "u"},     {"y:", "u"},   {"z", "s"},
    {"z\\", "J"},   {"z`", "S"},      {"{", "a"},      {"|", ""},      {"|\\", ""},   {"|\\|\\", ""},
    {"||", ""},     {"}", "u"},       {"~", ""},
};

// The static_assert below ties the row count to the table, so adding or removing a row must also
// update it. Rows must stay sorted by strcmp, or the binary search in xsampa_event_code misses
// them.
constexpr int kPhoneCodeCount = sizeof kPhoneCodes / sizeof kPhoneCodes[0];
static_assert(kPhoneCodeCount == 249, "one row per phone of the code table");

// Events are added into room reserved 128 at a time; kSilenceCode is the phone code reported where
// a phrase's last word ends.
constexpr int kEventBlock = 128;
constexpr const char *kSilenceCode = "sil";

// -- Tags -----------------------------------------------------------------------------

void prepend_tag(val **tags, const char *segment_name, char *phone_name, std::int32_t position,
                 std::int32_t flags, item *token) {
  // Tags are prepended, so the list is built in reverse; utt_synth_wave_tagged reverses it once at
  // the end to restore record order.
  audiotag *t = audiotag_create();
  t->segment_name = segment_name;
  t->phone_name = phone_name;
  t->sample_pos = position;
  t->flags = flags;
  t->token = token;
  *tags = tval_pair(tval_from_audiotag(t), *tags);
}

// The word (a SylStructure item) a segment belongs to, or null.
item *word_of(const item *segment) {
  // The segment's SylStructure item has its syllable as parent and the word as the syllable's
  // parent. Segments outside SylStructure, such as pauses, have no word.
  item *s = itm_in_relation(segment, "SylStructure");
  return s != nullptr ? itm_parent(itm_parent(s)) : nullptr;
}

// A word's item in the Token relation is a child of its token, so the parent is the token.
item *token_of(const item *word) {
  return word != nullptr ? itm_parent(itm_in_relation(word, "Token")) : nullptr;
}

// A word sounds when any of its syllables has a first child (a segment); a word without syllables
// gives false.
bool word_has_segments(const item *word) {
  for (item *syl = itm_first_child(itm_in_relation(word, "SylStructure")); syl != nullptr;
       syl = itm_next(syl)) {
    if (itm_first_child(syl) != nullptr)
      return true;
  }
  return false;
}

// Whether a word of the word's phrase after it (forward) or before it has
// segments.
bool phrase_neighbour_sounds(const item *word, bool forward) {
  // Walks the Phrase relation from the word, skipping words without segments, so silent words do
  // not count as neighbours.
  item *w = itm_in_relation(word, "Phrase");
  for (w = forward ? itm_next(w) : itm_prev(w); w != nullptr; w = forward ? itm_next(w) : itm_prev(w)) {
    if (word_has_segments(w))
      return true;
  }
  return false;
}

// A missing token or feature gives -1, which callers treat as unknown offsets.
std::int32_t int_feature(const item *token, const char *name) {
  return token != nullptr && itm_has_feature(token, name) ? itm_feat_int(token, name) : -1;
}

// Whether a word with segments follows the word within its text: later
// words of its token, or words of the tokens after it at the same source
// offsets (an alias spoken as several words stands at its content's offsets).
bool text_goes_on(const item *word) {
  // First the later words of the word's own token, then the following tokens, for as long as their
  // start_pos and end_pos equal this token's. The walk stops at the first token with other
  // offsets, and unknown offsets give false.
  item *in_token = itm_in_relation(word, "Token");
  for (item *w = itm_next(in_token); w != nullptr; w = itm_next(w)) {
    if (word_has_segments(w))
      return true;
  }
  item *token = itm_parent(in_token);
  std::int32_t start = int_feature(token, "start_pos");
  std::int32_t end = int_feature(token, "end_pos");
  if (start < 0 || end < 0)
    return false;
  for (item *t = itm_next(token);
       t != nullptr && int_feature(t, "start_pos") == start && int_feature(t, "end_pos") == end;
       t = itm_next(t)) {
    for (item *w = itm_first_child(t); w != nullptr; w = itm_next(w)) {
      if (word_has_segments(w))
        return true;
    }
  }
  return false;
}

// Segments without a "name" feature report an empty name.
const char *segment_name(const item *segment) {
  return itm_has_feature(segment, "name") ? itm_feat_string(segment, "name") : "";
}

// -- Events ---------------------------------------------------------------------------

void add_event(AudioChunk *c, std::int32_t kind, const char *text, std::int32_t start, std::int32_t end,
               std::int32_t sample) {
  // Room for a block of events at a time; only the events counted are read.
  if (c->event_count % kEventBlock == 0)
    c->events = static_cast<ChunkEvent *>(heap_realloc_uninit(
        c->events, static_cast<std::int32_t>((c->event_count + kEventBlock) * sizeof(ChunkEvent))));
  // Growth happens whenever the count is a multiple of 128: the first event reserves 128 slots and
  // the 129th grows the block to 256.
  c->events[c->event_count++] = {kind, text, start, end, sample};
}

// Mark names are the chunk's own copies, so a chunk outlives its session.
void add_mark_event(AudioChunk *c, const MarkRecord *m, std::int32_t sample) {
  // A mark without a name gets an empty copy, so the event text is never null.
  add_event(c, CHUNK_EVENT_MARK, text_dup(m->name != nullptr ? m->name : ""), m->start, m->end, sample);
}

// Every mark due by the offset is reported at the same sample, in queue order.
void add_due_marks(AudioChunk *c, SessionState *s, std::int32_t offset, std::int32_t sample) {
  while (const MarkRecord *m = markq_next_due(&s->marks, offset))
    add_mark_event(c, m, sample);
}

} // namespace

// -- Mark cursor ----------------------------------------------------------------------

void markq_init(markq *q, darray *marks) {
  // The cursor starts at the first mark; a null array means no mark is ever due.
  q->marks = marks;
  q->next = 0;
}

// Only the next unreported mark is examined, so marks must be stored in position order. With
// positions 5 then 3 and offset 4, nothing is returned, because the first mark blocks the second.
const MarkRecord *markq_next_due(markq *q, std::int32_t offset) {
  if (q->marks == nullptr || static_cast<std::uint64_t>(q->next) >= darray_count(q->marks))
    return nullptr;
  const MarkRecord *m = darray_get<MarkRecord>(q->marks, q->next);
  if (m->position > offset)
    return nullptr;
  ++q->next;
  return m;
}

// Returns 1 while the cursor has not passed every stored mark.
int markq_has_unreported(const markq *q) {
  return q->marks != nullptr && static_cast<std::uint64_t>(q->next) < darray_count(q->marks) ? 1 : 0;
}

// -- Phone codes ----------------------------------------------------------------------

const char *xsampa_event_code(const char *phone) {
  // A null phone gives null, and the caller then adds no event.
  if (phone == nullptr)
    return nullptr;
  // Leading blanks, dots, double quotes and percent signs are skipped first, so "\"a:" is looked
  // up as "a:" and gives "a".
  phone += std::strspn(phone, " .\"%");
  const PhoneCode *end = kPhoneCodes + kPhoneCodeCount;
  // Binary search for an exact match by strcmp, which relies on the table's byte order.
  const PhoneCode *found =
      std::lower_bound(kPhoneCodes, end, phone, [](const PhoneCode &row, const char *text) {
        return std::strcmp(row.phone, text) < 0;
      });
  if (found != end && std::strcmp(found->phone, phone) == 0)
    return found->code;
  // Otherwise the longest row that is a prefix of the phone wins. For "tS_h", rows "t" and "tS"
  // both match and "tS" gives "S". An empty phone matches no row and gives null.
  const PhoneCode *longest = nullptr;
  std::size_t longest_length = 0;
  for (const PhoneCode &row : kPhoneCodes) {
    std::size_t n = std::strlen(row.phone);
    if (n > longest_length && std::strncmp(row.phone, phone, n) == 0) {
      longest = &row;
      longest_length = n;
    }
  }
  return longest != nullptr ? longest->code : nullptr;
}

// -- Tags of one rendering step -------------------------------------------------------

void utt_tag_segment_boundary(item *segment, std::int32_t position, val **tags) {
  // Called once per segment record at its sample position. It may emit a word-end tag for this
  // segment and a phone-start tag for the next one.
  item *syl = itm_in_relation(segment, "SylStructure");
  item *w = word_of(segment);
  item *next = itm_next(segment);
  item *next_word = next != nullptr ? word_of(next) : nullptr;
  // A segment outside SylStructure never ends a word. A syllabified segment does when no segment
  // follows or the next belongs to another word.
  if (syl != nullptr && (next_word == nullptr || next_word != w)) {
    std::int32_t flags = AUDIOTAG_WORD_END;
    if (!phrase_neighbour_sounds(w, true))
      flags |= AUDIOTAG_PHRASE_LAST_WORD;
    // Marks written after a text are due at its token's end: the end of a
    // word that more of the text's words follow names no token, so they
    // wait for the last one ("123" is spoken as several words).
    item *ends = text_goes_on(w) ? nullptr : token_of(w);
    prepend_tag(tags, segment_name(segment), segment_xsampa_text(segment), position, flags, ends);
  }
  if (next == nullptr)
    return;
  // The next segment always gets a phone start. It also starts a word when its word differs or the
  // current segment had no syllable; it is the phrase's first word when no earlier word of its
  // phrase has segments.
  std::int32_t flags = AUDIOTAG_PHONE_START;
  if (next_word != w || syl == nullptr) {
    flags |= AUDIOTAG_WORD_START;
    if (next_word != nullptr && !phrase_neighbour_sounds(next_word, false))
      flags |= AUDIOTAG_PHRASE_FIRST_WORD;
  }
  // The tag carries the next word's token, whose offsets become the word event's.
  prepend_tag(tags, segment_name(next), segment_xsampa_text(next), position, flags, token_of(next_word));
}

// A token rendered without segments is reported as one word spanning the record's start and end
// samples.
void utt_tag_token_span(item *token, std::int32_t start, std::int32_t end, val **tags) {
  prepend_tag(tags, "", nullptr, start, AUDIOTAG_WORD_START, token);
  prepend_tag(tags, "", nullptr, end, AUDIOTAG_WORD_END, token);
}

// Without a tag list the pull runs without asking for boundary records.
int utt_synth_wave_tagged(utterance *u, int budget, wave **out, val **tags) {
  if (tags == nullptr)
    return utt_synth_pull(u, budget, out, nullptr);
  *tags = nullptr;
  wavesynth_record *records = nullptr;
  int outcome = utt_synth_pull(u, budget, out, &records);
  // Records with a segment are phone boundaries; records with only a token give a word span.
  for (const wavesynth_record *r = records; r != nullptr; r = r->next) {
    if (r->segment != nullptr)
      utt_tag_segment_boundary(r->segment, r->sample, tags);
    else if (r->token != nullptr)
      utt_tag_token_span(r->token, r->start, r->sample, tags);
  }
  wavesynth_records_free(records);
  // Undoes the reversal caused by prepend_tag.
  if (*tags != nullptr)
    *tags = tval_list_reverse(*tags);
  return outcome;
}

// Rewinds the streamer to the head of the Unit relation and clears its ready and pending counts,
// so the next pull renders from the start. An utterance without a streamer is left alone.
void utt_stream_reset(utterance *u) {
  val *v = u != nullptr ? feats_get(u->feats, "streamer") : nullptr;
  if (v == nullptr)
    return;
  wavesynth *ws = tval_as_wavesynth(v);
  ws->render = utt_relation_has(u, "Unit") ? rel_head(utt_relation_get(u, "Unit")) : nullptr;
  ws->ready = 0;
  ws->pending = 0;
  // Boundaries not yet handed out belong to the rendering that is dropped.
  wavesynth_records_free(ws->records);
  ws->records = nullptr;
  ws->records_end = nullptr;
}

// -- Chunks ---------------------------------------------------------------------------

AudioChunk *sdk_chunk_events_begin(SessionState *s, wave *w, const val *tags) {
  // The chunk borrows the wave's samples, and owner makes sdk_chunk_free release the wave with
  // them.
  auto *c = static_cast<AudioChunk *>(heap_alloc(sizeof(AudioChunk)));
  c->sample_rate = w->sample_rate;
  c->sample_count = w->num_samples;
  c->samples = w->samples;
  c->owner = w;
  // On the sentence's first chunk, marks due at its start are reported before the sentence event
  // at sample 0. The word state is reset so that the sentence's first word is reported even if its
  // offsets equal the previous word's.
  if (s->samples_in_sentence == 0) {
    const token_list *sentence = darray_get<token_list>(s->sentences, s->sentence_index);
    auto start = static_cast<std::int32_t>(sentence->span_start);
    add_due_marks(c, s, start, 0);
    add_event(c, CHUNK_EVENT_SENTENCE, nullptr, start, static_cast<std::int32_t>(sentence->span_end), 0);
    s->last_word_start = -1;
    s->last_word_end = -1;
  }
  for (const val *t = tags; t != nullptr; t = tval_tail(t))
    sdk_chunk_add_item_events(c, s, tval_as_audiotag(tval_head(t)));
  return c;
}

void sdk_chunk_add_item_events(AudioChunk *c, SessionState *s, const audiotag *tag) {
  // Tags outside the chunk are dropped; a tag at sample_count, the chunk's end, is kept.
  std::int32_t p = tag->sample_pos;
  if (p < 0 || p > c->sample_count)
    return;
  // Marks up to the word's start are reported before its word event, at the same sample.
  if ((tag->flags & AUDIOTAG_WORD_START) != 0) {
    std::int32_t a = int_feature(tag->token, "start_pos");
    std::int32_t b = int_feature(tag->token, "end_pos");
    if (a >= 0 && b >= 0) {
      add_due_marks(c, s, a, p);
      // The tokens of one word share its offsets: one event for them all.
      if (a != s->last_word_start || b != s->last_word_end)
        add_event(c, CHUNK_EVENT_WORD, nullptr, a, b, p);
      s->last_word_start = a;
      s->last_word_end = b;
    }
  }
  // A word-end tag with a null token (more words of the text follow) reports no marks; they wait
  // for the text's last word.
  if ((tag->flags & AUDIOTAG_WORD_END) != 0 && tag->token != nullptr)
    add_due_marks(c, s, int_feature(tag->token, "end_pos"), p);
  // Phone codes point into the static table, and a phone the table cannot map gives no event.
  if ((tag->flags & AUDIOTAG_PHONE_START) != 0) {
    if (const char *code = xsampa_event_code(tag->phone_name != nullptr ? tag->phone_name : ""))
      add_event(c, CHUNK_EVENT_PHONE, code, 0, 0, p);
  } else if ((tag->flags & AUDIOTAG_PHRASE_LAST_WORD) != 0) {
    // A phrase's last word ending without a following phone start is reported as a silence phone
    // at that sample.
    add_event(c, CHUNK_EVENT_PHONE, kSilenceCode, 0, 0, p);
  }
}

// INT32_MAX makes every remaining mark due, all at the given sample.
void sdk_chunk_add_remaining_marks(AudioChunk *c, SessionState *s, std::int32_t sample) {
  add_due_marks(c, s, INT32_MAX, sample);
}

// Merging uses the new chunk's counts as running offsets and so relies on them starting at 0.
AudioChunk *sdk_chunk_empty(std::int32_t sample_rate) {
  auto *c = static_cast<AudioChunk *>(heap_alloc(sizeof(AudioChunk)));
  c->sample_rate = sample_rate;
  return c;
}

// No pieces give null.
AudioChunk *sdk_chunk_merge(darray *pieces) {
  std::uint64_t n = darray_count(pieces);
  if (n == 0)
    return nullptr;
  // A single piece is handed over as it is and removed from the array, with no copying.
  if (n == 1) {
    AudioChunk *only = *darray_get<AudioChunk *>(pieces, 0);
    darray_clear(pieces);
    return only;
  }
  // Totals are summed first so that samples and events are each allocated once.
  std::int64_t samples = 0;
  std::int64_t events = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const AudioChunk *p = *darray_get<AudioChunk *>(pieces, static_cast<int>(i));
    samples += p->sample_count;
    events += p->event_count;
  }
  AudioChunk *c = sdk_chunk_empty((*darray_get<AudioChunk *>(pieces, 0))->sample_rate);
  // Both are filled in full from the pieces.
  c->samples = static_cast<std::int16_t *>(heap_alloc_uninit(static_cast<std::int32_t>(samples * 2)));
  // With no events, the events pointer is left as sdk_chunk_empty set it.
  if (events > 0)
    c->events =
        static_cast<ChunkEvent *>(heap_alloc_uninit(static_cast<std::int32_t>(events * sizeof(ChunkEvent))));
  for (std::uint64_t i = 0; i < n; ++i) {
    const AudioChunk *p = *darray_get<AudioChunk *>(pieces, static_cast<int>(i));
    if (p->sample_count > 0)
      std::memcpy(c->samples + c->sample_count, p->samples, static_cast<std::size_t>(p->sample_count) * 2);
    for (std::int32_t e = 0; e < p->event_count; ++e) {
      // Mark names are copied so the merged chunk and its pieces can be freed separately.
      ChunkEvent ev = p->events[e];
      if (ev.kind == CHUNK_EVENT_MARK)
        ev.text = text_dup(ev.text);
      // Event samples shift by the samples already copied: with pieces of 400 and 300 samples, an
      // event at 10 in the second piece lands at 410.
      ev.sample += c->sample_count;
      c->events[c->event_count++] = ev;
    }
    c->sample_count += p->sample_count;
  }
  return c;
}

// Null is ignored.
void sdk_chunk_free(AudioChunk *chunk) {
  if (chunk == nullptr)
    return;
  // Samples belong to the wave when there is an owner, else to the chunk's own block.
  if (chunk->owner != nullptr)
    wave_free(chunk->owner);
  else
    heap_free(chunk->samples);
  // Only mark texts are freed, since they are the chunk's copies; phone texts point into the
  // static code table.
  for (std::int32_t e = 0; e < chunk->event_count; ++e) {
    if (chunk->events[e].kind == CHUNK_EVENT_MARK)
      heap_free(const_cast<char *>(chunk->events[e].text));
  }
  heap_free(chunk->events);
  heap_free(chunk);
}
