// End to end: tavro-speak speaks through the engine library and the
// shipped voice registered in the build's registry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct SpeakRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs tavro-speak on the build's registry with the input on its standard
// input.
SpeakRun speak(std::vector<std::string> args, const std::string &input = "") {
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  TempDir io;
  testsupport::write_file(io.file("in"), input);
  args.insert(args.begin(), TAVRO_SPEAK);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, io.file("in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  SpeakRun r;
  if (posix_spawn(&pid, TAVRO_SPEAK, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = testsupport::read_file(io.file("out"));
  r.err = testsupport::read_file(io.file("err"));
  return r;
}

std::vector<std::string> lines(const std::string &text, const char *kind = nullptr) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (kind == nullptr || line.rfind(kind, 0) == 0)
      out.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// "KIND OFFSET LENGTH TEXT" of the word and sentence lines, without the
// audio byte.
std::vector<std::string> spans(const std::string &events) {
  std::vector<std::string> out;
  for (const std::string &l : lines(events)) {
    if (l.rfind("word ", 0) != 0 && l.rfind("sentence ", 0) != 0 && l.rfind("bookmark ", 0) != 0)
      continue;
    std::size_t kind = l.find(' ');
    std::size_t audio = l.find(' ', kind + 1);
    out.push_back(l.substr(0, kind) + l.substr(audio));
  }
  return out;
}

std::uint32_t le32(const std::string &b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

double rms(const std::string &pcm) {
  double e = 0;
  std::size_t n = pcm.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) | static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8);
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

TEST(TavroSpeak, TextEvents) {
  SpeakRun r = speak({"--stdout", "--events"}, "Hello world. R&D \xF0\x9F\x98\x80 tea.");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = spans(r.err);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "sentence 0 12 Hello world.", "word 0 5 Hello", "word 6 5 world",
                     "sentence 13 11 R&D \xF0\x9F\x98\x80 tea.", "word 13 3 R&D", "word 20 3 tea"}))
      << r.err;
  // Audio offsets grow and visemes come with the words.
  EXPECT_FALSE(lines(r.err, "viseme ").empty());
}

// The bookmark lines of the events; marks reach the engine once the SDK's
// SSML interpreter reports them, so the tests check them only when present.
std::vector<std::string> bookmarks(const std::string &events) {
  std::vector<std::string> out;
  for (const std::string &s : spans(events))
    if (s.rfind("bookmark ", 0) == 0)
      out.push_back(s);
  return out;
}

std::vector<std::string> wordsAndSentences(const std::string &events) {
  std::vector<std::string> out;
  for (const std::string &s : spans(events))
    if (s.rfind("bookmark ", 0) != 0)
      out.push_back(s);
  return out;
}

TEST(TavroSpeak, SsmlEvents) {
  SpeakRun r = speak({"--ssml", "--stdout", "--events"},
                     "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
                     "Black <mark name='12'/><emphasis>and</emphasis> R&amp;D<mark name='end'/></speak>");
  ASSERT_EQ(r.status, 0) << r.err;
  // Offsets count the input's characters: references and tags between the
  // words included.
  EXPECT_EQ(wordsAndSentences(r.err),
            (std::vector<std::string>{"sentence 82 55 Black <mark name='12'/><emphasis>and</emphasis> R&amp;D",
                                      "word 82 5 Black", "word 115 3 and", "word 130 7 R&amp;D"}))
      << r.err;
  EXPECT_EQ(bookmarks(r.err), (std::vector<std::string>{"bookmark 12 12", "bookmark 0 end"})) << r.err;
}

TEST(TavroSpeak, MarkupEvents) {
  SpeakRun r = speak({"--markup", "--stdout", "--events"},
                     "Hello <bookmark mark='5'/><silence msec='300'/><spell>ab</spell> "
                     "<pron sym='h eh 1 l ow'>hi</pron>.");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = wordsAndSentences(r.err);
  ASSERT_GE(got.size(), 3u) << r.err;
  // The sentence ends with its last word: the period after the closing tag
  // is a text of its own.
  EXPECT_EQ(got[0].rfind("sentence 0 91 Hello ", 0), 0u) << r.err;
  EXPECT_EQ(got[1], "word 0 5 Hello");
  EXPECT_EQ(got[2], "word 54 2 ab"); // spelled out
  EXPECT_EQ(bookmarks(r.err), std::vector<std::string>{"bookmark 5 5"}) << r.err;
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

} // namespace
