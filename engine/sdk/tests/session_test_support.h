// Helpers of the session tests: a voice handle without a library (for the
// document and text stages), the fixture voice loaded through the table (for
// speech), and the sentences and events of a session in a form tables can
// compare.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docin.h"
#include "sdk_test_support.h"
#include "session_state.h"
#include "ssmlint.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/voice_lib.h"
#include "tavro/sdk/params.h"
#include "tavro/sdk/session.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"
#include "tavro/testsupport/programs.h"
#include "txproc.h"

namespace sessiontest {

// A voice handle with features only: enough to read documents and cut them
// into sentences, not to speak. Its engine parameters hold their defaults.
class FakeVoice {
public:
  // The descriptor (language, gender, name, lexicon tag) may be the
  // caller's own, which must outlive the voice.
  explicit FakeVoice(const voice_lib_descriptor *descriptor = &kDescriptor) {
    object_ = static_cast<voice *>(heap_alloc(sizeof(voice)));
    object_->feats = feats_create();
    object_->ffuncs = feats_create();
    feats_put_string(object_->feats, "encoding", "ISO-8859-1");
    handle_ = static_cast<VoiceHandle *>(heap_alloc(sizeof(VoiceHandle)));
    handle_->descriptor = descriptor;
    handle_->name = descriptor->voice_name;
    handle_->sample_rate = 16000;
    handle_->context = voice_context_new(object_, nullptr);
    handle_->user_lexicon = userlex_entries_new();
    voice_reset_params(handle_);
  }
  ~FakeVoice() {
    userlex_entries_free(handle_->user_lexicon);
    voice_context_free(handle_->context);
    heap_free(handle_);
    feats_free(object_->feats);
    feats_free(object_->ffuncs);
    heap_free(object_);
  }
  FakeVoice(const FakeVoice &) = delete;
  FakeVoice &operator=(const FakeVoice &) = delete;

  VoiceHandle *handle() const { return handle_; }
  features *feats() const { return object_->feats; }
  // Runs "set:NAME" with an int or a text value.
  void set(const std::string &name, int value) {
    std::string command = "set:" + name;
    ASSERT_EQ(sdk_voice_param(handle_, command.data(), &value), 1) << name;
  }
  void set(const std::string &name, const char *value) {
    std::string command = "set:" + name;
    ASSERT_EQ(sdk_voice_param(handle_, command.data(), &value), 1) << name;
  }

private:
  static constexpr param_range kRanges[3] = {{0.25f, 1.5f, 1.0f}, {0.0f, 1.0f, 0.8f}, {0.9f, 1.1f, 1.0f}};
  static constexpr voice_lib_descriptor kDescriptor = {"Fake",   "Test",  "en-US", "Female", "Fake",
                                                       "1.6.15", kRanges, nullptr, "Fake"};
  voice *object_ = nullptr;
  VoiceHandle *handle_ = nullptr;
};

// A token of a closed sentence as a short text: a word as its name and
// punctuation, a silence as "_" and its seconds, phones as "{...}".
inline std::string describe(const token_record *r) {
  char buf[32];
  switch (r->kind) {
  case TOKREC_SILENCE:
    std::snprintf(buf, sizeof buf, "_%.2f", static_cast<double>(r->silence));
    return buf;
  case TOKREC_PHONES:
  case TOKREC_XSAMPA:
    return std::string("{") + (r->text != nullptr ? r->text : "") + "}";
  case TOKREC_WAVE:
    return "[audio]";
  default:
    return std::string(r->text != nullptr ? r->text : "") + (r->punc != nullptr ? r->punc : "");
  }
}

// Every closed sentence as its tokens joined by blanks.
inline std::vector<std::string> describe(const darray *sentences) {
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < darray_count(sentences); ++i) {
    std::string s;
    for (const token_record *r = darray_get<token_list>(sentences, static_cast<int>(i))->first; r != nullptr;
         r = r->next)
      s += (s.empty() ? "" : " ") + describe(r);
    out.push_back(s);
  }
  return out;
}

// Parses a session's whole document without speaking it.
inline std::vector<std::string> sentences_of(SynthSession *session) {
  while (ssmlint_parse_more(session->state->parser) > 0) {
  }
  return describe(session->state->sentences);
}

// One event with its sample counted from the start of the output.
struct Event {
  int kind;
  std::string text;
  int start;
  int end;
  long sample;
  bool operator==(const Event &) const = default;
};

inline std::ostream &operator<<(std::ostream &o, const Event &e) {
  return o << "{" << e.kind << " '" << e.text << "' " << e.start << "-" << e.end << " @" << e.sample << "}";
}

struct Spoken {
  std::vector<std::int16_t> samples;
  std::vector<Event> events;
  int chunks = 0;
  int empty_chunks = 0;
};

// Appends a chunk's samples and events (and frees the chunk).
inline void take(Spoken &out, AudioChunk *c) {
  for (int e = 0; e < c->event_count; ++e) {
    const ChunkEvent &ev = c->events[e];
    out.events.push_back({ev.kind, ev.text != nullptr ? ev.text : "", ev.start, ev.end,
                          static_cast<long>(out.samples.size()) + ev.sample});
  }
  out.samples.insert(out.samples.end(), c->samples, c->samples + c->sample_count);
  out.chunks++;
  if (c->sample_count == 0)
    out.empty_chunks++;
  sdk_chunk_free(c);
}

// Pulls chunks of n samples until the end of the document.
inline Spoken pull_all(SynthSession *session, int n) {
  Spoken out;
  while (AudioChunk *c = sdk_synth_chunk(session, n))
    take(out, c);
  return out;
}

// Events of one kind.
inline std::vector<Event> of_kind(const std::vector<Event> &events, int kind) {
  std::vector<Event> out;
  for (const Event &e : events) {
    if (e.kind == kind)
      out.push_back(e);
  }
  return out;
}

// The voice library built on the fixture data, loaded through the table
// from a folder that holds its unit database and a language lexicon.
class FixtureVoice : public ::testing::Test {
protected:
  void SetUp() override {
    TAVRO_REQUIRE(std::filesystem::exists(TAVRO_BRENA_FIXTURE_VOX), TAVRO_BRENA_FIXTURE_VOX);
    vox = dir.file("brena_fixture.vox");
    std::filesystem::create_symlink(TAVRO_BRENA_FIXTURE_VOX, vox);
    sdktest::write_file(dir.file("lang_en_us.dat"), sdktest::pack_lexicon("# no rules\n"));
    sdk_api_fill(&api);
    instance = api.instance_create(nullptr);
    voice = api.voice_load(instance, TAVRO_BRENA_LIBRARY, vox.c_str());
    ASSERT_NE(voice, nullptr) << api.last_error_text();
  }
  void TearDown() override {
    if (voice != nullptr) {
      EXPECT_EQ(api.voice_unload(voice), 1);
    }
    if (instance != nullptr) {
      EXPECT_EQ(api.instance_free(instance), 1);
    }
  }
  void set(const std::string &name, const char *value) {
    std::string command = "set:" + name;
    ASSERT_EQ(api.voice_param(voice, command.data(), &value), 1) << api.last_error_text();
  }
  void set(const std::string &name, int value) {
    std::string command = "set:" + name;
    ASSERT_EQ(api.voice_param(voice, command.data(), &value), 1) << api.last_error_text();
  }
  // A session on the bytes (a terminator is appended: two zero bytes).
  SynthSession *open(const std::string &bytes) {
    std::string input = bytes + std::string(2, '\0');
    return api.session_create(voice, input.data(), -1.0f);
  }
  Spoken speak(const std::string &bytes, int n = 2205) {
    SynthSession *s = open(bytes);
    EXPECT_NE(s, nullptr) << api.last_error_text();
    if (s == nullptr)
      return {};
    Spoken out = pull_all(s, n);
    api.session_free(s);
    return out;
  }

  sdktest::TempDir dir;
  std::string vox;
  SdkApi api{};
  SdkInstance *instance = nullptr;
  VoiceHandle *voice = nullptr;
};

} // namespace sessiontest
