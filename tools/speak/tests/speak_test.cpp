// End to end: the voice library as shipped, loaded through the SDK's table,
// speaks text; tavro-say writes it as it arrives; and a speech recogniser
// restricted to the test's sentences hears the sentence that was spoken.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tavro/asr/asr.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wave.h"
#include "tavro/platform/text.h"
#include "tavro/speak/speak.h"
#include "tavro/testsupport/fifo.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/vox_file.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/words.h"
#include "tavro/voiceio/audio.h"

namespace speak {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const char *const kParagraph =
    "On Tuesday, March 3, 2026, Dr. Lee paid $1,234.56 for 12 books at the St. James store; that is about "
    "15% "
    "more than in 2025. Please call 555-0134 before 5:30 pm, or write to 42 Elm Ave., OK?";

double rms(const std::vector<std::int16_t> &x) {
  double e = 0.0;
  for (std::int16_t v : x)
    e += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(e / static_cast<double>(x.size()));
}

// A run of tavro-say: its arguments after the program, its standard input.
struct SayRun {
  int status = -1;
  std::string out;
  std::string err;
};

constexpr int kStoppedForTime = -2;

// Runs tavro-say with the input on its standard input and its output caught.
// The status is -1 when it was ended by a signal; with a limit in seconds
// (stretched), a run that takes longer is killed and gives kStoppedForTime. started, when
// given, gets its pid.
SayRun say(const std::vector<std::string> &args, const std::string &input = "", int limit = 0,
           std::function<void(pid_t)> started = nullptr) {
  testsupport::RunOptions options;
  options.input = input;
  if (limit > 0)
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(limit));
  options.started = std::move(started);
  testsupport::RunResult ran = testsupport::run_program(TAVRO_SAY, args, options);
  return {ran.timed_out ? kStoppedForTime : ran.status, std::move(ran.out), std::move(ran.err)};
}

// The sentence and word lines of tavro-say's events.
std::vector<std::string> spans(const std::string &events) {
  std::vector<std::string> out;
  for (const std::string &l : testsupport::lines(events)) {
    std::size_t kind = l.find(' ') + 1;
    if (l.compare(kind, 5, "word ") == 0 || l.compare(kind, 9, "sentence ") == 0)
      out.push_back(l.substr(kind));
  }
  return out;
}

std::string utf16(const std::string &ascii, bool little) {
  std::string out;
  for (char c : ascii) {
    out.push_back(little ? c : '\0');
    out.push_back(little ? '\0' : c);
  }
  return out;
}

TEST(SpeakCommand, EventsPointIntoTheInputInEveryEncoding) {
  struct Case {
    const char *encoding;
    std::string input;
    std::vector<std::string> expected;
  } cases[] = {
      {"UTF-8", "Hello world.", {"sentence 0 12", "word 0 5", "word 6 11"}},
      {"UTF-16LE", utf16("Hello world.", true), {"sentence 0 24", "word 0 10", "word 12 22"}},
      // The byte-order mark picks the byte order and counts as input.
      {"UTF-16", "\xFF\xFE" + utf16("Hello world.", true), {"sentence 2 26", "word 2 12", "word 14 24"}},
      // Without a mark, UTF-16 is big-endian.
      {"UTF-16", utf16("Hello world.", false), {"sentence 0 24", "word 0 10", "word 12 22"}},
      {"windows-1252", "Caf\xE9 world.", {"sentence 0 11", "word 0 4", "word 5 10"}},
      {"UTF-8", "Caf\xC3\xA9 world.", {"sentence 0 12", "word 0 5", "word 6 11"}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SayRun r = say({"--encoding", c.encoding, "--events", "--out", dir.file("x.wav")}, c.input);
    ASSERT_EQ(r.status, 0) << c.encoding << ": " << r.err;
    EXPECT_EQ(spans(r.out), c.expected) << c.encoding;
  }
}

TEST(SpeakCommand, EventLinesCountSamplesFromTheStartOfTheOutput) {
  TempDir dir;
  SayRun r = say({"--events", "--out", dir.file("x.wav"), "Hello there. Goodbye now."});
  ASSERT_EQ(r.status, 0) << r.err;
  voiceio::Audio a = voiceio::read_wav(dir.file("x.wav"));
  std::vector<std::string> got = testsupport::lines(r.out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "0 sentence 0 12");
  long long last = 0;
  int sentences = 0;
  int phones = 0;
  for (const std::string &l : got) {
    long long sample = std::stoll(l);
    EXPECT_GE(sample, last) << l;
    EXPECT_LE(sample, static_cast<long long>(a.samples.size())) << l;
    last = sample;
    sentences += l.find(" sentence ") != std::string::npos;
    if (l.find(" phone ") != std::string::npos) {
      ++phones;
      EXPECT_NE(l.find(" phone 0 0 "), std::string::npos) << l;
    }
  }
  EXPECT_EQ(sentences, 2);
  EXPECT_GT(phones, 0) << r.out;
  // The second sentence starts after the whole first one and its pause.
  EXPECT_GT(last, a.sample_rate);
}

TEST(SpeakCommand, WhatIsSaidIsRecognised) {
  TAVRO_REQUIRE_PROGRAM("pocketsphinx_batch");
  TAVRO_REQUIRE(asr::recogniser_available(), "the pocketsphinx en-us model");
  const std::vector<std::string> sentences = {
      "Please call the office tomorrow morning.",
      "The weather is cold and windy today.",
      "My brother bought a new green car.",
      "We will meet at the station at noon.",
  };
  TempDir dir;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    files.push_back(dir.file("s" + std::to_string(i) + ".wav"));
    SayRun r = say({"--out", files.back(), sentences[i]});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Each recording among all the sentences: the recogniser must pick the
  // one that was spoken.
  std::vector<std::string> heard = asr::transcribe(files, dir.file("asr"), sentences);
  ASSERT_EQ(heard.size(), sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i)
    EXPECT_EQ(asr::normalised_words(heard[i]), asr::normalised_words(sentences[i])) << heard[i];
}

TEST(SpeakCommand, TheWaveFileIsWrittenAsTheAudioArrives) {
  TempDir dir;
  std::string out = dir.file("speech.wav");
  SayRun r = say({"--out", out, "Hello there."});
  ASSERT_EQ(r.status, 0) << r.err;
  voiceio::Audio a = voiceio::read_wav(out); // the sizes in the header are the real ones
  EXPECT_EQ(a.sample_rate, 22050);
  EXPECT_GT(a.samples.size(), 22050u / 2);
  EXPECT_GT(rms(a.samples), 300.0);
  EXPECT_EQ(fs::file_size(out), 44 + 2 * a.samples.size());
  // "-": the same samples, raw, on the standard output.
  SayRun raw = say({"--out", "-", "Hello there."});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, std::string(reinterpret_cast<const char *>(a.samples.data()), 2 * a.samples.size()));
  // Nothing but the result is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SpeakCommand, AFailedRunLeavesNoFile) {
  TempDir dir;
  std::string out = dir.file("speech.wav");
  SayRun r = say({"--input-type", "application/ssml+xml", "--out", out, "<?xml version=\"1.0\"?>"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No element found"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // An older file under the name stays as it was.
  testsupport::write_file(out, "old");
  EXPECT_EQ(say({"--out", out, "caf\xE9"}).status, 1);
  EXPECT_EQ(testsupport::read_file(out), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SpeakCommand, AStoppedRunLeavesNoFile) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "Hello there, this is a long text. ";
  fs::create_directory(dir.file("out"));
  std::atomic<pid_t> pid{-1};
  SayRun r;
  std::thread run([&] { r = say({"--out", dir.file("out/long.wav")}, text, 0, [&](pid_t p) { pid = p; }); });
  // Wait until the audio is being written, then stop the run.
  EXPECT_TRUE(
      testsupport::eventually([&] { return !fs::is_empty(dir.file("out")); }, std::chrono::seconds(10)));
  ASSERT_GT(pid.load(), 0);
  kill(pid, SIGTERM);
  run.join();
  EXPECT_EQ(r.status, -1); // ended by the signal
  EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

TEST(SpeakCommand, TargetsThatAreNoRegularFileAreWrittenNotReplaced) {
  EXPECT_EQ(say({"--out", "/dev/null", "Hi."}).status, 0);
  SayRun full = say({"--out", "/dev/full", "Hi."});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
  for (const char *device : {"/dev/null", "/dev/full"})
    EXPECT_TRUE(fs::is_character_file(device)) << device;
  // A FIFO with a reader gets the whole stream.
  TempDir dir;
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::FifoReader reader(fifo);
  ASSERT_TRUE(reader.ok());
  SayRun r;
  std::thread run([&] { r = say({"--out", fifo, "Hi."}, "", 60); });
  std::string got = reader.read_until_closed(std::chrono::seconds(60));
  run.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  ASSERT_GT(got.size(), 44u);
  EXPECT_EQ(got.compare(0, 4, "RIFF"), 0);
  // Without a reader the run fails at once, naming the FIFO, which stays.
  reader.close();
  auto started = std::chrono::steady_clock::now();
  SayRun lonely = say({"--out", fifo, "Hi."}, "", 60);
  EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(std::chrono::seconds(2)));
  EXPECT_EQ(lonely.status, 1);
  EXPECT_NE(lonely.err.find(fifo + ": is a named pipe with no reader"), std::string::npos) << lonely.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Run by root beside another user (nobody) in a shared sticky folder: no
// audio reaches their FIFO or file, nothing is written through their link,
// and each refusal names the file.
TEST(SpeakCommand, RootWritesNoAudioIntoAnotherUsersEntries) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to speak beside another user");
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  TAVRO_REQUIRE(testsupport::others_can_reach(shared), "a temporary folder other users can reach");
  // A device node of the test's own acting as /dev/null, and root's file.
  std::string device = dir.file("null");
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  struct Row {
    const char *why;
    std::string name;
    std::function<bool(const std::string &)> plant; // as nobody
    bool reader;
    const char *message; // after "PATH: "
  } rows[] = {
      {"their FIFO with a reader", "pipe.wav",
       [](const std::string &p) { return ::mkfifo(p.c_str(), 0666) == 0; }, true, "is another user's entry"},
      {"their link to a device", "link.wav",
       [&](const std::string &p) { return ::symlink(device.c_str(), p.c_str()) == 0; }, false,
       "is another user's entry"},
      {"their file open to all", "theirs.wav",
       [](const std::string &p) {
         testsupport::write_file(p, "theirs");
         return ::chmod(p.c_str(), 0666) == 0;
       },
       false, "is another user's file"},
      {"their FIFO without a reader", "lonely.wav",
       [](const std::string &p) { return ::mkfifo(p.c_str(), 0666) == 0; }, false, "is another user's entry"},
      {"a folder of theirs on the path", "sub/out.wav",
       [](const std::string &p) { return ::mkdir(fs::path(p).parent_path().c_str(), 0777) == 0; }, false,
       "a folder on its path is another user's"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    std::string path = shared + "/" + row.name;
    ASSERT_TRUE(testsupport::run_as_nobody([&] { return row.plant(path); }));
    testsupport::FifoReader reader(row.reader ? path : "");
    auto started = std::chrono::steady_clock::now();
    SayRun r = say({"--out", path, "Hi."}, "", 60);
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(std::chrono::seconds(2)));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path + ": " + row.message), std::string::npos) << r.err;
    if (reader.ok()) {
      EXPECT_EQ(reader.read_available(), "") << "root's audio reached their FIFO";
    }
  }
  EXPECT_TRUE(fs::is_fifo(shared + "/pipe.wav"));
  EXPECT_TRUE(fs::is_symlink(shared + "/link.wav"));
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(testsupport::read_file(shared + "/theirs.wav"), "theirs");
  EXPECT_TRUE(fs::is_fifo(shared + "/lonely.wav"));
  EXPECT_TRUE(fs::is_empty(shared + "/sub"));
  // Nothing of root's was left in the shared folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 5);
}

// An ordinary user (nobody, when the tests run as root) speaks into their
// own FIFO and /dev/null, in place and without waiting, and replaces their
// own file keeping its mode.
TEST(SpeakCommand, AnOrdinaryUserSpeaksIntoTheirOwnPipeAndDevNull) {
  bool asNobody = ::geteuid() == 0;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string folder = dir.file("users");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string pipe = folder + "/pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string own = folder + "/own.wav";
  testsupport::write_file(own, "old");
  ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
  if (asNobody) {
    for (const std::string &p : {folder, pipe, own})
      ASSERT_EQ(::chown(p.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    TAVRO_REQUIRE(testsupport::others_can_reach(folder), "a temporary folder other users can reach");
  }
  struct Row {
    std::string path;
    bool reader; // the test reads the FIFO
    int status;
    const char *message; // after "PATH: "
  } rows[] = {
      {pipe, true, 0, nullptr},
      {pipe, false, 1, "is a named pipe with no reader"},
      {"/dev/null", false, 0, nullptr},
      {own, false, 0, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path + (row.reader ? " with a reader" : ""));
    testsupport::FifoReader reader(row.reader ? row.path : "");
    testsupport::RunOptions options;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::minutes(1));
    std::vector<std::string> args = {"--out", row.path, "Hi."};
    auto started = std::chrono::steady_clock::now();
    testsupport::RunResult r;
    std::thread run([&] {
      r = asNobody ? testsupport::run_program_as_nobody(TAVRO_SAY, args, options)
                   : testsupport::run_program(TAVRO_SAY, args, options);
    });
    std::string got = reader.ok() ? reader.read_until_closed(std::chrono::seconds(60)) : "";
    run.join();
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.message != nullptr) {
      // A refusal comes at once, without waiting for a reader.
      EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(std::chrono::seconds(2)));
      EXPECT_NE(r.err.find(row.path + ": " + row.message), std::string::npos) << r.err;
    }
    if (reader.ok()) {
      ASSERT_GT(got.size(), 44u);
      EXPECT_EQ(got.compare(0, 4, "RIFF"), 0);
    }
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(testsupport::mode_of(own), 0600u) << "their 0600 file stays 0600";
  EXPECT_EQ(testsupport::read_file(own).compare(0, 4, "RIFF"), 0);
}

// A FIFO named as a lexicon or audio clip never holds the speaker up: --pls
// fails naming it, and a document's lexicon and clip are warned about.
TEST(SpeakCommand, PipesAsLexiconsAndClipsFailAtOnce) {
  TempDir dir;
  for (const char *name : {"lexicon.pls", "clip.wav"})
    ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  SayRun pls = say({"--pls", dir.file("lexicon.pls"), "--out", dir.file("a.wav"), "Hi."}, "", 60);
  EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(std::chrono::seconds(2)));
  EXPECT_EQ(pls.status, 1);
  // tavro-say checks the files it is given before the SDK reads them.
  EXPECT_NE(pls.err.find(dir.file("lexicon.pls") + ": is not a regular file (a pipe"), std::string::npos)
      << pls.err;
  testsupport::write_file(dir.file("doc.ssml"),
                          "<?xml version=\"1.0\"?><speak version=\"1.0\" "
                          "xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"en-US\">"
                          "<lexicon uri=\"lexicon.pls\"/>Hi <audio src=\"clip.wav\">there</audio>.</speak>");
  SayRun doc = say({"--ssml", dir.file("doc.ssml"), "--out", dir.file("b.wav")}, "", 60);
  EXPECT_NE(doc.status, kStoppedForTime);
  EXPECT_NE(doc.err.find(dir.file("lexicon.pls") + " is a named pipe"), std::string::npos) << doc.err;
  EXPECT_NE(doc.err.find(dir.file("clip.wav") + " is a named pipe"), std::string::npos) << doc.err;
}

TEST(SpeakCommand, ManyRunsOnOneTargetDoNotCollide) {
  TempDir dir;
  std::string out = dir.file("same.wav");
  std::vector<int> statuses(16, -3);
  std::vector<std::thread> runs;
  for (int &status : statuses)
    runs.emplace_back([&out, &status] { status = say({"--out", out, "Hello there."}).status; });
  for (std::thread &run : runs)
    run.join();
  for (int status : statuses)
    EXPECT_EQ(status, 0);
  EXPECT_GT(voiceio::read_wav(out).samples.size(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Everything after a NUL character is still spoken, as if it were a blank.
TEST(SpeakCommand, NulCharactersCountAsBlanks) {
  SayRun plain = say({"--out", "-"}, "hello world.");
  SayRun nul = say({"--out", "-"}, std::string("hello\0world.", 12));
  ASSERT_EQ(plain.status, 0);
  ASSERT_FALSE(plain.out.empty());
  EXPECT_EQ(nul.out, plain.out);
  SayRun wide = say({"--encoding", "UTF-16LE", "--out", "-"},
                    utf16("hello", true) + std::string(2, '\0') + utf16("world.", true));
  EXPECT_EQ(wide.out, plain.out);
}

TEST(SpeakCommand, WrongArgumentsMissingVoicesAndUnreadableDocuments) {
  TempDir dir;
  fs::create_directory(dir.file("folder"));
  fs::create_directory(dir.file("out"));
  const std::string out = dir.file("out/speech.wav");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message; // a part of the standard error
  } cases[] = {
      {{"--out"}, 2, "usage: tavro-say"},
      {{"--frobnicate", "--out", out}, 2, "usage: tavro-say"},
      {{"--voice", "/nonexistent.so", "--out", out, "x"}, 1, "/nonexistent.so"},
      // A folder is refused, not read as an empty document.
      {{"--ssml", dir.file("folder"), "--out", out},
       1,
       "tavro-say: " + dir.file("folder") + ": is a folder, not a file\n"},
      {{"--ssml", dir.file("none.ssml"), "--out", out},
       1,
       "tavro-say: " + dir.file("none.ssml") + ": no such file\n"},
  };
  for (const Case &c : cases) {
    SayRun r = say(c.args);
    EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.message;
  }
}

// Help names every option and goes to the standard output; the version is
// one line.
TEST(SpeakCommand, HelpAndVersion) {
  SayRun help = say({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty()) << help.err;
  EXPECT_EQ(help.out.rfind("usage: tavro-say ", 0), 0u) << help.out;
  for (const char *named : {"--voice", "--vox", "--encoding", "--input-type", "--pls", "--ssml", "--events",
                            "--out", "--help", "--version"})
    EXPECT_NE(help.out.find("  " + std::string(named) + " "), std::string::npos) << named;
  // It says how much input is read.
  EXPECT_NE(help.out.find("at most 64 MiB (67108864 bytes)"), std::string::npos) << help.out;
  SayRun version = say({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tavro-say (TAVRO) ", 0), 0u) << version.out;
  EXPECT_EQ(testsupport::lines(version.out).size(), 1u) << version.out;
  EXPECT_EQ(say({"--version", "--frobnicate"}).status, 2);
}

// The input is read as tavro-speak reads it: a byte order mark picks the
// encoding, and bytes the encoding does not define are refused with their
// offset (exit 1, no output file) unless --replace-invalid hands them over.
TEST(SpeakCommand, InputIsReadAsTavroSpeakReadsIt) {
  TempDir dir;
  fs::create_directory(dir.file("out"));
  const std::string out = dir.file("out/speech.wav");
  SayRun clean = say({"--out", "-", "Caf\xC3\xA9 time."});
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_GT(clean.out.size(), 4410u);
  auto wide = [](const std::u16string &text, bool little) {
    std::string b;
    for (char16_t u : text) {
      char hi = static_cast<char>(u >> 8);
      char lo = static_cast<char>(u & 0xFF);
      b += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return b;
  };
  struct Marked {
    const char *what;
    std::string bytes;
  } marked[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF"
                            "Caf\xC3\xA9 time."},
      {"UTF-16LE with a mark", "\xFF\xFE" + wide(u"Caf\u00e9 time.", true)},
      {"UTF-16BE with a mark", "\xFE\xFF" + wide(u"Caf\u00e9 time.", false)},
  };
  for (const Marked &c : marked) {
    SayRun r = say({"--out", "-"}, c.bytes);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out == clean.out) << c.what << ": " << r.out.size() << " bytes, not " << clean.out.size();
  }

  testsupport::write_file(dir.file("bad.ssml"), "<speak>Caf\xE9</speak>");
  struct Refused {
    const char *what;
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } refused[] = {
      {"invalid UTF-8", {}, "Caf\xE9 au lait.", "the standard input: not valid UTF-8 at byte 3"},
      {"invalid UTF-8 in the text", {"ok", "caf\xE9"}, "", "the text: not valid UTF-8 at byte 6"},
      {"invalid UTF-8 in SSML",
       {"--ssml", dir.file("bad.ssml")},
       "",
       dir.file("bad.ssml") + ": not valid UTF-8 at byte 10"},
      {"a cut UTF-8 sequence", {}, "caf\xC3", "the standard input: not valid UTF-8 at byte 3"},
      {"a lone surrogate", {}, std::string("\xFF\xFEH\0\0\xDC", 6), "not valid UTF-16LE at byte 4"},
  };
  for (const Refused &c : refused) {
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SayRun r = say(args, c.input);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.what;
  }
  // Asked for, the SDK's replacement speaks the rest.
  SayRun replaced = say({"--replace-invalid", "--out", out}, "Caf\xE9 au lait.");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_TRUE(fs::exists(out));
}

// Wrong command lines name what is wrong and exit 2; -h is --help; "--"
// makes the rest text.
TEST(SpeakCommand, CommandLineMistakesAreNamed) {
  TempDir dir;
  fs::create_directory(dir.file("out"));
  const std::string out = dir.file("out/speech.wav");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--frobnicate", "--out", out, "x"}, "tavro-say: unknown option --frobnicate\n"},
      {{"-x", "--out", out, "x"}, "tavro-say: unknown option -x\n"},
      {{"--out"}, "tavro-say: --out needs a value\n"},
      {{"x"}, "tavro-say: give --out FILE or --out -\n"},
      {{"--encoding", "KOI9", "--out", out, "x"}, "tavro-say: --encoding needs an encoding"},
      {{"--input-type", "text/html", "--out", out, "x"}, "tavro-say: --input-type needs text/plain"},
      {{"--ssml", dir.file("a.ssml"), "--out", out, "x"}, "tavro-say: give the text either as arguments"},
  };
  for (const Case &c : cases) {
    SayRun r = say(c.args);
    EXPECT_EQ(r.status, 2) << c.message << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: tavro-say"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.message;
  }
  SayRun h = say({"-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: tavro-say ", 0), 0u) << h.out;
  SayRun dashes = say({"--out", out, "--", "--frobnicate"});
  EXPECT_EQ(dashes.status, 0) << dashes.err;
  EXPECT_TRUE(fs::exists(out));
}

// A file named on the command line that cannot be used says why, never with
// the name of a system function.
TEST(SpeakCommand, FilesThatCannotBeUsedSayWhy) {
  TempDir dir;
  fs::create_directory(dir.file("out"));
  fs::create_directory(dir.file("folder"));
  const std::string out = dir.file("out/speech.wav");
  const std::string fifo = dir.file("pipe.ssml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--ssml", fifo}, fifo + ": is not a regular file (a pipe, a socket or a device)"},
      {{"--voice", dir.file("none.so"), "x"}, dir.file("none.so") + ": no such file"},
      {{"--voice", dir.file("folder"), "x"}, dir.file("folder") + ": is a folder, not a file"},
      {{"--vox", dir.file("none.vox"), "x"}, dir.file("none.vox") + ": no such file"},
      {{"--pls", dir.file("none.pls"), "x"}, dir.file("none.pls") + ": no such file"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SayRun r = say(args, "", 20);
    EXPECT_EQ(r.status, 1) << c.message << ": " << r.err;
    EXPECT_EQ(r.err, "tavro-say: " + c.message + "\n");
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.message;
  }
}

// A mark's name cannot forge an event line: each mark is one line, its name
// escaped as tavro-speak escapes it.
TEST(SpeakCommand, MarkNamesCannotForgeEventLines) {
  TempDir dir;
  const std::string document = dir.file("forged.ssml");
  testsupport::write_file(document, "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
                                    "xml:lang='en-US'>Hello <mark name='x&#10;0 mark 0 0 forged&#9;a\\b'/>"
                                    "world.</speak>");
  SayRun r = say({"--ssml", document, "--events", "--out", dir.file("x.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> marks;
  for (const std::string &l : testsupport::lines(r.out))
    if (l.find(" mark ") != std::string::npos)
      marks.push_back(l);
  ASSERT_EQ(marks.size(), 1u) << r.out;
  const std::string shown = "x\\n0 mark 0 0 forged\\ta\\\\b";
  EXPECT_EQ(marks[0].substr(marks[0].size() - shown.size()), shown) << marks[0];
}

TEST(SpeakCommand, EventTextsAreEscapedToOneLine) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain words", "plain words"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"back\\slash", "back\\\\slash"},
      {"\\n as typed", "\\\\n as typed"},
      {std::string("nul\0bell\x07", 9), "nul\\x00bell\\x07"},
      {"caf\xC3\xA9 \xC2\x85", "caf\xC3\xA9 \\u0085"},
      {"bad \xE9 byte", "bad \\xE9 byte"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(event_text(c.text), c.shown) << c.text;
}

// Damaged copies of the shipped voice's files, each given to tavro-say as a
// new user would: every run fails within seconds with exit status 1, says in
// its last line which file is at fault (its name shown escaped), never
// quotes the text, leaves no output file and puts no control character on
// the terminal.
TEST(SpeakCommand, DamagedVoiceFilesFailNamingTheFile) {
  const std::string shipped_library = TAVRO_SHIPPED_VOICE;
  const std::string shipped_vox = (fs::path(shipped_library).parent_path() / "vox_en_us_brena").string();
  const std::string vox = testsupport::read_file(shipped_vox);
  const std::string library = testsupport::read_file(shipped_library);
  ASSERT_GT(vox.size(), 1000u);
  ASSERT_GT(library.size(), 65536u);
  const char *const text = "The quick brown fox jumps over the lazy dog at 10:30.";
  auto get32 = [&vox](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(vox[at + i]);
    return v;
  };
  auto with32 = [&vox](std::size_t at, std::uint32_t v) {
    std::string b = vox;
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  const std::size_t index_size = get32(48);
  const std::size_t codec_header = 52 + index_size; // {uint32 L, L bytes}
  const std::size_t codec_header_size = get32(codec_header);
  ASSERT_EQ(get32(40), 8u) << "the shipped database holds Vorbis packets";
  ASSERT_LT(codec_header + 4 + codec_header_size, vox.size());
  auto zeroed = [&vox](std::size_t from, std::size_t n) {
    std::string b = vox;
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(from), n, '\0');
    return b;
  };
  std::string flipped = vox;
  for (std::size_t at = codec_header + 4; at < codec_header + 4 + codec_header_size; at += 97)
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);

  struct Case {
    const char *what;
    std::string file;  // the damaged copy's name in the folder
    std::string bytes; // its contents; empty: a named pipe
    bool is_library;   // given as --voice, else as --vox
  } cases[] = {
      {"database cut in the middle", "cut.vox", vox.substr(0, vox.size() / 2), false},
      {"database's second half zeroed", "half.vox", zeroed(vox.size() / 2, vox.size() - vox.size() / 2),
       false},
      {"index zeroed", "index.vox", zeroed(52, index_size), false},
      {"codec header zeroed", "codec.vox", zeroed(codec_header + 4, codec_header_size), false},
      {"codec header flipped", "codec.vox", flipped, false},
      {"codec kind raw", "kind.vox", with32(40, 2), false},
      {"codec kind scrambled", "kind.vox", with32(40, 12), false},
      {"codec kind unknown", "kind.vox", with32(40, 5), false},
      {"sample rate 0", "rate.vox", with32(36, 0), false},
      {"sample rate 1", "rate.vox", with32(36, 1), false},
      {"sample rate -1", "rate.vox", with32(36, 0xFFFFFFFFu), false},
      {"sample rate 0x7fffffff", "rate.vox", with32(36, 0x7FFFFFFFu), false},
      {"database named with control characters", "bad\x1b[31m\n.vox", vox.substr(0, 100), false},
      {"database is a named pipe", "pipe.vox", "", false},
      {"library cut to 4 KiB", "voice.so", library.substr(0, 4096), true},
      {"library cut to 64 KiB", "voice.so", library.substr(0, 65536), true},
      {"library cut in half", "voice.so", library.substr(0, library.size() / 2), true},
      {"library is a named pipe", "pipe.so", "", true},
      {"library named with control characters", "x\x1b[2J.so", library.substr(0, 4096), true},
  };
  TempDir dir;
  fs::create_directory(dir.file("out"));
  const std::string out = dir.file("out/speech.wav");
  // The undamaged copies speak (the language lexicon is read beside the
  // unit database).
  fs::copy_file(fs::path(shipped_library).parent_path() / "lang_en_us.dat", dir.file("lang_en_us.dat"));
  testsupport::write_file(dir.file("good.vox"), vox);
  SayRun good = say({"--vox", dir.file("good.vox"), "--out", out, text}, "", 60);
  ASSERT_EQ(good.status, 0) << good.err;
  ASSERT_TRUE(fs::remove(out));
  for (const Case &c : cases) {
    std::string path = dir.file(c.file);
    fs::remove(path);
    if (c.bytes.empty())
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << c.what;
    else
      testsupport::write_file(path, c.bytes);
    if (c.is_library)
      fs::permissions(path, fs::perms::owner_all);
    std::vector<std::string> args =
        c.is_library ? std::vector<std::string>{"--voice", path} : std::vector<std::string>{"--vox", path};
    SayRun r = say({args[0], args[1], "--out", out, text}, "", 20);
    EXPECT_EQ(r.status, 1) << c.what << (r.status == kStoppedForTime ? ": blocked" : "") << ": " << r.err;
    std::vector<std::string> err = testsupport::lines(r.err);
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_LE(err.size(), 3u) << c.what << ": " << r.err;
    EXPECT_EQ(err.back().rfind("tavro-say: ", 0), 0u) << c.what << ": " << r.err;
    // The whole name, or the unit database's reader cuts a long one at the front.
    bool named = err.back().find(platform::escape_controls(path)) != std::string::npos ||
                 (!c.is_library && err.back().find(testsupport::name_in_messages(path)) != std::string::npos);
    EXPECT_TRUE(named) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("quick"), std::string::npos) << c.what << ": the text is blamed: " << r.err;
    EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(),
                             [](char ch) { return ch != '\n' && static_cast<unsigned char>(ch) < 0x20; }))
        << c.what << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.what;
  }
  // An empty database path is refused, not taken for the default.
  SayRun empty = say({"--vox", "", "--out", out, text}, "", 20);
  EXPECT_EQ(empty.status, 1) << empty.err;
  EXPECT_NE(empty.err.find("The vox file path is empty"), std::string::npos) << empty.err;
  EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

// Lexicons load before the text is spoken: one that maps a word to another
// makes the same sound as that word; a load's warnings go to the standard
// error; one that fails ends the run with the SDK's text.
TEST(SpeakCommand, LexiconsLoadBeforeSpeaking) {
  TempDir dir;
  testsupport::write_file(dir.file("alias.pls"),
                          R"(<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
    alphabet="ipa" xml:lang="en-US"><lexeme><grapheme>Zyx</grapheme><alias>hello</alias></lexeme></lexicon>)");
  testsupport::write_file(dir.file("unversioned.pls"),
                          R"(<lexicon xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" alphabet="ipa"
    xml:lang="en-US"/>)");
  SayRun hello = say({"--out", "-", "hello."});
  SayRun zyx =
      say({"--pls", dir.file("alias.pls"), "--pls", dir.file("unversioned.pls"), "--out", "-", "Zyx."});
  ASSERT_EQ(hello.status, 0) << hello.err;
  ASSERT_EQ(zyx.status, 0) << zyx.err;
  EXPECT_FALSE(hello.out.empty());
  EXPECT_EQ(zyx.out, hello.out);
  EXPECT_NE(zyx.err.find("Missing attribute \"version\""), std::string::npos) << zyx.err;

  SayRun failed = say({"--pls", dir.file("missing.pls"), "--out", "-", "Zyx."});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("missing.pls"), std::string::npos) << failed.err;
  EXPECT_TRUE(failed.out.empty());
  // A document comes from a file or from the command line, not both.
  EXPECT_EQ(say({"--ssml", dir.file("x.ssml"), "--out", "-", "text"}).status, 2);
  EXPECT_EQ(say({"--ssml", dir.file("missing.ssml"), "--out", "-"}).status, 1);
}

// The sample document uses every SSML element, with a clip and a lexicon
// beside it: it speaks without a warning, its marks among the events.
TEST(SpeakCommand, TheSampleDocumentSpeaksEveryElement) {
  const fs::path samples = fs::path(__FILE__).parent_path().parent_path() / "samples";
  SayRun run = say({"--ssml", (samples / "demo.ssml").string(), "--events", "--out", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  std::vector<std::string> marks;
  for (const std::string &l : testsupport::lines(run.err)) {
    std::size_t at = l.find(" mark ");
    if (at != std::string::npos)
      marks.push_back(l.substr(at + 1));
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"mark 350 376 after-hello", "mark 1405 1423 end"}));
}

// -- The voice class, for benchmarks ------------------------------------------------

TEST(SpeakVoice, MixedTextBecomesSpeech) {
  Voice v(TAVRO_SHIPPED_VOICE);
  voiceio::Audio a = v.say(kParagraph);
  EXPECT_EQ(a.sample_rate, 22050);
  double seconds = static_cast<double>(a.samples.size()) / a.sample_rate;
  // About fifty spoken words: neither clipped short nor stretched.
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 40.0);
  EXPECT_GT(rms(a.samples), 300.0);
  // The same text gives the same audio.
  EXPECT_EQ(v.say(kParagraph).samples, a.samples);
}

TEST(SpeakVoice, Utf8TextIsConvertedToTheVoicesEncoding) {
  struct Case {
    const char *utf8;
    const char *expected;
  } cases[] = {
      {"caf\u00e9 na\u00efve", "caf\xe9 na\xefve"},              // two bytes each in UTF-8, one in Latin-1
      {"\u00c9t\u00e9 \u2013 \u201cok\u201d", "\xc9t\xe9 - ok"}, // outside Latin-1: transliterated
      {"ok\xff\xfe.", "ok  ."},                                  // bad UTF-8: read, not spelled byte by byte
      {"\U0001F600 \u4e2d", "  "},                               // no transliteration: a blank
  };
  for (const Case &c : cases)
    EXPECT_EQ(to_voice_encoding(c.utf8, "ISO-8859-1"), c.expected) << c.utf8;
  EXPECT_THROW(to_voice_encoding("x", "KOI8-R"), std::runtime_error);
  EXPECT_THROW(Voice("/nonexistent.so"), std::runtime_error);
}

TEST(SpeakVoice, EveryDiphoneHasUnits) {
  Voice v(TAVRO_SHIPPED_VOICE);
  utterance *u = utt_from_text(kParagraph, v.handle());
  ASSERT_NE(u, nullptr);
  wave *w = utt_synth_wave(u, -1, nullptr);
  ASSERT_NE(w, nullptr);
  int units = 0;
  for (item *i = rel_head(utt_relation_get(u, "Unit")); i != nullptr; i = itm_next(i)) {
    if (itm_has_feature(itm_first_child(i), "silence"))
      continue;
    units++;
    EXPECT_TRUE(itm_has_feature(i, "diphoneset_num")) << itm_feat_string(i, "name") << " has no row";
    EXPECT_TRUE(itm_has_feature(i, "diphone")) << itm_feat_string(i, "name") << " got no unit";
  }
  EXPECT_GT(units, 100);
  wave_free(w);
  utt_destroy(u);
}

// The shipped voice's tables are constant data: what the loader relocates,
// and so writes into fresh pages of every process that loads the voice, is
// its program's own tables and a small part of the voice's (the rows of the
// diphone table, some 55 KB), not the candidate table (about 1 MB when its
// entries held addresses).
TEST(ShippedVoice, FewOfItsTablesAreRelocated) {
  const std::string library = testsupport::read_file(TAVRO_SHIPPED_VOICE);
  Elf64_Ehdr header{};
  ASSERT_GT(library.size(), sizeof header);
  std::memcpy(&header, library.data(), sizeof header);
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr), library.size());
  std::vector<Elf64_Phdr> relocated;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr p{};
    std::memcpy(&p, library.data() + header.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_GNU_RELRO)
      relocated.push_back(p);
  }
  ASSERT_EQ(relocated.size(), 1u) << "the library has one part made read-only after relocation";
  // About 120 KB, or 400 KB with the sanitizers' records of the globals.
  EXPECT_LT(relocated[0].p_memsz, 512u * 1024) << "bytes relocated at load";
  EXPECT_GT(library.size(), 4 * relocated[0].p_memsz) << "the tables lie elsewhere";
}

} // namespace
} // namespace speak
