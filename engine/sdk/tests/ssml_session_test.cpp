// SSML documents spoken with the fixture voice through the table: the
// events (kind, text, offsets) and warnings (code, position, line, text)
// every element and attribute edge case gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "session_test_support.h"
#include "ssml_dump.h"
#include "ssml_tree.h"
#include "tavro/core/error.h"
#include "tavro/core/featpath.h"
#include "tavro/core/utterance.h"
#include "tavro/sdk/pls.h"
#include "tavro/testsupport/fault_server.h"
#include "tavro/testsupport/files.h"

namespace sessiontest {
namespace {

using namespace ssmltree;
using Strings = std::vector<std::string>;

// Events as "w 7-13", "s 0-6", "m name 3-9", their offsets counted from
// origin; phones as "p code".
std::string event_text(const Event &e, int origin = 0) {
  std::string span = std::to_string(e.start - origin) + "-" + std::to_string(e.end - origin);
  switch (e.kind) {
  case CHUNK_EVENT_WORD:
    return "w " + span;
  case CHUNK_EVENT_SENTENCE:
    return "s " + span;
  case CHUNK_EVENT_MARK:
    return "m " + e.text + " " + span;
  default:
    return "p " + e.text;
  }
}

Strings texts(const std::vector<Event> &events, bool phones = false, int origin = 0) {
  Strings out;
  for (const Event &e : events) {
    if (phones || e.kind != CHUNK_EVENT_PHONE)
      out.push_back(event_text(e, origin));
  }
  return out;
}

class SsmlSpeech : public FixtureVoice {
protected:
  // A session whose document is the tree (as the reader would leave it).
  SynthSession *open_tree(const std::string &version, std::vector<Node> children, Attrs speak_attrs = {}) {
    SynthSession *s = open("");
    EXPECT_NE(s, nullptr) << api.last_error_text();
    if (s == nullptr)
      return nullptr;
    SessionState *st = s->state;
    ssmlint_free(st->parser);
    install(st->input, document(version, std::move(children), &markup, std::move(speak_attrs)), version);
    docin_prepare(st->input, voice);
    st->parser = ssmlint_new(st->input, st->voices, st->sentences, st->pool);
    markq_init(&st->marks, st->input->marks);
    return s;
  }
  struct Result {
    Spoken spoken;
    Strings warnings; // "code@position line N: text"
  };
  Result speak_tree(const std::string &version, std::vector<Node> children, Attrs speak_attrs = {}) {
    Result r;
    SynthSession *s = open_tree(version, std::move(children), std::move(speak_attrs));
    if (s == nullptr)
      return r;
    r.spoken = pull_all(s, 2205);
    int position = 0;
    int line = 0;
    const char *text = nullptr;
    while (int code = api.session_next_message(s, &position, &line, &text))
      r.warnings.push_back(std::to_string(code) + "@" + std::to_string(position) + " line " +
                           std::to_string(line) + ": " + text);
    api.session_free(s);
    return r;
  }
  std::string uri(const std::string &name) { return "file://" + files.file(name); }

  testsupport::TempDir files;
  std::string markup;
};

TEST_F(SsmlSpeech, ElementsGiveTheirEventsAndWarnings) {
  testsupport::FaultServer server;
  ASSERT_GT(server.port(), 0);
  server.serve("/beep.wav", wav_bytes(16000, std::vector<std::int16_t>(4000, 3000)));
  server.serve("/bad.wav", "RIFF, but no wave");
  // Clips are named relative to the server, so offsets do not depend on its port.
  set("base_uri", server.url("/").c_str());
  testsupport::write_file(files.file("z.pls"),
                          R"(<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
      alphabet="ipa" xml:lang="en-US"><lexeme><grapheme>Zyx</grapheme><alias>hat</alias></lexeme></lexicon>)");
  struct Row {
    const char *label;
    std::string version;
    std::vector<Node> children;
    Attrs speak;
    Strings events;
    Strings warnings;
    std::string sounds_like = {}; // plain text with the same phones
    // The events' offsets are counted from this text's place in the markup:
    // a lexicon's path, in the temporary folder, moves what follows it.
    std::string counted_from = {};
  } rows[] = {
      {"plain text",
       "1.1",
       {tx("Hello. Yellow hat.")},
       {},
       {"s 21-27", "w 21-26", "s 28-39", "w 28-34", "w 35-38"},
       {}},
      {"a mark between words",
       "1.1",
       {tx("Yellow "), el("mark", {{"name", "m"}}), tx("hat.")},
       {},
       {"s 21-48", "w 21-27", "m m 28-44", "w 44-47"},
       {}},
      {"start and end marks cut the document",
       "1.1",
       {tx("Hello. "), el("mark", {{"name", "a"}}), tx("Yellow hat. "), el("mark", {{"name", "b"}}),
        tx("Hot tea.")},
       {{"startmark", "a"}, {"endmark", "b"}},
       {"m a 54-70", "s 70-81", "w 70-76", "w 77-80", "m b 82-98"},
       {}},
      {"a break between sentences",
       "1.1",
       {tx("Hello"), el("break", {{"time", "0.3s"}}), tx(" hat.")},
       {},
       {"s 21-51", "w 21-26", "w 47-50"},
       {}},
      {"a bad break time",
       "1.1",
       {tx("Hello"), el("break", {{"time", "-2s"}}), tx(" hat.")},
       {},
       {"s 21-50", "w 21-26", "w 46-49"},
       {"6@26 line 1: Negative value not allowed for attribute \"time\""}},
      // Both alias words stand at the content's offsets: one word event.
      {"sub alias words at the content's offsets",
       "1.1",
       {el("sub", {{"alias", "yellow hat"}}, {tx("YH")}), tx(".")},
       {},
       {"s 45-47", "w 45-47"},
       {}},
      {"audio plays",
       "1.1",
       {tx("Hello. "), el("audio", {{"src", "beep.wav"}}, {tx("fallback")})},
       {},
       {"s 21-27", "w 21-26", "s 28-50"},
       {}},
      {"audio that is missing speaks its fallback",
       "1.1",
       {el("audio", {{"src", "missing.wav"}}, {tx("Hello.")})},
       {},
       {"s 46-52", "w 46-51"},
       {"9@21 line 1: Failed fetching audio file \"missing.wav\": "}},
      {"audio of a refused scheme",
       "1.1",
       {el("audio", {{"src", "ftp://127.0.0.1/x.wav"}}, {tx("Hello.")})},
       {},
       {"s 56-62", "w 56-61"},
       {"9@21 line 1: Failed fetching audio file \"ftp://127.0.0.1/x.wav\""}},
      {"audio that is no wave",
       "1.1",
       {el("audio", {{"src", "bad.wav"}}, {tx("Hello.")})},
       {},
       {"s 42-48", "w 42-47"},
       {"12@21 line 1: Unsupported format of audio file \"bad.wav\""}},
      {"an SSML 1.0 lexicon",
       "1.0",
       {el("lexicon", {{"uri", uri("z.pls")}}), tx("Yellow Zyx.")},
       {},
       {"s 0-11", "w 0-6", "w 7-10"},
       {},
       "Yellow hat.",
       "Yellow Zyx."},
      {"an SSML 1.1 lookup",
       "1.1",
       {el("lexicon", {{"uri", uri("z.pls")}, {"xml:id", "z"}}),
        el("lookup", {{"ref", "z"}}, {tx("Yellow Zyx.")})},
       {},
       {"s 0-11", "w 0-6", "w 7-10"},
       {},
       "Yellow hat.",
       "Yellow Zyx."},
  };
  for (Row &r : rows) {
    Result got = speak_tree(r.version, r.children, r.speak);
    std::size_t origin = r.counted_from.empty() ? 0 : markup.find(r.counted_from);
    ASSERT_NE(origin, std::string::npos) << r.label << "\n" << markup;
    EXPECT_EQ(texts(got.spoken.events, false, static_cast<int>(origin)), r.events) << r.label << "\n"
                                                                                   << markup;
    ASSERT_EQ(got.warnings.size(), r.warnings.size()) << r.label << "\n" << markup;
    for (std::size_t i = 0; i < r.warnings.size(); ++i)
      EXPECT_EQ(got.warnings[i].rfind(r.warnings[i], 0), 0u) << r.label << ": " << got.warnings[i];
    if (!r.sounds_like.empty()) {
      EXPECT_EQ(texts(of_kind(got.spoken.events, CHUNK_EVENT_PHONE), true),
                texts(of_kind(speak(r.sounds_like).events, CHUNK_EVENT_PHONE), true))
          << r.label;
    }
  }
  // The two audio rows that loaded the clip each fetched it themselves; within
  // one document a clip is fetched once.
  int before = server.requests();
  Result twice = speak_tree("1.1", {el("audio", {{"src", server.url("/beep.wav")}}), tx("Hello. "),
                                    el("audio", {{"src", server.url("/beep.wav")}})});
  EXPECT_EQ(server.requests() - before, 1);
  EXPECT_TRUE(twice.warnings.empty());
}

// A pronunciation given by phoneme markup keeps every sound: the t of
// "hot" before "tea" is not dropped as it is in plain text.
TEST_F(SsmlSpeech, AnExplicitPronunciationKeepsItsFinalConsonant) {
  // The segments of the first sentence once it is prepared for rendering.
  auto segments = [this](std::vector<Node> children) {
    std::string out;
    SynthSession *s = open_tree("1.1", std::move(children));
    if (s == nullptr)
      return out;
    EXPECT_EQ(api.synth_to_buffer(s, nullptr, 0), 0);
    EXPECT_NE(s->state->utt, nullptr);
    if (s->state->utt != nullptr) {
      for (item *i = rel_head(utt_relation_get(s->state->utt, "Segment")); i != nullptr; i = itm_next(i))
        out += std::string(out.empty() ? "" : " ") + itm_feat_string(i, "name");
    }
    api.session_free(s);
    return out;
  };
  EXPECT_EQ(segments({tx("Hot tea.")}), "pau hh aa t iy pau");
  EXPECT_EQ(
      segments({el("phoneme", {{"alphabet", "x-tavro"}, {"ph", "hh aa1 t"}}, {tx("Hot")}), tx(" tea.")}),
      "pau hh aa t t iy pau");
  EXPECT_EQ(segments({el("phoneme", {{"alphabet", "x-sampa"}, {"ph", "hAt"}}, {tx("Hot")}), tx(" tea.")}),
            "pau hh aa t t iy pau");
}

TEST_F(SsmlSpeech, ThePlsAliasSoundsLikeItsWord) {
  const char *lexicon = R"(<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
      alphabet="x-tavro" xml:lang="en-US"><lexeme><grapheme>Zyx</grapheme><alias>hat</alias></lexeme></lexicon>)";
  testsupport::write_file(files.file("alias.pls"), lexicon);
  Spoken hat = speak("hat.");
  ASSERT_EQ(api.pls_load(voice, files.file("alias.pls").c_str()), 1) << api.last_error_text();
  Spoken zyx = speak("Zyx.");
  ASSERT_FALSE(hat.samples.empty());
  EXPECT_EQ(zyx.samples, hat.samples);
  EXPECT_EQ(texts(of_kind(zyx.events, CHUNK_EVENT_WORD)), Strings{"w 0-3"});
}

TEST_F(SsmlSpeech, APlsPhonemeGivesItsPhonesAtTheWordsOffsets) {
  const char *lexicon = R"(<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
      alphabet="x-tavro" xml:lang="en-US"><lexeme><grapheme>Zyx</grapheme><phoneme>hh ax - l ow1</phoneme></lexeme></lexicon>)";
  testsupport::write_file(files.file("phones.pls"), lexicon);
  ASSERT_EQ(api.pls_load(voice, files.file("phones.pls").c_str()), 1) << api.last_error_text();
  Spoken s = speak("Yellow Zyx.");
  EXPECT_EQ(texts(of_kind(s.events, CHUNK_EVENT_WORD)), (Strings{"w 0-6", "w 7-10"}));
  Strings phones = texts(of_kind(s.events, CHUNK_EVENT_PHONE), true);
  ASSERT_GE(phones.size(), 4u);
  EXPECT_EQ(Strings(phones.end() - 5, phones.end() - 1), (Strings{"p k", "p @", "p t", "p o"}));
}

// A lexicon rule whose replacement is an SSML fragment: a break in it is a
// pause in place of every match; its text takes the match's offsets.
TEST_F(SsmlSpeech, RuleFragmentsAreSubdocuments) {
  ASSERT_EQ(api.userlex_add(voice, "yellow", "<speak><break time=\"500ms\"/></speak>", -1), 1)
      << api.last_error_text();
  ASSERT_EQ(api.userlex_add(voice, "hot", "<speak><voice name=\"other\">hat</voice></speak>", -1), 2);
  Spoken plain = speak("Hello hat.");
  SynthSession *s = open("Hello yellow hat. Hot tea.");
  ASSERT_NE(s, nullptr);
  Spoken ruled = pull_all(s, 2205);
  EXPECT_EQ(texts(of_kind(ruled.events, CHUNK_EVENT_WORD)),
            (Strings{"w 0-5", "w 13-16", "w 18-21", "w 22-25"}));
  // The pause: half a second more than without the matched word.
  EXPECT_GT(ruled.samples.size(), plain.samples.size() + 5000);
  Strings warnings;
  int position = 0;
  int line = 0;
  const char *text = nullptr;
  while (int code = api.session_next_message(s, &position, &line, &text))
    warnings.push_back(std::to_string(code) + "@" + std::to_string(position) + ": " + text);
  EXPECT_EQ(warnings, Strings{});
  api.session_free(s);
}

// A mark after a text that is spoken as several words (a number, an alias)
// comes after the last of them, where the same words written out put it.
TEST_F(SsmlSpeech, AMarkAfterSeveralSpokenWordsWaitsForTheLast) {
  struct Row {
    const char *label;
    std::vector<Node> several; // the text before the mark, spoken as several words
    std::string written_out;   // the same words as plain words
    std::string after;         // the text after the mark
  } rows[] = {
      {"an alias at the end of the sentence",
       {el("sub", {{"alias", "yellow hat"}}, {tx("YH")})},
       "yellow hat",
       "."},
      {"an alias before a word", {el("sub", {{"alias", "yellow hat"}}, {tx("YH")})}, "yellow hat", " tea."},
      {"a number", {tx("123")}, "one hundred twenty three", "."},
      {"a number before a word", {tx("123")}, "one hundred twenty three", " tea."},
  };
  // The mark's sample and the samples of the phones before it.
  struct MarkPlace {
    long mark = -1;
    std::vector<long> phones_before;
  };
  auto place = [](const Spoken &spoken) {
    MarkPlace p;
    for (const Event &e : spoken.events) {
      if (e.kind == CHUNK_EVENT_MARK) {
        p.mark = e.sample;
        break;
      }
      if (e.kind == CHUNK_EVENT_PHONE)
        p.phones_before.push_back(e.sample);
    }
    return p;
  };
  for (const Row &r : rows) {
    std::vector<Node> several = r.several;
    several.push_back(el("mark", {{"name", "m"}}));
    several.push_back(tx(r.after));
    Result got = speak_tree("1.1", several);
    Result wanted = speak_tree("1.1", {tx(r.written_out), el("mark", {{"name", "m"}}), tx(r.after)});
    ASSERT_FALSE(got.spoken.samples.empty()) << r.label;
    // Same sounds, so the same samples mark the same place.
    EXPECT_EQ(got.spoken.samples, wanted.spoken.samples) << r.label;
    MarkPlace at = place(got.spoken);
    MarkPlace written = place(wanted.spoken);
    EXPECT_GT(at.mark, 0) << r.label;
    EXPECT_EQ(at.mark, written.mark) << r.label;
    // Every phone of the words came before the mark: as many as written out.
    EXPECT_EQ(at.phones_before, written.phones_before) << r.label;
    EXPECT_EQ(of_kind(got.spoken.events, CHUNK_EVENT_MARK).size(), 1u) << r.label;
  }
}

// -- The conformance corpus, spoken -----------------------------------------------------

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(TAVRO_TEST_SOURCE_DIR) / "ssml";

// Texts in double quotes as the corpus writes them.
std::string corpus_quoted(const std::string &text) { return ssmltest::quoted(text.data(), text.size()); }

struct SessionExpectation {
  std::string encoding = "UTF-8";
  bool phones = false; // phone events are compared only when the file lists some
  std::vector<std::string> rows;
};

SessionExpectation read_session_rows(const fs::path &path) {
  SessionExpectation out;
  std::istringstream in(testsupport::read_file(path.string()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("encoding ", 0) == 0)
      out.encoding = line.substr(9);
    if (line.rfind("event ", 0) != 0 && line.rfind("session-warning ", 0) != 0)
      continue;
    out.rows.push_back(line);
    out.phones = out.phones || line.rfind("event phone ", 0) == 0;
  }
  return out;
}

// Speaks every corpus document that has session rows, the way a session reads
// SSML (clips and lexicons found beside the documents), and compares its
// events and warnings with the rows.
TEST_F(SsmlSpeech, TheCorpusSpeaksAsExpected) {
  set("base_uri", ("file://" + kCorpus.string() + "/").c_str());
  set("input_type", "application/ssml+xml");
  int documents = 0;
  std::vector<fs::path> paths;
  for (const auto &entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() == ".ssml")
      paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path &doc : paths) {
    SessionExpectation expected = read_session_rows(fs::path(doc).replace_extension(".expected"));
    if (expected.rows.empty())
      continue;
    ++documents;
    set("text_encoding", expected.encoding.c_str());
    std::string bytes = testsupport::read_file(doc.string());
    SynthSession *s = open(bytes);
    ASSERT_NE(s, nullptr) << doc.filename() << ": " << api.last_error_text();
    Spoken spoken = pull_all(s, 2205);
    std::vector<std::string> rows;
    static const char *const kKinds[] = {"?", "word", "sentence", "mark", "phone"};
    for (const Event &e : spoken.events) {
      if (e.kind == CHUNK_EVENT_PHONE && !expected.phones)
        continue;
      rows.push_back(std::string("event ") + kKinds[e.kind] + " " + corpus_quoted(e.text) + " " +
                     std::to_string(e.start) + " " + std::to_string(e.end));
    }
    int position = 0;
    int line = 0;
    const char *text = nullptr;
    while (int code = api.session_next_message(s, &position, &line, &text))
      rows.push_back("session-warning " + std::to_string(code) + " " + std::to_string(position) + " " +
                     std::to_string(line) + " " + corpus_quoted(text));
    api.session_free(s);
    std::string actual;
    for (const std::string &r : rows)
      actual += r + "\n";
    std::string wanted;
    for (const std::string &r : expected.rows)
      wanted += r + "\n";
    // For writing expected files: the actual rows go to a folder to review.
    if (const char *out = std::getenv("TAVRO_SSML_CORPUS_ROWS"))
      testsupport::write_file(
          (fs::path(out) / fs::path(doc.filename()).replace_extension(".session")).string(), actual);
    EXPECT_EQ(actual, wanted) << doc.filename();
  }
  set("text_encoding", "UTF-8");
  EXPECT_GE(documents, 10);
}

} // namespace
} // namespace sessiontest
