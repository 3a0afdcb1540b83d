// InstallVoice and UninstallVoice run by tavro-rundll in the engine library,
// each on a fresh registry, checked by the log's last line and the
// registry's export.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "tavro/platform/text.h"
#include "tavro/sapi_install/voice_installer.h"
#include "tavro/sdk/instance.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/install_tree.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/sapi_fixture.h"
#include "tavro/testsupport/symbols.h"
#include "tavro/testsupport/wait.h"
#include "tavro/voicekeys/voicepack.h"

namespace {

using namespace sapitest;
using namespace platform;
namespace fs = std::filesystem;
using testsupport::write_file;

constexpr char kVoxFile[] = "vox_xx_tv_testa22v";
constexpr char kLibrary[] = "libvoice_xx_tv_testa.so";
constexpr char kLexicon[] = "voices/testa22.lex";
constexpr char kIni[] = "[voice_params_reg_sz]\r\n"
                        "Language=409\r\n"
                        "[voice_params_reg_dword]\r\n"
                        "quality=5\r\n"
                        "[voice_params_reg_multi_sz]\r\n"
                        "GlobalPLS=a.pls;b.pls\r\n"
                        "[voice_info_en]\r\n"
                        "Age=Adult\r\n"
                        "Gender=Female\r\n"
                        "Language=409\r\n"
                        "Name=TAVRO 2 Testa\r\n"
                        "Name2=TAVRO 2 Testa 16kHz\r\n";

// The keys a speech platform and the product's earlier installations leave:
// the class root, the voice tokens and the product folder (32-bit view).
constexpr char kSeedExport[] = "[HKEY_CLASSES_ROOT]\n\n"
                               "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
                               "[HKEY_CURRENT_USER]\n\n"
                               "[HKEY_LOCAL_MACHINE]\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software]\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft]\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Speech]\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Speech\\Voices]\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Speech\\Voices\\Tokens]\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node]\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\TAVRO]\n\n";

// The records of a "WSAPI" installation below the seed's keys, as the
// fixture data/voice_export.reg holds them for any voice: {INSTALL} is the
// installation folder and {CLSID} the voice's class id, as maskedExport
// writes them; the rest is the voice's.
struct ExportedVoice {
  std::string engine;  // the engine library's path
  std::string key;     // the voice's key name
  std::string display; // its token's display name
  std::string name;    // its Name attribute
  std::string data;    // its unit database file
  std::string library; // its voice library file
  std::string values;  // the lines that end its TAVRO key
};

std::string expectedExport(const ExportedVoice &v) {
  std::string text = testsupport::read_file(TAVRO_TEST_SOURCE_DIR "/data/voice_export.reg");
  const std::pair<const char *, const std::string *> fields[] = {
      {"<ENGINE>", &v.engine}, {"<KEY>", &v.key},         {"<DISPLAY>", &v.display}, {"<NAME>", &v.name},
      {"<DATA>", &v.data},     {"<LIBRARY>", &v.library}, {"<VALUES>", &v.values}};
  for (const auto &[mark, value] : fields)
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value->size()))
      text.replace(at, std::strlen(mark), *value);
  return text;
}

// The test voice, its engine library masked as {ENGINE}.
const ExportedVoice kTestVoice = {
    "{ENGINE}",
    "testa22",
    "TAVRO 2 Testa 16kHz",
    "TAVRO 2 Testa",
    "vox_xx_tv_testa22v",
    "libvoice_xx_tv_testa.so",
    "\"quality\"=dword:00000005\n\"GlobalPLS\"=multi:\"a.pls\",\"b.pls\",\"\"\n"};

// The table cases below change the fixture's files and registry through it.
class Installer : public SapiTest {
public:
  using SapiTest::logs;
  using SapiTest::root;

protected:
  void SetUp() override {
    SapiTest::SetUp();
    languageLexicon = voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE,
                                           voicekeys::build_body({{"prm_lexicon", "hello hi\n"}}));
    // Run by root, the library host loads only code below the install root.
    fs::create_directories(root.file("lib"));
    fs::copy_file(TAVRO_SAPI5, engine);
    fresh();
  }

  // A fresh registry holding the seed's keys, the installation folder of
  // the test voice as the set-up leaves it, and no log.
  void fresh() {
    freshHive();
    fs::remove_all(installDir);
    fs::remove(log);
    fs::create_directories(voices);
    fs::copy_file(TAVRO_TEST_VOICE, voices + "/" + kLibrary);
    write_file(voices + "/" + kVoxFile, "vox");
    write_file(voices + "/lang_xx_tv_test_voice.dat", languageLexicon);
    write_file(voices + "/" + kVoxFile + ".ini", kIni);
    write_file(installDir + "/" + kLexicon, "#& encoding=UTF-8\n");
  }

public:
  // A new empty registry holding the seed's keys.
  void freshHive() {
    hive = std::make_unique<testsupport::TempDir>();
    ::setenv("TAVRO_REGISTRY_DIR", hive->path().c_str(), 1);
    struct Seed {
      RegKey *root;
      const char *path;
      std::uint32_t view;
    } seeds[] = {{kHkeyClassesRoot, "CLSID", 0},
                 {kHkeyLocalMachine, "Software\\Microsoft\\Speech\\Voices\\Tokens", 0},
                 {kHkeyLocalMachine, "Software\\TAVRO", kKeyWow64_32Key}};
    for (const Seed &seed : seeds) {
      RegKey *k = nullptr;
      ASSERT_EQ(reg_create_key(seed.root, seed.path, kKeyAllAccess | seed.view, &k, nullptr), 0u);
      reg_close_key(k);
    }
    ASSERT_EQ(exported(), kSeedExport);
  }

  static std::string exported() {
    std::string out;
    EXPECT_EQ(reg_export(nullptr, true, out), 0u);
    return out;
  }

  // The install options of the test voice with some replaced or added
  // ("name=value"), dropped ("-name") or a token added at the end ("+token").
  std::vector<std::string> installArgs(const std::vector<std::string> &changes = {}) const {
    std::vector<std::pair<std::string, std::string>> options = {
        {"installdir", installDir}, {"libvoice", kLibrary}, {"vox", kVoxFile},       {"lex", kLexicon},
        {"mode", "WSAPI"},          {"vendor", "Acme"},     {"integration", "Demo"}, {"logfile", log}};
    return edited(options, changes);
  }
  std::vector<std::string> uninstallArgs(const std::vector<std::string> &changes = {}) const {
    std::vector<std::pair<std::string, std::string>> options = {
        {"vox", voices + "/" + kVoxFile}, {"vendor", "Acme"}, {"integration", "Demo"}, {"logfile", log}};
    return edited(options, changes);
  }
  static std::vector<std::string> edited(std::vector<std::pair<std::string, std::string>> options,
                                         const std::vector<std::string> &changes) {
    std::vector<std::string> added;
    for (const std::string &c : changes) {
      if (c.front() == '+') {
        added.push_back(c.substr(1));
        continue;
      }
      if (c.front() == '-') {
        std::erase_if(options, [&](const auto &o) { return o.first == c.substr(1); });
        continue;
      }
      std::string name = c.substr(0, c.find('='));
      std::string value = c.substr(c.find('=') + 1);
      auto it = std::find_if(options.begin(), options.end(), [&](const auto &o) { return o.first == name; });
      if (it == options.end())
        options.emplace_back(name, value);
      else
        it->second = value;
    }
    std::vector<std::string> args;
    for (const auto &[name, value] : options)
      args.push_back("--" + name + "=" + value);
    args.insert(args.end(), added.begin(), added.end());
    return args;
  }

  // Runs an entry point of the engine library in tavro-rundll, watched as
  // the waits for processes watch a run (run_program_watched): a run found
  // idle (one that waits on a pipe for good, say) or spinning is a hang,
  // killed, and fails the test; a busy machine only slows it. Nothing it
  // writes is read while it runs (its log may be a pipe), and it has no
  // waits of its own: standing idle for the quiet time is a hang.
  testsupport::RunResult run(const char *entry, const std::vector<std::string> &args) {
    std::vector<std::string> all{engine + "," + entry};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::WatchedRunResult r = testsupport::run_program_watched(
        TAVRO_RUNDLL, all, {}, [] { return 0; }, std::chrono::seconds(10));
    EXPECT_FALSE(r.timed_out) << entry << " hung: " << r.hang;
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  void install(const std::vector<std::string> &changes = {}) { run("InstallVoice", installArgs(changes)); }
  void uninstall(const std::vector<std::string> &changes = {}) {
    run("UninstallVoice", uninstallArgs(changes));
  }

  // The message of the log's last line, after checking its time and date;
  // "<no log>" when there is none.
  std::string lastLogMessage() const { return logMessage(0); }

  // The message of the log's line back lines before the last (0: the last).
  std::string logMessage(int back) const {
    std::string text = testsupport::read_log(log);
    if (text.empty())
      return "<no log>";
    EXPECT_TRUE(text.ends_with("\r\n")) << text;
    std::string line = text.substr(0, text.size() - 2);
    for (; back > 0; --back) {
      std::size_t end = line.rfind("\r\n");
      if (end == std::string::npos)
        return "<no line>";
      line.resize(end);
    }
    line = line.substr(line.rfind("\r\n") == std::string::npos ? 0 : line.rfind("\r\n") + 2);
    static const std::regex stamp(R"(^\d\d:\d\d:\d\d \d\d/\d\d/\d\d )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    return line.size() > 18 ? line.substr(18) : line;
  }

  // The report of a log that cannot be written, from the run r of the
  // entry: one standard-error line and one event (4114), each naming the
  // log file and the reason.
  void expectLogRefused(const testsupport::RunResult &r, const std::string &entry, const std::string &path,
                        const std::string &reason) const {
    EXPECT_EQ(r.err, entry + ": cannot write the log file " + path + ": " + reason + "\n");
    const std::string events = testsupport::read_log(eventLog());
    const std::string event = "\t4114\tTAVRO 2 Voice " + entry + "\t" + path + "\t" + reason + "\n";
    EXPECT_NE(events.find(event), std::string::npos) << events;
    EXPECT_EQ(events.find("\t4114\t"), events.rfind("\t4114\t")) << "one event: " << events;
  }

  // The voice key's class id (32-bit view); empty when there is none.
  static std::string storedClassId(const std::string &voice = "testa22") {
    RegKey *k = nullptr;
    std::string path = "Software\\TAVRO\\TAVRO SAPI OEM Acme Demo\\" + voice;
    if (reg_open_key(kHkeyLocalMachine, path.c_str(), kKeyRead | kKeyWow64_32Key, &k) != 0)
      return {};
    char buffer[256];
    std::uint32_t size = sizeof buffer;
    std::uint32_t type = 0;
    std::string id;
    if (reg_query_value(k, "CLSID", &type, buffer, &size) == 0 && size > 0)
      id.assign(buffer, size - 1);
    reg_close_key(k);
    return id;
  }

  // The export with the installation's folder, engine and class id named.
  std::string maskedExport(const std::string &classId = storedClassId()) const {
    std::string text = exported();
    auto replace = [&](const std::string &what, const std::string &with) {
      if (what.empty())
        return;
      for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    };
    replace(classId, "{CLSID}");
    replace(engine, "{ENGINE}");
    replace(installDir, "{INSTALL}");
    return text;
  }

  std::string languageLexicon;
  std::unique_ptr<testsupport::TempDir> hive;
  std::string engine = root.file("lib/libtavro_sapi5.so");
  std::string installDir = root.file("tavro");
  std::string voices = installDir + "/voices";
  std::string log = logs.file("install.log");
};

// Keys and values below a registry path (32-bit view when asked).
bool keyExists(RegKey *root, const std::string &path, std::uint32_t view = 0) {
  RegKey *k = nullptr;
  if (reg_open_key(root, path.c_str(), kKeyRead | view, &k) != 0)
    return false;
  reg_close_key(k);
  return true;
}

constexpr char kVoiceKeyPath[] = "Software\\TAVRO\\TAVRO SAPI OEM Acme Demo\\testa22";
constexpr char kProductKeyPath[] = "Software\\TAVRO\\TAVRO SAPI OEM Acme Demo";
constexpr char kTokenPath[] = "Software\\Microsoft\\Speech\\Voices\\Tokens\\TAVRO SAPI OEM Acme Demo testa22";

TEST_F(Installer, InstallsAndUninstallsTheTestVoice) {
  install();
  EXPECT_EQ(lastLogMessage(), "(x64)> Installation was successfull.");
  EXPECT_EQ(maskedExport(), expectedExport(kTestVoice));
  uninstall();
  EXPECT_EQ(lastLogMessage(), "(x64)> Uninstallation was successfull.");
  EXPECT_EQ(exported(), kSeedExport);
}

// What a run leaves in the registry, beyond its log line.
enum class Left {
  kNothing,   // the seed's keys only
  kInstalled, // the voice key, the class and (mode "WSAPI") the token
  kChecked,   // see the case's check
};

struct InstallCase {
  const char *why;
  std::vector<std::string> changes; // option edits, see installArgs
  std::function<void(Installer &)> before;
  const char *message;
  Left left;
  std::function<void(Installer &)> check;
};

TEST_F(Installer, InstallMessagesAndEdgeCases) {
  const std::string bad = std::string(16, 'a');
  InstallCase cases[] = {
      {"without --lex no voice file is opened (the unit database is missing too)",
       {"-lex"},
       [](Installer &t) { fs::remove(t.voices + "/" + kVoxFile); },
       "(x64)> Invalid parameters",
       Left::kNothing,
       {}},
      {"without --mode", {"-mode"}, {}, "(x64)> Invalid parameters", Left::kNothing, {}},
      {"an empty --vendor= is given, and fails its check",
       {"vendor="},
       {},
       "(x64)> Invalid vendor parameter.",
       Left::kNothing,
       {}},
      {"an option given twice is a parser error: nothing is registered",
       {"+--vendor=Other"},
       {},
       "(x64)> Invalid parameters",
       Left::kNothing,
       {}},
      {"the unit database does not open",
       {"vox=vox_xx_tv_none22v"},
       {},
       "(x64)> Failed to open vox file.",
       Left::kNothing,
       {}},
      {"no '_' in the unit database's name",
       {"vox=voxfile"},
       [](Installer &t) { write_file(t.voices + "/voxfile", "vox"); },
       "(x64)> Invalid vox file name.",
       Left::kNothing,
       {}},
      {"one character after the last '_' leaves no voice name",
       {"vox=vox_xx_tv_t"},
       [](Installer &t) { write_file(t.voices + "/vox_xx_tv_t", "vox"); },
       "(x64)> Invalid vox file name.",
       Left::kNothing,
       {}},
      {"the mode is exact", {"mode=wsapi"}, {}, "(x64)> Invalid mode parameter.", Left::kNothing, {}},
      {"mode WSAPI needs Name2",
       {},
       [](Installer &t) {
         std::string ini = kIni;
         ini.erase(ini.find("Name2="));
         write_file(t.voices + "/" + kVoxFile + ".ini", ini);
       },
       "(x64)> Required voice parameter is missing.",
       Left::kNothing,
       {}},
      {"mode WSAPI needs the .ini file",
       {},
       [](Installer &t) { fs::remove(t.voices + "/" + kVoxFile + ".ini"); },
       "(x64)> Required voice parameter is missing.",
       Left::kNothing,
       {}},
      {"the voice library does not open",
       {"libvoice=libnone.so"},
       {},
       "(x64)> Failed to open libvoice file.",
       Left::kNothing,
       {}},
      {"the voice library is no library",
       {"libvoice=" + std::string(kVoxFile) + ".ini"},
       {},
       "(x64)> Failed to load voice: ",
       Left::kNothing,
       {}},
      {"a '-' is neither a letter nor a digit",
       {"vendor=Acme-1"},
       {},
       "(x64)> Invalid vendor parameter.",
       Left::kNothing,
       {}},
      {"a vendor of 16 characters",
       {"vendor=" + bad},
       {},
       "(x64)> Invalid vendor parameter.",
       Left::kNothing,
       {}},
      {"the integration is checked first",
       {"integration=" + bad, "vendor=Acme-1"},
       {},
       "(x64)> Invalid integration parameter.",
       Left::kNothing,
       {}},
      {"a missing lexicon stops the values after VoiceData and VoiceLib64",
       {},
       [](Installer &t) { fs::remove(t.installDir + "/" + kLexicon); },
       "(x64)> Failed to open lexicon file.",
       Left::kChecked,
       [](Installer &t) {
         std::string text = t.maskedExport();
         EXPECT_NE(text.find("\"VoiceLib64\"=\"{INSTALL}/voices/libvoice_xx_tv_testa.so\"\n\n"),
                   std::string::npos)
             << text;
         EXPECT_EQ(text.find("LexiconData"), std::string::npos);
         EXPECT_FALSE(keyExists(kHkeyLocalMachine, kTokenPath));
       }},
      {"a registry that cannot be opened",
       {},
       [](Installer &t) {
         std::string file = t.logs.file("no-registry");
         write_file(file, "");
         ::setenv("TAVRO_REGISTRY_DIR", file.c_str(), 1);
       },
       "(x64)> Failed to create TAVRO key in windows registry.",
       Left::kChecked,
       [](Installer &t) { ::setenv("TAVRO_REGISTRY_DIR", t.hive->path().c_str(), 1); }},
      {"mode APP_ONLY writes no token and needs no voice information",
       {"mode=APP_ONLY"},
       [](Installer &t) {
         write_file(t.voices + "/" + kVoxFile + ".ini", "[voice_params_reg_sz]\nLanguage=409\n");
       },
       "(x64)> Installation was successfull.",
       Left::kChecked,
       [](Installer &t) {
         EXPECT_TRUE(keyExists(kHkeyLocalMachine, kVoiceKeyPath, kKeyWow64_32Key));
         EXPECT_TRUE(keyExists(kHkeyClassesRoot, "CLSID\\" + t.storedClassId()));
         EXPECT_FALSE(keyExists(kHkeyLocalMachine, kTokenPath));
       }},
      {"descriptions replace the vendor and the integration",
       {"vendor-desc=Acme Corp.", "integration-desc=Demo App", "typelib=ignored"},
       {},
       "(x64)> Installation was successfull.",
       Left::kChecked,
       [](Installer &t) {
         std::string text = t.maskedExport();
         EXPECT_NE(text.find("\"IntegratorDesc\"=\"Acme Corp.\"\n\"IntegrationDesc\"=\"Demo App\"\n"),
                   std::string::npos)
             << text;
       }},
  };
  for (InstallCase &c : cases) {
    SCOPED_TRACE(c.why);
    fresh();
    if (c.before)
      c.before(*this);
    run("InstallVoice", installArgs(c.changes));
    EXPECT_TRUE(lastLogMessage().starts_with(c.message)) << lastLogMessage();
    if (c.left == Left::kNothing) {
      EXPECT_EQ(exported(), kSeedExport);
    }
    if (c.check)
      c.check(*this);
  }
}

TEST_F(Installer, RefusedOptionValues) {
  write_file(installDir + "/x_y22v", "vox");
  write_file(root.file("lex"), "#& encoding=UTF-8\n");
  struct Case {
    std::vector<std::string> changes;
    const char *why;
  } cases[] = {
      {{"installdir=relative/tavro"}, "a relative installation folder"},
      {{"installdir="}, "an empty installation folder"},
      {{"vox=../x_y22v"}, "a unit database outside the voices folder (the file exists)"},
      {{"vox=sub/vox_xx_tv_testa22v"}, "a unit database in a sub-folder"},
      {{"vox="}, "an empty unit database name"},
      {{"libvoice=../voices/" + std::string(kLibrary)}, "a voice library path"},
      {{"lex=../lex"}, "a lexicon outside the installation folder (the file exists)"},
      {{"lex=voices/../../lex"}, "a lexicon path that climbs out"},
      {{"lex=" + root.file("lex")}, "an absolute lexicon path"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(log);
    run("InstallVoice", installArgs(c.changes));
    EXPECT_EQ(lastLogMessage(), "(x64)> Invalid parameters");
    EXPECT_EQ(exported(), kSeedExport);
  }
}

TEST_F(Installer, WorkingDirectoryMustBeReadable) {
  // The host starts in a folder that was removed after the test entered it;
  // the test goes back to its own folder afterwards.
  std::string gone = root.file("gone");
  fs::create_directories(gone);
  int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  EXPECT_EQ(::rmdir(gone.c_str()), 0);
  std::vector<std::string> all{engine + ",InstallVoice"};
  for (const std::string &a : installArgs())
    all.push_back(a);
  testsupport::run_program(TAVRO_RUNDLL, all);
  EXPECT_EQ(::fchdir(back), 0);
  ::close(back);
  EXPECT_EQ(lastLogMessage(), "(x64)> Failed to read current working directory.");
  EXPECT_EQ(exported(), kSeedExport);
}

TEST_F(Installer, ParserErrorsRegisterNothing) {
  struct Case {
    std::vector<std::string> args;
    const char *message; // null: no log
  };
  std::string logOption = "--logfile=" + log;
  Case cases[] = {
      {{logOption, "--bogus=1"}, "(x64)> Invalid parameters"},
      {{"-logfile", log, "--vox"}, "(x64)> Invalid parameters"},
      {{"--vendor=a", "--vendor=b"}, nullptr},
  };
  for (const Case &c : cases) {
    fs::remove(log);
    std::vector<std::string> changes{"-logfile"};
    for (const std::string &a : c.args)
      changes.push_back("+" + a);
    run("InstallVoice", installArgs(changes));
    EXPECT_EQ(lastLogMessage(), c.message != nullptr ? c.message : "<no log>");
    EXPECT_EQ(exported(), kSeedExport);
  }
}

TEST_F(Installer, WithoutALogNothingIsReported) {
  testsupport::RunResult r = run("InstallVoice", installArgs({"-logfile"}));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(keyExists(kHkeyLocalMachine, kTokenPath));
  EXPECT_EQ(r.err, "");
  r = run("InstallVoice", installArgs({"logfile="}));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(r.err, "");
  // A failed run without a log says nothing either.
  r = run("UninstallVoice", uninstallArgs({"-logfile", "vendor=Acme-1"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testsupport::read_log(eventLog()), "");
}

// A log that is not a regular file gets no line; the run says so on its
// standard error and in the event log, naming the file and the reason.
TEST_F(Installer, LogIsARegularFileOnly) {
  // A symbolic link is not followed: its target stays as it was and the
  // installation itself goes on.
  std::string target = root.file("target");
  write_file(target, "keep");
  fs::create_symlink(target, log);
  testsupport::RunResult r = run("InstallVoice", installArgs());
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(keyExists(kHkeyLocalMachine, kTokenPath));
  expectLogRefused(r, "InstallVoice", log, "is a symbolic link");

  // A FIFO without a reader neither blocks the run nor gets a line, for
  // either entry point.
  fresh();
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  write_file(eventLog(), "");
  r = run("InstallVoice", installArgs());
  EXPECT_TRUE(fs::is_fifo(log));
  EXPECT_TRUE(keyExists(kHkeyLocalMachine, kTokenPath));
  expectLogRefused(r, "InstallVoice", log, "is a named pipe");
  write_file(eventLog(), "");
  r = run("UninstallVoice", uninstallArgs({"vendor=Acme-1"}));
  EXPECT_TRUE(fs::is_fifo(log));
  expectLogRefused(r, "UninstallVoice", log, "is a named pipe");

  // A new log is made with mode 0644 and gets every line after the last.
  fresh();
  mode_t old = ::umask(0);
  install();
  install({"vendor=Acme-1"});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(lastLogMessage(), "(x64)> Invalid vendor parameter.");
  std::string text = read_file(log);
  EXPECT_NE(text.find("(x64)> Installation was successfull.\r\n"), std::string::npos);
}

TEST_F(Installer, ReinstallKeepsTheClassId) {
  install();
  std::string first = storedClassId();
  ASSERT_EQ(first.size(), 38u);
  install();
  EXPECT_EQ(lastLogMessage(), "(x64)> Installation was successfull.");
  EXPECT_EQ(storedClassId(), first);
  EXPECT_EQ(maskedExport(), expectedExport(kTestVoice));
}

TEST_F(Installer, StoredClassIdThatIsNoClassIdIsReplaced) {
  for (const char *stored : {"", "{..}", "CLSID"}) {
    SCOPED_TRACE(stored);
    fresh();
    setString(kHkeyLocalMachine, kVoiceKeyPath, "CLSID", stored);
    install();
    EXPECT_EQ(lastLogMessage(), "(x64)> Installation was successfull.");
    std::string id = storedClassId();
    EXPECT_EQ(id.size(), 38u);
    // The class's records sit below its own key, never on HKCR\CLSID.
    std::string text;
    RegKey *classes = nullptr;
    ASSERT_EQ(reg_open_key(kHkeyClassesRoot, "CLSID", kKeyRead, &classes), 0u);
    reg_export(classes, false, text);
    reg_close_key(classes);
    EXPECT_EQ(text, "[HKEY_CLASSES_ROOT\\CLSID]\n\n[HKEY_CLASSES_ROOT\\CLSID\\" + id + "]\n");
  }
}

TEST_F(Installer, SdkInstanceIsFreedOnEveryPath) {
  // Run in this process, so that the SDK's count of live instances tells.
  struct Case {
    std::vector<std::string> changes;
    const char *message;
  } cases[] = {
      {{"libvoice=" + std::string(kVoxFile) + ".ini"}, "(x64)> Failed to load voice: "},
      {{"libvoice=libnone.so"}, "(x64)> Failed to open libvoice file."},
      {{"vendor=Acme-1"}, "(x64)> Invalid vendor parameter."},
      {{}, "(x64)> Installation was successfull."},
  };
  int before = sdk_instance_live_count();
  for (const Case &c : cases) {
    fresh();
    std::vector<std::u16string> tokens{u"tavro-rundll", u"libtavro_sapi5.so,InstallVoice"};
    for (const std::string &a : installArgs(c.changes))
      tokens.push_back(utf8_to_utf16(a));
    installVoice(tokens, "/opt/tavro/lib/libtavro_sapi5.so");
    EXPECT_TRUE(lastLogMessage().starts_with(c.message)) << lastLogMessage();
    EXPECT_EQ(sdk_instance_live_count(), before) << c.message;
  }
}

TEST_F(Installer, UninstallMessages) {
  struct Case {
    const char *why;
    std::vector<std::string> changes;
    std::function<void(Installer &)> before;
    const char *message;
  } cases[] = {
      {"without --vendor", {"-vendor"}, {}, "(x64)> Invalid parameters"},
      {"a parser error", {"mode=WSAPI"}, {}, "(x64)> Invalid parameters"},
      {"the unit database does not open",
       {"vox=/no/vox_xx_tv_testa22v"},
       {},
       "(x64)> Failed to open vox file."},
      {"a bare name is looked up in the working directory",
       {"vox=vox_xx_tv_testa22v"},
       {},
       "(x64)> Failed to open vox file."},
      {"no '_' in the file part",
       {"vox=" + root.file("my_voices") + "/vox"},
       [](Installer &t) {
         fs::create_directories(t.root.file("my_voices"));
         write_file(t.root.file("my_voices") + "/vox", "");
       },
       "(x64)> Invalid vox file name."},
      {"a bad integration", {"integration=De mo"}, {}, "(x64)> Invalid integration parameter."},
      {"a bad vendor", {"vendor="}, {}, "(x64)> Invalid vendor parameter."},
      {"no tokens key",
       {},
       [](Installer &) {
         RegKey *k = nullptr;
         reg_open_key(kHkeyLocalMachine, "Software\\Microsoft\\Speech\\Voices", kKeyAllAccess, &k);
         reg_delete_tree(k, "Tokens");
         reg_close_key(k);
       },
       "(x64)> Failed to open SAPI tokens key."},
      {"no voice key", {}, {}, "(x64)> Failed to open voice subkey in TAVRO key."},
      {"no class root",
       {},
       [](Installer &t) {
         t.install();
         reg_delete_tree(kHkeyClassesRoot, "CLSID");
       },
       "(x64)> Failed to open HKCR key."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    fresh();
    if (c.before)
      c.before(*this);
    uninstall(c.changes);
    EXPECT_EQ(lastLogMessage(), c.message);
  }
}

TEST_F(Installer, RemovalCases) {
  // A token that is gone already counts as removed.
  install();
  ASSERT_EQ(reg_delete_tree(kHkeyLocalMachine, kTokenPath), 0u);
  uninstall();
  EXPECT_EQ(lastLogMessage(), "(x64)> Uninstallation was successfull.");
  EXPECT_EQ(exported(), kSeedExport);

  // Without the voice key the token goes first, then the run stops.
  fresh();
  install();
  {
    RegKey *product = nullptr;
    ASSERT_EQ(reg_open_key(kHkeyLocalMachine, kProductKeyPath, kKeyAllAccess | kKeyWow64_32Key, &product),
              0u);
    reg_delete_tree(product, "testa22");
    reg_close_key(product);
  }
  std::string id = storedClassId();
  uninstall();
  EXPECT_EQ(lastLogMessage(), "(x64)> Failed to open voice subkey in TAVRO key.");
  EXPECT_FALSE(keyExists(kHkeyLocalMachine, kTokenPath));

  // A 32-bit token of the same name keeps the voice and product keys.
  fresh();
  install();
  id = storedClassId();
  setString(kHkeyLocalMachine, kTokenPath, "", "32-bit token");
  uninstall();
  EXPECT_EQ(lastLogMessage(), "(x64)> Uninstallation was successfull.");
  EXPECT_FALSE(keyExists(kHkeyLocalMachine, kTokenPath));
  EXPECT_FALSE(keyExists(kHkeyClassesRoot, "CLSID\\" + id));
  EXPECT_TRUE(keyExists(kHkeyLocalMachine, kVoiceKeyPath, kKeyWow64_32Key));

  // The product key goes with its last voice only.
  fresh();
  install();
  fs::copy_file(voices + "/" + kVoxFile, voices + "/vox_xx_tv_testb22v");
  fs::copy_file(voices + "/" + kVoxFile + ".ini", voices + "/vox_xx_tv_testb22v.ini");
  install({"vox=vox_xx_tv_testb22v"});
  uninstall();
  EXPECT_EQ(lastLogMessage(), "(x64)> Uninstallation was successfull.");
  EXPECT_FALSE(keyExists(kHkeyLocalMachine, kVoiceKeyPath, kKeyWow64_32Key));
  EXPECT_TRUE(keyExists(kHkeyLocalMachine, std::string(kProductKeyPath) + "\\testb22", kKeyWow64_32Key));
  uninstall({"vox=" + voices + "/vox_xx_tv_testb22v"});
  EXPECT_EQ(lastLogMessage(), "(x64)> Uninstallation was successfull.");
  EXPECT_EQ(exported(), kSeedExport);
}

TEST_F(Installer, UninstallRefusesAClassIdThatIsNone) {
  for (const char *stored : {"", "{..}", "Other\\Key"}) {
    SCOPED_TRACE(stored);
    fresh();
    install();
    // Another class the uninstallation must not touch.
    setString(kHkeyClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}", "", "other", 0);
    std::string id = storedClassId();
    setString(kHkeyLocalMachine, kVoiceKeyPath, "CLSID", stored);
    std::string classesBefore;
    RegKey *classes = nullptr;
    ASSERT_EQ(reg_open_key(kHkeyClassesRoot, "CLSID", kKeyRead, &classes), 0u);
    reg_export(classes, true, classesBefore);
    uninstall();
    EXPECT_EQ(lastLogMessage(), "(x64)> Failed to open voice subkey in TAVRO key.");
    std::string classesAfter;
    reg_export(classes, true, classesAfter);
    reg_close_key(classes);
    EXPECT_EQ(classesAfter, classesBefore);
    EXPECT_TRUE(keyExists(kHkeyClassesRoot, "CLSID\\" + id));
  }
}

// Setup programs run the installer as root: what another user (nobody)
// controls is never loaded or written, a pipe never holds the run up, and
// the log names the refused file. Each row's run ends (one found idle, as
// a run held up by a pipe stands, or spinning is a hang, the failure).
struct AttackCase {
  const char *why;
  const char *entry;
  std::vector<std::string> changes; // option edits, see installArgs and uninstallArgs
  std::function<void(Installer &)> attack;
  std::string message; // the log's last message starts with it; {VOICES} is the voices folder
  bool needsRoot;
  bool seedOnly = true;    // the registry holds the seed's keys only (the lexicon is checked while writing)
  std::string detail = {}; // the message before the last one starts with it: the file and the reason
};

TEST_F(Installer, RootLoadsAndWritesNothingAnotherUserControls) {
  testsupport::TempDir attacker;
  std::string marker = logs.file("marker");
  ::setenv("TAVRO_MARKER", marker.c_str(), 1);
  bool root_ = ::geteuid() == 0;
  bool reachable = testsupport::others_can_reach(root.path());
  auto asNobody = [](const std::function<bool()> &work) { ASSERT_TRUE(testsupport::run_as_nobody(work)); };
  // The attacker's library: the marker library in a folder of its own.
  auto evilLibrary = [&](Installer &) {
    ASSERT_EQ(::chown(attacker.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    std::string bytes = read_file(TAVRO_MARKER_LIBRARY);
    asNobody([&] {
      write_file(attacker.file("evil.so"), bytes);
      return ::chmod(attacker.file("evil.so").c_str(), 0755) == 0;
    });
  };
  auto pipe = [](const std::string &name) {
    return [=](Installer &t) { ASSERT_EQ(::mkfifo((t.installDir + "/" + name).c_str(), 0666), 0); };
  };
  auto replacedByPipe = [](const std::string &name) {
    return [=](Installer &t) {
      fs::remove(t.installDir + "/" + name);
      ASSERT_EQ(::mkfifo((t.installDir + "/" + name).c_str(), 0666), 0);
    };
  };
  const std::string voxPath = std::string("voices/") + kVoxFile;
  AttackCase cases[] = {
      {"an installation folder outside the install root",
       "InstallVoice",
       {"installdir=" + attacker.path().string()},
       [&](Installer &t) {
         fs::copy(t.installDir, attacker.path(), fs::copy_options::recursive);
         fs::copy_file(TAVRO_MARKER_LIBRARY, attacker.file("voices/evil.so"));
       },
       "(x64)> Invalid parameters",
       false,
       true,
       "(x64)> installdir " + attacker.path().string() + ": "},
      {"an installation folder with '..' (the engine would refuse the voice)",
       "InstallVoice",
       {"installdir=" + root.file("tavro/../tavro")},
       {},
       "(x64)> Invalid parameters",
       false,
       true,
       "(x64)> installdir " + root.file("tavro/../tavro") + " is not a normalised absolute path"},
      {"an installation folder with a trailing '/'",
       "InstallVoice",
       {"installdir=" + root.file("tavro/")},
       {},
       "(x64)> Invalid parameters",
       false},
      {"an installation folder another user owns",
       "InstallVoice",
       {},
       [&](Installer &t) {
         for (const auto &entry : fs::recursive_directory_iterator(t.installDir))
           ASSERT_EQ(::lchown(entry.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
         ASSERT_EQ(::chown(t.installDir.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
         asNobody([&] {
           fs::remove(t.voices + "/" + kLibrary);
           fs::copy_file(TAVRO_MARKER_LIBRARY, t.voices + "/" + kLibrary);
           return true;
         });
       },
       "(x64)> Invalid parameters",
       true,
       true,
       "(x64)> installdir " + installDir + ": " + installDir + " is owned by user 65534"},
      {"a voices folder another user owns",
       "InstallVoice",
       {},
       [&](Installer &t) {
         ASSERT_EQ(::chown(t.voices.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
         asNobody([&] {
           fs::remove(t.voices + "/" + kLibrary);
           fs::copy_file(TAVRO_MARKER_LIBRARY, t.voices + "/" + kLibrary);
           return true;
         });
       },
       "(x64)> Failed to load voice: {VOICES} is owned by user 65534",
       true},
      {"the voice library is a link to another user's library",
       "InstallVoice",
       {},
       [&](Installer &t) {
         evilLibrary(t);
         fs::remove(t.voices + "/" + kLibrary);
         fs::create_symlink(attacker.file("evil.so"), t.voices + "/" + kLibrary);
       },
       "(x64)> Failed to load voice: {VOICES}/" + std::string(kLibrary) + " is a symbolic link",
       true},
      {"a voice library others may write",
       "InstallVoice",
       {},
       [](Installer &t) { ::chmod((t.voices + "/" + kLibrary).c_str(), 0666); },
       "(x64)> Failed to load voice: {VOICES}/" + std::string(kLibrary) + " is writable by group or others",
       false},
      {"a pipe as the unit database",
       "InstallVoice",
       {},
       replacedByPipe(voxPath),
       "(x64)> Failed to open vox file.",
       false},
      {"a pipe as the .ini file",
       "InstallVoice",
       {},
       replacedByPipe(voxPath + ".ini"),
       "(x64)> Required voice parameter is missing.",
       false,
       true,
       "(x64)> " + installDir + "/" + voxPath + ".ini is a named pipe"},
      {"a pipe as the voice library",
       "InstallVoice",
       {},
       replacedByPipe(std::string("voices/") + kLibrary),
       "(x64)> Failed to load voice: {VOICES}/" + std::string(kLibrary) + " is not a regular file",
       false},
      {"a pipe as the lexicon",
       "InstallVoice",
       {},
       replacedByPipe(kLexicon),
       "(x64)> Failed to open lexicon file.",
       false,
       false},
      {"a pipe as the uninstaller's unit database",
       "UninstallVoice",
       {"vox=" + installDir + "/fifo_testa22v"},
       pipe("fifo_testa22v"),
       "(x64)> Failed to open vox file.",
       false},
  };
  for (const AttackCase &c : cases) {
    SCOPED_TRACE(c.why);
    TAVRO_REQUIRE_ROW(!c.needsRoot || (root_ && reachable), "root, and a temporary folder others can reach");
    fresh();
    ::chmod(root.path().c_str(), 0755);
    for (const auto &entry : fs::directory_iterator(attacker.path()))
      fs::remove_all(entry.path());
    if (c.attack)
      c.attack(*this);
    bool install = std::string_view(c.entry) == "InstallVoice";
    run(c.entry, install ? installArgs(c.changes) : uninstallArgs(c.changes));
    std::string expected = c.message;
    if (expected.find("{VOICES}") != std::string::npos)
      expected.replace(expected.find("{VOICES}"), 8, voices);
    EXPECT_TRUE(lastLogMessage().starts_with(expected)) << lastLogMessage();
    if (!c.detail.empty()) {
      EXPECT_TRUE(logMessage(1).starts_with(c.detail)) << logMessage(1);
    }
    EXPECT_FALSE(fs::exists(marker)) << "the other user's library ran";
    if (c.seedOnly) {
      EXPECT_EQ(exported(), kSeedExport);
    }
    ::chmod(root.path().c_str(), 0700);
  }
  ::unsetenv("TAVRO_MARKER");
}

// The log is an outside file: root appends to no other user's log, creates
// none through a folder link or in a folder others may write.
TEST_F(Installer, LogThatAnotherUserControlsGetsNoLine) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to run the installer beside another user");
  testsupport::TempDir elsewhere;
  struct Case {
    const char *why;
    std::function<std::string(Installer &)> prepare; // gives the log option's value
    std::function<void(Installer &)> check;
    const char *reason; // what the run's report says of the log file
  } cases[] = {
      {"another user's existing log is not appended to",
       [](Installer &t) {
         write_file(t.log, "theirs\n");
         ::chown(t.log.c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
         return t.log;
       },
       [](Installer &t) { EXPECT_EQ(read_file(t.log), "theirs\n"); }, "is another user's file"},
      {"a folder link in the log's path is not followed",
       [&](Installer &t) {
         fs::create_directory_symlink(elsewhere.path(), t.logs.file("linked"));
         return t.logs.file("linked") + "/install.log";
       },
       [&](Installer &) { EXPECT_TRUE(fs::is_empty(elsewhere.path())); },
       "a folder on its path is a symbolic link"},
      {"a folder others may write",
       [&](Installer &) {
         ::chmod(elsewhere.path().c_str(), 01777);
         return elsewhere.file("install.log");
       },
       [&](Installer &) { EXPECT_TRUE(fs::is_empty(elsewhere.path())); },
       "its folder is another user's or open to others"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    fresh();
    write_file(eventLog(), "");
    std::string logPath = c.prepare(*this);
    testsupport::RunResult r = run("InstallVoice", installArgs({"logfile=" + logPath}));
    c.check(*this);
    // The installation itself goes on; the log's refusal is reported.
    EXPECT_TRUE(keyExists(kHkeyLocalMachine, kTokenPath));
    expectLogRefused(r, "InstallVoice", logPath, c.reason);
    ::chmod(elsewhere.path().c_str(), 0700);
  }
}

// The shipped voice from the install tree; {INSTALL} is the install prefix.
const ExportedVoice kShippedVoice = {"{INSTALL}/lib/libtavro_sapi5.so",
                                     "brena22",
                                     "TAVRO 2 Brena - US English",
                                     "TAVRO 2 Brena",
                                     "vox_en_us_brena22v",
                                     "libvoice_en_us_brena.so",
                                     "\"Name\"=\"TAVRO 2 Brena\"\n"};

// The build installed under a temporary install root, then the shipped
// voice installed and uninstalled from there with the installed host, engine
// and registry tool.
TEST_F(Installer, InstallsAndUninstallsTheShippedVoiceFromTheInstallTree) {
  TAVRO_REQUIRE(TAVRO_SHIPPED_VOICE_BUILT, "the shipped voice (built by the full and sanitizer builds)");
  fs::remove_all(installDir);
  const testsupport::InstallTree tree{installDir};
  auto installed = testsupport::install_build(TAVRO_CMAKE_COMMAND, TAVRO_BUILD_DIR, tree);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  for (const char *file : {"lib/libtavro_sapi5.so", "lib/libtavro_platform.so", "bin/tavro-rundll",
                           "bin/tavro-reg", "voices/libvoice_en_us_brena.so", "voices/vox_en_us_brena22v",
                           "voices/lang_en_us.dat", "voices/vox_en_us_brena22v.ini", "voices/brena22.lex",
                           "x64/libvoicedesk.so", "Help/EN/index.html", "Help/PL/lexicon.html"})
    EXPECT_TRUE(fs::is_regular_file(installDir + "/" + file)) << file;

  auto regExport = [&] {
    auto r = testsupport::run_program(tree.program("tavro-reg"), {"export"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  std::string before = regExport();
  ASSERT_NE(before.find("[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\TAVRO]"), std::string::npos) << before;

  auto r = testsupport::install_shipped_voice(tree, log);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lastLogMessage(), "(x64)> Installation was successfull.");
  EXPECT_EQ(maskedExport(storedClassId("brena22")), expectedExport(kShippedVoice));

  // The engine's view of the voice key takes the voice's code: it lies below
  // the install root, which the fixture points at.
  VoiceSettings settings;
  settings.open("Software\\TAVRO\\TAVRO SAPI OEM Acme Demo", "brena22", "TAVRO SAPI OEM Acme Demo",
                u"TAVRO 2 Brena");
  EXPECT_EQ(settings.readStringA("VoiceLib64"), installDir + "/voices/libvoice_en_us_brena.so");
  EXPECT_EQ(settings.readStringA("InstallDir"), installDir);
  std::u16string lexicon;
  EXPECT_TRUE(settings.lexiconFilePath(lexicon));
  EXPECT_EQ(utf16_to_utf8(lexicon), installDir + "/voices/brena22.lex");

  r = testsupport::run_program(tree.program("tavro-rundll"),
                               {tree.engine() + ",UninstallVoice",
                                "--vox=" + tree.voices() + "/vox_en_us_brena22v", "--vendor=Acme",
                                "--integration=Demo", "--logfile=" + log});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lastLogMessage(), "(x64)> Uninstallation was successfull.");
  EXPECT_EQ(regExport(), before);
}

TEST(EngineLibrary, ExportsItsEntryPointsOnly) {
  TAVRO_REQUIRE_PROGRAM("nm");
  EXPECT_EQ(testsupport::exported_symbols(TAVRO_SAPI5),
            (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                   "DllUnregisterServer", "InstallVoice", "UninstallVoice"}));
}

} // namespace
