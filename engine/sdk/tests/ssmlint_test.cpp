// The SSML interpreter on document trees: what every element makes of its
// content, the warnings it gives, lexicons and audio through the fetch
// layer, and which voice speaks each sentence.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "session_test_support.h"
#include "ssml_tree.h"
#include "tavro/core/error.h"
#include "tavro/core/val.h"
#include "tavro/core/wave.h"
#include "tavro/sdk/lang_tag.h"
#include "tavro/sdk/pls.h"
#include "tavro/testsupport/fault_server.h"
#include "tavro/testsupport/files.h"

namespace sessiontest {
namespace {

using namespace ssmltree;
using testsupport::write_file;
using Strings = std::vector<std::string>;

// The SSML namespace followed by "^" forms element names the way warning texts print them;
// missing() appends an element name to it.
const std::string kSsml = std::string(kSsmlNamespace) + "^";

// What a document became.
struct Outcome {
  // One entry per sentence as describe() renders it, in the order the interpreter produced them.
  Strings sentences;
  // Filled in parallel with sentences, read from the voice attached to each sentence's token_list.
  Strings voices;   // the voice name of each sentence
  Strings warnings; // "code@position: text"
  Strings marks;    // "name start-end @position"
  // The markup that document() serializes the tree into. Warning and mark positions are offsets
  // into it, which is why failing checks print it.
  std::string markup;
};

// Puts each entry on its own indented line so a failing assertion can print a whole warning list;
// an empty list gives an empty string.
std::string join(const Strings &s) {
  std::string out;
  for (const std::string &x : s)
    out += "\n  " + x;
  return out;
}

// Interprets the document with the voices (the first is the session's);
// inspect sees the sentence list before it is freed.
Outcome interpret(const std::vector<VoiceHandle *> &voices, const std::string &version,
                  std::vector<Node> children, Attrs speak_attrs = {},
                  const std::function<void(darray *)> &inspect = nullptr,
                  const std::function<void(SsmlDocument *)> &edit = nullptr) {
  // Everything created below is owned here and freed before returning, so callers only ever see
  // copied strings in the Outcome.
  Outcome out;
  strpool *pool = strpool_create();
  darray *sentences = toklist_array_new();
  // Each entry is a VoiceHandle pointer, as the element size says; the interpreter receives this
  // list as the voices it may switch to.
  darray *list = darray_create(sizeof(VoiceHandle *), nullptr, nullptr);
  for (VoiceHandle *v : voices)
    darray_push(list, &v);
  DocumentInput *d = docin_new();
  // edit runs after the tree is built and before install(), so changes it makes, such as marking a
  // subdocument, reach the interpreter.
  SsmlDocument *doc = document(version, std::move(children), &out.markup, std::move(speak_attrs));
  if (edit)
    edit(doc);
  install(d, doc, version);
  // The first voice is the session voice the document starts with, so voices must never be empty.
  docin_prepare(d, voices[0]);
  SsmlInterpreter *in = ssmlint_new(d, list, sentences, pool);
  int r = 0;
  // Each call interprets a further piece; a positive result means more remains. The loop drains
  // the document, and any negative result fails the check below with the library's error text.
  while ((r = ssmlint_parse_more(in)) > 0) {
  }
  EXPECT_EQ(r, 0) << err_get_message();
  out.sentences = describe(sentences);
  for (std::uint64_t i = 0; i < darray_count(sentences); ++i)
    out.voices.emplace_back(darray_get<token_list>(sentences, static_cast<int>(i))->voice->name);
  for (const Diagnostic *w = d->warnings; w != nullptr; w = w->next)
    out.warnings.push_back(std::to_string(w->code) + "@" + std::to_string(w->position) + ": " + w->text);
  // The marks array holds MarkRecord structs; each is rendered as "name start-end @position" to
  // match the Outcome comment.
  for (std::uint64_t i = 0; i < darray_count(d->marks); ++i) {
    auto *m = darray_get<MarkRecord>(d->marks, static_cast<int>(i));
    out.marks.push_back(std::string(m->name) + " " + std::to_string(m->start) + "-" + std::to_string(m->end) +
                        " @" + std::to_string(m->position));
  }
  // inspect runs before the frees below, because token records and their strings live inside
  // sentences and the pool.
  if (inspect)
    inspect(sentences);
  // The interpreter is freed first, before the input, voice list, sentence array and pool it was
  // handed.
  ssmlint_free(in);
  docin_free(d);
  darray_free(list);
  darray_free(sentences);
  strpool_free(pool);
  return out;
}

// The tokens of every sentence, flattened.
std::vector<const token_record *> tokens_of(darray *sentences) {
  // Walks each sentence's token records through next, keeping sentence order. The pointers stay
  // valid only until interpret() frees the sentences, so callers use this inside an inspect
  // callback.
  std::vector<const token_record *> out;
  for (std::uint64_t i = 0; i < darray_count(sentences); ++i)
    for (const token_record *r = darray_get<token_list>(sentences, static_cast<int>(i))->first; r != nullptr;
         r = r->next)
      out.push_back(r);
  return out;
}

class Interpreter : public ::testing::Test {
protected:
  Outcome run(const std::string &version, std::vector<Node> children, Attrs speak_attrs = {},
              const std::function<void(darray *)> &inspect = nullptr) {
    return interpret({voice.handle()}, version, std::move(children), std::move(speak_attrs), inspect);
  }
  // Builds a file URL for a path in the temporary folder; the file does not have to exist, which
  // the failed-fetch cases rely on.
  std::string uri(const std::string &name) { return "file://" + dir.file(name); }

  FakeVoice voice;
  testsupport::TempDir dir;
};

// The text of a missing-attribute warning. Callers prepend "code@position: " with insert(0, ...)
// to get the full Outcome entry.
std::string missing(const char *attribute, const char *element) {
  return std::string("Missing attribute \"") + attribute + "\" in element \"" + kSsml + element + "\"";
}

// Each row is a small SSML 1.1 document with its expected sentences and warnings. For example,
// break time "250ms" becomes the pause "_0.25", while "300s" is cut to the two-minute limit and
// shows as "_120.00". The references &#0;, &#xD800; and &#x110000; each become a blank, while
// &#65; becomes "A".
TEST_F(Interpreter, ElementsAndTheirWarnings) {
  struct Row {
    const char *label;
    std::vector<Node> children;
    Strings sentences;
    Strings warnings;
  } rows[] = {
      {"break with a time",
       {tx("Hello "), el("break", {{"time", "250ms"}}), tx(" world.")},
       {"Hello, _0.25 world."},
       {}},
      {"break times are cut to two minutes",
       {tx("Hello"), el("break", {{"time", "300s"}}), tx(" world.")},
       {"Hello, _120.00 world."},
       {}},
      {"break with a bad time",
       {tx("Hello"), el("break", {{"time", "soon"}}), tx(" world.")},
       {"Hello, world."},
       {"6@26: Invalid value of attribute \"time\""}},
      {"a strong break ends the sentence",
       {tx("Hello"), el("break", {{"strength", "strong"}}), tx(" world")},
       {"Hello.", "_0.30 world"},
       {}},
      {"punctuation after a break joins the word before only before a blank",
       {tx("Hello"), el("break", {{"strength", "none"}}), tx(", world")},
       {"Hello world"},
       {}},
      {"s and p split sentences",
       {el("p", {el("s", {tx("One")}), el("s", {tx("two")})}), tx("three")},
       {"One.", "_0.30 two. _0.25", "_0.30 three"},
       {}},
      {"desc, meta and metadata are not spoken",
       {el("meta", {{"name", "x"}, {"content", "y"}}), el("metadata", {tx("hidden")}), tx("Hello"),
        el("audio", {}, {el("desc", {tx("a sound")})})},
       {"Hello"},
       {missing("src", "audio").insert(0, "5@81: ")}},
      {"phoneme in the voice's notation",
       {el("phoneme", {{"alphabet", "x-tavro"}, {"ph", "hh aa1 t"}}, {tx("hot")}), tx(" tea")},
       {"{hh aa1 t} tea"},
       {}},
      {"phoneme in X-SAMPA gives a token per word",
       {el("phoneme", {{"alphabet", "x-sampa"}, {"ph", "h@l#oU"}}, {tx("hello")})},
       {"{h@l} {oU}"},
       {}},
      {"phoneme in IPA is converted", {el("phoneme", {{"ph", "bɪt"}}, {tx("bit")})}, {"{bIt}"}, {}},
      {"phoneme without ph says nothing",
       {tx("a "), el("phoneme", {{"ph", ""}}, {tx("bit")}), tx(" b")},
       {"a b"},
       {}},
      {"phoneme in an unknown alphabet",
       {el("phoneme", {{"alphabet", "klingon"}, {"ph", "x"}}, {tx("bit")})},
       {},
       {"1@21: Phoneme alphabet not supported: \"klingon\""}},
      {"sub speaks its alias",
       {el("sub", {{"alias", "World Health Organization"}}, {tx("WHO")})},
       {"World Health Organization"},
       {}},
      {"sub without alias speaks its content",
       {el("sub", {tx("WHO")})},
       {"WHO"},
       {missing("alias", "sub").insert(0, "5@21: ")}},
      {"mark without name",
       {tx("a "), el("mark"), tx("b")},
       {"a b"},
       {missing("name", "mark").insert(0, "5@23: ")}},
      {"lookup without ref",
       {el("lookup", {tx("a")})},
       {"a"},
       {missing("ref", "lookup").insert(0, "5@21: ")}},
      {"lookup of an unknown lexicon",
       {el("lookup", {{"ref", "nowhere"}}, {tx("a")})},
       {"a"},
       {"6@21: Invalid value of attribute \"ref\""}},
      {"lexicon without xml:id in SSML 1.1",
       {el("lexicon", {{"uri", "x.pls"}}), tx("a")},
       {"a"},
       {missing("xml:id", "lexicon").insert(0, "5@21: ")}},
      {"lexicon of another type",
       {el("lexicon", {{"uri", "x.pls"}, {"xml:id", "x"}, {"type", "text/plain"}}), tx("a")},
       {"a"},
       {"3@21: Unsupported lexicon type: \"text/plain\""}},
      {"character references XML forbids are blanks",
       {tx("a&#0;b&#xD800;c&#x110000;d&#65;")},
       {"a b c dA"},
       {}},
      {"prosody without attributes",
       {el("prosody", {tx("a")})},
       {"a"},
       {"5@21: It is an error if no attributes are specified for <prosody> element"}},
  };
  // Every row is checked in full, both sentences and warnings, and the row's label and markup are
  // printed when either differs.
  for (const Row &r : rows) {
    Outcome o = run("1.1", r.children);
    EXPECT_EQ(o.sentences, r.sentences) << r.label << "\n" << o.markup;
    EXPECT_EQ(o.warnings, r.warnings) << r.label << "\n" << o.markup;
  }
}

// Each mark's position is its offset in the markup, and its range is compared as the rendered
// string. Both numbers move if document() serializes differently.
TEST_F(Interpreter, MarksRecordTheTokenBeforeThem) {
  Outcome o =
      run("1.1", {tx("Hello "), el("mark", {{"name", "m"}}), tx("world"), el("mark", {{"name", "end"}})});
  EXPECT_EQ(o.marks, (Strings{"m 27-43 @26", "end 48-66 @48"})) << o.markup;
}

// Five tokens come out: the two alias words, the date, "fast" and the phoneme. Rate 200% gives
// duration_stretch 1/2 = 0.5, and +6dB gives amplify 10^(6/20) ≈ 1.995. Both alias words carry
// 44–46, the two characters of the element's content "2w".
TEST_F(Interpreter, TokensCarryTheElementsOffsetsAndReadings) {
  run("1.1",
      {el("sub", {{"alias", "two words"}}, {tx("2w")}), tx(" "),
       el("say-as", {{"interpret-as", "date"}, {"format", "dmy"}}, {tx("1/2/3")}), tx(" "),
       el("prosody", {{"rate", "200%"}, {"volume", "+6dB"}}, {tx("fast")}), tx(" "),
       el("phoneme", {{"alphabet", "x-tavro"}, {"ph", "hh aa1 t"}}, {tx("hot")})},
      {}, [](darray *sentences) {
        std::vector<const token_record *> t = tokens_of(sentences);
        // An ASSERT inside the lambda only leaves the lambda, which stops the index checks below
        // from reading past the vector.
        ASSERT_EQ(t.size(), 5u);
        // Both alias words carry the range of the element's content.
        for (int i : {0, 1}) {
          EXPECT_EQ(t[i]->start_pos, 44);
          EXPECT_EQ(t[i]->end_pos, 46);
        }
        EXPECT_STREQ(t[2]->interpret_as, "date");
        EXPECT_STREQ(t[2]->interpret_as_format, "dmy");
        EXPECT_FLOAT_EQ(t[3]->factors.duration_stretch, 0.5f);
        EXPECT_NEAR(t[3]->factors.amplify, 1.995f, 1e-3);
        EXPECT_EQ(t[4]->kind, TOKREC_PHONES);
        EXPECT_EQ(t[4]->start_pos, 159);
        EXPECT_EQ(t[4]->end_pos, 201);
      });
}

// The user lexicon rule rewrites "world" as "earth". Only the copy outside say-as changes, so the
// interpreted content stays literal.
TEST_F(Interpreter, NoRulesApplyInsideSayAs) {
  ASSERT_EQ(sdk_userlex_add(voice.handle(), "world", "earth", -1), 1);
  Outcome o = run("1.1", {tx("world "), el("say-as", {{"interpret-as", "cardinal"}}, {tx("world")})});
  EXPECT_EQ(o.sentences, (Strings{"earth world"}));
}

// Text a rule's groups copy into an SSML fragment stays text: a "<" in the
// document does not break the fragment.
TEST_F(Interpreter, RuleGroupsCopyTextNotMarkup) {
  // The rule's group captures the "<" between the Qs and copies it into the replacement fragment.
  // The expected sentence shows it arriving as plain text and raising no warning.
  ASSERT_EQ(sdk_userlex_add(voice.handle(), "Q(<+)Q", "<speak>\\1 tea</speak>", -1), 1);
  Outcome o = run("1.1", {tx("a Q<Q b")});
  EXPECT_EQ(o.sentences, (Strings{"a < tea b"}));
  EXPECT_EQ(o.warnings, Strings{});
}

// -- Lexicons ----------------------------------------------------------------------------

const char *const kZebra = R"(<?xml version="1.0"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" alphabet="ipa" xml:lang="en-US">
  <lexeme><grapheme>Zyx</grapheme><alias>zebra</alias></lexeme>
</lexicon>)";

// In SSML 1.1 a lexicon with xml:id applies only under a lookup naming that id, so the first and
// last "Zyx" stay as they are.
TEST_F(Interpreter, Ssml11LexiconsApplyOnlyInsideTheirLookup) {
  write_file(dir.file("z.pls"), kZebra);
  Outcome o = run("1.1", {el("lexicon", {{"uri", uri("z.pls")}, {"xml:id", "z"}}), tx("Zyx "),
                          el("lookup", {{"ref", "z"}}, {tx("Zyx")}), tx(" Zyx")});
  EXPECT_EQ(o.sentences, (Strings{"Zyx zebra Zyx"}));
  EXPECT_EQ(o.warnings, Strings{});
}

// In SSML 1.0 a lexicon needs no id and applies from its own place onward, so only the "Zyx" after
// it becomes "zebra".
TEST_F(Interpreter, Ssml10LexiconsApplyFromTheirPlaceOn) {
  write_file(dir.file("z.pls"), kZebra);
  Outcome o = run("1.0", {tx("Zyx "), el("lexicon", {{"uri", uri("z.pls")}}), tx("Zyx")});
  EXPECT_EQ(o.sentences, (Strings{"Zyx zebra"}));
  EXPECT_EQ(o.warnings, Strings{});
}

// One lexicon file does not exist and the other is not a PLS document. The nested lookups refer to
// both, and the text comes through unchanged.
TEST_F(Interpreter, ALexiconThatFailsIsReportedAndNotUsed) {
  write_file(dir.file("bad.pls"), "<notalexicon/>");
  Outcome o = run("1.1", {el("lexicon", {{"uri", uri("gone.pls")}, {"xml:id", "g"}}),
                          el("lexicon", {{"uri", uri("bad.pls")}, {"xml:id", "b"}}),
                          el("lookup", {{"ref", "g"}}, {el("lookup", {{"ref", "b"}}, {tx("Zyx")})})});
  EXPECT_EQ(o.sentences, (Strings{"Zyx"}));
  // The count is asserted before the entries are indexed; the entry at index 2 is left unchecked.
  ASSERT_EQ(o.warnings.size(), 5u) << join(o.warnings);
  // Each warning stands at an element's place in the markup, which the
  // lexicons' paths (in the temporary folder) move.
  auto at = [&o](const std::string &tag) {
    std::size_t place = o.markup.find(tag);
    EXPECT_NE(place, std::string::npos) << tag << " in " << o.markup;
    return std::to_string(place);
  };
  // A failed fetch: its diagnostic at the lexicon element, then the lookup's
  // warning. A document that is no lexicon: its warnings, then the lookup's.
  const std::string failedFetch = "9@" + at("<lexicon uri=\"" + uri("gone.pls")) +
                                  ": Failed fetching lexicon file \"" + uri("gone.pls") + "\": ";
  // rfind(prefix, 0) == 0 means "starts with". The text after the fetch failure comes from the
  // fetch layer and is not pinned.
  EXPECT_EQ(o.warnings[0].rfind(failedFetch, 0), 0u) << o.warnings[0];
  EXPECT_EQ(o.warnings[1], "11@" + at("<lookup ref=\"g\"") + ": Lexicon \"g\" has failed to load");
  EXPECT_EQ(o.warnings[3], "3@" + at("<lexicon uri=\"" + uri("bad.pls")) + ": Warning in lexicon \"" +
                               uri("bad.pls") + "\" in line 1: Invalid PLS root element");
  EXPECT_EQ(o.warnings[4], "11@" + at("<lookup ref=\"b\"") + ": Lexicon \"b\" has failed to load");
}

// A PLS document added to the voice applies to plain text without any lookup. A phoneme in the
// lexicon's default alphabet gives a TOKREC_PHONES token with its text as written, while one
// marked x-sampa gives TOKREC_XSAMPA.
TEST_F(Interpreter, TheVoicesPlsLexiconsMatchPlainText) {
  const char *phonemes = R"(<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
      alphabet="x-tavro" xml:lang="en-US"><lexeme><grapheme>Zyx</grapheme><phoneme>hh ax - l ow1</phoneme></lexeme>
      <lexeme><grapheme>Qat</grapheme><phoneme alphabet="x-sampa">k{t</phoneme></lexeme></lexicon>)";
  ASSERT_EQ(pls_add_document(voice.handle(), phonemes, static_cast<std::int64_t>(std::strlen(phonemes))), 1);
  run("1.1", {tx("a Zyx Qat.")}, {}, [](darray *sentences) {
    std::vector<const token_record *> t = tokens_of(sentences);
    // The three tokens are "a", "Zyx" and "Qat"; the range 23–26 checked below covers the three
    // characters of "Zyx" in the markup.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1]->kind, TOKREC_PHONES);
    EXPECT_STREQ(t[1]->text, "hh ax - l ow1");
    EXPECT_EQ(t[1]->start_pos, 23);
    EXPECT_EQ(t[1]->end_pos, 26);
    EXPECT_EQ(t[2]->kind, TOKREC_XSAMPA);
    EXPECT_STREQ(t[2]->text, "k{t");
  });
}

// -- Audio -------------------------------------------------------------------------------

TEST_F(Interpreter, AudioPlaysOrSpeaksItsFallback) {
  // A 0.1-second clip: 1600 samples at 16000 Hz.
  write_file(dir.file("beep.wav"), wav_bytes(16000, std::vector<std::int16_t>(1600, 1000)));
  write_file(dir.file("bad.wav"), "RIFF....not a wave file");
  write_file(dir.file("slow.wav"), wav_bytes(500, std::vector<std::int16_t>(100, 1000)));
  // An empty warning means the row expects no warnings at all; otherwise only the first warning's
  // start is compared.
  struct Row {
    std::string src;
    Strings sentences;
    std::string warning; // prefix
  } rows[] = {
      {uri("beep.wav"), {"[audio]"}, ""},
      {uri("gone.wav"), {"fallback"}, "9@21: Failed fetching audio file \"" + uri("gone.wav") + "\": "},
      {uri("bad.wav"), {"fallback"}, "12@21: Unsupported format of audio file \"" + uri("bad.wav") + "\""},
      {uri("slow.wav"), {"fallback"}, "12@21: Unsupported format of audio file \"" + uri("slow.wav") + "\""},
      {"ftp://127.0.0.1/x.wav", {"fallback"}, "9@21: Failed fetching audio file \"ftp://127.0.0.1/x.wav\""},
  };
  // Each row wraps the text "fallback" in an audio element. A clip that plays gives the sentence
  // "[audio]"; a fetch or format failure speaks the content instead.
  for (const Row &r : rows) {
    Outcome o = run("1.1", {el("audio", {{"src", r.src}}, {tx("fallback")})});
    EXPECT_EQ(o.sentences, r.sentences) << r.src;
    if (r.warning.empty()) {
      EXPECT_EQ(o.warnings, Strings{}) << r.src;
    } else {
      ASSERT_FALSE(o.warnings.empty()) << r.src;
      EXPECT_EQ(o.warnings[0].rfind(r.warning, 0), 0u) << o.warnings[0];
    }
  }
}

// Three audio elements share one source, and the server must see a single request. The clip has
// 16000 samples at 16000 Hz: plain gives 16000; repeatCount 2.5 gives 2.5 × 16000 = 40000; clipEnd
// 0.5s gives 0.5 × 16000 = 8000 samples, and speed 200% shows as a doubled rate of 32000.
TEST_F(Interpreter, AClipIsFetchedOnceAndShapedPerElement) {
  testsupport::FaultServer server;
  // A positive port shows the server started; without it the URL below would point nowhere.
  ASSERT_GT(server.port(), 0);
  server.serve("/beep.wav", wav_bytes(16000, std::vector<std::int16_t>(16000, 1000)));
  std::string src = server.url("/beep.wav");
  run("1.1",
      {el("audio", {{"src", src}}), tx(" and "), el("audio", {{"src", src}, {"repeatCount", "2.5"}}),
       el("audio", {{"src", src}, {"clipEnd", "0.5s"}, {"speed", "200%"}})},
      {}, [](darray *sentences) {
        std::vector<int> lengths;
        std::vector<int> rates;
        for (const token_record *t : tokens_of(sentences)) {
          // Only wave tokens are collected, so the spoken " and " between the clips does not shift
          // the expected lists.
          if (t->kind != TOKREC_WAVE)
            continue;
          lengths.push_back(tval_as_wave(t->wave)->num_samples);
          rates.push_back(tval_as_wave(t->wave)->sample_rate);
        }
        EXPECT_EQ(lengths, (std::vector<int>{16000, 40000, 8000}));
        EXPECT_EQ(rates, (std::vector<int>{16000, 16000, 32000}));
      });
  EXPECT_EQ(server.requests(), 1);
}

// -- Voices ------------------------------------------------------------------------------

constexpr param_range kRanges[3] = {{0.25f, 1.5f, 1.0f}, {0.0f, 1.0f, 0.8f}, {0.9f, 1.1f, 1.0f}};
// Anna and AnnaGB differ in language and name but share the final field. The language-change rows
// expect AnnaGB for en-GB and Anna back afterwards.
constexpr voice_lib_descriptor kAnna = {"",       "",      "en-US", "Female", "Anna",
                                        "1.6.15", kRanges, nullptr, "anna"};
constexpr voice_lib_descriptor kJohn = {"", "", "en-US", "Male", "John", "1.6.15", kRanges, nullptr, "john"};
constexpr voice_lib_descriptor kAnnaGb = {"",       "",      "en-GB", "Female", "AnnaGB",
                                          "1.6.15", kRanges, nullptr, "anna"};
constexpr voice_lib_descriptor kHans = {"", "", "de-DE", "Male", "Hans", "1.6.15", kRanges, nullptr, "hans"};

// Four voices with Anna first, so Anna is the session voice. The list order also decides which
// male voice a variant number picks.
class VoiceSelection : public ::testing::Test {
protected:
  Outcome run(const std::string &version, std::vector<Node> children,
              const std::function<void(SsmlDocument *)> &edit = nullptr) {
    return interpret({anna.handle(), john.handle(), anna_gb.handle(), hans.handle()}, version,
                     std::move(children), {}, nullptr, edit);
  }
  FakeVoice anna{&kAnna};
  FakeVoice john{&kJohn};
  FakeVoice anna_gb{&kAnnaGb};
  FakeVoice hans{&kHans};
};

// Each document is a sentence, a voice element and a sentence, so the middle voice is the
// element's choice and the outer two show Anna restored. w holds the voice element's offset in the
// markup.
TEST_F(VoiceSelection, TheVoiceElementChoosesByItsCriteria) {
  auto voice = [](Attrs attrs) { return el("voice", std::move(attrs), {tx("b.")}); };
  const std::string w = "@30: ";
  const std::string hans_en = "Voice \"Hans\" does not speak \"en-US\" language";
  struct Row {
    const char *label;
    Attrs attrs;
    Strings voices;
    Strings warnings;
  } rows[] = {
      {"by name", {{"name", "john"}}, {"Anna", "John", "Anna"}, {}},
      {"by gender", {{"gender", "male"}}, {"Anna", "John", "Anna"}, {}},
      // A voice that does not speak the document's language is warned about.
      {"the second variant",
       {{"gender", "male"}, {"variant", "2"}},
       {"Anna", "Hans", "Anna"},
       {"2" + w + hans_en}},
      {"a variant past the candidates wraps",
       {{"gender", "male"}, {"variant", "3"}},
       {"Anna", "John", "Anna"},
       {}},
      {"variant 0",
       {{"gender", "male"}, {"variant", "0"}},
       {"Anna", "John", "Anna"},
       {"6" + w + "Invalid value of attribute \"variant\""}},
      {"by language", {{"languages", "de-DE"}, {"xml:lang", "de-DE"}}, {"Anna", "Hans", "Anna"}, {}},
      {"a region of the language",
       {{"languages", "en-GB"}, {"xml:lang", "en-GB"}},
       {"Anna", "AnnaGB", "Anna"},
       {}},
      // The document's language then brings back the same speaker's voice.
      {"a region without xml:lang", {{"languages", "en-GB"}}, {"Anna", "Anna", "Anna"}, {}},
      {"an unknown name is only a preference", {{"name", "nobody"}}, {"Anna", "Anna", "Anna"}, {}},
      {"a required name nobody has",
       {{"required", "name"}, {"name", "nobody"}},
       {"Anna", "Anna", "Anna"},
       {"13" + w + "None of the voices match required criteria"}},
      {"required names in their order",
       {{"required", "name"}, {"name", "hans john"}},
       {"Anna", "Hans", "Anna"},
       {"2" + w + hans_en}},
      {"the order of names with a variant",
       {{"required", "name"}, {"name", "hans john"}, {"variant", "2"}},
       {"Anna", "John", "Anna"},
       {}},
      {"keep the voice when nothing matches",
       {{"required", "languages"}, {"languages", "fr-FR"}, {"onvoicefailure", "keepexisting"}},
       {"Anna", "Anna", "Anna"},
       {"13" + w + "None of the voices match required criteria"}},
      {"ordering puts gender first",
       {{"gender", "female"},
        {"languages", "en-GB"},
        {"ordering", "gender languages"},
        {"xml:lang", "en-GB"}},
       {"Anna", "AnnaGB", "Anna"},
       {}},
      {"a bad gender",
       {{"gender", "robot"}, {"name", "hans"}},
       {"Anna", "Hans", "Anna"},
       {"6" + w + "Invalid value of attribute \"gender\"", "2" + w + hans_en}},
      {"a bad required word",
       {{"required", "name colour"}, {"name", "john"}},
       {"Anna", "John", "Anna"},
       {"6" + w + "Invalid value of attribute \"required\""}},
      {"no attributes",
       {{"xml:lang", "en-US"}},
       {"Anna", "Anna", "Anna"},
       {"5" + w + "It is an error if no attributes are specified for <voice> element"}},
  };
  // Every row has the same three-sentence shape, so the expected voices and warnings are compared
  // in full.
  for (const Row &r : rows) {
    Outcome o = run("1.1", {el("s", {tx("a.")}), voice(r.attrs), el("s", {tx("c.")})});
    EXPECT_EQ(o.voices, r.voices) << r.label << "\n" << o.markup;
    EXPECT_EQ(o.warnings, r.warnings) << r.label << "\n" << o.markup;
  }
}

// Each row changes xml:lang on an element and checks which voice speaks, what is said and what is
// warned. onlangfailure decides whether the text is kept, dropped or handed to a voice of that
// language.
TEST_F(VoiceSelection, LanguageChanges) {
  struct Row {
    const char *label;
    std::vector<Node> children;
    Strings sentences;
    Strings voices;
    Strings warnings;
  } rows[] = {
      {"the same speaker in another language",
       {el("s", {tx("a.")}), el("s", {{"xml:lang", "en-GB"}}, {tx("b.")})},
       {"a.", "_0.30 b."},
       {"Anna", "AnnaGB"},
       {}},
      {"a language no voice speaks",
       {el("s", {{"xml:lang", "fr-FR"}}, {tx("b.")})},
       {"b."},
       {"Anna"},
       {"2@21: Voice \"Anna\" does not speak \"fr-FR\" language"}},
      {"ignoretext drops the text in the language",
       {el("s", {{"xml:lang", "fr-FR"}, {"onlangfailure", "ignoretext"}},
           {tx("b "), el("emphasis", {tx("c ")}), el("emphasis", {{"xml:lang", "en-US"}}, {tx("d")})})},
       {"d."},
       {"Anna"},
       {"2@21: Voice \"Anna\" does not speak \"fr-FR\" language"}},
      {"changevoice takes a voice of the language",
       {el("s", {{"xml:lang", "de-DE"}, {"onlangfailure", "changevoice"}}, {tx("b.")}), tx("c.")},
       {"b.", "_0.30 c."},
       {"Hans", "Anna"},
       {"2@21: Voice \"Anna\" does not speak \"de-DE\" language"}},
      {"the chosen voice returns with its language",
       {el("voice", {{"name", "john"}},
           {el("s", {{"xml:lang", "de-DE"}, {"onlangfailure", "changevoice"}},
               {tx("b. "), el("s", {{"xml:lang", "en-US"}}, {tx("c.")})})})},
       {"b.", "_0.30 c."},
       {"Hans", "John"},
       {"2@40: Voice \"John\" does not speak \"de-DE\" language"}},
      {"an invalid onlangfailure",
       {el("s", {{"onlangfailure", "panic"}}, {tx("b.")})},
       {"b."},
       {"Anna"},
       {"6@21: Invalid value of attribute \"onlangfailure\""}},
  };
  // Sentences, voices and warnings are all compared per row, with the label and markup printed on
  // a mismatch.
  for (const Row &r : rows) {
    Outcome o = run("1.1", r.children);
    EXPECT_EQ(o.sentences, r.sentences) << r.label << "\n" << o.markup;
    EXPECT_EQ(o.voices, r.voices) << r.label << "\n" << o.markup;
    EXPECT_EQ(o.warnings, r.warnings) << r.label << "\n" << o.markup;
  }
}

// edit flags the root's second child, the voice element after the text "a. ", as a subdocument.
// John is then refused, and both sentences stay with Anna.
TEST_F(VoiceSelection, NoVoiceChangeInsideASubdocument) {
  Outcome o = run("1.1", {tx("a. "), el("voice", {{"name", "john"}}, {tx("b.")})},
                  [](SsmlDocument *doc) { doc->root->first_child->next->subdocument = 1; });
  EXPECT_EQ(o.voices, (Strings{"Anna", "Anna"}));
  EXPECT_EQ(o.warnings, Strings{"13@24: It is not possible to change voice within SSML subdocument"});
}

// Under 1.0, xml:lang on a male voice element selects Hans.
TEST_F(VoiceSelection, Ssml10SelectsByXmlLangWithoutLanguages) {
  Outcome o = run("1.0", {el("voice", {{"gender", "male"}, {"xml:lang", "de-DE"}}, {tx("b.")})});
  EXPECT_EQ(o.voices, (Strings{"Hans"}));
  EXPECT_EQ(o.warnings, Strings{});
  // SSML 1.1 selects by "languages": xml:lang only names the text's language.
  o = run("1.1", {el("voice", {{"gender", "male"}, {"xml:lang", "de-DE"}}, {tx("b.")})});
  EXPECT_EQ(o.voices, (Strings{"John"}));
  EXPECT_EQ(o.warnings, Strings{"2@21: Voice \"John\" does not speak \"de-DE\" language"});
}

// Expected grades from the rows: an empty list, or one whose entries all equal the voice's tag,
// gives 4; a match plus other languages gives 3; tags that differ only after the region give 2;
// another region of the language gives 1; no shared language gives 0. en-GB and en-UK count as
// equal.
TEST(LanguageLists, Grades) {
  struct Row {
    const char *voice;
    const char *list;
    int grade;
  } rows[] = {
      {"en-US", "", 4},         {"en-US", "en-US", 4},     {"en-US", "en-US en-us", 4},
      {"en-US", "en-US de", 3}, {"en-GB", "de en-UK", 3},  {"en-US", "en-GB fr", 1},
      {"en-US", "fr de", 0},    {"en-US-x", "en-US-y", 2}, {"en-GB", "en-UK", 4},
  };
  // Each row prints its voice and list when the grade differs.
  for (const Row &r : rows)
    EXPECT_EQ(lang_list_match(r.voice, r.list), r.grade) << r.voice << " / " << r.list;
}

} // namespace
} // namespace sessiontest
