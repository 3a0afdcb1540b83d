// tavro-speak as users get it: the build installed under a prefix, the
// shipped voice registered there by the installed installer, and the
// installed tavro-speak speaking through the token the installer wrote.
// Also the input files tavro-speak refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tavro/asr/asr.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/install_tree.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/voiceio/audio.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;

// A file's UTF-16LE text as UTF-8.
std::string utf16_file_text(const std::string &path) {
  std::string bytes = testsupport::read_file(path);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  return platform::utf16_to_utf8(text);
}

TEST(TavroSpeak, InputFilesThatCannotBeReadAreNamed) {
  ScopedEnvironment environment(
      {{"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY}, {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT}});
  TempDir dir;
  fs::create_directory(dir.file("folder"));
  fs::create_directory(dir.file("folder\x1b[2J"));
  fs::create_directory(dir.file("out"));
  const std::string wav = dir.file("out/speech.wav");
  const std::string fifo = dir.file("pipe.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each says why: a folder, a missing file, a pipe (never waited on).
  const struct {
    std::string input;
    const char *why;
  } cases[] = {
      {dir.file("folder"), "is a folder, not a file"},
      {dir.file("missing.txt"), "no such file"},
      {dir.file("folder\x1b[2J"), "is a folder, not a file"},
      {fifo, "is not a regular file (a pipe, a socket or a device)"},
  };
  for (const auto &c : cases) {
    RunResult r = testsupport::run_program(TAVRO_SPEAK, {"-v", "brena", "-w", wav, "-f", c.input});
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, "tavro-speak: " + platform::escape_controls(c.input) + ": " + c.why + "\n");
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.input;
  }
  // A file the user may not read, as nobody when run as root.
  TAVRO_REQUIRE(::geteuid() == 0, "root, to read as nobody a file only root may read");
  const std::string secret = dir.file("secret.txt");
  testsupport::write_file(secret, "Hello.");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  RunResult denied = testsupport::run_program_as_nobody(TAVRO_SPEAK, {"--stdout", "-f", secret});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, "tavro-speak: " + secret + ": permission denied\n");
}

TEST(TavroSpeak, SpeaksThroughTheInstallersToken) {
  TempDir root;
  TempDir registry;
  TempDir work;
  const testsupport::InstallTree tree{root.file("tavro")};
  ScopedEnvironment environment({{"TAVRO_REGISTRY_DIR", registry.path().string()},
                                 {"TAVRO_INSTALL_ROOT", tree.prefix},
                                 {"XDG_DATA_HOME", work.file("data")},
                                 {"TAVRO_EVENTLOG", work.file("events.log")}});
  RunResult installed = testsupport::install_build(TAVRO_CMAKE_COMMAND, TAVRO_BUILD_DIR, tree);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ASSERT_TRUE(fs::is_regular_file(tree.program("tavro-speak")));
  const std::string log = work.file("install.log");
  RunResult registered = testsupport::install_shipped_voice(tree, log);
  ASSERT_EQ(registered.status, 0) << registered.err;
  ASSERT_TRUE(testsupport::read_file(log).ends_with("(x64)> Installation was successfull.\r\n"))
      << testsupport::read_file(log);

  // The installed program finds the engine and the voice through the
  // records the installer wrote; the event log tells why when it does not.
  auto speak = [&](const std::vector<std::string> &args) {
    RunResult r = testsupport::run_program(tree.program("tavro-speak"), args);
    if (r.status != 0)
      r.err += "events: " + testsupport::read_file(work.file("events.log"));
    return r;
  };
  RunResult voices = speak({"--voices"});
  EXPECT_EQ(voices.status, 0) << voices.err;
  EXPECT_EQ(voices.out, "TAVRO SAPI OEM Acme Demo brena22\tTAVRO 2 Brena\n");

  // Each Speak replaces the file with its own document.
  const std::string dump = work.file("last.xml");
  RunResult set = testsupport::run_program(tree.program("tavro-reg"),
                                           {"--view", "32", "add",
                                            "HKLM\\Software\\TAVRO\\TAVRO SAPI OEM Acme Demo\\brena22",
                                            "--value", "LastTextFile", "--data", dump});
  ASSERT_EQ(set.status, 0) << set.err;

  const std::vector<std::string> sentences = {
      "We will meet at the station at noon.",
      "My brother bought a new green car.",
      "The weather is cold and windy today.",
  };
  std::vector<std::string> files;
  for (std::size_t i = 0; i < 2; ++i) {
    files.push_back(work.file("s" + std::to_string(i) + ".wav"));
    RunResult r = speak({"-v", "brena", "-w", files.back(), sentences[i]});
    ASSERT_EQ(r.status, 0) << r.err;
    voiceio::Audio audio = voiceio::read_wav(files.back()); // 16-bit mono PCM, or it throws
    EXPECT_EQ(audio.sample_rate, 22050);
    EXPECT_GT(audio.samples.size(), 22050u);
    std::string document = utf16_file_text(dump);
    EXPECT_NE(document.find(sentences[i]), std::string::npos) << document;
    EXPECT_TRUE(document.ends_with("</speak>")) << document;
    if (i > 0) {
      EXPECT_EQ(document.find(sentences[0]), std::string::npos) << document;
    }
  }

  // What was spoken is what is heard, among all the sentences.
  TAVRO_REQUIRE_PROGRAM("pocketsphinx_batch");
  TAVRO_REQUIRE(asr::recogniser_available(), "the pocketsphinx en-us model");
  std::vector<std::string> heard = asr::transcribe(files, work.file("asr"), sentences);
  ASSERT_EQ(heard.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(asr::normalised_words(heard[i]), asr::normalised_words(sentences[i])) << heard[i];
}

} // namespace
