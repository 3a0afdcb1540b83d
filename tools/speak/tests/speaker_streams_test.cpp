// The speakers' standard streams are written as their files are: events or
// warnings that cannot be written (a full device, a reader that has gone, as
// `| head -c 10` leaves) fail the run, and the run leaves no temporary file
// and its target as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// The build's voice for the programs this process starts.
void useBuildVoice() {
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
}

struct Speaker {
  const char *name;
  const char *program;
  const char *toFile;                // the option that names the WAV file ("-": the standard output)
  std::vector<std::string> ssmlFile; // the options before an SSML document's path
};

const Speaker kSpeakers[] = {
    {"tavro-speak", TAVRO_SPEAK, "-w", {"--ssml", "-f"}},
    {"tavro-say", TAVRO_SAY, "--out", {"--ssml"}},
};

// A pipe whose reader takes the first `bytes` the program writes and goes,
// as `| head -c N` does. The pipe holds one page, so a program that writes
// more than that meets the closed end whenever the reader is scheduled.
class HeadReader {
public:
  explicit HeadReader(std::size_t bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      throw std::runtime_error("no pipe");
    write_end_ = ends[1];
    if (::fcntl(write_end_, F_SETPIPE_SZ, 4096) < 0) {
      ::close(ends[0]);
      ::close(write_end_);
      throw std::runtime_error("the pipe cannot be made one page long");
    }
    reader_ = std::thread([this, fd = ends[0], bytes] {
      char buffer[64];
      while (taken_.size() < bytes) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, bytes - taken_.size()));
        if (n <= 0)
          break;
        taken_.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~HeadReader() { finish(); }
  HeadReader(const HeadReader &) = delete;
  HeadReader &operator=(const HeadReader &) = delete;

  // The end the program writes to.
  int fd() const { return write_end_; }
  // Closes this end and waits for the reader; what it took.
  const std::string &finish() {
    if (write_end_ >= 0)
      ::close(write_end_);
    write_end_ = -1;
    if (reader_.joinable())
      reader_.join();
    return taken_;
  }

private:
  int write_end_ = -1;
  std::string taken_;
  std::thread reader_;
};

testsupport::RunOptions limited() {
  testsupport::RunOptions options;
  options.time_limit_ms =
      static_cast<std::uint32_t>(testsupport::run_limit(std::chrono::seconds(60)).count());
  return options;
}

// A paragraph whose events (some 8 KB from either speaker) are more than
// the pipe and the reader take.
std::string paragraph(const char *topic) {
  std::string text;
  for (const char *sentence :
       {"The quick brown fox jumps over the lazy dog near the bank of the quiet river.",
        "Seven silver swans swam slowly south, singing softly under the setting sun.",
        "Every morning the baker opens his shop at six and sells warm bread to the neighbours.",
        "A traveller who walks through the valley in spring sees flowers of every colour.",
        "The old clock in the hall struck twelve while the children slept upstairs.",
        "Nobody knew why the little boat had drifted so far from the harbour that night."})
    text += std::string(topic) + ": " + sentence + " ";
  return text;
}

// Events whose output cannot be written fail the run, the WAV file not
// made: the standard output on a full device, or the standard error when
// the audio takes the standard output.
TEST(SpeakerStreams, EventsThatCannotBeWrittenFailTheRun) {
  useBuildVoice();
  for (const Speaker &speaker : kSpeakers) {
    SCOPED_TRACE(speaker.name);
    TempDir dir;
    const std::string wav = dir.file("events.wav");
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    testsupport::RunOptions toFull = limited();
    toFull.output_fd = full;
    RunResult r =
        testsupport::run_program(speaker.program, {speaker.toFile, wav, "--events", "Hello there."}, toFull);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, std::string(speaker.name) +
                         ": the standard output cannot be written: No space left on device\n");
    EXPECT_EQ(testsupport::folder_listing(dir.path().string()), "");

    testsupport::RunOptions errorToFull = limited();
    errorToFull.error_fd = full;
    r = testsupport::run_program(speaker.program, {speaker.toFile, "-", "--events", "Hello there."},
                                 errorToFull);
    EXPECT_EQ(r.status, 1);
    ::close(full);
  }
}

// A reader that goes after ten bytes of the events (`| head -c 10`) fails
// the run: never a temporary file left, never the target replaced, on one
// paragraph and on two, ten runs of ten.
TEST(SpeakerStreams, AReaderThatGoesLeavesNoFileAndTheTargetAsItWas) {
  useBuildVoice();
  const std::string one = paragraph("One");
  const std::string two = one + "\n\n" + paragraph("Two");
  for (const Speaker &speaker : kSpeakers) {
    for (const std::string *text : {&one, &two}) {
      SCOPED_TRACE(std::string(speaker.name) + (text == &one ? ", one paragraph" : ", two paragraphs"));
      int clean = 0;
      for (int round = 0; round < 10; ++round) {
        TempDir dir;
        const std::string wav = dir.file("speech.wav");
        testsupport::write_file(wav, "an earlier file");
        const std::string before = testsupport::folder_listing(dir.path().string());
        HeadReader head(10);
        testsupport::RunOptions options = limited();
        options.output_fd = head.fd();
        RunResult r =
            testsupport::run_program(speaker.program, {speaker.toFile, wav, "--events", *text}, options);
        EXPECT_EQ(head.finish().size(), 10u);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err,
                  std::string(speaker.name) + ": the standard output cannot be written: Broken pipe\n");
        bool asBefore = testsupport::folder_listing(dir.path().string()) == before;
        EXPECT_TRUE(asBefore) << testsupport::folder_listing(dir.path().string());
        clean += r.status == 1 && asBefore;
      }
      EXPECT_EQ(clean, 10) << clean << " of 10 runs failed cleanly";
    }
  }
}

// Warnings that cannot be written fail the run as events do: an SSML
// document whose 300 rates each draw a warning, the standard error read for
// one byte (`2>&1 >/dev/null | head -c 1`).
TEST(SpeakerStreams, WarningsThatCannotBeWrittenLeaveNoFile) {
  useBuildVoice();
  TempDir inputs;
  std::string ssml =
      "<?xml version=\"1.0\"?>\n<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" "
      "xml:lang=\"en-US\">";
  for (int i = 0; i < 300; ++i)
    ssml += "<prosody rate=\"bogus\">word</prosody> ";
  ssml += "</speak>\n";
  const std::string document = inputs.file("many.ssml");
  testsupport::write_file(document, ssml);
  for (const Speaker &speaker : kSpeakers) {
    SCOPED_TRACE(speaker.name);
    TempDir dir;
    const std::string wav = dir.file("warned.wav");
    testsupport::write_file(wav, "an earlier file");
    const std::string before = testsupport::folder_listing(dir.path().string());
    HeadReader head(1);
    testsupport::RunOptions options = limited();
    options.error_fd = head.fd();
    std::vector<std::string> args = speaker.ssmlFile;
    args.insert(args.end(), {document, speaker.toFile, wav});
    RunResult r = testsupport::run_program(speaker.program, args, options);
    EXPECT_EQ(head.finish().size(), 1u);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testsupport::folder_listing(dir.path().string()), before);
  }
}

} // namespace
