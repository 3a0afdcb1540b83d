// The command lines of tavro-say and tavro-speak as their parsers read
// them: what each option sets, and the message of each wrong line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "say_options.h"
#include "speak_options.h"

namespace {

// Each case parses into a fresh SayOptions whose library is set to "default.so" first, so a case
// expecting "default.so" shows that the line left the library alone and only --voice replaces it.
TEST(SayOptions, ReadsOptionsTextAndErrors) {
  // For a refused line (error set), the out, text and library values are placeholders that the
  // loop never reads.
  struct Case {
    std::vector<std::string> args;
    const char *error; // null: accepted
    const char *out;
    const char *text;
    const char *library;
  } cases[] = {
      {{"--out", "a.wav", "Hello", "world."}, nullptr, "a.wav", "Hello world.", "default.so"},
      // "-" and an empty argument are text; after "--" everything is.
      {{"--out", "-", "-", "", "--", "--events"}, nullptr, "-", "-  --events", "default.so"},
      {{"--voice", "/v.so", "--out", "b.wav"}, nullptr, "b.wav", "", "/v.so"},
      {{"--voice", "", "--out", "b.wav"}, "give --voice LIBRARY", "", "", ""},
      // An empty word names no file to write or read.
      {{"--out", ""}, "--out: an empty word (\"\") names no file or folder", "", "", ""},
      {{"--out", "b.wav", "--pls", ""}, "--pls: an empty word (\"\") names no file or folder", "", "", ""},
      {{"--out", "b.wav", "--input-type", ""}, nullptr, "b.wav", "", "default.so"},
      {{"Hello"}, "give --out FILE or --out -", "", "", ""},
      {{"--out"}, "--out needs a value", "", "", ""},
      {{"--pls"}, "--pls needs a value", "", "", ""},
      {{"-x", "--out", "a.wav"}, "unknown option -x", "", "", ""},
      {{"--encoding", "klingon", "--out", "a.wav"},
       "--encoding needs an encoding tavro-say knows (see --help), not \"klingon\"",
       "",
       "",
       ""},
      {{"--input-type", "text/html", "--out", "a.wav"},
       "--input-type needs text/plain, application/ssml+xml or an empty value, not \"text/html\"",
       "",
       "",
       ""},
      {{"--ssml", "p.ssml", "--out", "a.wav", "Hi"},
       "give the text either as arguments or with --ssml",
       "",
       "",
       ""},
      // Help and version skip the checks of a line that speaks.
      {{"-h", "--encoding", "klingon"}, nullptr, "", "", "default.so"},
      {{"--version"}, nullptr, "", "", "default.so"},
  };
  for (const Case &c : cases) {
    // The trace names only the first argument, and several cases begin with "--out", so those are
    // told apart by their expected message or values.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    speak::SayOptions o;
    o.library = "default.so";
    std::optional<std::string> error = speak::parseSayOptions(c.args, o);
    // value_or("") turns an accepted line's empty optional into "", so one comparison checks both
    // the accepted and the refused cases.
    EXPECT_EQ(error.value_or(""), c.error != nullptr ? c.error : "");
    // Fields are compared only for accepted lines; what a refused parse leaves in o is not
    // checked.
    if (c.error != nullptr)
      continue;
    EXPECT_EQ(o.out, c.out);
    // Text words are joined with single blanks, so "-", "" and "--events" give "-" + " " + "" + "
    // " + "--events", that is "-  --events" with two blanks around the empty word.
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.library, c.library);
  }
}

// One line repeats --pls and sets every flag; ASSERT_FALSE on the returned optional stops the test
// if the parser returns any error.
TEST(SayOptions, KeepsEveryLexiconAndTheFlags) {
  speak::SayOptions o;
  o.library = "default.so";
  ASSERT_FALSE(speak::parseSayOptions({"--pls", "a.pls", "--events", "--pls", "file:///b.pls", "--vox", "",
                                       "--replace-invalid", "--encoding", "UTF-16LE", "--input-type", "",
                                       "--out", "-"},
                                      o));
  // Each --pls is kept in the order given, and a file: URI is kept as written rather than turned
  // into a path.
  EXPECT_EQ(o.lexicons, (std::vector<std::string>{"a.pls", "file:///b.pls"}));
  EXPECT_TRUE(o.events);
  EXPECT_TRUE(o.replace_invalid);
  EXPECT_TRUE(o.have_vox); // an empty --vox is given, not the default
  EXPECT_EQ(o.vox, "");
  EXPECT_EQ(o.encoding, "UTF-16LE");
  // An empty --input-type is accepted and stored empty, unlike an empty --out or --pls, which is
  // refused.
  EXPECT_EQ(o.input_type, "");
  // "-" after --out is taken as that option's value, so no word is left over as text.
  EXPECT_FALSE(o.have_text);
}

// Unlike SayOptions, nothing is preset here: the expected rate 0, volume 100 and Input::kText of
// the accepted cases are what a SpeakOptions holds when the line does not set them.
TEST(SpeakOptions, ReadsOptionsTextAndErrors) {
  using Input = speak::SpeakOptions::Input;
  struct Case {
    std::vector<std::string> args;
    const char *error; // null: accepted
    Input input;
    // Rates are whole numbers from -10 to 10: "11" and "1.5" are both refused with the same
    // message.
    std::int32_t rate;
    std::int32_t volume;
    const char *text;
  } cases[] = {
      {{"-w", "a.wav", "Hello", "world."}, nullptr, Input::kText, 0, 100, "Hello world."},
      {{"--stdout", "-s", "-10", "-a", "0", "--ssml"}, nullptr, Input::kSsml, -10, 0, ""},
      {{"--wav", "-", "--rate", "10", "--volume", "100", "--markup", "--", "-v"},
       nullptr,
       Input::kMarkup,
       10,
       100,
       "-v"},
      {{"-s", "11", "--stdout"}, "-s needs a rate from -10 to 10", Input::kText, 0, 100, ""},
      {{"-s", "1.5", "--stdout"}, "-s needs a rate from -10 to 10", Input::kText, 0, 100, ""},
      {{"-a", "-1", "--stdout"}, "-a needs a volume from 0 to 100", Input::kText, 0, 100, ""},
      {{"-a"}, "-a needs a volume from 0 to 100", Input::kText, 0, 100, ""},
      {{"-w", ""}, "-w: an empty word (\"\") names no file or folder", Input::kText, 0, 100, ""},
      {{"-w"}, "-w needs a file", Input::kText, 0, 100, ""},
      {{"-f"}, "-f needs a file", Input::kText, 0, 100, ""},
      {{"--stdout", "-f", ""}, "-f: an empty word (\"\") names no file or folder", Input::kText, 0, 100, ""},
      {{"-v"}, "-v needs a voice", Input::kText, 0, 100, ""},
      {{"--schedule"}, "--schedule needs a list of requests", Input::kText, 0, 100, ""},
      {{"--encoding"},
       "--encoding needs an encoding tavro-speak knows (see --help)",
       Input::kText,
       0,
       100,
       ""},
      {{"--encoding", "klingon", "--stdout"},
       "--encoding needs an encoding tavro-speak knows (see --help), not \"klingon\"",
       Input::kText,
       0,
       100,
       ""},
      {{"--ssml", "--markup", "--stdout"},
       "--ssml and --markup exclude each other",
       Input::kText,
       0,
       100,
       ""},
      {{"-w", "a.wav", "--stdout"}, "give one of -w FILE and --stdout", Input::kText, 0, 100, ""},
      {{"Hello"}, "give one of -w FILE and --stdout", Input::kText, 0, 100, ""},
      {{"--stdout", "-f", "t.txt", "Hi"},
       "give the text either as arguments or with -f",
       Input::kText,
       0,
       100,
       ""},
      {{"--stdout", "--speed"}, "unknown option --speed", Input::kText, 0, 100, ""},
      // Listing voices, help and version need no output.
      {{"--voices"}, nullptr, Input::kText, 0, 100, ""},
      {{"-h"}, nullptr, Input::kText, 0, 100, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    speak::SpeakOptions o;
    std::optional<std::string> error = speak::parseSpeakOptions(c.args, o);
    EXPECT_EQ(error.value_or(""), c.error != nullptr ? c.error : "");
    // As with SayOptions, only an accepted parse has its input, rate, volume and text compared.
    if (c.error != nullptr)
      continue;
    EXPECT_EQ(o.input, c.input);
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.volume, c.volume);
    EXPECT_EQ(o.text, c.text);
  }
}

// --voices stands alone: any other word or option with it is refused and
// named, where it used to be dropped (a WAV file asked for and never
// written, a text never spoken).
TEST(SpeakOptions, VoicesStandsAlone) {
  // Only the message is checked here: each refused line names the first word that comes with
  // --voices, written as given or as \"\" when it is empty.
  struct Case {
    std::vector<std::string> args;
    const char *error; // null: accepted
  } cases[] = {
      {{"--voices"}, nullptr},
      {{"--voices", "extra"}, "--voices stands alone: it takes no extra"},
      {{"--voices", "-w", "a.wav", "hi"}, "--voices stands alone: it takes no -w"},
      {{"-v", "Brena", "--voices"}, "--voices stands alone: it takes no -v"},
      {{"--voices", "--events"}, "--voices stands alone: it takes no --events"},
      {{"--voices", "--stdout"}, "--voices stands alone: it takes no --stdout"},
      {{"--voices", ""}, "--voices stands alone: it takes no \"\""},
      {{"--voices", "--", "text"}, "--voices stands alone: it takes no --"},
      {{"--voices", "--version"}, "--voices stands alone: it takes no --version"},
      // Help is help, whatever else is given.
      {{"--voices", "--help"}, nullptr},
  };
  for (const Case &c : cases) {
    // Each argument is quoted in the trace so that empty words show up as '' instead of
    // disappearing.
    std::string line;
    for (const std::string &a : c.args)
      line += "'" + a + "' ";
    SCOPED_TRACE(line);
    speak::SpeakOptions o;
    std::optional<std::string> error = speak::parseSpeakOptions(c.args, o);
    EXPECT_EQ(error.value_or(""), c.error != nullptr ? c.error : "");
  }
}

// Reads the values the table test does not cover: voice, input file, encoding, output, events and
// schedule.
TEST(SpeakOptions, ReadsTheOtherValues) {
  speak::SpeakOptions o;
  ASSERT_FALSE(speak::parseSpeakOptions(
      {"-v", "Brena", "-f", "-", "--encoding", "UTF-16LE", "-w", "-", "--events", "--schedule", "500:abort"},
      o));
  EXPECT_EQ(o.voice, "Brena");
  EXPECT_EQ(o.file, "-");
  EXPECT_EQ(o.encoding, "UTF-16LE");
  // "-w -" stores "-" as the output name and leaves toStdout false, so the two ways of asking for
  // standard output stay distinct in the options.
  EXPECT_EQ(o.out, "-");
  EXPECT_FALSE(o.toStdout);
  EXPECT_TRUE(o.events);
  // The schedule value is stored as the raw string; nothing here checks how it is split.
  EXPECT_EQ(o.schedule, "500:abort");
  // The have-flags record whether an option was given, separately from its value, so a rate or
  // volume left at its default still reads as not given.
  EXPECT_FALSE(o.haveRate);
  EXPECT_FALSE(o.haveVolume);
  EXPECT_FALSE(o.haveText);
}

} // namespace
