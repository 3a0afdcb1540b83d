// The speak job on a scripted SDK table: writes cut at events, event
// offsets, rate and volume figures, skips, aborts, stops, failures and
// diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speak_job.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/session.h"
#include "tavro/speech/host.h"

namespace {

using namespace speech;

// A scripted SDK: chunks, diagnostics and parameter ranges handed out in
// order, and every parameter set recorded.
struct Script {
  std::deque<AudioChunk> chunks;
  std::deque<EngineMessage> messages;
  // Each set:dur_stretch or set:volume command, with its "set:" prefix dropped and the value it
  // carried, in call order.
  std::vector<std::pair<std::string, std::int32_t>> sets;
  std::vector<std::pair<std::string, std::string>> textSets; // input type and base URI
  std::u16string document;                                   // the session's input
  // The count passed to every session_skip call; below it, the sample count asked of every
  // synth_chunk call.
  std::vector<int> skips;
  std::vector<int> pulls;
  // What last_error_code returns; a scripted failure sets it (8 for the session, 10 for a chunk),
  // and only the test clears it.
  int errorCode = 0;
  bool failSession = false;
  bool failChunk = false;
  // The figures the get: commands read back; the rate and volume cases below are worked from
  // these.
  std::int32_t durMin = 1, durDef = 60, durMax = 99;
  std::int32_t volMin = 1, volDef = 79, volMax = 99;
};

// The lambdas in fakeApi capture nothing, so they reach the running test's Script through this
// pointer, which SetUp sets and TearDown clears.
Script *script = nullptr;
char gInstance;
// The address of gInstance is the instance, voice and session handle alike; the fake never reads
// through it.
VoiceHandle *const kVoice = reinterpret_cast<VoiceHandle *>(&gInstance);

SdkApi fakeApi() {
  SdkApi api{};
  api.instance_create = [](const char *) { return reinterpret_cast<SdkInstance *>(&gInstance); };
  api.instance_free = [](SdkInstance *) { return 1; };
  api.last_error_code = []() { return script->errorCode; };
  // A nonzero code yields this text, which a failure event carries after "ERROR\n".
  api.last_error_text = []() { return script->errorCode != 0 ? "scripted failure" : ""; };
  api.voice_load = [](SdkInstance *, const char *, const char *) { return kVoice; };
  api.voice_unload = [](VoiceHandle *) { return 1; };
  api.voice_param = [](VoiceHandle *, char *command, void *value) -> int {
    std::string c = command;
    // Each get command is matched against this table and answered, through a pointer to member,
    // from the Script field it names.
    static const std::pair<const char *, std::int32_t Script::*> kGets[] = {
        {"get:dur_stretch:min", &Script::durMin}, {"get:dur_stretch:def", &Script::durDef},
        {"get:dur_stretch:max", &Script::durMax}, {"get:volume:min", &Script::volMin},
        {"get:volume:def", &Script::volDef},      {"get:volume:max", &Script::volMax}};
    for (const auto &[name, field] : kGets)
      if (c == name) {
        *static_cast<std::int32_t *>(value) = script->*field;
        return 1;
      }
    // Set commands are recorded from c.substr(4), so "set:volume" is kept as "volume"; any other
    // command is accepted with 1 and ignored.
    if (c == "set:dur_stretch" || c == "set:volume")
      script->sets.emplace_back(c.substr(4), *static_cast<std::int32_t *>(value));
    if (c == "set:input_type" || c == "set:base_uri")
      script->textSets.emplace_back(c.substr(4), *static_cast<const char **>(value));
    return 1;
  };
  api.session_create = [](VoiceHandle *, const char *bytes, float) -> SynthSession * {
    // The bytes are read as NUL-terminated UTF-16 before the failure check, so the input is
    // recorded even for a session that fails.
    script->document = reinterpret_cast<const char16_t *>(bytes);
    if (script->failSession) {
      script->errorCode = 8;
      return nullptr;
    }
    return reinterpret_cast<SynthSession *>(&gInstance);
  };
  api.session_free = [](SynthSession *) { return 1; };
  // Null here ends the speech: with error 10 when failChunk is set, and with no error once the
  // queue is empty.
  api.synth_chunk = [](SynthSession *, int n) -> AudioChunk * {
    script->pulls.push_back(n);
    if (script->failChunk) {
      script->errorCode = 10;
      return nullptr;
    }
    if (script->chunks.empty())
      return nullptr;
    // Static so that the returned pointer stays valid after the lambda returns; each call
    // overwrites it with the next queued chunk.
    static AudioChunk current;
    current = script->chunks.front();
    script->chunks.pop_front();
    return &current;
  };
  api.chunk_free = [](AudioChunk *) {};
  api.session_skip = [](SynthSession *, int n) {
    script->skips.push_back(n);
    // Reports the whole requested count as skipped.
    return n;
  };
  api.session_next_message = [](SynthSession *, int *position, int *line, const char **text) {
    // 0 when no message is left; otherwise the front message's code, with its position, line and
    // text copied out.
    if (script->messages.empty())
      return 0;
    EngineMessage m = script->messages.front();
    script->messages.pop_front();
    *position = m.position;
    *line = m.line;
    *text = m.text;
    return m.code;
  };
  return api;
}

class Job : public ::testing::Test {
protected:
  void SetUp() override { script = &s; }
  void TearDown() override { script = nullptr; }

  // A chunk of n samples with the events.
  AudioChunk chunk(int n, std::vector<ChunkEvent> events) {
    // The buffers sit in deques, whose push_back keeps earlier elements in place, so every chunk
    // built in one test keeps pointing at its own samples and events.
    samples.emplace_back(static_cast<std::size_t>(n), std::int16_t{7});
    eventStore.push_back(std::move(events));
    return AudioChunk{22050,
                      n,
                      samples.back().data(),
                      static_cast<std::int32_t>(eventStore.back().size()),
                      eventStore.back().data(),
                      nullptr};
  }

  // Runs the job over the text with a fresh site.
  SpeakJob::Result run(std::u16string text = u"Hello world.", std::vector<ScheduleEntry> schedule = {},
                       int sampleRate = 22050) {
    FragmentList l = plainTextFragments(text);
    return run(FragmentSsmlBuilder(l.first(), 0x409), std::move(schedule), sampleRate);
  }

  SpeakJob::Result run(const FragmentSsmlBuilder &builder, std::vector<ScheduleEntry> schedule = {},
                       int sampleRate = 22050) {
    // The write callback records each write's sample count and accepts it; the site runs at 22050
    // Hz whatever sampleRate the job is given.
    site = std::make_unique<OutputSite>(
        [this](const std::int16_t *, std::size_t n) {
          writes.push_back(n);
          return true;
        },
        22050, std::move(schedule));
    // Hooks in before place requests such as rate, volume or skip on the fresh site before the job
    // starts.
    for (auto &f : before)
      f(*site);
    EngineInstance instance(&api, "");
    EngineVoice voice(instance, "/v.so", "/v.vox");
    SiteWriter writer(site.get());
    SpeakJob job(voice, sampleRate, "test voice", builder, writer);
    return job.run();
  }

  Script s;
  SdkApi api = fakeApi();
  std::deque<std::vector<std::int16_t>> samples;
  std::deque<std::vector<ChunkEvent>> eventStore;
  std::unique_ptr<OutputSite> site;
  std::vector<std::size_t> writes;
  std::vector<std::function<void(OutputSite &)>> before;
};

// Document offsets of the plain text (after the head and the root).
constexpr int kText = 107;

TEST_F(Job, WritesAreCutAtEventPositions) {
  // Worked: the word spans bytes 2*107 to 2*112 of the UTF-16 document, characters 0 to 5 of
  // "Hello world.", so it is sent at offset 0 with length 5; the mark at sample 500 cuts the
  // 2205-sample chunk into writes of 500 and 1705 and lands at byte 1000 of the 16-bit stream.
  s.chunks.push_back(chunk(2205, {{CHUNK_EVENT_WORD, nullptr, 2 * kText, 2 * (kText + 5), 0},
                                  {CHUNK_EVENT_SENTENCE, nullptr, 2 * kText, 2 * (kText + 12), 0},
                                  {CHUNK_EVENT_MARK, "12", 0, 0, 500},
                                  {CHUNK_EVENT_PHONE, "x", 0, 0, 3000}}));
  ASSERT_EQ(run(), SpeakJob::Result::kDone);
  EXPECT_EQ(s.pulls, (std::vector<int>{2205, 2205})); // 100 ms at 22050 Hz, then the end
  EXPECT_EQ(writes, (std::vector<std::size_t>{500, 1705}));
  const auto &e = site->events();
  ASSERT_EQ(e.size(), 3u); // the phone beyond the chunk is not sent
  EXPECT_EQ(e[0].event.eEventId, SPEI_WORD_BOUNDARY);
  EXPECT_EQ(e[0].event.ullAudioStreamOffset, 0u);
  EXPECT_EQ(e[0].event.lParam, 0);
  EXPECT_EQ(e[0].event.wParam, 5u);
  EXPECT_EQ(e[1].event.eEventId, SPEI_SENTENCE_BOUNDARY);
  EXPECT_EQ(e[1].event.wParam, 12u);
  EXPECT_EQ(e[2].event.eEventId, SPEI_TTS_BOOKMARK);
  EXPECT_EQ(e[2].event.ullAudioStreamOffset, 1000u);
  EXPECT_EQ(e[2].event.wParam, 12u);
  EXPECT_EQ(e[2].text, u"12");
}

TEST_F(Job, ChunksAreTenthsOfASecond) {
  // At 16000 Hz each pull asks for 1600 samples; with no chunk queued the first pull returns null
  // and the job ends.
  ASSERT_EQ(run(u"x", {}, 16000), SpeakJob::Result::kDone);
  EXPECT_EQ(s.pulls, std::vector<int>{1600});
}

TEST_F(Job, MarkNamesAndVisemes) {
  // A mark name that is not a number is sent with wParam 0 and its text; the phones x, O and p are
  // expected as visemes 0, 3 and 21.
  s.chunks.push_back(chunk(100, {{CHUNK_EVENT_MARK, "end", 0, 0, 0},
                                 {CHUNK_EVENT_PHONE, "x", 0, 0, 10},
                                 {CHUNK_EVENT_PHONE, "O", 0, 0, 20},
                                 {CHUNK_EVENT_PHONE, "p", 0, 0, 30}}));
  ASSERT_EQ(run(), SpeakJob::Result::kDone);
  const auto &e = site->events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].event.wParam, 0u);
  EXPECT_EQ(e[0].text, u"end");
  std::vector<std::int64_t> visemes;
  for (std::size_t i = 1; i < e.size(); ++i) {
    EXPECT_EQ(e[i].event.eEventId, SPEI_VISEME);
    EXPECT_EQ(e[i].event.wParam, 0x01F40000u);
    visemes.push_back(e[i].event.lParam);
  }
  EXPECT_EQ(visemes, (std::vector<std::int64_t>{0, 3, 21}));
}

TEST_F(Job, RateFigures) {
  struct Case {
    std::int32_t rate;
    std::int32_t want;
  } cases[] = {{-10, 99}, {0, 60}, {10, 1}, {5, 31}, {-5, 80}, {-30, 99}};
  for (const Case &c : cases) {
    s.sets.clear();
    before = {[&](OutputSite &site) { site.requestRate(c.rate); }};
    ASSERT_EQ(run(), SpeakJob::Result::kDone);
    ASSERT_EQ(s.sets.size(), 1u) << c.rate;
    EXPECT_EQ(s.sets[0], (std::pair<std::string, std::int32_t>{"dur_stretch", c.want})) << c.rate;
  }
}

TEST_F(Job, VolumeScalesToTheDefaultLoudness) {
  struct Case {
    std::uint16_t volume;
    std::int32_t want;
  } cases[] = {{100, 79}, {50, 40}, {0, 1}, {300, 79}};
  for (const Case &c : cases) {
    s.sets.clear();
    before = {[&](OutputSite &site) { site.requestVolume(c.volume); }};
    ASSERT_EQ(run(), SpeakJob::Result::kDone);
    ASSERT_EQ(s.sets.size(), 1u);
    EXPECT_EQ(s.sets[0].second, c.want) << c.volume;
  }
}

TEST_F(Job, SkipsAbortsAndStops) {
  // A sentence skip moves the session and is completed with its count.
  s.chunks.push_back(chunk(10, {}));
  before = {[](OutputSite &site) { site.requestSkip(SPVST_SENTENCE, 2); }};
  ASSERT_EQ(run(), SpeakJob::Result::kDone);
  EXPECT_EQ(s.skips, std::vector<int>{2});
  EXPECT_EQ(site->completedSkips(), std::vector<std::int32_t>{2});
  EXPECT_EQ(writes.size(), 1u);

  // Another kind of skip is completed with 0 and speaking goes on.
  writes.clear();
  s.skips.clear();
  s.chunks.push_back(chunk(10, {}));
  // Skip type 2 is not a sentence skip, so session_skip is never called and the skip is completed
  // with 0.
  before = {[](OutputSite &site) { site.requestSkip(static_cast<SPVSKIPTYPE>(2), 1); }};
  ASSERT_EQ(run(), SpeakJob::Result::kDone);
  EXPECT_TRUE(s.skips.empty());
  EXPECT_EQ(site->completedSkips(), std::vector<std::int32_t>{0});
  EXPECT_EQ(writes.size(), 1u);

  // An abort at the first poll writes nothing.
  writes.clear();
  before = {};
  s.chunks.push_back(chunk(10, {}));
  ASSERT_EQ(run(u"x", {{0, ScheduleEntry::Kind::kAbort, 0}}), SpeakJob::Result::kDone);
  EXPECT_TRUE(writes.empty());

  // A stopped output ends the job after the first refused write.
  s.chunks.clear();
  for (int i = 0; i < 3; ++i)
    s.chunks.push_back(chunk(10, {{CHUNK_EVENT_MARK, "m", 0, 0, 5}}));
  // Three chunks are queued, each with a mark at sample 5; the stopped site takes no samples, and
  // only the first chunk is pulled, so two remain.
  ASSERT_EQ(run(u"x", {{0, ScheduleEntry::Kind::kStopped, 0}}), SpeakJob::Result::kDone);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(s.chunks.size(), 2u);
}

TEST_F(Job, FailuresAreSentAsPrivateEvents) {
  s.failSession = true;
  // A session that cannot start gives kNotStarted and one private event carrying the SDK code 8 as
  // wParam.
  EXPECT_EQ(run(), SpeakJob::Result::kNotStarted);
  ASSERT_EQ(site->events().size(), 1u);
  EXPECT_EQ(site->events()[0].event.eEventId, SPEI_TTS_PRIVATE);
  EXPECT_EQ(site->events()[0].event.wParam, 8u);
  EXPECT_EQ(site->events()[0].text, u"ERROR\nscripted failure");

  s.failSession = false;
  // errorCode still holds 8 from the failed session, so it is cleared before the chunk failure
  // sets 10.
  s.errorCode = 0;
  s.failChunk = true;
  EXPECT_EQ(run(), SpeakJob::Result::kFailed);
  ASSERT_EQ(site->events().size(), 1u);
  EXPECT_EQ(site->events()[0].event.wParam, 10u);
}

TEST_F(Job, DiagnosticsInGeneratedMarkupAreDropped) {
  // Byte 100 is character 50, inside the generated head and root before kText, so this message is
  // dropped; the next, at character kText+3, is reported at offset 3 of the caller's text.
  s.messages.push_back({6, 1, 2 * 50, "in the root"});
  s.messages.push_back({6, 1, 2 * (kText + 3), "in the text"});
  ASSERT_EQ(run(), SpeakJob::Result::kDone);
  ASSERT_EQ(site->events().size(), 1u);
  const SiteEvent &e = site->events()[0];
  EXPECT_EQ(e.event.eEventId, SPEI_TTS_PRIVATE);
  EXPECT_EQ(e.event.wParam, 3u);
  EXPECT_EQ(e.text, u"WARNING char-offset:3 char-length:1\nin the text");
}

// A document handed whole is the session's input as it stands; its base
// URI is the voice's for that session only, and its diagnostics are
// reported at the caller's own offsets.
TEST_F(Job, WholeDocumentsAndTheirBase) {
  const std::u16string doc = u"<speak>Hi.</speak>";
  FragmentList located = ssmlDocumentFragments(doc, u"file:///docs/page.ssml");
  s.messages.push_back({7, 1, 2 * 8, "at the H"}); // code, line, byte offset
  // Worked: the session input is a byte-order mark plus the document, so byte 16 is character 8,
  // and without the mark that is 7, the H of "<speak>Hi.</speak>", reported as wParam 7.
  ASSERT_EQ(run(FragmentSsmlBuilder::wholeDocument(located.first())), SpeakJob::Result::kDone);
  EXPECT_EQ(s.document, u"\uFEFF" + doc);
  using Sets = std::vector<std::pair<std::string, std::string>>;
  // The base URI is set for this session only and is set back to "" after it.
  EXPECT_EQ(s.textSets, (Sets{{"input_type", "application/ssml+xml"},
                              {"base_uri", "file:///docs/page.ssml"},
                              {"base_uri", ""}}));
  ASSERT_EQ(site->events().size(), 1u);
  EXPECT_EQ(site->events()[0].event.wParam, 7u);

  // Without a location, and for fragments, the base is left alone.
  s.textSets.clear();
  FragmentList unlocated = ssmlDocumentFragments(doc, u"");
  // The unlocated document and then a plain fragment list each set only the input type.
  ASSERT_EQ(run(FragmentSsmlBuilder::wholeDocument(unlocated.first())), SpeakJob::Result::kDone);
  ASSERT_EQ(run(), SpeakJob::Result::kDone);
  EXPECT_EQ(s.textSets,
            (Sets{{"input_type", "application/ssml+xml"}, {"input_type", "application/ssml+xml"}}));
}

} // namespace
