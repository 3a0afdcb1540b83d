// tavro-voicebuild record run as the build runs it, on a corpus of two
// sentences labelled by the fixture voice, with a stand-in speaker that
// puts files where another process would and then fails, or speaks through
// hts_engine: the run works in a folder of its own and removes only what it
// made, whatever the ending, and a failure is named with its own reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "langpack.h"
#include "tavro/platform/process.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/tools/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;

constexpr char kUnshare[] = "/usr/bin/unshare";

const std::vector<std::string> kOutputs = {"brena_diphones.cpp", "brena_duration.cpp", "brena_voxlex.cpp",
                                           "vox_en_us_brena",    "corpus.txt",         "record_report.txt"};

// Puts a file at each path FOREIGN names (by colons), holding the path of
// the recording it was asked for, as another process might meanwhile; with
// MOUNT, bind-mounts the folder it names at "mnt" in its own folder, and in
// the run's folder that holds that (the first speaker to come); leaves in
// its own folder a chain of DEEP folders with a file at its end, and with
// LOCKED a folder holding a file that it may not write (0555); then speaks
// through the program SPEAK names, or fails.
constexpr char kStandIn[] = R"sh(#!/bin/sh
IFS=:
for f in $FOREIGN; do
  mkdir -p "$(dirname "$f")" && printf '%s' "$4" > "$f"
done
unset IFS
own=$(dirname "$4")
if [ -n "$MOUNT" ]; then
  mkdir "$own/mnt" && mount --bind "$MOUNT" "$own/mnt" || exit 6
  run=$(dirname "$own")
  if mkdir "$run/mnt" 2>/dev/null; then mount --bind "$MOUNT" "$run/mnt" || exit 6; fi
fi
if [ -n "$DEEP" ]; then
  chain=$own i=0
  while [ $i -lt "$DEEP" ]; do chain=$chain/d i=$((i + 1)); done
  mkdir -p "$chain" && : > "$chain/f" || exit 4
fi
if [ -n "$LOCKED" ]; then
  mkdir "$own/locked" && : > "$own/locked/f" && chmod 0555 "$own/locked" || exit 5
fi
[ -n "$SPEAK" ] && exec "$SPEAK" "$@"
echo "the stand-in speaker fails" >&2
exit 3
)sh";

// Says in the file HOLD that it has started ("started PID"), and waits;
// SIGTERM ends it, after it has said whether the folder of its recording was
// still there ("present") or not ("gone").
constexpr char kHeldSpeaker[] = R"sh(#!/bin/sh
folder=$(dirname "$4")
trap 'if [ -d "$folder" ]; then echo present >> "$HOLD"; else echo gone >> "$HOLD"; fi; kill $! 2>/dev/null; exit 1' TERM
echo "started $$" >> "$HOLD"
while :; do sleep 1 & wait $!; done
)sh";

// The inputs in a folder of their own beside the folders under test.
class RecordRun : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(in("."));
    fs::copy_file(TAVRO_BRENA_FIXTURE_VOX, in("vox"));
    tools::write_file(in("lang_en_us.dat"),
                      voicebuild::pack_language_lexicon(
                          TAVRO_VOICE_PRIVATE_KEY_FILE,
                          tools::read_file(std::string(TAVRO_VOICEBUILD_DATA_DIR) + "/lang_en_us.txt")));
    testsupport::write_file(in("combilex.lex"),
                            "[combilex]\nnhello hh ax l ow1\nncat k ae1 t\nndog d ao1 g\nvrun r ah1 n\n");
    testsupport::write_file(in("words.txt"), "the\ncat\ndog\nruns\nhello\nbig\nred\nsun\n");
    testsupport::write_file(in("voice.htsvoice"), "[GLOBAL]\nSAMPLING_FREQUENCY:32000\nFRAME_PERIOD:160\n");
    testsupport::write_file(in("speaker"), kStandIn);
    fs::permissions(in("speaker"), fs::perms::owner_all);
  }

  std::string in(const std::string &name) const { return root.file("in/" + name); }

  // A record run; work "" leaves --work out.
  RunResult record(const std::string &work, const std::vector<std::string> &foreign, bool speaks,
                   const std::vector<std::string> &more = {"--no-cache"}, int output_fd = -1,
                   std::uint64_t file_size_limit = 0) {
    const auto [program, args] = voicebuild(arguments(work, speaks, more));
    std::string list;
    for (const std::string &f : foreign)
      list += (list.empty() ? "" : ":") + f;
    testsupport::RunOptions options;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
    options.environment = {{"FOREIGN", list},
                           {"SPEAK", speaks ? testsupport::find_program("hts_engine") : ""}};
    options.environment.insert(options.environment.end(), stand_in.begin(), stand_in.end());
    options.output_fd = output_fd;
    return file_size_limit > 0
               ? testsupport::run_program_with_file_size_limit(file_size_limit, program, args, options)
               : testsupport::run_program(program, args, options);
  }

  // The program and arguments that run tavro-voicebuild with args: with
  // own_mounts, in a mount namespace of its own whose mounts are private
  // (util-linux's unshare), so that what its speakers mount goes with it.
  std::pair<std::string, std::vector<std::string>> voicebuild(std::vector<std::string> args) const {
    if (!own_mounts)
      return {TAVRO_VOICEBUILD, args};
    args.insert(args.begin(), {"--mount", "--propagation", "private", TAVRO_VOICEBUILD});
    return {kUnshare, args};
  }

  // The lines of the file hold, where held speakers (kHeldSpeaker) say
  // what they do, that begin with word.
  static std::vector<std::string> heldSaid(const std::string &hold, const std::string &word) {
    std::vector<std::string> lines;
    std::string text = fs::exists(hold) ? testsupport::read_file(hold) : "";
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      if (text.compare(at, word.size(), word) == 0)
        lines.push_back(text.substr(at, end - at));
    return lines;
  }

  // A record run with the variables given, whose speakers hold and say so
  // in the file hold (HOLD): stopped by signal once both jobs' speakers
  // have started.
  platform::ProcessResult stoppedOnceBothSpeak(const std::string &work, int signal, const std::string &hold,
                                               std::vector<std::pair<std::string, std::string>> variables) {
    fs::remove(hold);
    platform::ProcessOptions options;
    options.capture_output = true;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
    options.environment = std::move(variables);
    options.environment.emplace_back("HOLD", hold);
    std::thread stopper;
    options.started = [&](pid_t pid) {
      stopper = std::thread([&hold, pid, signal] {
        testsupport::eventually([&] { return heldSaid(hold, "started").size() >= 2; },
                                std::chrono::seconds(60));
        ::kill(pid, signal);
      });
    };
    const auto [program, args] = voicebuild(arguments(work, false, {"--no-cache"}));
    platform::ProcessResult r = platform::process_run(program, args, options);
    if (stopper.joinable())
      stopper.join();
    return r;
  }

  // The arguments of a record run (see record).
  std::vector<std::string> arguments(const std::string &work, bool speaks,
                                     const std::vector<std::string> &more) const {
    std::vector<std::string> args = {"record", "--jobs", "2", "--pool", "20", "--segments", "100"};
    const std::pair<const char *, std::string> named[] = {
        {"--voice", TAVRO_BRENA_LIBRARY},
        {"--vox", in("vox")},
        {"--lexicon", in("combilex.lex")},
        {"--words", in("words.txt")},
        {"--speaker", in("speaker")},
        {"--speaker-voice", speaks ? TAVRO_SPEAKER_VOICE : in("voice.htsvoice")},
        {"--out", root.file("out")},
    };
    for (const auto &[option, value] : named)
      args.insert(args.end(), {option, value});
    if (!work.empty())
      args.insert(args.end(), {"--work", work});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Every path below the root but the inputs, relative to it.
  std::set<std::string> paths() const {
    std::set<std::string> found;
    for (const auto &e : fs::recursive_directory_iterator(root.path())) {
      std::string p = e.path().string().substr(root.path().string().size() + 1);
      if (p != "in" && p.rfind("in/", 0) != 0)
        found.insert(p);
    }
    return found;
  }

  // Checks how a run with or without the real speaker ended, and that
  // below the root stands what was there before (left) and, where it
  // spoke, its outputs.
  void expectEnded(const RunResult &r, bool speaks, std::set<std::string> left) const {
    if (speaks) {
      EXPECT_EQ(r.status, 0) << r.err;
      left.insert("out");
      for (const std::string &o : kOutputs)
        left.insert("out/" + o);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("the stand-in speaker fails"), std::string::npos) << r.err;
    }
    EXPECT_EQ(paths(), left);
  }

  // Clears all but the inputs, then lays out before: a name ending in "/"
  // is a folder, any other a file.
  void layOut(const std::vector<std::string> &before) const {
    for (const std::string &p : paths())
      fs::remove_all(root.file(p));
    for (const std::string &b : before) {
      if (b.back() == '/')
        fs::create_directories(root.file(b));
      else
        testsupport::write_file(root.file(b), "there before\n");
    }
  }

  // What a run leaves when its speakers mounted MOUNT (kStandIn), the
  // mounts gone with the run's namespace: in the work folder (below the
  // root) the run's folder alone, holding the speakers' folders; it and
  // each of them holding a mount point "mnt", empty, and nothing else.
  // Checks that only that stays beside left; gives the lines that name each
  // once (a mount point as such, a folder holding one as not empty) and how
  // many speakers' folders stay.
  std::pair<std::multiset<std::string>, std::size_t> leftAroundMounts(const std::string &work,
                                                                      std::set<std::string> left) const {
    const std::string why = ": left behind, it cannot be removed: ";
    std::multiset<std::string> lines;
    auto stays = [&](const fs::path &folder) {
      const std::string below = folder.string().substr(root.path().string().size() + 1);
      left.insert({below, below + "/mnt"});
      lines.insert("tavro-voicebuild: " + folder.string() + "/mnt" + why + "it is a mount point");
      lines.insert("tavro-voicebuild: " + folder.string() + why + "Directory not empty");
    };
    left.insert(work);
    std::vector<fs::path> runs;
    for (const auto &e : fs::directory_iterator(root.file(work)))
      runs.push_back(e.path());
    EXPECT_EQ(runs.size(), 1u) << testsupport::folder_listing(root.file(work));
    std::size_t takes = 0;
    for (const fs::path &run : runs) {
      EXPECT_TRUE(std::regex_match(run.filename().string(), std::regex("record-[0-9a-f]{8}"))) << run;
      stays(run);
      for (const auto &e : fs::directory_iterator(run)) {
        if (e.path().filename() == "mnt")
          continue;
        EXPECT_TRUE(std::regex_match(e.path().filename().string(), std::regex("take[0-9]+-[0-9a-f]{8}")))
            << e.path();
        stays(e.path());
        ++takes;
      }
    }
    EXPECT_EQ(paths(), left);
    return {lines, takes};
  }

  // The lines of standard error that name something left behind.
  static std::multiset<std::string> namedLeft(const std::string &err) {
    std::multiset<std::string> named;
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);)
      if (l.find(": left behind, it cannot be removed: ") != std::string::npos)
        named.insert(l);
    return named;
  }

  testsupport::TempDir root;
  // More of the stand-in speaker's variables (DEEP, LOCKED, MOUNT), {name, value}.
  std::vector<std::pair<std::string, std::string>> stand_in;
  // The runs are made in a mount namespace of their own (voicebuild).
  bool own_mounts = false;
};

TEST_F(RecordRun, RemovesOnlyWhatItMadeWhateverTheEnding) {
  const bool hts = !testsupport::find_program("hts_engine").empty() && fs::exists(TAVRO_SPEAKER_VOICE);
  struct Row {
    const char *what;
    std::vector<std::string> before; // folders (ending in "/") and files there before the run
    std::string work;                // below the root; "" for none
    std::vector<std::string> foreign;
    std::set<std::string> left; // what stays but the outputs
    bool also_succeeding;       // else only a run that fails (a run that succeeds takes longer)
  };
  const Row rows[] = {
      {"an existing --work folder holding a file", {"w/", "w/keep.txt"}, "w", {}, {"w", "w/keep.txt"}, false},
      {"an existing --work folder holding a file, a file put in it",
       {"w/", "w/keep.txt"},
       "w",
       {"w/foreign.txt"},
       {"w", "w/keep.txt", "w/foreign.txt"},
       true},
      {"a missing --work folder and parent", {"d/"}, "d/new/w", {}, {"d"}, true},
      {"a missing --work parent, a file put beside the work folder",
       {"d/"},
       "d/new/w",
       {"d/new/foreign.txt"},
       {"d", "d/new", "d/new/foreign.txt"},
       true},
      {"a missing --work parent, a file put in the work folder",
       {"d/"},
       "d/new/w",
       {"d/new/w/foreign.txt"},
       {"d", "d/new", "d/new/w", "d/new/w/foreign.txt"},
       false},
      {"a missing --work parent, a folder put beside the work folder",
       {"d/"},
       "d/new/w",
       {"d/new/other/foreign.txt"},
       {"d", "d/new", "d/new/other", "d/new/other/foreign.txt"},
       false},
      {"no --work: the default place in --out", {}, "", {}, {}, true},
      {"no --work, a file put in the default place",
       {},
       "",
       {"out/work/foreign.txt"},
       {"out", "out/work", "out/work/foreign.txt"},
       false},
  };
  for (bool speaks : {false, true}) {
    for (const Row &row : rows) {
      if (speaks && !row.also_succeeding)
        continue;
      SCOPED_TRACE(std::string(row.what) + (speaks ? ", a run that succeeds" : ", a run that fails"));
      TAVRO_REQUIRE_ROW(!speaks || hts, "program hts_engine and the speaker's voice file");
      layOut(row.before);
      std::vector<std::string> foreign;
      for (const std::string &f : row.foreign)
        foreign.push_back(root.file(f));
      const std::string work = row.work.empty() ? root.file("out/work") : root.file(row.work);
      RunResult r = record(row.work.empty() ? "" : work, foreign, speaks);
      expectEnded(r, speaks, row.left);
      for (const std::string &b : row.before) {
        if (b.back() != '/') {
          EXPECT_EQ(testsupport::read_file(root.file(b)), "there before\n") << b;
        }
      }
      // The speaker was asked for a recording in a folder made new for it,
      // inside a folder of the run's own in the work place.
      const std::regex own(std::regex_replace(work, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           R"(/record-[0-9a-f]{8}/take[0-9]+-[0-9a-f]{8}/out\.wav)");
      for (const std::string &f : row.foreign) {
        std::string asked = testsupport::read_file(root.file(f));
        EXPECT_TRUE(std::regex_match(asked, own)) << asked;
      }
    }
  }
}

// A run stopped while its speakers speak ends them first, then removes their
// folders and its own, and the folders it made on the way; a --work folder
// that was there keeps what it held, and the run ends by the signal.
TEST_F(RecordRun, AStoppedRunEndsItsSpeakersBeforeItRemovesTheirFolders) {
  testsupport::write_file(in("speaker"), kHeldSpeaker);
  const struct {
    const char *what;
    std::vector<std::string> before; // folders (ending in "/") and files there before the run
    std::string work;
    std::set<std::string> left;
  } rows[] = {
      {"an existing --work folder holding a file", {"w/", "w/keep.txt"}, "w", {"w", "w/keep.txt"}},
      {"a missing --work folder and parent", {"d/"}, "d/new/w", {"d"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    layOut(row.before);
    const std::string hold = in("hold");
    auto said = [&hold](const std::string &word) { return heldSaid(hold, word); };
    testsupport::TempDir tmp; // the run's temporary folder
    platform::ProcessResult r =
        stoppedOnceBothSpeak(root.file(row.work), SIGTERM, hold, {{"TMPDIR", tmp.path().string()}});
    const std::vector<std::string> started = said("started");
    ASSERT_EQ(started.size(), 2u) << r.err;
    EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled) << r.err;
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(said("present").size(), 2u)
        << "each speaker ended while its folder was there: " << testsupport::read_file(hold);
    EXPECT_TRUE(said("gone").empty());
    for (const std::string &line : started) {
      const pid_t speaker = std::atoi(line.c_str() + std::strlen("started "));
      ASSERT_GT(speaker, 0) << line;
      EXPECT_NE(::kill(speaker, 0), 0) << "the speaker " << speaker << " is still there";
    }
    EXPECT_EQ(paths(), row.left);
    EXPECT_EQ(testsupport::folder_listing(tmp.path().string()), "") << "left in the temporary folder";
    for (const std::string &b : row.before) {
      if (b.back() != '/') {
        EXPECT_EQ(testsupport::read_file(root.file(b)), "there before\n") << b;
      }
    }
  }
}

// Skips the test (fails it under TAVRO_REQUIRE_ALL) unless it runs as root
// where util-linux's unshare can make a mount namespace and mount can bind.
#define REQUIRE_OWN_MOUNTS()                                                                                 \
  do {                                                                                                       \
    TAVRO_REQUIRE(::geteuid() == 0, "root, to mount in a mount namespace of the test's own");                \
    TAVRO_REQUIRE_PROGRAM(kUnshare);                                                                         \
    TAVRO_REQUIRE_PROGRAM("mount");                                                                          \
    const RunResult probe =                                                                                  \
        testsupport::run_program(kUnshare, {"--mount", "--propagation", "private", "true"});                 \
    TAVRO_REQUIRE(probe.status == 0, "mount namespaces (unshare --mount): " + probe.err);                    \
  } while (false)

// Speakers that bind-mount a folder holding a file, on the same file system
// (the same st_dev), into their own folders and into the run's: at the end
// of a run that fails and of one that succeeds, what is mounted stays
// whole; the mount points and the folders holding them stay, everything
// else goes, and each is named once (a mount point as one, a folder holding
// one with its own reason). The run's exit status stays that of its work.
TEST_F(RecordRun, AMountPointInItsFoldersIsNeverEnteredNorRemoved) {
  REQUIRE_OWN_MOUNTS();
  const bool hts = !testsupport::find_program("hts_engine").empty() && fs::exists(TAVRO_SPEAKER_VOICE);
  const std::string outside = in("outside");
  ASSERT_TRUE(fs::create_directory(outside));
  testsupport::write_file(outside + "/kept", "kept");
  stand_in = {{"MOUNT", outside}};
  own_mounts = true;
  for (bool speaks : {false, true}) {
    SCOPED_TRACE(speaks ? "a run that succeeds" : "a run that fails");
    TAVRO_REQUIRE_ROW(!speaks || hts, "program hts_engine and the speaker's voice file");
    layOut({"d/"});
    const std::string before = testsupport::folder_listing(outside);
    RunResult r = record(root.file("d/w"), {}, speaks);
    EXPECT_EQ(r.status, speaks ? 0 : 1) << r.err;
    EXPECT_EQ(testsupport::folder_listing(outside), before) << "what is mounted stays whole";
    std::set<std::string> left = {"d"};
    if (speaks) {
      left.insert("out");
      for (const std::string &o : kOutputs)
        left.insert("out/" + o);
    } else {
      EXPECT_NE(r.err.find("the stand-in speaker fails"), std::string::npos) << r.err;
    }
    const auto [lines, takes] = leftAroundMounts("d/w", left);
    EXPECT_GE(takes, 1u);
    EXPECT_EQ(namedLeft(r.err), lines) << r.err;
  }
}

// A run stopped (SIGTERM, SIGINT, SIGHUP) while its two speakers, that
// bind-mounted a folder holding a file into their folders and the run's and
// left a chain of folders deeper than a removal walks at once in theirs,
// speak: what is mounted stays whole, the mount points and the folders
// holding them stay, everything else goes, and the run ends by the signal.
// The stop's handler says nothing; a line that the run's other threads
// print as their removals end beside the stop's gives a folder its own
// reason, each once.
TEST_F(RecordRun, AStoppedRunNeverEntersAMountPointInItsFolders) {
  REQUIRE_OWN_MOUNTS();
  const std::string outside = in("outside");
  ASSERT_TRUE(fs::create_directory(outside));
  testsupport::write_file(outside + "/kept", "kept");
  testsupport::write_file(in("held"), kHeldSpeaker);
  fs::permissions(in("held"), fs::perms::owner_all);
  own_mounts = true;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    layOut({"d/"});
    const std::string before = testsupport::folder_listing(outside);
    const std::string hold = in("hold");
    platform::ProcessResult r = stoppedOnceBothSpeak(
        root.file("d/w"), signal, hold, {{"MOUNT", outside}, {"DEEP", "200"}, {"SPEAK", in("held")}});
    ASSERT_EQ(heldSaid(hold, "started").size(), 2u) << r.err;
    EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled) << r.err;
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(testsupport::folder_listing(outside), before) << "what is mounted stays whole";
    const auto [lines, takes] = leftAroundMounts("d/w", {"d"});
    EXPECT_EQ(takes, 2u);
    // Lines the run's threads printed, if any (the stop may end the run
    // before they print), each true.
    const std::multiset<std::string> named = namedLeft(r.err);
    for (const std::string &line : std::set<std::string>(named.begin(), named.end())) {
      EXPECT_EQ(lines.count(line), 1u) << "not its own reason: " << line;
      EXPECT_EQ(named.count(line), 1u) << "named twice: " << line;
    }
  }
}

// A labels run held on a full standard output once it has printed its
// first labels, and stopped there, leaves nothing in its temporary folder
// (the file the front end prints each text's labels to included) and ends
// by the signal.
TEST_F(RecordRun, AStoppedLabelsRunLeavesNothingInTheTemporaryFolder) {
  testsupport::TempDir tmp;
  std::vector<std::string> args = {"labels", "--voice", TAVRO_BRENA_LIBRARY, "--vox", in("vox")};
  // Far more labels than a pipe holds.
  for (int i = 0; i < 400; ++i)
    args.push_back("the big cat runs to the red sun");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int pipe_size = ::fcntl(ends[0], F_GETPIPE_SZ);
  ASSERT_GT(pipe_size, 0);
  // Whether the pipe is full: the run then waits to print more.
  auto full = [&] {
    int held = 0;
    return ::ioctl(ends[0], FIONREAD, &held) == 0 && held >= pipe_size;
  };
  platform::ProcessOptions options;
  options.capture_output = true;
  options.output_fd = ends[1];
  options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
  options.environment = {{"TMPDIR", tmp.path().string()}};
  std::thread stopper;
  bool held = false;
  options.started = [&](pid_t pid) {
    stopper = std::thread([&held, &full, pid] {
      held = testsupport::eventually(full, std::chrono::seconds(60));
      if (held)
        ::kill(pid, SIGTERM);
    });
  };
  platform::ProcessResult r = platform::process_run(TAVRO_VOICEBUILD, args, options);
  if (stopper.joinable())
    stopper.join();
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_TRUE(held) << "the standard output never filled: " << r.err;
  EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled) << r.err;
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(testsupport::folder_listing(tmp.path().string()), "") << "left in the temporary folder";
}

// A speaker that leaves a chain of folders in its folder deeper than a
// removal walks at once: the run's folder goes whole all the same, in a run
// that fails and in one that succeeds, and nothing is named as left behind.
TEST_F(RecordRun, ATreeOfAnyDepthInASpeakersFolderGoesWhole) {
  const bool hts = !testsupport::find_program("hts_engine").empty() && fs::exists(TAVRO_SPEAKER_VOICE);
  stand_in = {{"DEEP", "200"}};
  for (bool speaks : {false, true}) {
    SCOPED_TRACE(speaks ? "a run that succeeds" : "a run that fails");
    TAVRO_REQUIRE_ROW(!speaks || hts, "program hts_engine and the speaker's voice file");
    layOut({"d/"});
    RunResult r = record(root.file("d/w"), {}, speaks);
    expectEnded(r, speaks, {"d"});
    EXPECT_EQ(r.err.find("left behind"), std::string::npos) << r.err;
  }
}

// Run as a user other than root, a speaker that leaves a folder it may not
// write, holding a file, in its own folder: the run succeeds all the same,
// its outputs in place, and the standard error names each folder of the
// run's that stays (each speaker's folder, and the run's own that holds
// them) with the reason, each once.
TEST_F(RecordRun, WhatStaysOfItsFoldersIsNamedOnce) {
  TAVRO_REQUIRE_PROGRAM("hts_engine");
  TAVRO_REQUIRE(fs::exists(TAVRO_SPEAKER_VOICE), std::string("voice file ") + TAVRO_SPEAKER_VOICE);
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    TAVRO_REQUIRE(testsupport::others_can_reach(root.path()), "a temporary folder other users can reach");
    TAVRO_REQUIRE(!testsupport::find_program("/usr/bin/setpriv").empty(), "program /usr/bin/setpriv");
  }
  fs::create_directory(root.file("tmp"));
  if (as_root) {
    // Everything the run reads and writes is the other user's.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    for (const auto &e : fs::recursive_directory_iterator(root.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0) << e.path();
    ASSERT_EQ(::chown(root.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  }
  const std::string work = root.file("w");
  testsupport::RunOptions options;
  options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
  options.environment = {
      {"SPEAK", testsupport::find_program("hts_engine")}, {"LOCKED", "1"}, {"TMPDIR", root.file("tmp")}};
  const std::vector<std::string> args = arguments(work, true, {"--no-cache"});
  RunResult r = as_root ? testsupport::run_program_as_nobody(TAVRO_VOICEBUILD, args, options)
                        : testsupport::run_program(TAVRO_VOICEBUILD, args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string &o : kOutputs)
    EXPECT_TRUE(fs::exists(root.file("out/" + o))) << o;
  // The folders that stay: the run's own, and each speaker's in it.
  std::set<std::string> stay;
  std::vector<std::string> runs;
  for (const auto &e : fs::directory_iterator(work)) {
    runs.push_back(e.path().string());
    stay.insert(e.path().string());
    EXPECT_TRUE(std::regex_match(e.path().filename().string(), std::regex("record-[0-9a-f]{8}"))) << e.path();
  }
  ASSERT_EQ(runs.size(), 1u) << testsupport::folder_listing(work);
  for (const auto &e : fs::directory_iterator(runs[0])) {
    stay.insert(e.path().string());
    EXPECT_TRUE(std::regex_match(e.path().filename().string(), std::regex("take[0-9]+-[0-9a-f]{8}")))
        << e.path();
  }
  ASSERT_GE(stay.size(), 2u) << testsupport::folder_listing(work);
  std::multiset<std::string> named;
  const std::regex line("tavro-voicebuild: (.*): left behind, it cannot be removed: Permission denied");
  std::istringstream lines(r.err);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line))
      named.insert(m[1]);
  }
  EXPECT_EQ(named, std::multiset<std::string>(stay.begin(), stay.end())) << r.err;
  // What the speakers left, opened up again for the removal of the test's folder.
  for (const auto &e : fs::recursive_directory_iterator(work))
    if (e.is_directory())
      ::chmod(e.path().c_str(), 0777);
}

// A speaker that the file-size limit ends fails for "File too large", and
// the run leaves nothing.
TEST_F(RecordRun, ASpeakerEndedByTheFileSizeLimitIsNamedSo) {
  TAVRO_REQUIRE_PROGRAM("hts_engine");
  TAVRO_REQUIRE(!testsupport::find_program("/usr/bin/prlimit").empty(), "program /usr/bin/prlimit");
  // Each recording takes more than this; the inputs of a recording less.
  RunResult r = record(root.file("d/w"), {}, true, {"--no-cache"}, -1, 100 * 1024);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("failed on take"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": File too large"), std::string::npos) << r.err;
  EXPECT_EQ(paths(), std::set<std::string>());
}

// A standard output that failed while the voice was built is named with the
// reason it failed for, whatever calls came after: computed without the
// cache, and on a miss of the cache.
TEST_F(RecordRun, AFailedStandardOutputIsNamedWithItsReason) {
  TAVRO_REQUIRE_PROGRAM("hts_engine");
  const struct {
    const char *what;
    bool full; // else a pipe whose reader has gone
    bool cache;
    const char *said;
  } rows[] = {
      {"/dev/full, without the cache", true, false,
       "the standard output cannot be written: No space left on device"},
      {"a pipe whose reader has gone, a miss of the cache", false, true,
       "the standard output cannot be written: Broken pipe"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    int fd = -1;
    if (row.full) {
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ::close(ends[0]);
      fd = ends[1];
    }
    ASSERT_GE(fd, 0);
    fs::remove_all(root.file("cache"));
    RunResult r = record("", {}, true,
                         row.cache ? std::vector<std::string>{"--cache", root.file("cache")}
                                   : std::vector<std::string>{"--no-cache"},
                         fd);
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavro-voicebuild: " + std::string(row.said) + "\n");
    EXPECT_FALSE(fs::exists(root.file("out")));
  }
}

} // namespace
