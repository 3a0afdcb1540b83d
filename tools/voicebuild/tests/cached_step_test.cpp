// The cached step of tavro-voicebuild (lexicon) run as the build runs it,
// with a small dictionary and a cache of its own: a step served from the
// cache puts its outputs in place only after its standard output took
// everything, as a computed step does, so a run that fails leaves every
// output as it was, makes nothing that stays, and computes nothing again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace {

using testsupport::RunResult;

// Every letter's own reading, which the lexicon needs, and a few words.
constexpr char kDictionary[] = R"(export const dictionary = {
  "a": "EY1", "b": "B IY1", "c": "S IY1", "d": "D IY1", "e": "IY1", "f": "EH1 F", "g": "JH IY1",
  "h": "EY1 CH", "i": "AY1", "j": "JH EY1", "k": "K EY1", "l": "EH1 L", "m": "EH1 M", "n": "EH1 N",
  "o": "OW1", "p": "P IY1", "q": "K Y UW1", "r": "AA1 R", "s": "EH1 S", "t": "T IY1", "u": "Y UW1",
  "v": "V IY1", "w": "D AH1 B AH0 L Y UW0", "x": "EH1 K S", "y": "W AY1", "z": "Z IY1",
  "apple": "AE1 P AH0 L", "bed": "B EH1 D", "big": "B IH1 G", "bird": "B ER1 D", "boat": "B OW1 T",
  "book": "B UH1 K", "boy": "B OY1", "button": "B AH1 T AH0 N", "cat": "K AE1 T", "chip": "CH IH1 P",
  "cup": "K AH1 P", "dog": "D AO1 G", "father": "F AA1 DH ER0", "fish": "F IH1 SH", "fox": "F AA1 K S",
  "garden": "G AA1 R D AH0 N", "happy": "HH AE1 P IY0", "hat": "HH AE1 T", "hello": "HH AH0 L OW1",
  "house": "HH AW1 S", "jump": "JH AH1 M P", "kitten": "K IH1 T AH0 N", "lemon": "L EH1 M AH0 N",
  "letter": "L EH1 T ER0", "little": "L IH1 T AH0 L", "map": "M AE1 P", "measure": "M EH1 ZH ER0",
  "moon": "M UW1 N", "mother": "M AH1 DH ER0", "music": "M Y UW1 Z IH0 K", "number": "N AH1 M B ER0",
  "open": "OW1 P AH0 N", "orange": "AO1 R AH0 N JH", "paper": "P EY1 P ER0", "pen": "P EH1 N",
  "picnic": "P IH1 K N IH0 K", "quick": "K W IH1 K", "rabbit": "R AE1 B AH0 T", "rain": "R EY1 N",
  "red": "R EH1 D", "ring": "R IH1 NG", "river": "R IH1 V ER0", "run": "R AH1 N", "ship": "SH IH1 P",
  "sing": "S IH1 NG", "sister": "S IH1 S T ER0", "sit": "S IH1 T", "song": "S AO1 NG", "sun": "S AH1 N",
  "table": "T EY1 B AH0 L", "that": "DH AE1 T", "thin": "TH IH1 N", "time": "T AY1 M", "top": "T AA1 P",
  "under": "AH1 N D ER0", "voice": "V OY1 S", "wagon": "W AE1 G AH0 N", "water": "W AO1 T ER0",
  "wax": "W AE1 K S", "window": "W IH1 N D OW0", "yellow": "Y EH1 L OW0", "zebra": "Z IY1 B R AH0",
};
)";

constexpr char kEarlier[] = "an earlier file\n"; // 16 bytes

const std::vector<std::string> kOutputs = {"brena_combilex.cpp", "brena_combilex_lts.cpp", "combilex.lex",
                                           "voicebuild_report.txt"};

enum class Stream { kCaught, kFull, kClosedPipe };

// The inputs, the cache and the outputs in one folder, so that its listing
// shows every file and folder a run makes, changes or removes.
class CachedStep : public ::testing::Test {
protected:
  void SetUp() override {
    testsupport::write_file(work.file("dictionary.js"), kDictionary);
    testsupport::write_file(work.file("homographs.txt"), "# none\n");
  }

  RunResult lexicon(const std::string &out, Stream stream = Stream::kCaught, std::uint64_t limit = 0,
                    const std::vector<std::string> &cache = {}, bool as_nobody = false) {
    testsupport::RunOptions options;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(300));
    int fd = -1;
    if (stream == Stream::kFull) {
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (stream == Stream::kClosedPipe) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) == 0) {
        ::close(ends[0]);
        fd = ends[1];
      }
    }
    if (stream != Stream::kCaught) {
      EXPECT_GE(fd, 0);
      options.output_fd = fd;
    }
    std::vector<std::string> args = lexiconArgs(out, cache);
    RunResult r = limit > 0
                      ? testsupport::run_program_with_file_size_limit(limit, TAVRO_VOICEBUILD, args, options)
                  : as_nobody ? testsupport::run_program_as_nobody(TAVRO_VOICEBUILD, args, options)
                              : testsupport::run_program(TAVRO_VOICEBUILD, args, options);
    if (fd >= 0)
      ::close(fd);
    return r;
  }

  std::vector<std::string> lexiconArgs(const std::string &out,
                                       const std::vector<std::string> &cache = {}) const {
    std::vector<std::string> args = {
        "lexicon", "--dict", work.file("dictionary.js"), "--homographs", work.file("homographs.txt"),
        "--out",   out};
    if (cache.empty())
      args.insert(args.end(), {"--cache", work.file("cache")});
    else
      args.insert(args.end(), cache.begin(), cache.end());
    return args;
  }

  // lexicon(out) with the program's peak resident memory (wait4's
  // ru_maxrss) in peak_bytes; its output and error go through files of
  // the test's own, outside the work folder.
  RunResult lexiconMeasured(const std::string &out, std::uint64_t &peak_bytes) {
    testsupport::TempDir caught;
    const std::string out_file = caught.file("out");
    const std::string err_file = caught.file("err");
    std::vector<std::string> words = lexiconArgs(out);
    words.insert(words.begin(), TAVRO_VOICEBUILD);
    std::vector<char *> argv;
    for (std::string &word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    RunResult r;
    pid_t child = ::fork();
    if (child == 0) {
      int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (o >= 0 && e >= 0 && ::dup2(o, 1) == 1 && ::dup2(e, 2) == 2)
        ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(child, 0);
    if (child <= 0)
      return r;
    // A limit for a hang only: the run checks 2 GiB twice.
    const testsupport::Deadline deadline = std::chrono::seconds(300);
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    while ((ended = ::wait4(child, &status, WNOHANG, &usage)) == 0 && !deadline.passed())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::wait4(child, &status, 0, &usage);
      r.timed_out = true;
    }
    if (WIFEXITED(status))
      r.status = WEXITSTATUS(status);
    peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    r.out = testsupport::read_file(out_file);
    r.err = testsupport::read_file(err_file);
    return r;
  }

  std::string listing() const { return testsupport::folder_listing(work.path().string()); }

  testsupport::TempDir work;
};

TEST_F(CachedStep, AFailedRunLeavesEveryOutputAndComputesNothingAgain) {
  TAVRO_REQUIRE(!testsupport::find_program("/usr/bin/prlimit").empty(), "program /usr/bin/prlimit");
  const std::string out = work.file("data");
  RunResult computed = lexicon(out);
  ASSERT_EQ(computed.status, 0) << computed.err;
  EXPECT_NE(computed.out.find("(built in "), std::string::npos) << computed.out;
  std::vector<std::string> built;
  for (const std::string &name : kOutputs)
    built.push_back(testsupport::read_file(out + "/" + name));

  // The good run: a cache hit, with the same outputs.
  RunResult hit = lexicon(out);
  ASSERT_EQ(hit.status, 0) << hit.err;
  EXPECT_NE(hit.out.find("(outputs taken from the cache " + work.file("cache") + "/"), std::string::npos)
      << hit.out;
  EXPECT_EQ(hit.out.find("(built in "), std::string::npos) << hit.out;
  for (std::size_t i = 0; i < kOutputs.size(); ++i)
    EXPECT_EQ(testsupport::read_file(out + "/" + kOutputs[i]), built[i]) << kOutputs[i];

  // Each failed run over earlier outputs, or where there were none (the
  // folder and the one above it missing). A step computed again would say
  // "(built in" and store its cache entry anew, with new files.
  for (const std::string &name : kOutputs)
    testsupport::write_file(out + "/" + name, kEarlier);
  const struct {
    const char *what;
    Stream stream;
    std::uint64_t limit;
    bool earlier;
    const char *said;
  } rows[] = {
      {"the standard output on /dev/full", Stream::kFull, 0, true,
       "the standard output cannot be written: No space left on device"},
      {"the standard output on a pipe whose reader has gone", Stream::kClosedPipe, 0, true,
       "the standard output cannot be written: Broken pipe"},
      {"a file-size limit below the smallest output", Stream::kCaught, 16, true, "File too large"},
      {"a file-size limit below the smallest output, no earlier outputs", Stream::kCaught, 16, false,
       "File too large"},
      {"the standard output on /dev/full, no earlier outputs", Stream::kFull, 0, false,
       "the standard output cannot be written: No space left on device"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string target = row.earlier ? out : work.file("none/data");
    const std::string before = listing();
    RunResult r = lexicon(target, row.stream, row.limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("(built in "), std::string::npos) << r.out;
    EXPECT_EQ(listing(), before) << "a file or folder changed, or the cache entry was stored again";
  }
  for (const std::string &name : kOutputs)
    EXPECT_EQ(testsupport::read_file(out + "/" + name), kEarlier) << name;
}

// A cache entry damaged after it was stored (an output made empty, cut
// short or changed in one byte) is not served: the step is computed again,
// its outputs those of a run without the cache byte for byte, and the entry
// is replaced, which the standard output says (the report file is the
// step's own); the next run takes the whole entry.
TEST_F(CachedStep, ADamagedEntryIsComputedAnewAndReplaced) {
  const std::string plain = work.file("plain");
  RunResult without = lexicon(plain, Stream::kCaught, 0, {"--no-cache"});
  ASSERT_EQ(without.status, 0) << without.err;
  std::vector<std::string> wanted;
  for (const std::string &name : kOutputs)
    wanted.push_back(testsupport::read_file(plain + "/" + name));
  const std::string out = work.file("data");
  RunResult stored = lexicon(out);
  ASSERT_EQ(stored.status, 0) << stored.err;
  std::vector<std::string> entries;
  for (const auto &e : std::filesystem::directory_iterator(work.file("cache")))
    entries.push_back(e.path().string());
  ASSERT_EQ(entries.size(), 1u);
  const std::string entry = entries[0];
  const struct {
    const char *what;
    std::size_t output;
    std::string (*damage)(const std::string &bytes);
  } rows[] = {
      {"an output made empty", 2, [](const std::string &) { return std::string(); }},
      {"an output cut short", 0, [](const std::string &b) { return b.substr(0, b.size() / 2); }},
      {"an output changed in one byte", 1,
       [](const std::string &b) {
         std::string changed = b;
         changed[changed.size() / 2] ^= 1;
         return changed;
       }},
      {"the report changed in one byte", 3,
       [](const std::string &b) {
         std::string changed = b;
         changed[0] ^= 0x20;
         return changed;
       }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string damaged = entry + "/" + kOutputs[row.output];
    testsupport::write_file(damaged, row.damage(testsupport::read_file(damaged)));
    RunResult r = lexicon(out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(built in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(a damaged cache entry was replaced: " + entry + ")\n"), std::string::npos)
        << r.out;
    for (std::size_t i = 0; i < kOutputs.size(); ++i) {
      EXPECT_EQ(testsupport::read_file(out + "/" + kOutputs[i]), wanted[i]) << kOutputs[i];
      EXPECT_EQ(testsupport::read_file(entry + "/" + kOutputs[i]), wanted[i]) << kOutputs[i];
    }
    RunResult hit = lexicon(out);
    ASSERT_EQ(hit.status, 0) << hit.err;
    EXPECT_NE(hit.out.find("(outputs taken from the cache " + entry + ")"), std::string::npos) << hit.out;
    EXPECT_EQ(hit.out.find("(built in "), std::string::npos) << hit.out;
    EXPECT_EQ(hit.out.find("damaged"), std::string::npos) << hit.out;
  }
}

// Whether AddressSanitizer checks this build (GCC and Clang say so apart):
// its shadow memory and quarantine make a peak no measure of the program.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_TEST_ASAN 1
#endif
#endif

// An entry whose output cannot be read, or claims a length past what a run
// could hold, is damaged like any other: the step is computed again, its
// outputs those of a run without the cache byte for byte, the entry is
// replaced, which the standard output says, and the next run takes it.
// Checking it, at the fetch and in the store's way, takes memory bounded
// whatever it claims: an output of 2 GiB (a sparse file, its checks saying
// so, its bytes not as they say) is read in blocks, never whole.
TEST_F(CachedStep, AnEntryThatCannotBeReadIsComputedAnewAndReplaced) {
  const std::string plain = work.file("plain");
  RunResult without = lexicon(plain, Stream::kCaught, 0, {"--no-cache"});
  ASSERT_EQ(without.status, 0) << without.err;
  std::vector<std::string> wanted;
  for (const std::string &name : kOutputs)
    wanted.push_back(testsupport::read_file(plain + "/" + name));
  const bool root = ::geteuid() == 0;
  const struct {
    const char *what;
    void (*damage)(const std::string &output);
    bool measured; // its peak memory checked; else run as another user than root
  } rows[] = {
      {"an output of 2 GiB, sparse, its checks saying so, its bytes not as they say",
       [](const std::string &output) {
         const std::uint64_t big = std::uint64_t{1} << 31;
         const std::string checks = std::filesystem::path(output).parent_path() / "checks";
         std::string text = testsupport::read_file(checks);
         const std::string said = " combilex.lex\n";
         const std::size_t name = text.find(said);
         ASSERT_NE(name, std::string::npos) << text;
         const std::size_t line = text.rfind('\n', name) + 1;
         const std::size_t length_end = text.find(' ', line);
         text.replace(line, length_end - line, std::to_string(big));
         testsupport::write_file(checks, text);
         ASSERT_EQ(::truncate(output.c_str(), static_cast<off_t>(big)), 0);
       },
       true},
      {"an output the run may not read (mode 0000)",
       [](const std::string &output) { ASSERT_EQ(::chmod(output.c_str(), 0), 0); }, false},
  };
  const std::string out = work.file("data");
  auto check = [&](const auto &row) {
    const bool as_nobody = !row.measured && root;
    if (as_nobody) {
      TAVRO_REQUIRE(testsupport::others_can_reach(work.path()), "a temporary folder other users can reach");
    }
    std::filesystem::remove_all(work.file("cache"));
    if (as_nobody) { // the runs as another user, in a folder of theirs
      ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
      for (const auto &e : std::filesystem::recursive_directory_iterator(work.path()))
        ASSERT_EQ(::lchown(e.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0) << e.path();
      ASSERT_EQ(::chown(work.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    }
    RunResult stored = lexicon(out, Stream::kCaught, 0, {}, as_nobody);
    ASSERT_EQ(stored.status, 0) << stored.err;
    std::vector<std::string> entries;
    for (const auto &e : std::filesystem::directory_iterator(work.file("cache")))
      entries.push_back(e.path().string());
    ASSERT_EQ(entries.size(), 1u);
    const std::string entry = entries[0];
    row.damage(entry + "/combilex.lex");

    std::uint64_t peak = 0;
    RunResult r = row.measured ? lexiconMeasured(out, peak) : lexicon(out, Stream::kCaught, 0, {}, as_nobody);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(built in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(a damaged cache entry was replaced: " + entry + ")\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("(not cached"), std::string::npos) << r.out;
    for (std::size_t i = 0; i < kOutputs.size(); ++i) {
      EXPECT_EQ(testsupport::read_file(out + "/" + kOutputs[i]), wanted[i]) << kOutputs[i];
      EXPECT_EQ(testsupport::read_file(entry + "/" + kOutputs[i]), wanted[i]) << kOutputs[i];
    }
#if !defined(TAVRO_TEST_ASAN)
    if (row.measured) { // a run that read the output whole would need over 2 GiB
      EXPECT_LT(peak, std::uint64_t{512} << 20) << "peak resident memory, bytes";
    }
#endif
    RunResult hit = lexicon(out, Stream::kCaught, 0, {}, as_nobody);
    ASSERT_EQ(hit.status, 0) << hit.err;
    EXPECT_NE(hit.out.find("(outputs taken from the cache " + entry + ")"), std::string::npos) << hit.out;
    EXPECT_EQ(hit.out.find("(built in "), std::string::npos) << hit.out;
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    check(row);
  }
}

namespace fs = std::filesystem;

// A folder's listing (testsupport::folder_listing) with the modification
// time of the folder and of every folder in it, which the listing leaves out.
std::string state_of(const fs::path &folder) {
  std::string state = testsupport::folder_listing(folder.string());
  std::vector<fs::path> folders = {folder};
  for (const auto &e : fs::recursive_directory_iterator(folder))
    if (e.is_directory() && !e.is_symlink())
      folders.push_back(e.path());
  for (const fs::path &f : folders) {
    struct stat st {};
    ::lstat(f.c_str(), &st);
    state += f.string() + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
             "\n";
  }
  return state;
}

// An entry that the cache cannot read without following a link or opening
// what is no regular file, or that holds what the cache did not store, is
// computed anew, with outputs equal to a run without the cache byte for
// byte: it is set aside whole inside the cache (named on the standard
// output, still holding what it held), a whole entry takes its place, and
// the next run takes that. A link's target outside the cache stays as it
// was, its time too.
TEST_F(CachedStep, AnEntryTheCacheCannotRepairIsSetAsideAndReplaced) {
  const std::string plain = work.file("plain");
  RunResult without = lexicon(plain, Stream::kCaught, 0, {"--no-cache"});
  ASSERT_EQ(without.status, 0) << without.err;
  std::vector<std::string> wanted;
  for (const std::string &name : kOutputs)
    wanted.push_back(testsupport::read_file(plain + "/" + name));
  const std::string out = work.file("data");
  RunResult stored = lexicon(out);
  ASSERT_EQ(stored.status, 0) << stored.err;
  std::vector<fs::path> entries;
  for (const auto &e : fs::directory_iterator(work.file("cache")))
    entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 1u);
  const fs::path entry = entries[0];
  const std::string hash = entry.filename().string();
  const fs::path whole = work.file("whole");
  fs::copy(entry, whole, fs::copy_options::recursive);

  const struct {
    const char *what;
    void (*damage)(const fs::path &entry, const fs::path &outside);
    const char *kept; // what the entry set aside still holds ("" for the entry itself)
    const char *kind; // and its kind
  } rows[] = {
      {"an output that is a named pipe",
       [](const fs::path &e, const fs::path &) {
         fs::remove(e / "combilex.lex");
         ASSERT_EQ(::mkfifo((e / "combilex.lex").c_str(), 0600), 0);
       },
       "combilex.lex", "fifo"},
      {"an output that is a folder",
       [](const fs::path &e, const fs::path &) {
         fs::remove(e / "brena_combilex.cpp");
         fs::create_directory(e / "brena_combilex.cpp");
       },
       "brena_combilex.cpp", "folder"},
      {"an output that is a dangling link",
       [](const fs::path &e, const fs::path &o) {
         fs::remove(e / "voicebuild_report.txt");
         fs::create_symlink(o / "nothing", e / "voicebuild_report.txt");
       },
       "voicebuild_report.txt", "link"},
      {"checks that are a named pipe",
       [](const fs::path &e, const fs::path &) {
         fs::remove(e / "checks");
         ASSERT_EQ(::mkfifo((e / "checks").c_str(), 0600), 0);
       },
       "checks", "fifo"},
      {"checks that are a folder",
       [](const fs::path &e, const fs::path &) {
         fs::remove(e / "checks");
         fs::create_directory(e / "checks");
       },
       "checks", "folder"},
      {"checks that are a dangling link",
       [](const fs::path &e, const fs::path &o) {
         fs::remove(e / "checks");
         fs::create_symlink(o / "nothing", e / "checks");
       },
       "checks", "link"},
      {"an output that is a link to a whole copy outside the cache",
       [](const fs::path &e, const fs::path &o) {
         fs::copy_file(e / "combilex.lex", o / "combilex.lex");
         fs::remove(e / "combilex.lex");
         fs::create_symlink(o / "combilex.lex", e / "combilex.lex");
       },
       "combilex.lex", "link"},
      {"checks that are a link to a whole copy outside the cache",
       [](const fs::path &e, const fs::path &o) {
         fs::copy_file(e / "checks", o / "checks");
         fs::remove(e / "checks");
         fs::create_symlink(o / "checks", e / "checks");
       },
       "checks", "link"},
      {"the entry a link to a whole copy outside the cache, of an old time",
       [](const fs::path &e, const fs::path &o) {
         fs::copy(e, o / "copy", fs::copy_options::recursive);
         fs::remove_all(e);
         fs::create_directory_symlink(o / "copy", e);
         const struct timespec old[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01
         ASSERT_EQ(::utimensat(AT_FDCWD, (o / "copy").c_str(), old, 0), 0);
       },
       "", "link"},
      {"a foreign folder, and the report cut short",
       [](const fs::path &e, const fs::path &) {
         testsupport::write_file((e / "voicebuild_report.txt").string(), "cut");
         fs::create_directory(e / "theirs");
         testsupport::write_file((e / "theirs/notes").string(), "someone's own");
       },
       "theirs/notes", "file"},
  };
  const std::string said = "(a cache entry the cache cannot repair was set aside: ";
  // Each row on its own: a row that stops early leaves the others to run.
  auto check = [&](const auto &row) {
    const fs::path outside = work.file("outside");
    fs::remove_all(work.file("cache"));
    fs::remove_all(outside);
    fs::create_directory(work.file("cache"));
    fs::create_directory(outside);
    fs::copy(whole, entry, fs::copy_options::recursive);
    row.damage(entry, outside);
    const std::string outside_before = state_of(outside);

    RunResult r = lexicon(out);
    EXPECT_EQ(state_of(outside), outside_before) << "a link below the cache was followed";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(built in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(a damaged cache entry was replaced: " + entry.string() + ")\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("(not cached"), std::string::npos) << r.out;
    for (std::size_t i = 0; i < kOutputs.size(); ++i) {
      EXPECT_EQ(testsupport::read_file(out + "/" + kOutputs[i]), wanted[i]) << kOutputs[i];
      // Never waited on: a pipe left there fails here.
      ASSERT_EQ(testsupport::kind_of((entry / kOutputs[i]).string()), "file") << kOutputs[i];
      EXPECT_EQ(testsupport::read_file((entry / kOutputs[i]).string()), wanted[i]) << kOutputs[i];
    }
    // Named on the standard output, inside the cache under a name no entry
    // has, with what it held.
    const std::size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::size_t end = r.out.find(")\n", at);
    ASSERT_NE(end, std::string::npos) << r.out;
    const fs::path aside = r.out.substr(at + said.size(), end - at - said.size());
    EXPECT_EQ(r.out.find(said, end), std::string::npos) << "one entry set aside: " << r.out;
    EXPECT_EQ(aside.parent_path().parent_path(), work.file("cache")) << aside;
    EXPECT_EQ(aside.parent_path().filename().string().rfind(hash + ".aside-", 0), 0u) << aside;
    EXPECT_EQ(aside.filename(), hash) << aside;
    const fs::path kept = *row.kept != '\0' ? aside / row.kept : aside;
    EXPECT_EQ(testsupport::kind_of(kept.string()), row.kind) << kept;

    RunResult hit = lexicon(out);
    ASSERT_EQ(hit.status, 0) << hit.err;
    EXPECT_NE(hit.out.find("(outputs taken from the cache " + entry.string() + ")"), std::string::npos)
        << hit.out;
    EXPECT_EQ(hit.out.find("(built in "), std::string::npos) << hit.out;
    for (std::size_t i = 0; i < kOutputs.size(); ++i)
      EXPECT_EQ(testsupport::read_file(out + "/" + kOutputs[i]), wanted[i]) << kOutputs[i];
    EXPECT_EQ(testsupport::kind_of(kept.string()), row.kind) << kept;
    EXPECT_EQ(state_of(outside), outside_before);
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    check(row);
  }
}

} // namespace
