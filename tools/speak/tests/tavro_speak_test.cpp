// End to end: tavro-speak speaks through the engine library and the
// shipped voice registered in the build's registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "build_voice_registry.h"
#include "fed_input.h"
#include "tavro/platform/numbers.h"
#include "tavro/speak/input_text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/words.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct SpeakRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The build's voice for the programs this process starts.
void useBuildVoice() {
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
}

// Runs tavro-speak on the build's registry with the input on its standard
// input.
SpeakRun speak(const std::vector<std::string> &args, const std::string &input = "") {
  useBuildVoice();
  testsupport::RunOptions options;
  options.input = input;
  testsupport::RunResult ran = testsupport::run_program(TAVRO_SPEAK, args, options);
  return {ran.status, std::move(ran.out), std::move(ran.err)};
}

// The lines of the output, or those that start with kind.
std::vector<std::string> lines(const std::string &text, const char *kind = nullptr) {
  std::vector<std::string> out;
  for (const std::string &line : testsupport::lines(text))
    if (kind == nullptr || line.rfind(kind, 0) == 0)
      out.push_back(line);
  return out;
}

// One line of --events: its kind, the audio byte and the rest ("OFFSET
// LENGTH TEXT"; bookmark: "WPARAM NAME"; viseme: its number).
struct EventLine {
  std::string kind;
  std::uint64_t audio = 0;
  std::string rest;
};

std::vector<EventLine> eventLines(const std::string &events) {
  std::vector<EventLine> out;
  for (const std::string &l : lines(events)) {
    std::size_t kind = l.find(' ');
    std::string name = l.substr(0, kind);
    if (name != "word" && name != "sentence" && name != "bookmark" && name != "viseme")
      continue; // a message
    std::size_t audio = l.find(' ', kind + 1);
    EventLine e{name, 0, audio == std::string::npos ? std::string() : l.substr(audio + 1)};
    EXPECT_TRUE(platform::parse_uint64(l.substr(kind + 1, audio - kind - 1), e.audio)) << l;
    out.push_back(e);
  }
  return out;
}

// "KIND OFFSET LENGTH TEXT" of the word, sentence and bookmark lines,
// without the audio byte.
std::vector<std::string> spans(const std::string &events) {
  std::vector<std::string> out;
  for (const EventLine &e : eventLines(events))
    if (e.kind != "viseme")
      out.push_back(e.kind + " " + e.rest);
  return out;
}

// The events as rows without audio bytes; the visemes that follow an
// event make one row ("visemes 20 8 19 3").
std::vector<std::string> table(const std::vector<EventLine> &events) {
  std::vector<std::string> out;
  bool visemes = false;
  for (const EventLine &e : events) {
    if (e.kind == "viseme" && visemes) {
      out.back() += " " + e.rest;
      continue;
    }
    visemes = e.kind == "viseme";
    out.push_back((visemes ? std::string("visemes") : e.kind) + " " + e.rest);
  }
  return out;
}

// Audio offsets follow the voice data, so they are checked for what holds
// for any voice: whole 16-bit samples, in order, within the audio. The
// first event that breaks this is reported.
void expectAudioOffsets(const std::vector<EventLine> &events, std::size_t audioBytes) {
  ASSERT_FALSE(events.empty());
  std::uint64_t previous = 0;
  for (const EventLine &e : events) {
    ASSERT_EQ(e.audio % 2, 0u) << e.kind << " " << e.audio << " " << e.rest;
    ASSERT_GE(e.audio, previous) << e.kind << " " << e.audio << " " << e.rest;
    ASSERT_LE(e.audio, audioBytes) << e.kind << " " << e.audio << " " << e.rest;
    previous = e.audio;
  }
}

// The audio byte of the first line of a kind whose rest ends with the
// given text.
std::uint64_t audioOf(const std::vector<EventLine> &events, const std::string &kind,
                      const std::string &ending) {
  for (const EventLine &e : events)
    if (e.kind == kind && e.rest.size() >= ending.size() &&
        e.rest.compare(e.rest.size() - ending.size(), ending.size(), ending) == 0)
      return e.audio;
  ADD_FAILURE() << "no " << kind << " ending in " << ending;
  return 0;
}

std::uint32_t le32(const std::string &b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

double rms(const std::string &pcm) {
  double e = 0;
  std::size_t n = pcm.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                       static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8);
    e += static_cast<double>(v) * v;
  }
  return n == 0 ? 0 : std::sqrt(e / static_cast<double>(n));
}

TEST(TavroSpeak, ListsTheShippedVoice) {
  SpeakRun r = speak({"--voices"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("TAVRO 2 Brena"), std::string::npos) << r.out;
}

TEST(TavroSpeak, SpeaksTextToWav) {
  TempDir dir;
  std::string wav = dir.file("out.wav");
  SpeakRun r = speak({"-w", wav, "Hello world."});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string b = testsupport::read_file(wav);
  ASSERT_GT(b.size(), 44u + 4410u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(b, 24), 22050u);               // sample rate
  EXPECT_EQ(le32(b, 32) & 0xFFFF, 2u);          // block align: 16-bit mono
  EXPECT_EQ((le32(b, 32) >> 16) & 0xFFFF, 16u); // bits per sample
}

TEST(TavroSpeak, InputFromFileAndStdinGiveTheSameAudio) {
  TempDir dir;
  testsupport::write_file(dir.file("in.txt"), "Good morning.");
  SpeakRun fromFile = speak({"-f", dir.file("in.txt"), "--stdout"});
  SpeakRun fromStdin = speak({"--stdout"}, "Good morning.");
  SpeakRun fromArgs = speak({"--stdout", "Good", "morning."});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_GT(fromFile.out.size(), 4410u);
  EXPECT_EQ(fromFile.out, fromStdin.out);
  EXPECT_EQ(fromFile.out, fromArgs.out);
}

TEST(TavroSpeak, BadCommandLinesLeaveNoFile) {
  TempDir dir;
  std::string wav = dir.file("out.wav");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-w", wav, "-s", "11", "x"}, 2},
      {{"-w", wav, "-a", "-1", "x"}, 2},
      {{"-w", wav, "--bogus", "x"}, 2},
      {{"-w", wav, "--stdout", "x"}, 2},
      {{"-w", wav, "--ssml", "--markup", "x"}, 2},
      {{"-w", wav, "--schedule", "x:abort", "x"}, 2},
      {{"-w", wav, "-v", "nobody", "x"}, 1},
      {{"-w", wav, "-f", dir.file("missing.txt")}, 1},
      {{"-w", dir.file("no/such/folder/out.wav"), "x"}, 1},
  };
  for (const Case &c : cases) {
    SpeakRun r = speak(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2];
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(wav)) << c.args[2];
  }
}

using Rows = std::vector<std::string>;

// Visemes follow the phones the voice's lexicon gives, so they are fixed
// for a voice build; audio offsets are not.
TEST(TavroSpeak, TextEvents) {
  SpeakRun r = speak({"--stdout", "--events"}, "Hello world. R&D \xF0\x9F\x98\x80 tea.");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<EventLine> events = eventLines(r.err);
  // The non-BMP character is two UTF-16 units, spoken as no word: only its
  // sentence covers it. "R&D", spoken as three words, is one word event.
  EXPECT_EQ(table(events), (Rows{
                               "sentence 0 12 Hello world.",
                               "word 0 5 Hello",
                               "visemes 20 8 19 3",
                               "word 6 5 world",
                               "visemes 7 5 13 19 19 0",
                               "sentence 13 11 R&D \xF0\x9F\x98\x80 tea.",
                               "word 13 3 R&D",
                               "visemes 1 13 8 19 19 19 6",
                               "word 20 3 tea",
                               "visemes 19 6 0",
                           }))
      << r.err;
  expectAudioOffsets(events, r.out.size());
}

TEST(TavroSpeak, SsmlEvents) {
  SpeakRun r =
      speak({"--ssml", "--stdout", "--events"},
            "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
            "Black t&#101;a <mark name='12'/><emphasis>and</emphasis> R&amp;D<mark name='end'/></speak>");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<EventLine> events = eventLines(r.err);
  // Offsets count the input's characters: references and tags between the
  // words included. A mark's wParam is its name as a number.
  EXPECT_EQ(table(events),
            (Rows{
                "sentence 82 64 Black t&#101;a <mark name='12'/><emphasis>and</emphasis> R&amp;D",
                "word 82 5 Black",
                "visemes 21 19 1 20",
                "word 88 8 t&#101;a",
                "visemes 19 6",
                "bookmark 12 12",
                "word 124 3 and",
                "visemes 8 19 19",
                "word 139 7 R&amp;D",
                "visemes 1 13 8 19 19 19 6",
                "bookmark 0 end",
                "visemes 0",
            }))
      << r.err;
  expectAudioOffsets(events, r.out.size());
  // A mark comes where the next sound starts: the word after it, or the
  // closing silence after the last of the words "R&D" is spoken as.
  EXPECT_EQ(audioOf(events, "bookmark", " 12"), audioOf(events, "word", " and"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(audioOf(events, "bookmark", " end"), events.back().audio);
  EXPECT_GT(events.back().audio, audioOf(events, "word", " R&amp;D"));
}

TEST(TavroSpeak, MarkupEvents) {
  auto markup = [](const std::string &silence) {
    return "Hello <bookmark mark='5'/>" + silence + "<spell>ab</spell> <pron sym='h eh 1 l ow'>hi</pron>.";
  };
  SpeakRun r = speak({"--markup", "--stdout", "--events"}, markup("<silence msec='300'/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<EventLine> events = eventLines(r.err);
  // The sentence ends with its last word: the period after the closing tag
  // is a text of its own. The spelled word is one word with its letters'
  // visemes (ey b iy); the pronounced one has the given phones' (h eh l ow).
  EXPECT_EQ(table(events),
            (Rows{
                "sentence 0 91 Hello <bookmark mark='5'/><silence msec='300'/><spell>ab</spell> "
                "<pron sym='h eh 1 l ow'>hi",
                "word 0 5 Hello",
                "visemes 20 8 19 3",
                "bookmark 5 5",
                "visemes 0",
                "word 54 2 ab",
                "visemes 4 21 6",
                "word 89 2 hi",
                "visemes 20 5 19 3 0",
            }))
      << r.err;
  expectAudioOffsets(events, r.out.size());
  // The silence puts at least its 300 ms (13230 bytes at 22050 Hz) before
  // the next word, and exactly its length counts: 600 ms put the word
  // another 300 ms later.
  SpeakRun without = speak({"--markup", "--stdout", "--events"}, markup(""));
  SpeakRun longer = speak({"--markup", "--stdout", "--events"}, markup("<silence msec='600'/>"));
  ASSERT_EQ(without.status, 0) << without.err;
  ASSERT_EQ(longer.status, 0) << longer.err;
  std::uint64_t at = audioOf(events, "word", " ab");
  std::uint64_t atWithout = audioOf(eventLines(without.err), "word", " ab");
  std::uint64_t atLonger = audioOf(eventLines(longer.err), "word", " ab");
  EXPECT_GE(at, atWithout + 13230);
  EXPECT_EQ(atLonger, at + 13230);
}

// A bookmark's number is its name read as a 32-bit long is: blanks, a sign
// and the digits, stopping at the largest or smallest value past the range.
TEST(TavroSpeak, BookmarkNumbersStayWithin32Bits) {
  struct Case {
    const char *name;
    const char *number;
    const char *shown; // the name in the event: the readers drop a leading blank
  } cases[] = {
      {"99999999999999999999", "2147483647", "99999999999999999999"},
      {"-99999999999999999999", "-2147483648", "-99999999999999999999"},
      {"3000000000", "2147483647", "3000000000"},
      {" +12x", "12", "+12x"},
      {"abc", "0", "abc"},
  };
  std::string markup;
  std::string ssml = "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>";
  for (const Case &c : cases) {
    markup += std::string("one <bookmark mark='") + c.name + "'/>";
    ssml += std::string("one <mark name='") + c.name + "'/>";
  }
  ssml += "two.</speak>";
  markup += "two.";
  for (const auto &[option, input] : {std::pair{"--markup", markup}, std::pair{"--ssml", ssml}}) {
    SpeakRun r = speak({option, "--stdout", "--events"}, input);
    ASSERT_EQ(r.status, 0) << option << ": " << r.err;
    // "bookmark AUDIO NUMBER NAME"
    std::vector<std::string> marks = lines(r.err, "bookmark ");
    ASSERT_EQ(marks.size(), std::size(cases)) << option << ": " << r.err;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      std::size_t number = marks[i].find(' ', std::strlen("bookmark ")) + 1;
      std::size_t name = marks[i].find(' ', number) + 1;
      EXPECT_EQ(marks[i].substr(number, name - 1 - number), cases[i].number) << option << ": " << marks[i];
      EXPECT_EQ(marks[i].substr(name), cases[i].shown) << option << ": " << marks[i];
    }
  }
}

TEST(TavroSpeak, Schedules) {
  const std::string text = "The quick brown fox jumps over the lazy dog. It was a sunny day in the park.";
  SpeakRun plain = speak({"--stdout"}, text);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Abort: at most one chunk of 100 ms (4410 bytes) after the request.
  SpeakRun aborted = speak({"--stdout", "--schedule", "200:abort"}, text);
  EXPECT_EQ(aborted.status, 0) << aborted.err;
  EXPECT_LE(aborted.out.size(), 200u * 44 + 2 * 4410u);
  SpeakRun stopped = speak({"--stdout", "--schedule", "0:stopped"}, text);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_TRUE(stopped.out.empty());
  // A sentence skip leaves the second sentence out.
  SpeakRun skipped = speak({"--stdout", "--events", "--schedule", "0:skip=1"}, text);
  EXPECT_EQ(skipped.status, 0);
  EXPECT_LT(skipped.out.size(), plain.out.size());
  std::vector<std::string> skippedSpans = spans(skipped.err);
  ASSERT_FALSE(skippedSpans.empty()) << skipped.err;
  EXPECT_EQ(skippedSpans[0], "sentence 45 31 It was a sunny day in the park.");
  EXPECT_EQ(std::find(skippedSpans.begin(), skippedSpans.end(), "word 0 3 The"), skippedSpans.end());
  // Rates lengthen and shorten, the volume scales.
  SpeakRun slow = speak({"--stdout", "-s", "-10"}, text);
  SpeakRun fast = speak({"--stdout", "-s", "10"}, text);
  EXPECT_GT(slow.out.size(), plain.out.size());
  EXPECT_LT(fast.out.size(), plain.out.size());
  SpeakRun quiet = speak({"--stdout", "-a", "50"}, text);
  EXPECT_LT(rms(quiet.out), 0.75 * rms(plain.out));
}

// Input as users hand it, in a file: each case speaks the audio of its text
// given as clean UTF-8, and warns of nothing it should not.
TEST(TavroSpeak, InputAsUsersHandItSpeaksItsText) {
  const std::string ssmlOpen =
      "<speak version=\"1.1\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"en-US\">";
  auto utf16 = [](const std::u16string &text, bool big) {
    std::string b;
    for (char16_t u : text) {
      char hi = static_cast<char>(u >> 8);
      char lo = static_cast<char>(u & 0xFF);
      b += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return b;
  };
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> options;
    std::string text; // the same words as clean UTF-8 text
    bool quiet;       // no message at all
  } cases[] = {
      {"SSML after an XML declaration",
       "<?xml version=\"1.0\"?>\n" + ssmlOpen + "Hi there.</speak>",
       {"--ssml"},
       "Hi there.",
       true},
      {"SSML with entities of its internal subset",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE speak [<!ENTITY drink \"tea\">]>\n" + ssmlOpen +
           "Black &drink;.</speak>",
       {"--ssml"},
       "Black tea.",
       true},
      {"UTF-16LE with a mark", "\xFF\xFE" + utf16(u"Caf\u00e9 time.", false), {}, "Caf\xC3\xA9 time.", true},
      {"UTF-16BE with a mark", "\xFE\xFF" + utf16(u"Caf\u00e9 time.", true), {}, "Caf\xC3\xA9 time.", true},
      {"UTF-16LE named",
       utf16(u"Caf\u00e9 time.", false),
       {"--encoding", "UTF-16LE"},
       "Caf\xC3\xA9 time.",
       true},
      {"UTF-16BE named",
       utf16(u"Caf\u00e9 time.", true),
       {"--encoding", "UTF-16BE"},
       "Caf\xC3\xA9 time.",
       true},
      {"windows-1252 named", "Caf\xE9 time.", {"--encoding", "windows-1252"}, "Caf\xC3\xA9 time.", true},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "Caf\xC3\xA9 time.",
       {},
       "Caf\xC3\xA9 time.",
       true},
      // A value in quotes holds markup of its own: it stays a value, so no
      // bookmark is made (the unknown elements are reported).
      {"markup in a quoted value",
       "<foo a='\"/><mark name=\"99\"/><x b=\"'>hello</foo>",
       {"--markup"},
       "hello",
       false},
  };
  std::map<std::string, std::string> clean; // text -> its audio
  TempDir dir;
  for (const Case &c : cases) {
    if (clean.count(c.text) == 0) {
      SpeakRun r = speak({"--stdout", c.text});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_GT(r.out.size(), 4410u);
      clean[c.text] = r.out;
    }
    testsupport::write_file(dir.file("in"), c.bytes);
    std::vector<std::string> args = {"-f", dir.file("in"), "--stdout", "--events"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SpeakRun r = speak(args);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out == clean[c.text])
        << c.what << ": " << r.out.size() << " bytes, not " << clean[c.text].size();
    EXPECT_TRUE(lines(r.err, "bookmark").empty()) << c.what << ": " << r.err;
    if (c.quiet) {
      EXPECT_TRUE(lines(r.err, "tavro-speak:").empty()) << c.what << ": " << r.err;
    }
  }
}

// Bytes that are no text in the encoding they are read in are refused with
// the place they came from and the offset of the byte at fault; nothing is
// written.
TEST(TavroSpeak, InputThatIsNoTextIsRefusedAtItsByte) {
  TempDir dir;
  fs::create_directory(dir.file("out"));
  const std::string wav = dir.file("out/speech.wav");
  std::string noise(1 << 20, '\0');
  std::mt19937 random(40);
  for (char &b : noise)
    b = static_cast<char>(random());
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> options;
    std::string message; // after "tavro-speak: FILE: "
  } cases[] = {
      {"a NUL in the middle", std::string("first\0second third.", 19), {}, "a NUL character at byte 5"},
      // Read as UTF-8, UTF-16 without a mark has a NUL after its first letter.
      {"UTF-16LE without a mark", std::string("H\0e\0l\0l\0o\0", 10), {}, "a NUL character at byte 1"},
      {"UTF-16BE without a mark", std::string("\0H\0i", 4), {}, "a NUL character at byte 0"},
      {"invalid UTF-8", "Caf\xE9 au lait.", {}, "not valid UTF-8 at byte 3"},
      {"invalid UTF-8 in SSML", "<speak>Caf\xE9</speak>", {"--ssml"}, "not valid UTF-8 at byte 10"},
      {"invalid UTF-8 in markup", "<spell>\xFF</spell>", {"--markup"}, "not valid UTF-8 at byte 7"},
      {"a NUL in windows-1252",
       std::string("ok\0", 3),
       {"--encoding", "windows-1252"},
       "a NUL character at byte 2"},
      {"a lone surrogate", std::string("\xFF\xFEH\0\0\xDC", 6), {}, "not valid UTF-16LE at byte 4"},
      {"1 MB of random bytes", noise, {}, ""},
  };
  for (const Case &c : cases) {
    const std::string file = dir.file("input.txt");
    testsupport::write_file(file, c.bytes);
    std::vector<std::string> args = {"-w", wav, "-f", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SpeakRun r = speak(args);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("tavro-speak: " + file + ": " + c.message, 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(" at byte "), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.what;
  }
  // Text from the standard input and from the arguments is named as such.
  SpeakRun piped = speak({"-w", wav}, std::string("a\0b", 3));
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err.rfind("tavro-speak: the standard input: a NUL character at byte 1", 0), 0u)
      << piped.err;
  SpeakRun argument = speak({"-w", wav, "ok", "caf\xE9"});
  EXPECT_EQ(argument.status, 1);
  EXPECT_EQ(argument.err.rfind("tavro-speak: the text: not valid UTF-8 at byte 6", 0), 0u) << argument.err;
  EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

// Help names every option and goes to the standard output; the version is
// one line; both succeed whatever else the line holds.
TEST(TavroSpeak, HelpAndVersion) {
  for (const char *option : {"--help", "-h"}) {
    SpeakRun r = speak({option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out.rfind("usage: tavro-speak ", 0), 0u) << r.out;
    for (const char *named :
         {"--voice", "--rate", "--volume", "--ssml", "--markup", "--file", "--encoding", "--wav", "--stdout",
          "--events", "--voices", "--schedule", "--help", "--version"})
      EXPECT_NE(r.out.find(" " + std::string(named) + " "), std::string::npos) << named;
  }
  SpeakRun version = speak({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tavro-speak (TAVRO) ", 0), 0u) << version.out;
  EXPECT_EQ(lines(version.out).size(), 1u) << version.out;
  EXPECT_EQ(speak({"--version", "-w", "/nonexistent/x.wav", "--bogus-later"}).status, 2);
  EXPECT_EQ(speak({"-s", "3", "--version"}).status, 0);
  // An unknown encoding is a wrong command line, and the message names it.
  for (const char *unknown : {"KOI8-R", "KLINGON"}) {
    SpeakRun encoding = speak({"--encoding", unknown, "--stdout", "x"});
    EXPECT_EQ(encoding.status, 2) << unknown;
    EXPECT_EQ(encoding.err.rfind(
                  "tavro-speak: --encoding needs an encoding tavro-speak knows (see --help), not \"" +
                      std::string(unknown) + "\"\n",
                  0),
              0u)
        << encoding.err;
  }
  // Help says how much input is read.
  EXPECT_NE(speak({"--help"}).out.find("at most 64 MiB (67108864 bytes)"), std::string::npos);
}

// Runs tavro-speak with variables of its own (set over the build's).
SpeakRun speakWith(const std::vector<std::pair<std::string, std::string>> &environment,
                   const std::vector<std::string> &args, const std::string &input = "") {
  testsupport::RunOptions options;
  options.input = input;
  std::map<std::string, std::string> variables = {{"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY},
                                                  {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT}};
  for (const auto &[name, value] : environment)
    variables[name] = value;
  options.environment.assign(variables.begin(), variables.end());
  testsupport::RunResult ran = testsupport::run_program(TAVRO_SPEAK, args, options);
  return {ran.status, std::move(ran.out), std::move(ran.err)};
}

// Speaking loads neither libcurl nor the two dozen libraries under it (most
// of the start's loading time); a fetch over http loads it when it comes.
// The loader's own account of the files it loads (LD_DEBUG=files) tells.
TEST(TavroSpeak, LibcurlIsLoadedOnlyForAFetch) {
  const std::string ssml =
      "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string input;
    bool loads;
  } cases[] = {
      {"voices listed", {"--voices"}, "", false},
      {"text spoken", {"--stdout", "--", "Hello there."}, "", false},
      {"SSML spoken", {"--ssml", "--stdout"}, ssml + "Hello there.</speak>", false},
      // Port 9 on the loopback: the fetch is refused at once, after the load.
      {"a lexicon fetched over http",
       {"--ssml", "--stdout"},
       ssml + "<lexicon uri='http://127.0.0.1:9/lexicon.pls'/>Hello there.</speak>",
       true},
  };
  for (const Case &c : cases) {
    SpeakRun r = speakWith({{"LD_DEBUG", "files"}}, c.args, c.input);
    ASSERT_NE(r.err.find("needed by " TAVRO_SPEAK), std::string::npos)
        << c.what << ": the loader said nothing: " << r.err;
    if (!c.loads) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    }
    bool loaded = r.err.find("libcurl.so") != std::string::npos;
    EXPECT_EQ(loaded, c.loads) << c.what;
  }
}

// Speaking does not load libxcb (the display check's, which tavro-speak
// never makes) nor the libraries under it, though it loads the engine and
// the voice.
TEST(TavroSpeak, SpeakingLoadsNoDisplayLibrary) {
  const std::string ssml = "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
                           "xml:lang='en-US'>Hello there.</speak>";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"text spoken", {"--stdout", "--", "Hello there."}, ""},
      {"SSML spoken", {"--ssml", "--stdout"}, ssml},
  };
  for (const Case &c : cases) {
    SpeakRun r = speakWith({{"LD_DEBUG", "files"}}, c.args, c.input);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    ASSERT_FALSE(r.out.empty()) << c.what;
    // The engine and the voice come through the loader's dlopen.
    ASSERT_NE(r.err.find("dynamically loaded by"), std::string::npos)
        << c.what << ": no library was loaded at run time: " << r.err;
    for (const char *library : {"libxcb.so", "libXau.so", "libXdmcp.so"})
      EXPECT_EQ(r.err.find(library), std::string::npos) << c.what << ": " << library;
  }
}

// A name or text with a line break in it cannot forge an event line: every
// event is one line, its texts escaped (a backslash doubled, so the escape
// reads back exactly).
TEST(TavroSpeak, EventTextsCannotForgeEventLines) {
  const std::string forged = "x&#10;bookmark 0 99 99&#13;&#9;a\\b";
  const std::string shown = "x\\nbookmark 0 99 99\\r\\ta\\\\b";
  struct Case {
    const char *what;
    std::vector<std::string> options;
    std::string input;
    std::string shown;
  } cases[] = {
      {"an SSML mark",
       {"--ssml"},
       "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>Hello <mark "
       "name='" +
           forged + "'/>world.</speak>",
       shown},
      // The platform's markup reads line breaks and tabs in a value as
      // blanks, as XML does.
      {"a markup bookmark",
       {"--markup"},
       "Hello <bookmark mark='x\nbookmark 0 99 99\r\ta\\b'/>world.",
       "x bookmark 0 99 99  a\\\\b"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--stdout", "--events"});
    SpeakRun r = speak(args, c.input);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    std::vector<std::string> marks = lines(r.err, "bookmark ");
    ASSERT_EQ(marks.size(), 1u) << c.what << ": " << r.err;
    EXPECT_EQ(marks[0].substr(marks[0].size() - c.shown.size()), c.shown) << c.what << ": " << marks[0];
  }
  // The covered text of a sentence holds the input's line breaks and tabs.
  SpeakRun text = speak({"--stdout", "--events"}, "Hello\tthere,\nsentence 0 0 0 forged.");
  ASSERT_EQ(text.status, 0) << text.err;
  std::vector<std::string> sentences = lines(text.err, "sentence ");
  ASSERT_EQ(sentences.size(), 1u) << text.err;
  EXPECT_NE(sentences[0].find("Hello\\tthere,\\nsentence 0 0 0 forged."), std::string::npos) << sentences[0];
}

// "-w -" is a WAV stream on the standard output: the header of a file whose
// length is not known (both sizes 0xFFFFFFFF) and then the samples --stdout
// writes. A common player's reader takes it from a pipe.
TEST(TavroSpeak, WavStreamOnStandardOutput) {
  SpeakRun wav = speak({"-w", "-", "Hello."});
  SpeakRun raw = speak({"--stdout", "Hello."});
  ASSERT_EQ(wav.status, 0) << wav.err;
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_GT(raw.out.size(), 4410u);
  ASSERT_EQ(wav.out.size(), 44 + raw.out.size());
  EXPECT_EQ(wav.out.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav.out, 4), 0xFFFFFFFFu);
  EXPECT_EQ(wav.out.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav.out, 24), 22050u);
  EXPECT_EQ(wav.out.substr(36, 4), "data");
  EXPECT_EQ(le32(wav.out, 40), 0xFFFFFFFFu);
  EXPECT_TRUE(wav.out.substr(44) == raw.out);

  TAVRO_REQUIRE_PROGRAM("sox");
  TempDir dir;
  testsupport::RunOptions piped;
  piped.input = wav.out;
  testsupport::RunResult sox = testsupport::run_program(testsupport::find_program("sox"),
                                                        {"-t", "wav", "-", dir.file("out.wav")}, piped);
  ASSERT_EQ(sox.status, 0) << sox.err;
  std::string copy = testsupport::read_file(dir.file("out.wav"));
  ASSERT_GE(copy.size(), raw.out.size());
  EXPECT_TRUE(copy.substr(copy.size() - raw.out.size()) == raw.out) << "sox read other samples";
}

TEST(TavroSpeak, FileDashIsTheStandardInput) {
  SpeakRun dash = speak({"-f", "-", "--stdout"}, "Good morning.");
  SpeakRun piped = speak({"--stdout"}, "Good morning.");
  ASSERT_EQ(dash.status, 0) << dash.err;
  ASSERT_GT(dash.out.size(), 4410u);
  EXPECT_TRUE(dash.out == piped.out);
}

// Events come as speaking goes, not after it: when the first event line
// reaches a reader, the audio written so far (in the temporary file beside
// the target) is a small part of the whole.
TEST(TavroSpeak, EventsArePrintedAsTheyHappen) {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "The quick brown fox jumps over the lazy dog. ";
  TempDir dir;
  fs::create_directory(dir.file("out"));
  const std::string wav = dir.file("out/speech.wav");
  std::atomic<long long> writtenAtFirstEvent{-1};
  testsupport::RunOptions options;
  options.input = text;
  options.environment = {{"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY},
                         {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT}};
  options.output_arrived = [&](const std::string &out) {
    if (writtenAtFirstEvent >= 0 || out.find("sentence ") == std::string::npos)
      return;
    long long size = 0;
    std::error_code error;
    for (const fs::directory_entry &e : fs::directory_iterator(dir.file("out"), error))
      size += static_cast<long long>(e.file_size(error));
    writtenAtFirstEvent = size;
  };
  testsupport::RunResult r = testsupport::run_program(TAVRO_SPEAK, {"-w", wav, "--events"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  auto whole = static_cast<long long>(fs::file_size(wav));
  ASSERT_GT(whole, 12 * 44100);
  ASSERT_GE(writtenAtFirstEvent.load(), 0) << r.out;
  EXPECT_LT(writtenAtFirstEvent.load(), whole / 4);
}

// A registry folder that cannot be used is named as such, never taken for
// a registry without voices, and a missing one is not made by the read. A
// hive of another user's is refused for its owner, and named so to root.
TEST(TavroSpeak, UnusableRegistryFoldersAreNamed) {
  TempDir dir;
  testsupport::write_file(dir.file("a-file"), "not a folder");
  fs::create_directory(dir.file("damaged"));
  testsupport::write_file(dir.file("damaged/machine.db"), std::string(4096, 'x'));
  fs::create_directory(dir.file("foreign"));
  fs::copy_file(std::string(TAVRO_BUILD_REGISTRY) + "/machine.db", dir.file("foreign/machine.db"));
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.file("foreign/machine.db").c_str(), testsupport::kNobodyId, testsupport::kNobodyId),
              0);
  }
  struct Case {
    const char *what;
    std::string folder;
    std::string message; // after "tavro-speak: the registry folder FOLDER"
    bool needs_root = false;
  } cases[] = {
      {"a file", dir.file("a-file"), " (TAVRO_REGISTRY_DIR) is not a folder"},
      {"a missing folder", dir.file("mistyped"), " (TAVRO_REGISTRY_DIR) does not exist"},
      {"a damaged hive", dir.file("damaged"), " (TAVRO_REGISTRY_DIR) holds a damaged registry"},
      {"a relative path", "no/such/registry",
       " (TAVRO_REGISTRY_DIR, relative to " + fs::current_path().string() + ") does not exist"},
      {"another user's hive", dir.file("foreign"),
       " (TAVRO_REGISTRY_DIR) cannot be read: " + dir.file("foreign/machine.db") + " belongs to another user",
       true},
  };
  for (const Case &c : cases) {
    TAVRO_REQUIRE_ROW(!c.needs_root || root, "root, to give a hive to another user");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--voices"}, std::vector<std::string>{"--stdout", "Hello."}}) {
      SpeakRun r = speakWith({{"TAVRO_REGISTRY_DIR", c.folder}}, args);
      EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
      EXPECT_EQ(r.err,
                "tavro-speak: the registry folder " + c.folder + c.message +
                    (std::string(c.what) == "a damaged hive" ? " (a file that is no registry hive)\n" : "\n"))
          << c.what;
      EXPECT_TRUE(r.out.empty()) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(dir.file("mistyped")));
  EXPECT_FALSE(fs::exists("no/such/registry"));
}

// Listing the voices reads the registry and makes none: an empty registry
// folder stays empty, and a registry of the build's voice without a user
// hive gets none.
TEST(TavroSpeak, ListingVoicesLeavesTheRegistryFolderAsItWas) {
  TempDir dir;
  fs::create_directory(dir.file("empty"));
  fs::create_directory(dir.file("no-user-hive"));
  fs::copy_file(std::string(TAVRO_BUILD_REGISTRY) + "/machine.db", dir.file("no-user-hive/machine.db"));
  struct Case {
    const char *what;
    std::string folder;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"an empty folder", dir.file("empty"), 1, "", "tavro-speak: no voice is installed\n"},
      {"no user hive", dir.file("no-user-hive"), 0, "TAVRO 2 Brena", ""},
  };
  for (const Case &c : cases) {
    const std::string before = testsupport::folder_listing(c.folder);
    SpeakRun r = speakWith({{"TAVRO_REGISTRY_DIR", c.folder}}, {"--voices"});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(testsupport::folder_listing(c.folder), before) << c.what;
  }
}

// The engine's reasons for refusing a voice reach tavro-speak's own
// message, with the file at fault: a voice library outside the install
// root, and a language file that is missing or damaged.
TEST(TavroSpeak, VoiceLoadFailuresNameTheFileAndTheReason) {
  SpeakRun outside = speakWith({{"TAVRO_INSTALL_ROOT", ""}}, {"--stdout", "Hello."});
  EXPECT_EQ(outside.status, 1) << outside.err;
  EXPECT_TRUE(outside.out.empty());
  std::vector<std::string> err = lines(outside.err);
  ASSERT_FALSE(err.empty());
  // Root loads the engine's own library only from below the install root
  // too, so for root the engine is refused before it reaches the voice.
  const std::string refused = ::geteuid() == 0 ? "tavro-speak: the voice's engine cannot be created: "
                                               : "tavro-speak: the voice's engine cannot load the voice: ";
  EXPECT_EQ(err.back().rfind(refused, 0), 0u) << outside.err;
  EXPECT_NE(err.back().find(std::string(TAVRO_BUILD_INSTALL_ROOT) + "/"), std::string::npos) << outside.err;
  EXPECT_NE(err.back().find(" is not below "), std::string::npos) << outside.err;

  // A copy of the build's voice folder, registered in a registry of its own.
  TempDir dir;
  const std::string voice = dir.file("voice");
  fs::copy(TAVRO_BUILD_INSTALL_ROOT, voice, fs::copy_options::recursive);
  ASSERT_TRUE(fs::exists(voice + "/lang_en_us.dat"));
  ASSERT_EQ(speaktest::registerBuildVoice(dir.file("registry"), voice), "");
  const std::vector<std::pair<std::string, std::string>> copy = {{"TAVRO_REGISTRY_DIR", dir.file("registry")},
                                                                 {"TAVRO_INSTALL_ROOT", voice}};
  SpeakRun good = speakWith(copy, {"--stdout", "Hello."});
  ASSERT_EQ(good.status, 0) << good.err;

  const std::string language = voice + "/lang_en_us.dat";
  const std::string library = voice + "/libvoice_en_us_brena.so";
  const std::map<std::string, std::string> originals = {{language, testsupport::read_file(language)},
                                                        {library, testsupport::read_file(library)}};
  const std::string &bytes = originals.at(language);
  const std::string lead = "tavro-speak: the voice's engine cannot load the voice: ";
  struct Case {
    const char *what;
    std::string file;
    std::string bytes; // empty: the file is missing
    std::string named; // what follows the lead
  } cases[] = {
      {"a missing language file", language, "", ""},
      {"a language file cut short", language, bytes.substr(0, bytes.size() / 3), ""},
      {"a zeroed language file", language, std::string(bytes.size(), '\0'), ""},
      // The SDK's text names no file: the library is named before it.
      {"a voice library cut short", library, originals.at(library).substr(0, 100000),
       library + ": dlopen() failed with error code 11: "},
  };
  for (const Case &c : cases) {
    for (const auto &[file, original] : originals)
      testsupport::write_file(file, original);
    fs::remove(c.file);
    if (!c.bytes.empty())
      testsupport::write_file(c.file, c.bytes);
    std::vector<std::pair<std::string, std::string>> environment = copy;
    environment.emplace_back("TAVRO_EVENTLOG", dir.file("events.log"));
    SpeakRun r = speakWith(environment, {"--stdout", "Hello."});
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    std::vector<std::string> said = lines(r.err);
    ASSERT_FALSE(said.empty()) << c.what;
    EXPECT_EQ(said.back().rfind(lead + c.named, 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(said.back().find(fs::path(c.file).filename().string()), std::string::npos)
        << c.what << ": " << r.err;
  }
  // The engine's event keeps the SDK's text as the SDK gives it.
  std::vector<std::string> events = lines(testsupport::read_file(dir.file("events.log")));
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("\tdlopen() failed with error code 11: "), std::string::npos) << events.back();
  EXPECT_EQ(events.back().find(library), std::string::npos) << events.back();
}

// A voice whose token's display name does not name the voice library's
// voice is refused with the name read and what it needs; the event stays
// without a reason.
TEST(TavroSpeak, AVoiceRefusedForItsDisplayNameSaysWhy) {
  const std::string token = "TAVRO SAPI OEM Tavro Build brena";
  struct Case {
    const char *display;
    const char *needs;
  } cases[] = {
      {"Brena Clone", "needs three or more words, the third beginning with"},
      {"TAVRO 2 Other", "needs its third word to begin with"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string registry = dir.file("registry");
    fs::create_directory(registry);
    fs::copy_file(std::string(TAVRO_BUILD_REGISTRY) + "/machine.db", registry + "/machine.db");
    testsupport::RunOptions named;
    named.environment = {{"TAVRO_REGISTRY_DIR", registry}};
    testsupport::RunResult added = testsupport::run_program(
        TAVRO_REG_TOOL,
        {"add", "HKLM\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\" + token + "\\Attributes", "--value",
         "Name", "--data", c.display},
        named);
    ASSERT_EQ(added.status, 0) << added.err;
    SpeakRun r = speakWith({{"TAVRO_REGISTRY_DIR", registry}, {"TAVRO_EVENTLOG", dir.file("events.log")}},
                           {"--stdout", "Hello."});
    EXPECT_EQ(r.status, 1) << c.display;
    EXPECT_EQ(r.err, "tavro-speak: the voice's engine cannot load the voice: its display name \"" +
                         std::string(c.display) + "\" " + c.needs + " the voice's name \"Brena\" (" + token +
                         ")\n");
    EXPECT_TRUE(r.out.empty()) << c.display;
    EXPECT_EQ(testsupport::read_file(dir.file("events.log")),
              "TAVRO 2 Voice\t1\t4104\tTAVRO 2 Voice " + token + "\n")
        << c.display;
  }
}

// The two speakers, as the tests below run them: the name their messages
// start with, the options that speak the standard input to the standard
// output, and the option that names a WAV file to write.
struct Speaker {
  const char *name;
  std::string program;
  std::vector<std::string> toStdout;
  const char *toFile;
};

const Speaker kSpeakers[] = {
    {"tavro-speak", TAVRO_SPEAK, {"--stdout"}, "-w"},
    {"tavro-say", TAVRO_SAY, {"--out", "-"}, "--out"},
};

// Past a file-size limit a write fails as on a full disk: the speaker names
// the file and exits 1, a file that was there keeps its bytes (the same
// file, untouched), and no temporary file is left.
TEST(Speakers, AWritePastTheFileSizeLimitFailsAndKeepsTheTarget) {
  TAVRO_REQUIRE_PROGRAM("/usr/bin/prlimit");
  useBuildVoice();
  const std::uint64_t limit = 100000; // 2.3 s of audio
  std::string text;
  for (int i = 0; i < 3; ++i)
    text += "The quick brown fox jumps over the lazy dog. ";
  testsupport::RunOptions limited;
  limited.time_limit_ms =
      static_cast<std::uint32_t>(testsupport::run_limit(std::chrono::seconds(60)).count());
  for (const Speaker &speaker : kSpeakers) {
    for (const char *before : {"", "an earlier file"}) {
      const std::string what = std::string(speaker.name) + (*before != 0 ? " over a file" : " to a new file");
      TempDir dir;
      const std::string wav = dir.file("speech.wav");
      if (*before != 0)
        testsupport::write_file(wav, before);
      const std::string listing = testsupport::folder_listing(dir.path().string());
      testsupport::RunResult r = testsupport::run_program_with_file_size_limit(
          limit, speaker.program, {speaker.toFile, wav, text}, limited);
      EXPECT_FALSE(r.timed_out) << what;
      EXPECT_EQ(r.status, 1) << what << ": " << r.err;
      EXPECT_EQ(r.err, std::string(speaker.name) + ": " + wav + ": cannot be written: File too large\n")
          << what;
      EXPECT_TRUE(r.out.empty()) << what;
      EXPECT_EQ(testsupport::folder_listing(dir.path().string()), listing) << what;
      if (*before != 0) {
        EXPECT_EQ(testsupport::read_file(wav), before) << what;
      }
    }
  }
}

// A stream of zero bytes without an end is refused at its first byte, as
// soon as the first block has come: nothing waits for an end that never
// comes, and nothing is written.
TEST(TavroSpeak, AnEndlessStreamOfZerosIsRefusedAtOnce) {
  useBuildVoice();
  TempDir dir;
  fs::create_directory(dir.file("out"));
  const std::string wav = dir.file("out/speech.wav");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-f", "-", "-w", wav}, std::vector<std::string>{"-w", wav}}) {
    speaktest::FedRun r =
        speaktest::runFed(TAVRO_SPEAK, args, {{std::string(1 << 16, '\0')}, {}, true}, dir.path().string(),
                          testsupport::run_limit(std::chrono::seconds(2)));
    EXPECT_FALSE(r.timed_out) << args[0] << ": still reading at the time limit";
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err,
              "tavro-speak: the standard input: a NUL character at byte 0 (name the text's encoding with "
              "--encoding)\n");
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << args[0];
  }
}

// Input without an end, of text or (for tavro-say, which reads a NUL as a
// blank) of zero bytes, ends at the limit with a message naming it, having
// read no more than the limit and one block, and having held no more than
// twice the limit (the text as UTF-16) and 64 MB besides.
TEST(Speakers, EndlessInputEndsAtTheLimit) {
  useBuildVoice();
  TempDir dir;
  struct Case {
    const Speaker &speaker;
    std::string piece;
  } cases[] = {
      {kSpeakers[0], "All work and no play makes Jack a dull boy. "},
      {kSpeakers[1], "All work and no play makes Jack a dull boy. "},
      {kSpeakers[1], std::string(4096, '\0')},
  };
  const std::uint64_t limit = speak::kInputLimit;
  for (const Case &c : cases) {
    std::string piece;
    while (piece.size() < (1 << 16))
      piece += c.piece;
    const std::string what = std::string(c.speaker.name) + (c.piece[0] == '\0' ? " on zeros" : " on text");
    speaktest::FedRun r =
        speaktest::runFed(c.speaker.program, c.speaker.toStdout, {{piece}, {}, true}, dir.path().string(),
                          testsupport::run_limit(std::chrono::seconds(60)));
    ASSERT_FALSE(r.timed_out) << what << ": still reading at the time limit";
    EXPECT_EQ(r.status, 1) << what << ": " << r.err;
    EXPECT_EQ(r.err,
              std::string(c.speaker.name) +
                  ": the standard input: longer than 64 MiB (67108864 bytes), the most an input may hold\n")
        << what;
    EXPECT_TRUE(r.out.empty()) << what;
    EXPECT_GT(r.fed_bytes, limit) << what;
    EXPECT_LE(r.fed_bytes, limit + speak::kInputBlock + r.pipe_bytes) << what;
    EXPECT_LT(r.peak_bytes, 2 * limit + (std::uint64_t{64} << 20)) << what;
    RecordProperty(what + ": peak bytes", std::to_string(r.peak_bytes));
  }
}

// Input that arrives in pieces, with a character cut between two of them,
// is spoken as the same text given at once.
TEST(Speakers, InputThatArrivesInPiecesIsSpokenWhole) {
  useBuildVoice();
  TempDir dir;
  const std::vector<std::string> pieces = {"Good mor", "ning, caf\xC3", "\xA9 time."};
  for (const Speaker &speaker : kSpeakers) {
    std::vector<std::string> args = speaker.toStdout;
    args.push_back("Good morning, caf\xC3\xA9 time.");
    testsupport::RunResult once = testsupport::run_program(speaker.program, args);
    ASSERT_EQ(once.status, 0) << speaker.name << ": " << once.err;
    ASSERT_GT(once.out.size(), 4410u) << speaker.name;
    speaktest::FedRun r =
        speaktest::runFed(speaker.program, speaker.toStdout, {pieces, std::chrono::milliseconds(200), false},
                          dir.path().string(), testsupport::run_limit(std::chrono::seconds(60)));
    ASSERT_FALSE(r.timed_out) << speaker.name;
    EXPECT_EQ(r.status, 0) << speaker.name << ": " << r.err;
    EXPECT_EQ(r.fed_bytes, pieces[0].size() + pieces[1].size() + pieces[2].size()) << speaker.name;
    EXPECT_TRUE(r.out == once.out) << speaker.name << ": " << r.out.size() << " bytes, not "
                                   << once.out.size();
  }
}

// A byte the named code page leaves undefined is refused at its offset by
// both commands, and nothing is spoken, though the SDK would read it as the
// code point of its value; asked for, tavro-say hands it to the SDK.
TEST(Speakers, BytesACodePageLeavesUndefinedAreRefused) {
  useBuildVoice();
  struct Case {
    const char *encoding;
    char undefined;
  } cases[] = {
      {"ISO-8859-3", '\xA5'},   {"ISO-8859-7", '\xAE'},   {"windows-1253", '\xAA'},
      {"windows-1255", '\xD9'}, {"windows-1252", '\x81'},
  };
  for (const Speaker &speaker : kSpeakers) {
    for (const Case &c : cases) {
      const std::string what = std::string(speaker.name) + " " + c.encoding;
      std::vector<std::string> args = speaker.toStdout;
      args.insert(args.end(), {"--encoding", c.encoding});
      testsupport::RunOptions options;
      options.input = std::string("Price ") + c.undefined + " ten.";
      testsupport::RunResult r = testsupport::run_program(speaker.program, args, options);
      EXPECT_EQ(r.status, 1) << what << ": " << r.err;
      EXPECT_EQ(r.err.rfind(std::string(speaker.name) + ": the standard input: not valid " + c.encoding +
                                " at byte 6",
                            0),
                0u)
          << what << ": " << r.err;
      EXPECT_TRUE(r.out.empty()) << what;
    }
  }
  testsupport::RunOptions replaced;
  replaced.input = "Price \x81 ten.";
  testsupport::RunResult r = testsupport::run_program(
      TAVRO_SAY, {"--replace-invalid", "--encoding", "windows-1252", "--out", "-"}, replaced);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(r.out.size(), 4410u);
}

} // namespace
