// Every program the build makes (its list, programs.txt) against the same
// rules: --help prints the usage and a failed write of it is a failure; an
// unknown option, and a word past those the usage takes, are refused and
// named with nothing written; a run whose standard output or error cannot
// be written (a full device, a pipe whose reader has gone) fails and leaves
// no file, and one past the file-size limit fails without being ended by
// SIGXFSZ, its target as it was. The manager and the launcher stay resident
// and go on when a report line cannot be written: they are held to the
// write rows only, with the exit status of their own command lines. The
// build's Python writers (their own list, python-writers.txt) are held to
// the same rules. Every writer keeps the shared writer's rules for what
// stands at its target: a device, a named pipe, a folder or a link is
// neither replaced nor written through (a device is written in place where
// the usage takes a stream), a missing folder is named, an empty word is
// refused, and a name of 250 bytes is written. A writer stopped while it
// prints, before it puts its files in place, leaves nothing and ends by
// the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;
using Args = std::vector<std::string>;

// One entry of the build's list of its programs, or of its Python writers.
struct Listed {
  std::string name;
  std::string path;   // the program, or a Python writer's interpreter
  std::string script; // a Python writer's script; "" for a program
};

std::vector<Listed> listedPrograms() {
  std::vector<Listed> programs;
  std::ifstream list(TAVRO_PROGRAM_LIST);
  for (std::string name, path; list >> name >> path;)
    programs.push_back({name, path, ""});
  std::ifstream writers(TAVRO_PYTHON_WRITER_LIST);
  for (std::string name, interpreter, script; writers >> name >> interpreter >> script;)
    programs.push_back({name, interpreter, script});
  return programs;
}

// Where one run of a program happens: the folder it reads its inputs from
// and writes its targets in (compared before and after), a temporary
// folder of its own (which must be empty after), and a folder beside them
// for the state the environment names (registry, runtime folder, logs),
// which is not compared.
struct Scene {
  TempDir dir;
  TempDir tmp;
  TempDir aside;
  std::vector<std::pair<std::string, std::string>> environment;

  std::string at(const std::string &name) const { return dir.file(name); }
  // A file in the folder, made with the bytes (its folders too).
  std::string put(const std::string &name, const std::string &bytes) const {
    fs::create_directories(fs::path(at(name)).parent_path());
    testsupport::write_file(at(name), bytes);
    return at(name);
  }
  std::string listing() const { return testsupport::folder_listing(dir.path().string()); }
};

// Where a writer writes what its command line names.
struct Target {
  // The command line that writes at `at`: a file's path, or a folder
  // writer's folder.
  std::function<Args(Scene &, const std::string &at)> args;
  // A folder writer: a file it writes in the folder, the first it writes,
  // where each kind stands.
  const char *inFolder = nullptr;
  // The usage takes a stream: a device is written in place.
  bool stream = false;
  // It makes a missing folder of its target, and removes it again when it
  // fails: its missing-folder run fails past the file-size limit.
  bool makesFolders = false;
  // A folder writer that is told the name of a file it writes: the command
  // line that writes the file `name` in `folder`. Without it a folder
  // writer writes names of its own, none of 250 bytes.
  std::function<Args(Scene &, const std::string &folder, const std::string &name)> named = {};
  // A command line that writes at `at` and prints on the standard output
  // before it puts a file in place: there a pipe the test has filled holds
  // it, and it is stopped. Without it the writer prints nothing first.
  std::function<Args(Scene &, const std::string &at)> held = {};
};

// How each program is run: the inputs its runs need (made in the scene),
// and the command lines of its rows. A row left empty takes its default.
struct Row {
  const char *name;
  // Inputs and environment of every run.
  std::function<void(Scene &)> prepare = [](Scene &) {};
  // A command line one word longer than the usage takes (empty: the usage
  // takes any number of words).
  std::function<Args(Scene &)> extraWord = {};
  // Runs that print on the standard output (default: --help), each with
  // any file it writes made beforehand by prepare.
  std::vector<std::function<Args(Scene &)>> printing = {};
  // A run that prints on the standard error (default: an unknown option).
  std::function<Args(Scene &)> warning = {};
  // A run that writes past `limit` bytes into files prepare made (none:
  // --help under the limit).
  std::function<Args(Scene &)> writing = {};
  std::uint64_t limit = 100;
  // Resident: the write rows only, each with the status of a run whose
  // streams work.
  bool resident = false;
  // A writer: where it writes (none: it writes no file a command line
  // names).
  Target target = {};
};

constexpr char kUnknownOption[] = "--no-such-option";
constexpr char kExtraWord[] = "one-word-too-many";
constexpr char kEarlier[] = "an earlier file";

// The build's voice and registry, read only.
void buildVoice(Scene &s) {
  s.environment = {{"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY},
                   {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT}};
}

// A display-free Qt and a runtime folder of the scene's own.
void headless(Scene &s) {
  fs::create_directories(s.aside.file("run"));
  fs::permissions(s.aside.file("run"), fs::perms::owner_all);
  s.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"TAVRO_UI", "headless"},
                   {"XDG_RUNTIME_DIR", s.aside.file("run")},
                   {"TAVRO_REGISTRY_DIR", s.aside.file("registry")},
                   {"XDG_CONFIG_HOME", s.aside.file("config")},
                   {"XDG_DATA_HOME", s.aside.file("data")},
                   {"XDG_CACHE_HOME", s.aside.file("cache")},
                   {"TAVRO_EVENTLOG", s.aside.file("events.log")}};
}

const std::string kSource = TAVRO_SOURCE_DIR;

// A program that draws pictures into the folder it is given, where one of
// them was drawn before; first: the first picture it writes. printsFirst:
// it says what it drew before it puts the pictures in place.
Row drawing(const char *name, const char *picture, const char *first, bool makesFolders = false,
            bool printsFirst = false) {
  return {.name = name,
          .prepare =
              [picture](Scene &s) {
                headless(s);
                s.put(std::string("pictures/") + picture, kEarlier);
              },
          .extraWord =
              [](Scene &s) {
                return Args{s.at("pictures"), kExtraWord};
              },
          .writing = [](Scene &s) { return Args{s.at("pictures")}; },
          .target = {.args = [](Scene &, const std::string &at) { return Args{at}; },
                     .inFolder = first,
                     .makesFolders = makesFolders,
                     .held = printsFirst ? [](Scene &, const std::string &at) { return Args{at}; }
                                         : std::function<Args(Scene &, const std::string &)>()}};
}

// The file a writer's command line names, as a Target.
Target writes(std::function<Args(Scene &, const std::string &at)> args, bool stream = false) {
  return {.args = std::move(args), .stream = stream};
}

const std::string kUnicodeData = TAVRO_UNICODE_DATA;

// The dialog's texts for the translation check: the sources and one
// finished translation of them.
void translations(Scene &s) {
  testsupport::write_file(s.aside.file("sources.ts"),
                          "<TS><context><name>D</name><message><source>Hello</source>"
                          "<translation type=\"unfinished\"/></message></context></TS>\n");
  testsupport::write_file(s.aside.file("de.ts"),
                          "<TS><context><name>D</name><message><source>Hello</source>"
                          "<translation>Hallo</translation></message></context></TS>\n");
  s.put("checked.stamp", kEarlier);
}

// tavro-voicebuild's container of the language rules, packed with the
// build's key (it prints what it packed).
Args packLanguageRules(Scene &s) {
  return Args{"pack",
              "--key",
              TAVRO_VOICE_PRIVATE_KEY_FILE,
              "--rules",
              kSource + "/tools/voicebuild/data/lang_en_us.txt",
              "--out",
              s.at("lang_en_us.dat")};
}

Args packLanguageRulesAt(Scene &, const std::string &at) {
  return Args{"pack",
              "--key",
              TAVRO_VOICE_PRIVATE_KEY_FILE,
              "--rules",
              kSource + "/tools/voicebuild/data/lang_en_us.txt",
              "--out",
              at};
}

const Row kRows[] = {
    {.name = "tavro-speak",
     .prepare =
         [](Scene &s) {
           buildVoice(s);
           s.put("speech.wav", kEarlier);
         },
     .extraWord =
         [](Scene &) {
           return Args{"--voices", kExtraWord};
         },
     .printing = {[](Scene &s) {
                    return Args{"-w", s.at("speech.wav"), "--events", "Hello there."};
                  },
                  [](Scene &) { return Args{"--voices"}; }},
     .warning =
         [](Scene &) {
           return Args{"-w", "-", "--events", "Hello there."};
         },
     .writing =
         [](Scene &s) {
           return Args{"-w", s.at("speech.wav"), "Hello there."};
         },
     .limit = 1000,
     .target = {.args =
                    [](Scene &, const std::string &at) {
                      return Args{"-w", at, "Hello there."};
                    },
                .stream = true,
                .held =
                    [](Scene &, const std::string &at) {
                      return Args{"-w", at, "--events", "Hello there."};
                    }}},
    {.name = "tavro-say",
     .prepare = [](Scene &s) { s.put("speech.wav", kEarlier); },
     .printing = {[](Scene &s) {
       return Args{"--out", s.at("speech.wav"), "--events", "Hello there."};
     }},
     .warning =
         [](Scene &) {
           return Args{"--out", "-", "--events", "Hello there."};
         },
     .writing =
         [](Scene &s) {
           return Args{"--out", s.at("speech.wav"), "Hello there."};
         },
     .limit = 1000,
     .target = {.args =
                    [](Scene &, const std::string &at) {
                      return Args{"--out", at, "Hello there."};
                    },
                .stream = true,
                .held =
                    [](Scene &, const std::string &at) {
                      return Args{"--out", at, "--events", "Hello there."};
                    }}},
    {.name = "tavro-settings", .prepare = headless, .extraWord = [](Scene &) { return Args{kExtraWord}; }},
    {.name = "tavro-reg",
     .prepare =
         [](Scene &s) {
           s.environment = {{"TAVRO_REGISTRY_DIR", s.aside.file("registry")}};
           fs::create_directories(s.aside.file("registry"));
           testsupport::RunOptions options;
           options.environment = s.environment;
           RunResult added = testsupport::run_program(
               TAVRO_REG_TOOL, {"add", "HKCU\\Software\\Table", "--value", "v", "--data", "a value"},
               options);
           ASSERT_EQ(added.status, 0) << added.err;
           s.put("table.reg", kEarlier);
         },
     .extraWord =
         [](Scene &) {
           return Args{"query", "HKCU\\Software\\Table", kExtraWord};
         },
     .printing = {[](Scene &) {
       return Args{"query", "HKCU\\Software\\Table"};
     }},
     .writing =
         [](Scene &s) {
           return Args{"export", "HKCU\\Software\\Table", s.at("table.reg")};
         },
     .limit = 10,
     .target = writes(
         [](Scene &, const std::string &at) {
           return Args{"export", "HKCU\\Software\\Table", at};
         },
         true)},
    {.name = "tavro-rundll"},
    {.name = "tavro_localegen",
     .prepare = [](Scene &s) { s.put("rows.cpp", kEarlier); },
     .extraWord =
         [](Scene &s) {
           return Args{s.at("rows.cpp"), kExtraWord};
         },
     .writing = [](Scene &s) { return Args{s.at("rows.cpp")}; },
     .target = writes([](Scene &, const std::string &at) { return Args{at}; })},
    {.name = "tavro_regexgen",
     .prepare =
         [](Scene &s) {
           s.put("patterns.h", kEarlier);
           s.put("patterns.cpp", kEarlier);
         },
     .extraWord = [](Scene &) { return Args{kExtraWord}; },
     .writing =
         [](Scene &s) {
           return Args{"--input",      kSource + "/tools/lexwriter/tests/patterns.txt",
                       "--name",       "patterns",
                       "--output-dir", s.dir.path().string()};
         },
     .target = {.args =
                    [](Scene &, const std::string &at) {
                      return Args{"--input",      kSource + "/tools/lexwriter/tests/patterns.txt",
                                  "--name",       "patterns",
                                  "--output-dir", at};
                    },
                .inFolder = "patterns.h",
                // BASE.cpp, BASE.h beside it.
                .named =
                    [](Scene &, const std::string &folder, const std::string &name) {
                      return Args{"--input",      kSource + "/tools/lexwriter/tests/patterns.txt",
                                  "--name",       name.substr(0, name.size() - 4),
                                  "--output-dir", folder};
                    }}},
    {.name = "tavro-voicekeys",
     .prepare = [](Scene &s) { s.put("public.pem", kEarlier); },
     .extraWord =
         [](Scene &s) {
           return Args{"genkey", s.at("key.pem"), kExtraWord};
         },
     .writing =
         [](Scene &s) {
           return Args{"pubkey", TAVRO_VOICE_PRIVATE_KEY_FILE, s.at("public.pem")};
         },
     .limit = 10,
     .target = writes([](Scene &, const std::string &at) {
       return Args{"pubkey", TAVRO_VOICE_PRIVATE_KEY_FILE, at};
     })},
    {.name = "brena_fixture_gen",
     .prepare =
         [](Scene &s) {
           s.put("fixture.cpp", kEarlier);
           s.put("fixture.vox", kEarlier);
         },
     .writing =
         [](Scene &s) {
           return Args{s.at("fixture.cpp"), s.at("fixture.vox"),
                       kSource + "/voices/en_us_brena/fixture/brena.lex",
                       kSource + "/voices/en_us_brena/fixture/enus_pron.lex"};
         },
     .target = writes([](Scene &s, const std::string &at) {
       return Args{at, s.at("fixture.vox"), kSource + "/voices/en_us_brena/fixture/brena.lex",
                   kSource + "/voices/en_us_brena/fixture/enus_pron.lex"};
     })},
    {.name = "lexwriter_fixture_gen",
     .prepare =
         [](Scene &s) {
           s.put("fixtures/fixture_data.h", kEarlier);
           s.put("fixtures/fixture_data.cpp", kEarlier);
         },
     .extraWord =
         [](Scene &s) {
           return Args{s.at("fixtures"), kExtraWord};
         },
     .writing = [](Scene &s) { return Args{s.at("fixtures")}; },
     .target = {.args = [](Scene &, const std::string &at) { return Args{at}; },
                .inFolder = "fixture_data.h"}},
    {.name = "tavro-voicebuild",
     .prepare = [](Scene &s) { s.put("lang_en_us.dat", kEarlier); },
     .extraWord =
         [](Scene &) {
           return Args{"pack", kExtraWord};
         },
     .printing = {packLanguageRules},
     .writing = packLanguageRules,
     .target = {.args = packLanguageRulesAt, .makesFolders = true, .held = packLanguageRulesAt}},
    {.name = "tavro-pkgsign",
     .prepare =
         [](Scene &s) {
           testsupport::write_file(s.aside.file("payload"), "#!/bin/sh\nexit 0\n");
           testsupport::write_file(s.aside.file("signature.der"), "a signature");
           s.put("package.run", kEarlier);
         },
     .extraWord =
         [](Scene &s) {
           return Args{"attach", s.aside.file("payload"), s.aside.file("signature.der"), s.at("package.run"),
                       kExtraWord};
         },
     .writing =
         [](Scene &s) {
           return Args{"attach", s.aside.file("payload"), s.aside.file("signature.der"), s.at("package.run")};
         },
     .limit = 10,
     .target = writes([](Scene &s, const std::string &at) {
       return Args{"attach", s.aside.file("payload"), s.aside.file("signature.der"), at};
     })},
    {.name = "tavro-respack",
     .prepare =
         [](Scene &s) {
           testsupport::write_file(s.aside.file("lib.manifest"),
                                   "language 1033\n"
                                   "value InternalName TavroCenterResources\n"
                                   "value ProductName TAVRO Pilothub Resources\n"
                                   "value ProductVersion 1.2.3.4\n"
                                   "dictionary dict.xml\n"
                                   "resource IMAGE OkSign ok.png\n");
           testsupport::write_file(s.aside.file("dict.xml"), "<D/>");
           testsupport::write_file(s.aside.file("ok.png"), std::string(1000, 'p'));
           s.put("resources.dll", kEarlier);
         },
     .extraWord =
         [](Scene &s) {
           return Args{s.aside.file("lib.manifest"), s.at("resources.dll"), kExtraWord};
         },
     .writing =
         [](Scene &s) {
           return Args{s.aside.file("lib.manifest"), s.at("resources.dll")};
         },
     .target = writes([](Scene &s, const std::string &at) {
       return Args{s.aside.file("lib.manifest"), at};
     })},
    {.name = "tavro-installhost",
     .extraWord =
         [](Scene &) {
           return Args{"--null-stack", TAVRO_PROCAID, "IsOS64Bit", kExtraWord};
         },
     .printing = {[](Scene &) {
       return Args{TAVRO_PROCAID, "IsOS64Bit"};
     }}},
    drawing("tavro-drawimages", "OkSign.png", "OkSign.png"),
    drawing("pilothub_screenshots", "pilothub_voices_screen.png", "pilothub_voices_screen.png"),
    drawing("manager_ui_screenshots", "popup_info.png", "popup_info.png"),
    drawing("voicedesk_screenshots", "voicedesk_en_settings.png", "voicedesk_en_lexicon_exceptions.png", true,
            true),
    // The build's Python writers.
    {.name = "gen_word_characters.py",
     .prepare = [](Scene &s) { s.put("word_characters.cpp", kEarlier); },
     .extraWord =
         [](Scene &s) {
           return Args{"--unicode-data", kUnicodeData, "--out", s.at("word_characters.cpp"), kExtraWord};
         },
     .writing =
         [](Scene &s) {
           return Args{"--unicode-data", kUnicodeData, "--out", s.at("word_characters.cpp")};
         },
     .target = writes([](Scene &, const std::string &at) {
       return Args{"--unicode-data", kUnicodeData, "--out", at};
     })},
    {.name = "gen_encoding_tables.py",
     .prepare =
         [](Scene &s) {
           s.put("generated/encoding_tables.cpp", kEarlier);
           s.put("generated/include/tavro/sdk/codepage_defined.h", kEarlier);
         },
     .extraWord =
         [](Scene &s) {
           return Args{"--unicode-data", kUnicodeData, "--out-dir", s.at("generated"), kExtraWord};
         },
     .writing =
         [](Scene &s) {
           return Args{"--unicode-data", kUnicodeData, "--out-dir", s.at("generated")};
         },
     .target = {.args =
                    [](Scene &, const std::string &at) {
                      return Args{"--unicode-data", kUnicodeData, "--out-dir", at};
                    },
                .inFolder = "encoding_tables.cpp",
                .makesFolders = true}},
    {.name = "gen_pictures.py",
     .prepare = [](Scene &s) { s.put("pictures/tavro_icon.png", kEarlier); },
     .extraWord =
         [](Scene &s) {
           return Args{s.at("pictures"), kExtraWord};
         },
     .writing = [](Scene &s) { return Args{s.at("pictures")}; },
     .target = {.args = [](Scene &, const std::string &at) { return Args{at}; },
                .inFolder = "tavro_icon.png",
                .makesFolders = true}},
    {.name = "check_translations.py",
     .prepare = translations,
     .writing =
         [](Scene &s) {
           return Args{"--sources", s.aside.file("sources.ts"), "--stamp", s.at("checked.stamp"),
                       s.aside.file("de.ts")};
         },
     .limit = 4,
     .target = writes([](Scene &s, const std::string &at) {
       return Args{"--sources", s.aside.file("sources.ts"), "--stamp", at, s.aside.file("de.ts")};
     })},
    // Its own command line: --help is refused with 254, as is an
    // unknown option; a start whose streams fail goes on.
    {.name = "tavro-pilothub",
     .prepare = headless,
     .printing = {[](Scene &) { return Args{"--help"}; }},
     .warning = [](Scene &) { return Args{"--help"}; },
     .resident = true},
    // Its own command line: every word is a package to run; one that
    // cannot be found is reported and the launcher goes on to its end.
    {.name = "runwarden",
     .prepare =
         [](Scene &s) {
           headless(s);
           s.environment.emplace_back("TAVRO_RUNWARDEN_CONFIG", s.aside.file("no-such.ini"));
         },
     .printing = {[](Scene &s) { return Args{s.aside.file("no-such-package.run")}; }},
     .warning = [](Scene &s) { return Args{s.aside.file("no-such-package.run")}; },
     .resident = true},
};

const Row *rowOf(const std::string &name) {
  for (const Row &row : kRows)
    if (name == row.name)
      return &row;
  return nullptr;
}

// Where a run's standard output or error goes.
enum class Stream { kCaught, kFull, kClosedPipe };

// A run of the program in the scene: its streams as asked, its own
// temporary folder, a limit that only catches a hang, and, when given, a
// file-size limit.
RunResult run(const Listed &program, Scene &scene, const Args &args, Stream out = Stream::kCaught,
              Stream err = Stream::kCaught, std::uint64_t fileSizeLimit = 0) {
  testsupport::RunOptions options;
  options.environment = scene.environment;
  options.environment.emplace_back("TMPDIR", scene.tmp.path().string());
  options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
  std::vector<int> opened;
  auto open = [&](Stream how) {
    if (how == Stream::kFull) {
      opened.push_back(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      return opened.back();
    }
    // A pipe whose reader has gone before the program starts.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return -1;
    ::close(ends[0]);
    opened.push_back(ends[1]);
    return ends[1];
  };
  if (out != Stream::kCaught)
    options.output_fd = open(out);
  if (err != Stream::kCaught)
    options.error_fd = open(err);
  Args line = args;
  if (!program.script.empty())
    line.insert(line.begin(), program.script);
  RunResult r = fileSizeLimit > 0 ? testsupport::run_program_with_file_size_limit(fileSizeLimit, program.path,
                                                                                  line, options)
                                  : testsupport::run_program(program.path, line, options);
  for (int fd : opened)
    ::close(fd);
  return r;
}

// What a run shows when a check fails.
std::string shown(const Args &args, const RunResult &r) {
  std::string line;
  for (const std::string &a : args)
    line += " '" + a + "'";
  return "command line:" + line + "\nstatus " + std::to_string(r.status) +
         (r.timed_out ? " (timed out)" : "") + "\nstandard error: " + r.err;
}

void PrintTo(const Listed &program, std::ostream *out) { *out << program.name; }

std::string testName(const testing::TestParamInfo<Listed> &info) {
  std::string name = info.param.name;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

// A run of the program whose standard output is a pipe the test has
// filled: what it did, whether it was held writing there (a thread of it
// waiting in a write to its standard output), and what its folder held
// then, with the signals it caught then (its SigCgt). A held run is sent
// the signals, one after the other.
struct Stopped {
  platform::ProcessResult result;
  bool held = false;
  bool seen = false; // its threads' system calls could be read
  std::string during;
  std::uint64_t caught = 0; // bit N-1 for signal N
};

// The signals the process catches, from its status.
std::uint64_t caughtSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0)
      return std::strtoull(line.c_str() + 7, nullptr, 16);
  return 0;
}

// Whether a thread of the process waits in a write to its standard output;
// seen tells whether any thread's system call could be read.
bool waitsOnItsOutput(pid_t pid, bool &seen) {
  const std::string writing = std::to_string(SYS_write) + " 0x1 ";
  try {
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::ifstream in(task.path() / "syscall");
      std::string line;
      if (!std::getline(in, line))
        continue;
      seen = true;
      if (line.rfind(writing, 0) == 0)
        return true;
    }
  } catch (const fs::filesystem_error &) { // it has ended
  }
  return false;
}

Stopped runStopped(const Listed &program, Scene &scene, const Args &args,
                   const std::vector<int> &signals = {SIGTERM}) {
  Stopped stopped;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return stopped;
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(ends[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);
  platform::ProcessOptions options;
  options.capture_output = true;
  options.output_fd = ends[1];
  options.environment = scene.environment;
  options.environment.emplace_back("TMPDIR", scene.tmp.path().string());
  options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> over{false};
  options.started = [&pid](pid_t started) { pid = started; };
  Args line = args;
  if (!program.script.empty())
    line.insert(line.begin(), program.script);
  std::thread runner([&] {
    stopped.result = platform::process_run(program.path, line, options);
    over = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + testsupport::run_limit(std::chrono::seconds(120));
  while (!over && std::chrono::steady_clock::now() < deadline) {
    if (pid > 0 && waitsOnItsOutput(pid, stopped.seen)) {
      stopped.held = true;
      stopped.during = scene.listing();
      stopped.caught = caughtSignals(pid);
      for (int signal : signals)
        ::kill(pid, signal);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  runner.join();
  ::close(ends[0]);
  ::close(ends[1]);
  return stopped;
}

class EachProgram : public testing::TestWithParam<Listed> {
protected:
  void SetUp() override {
    row_ = rowOf(GetParam().name);
    ASSERT_NE(row_, nullptr) << GetParam().name
                             << " has no row in kRows: describe the runs it is held to there, or mark it "
                                "with tavro_test_helper() when only tests run it";
  }

  // A fresh scene, prepared for the row's runs.
  std::unique_ptr<Scene> scene() const {
    auto s = std::make_unique<Scene>();
    row_->prepare(*s);
    return s;
  }

  // A run that must fail in a way the program chose, its folders as they
  // were: not ended by a signal or the time limit, nothing left in its
  // temporary folder (but what a run whose streams work leaves there: the
  // manager keeps its downloads in a folder of it), its files as they were.
  // status: the exit status wanted, or -1 for any failure (not 0).
  void expectFailedCleanly(const char *what, Stream out, Stream err, const std::function<Args(Scene &)> &args,
                           int status, std::uint64_t fileSizeLimit = 0,
                           const std::string &leftByRun = "") const {
    std::unique_ptr<Scene> s = scene();
    const std::string before = s->listing();
    Args line = args(*s);
    RunResult r = run(GetParam(), *s, line, out, err, fileSizeLimit);
    SCOPED_TRACE(std::string(what) + "\n" + shown(line, r));
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.status, -1) << "ended by a signal";
    if (status >= 0)
      EXPECT_EQ(r.status, status);
    else
      EXPECT_GT(r.status, 0);
    EXPECT_EQ(s->listing(), before) << "the folder changed";
    EXPECT_EQ(testsupport::folder_listing(s->tmp.path().string()), leftByRun)
        << "left in the temporary folder";
  }

  // A run whose streams work, for a resident program's rows: its status and
  // what it left in its temporary folder.
  struct Baseline {
    int status;
    std::string left;
  };
  Baseline baseline(const std::function<Args(Scene &)> &args) const {
    std::unique_ptr<Scene> s = scene();
    Args line = args(*s);
    RunResult r = run(GetParam(), *s, line);
    EXPECT_NE(r.status, -1) << shown(line, r);
    return {r.status, testsupport::folder_listing(s->tmp.path().string())};
  }
  // The row's expectation: a resident program's baseline, else any failure
  // that leaves nothing (status -1) or the status given.
  Baseline expected(const std::function<Args(Scene &)> &args, int status = -1) const {
    return row_->resident ? baseline(args) : Baseline{status, ""};
  }

  // A run held while it prints and stopped (runStopped), its target where
  // the writer makes folders beneath a missing one, else over an earlier
  // file.
  void expectStoppedCleanly(Scene &s) const {
    const Target &target = row_->target;
    const bool inFolder = target.inFolder != nullptr;
    std::string at = inFolder ? s.at("out") : s.at("written");
    if (target.makesFolders)
      at = s.at(inFolder ? "missing/out" : "missing/written");
    else if (inFolder)
      s.put(std::string("out/") + target.inFolder, kEarlier);
    else
      s.put("written", kEarlier);
    const Args line = target.held(s, at);
    const std::string before = s.listing();
    Stopped stopped = runStopped(GetParam(), s, line);
    RunResult shownResult;
    shownResult.status = stopped.result.end == platform::ProcessEnd::kExited ? stopped.result.exit_code : -1;
    shownResult.err = stopped.result.err;
    SCOPED_TRACE(shown(line, shownResult));
    TAVRO_REQUIRE(stopped.held || stopped.seen,
                  "the system calls of a program's threads (/proc/PID/task/*/syscall)");
    ASSERT_TRUE(stopped.held) << "it never waited to print";
    EXPECT_NE(stopped.during, before) << "nothing staged or made when it was stopped";
    EXPECT_EQ(stopped.result.end, platform::ProcessEnd::kSignaled);
    EXPECT_EQ(stopped.result.signal, SIGTERM);
    EXPECT_EQ(s.listing(), before) << "the folder changed";
    EXPECT_EQ(testsupport::folder_listing(s.tmp.path().string()), "") << "left in the temporary folder";
  }

  const Row *row_ = nullptr;
};

std::function<Args(Scene &)> fixed(Args args) {
  return [args](Scene &) { return args; };
}

TEST_P(EachProgram, KeepsTheRulesOfACommand) {
  const Row &row = *row_;
  std::vector<std::function<Args(Scene &)>> printing = row.printing;
  if (printing.empty())
    printing.push_back(fixed({"--help"}));
  std::function<Args(Scene &)> warning = row.warning ? row.warning : fixed({kUnknownOption});

  if (!row.resident) {
    {
      std::unique_ptr<Scene> s = scene();
      RunResult help = run(GetParam(), *s, {"--help"});
      SCOPED_TRACE(shown({"--help"}, help));
      EXPECT_EQ(help.status, 0);
      EXPECT_NE(help.out.find("usage"), std::string::npos) << help.out;
      EXPECT_EQ(help.err, "");
    }
    {
      std::unique_ptr<Scene> s = scene();
      RunResult full = run(GetParam(), *s, {"--help"}, Stream::kFull);
      SCOPED_TRACE(shown({"--help"}, full) + "(standard output on /dev/full)");
      EXPECT_EQ(full.status, 1);
      EXPECT_NE(full.err.find("the standard output cannot be written: No space left on device"),
                std::string::npos);
    }
    for (const auto &[what, args] : {std::pair{"an unknown option", fixed({kUnknownOption})},
                                     std::pair{"a word too many", row.extraWord}}) {
      if (!args)
        continue;
      std::unique_ptr<Scene> s = scene();
      const std::string before = s->listing();
      Args line = args(*s);
      RunResult r = run(GetParam(), *s, line);
      SCOPED_TRACE(std::string(what) + "\n" + shown(line, r));
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(line.back()), std::string::npos) << "the refusal names it";
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(s->listing(), before);
    }
  }

  for (const std::function<Args(Scene &)> &args : printing) {
    Baseline wanted = expected(args);
    expectFailedCleanly("the standard output on /dev/full", Stream::kFull, Stream::kCaught, args,
                        wanted.status, 0, wanted.left);
    expectFailedCleanly("the standard output on a pipe whose reader has gone", Stream::kClosedPipe,
                        Stream::kCaught, args, wanted.status, 0, wanted.left);
  }
  Baseline wanted = expected(warning);
  expectFailedCleanly("the standard error on a pipe whose reader has gone", Stream::kCaught,
                      Stream::kClosedPipe, warning, wanted.status, 0, wanted.left);

  TAVRO_REQUIRE(!testsupport::find_program("/usr/bin/prlimit").empty(), "program /usr/bin/prlimit");
  if (row.writing) {
    wanted = expected(row.writing, 1);
    expectFailedCleanly("past the file-size limit", Stream::kCaught, Stream::kCaught, row.writing,
                        wanted.status, row.limit, wanted.left);
  } else {
    // Nothing to write into a file: the limit changes nothing.
    wanted = expected(printing.front(), 0);
    std::unique_ptr<Scene> s = scene();
    Args line = printing.front()(*s);
    RunResult r = run(GetParam(), *s, line, Stream::kCaught, Stream::kCaught, row.limit);
    EXPECT_EQ(r.status, wanted.status) << "under a file-size limit\n" << shown(line, r);
  }
}

// What stands at a writer's target, each in a run of its own.
enum class Kind {
  kFifo,
  kFolder,
  kLink,
  kMissingFolder,
  kEmptyWord,
  kLongNameNew,
  kLongNameOver,
  kDevice,
  kSlashAfterAFile,
  kSlashAfterNothing,
  kStopped
};

const struct KindRow {
  Kind kind;
  const char *name;
  const char *said; // what the refusal says; null for a run that succeeds
} kKinds[] = {
    {Kind::kFifo, "a named pipe", "named pipe"},
    {Kind::kFolder, "a folder", "is a folder"},
    {Kind::kLink, "a symbolic link", "is a symbolic link"},
    {Kind::kMissingFolder, "a missing folder", "a folder on its path is missing"},
    {Kind::kEmptyWord, "an empty word", "an empty word"},
    {Kind::kLongNameNew, "a new name of 250 bytes", nullptr},
    {Kind::kLongNameOver, "a name of 250 bytes over an earlier file", nullptr},
    {Kind::kDevice, "a character device", "is a character device"},
    {Kind::kSlashAfterAFile, "a file's name with a \"/\" after it", "is not a folder"},
    {Kind::kSlashAfterNothing, "a missing name with a \"/\" after it", "a folder on its path is missing"},
    {Kind::kStopped, "stopped while it prints", nullptr},
};

// Run in a mount namespace of its own with "/" read-only there, from the
// scene's folder: a writer that took an empty word for the working folder
// or for "/" can write into neither the machine's "/" nor anywhere else on
// it.
constexpr char kReadOnlyRoot[] = "mount --make-rprivate / && mount -o remount,bind,ro /";

std::string unshareProgram() { return testsupport::find_program("/usr/bin/unshare"); }

// Whether this process can make such a namespace (as root).
bool readOnlyRootAvailable() {
  static const bool available = [] {
    if (unshareProgram().empty())
      return false;
    RunResult r = testsupport::run_program(
        unshareProgram(), {"--mount", "/bin/sh", "-c", std::string(kReadOnlyRoot) + " && exit 42"});
    return r.status == 42;
  }();
  return available;
}

RunResult runWithRootReadOnly(const Listed &program, Scene &scene, const Args &args) {
  testsupport::RunOptions options;
  options.environment = scene.environment;
  options.environment.emplace_back("TMPDIR", scene.tmp.path().string());
  options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
  Args line = {"--mount",
               "/bin/sh",
               "-c",
               std::string(kReadOnlyRoot) + " && cd \"$0\" && exec \"$@\"",
               scene.dir.path().string(),
               program.path};
  if (!program.script.empty())
    line.push_back(program.script);
  line.insert(line.end(), args.begin(), args.end());
  return testsupport::run_program(unshareProgram(), line, options);
}

// Each kind at the writer's target (for a folder writer, at the name of a
// file it writes): a named pipe, a folder, a link, a device of the test's
// own (c 1 3, as /dev/null), none of them replaced, written through or
// changed, and the refusal naming it; a device is written in place where
// the usage takes a stream. A missing folder is named and none is made (a
// writer that makes its folders makes none that stays when it fails); an
// empty word is refused; a name of 250 bytes is written, new and over an
// earlier file; a file's name, or a missing one, with a "/" after it is
// named as no folder. Nothing is left beside the target or in the
// temporary folder. A writer that prints before it puts its files in place, held
// there by a full pipe with its files staged and its folders made, and
// stopped with SIGTERM, ends by the signal with its target (or the file
// it writes in its folder) as it was, no temporary file, no folder it made
// and nothing in its temporary folder.
TEST_P(EachProgram, KeepsTheSharedWritersRules) {
  const Row &row = *row_;
  const Target &target = row.target;
  if (!target.args) {
    EXPECT_FALSE(row.writing) << GetParam().name << " writes a file: describe its target in its row";
    return;
  }
  bool deviceMade = true;
  bool namespaceMade = true;
  for (const KindRow &k : kKinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<Scene> s = scene();
    const bool inFolder = target.inFolder != nullptr;
    const std::string folder = s->at("out");
    std::string at = inFolder ? folder : s->at("written");
    if (inFolder && k.kind != Kind::kMissingFolder)
      fs::create_directories(folder);
    // Where the kind stands.
    std::string spot = inFolder ? folder + "/" + target.inFolder : at;
    bool longName = false;
    switch (k.kind) {
    case Kind::kFifo:
      ASSERT_EQ(::mkfifo(spot.c_str(), 0600), 0);
      break;
    case Kind::kFolder:
      fs::create_directories(spot);
      testsupport::write_file(spot + "/kept", kEarlier);
      break;
    case Kind::kLink:
      s->put("linked", kEarlier);
      ASSERT_EQ(::symlink(s->at("linked").c_str(), spot.c_str()), 0);
      break;
    case Kind::kMissingFolder:
      at = s->at(inFolder ? "missing/out" : "missing/written");
      break;
    case Kind::kEmptyWord:
      at = "";
      break;
    case Kind::kLongNameNew:
    case Kind::kLongNameOver:
      if (inFolder && !target.named)
        continue; // it writes names of its own
      longName = true;
      spot = (inFolder ? folder : s->dir.path().string()) + "/" + std::string(246, 'n') + ".cpp";
      at = spot;
      if (k.kind == Kind::kLongNameOver)
        testsupport::write_file(spot, kEarlier);
      break;
    case Kind::kDevice:
      if (::mknod(spot.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        deviceMade = false;
        continue;
      }
      break;
    case Kind::kSlashAfterAFile:
    case Kind::kSlashAfterNothing:
      if (inFolder)
        continue; // the name it is given is a folder's
      if (k.kind == Kind::kSlashAfterAFile)
        s->put("written", kEarlier);
      at += "/";
      break;
    case Kind::kStopped:
      if (target.held)
        expectStoppedCleanly(*s);
      continue;
    }
    const Args line = longName && inFolder ? target.named(*s, folder, fs::path(spot).filename().string())
                                           : target.args(*s, at);
    const std::string before = s->listing();
    const bool makingFails = k.kind == Kind::kMissingFolder && target.makesFolders;
    RunResult r;
    if (k.kind == Kind::kEmptyWord) {
      if (!readOnlyRootAvailable()) {
        namespaceMade = false;
        continue;
      }
      r = runWithRootReadOnly(GetParam(), *s, line);
    } else {
      r = run(GetParam(), *s, line, Stream::kCaught, Stream::kCaught, makingFails ? row.limit : 0);
    }
    SCOPED_TRACE(shown(line, r));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(testsupport::folder_listing(s->tmp.path().string()), "") << "left in the temporary folder";
    if (longName) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(testsupport::kind_of(spot), "file");
      if (testsupport::kind_of(spot) == "file") {
        EXPECT_NE(testsupport::read_file(spot), kEarlier);
      }
      for (const auto &entry : fs::recursive_directory_iterator(s->dir.path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left beside it: " << entry.path();
      }
      continue;
    }
    const bool inPlace = k.kind == Kind::kDevice && target.stream;
    if (inPlace) {
      EXPECT_EQ(r.status, 0) << "a device the usage takes is written in place";
    } else if (k.kind == Kind::kEmptyWord) {
      EXPECT_EQ(r.status, 2);
    } else if (makingFails) {
      EXPECT_GT(r.status, 0) << "past the file-size limit";
    } else {
      EXPECT_EQ(r.status, 1);
    }
    if (!inPlace && !makingFails) {
      EXPECT_NE(r.err.find(k.said), std::string::npos) << "the refusal names it";
    }
    EXPECT_EQ(s->listing(), before) << "the folder changed";
  }
  TAVRO_REQUIRE(deviceMade, "a device node of the test's own (mknod c 1 3, as root)");
  TAVRO_REQUIRE(namespaceMade, "a private mount namespace with / read-only (unshare --mount, as root)");
}

INSTANTIATE_TEST_SUITE_P(Programs, EachProgram, testing::ValuesIn(listedPrograms()), testName);

// The list holds what the build makes: the shipped commands and the
// build's writers among them, and no test program.
TEST(ProgramList, HoldsTheCommandsAndWritersAndNoTest) {
  std::map<std::string, std::string> listed;
  for (const Listed &program : listedPrograms())
    listed[program.name] = program.path;
  ASSERT_FALSE(listed.empty()) << TAVRO_PROGRAM_LIST;
  for (const char *name : {"tavro-speak", "tavro-reg", "tavro-pilothub", "runwarden", "tavro_localegen",
                           "tavro-drawimages", "tavro-voicebuild"})
    EXPECT_EQ(listed.count(name), 1u) << name;
  for (const auto &[name, path] : listed) {
    EXPECT_TRUE(fs::is_regular_file(path)) << name << ": " << path;
    EXPECT_EQ(name.find("_tests"), std::string::npos) << name;
    EXPECT_NE(name.rfind("fuzz_", 0), 0u) << name;
  }
}

// The build's Python writers have a list of their own, each with the
// interpreter the build runs it with and its script.
TEST(ProgramList, HoldsThePythonWriters) {
  std::map<std::string, Listed> listed;
  for (const Listed &program : listedPrograms())
    if (!program.script.empty())
      listed[program.name] = program;
  ASSERT_FALSE(listed.empty()) << TAVRO_PYTHON_WRITER_LIST;
  for (const char *name :
       {"gen_word_characters.py", "gen_encoding_tables.py", "gen_pictures.py", "check_translations.py"})
    EXPECT_EQ(listed.count(name), 1u) << name;
  for (const auto &[name, program] : listed) {
    EXPECT_EQ(::access(program.path.c_str(), X_OK), 0) << name << ": " << program.path;
    EXPECT_TRUE(fs::is_regular_file(program.script)) << name << ": " << program.script;
    EXPECT_EQ(fs::path(program.script).filename().string(), name);
  }
}

// tavro-voicekeys genkey makes the private key for its owner only, whatever
// the mode of the file it replaces: the shared writer keeps a replaced
// file's mode, and the key says it must not.
TEST(PrivateKey, IsForItsOwnerOnlyWhateverItReplaces) {
  std::string voicekeys;
  for (const Listed &program : listedPrograms())
    if (program.name == "tavro-voicekeys")
      voicekeys = program.path;
  ASSERT_FALSE(voicekeys.empty()) << "tavro-voicekeys is not in " << TAVRO_PROGRAM_LIST;
  TempDir dir;
  const std::string key = dir.file("key.pem");
  testsupport::write_file(key, kEarlier);
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  RunResult r = testsupport::run_program(voicekeys, {"genkey", key});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::mode_of(key), 0600u);
  EXPECT_NE(testsupport::read_file(key).find("PRIVATE KEY"), std::string::npos);
  r = testsupport::run_program(voicekeys, {"genkey", dir.file("new.pem")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::mode_of(dir.file("new.pem")), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// The path of the listed program of that name; "" when there is none.
std::string listedPath(const std::string &name) {
  for (const Listed &program : listedPrograms())
    if (program.name == name)
      return program.path;
  return "";
}

// A writer whose command line names several files to write refuses one
// file named twice (by two spellings of one folder, or through a link to
// it) as a wrong command line, before it stages anything: exit status 2
// with its usage, nothing written, the earlier file at the target kept.
// Two hard links of one file are two names: both are written.
TEST(OneFileNamedTwice, IsAWrongCommandLine) {
  const std::string pkgsign = listedPath("tavro-pkgsign");
  const std::string fixtureGen = listedPath("brena_fixture_gen");
  ASSERT_FALSE(pkgsign.empty()) << "tavro-pkgsign is not in " << TAVRO_PROGRAM_LIST;
  ASSERT_FALSE(fixtureGen.empty()) << "brena_fixture_gen is not in " << TAVRO_PROGRAM_LIST;
  const std::string lexicons = kSource + "/voices/en_us_brena/fixture/";
  const struct Case {
    const char *name;
    std::string program;
    Args args;           // run in the folder that holds d, l (a link to d) and package.run
    const char *refused; // the line that names the two, after the program's name; "" when it runs
  } cases[] = {
      {"tavro-pkgsign",
       pkgsign,
       {"detach", "package.run", "out", "./out"},
       "detach: out and ./out name one file"},
      {"tavro-pkgsign",
       pkgsign,
       {"detach", "package.run", "d/out", "l/out"},
       "detach: d/out and l/out name one file"},
      {"brena_fixture_gen",
       fixtureGen,
       {"d/out", "l/./out", lexicons + "brena.lex", lexicons + "enus_pron.lex"},
       "d/out and l/./out name one file"},
      {"tavro-pkgsign", pkgsign, {"detach", "package.run", "d/out", "d/hard"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.args[c.args.size() - 2] + " " + c.args.back());
    TempDir dir;
    fs::create_directory(dir.file("d"));
    ASSERT_EQ(::symlink("d", dir.file("l").c_str()), 0);
    testsupport::write_file(dir.file("payload"), "#!/bin/sh\nexit 0\n");
    testsupport::write_file(dir.file("signature.der"), "a signature");
    RunResult attached = testsupport::run_program(
        pkgsign, {"attach", dir.file("payload"), dir.file("signature.der"), dir.file("package.run")});
    ASSERT_EQ(attached.status, 0) << attached.err;
    for (const char *target : {"out", "d/out"})
      testsupport::write_file(dir.file(target), kEarlier);
    ASSERT_EQ(::link(dir.file("d/out").c_str(), dir.file("d/hard").c_str()), 0);
    const std::string before = testsupport::folder_listing(dir.path().string());
    Args line{"-c", "cd \"$0\" && exec \"$@\"", dir.path().string(), c.program};
    line.insert(line.end(), c.args.begin(), c.args.end());
    testsupport::RunOptions options;
    options.environment.emplace_back("TMPDIR", dir.path().string());
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(120));
    const RunResult r = testsupport::run_program("/bin/sh", line, options);
    if (*c.refused == '\0') {
      EXPECT_EQ(r.status, 0) << shown(c.args, r);
      EXPECT_EQ(testsupport::read_file(dir.file("d/out")), "#!/bin/sh\nexit 0\n");
      EXPECT_EQ(testsupport::read_file(dir.file("d/hard")), "a signature");
      continue;
    }
    EXPECT_EQ(r.status, 2) << shown(c.args, r);
    EXPECT_EQ(r.err.rfind(c.name + std::string(": ") + c.refused + "\nusage: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testsupport::folder_listing(dir.path().string()), before) << "written";
  }
}

// The path of a program the list names that is a Python writer; "" when
// there is none.
std::string pythonWriter() {
  std::string python;
  for (const Listed &program : listedPrograms())
    if (!program.script.empty())
      python = program.path;
  return python;
}

// The Python writers' shared writer (cmake/staged_files.py) under a stop: a
// writer of the test's own stages a file over an earlier one and one in
// folders it makes, and prints; held there by a full pipe and sent the
// signal, it leaves nothing, its target as it was, and ends by the signal.
// A signal it was started with ignored stays so.
TEST(PythonWriters, AStoppedRunLeavesNothingAndEndsByTheSignal) {
  const std::string python = pythonWriter();
  ASSERT_FALSE(python.empty()) << "no Python writer in " << TAVRO_PYTHON_WRITER_LIST;
  const struct Case {
    const char *why;
    std::vector<int> sent;
    const char *ignored; // a trap's name for the signal the writer starts with ignored
    int endedBy;
    std::vector<int> caught; // the stop signals it catches while staged
  } cases[] = {
      {"SIGTERM", {SIGTERM}, "", SIGTERM, {SIGTERM, SIGINT, SIGHUP}},
      {"SIGINT", {SIGINT}, "", SIGINT, {SIGTERM, SIGINT, SIGHUP}},
      {"SIGHUP", {SIGHUP}, "", SIGHUP, {SIGTERM, SIGINT, SIGHUP}},
      {"a SIGINT ignored at the start (a background job) does not stop it; a SIGTERM after it does",
       {SIGINT, SIGTERM},
       "INT",
       SIGTERM,
       {SIGTERM, SIGHUP}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    testsupport::write_file(s.aside.file("writer.py"), R"(import sys
sys.path.insert(0, sys.argv[1])
import staged_files


def main(outputs):
    outputs.make_folder(sys.argv[2] + "/made/deeper")
    outputs.stage(sys.argv[2] + "/target", "new")
    outputs.stage(sys.argv[2] + "/made/deeper/new", "new")
    print("staged")
    outputs.commit()


staged_files.run("writer.py", main)
)");
    s.put("target", kEarlier);
    const std::string before = s.listing();
    const Listed shell{"writer.py", "/bin/sh", ""};
    const Args line = {"-c",
                       (*c.ignored != '\0' ? std::string("trap '' ") + c.ignored + "; " : std::string()) +
                           "exec \"$0\" \"$@\"",
                       python,
                       s.aside.file("writer.py"),
                       kSource + "/cmake",
                       s.dir.path().string()};
    Stopped stopped = runStopped(shell, s, line, c.sent);
    SCOPED_TRACE("standard error: " + stopped.result.err);
    TAVRO_REQUIRE(stopped.held || stopped.seen,
                  "the system calls of a program's threads (/proc/PID/task/*/syscall)");
    ASSERT_TRUE(stopped.held) << "it never waited to print";
    EXPECT_NE(stopped.during.find("/.target."), std::string::npos) << stopped.during;
    EXPECT_NE(stopped.during.find("/made/deeper/.new."), std::string::npos) << stopped.during;
    std::uint64_t wanted = 0;
    for (int signal : c.caught)
      wanted |= std::uint64_t{1} << (signal - 1);
    constexpr std::uint64_t kStops = 1u << (SIGTERM - 1) | 1u << (SIGINT - 1) | 1u << (SIGHUP - 1);
    EXPECT_EQ(stopped.caught & kStops, wanted) << "the stop signals it catches while staged";
    EXPECT_EQ(stopped.result.end, platform::ProcessEnd::kSignaled);
    EXPECT_EQ(stopped.result.signal, c.endedBy);
    EXPECT_EQ(s.listing(), before) << "left behind";
    EXPECT_EQ(testsupport::folder_listing(s.tmp.path().string()), "") << "left in the temporary folder";
  }
}

// A Python writer of the test's own (script, its source written into the
// scene's aside folder), run with the shared writer's folder and the
// words given, its temporary folder the scene's.
platform::ProcessResult runPythonWriter(Scene &s, const char *script, const Args &words) {
  const std::string python = pythonWriter();
  EXPECT_FALSE(python.empty()) << "no Python writer in " << TAVRO_PYTHON_WRITER_LIST;
  testsupport::write_file(s.aside.file("writer.py"), script);
  platform::ProcessOptions options;
  options.capture_output = true;
  options.environment = {{"TMPDIR", s.tmp.path().string()}};
  options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(60));
  Args args = {s.aside.file("writer.py"), kSource + "/cmake"};
  args.insert(args.end(), words.begin(), words.end());
  return platform::process_run(python, args, options);
}

// The names in a folder, sorted.
Args namesIn(const fs::path &folder) {
  Args names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The Python writers' set of files (Outputs.commit) goes in place together:
// a writer of the test's own stages three files over earlier ones and is
// stopped from a hook of its own (os.fsync and os.rename wrapped): after
// the last sync every target stays as it was, between the first and the
// last rename every target is new, and it ends by the signal with nothing
// staged left and nothing said (SIGINT as SIGTERM and SIGHUP). A named pipe
// at the third target puts none in place and is named; one swapped in once
// the renames have begun is named with the targets already new.
TEST(PythonWriters, ASetGoesInPlaceTogether) {
  const struct Case {
    const char *why;
    const char *how;   // what the writer does, below
    int signal;        // the stop it sends itself and ends by; 0: none, it exits with status 1
    const char *after; // the three targets: "old", "new", or a pipe at the third
    const char *already;
  } cases[] = {
      {"SIGTERM after the last sync", "stop-synced", SIGTERM, "old a|old b|old c", nullptr},
      {"SIGTERM between the first and the last rename", "stop-renamed", SIGTERM, "new a|new b|new c",
       nullptr},
      {"SIGINT between the first and the last rename", "stop-renamed", SIGINT, "new a|new b|new c", nullptr},
      {"SIGHUP between the first and the last rename", "stop-renamed", SIGHUP, "new a|new b|new c", nullptr},
      {"a named pipe at the third target", "pipe", 0, "old a|old b|fifo", ""},
      {"a named pipe swapped in at the third target after the first rename", "pipe-renamed", 0,
       "new a|new b|fifo", "a, b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    for (const char *name : {"a", "b", "c"})
      s.put(name, std::string("old ") + name);
    platform::ProcessResult r = runPythonWriter(s, R"(import os
import sys
sys.path.insert(0, sys.argv[1])
import staged_files

folder, how, stop = sys.argv[2], sys.argv[3], int(sys.argv[4])
real_fsync, real_rename = os.fsync, os.rename
syncs = []
renames = []


def fsync(fd):
    real_fsync(fd)
    syncs.append(fd)
    if how == "stop-synced" and len(syncs) == 3:
        os.kill(os.getpid(), stop)


def rename(*args, **kwargs):
    real_rename(*args, **kwargs)
    renames.append(args)
    if len(renames) == 1 and how == "stop-renamed":
        os.kill(os.getpid(), stop)
    if len(renames) == 1 and how == "pipe-renamed":
        os.unlink(folder + "/c")
        os.mkfifo(folder + "/c")


os.fsync, os.rename = fsync, rename


def main(outputs):
    for name in ("a", "b", "c"):
        outputs.stage(folder + "/" + name, "new " + name)
    if how == "pipe":
        os.unlink(folder + "/c")
        os.mkfifo(folder + "/c")
    outputs.commit()


staged_files.run("writer.py", main)
)",
                                                {s.dir.path().string(), c.how, std::to_string(c.signal)});
    SCOPED_TRACE("standard error: " + r.err);
    if (c.signal != 0) {
      EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled);
      EXPECT_EQ(r.signal, c.signal);
      EXPECT_EQ(r.err, "") << "a stop says nothing";
    } else {
      EXPECT_EQ(r.end, platform::ProcessEnd::kExited);
      EXPECT_EQ(r.exit_code, 1);
      std::string said = "writer.py: " + s.at("c") +
                         ": cannot be written: was replaced by something else while it was written";
      if (*c.already != '\0')
        said += "; already new: " + s.at("a") + ", " + s.at("b");
      EXPECT_EQ(r.err, said + "\n");
    }
    std::string after;
    for (const char *name : {"a", "b", "c"}) {
      const std::string kind = testsupport::kind_of(s.at(name));
      after += (after.empty() ? "" : "|") + (kind == "file" ? testsupport::read_file(s.at(name)) : kind);
    }
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(namesIn(s.dir.path()), (Args{"a", "b", "c"})) << "something staged is left";
    EXPECT_EQ(testsupport::folder_listing(s.tmp.path().string()), "") << "left in the temporary folder";
  }
}

// A stop that comes between the close of one of a target's folders and
// the descriptor of the next taking its place (as root the writer walks
// the folders one by one) closes nothing twice: a writer of the test's own
// stages one file, then sends itself the signal from a hook (os.close
// wrapped) once the first folder of the second file's path is closed. It
// ends by the signal, saying nothing, every target as it was and nothing
// staged left.
TEST(PythonWriters, AStopBetweenOneFolderAndTheNextEndsByTheSignal) {
  TAVRO_REQUIRE(::geteuid() == 0, "root: only a writer run as root walks its target's folders one by one");
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(stop));
    Scene s;
    s.put("a", "old a");
    s.put("b", "old b");
    const std::string before = s.listing();
    platform::ProcessResult r = runPythonWriter(s, R"(import os
import stat
import sys
sys.path.insert(0, sys.argv[1])
import staged_files

folder, stop = sys.argv[2], int(sys.argv[3])
real_close = os.close
armed = False


def close(fd):
    global armed
    folder_closed = stat.S_ISDIR(os.fstat(fd).st_mode)
    real_close(fd)
    if armed and folder_closed:
        armed = False
        print("the stop is sent", file=sys.__stdout__, flush=True)
        os.kill(os.getpid(), stop)


os.close = close


def main(outputs):
    global armed
    outputs.stage(folder + "/a", "new a")
    armed = True
    outputs.stage(folder + "/b", "new b")
    outputs.commit()


staged_files.run("writer.py", main)
)",
                                                {s.dir.path().string(), std::to_string(stop)});
    SCOPED_TRACE("standard error: " + r.err);
    EXPECT_EQ(r.out, "the stop is sent\n") << "the hook never ran";
    EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled);
    EXPECT_EQ(r.signal, stop);
    EXPECT_EQ(r.err, "") << "a stop says nothing";
    EXPECT_EQ(s.listing(), before) << "a target changed, or something staged is left";
    EXPECT_EQ(testsupport::folder_listing(s.tmp.path().string()), "") << "left in the temporary folder";
  }
}

// A set that names one file twice (one folder, however its path reaches
// it, and one name) is refused before any target is replaced, the message
// naming both targets; two hard links of one file, and one name in two
// folders, are two files.
TEST(PythonWriters, ASetNamingOneFileTwiceIsRefused) {
  const struct Case {
    const char *why;
    Args targets;      // relative to the scene's folder, in the order staged
    const char *twice; // the target refused, naming the one before it ("": written)
    const char *first;
  } cases[] = {
      {"one path twice", {"a", "d/x", "d/x"}, "d/x", "d/x"},
      {"one folder through a link to it", {"a", "d/x", "l/x"}, "l/x", "d/x"},
      {"one folder through its own parent", {"d/x", "a", "d/../d/x"}, "d/../d/x", "d/x"},
      {"two hard links of one file", {"a", "d/x", "d/y"}, "", ""},
      {"one name in two folders", {"a", "d/x", "e/x"}, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    s.put("a", "old");
    s.put("d/x", "old");
    s.put("e/x", "old");
    ASSERT_EQ(::link(s.at("d/x").c_str(), s.at("d/y").c_str()), 0);
    fs::create_directory_symlink("d", s.at("l"));
    const std::string before = s.listing();
    Args words;
    for (const std::string &target : c.targets)
      words.push_back(s.at(target));
    platform::ProcessResult r = runPythonWriter(s, R"(import sys
sys.path.insert(0, sys.argv[1])
import staged_files


def main(outputs):
    for target in sys.argv[2:]:
        outputs.stage(target, "new")
    outputs.commit()


staged_files.run("writer.py", main)
)",
                                                words);
    SCOPED_TRACE("standard error: " + r.err);
    EXPECT_EQ(r.end, platform::ProcessEnd::kExited);
    if (*c.twice != '\0') {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "writer.py: " + s.at(c.twice) + ": cannot be written: is the same file as " +
                           s.at(c.first) + "\n");
      EXPECT_EQ(s.listing(), before) << "a target changed, or something staged is left";
    } else {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      for (const std::string &target : c.targets)
        EXPECT_EQ(testsupport::read_file(s.at(target)), "new") << target;
      EXPECT_EQ(namesIn(s.dir.path() / "d"), (Args{"x", "y"})) << "something staged is left";
    }
    EXPECT_EQ(testsupport::folder_listing(s.tmp.path().string()), "") << "left in the temporary folder";
  }
}

} // namespace
