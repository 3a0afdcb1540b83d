// Sessions through the SdkApi table with the fixture voice: pulls of any
// size, skips and replays, events and marks, warnings, failures, and the
// chunks' life after their session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "session_test_support.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wave.h"
#include "tavro/testsupport/vox_file.h"

namespace sessiontest {
namespace {

using SessionSpeech = FixtureVoice;

// Sentences the fixture voice has units for.
const char *const kThree = "Hello. Yellow hat. Hot tea.";
// The fourth sentence gives the skip test a document with middle sentences to move across.
const char *const kFour = "Hello. Yellow hat. Hot tea. The apple.";

// The kind indexes the letter table, so kinds 1 to 4 print as w, s, m and p. Phone and mark events
// add their text, and the others add their start and end offsets; a word at offsets 0 to 5 prints
// as "w 0-5".
std::string event_text(const Event &e) {
  static const char *kinds[] = {"?", "w", "s", "m", "p"};
  std::string out = kinds[e.kind];
  if (e.kind == CHUNK_EVENT_PHONE || e.kind == CHUNK_EVENT_MARK)
    return out + " " + e.text;
  return out + " " + std::to_string(e.start) + "-" + std::to_string(e.end);
}

std::vector<std::string> texts(const std::vector<Event> &events) {
  std::vector<std::string> out;
  for (const Event &e : events)
    out.push_back(event_text(e));
  return out;
}

// Sentence offsets include the closing full stop ("Hello." is 0-6), while word offsets leave
// punctuation out ("Hello" is 0-5).
TEST_F(SessionSpeech, EverySentenceOpensWithItsEventAndWordsFollowThePause) {
  Spoken s = speak(kThree);
  EXPECT_EQ(texts(of_kind(s.events, CHUNK_EVENT_SENTENCE)),
            (std::vector<std::string>{"s 0-6", "s 7-18", "s 19-27"}));
  EXPECT_EQ(texts(of_kind(s.events, CHUNK_EVENT_WORD)),
            (std::vector<std::string>{"w 0-5", "w 7-13", "w 14-17", "w 19-22", "w 23-26"}));
  // "Hello." is h @ l oU: codes k @ t o, then the phrase's end.
  std::vector<std::string> first_phones;
  // Phones are gathered until the first sentence event with a start above 0, which is the second
  // sentence's event.
  for (const Event &e : s.events) {
    if (e.kind == CHUNK_EVENT_SENTENCE && e.start > 0)
      break;
    if (e.kind == CHUNK_EVENT_PHONE)
      first_phones.push_back(e.text);
  }
  EXPECT_EQ(first_phones, (std::vector<std::string>{"k", "@", "t", "o", "sil"}));
  // The second sentence starts with 0.3 s of silence before its first word.
  std::vector<Event> sentences = of_kind(s.events, CHUNK_EVENT_SENTENCE);
  std::vector<Event> words = of_kind(s.events, CHUNK_EVENT_WORD);
  ASSERT_EQ(sentences.size(), 3u);
  ASSERT_EQ(words.size(), 5u);
  // 3 * 16000 / 10 is 4800 samples, which is 0.3 s at the 16 kHz rate this check assumes.
  EXPECT_GE(words[1].sample - sentences[1].sample, 3 * 16000 / 10);
  // A sentence event opens its sentence's first chunk.
  EXPECT_EQ(s.events.front().kind, CHUNK_EVENT_SENTENCE);
  EXPECT_EQ(s.events.front().sample, 0);
}

// The single-chunk rendering is the reference. Pulls of 5, 2205 and 100000 samples must give the
// same samples and the same events, so the chunk size changes only how the speech is cut up.
TEST_F(SessionSpeech, PullsOfAnySizeGiveTheSameSpeech) {
  Spoken whole = speak(kThree, -1);
  ASSERT_GT(whole.samples.size(), 16000u);
  EXPECT_EQ(whole.chunks, 1); // n = -1: the whole rest in one chunk
  for (int n : {5, 2205, 100000}) {
    Spoken pieces = speak(kThree, n);
    EXPECT_EQ(pieces.samples, whole.samples) << n;
    EXPECT_EQ(pieces.events, whole.events) << n;
  }
  // Five samples at a time into a buffer, across the sentence borders.
  SynthSession *s = open(kThree);
  ASSERT_NE(s, nullptr);
  std::vector<std::int16_t> buffered;
  std::int16_t buffer[5];
  int got = 0;
  // synth_to_buffer returns the count written, 0 at the end and -1 on failure. The loop stops on
  // either of the last two, so the checks after it tell a clean end (0 with error code 0) from a
  // failure.
  while ((got = api.synth_to_buffer(s, buffer, 5)) > 0) {
    ASSERT_LE(got, 5);
    buffered.insert(buffered.end(), buffer, buffer + got);
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(api.last_error_code(), 0);
  EXPECT_EQ(buffered, whole.samples);
  api.session_free(s);
}

TEST_F(SessionSpeech, ADamagedUnitDatabaseFailsThePullAndNamesTheFile) {
  // The unit records turn to zeros after the voice loaded: every pull fails
  // with the file, the unit and the byte offset named, and the session stays
  // at its sentence; mended, it speaks all of the document after all.
  Spoken whole = speak(kThree);
  // The intact bytes are kept so that the file can be restored later in the test.
  std::string good = sdktest::read_file(vox);
  ASSERT_GT(good.size(), 52u);
  // Reads a three-byte little-endian value at offsets 48 to 50 and adds 52, giving the offset from
  // which the rest of the file is zeroed. For example, the bytes 0x10 0x00 0x00 give 52 + 16 = 68.
  std::size_t records =
      52 + (static_cast<unsigned char>(good[48]) | static_cast<unsigned char>(good[49]) << 8 |
            static_cast<unsigned char>(good[50]) << 16);
  std::string damaged = good;
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(records), damaged.end(), '\0');
  std::filesystem::remove(vox);
  sdktest::write_file(vox, damaged);
  SynthSession *s = open(kThree);
  ASSERT_NE(s, nullptr);
  // Two rounds show that a failed pull does not move the session, so the same failure comes back.
  // Chunk pulls fail with null and buffer pulls with -1, both with ERR_FORMAT.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(api.synth_chunk(s, 2205), nullptr) << round;
    EXPECT_EQ(api.last_error_code(), ERR_FORMAT) << round;
    std::string message = api.last_error_text();
    // rfind with a start of 0 is a prefix test: the message must begin with the file's name, in
    // the form testsupport::name_in_messages gives, followed by ": unit ".
    EXPECT_EQ(message.rfind(testsupport::name_in_messages(vox) + ": unit ", 0), 0u) << message;
    EXPECT_NE(message.find("): the frame count at byte "), std::string::npos) << message;
    std::int16_t buffer[100];
    EXPECT_EQ(api.synth_to_buffer(s, buffer, 100), -1) << round;
    EXPECT_EQ(api.last_error_code(), ERR_FORMAT) << round;
  }
  // Once the bytes are back, the same session goes on and must give all of the undamaged speech,
  // which shows the failed pulls used up nothing.
  sdktest::write_file(vox, good);
  Spoken mended = pull_all(s, 2205);
  EXPECT_EQ(mended.samples, whole.samples);
  EXPECT_EQ(mended.events, whole.events);
  api.session_free(s);
}

// A request for zero samples returns 0 from the buffer call and null from the chunk call. The full
// pull afterwards still matches the whole speech, so neither request advanced the session.
TEST_F(SessionSpeech, PreparingRendersNothing) {
  Spoken whole = speak(kThree, -1);
  SynthSession *s = open(kThree);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(api.synth_to_buffer(s, nullptr, 0), 0);
  EXPECT_EQ(api.synth_chunk(s, 0), nullptr);
  EXPECT_EQ(pull_all(s, -1).samples, whole.samples);
  api.session_free(s);
}

TEST_F(SessionSpeech, SkipsMoveBetweenSentencesAndReplay) {
  Spoken all = speak(kFour, -1);
  std::vector<Event> starts = of_kind(all.events, CHUNK_EVENT_SENTENCE);
  ASSERT_EQ(starts.size(), 4u);
  // Sentence i runs from its sentence event's sample to the next sentence event's sample, or to
  // the end of the speech for the last one.
  auto sentence_samples = [&](int i) {
    long from = starts[static_cast<std::size_t>(i)].sample;
    long to =
        i + 1 < 4 ? starts[static_cast<std::size_t>(i) + 1].sample : static_cast<long>(all.samples.size());
    return std::vector<std::int16_t>(all.samples.begin() + from, all.samples.begin() + to);
  };

  SynthSession *s = open(kFour);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(api.session_skip(s, 0), 0); // nothing started: nothing to replay
  // Skips return how many sentences they actually moved. From the first sentence, +3 lands on the
  // fourth, and -100 is cut down to -3, back to the first.
  EXPECT_EQ(api.session_skip(s, 3), 3);
  EXPECT_EQ(api.session_skip(s, -100), -3);
  // Part of the first sentence, then a skip of 0: it starts again.
  AudioChunk *part = api.synth_chunk(s, 3000);
  ASSERT_NE(part, nullptr);
  api.chunk_free(part);
  EXPECT_EQ(api.session_skip(s, 0), 0);
  // Exactly one sentence's worth of samples is asked for, so the chunk must hold the whole first
  // sentence and open with its sentence event.
  AudioChunk *again = api.synth_chunk(s, static_cast<int>(sentence_samples(0).size()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::vector<std::int16_t>(again->samples, again->samples + again->sample_count),
            sentence_samples(0));
  ASSERT_GT(again->event_count, 0);
  EXPECT_EQ(again->events[0].kind, CHUNK_EVENT_SENTENCE);
  api.chunk_free(again);
  // On to the third sentence, which plays from its start.
  EXPECT_EQ(api.session_skip(s, 2), 2);
  AudioChunk *third = api.synth_chunk(s, static_cast<int>(sentence_samples(2).size()));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(std::vector<std::int16_t>(third->samples, third->samples + third->sample_count),
            sentence_samples(2));
  api.chunk_free(third);
  // From the last sentence, +1 is the end of the document; more is clamped.
  EXPECT_EQ(api.session_skip(s, 1), 1);
  EXPECT_EQ(api.session_skip(s, 1), 1);
  EXPECT_EQ(api.session_skip(s, 5), 0);
  // At the end, a pull gives null with error code 0, which is a clean end rather than a failure.
  EXPECT_EQ(api.synth_chunk(s, 2205), nullptr);
  EXPECT_EQ(api.last_error_code(), 0);
  // From the end, the extreme values are clamped to the four sentences available: back to the
  // first, then forward to the end again.
  EXPECT_EQ(api.session_skip(s, INT32_MIN), -4);
  EXPECT_EQ(api.session_skip(s, INT32_MAX), 4);
  api.session_free(s);
}

TEST_F(SessionSpeech, EmptyDocumentsGiveNoChunk) {
  // Empty text and text of only whitespace both create a session, and that session ends at once:
  // no chunk, no error and 0 samples.
  for (const char *text : {"", " \n\t "}) {
    SynthSession *s = open(text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(api.synth_chunk(s, 2205), nullptr);
    EXPECT_EQ(api.last_error_code(), 0);
    std::int16_t buffer[4];
    EXPECT_EQ(api.synth_to_buffer(s, buffer, 4), 0);
    api.session_free(s);
  }
}

// All the calls run while rows is being built, in the listed order, before any check is made. A
// non-null buffer with a count of 0 is refused here, while a null buffer with 0 returns 0, as
// PreparingRendersNothing shows.
TEST_F(SessionSpeech, BadArgumentsAreRefused) {
  SynthSession *s = open(kThree);
  ASSERT_NE(s, nullptr);
  std::int16_t buffer[4];
  struct Row {
    const char *what;
    int result;
    int expected;
  } rows[] = {
      {"no session", api.synth_to_buffer(nullptr, buffer, 4), -1},
      {"negative count", api.synth_to_buffer(s, buffer, -1), -1},
      {"samples without a buffer", api.synth_to_buffer(s, nullptr, 4), -1},
      {"a buffer for no samples", api.synth_to_buffer(s, buffer, 0), -1},
      {"skip without a session", api.session_skip(nullptr, 1), 0},
      {"messages without a session", api.session_next_message(nullptr, nullptr, nullptr, nullptr), 0},
      {"voice without a session", sdk_session_add_voice(nullptr, voice), 0},
      {"no voice", sdk_session_add_voice(s, nullptr), 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.result, r.expected) << r.what;
  }
  // Misuse of synth_chunk gives null together with ERR_INVALID_ARG, unlike the clean end, where
  // the error code stays 0.
  EXPECT_EQ(api.synth_chunk(nullptr, 5), nullptr);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.session_create(nullptr, "text", -1.0f), nullptr);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.session_create(voice, nullptr, -1.0f), nullptr);
  // Freeing a null session counts as a success, as with instances.
  EXPECT_EQ(api.session_free(nullptr), 1);
  api.chunk_free(nullptr);
  api.session_free(s);
}

TEST_F(SessionSpeech, VoicesAreAddedOnlyWithTheSameRateAndInstance) {
  SynthSession *s = open(kThree);
  ASSERT_NE(s, nullptr);
  // Adding the session's own voice again is accepted, but the voice is not stored a second time.
  EXPECT_EQ(sdk_session_add_voice(s, voice), 1);
  EXPECT_EQ(darray_count(s->state->voices), 1u); // not twice
  SdkInstance *other = api.instance_create(nullptr);
  VoiceHandle *foreign = api.voice_load(other, TAVRO_BRENA_LIBRARY, vox.c_str());
  ASSERT_NE(foreign, nullptr) << api.last_error_text();
  // The foreign voice is refused at first for belonging to another instance. With its rate changed
  // to 8000, the message names the rate instead, so the rate is checked before the instance.
  EXPECT_EQ(sdk_session_add_voice(s, foreign), 0);
  EXPECT_STREQ(api.last_error_text(), "Voices with different TTS instance");
  foreign->sample_rate = 8000;
  EXPECT_EQ(sdk_session_add_voice(s, foreign), 0);
  EXPECT_STREQ(api.last_error_text(), "Voices with different sample rate");
  foreign->sample_rate = voice->sample_rate;
  VoiceHandle *second = api.voice_load(instance, TAVRO_BRENA_LIBRARY, vox.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(sdk_session_add_voice(s, reinterpret_cast<VoiceHandle *>(-1)), 1);
  EXPECT_EQ(darray_count(s->state->voices), 2u);
  api.session_free(s);
  EXPECT_EQ(api.voice_unload(second), 1);
  EXPECT_EQ(api.voice_unload(foreign), 1);
  EXPECT_EQ(api.instance_free(other), 1);
}

TEST_F(SessionSpeech, WarningsAreHandedOutOneByOne) {
  // Two matches of a rule whose SSML fragment holds misplaced text.
  ASSERT_EQ(api.userlex_add(voice, "yellow", "<speak><break>x</break></speak>", -1), 1);
  SynthSession *s = open("Yellow hat. Yellow hat.");
  ASSERT_NE(s, nullptr);
  Spoken spoken = pull_all(s, 2205);
  // Only the two "hat" words give word events; the matched "Yellow" words give none.
  EXPECT_EQ(texts(of_kind(spoken.events, CHUNK_EVENT_WORD)), (std::vector<std::string>{"w 7-10", "w 19-22"}));
  // Null out-pointers still take one warning.
  EXPECT_EQ(api.session_next_message(s, nullptr, nullptr, nullptr), 7);
  int position = -1;
  int line = -1;
  const char *text = nullptr;
  EXPECT_EQ(api.session_next_message(s, &position, &line, &text), 7);
  EXPECT_EQ(position, 12);
  EXPECT_STREQ(text, "Parsed subdocument: Text not allowed here");
  EXPECT_EQ(api.session_next_message(s, &position, &line, &text), 0);
  api.session_free(s);
}

// Marks are seeded as the interpreter records them: name, the offsets of
// the element, and the end offset of the token before it.
TEST_F(SessionSpeech, MarksComeBeforeTheWordTheyPrecede) {
  SynthSession *s = open("Hello. Yellow hat.");
  ASSERT_NE(s, nullptr);
  DocumentInput *d = s->state->input;
  // The arguments are the mark's name, the element's two offsets and the end offset of the token
  // before it.
  docin_add_mark(d, "first", 0, 0, 0);         // before everything
  docin_add_mark(d, "before-hat", 13, 13, 13); // after "Yellow"
  docin_add_mark(d, "after-hat", 17, 17, 17);  // after "hat", its last word
  docin_add_mark(d, "beyond", 40, 40, 40);     // no sound reaches it
  Spoken out = pull_all(s, 2205);
  std::vector<std::string> seen;
  for (const Event &e : out.events) {
    if (e.kind != CHUNK_EVENT_PHONE)
      seen.push_back(event_text(e));
  }
  // Each mark comes just before the word that follows it. "after-hat" follows the last word, and
  // "beyond", which no sound reaches, comes last.
  EXPECT_EQ(seen, (std::vector<std::string>{"m first", "s 0-6", "w 0-5", "s 7-18", "w 7-13", "m before-hat",
                                            "w 14-17", "m after-hat", "m beyond"}));
  std::vector<Event> marks = of_kind(out.events, CHUNK_EVENT_MARK);
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0].sample, 0);
  // The mark before "hat" carries the same sample as "hat", the third word event.
  EXPECT_EQ(marks[1].sample, of_kind(out.events, CHUNK_EVENT_WORD)[2].sample);
  // The mark no sound reaches comes with the end of the document.
  EXPECT_EQ(marks[3].sample, static_cast<long>(out.samples.size()));
  // Marks that travel with sounding chunks never cause chunks without samples.
  EXPECT_EQ(out.empty_chunks, 0);
  api.session_free(s);
}

TEST_F(SessionSpeech, MarksOfADocumentWithoutSoundComeInAnEmptyChunk) {
  SynthSession *s = open("");
  ASSERT_NE(s, nullptr);
  // With no sound at all, both marks come in one chunk of zero samples, in the order they were
  // added and with their own start and end. The next pull then ends.
  docin_add_mark(s->state->input, "alone", 3, 9, 0);
  docin_add_mark(s->state->input, "too", 10, 15, 0);
  AudioChunk *c = api.synth_chunk(s, 2205);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sample_count, 0);
  ASSERT_EQ(c->event_count, 2);
  EXPECT_EQ(c->events[0].kind, CHUNK_EVENT_MARK);
  EXPECT_STREQ(c->events[0].text, "alone");
  EXPECT_EQ(c->events[0].start, 3);
  EXPECT_EQ(c->events[0].end, 9);
  EXPECT_STREQ(c->events[1].text, "too");
  api.chunk_free(c);
  EXPECT_EQ(api.synth_chunk(s, 2205), nullptr);
  api.session_free(s);
}

TEST_F(SessionSpeech, ChunksOutliveTheirSession) {
  // A pull of 2205 gives a single piece, while -1 merges the rest into one chunk. Either way, the
  // chunk keeps its mark text and its samples after session_free.
  for (int n : {2205, -1}) { // a chunk of its own, and a merged one
    SynthSession *s = open("Hello. Yellow hat.");
    ASSERT_NE(s, nullptr);
    docin_add_mark(s->state->input, "kept", 0, 0, 0);
    AudioChunk *c = api.synth_chunk(s, n);
    ASSERT_NE(c, nullptr);
    api.session_free(s);
    ASSERT_GT(c->event_count, 0);
    EXPECT_EQ(c->events[0].kind, CHUNK_EVENT_MARK);
    EXPECT_STREQ(c->events[0].text, "kept");
    EXPECT_GT(c->sample_count, 0);
    EXPECT_TRUE(std::any_of(c->samples, c->samples + c->sample_count, [](std::int16_t v) { return v != 0; }));
    api.chunk_free(c);
  }
}

// -- Chunks and events --------------------------------------------------------------

TEST(ChunkEvents, PhoneCodes) {
  // Leading stress and boundary marks are skipped, and the longest row that is a prefix picks the
  // code. "_h" gives an empty code rather than null, and an empty phone gives null.
  struct Row {
    const char *phone;
    const char *code; // null: no event
  } rows[] = {
      {"tS", "S"},   {"t_h", "t"},  // longest prefix "t"
      {"\"aI", "a"}, {" .%e", "e"}, // leading stress and boundary marks are skipped
      {"@`", "@"},   {"r\\`", "r"}, {"d`z`", "S"},
      {"_h", ""},    {"{", "a"},    {"\xC3\xA6", nullptr}, // above "~" and no row is a prefix
      {"", nullptr},
  };
  for (const Row &r : rows) {
    const char *code = xsampa_event_code(r.phone);
    if (r.code == nullptr)
      EXPECT_EQ(code, nullptr) << r.phone;
    else
      EXPECT_STREQ(code, r.code) << r.phone;
  }
}

// The chunk is 16 kHz with samples 0 to n-1, so where a sample ended up after a merge can be read
// from its value. Each listed sample adds one mark "m" at offsets 1-2, growing the event array one
// at a time.
AudioChunk *chunk_with(int samples, std::vector<int> event_samples) {
  AudioChunk *c = sdk_chunk_empty(16000);
  c->sample_count = samples;
  c->samples = static_cast<std::int16_t *>(heap_alloc(samples * 2));
  for (int i = 0; i < samples; ++i)
    c->samples[i] = static_cast<std::int16_t>(i);
  for (int at : event_samples) {
    c->events = static_cast<ChunkEvent *>(heap_realloc(c->events, (c->event_count + 1) * sizeof(ChunkEvent)));
    c->events[c->event_count++] = {CHUNK_EVENT_MARK, text_dup("m"), 1, 2, at};
  }
  return c;
}

TEST(ChunkEvents, MergingShiftsTheLaterPieces) {
  darray *pieces = darray_create(sizeof(AudioChunk *), nullptr, nullptr);
  // An empty list merges to null. A single piece is handed back as it is and taken off the list,
  // and the caller frees it.
  EXPECT_EQ(sdk_chunk_merge(pieces), nullptr);
  AudioChunk *only = chunk_with(10, {3});
  darray_push(pieces, &only);
  EXPECT_EQ(sdk_chunk_merge(pieces), only);
  EXPECT_EQ(darray_count(pieces), 0u);
  sdk_chunk_free(only);
  AudioChunk *a = chunk_with(800, {10});
  AudioChunk *b = chunk_with(600, {20});
  darray_push(pieces, &a);
  darray_push(pieces, &b);
  AudioChunk *m = sdk_chunk_merge(pieces);
  // With two pieces, the merge makes a new chunk, and the caller still frees the pieces. b's
  // samples follow a's, and b's event at 20 moves by a's 800 samples to 820.
  sdk_chunk_free(a);
  sdk_chunk_free(b);
  darray_free(pieces);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->sample_count, 1400);
  EXPECT_EQ(m->samples[799], 799);
  EXPECT_EQ(m->samples[800], 0);
  ASSERT_EQ(m->event_count, 2);
  EXPECT_EQ(m->events[0].sample, 10);
  EXPECT_EQ(m->events[1].sample, 820);
  EXPECT_STREQ(m->events[1].text, "m"); // the merged chunk's own copy
  sdk_chunk_free(m);
}

TEST(ChunkEvents, TagsBecomeEvents) {
  SessionState *s = sdk_session_state_new();
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  auto token = [&](int start, int end) {
    item *t = rel_append(tokens, nullptr);
    itm_put_int(t, "start_pos", start);
    itm_put_int(t, "end_pos", end);
    return t;
  };
  item *first_half = token(4, 9);
  // Both tokens cover offsets 4-9, and only the first gives a word event. The silence token, at
  // -1, gives none.
  item *second_half = token(4, 9); // one word cut into two tokens
  item *other = token(10, 14);
  item *silence = token(-1, -1);
  AudioChunk *c = sdk_chunk_empty(16000);
  c->sample_count = 1000;
  auto tag = [&](int at, int flags, item *t, const char *phone) {
    audiotag a{"", phone != nullptr ? text_dup(phone) : nullptr, at, flags, t};
    sdk_chunk_add_item_events(c, s, &a);
    heap_free(a.phone_name);
  };
  tag(100, AUDIOTAG_PHONE_START | AUDIOTAG_WORD_START, first_half, "tS");
  tag(200, AUDIOTAG_WORD_START, second_half, nullptr);
  tag(300, AUDIOTAG_WORD_START, silence, nullptr);
  tag(400, AUDIOTAG_PHONE_START | AUDIOTAG_WORD_START, other, "\xC3\xA6");
  tag(1000, AUDIOTAG_WORD_END | AUDIOTAG_PHRASE_LAST_WORD, other, nullptr);
  // Tags past the chunk's 1000 samples, or at -1, give no event. A tag at sample 1000 itself is
  // kept.
  tag(1001, AUDIOTAG_PHONE_START, other, "a"); // beyond the chunk
  tag(-1, AUDIOTAG_PHONE_START, other, "a");
  std::vector<std::string> got;
  for (int i = 0; i < c->event_count; ++i)
    got.push_back(std::to_string(c->events[i].kind) + " " + (c->events[i].text ? c->events[i].text : "") +
                  " " + std::to_string(c->events[i].start) + "-" + std::to_string(c->events[i].end) + " @" +
                  std::to_string(c->events[i].sample));
  // "tS" becomes phone code "S". The phone given as a byte string has no code, so it gives no
  // phone event. The word end marked as the phrase's last word adds a "sil" phone at 1000.
  EXPECT_EQ(got,
            (std::vector<std::string>{"1  4-9 @100", "4 S 0-0 @100", "1  10-14 @400", "4 sil 0-0 @1000"}));
  sdk_chunk_free(c);
  utt_destroy(u);
  sdk_session_state_free(s);
}

} // namespace
} // namespace sessiontest
