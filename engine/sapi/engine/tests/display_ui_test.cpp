// ISpTokenUI::DisplayUI with a stand-in dialog library: the UI types and the
// page each opens, one library load per process (at the first DisplayUI, not
// when a voice is bound), and the libraries that are never loaded. The loader lives once per process, so each
// case runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "engine_fixture.h"
#include "tavro/sapi/event_log.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"

namespace {

namespace fs = std::filesystem;
using enginetest::Engine;
using namespace platform;
using speech::ISpObjectToken;

constexpr char kCaseVariable[] = "TAVRO_DIALOG_CASE";
constexpr char kLogVariable[] = "TAVRO_FAKE_DIALOG_LOG";

class DisplayUi : public Engine {
protected:
  // The stand-in library at InstallDir/x64/libvoicedesk.so, InstallDir
  // being installDir (below the install root unless the case says not).
  void placeLibrary(const std::string &installDir, fs::perms extra = fs::perms::none) {
    fs::create_directories(installDir + "/x64");
    std::string library = installDir + "/x64/libvoicedesk.so";
    fs::copy_file(TAVRO_FAKE_VOICEDESK, library, fs::copy_options::overwrite_existing);
    fs::permissions(library, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec | extra);
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "InstallDir", installDir);
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "Name", "TAVRO 2 Testa");
  }
};

// Runs in a child process: the case named by $TAVRO_DIALOG_CASE.
TEST_F(DisplayUi, DISABLED_Case) {
  getVersionAndGuiLanguage(); // the engine library's load does this
  std::string which = std::getenv(kCaseVariable) != nullptr ? std::getenv(kCaseVariable) : "";
  testsupport::TempDir outside;
  if (which == "outside") {
    fs::permissions(outside.path(), fs::perms::owner_all);
    placeLibrary(outside.path().string());
  } else {
    placeLibrary(root.path().string(), which == "group-writable" ? fs::perms::group_write : fs::perms::none);
  }
  if (which == "missing")
    fs::remove_all(root.path() / "x64");
  if (which == "theirs") {
    ASSERT_EQ(::chown((root.path() / "x64").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  }
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  if (which == "bound") {
    // A voice bound leaves the library unloaded: the first DisplayUI loads it.
    ASSERT_EQ(e->SetObjectToken(t), S_OK);
    ASSERT_NE(e->voice(), nullptr);
    EXPECT_EQ(testsupport::read_log(std::getenv(kLogVariable)), "");
  }
  const char16_t *types[] = {u"AddRemoveWord", u"EngineProperties", u"addremoveword", u"engineproperties",
                             u"Other"};
  for (const char16_t *type : types) {
    setSettingsChangeTime(0);
    EXPECT_EQ(e->DisplayUI(nullptr, u"title", type, nullptr, 0, t, nullptr), S_OK);
    // The change time is set only when a dialog was shown.
    EXPECT_EQ(settingsChangeTime() > 0, which == "types" || which == "bound");
  }
  // The engine object needs no voice for it, and no token of its own.
  EXPECT_EQ(e->voice() != nullptr, which == "bound");
  t->Release();
  e->Release();
  // A library the trust check refuses is reported once per process, with
  // the library and the reason; one that is not there is not.
  const std::string installRoot = root.path().string();
  const std::string installed = installRoot + "/x64/libvoicedesk.so";
  const std::string elsewhere = outside.path().string() + "/x64/libvoicedesk.so";
  const std::map<std::string, std::string> refusals = {
      {"group-writable", installed + "\t" + installed + " is writable by group or others"},
      {"outside", elsewhere + "\t" + elsewhere + " is not below " + installRoot},
      {"theirs", installed + "\t" + installRoot + "/x64 is owned by user 65534, not by root or this user"},
  };
  const std::string events = log();
  const std::string entry = "\t4113\tTAVRO 2 Voice TAVRO SAPI OEM acme app brena22\t";
  auto refusal = refusals.find(which);
  if (refusal == refusals.end()) {
    EXPECT_FALSE(logged(kEventDialogsLibraryRefused)) << events;
    return;
  }
  EXPECT_NE(events.find(entry + refusal->second + "\n"), std::string::npos) << events;
  EXPECT_EQ(events.find(entry), events.rfind(entry)) << "once per process: " << events;
}

// A library the trust check refuses is reported once per process (event
// 4113 with the library and the reason, checked by the child); one that is
// not there is not.
TEST_F(DisplayUi, EachUiTypeOpensItsPageWithOneLoadPerProcess) {
  struct Case {
    const char *which;
    const char *log;
    bool needsRoot = false;
  } cases[] = {
      {"types", "loaded\n"
                "show page=0 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=1 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=3 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=3 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=3 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"},
      {"bound", "loaded\n"
                "show page=0 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=1 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=3 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=3 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"
                "show page=3 language=1033 parent=null api=set name=TAVRO 2 Testa version=VERSION\n"},
      {"group-writable", ""}, // another user could change the library
      {"outside", ""},        // InstallDir outside the install root
      {"theirs", "", true},   // another user's x64 folder
      {"missing", ""},        // no dialog library
  };
  getVersionAndGuiLanguage();
  for (const Case &c : cases) {
    TAVRO_REQUIRE_ROW(!c.needsRoot || ::geteuid() == 0, "root, to give a folder to another user");
    std::string log = logs.file(std::string(c.which) + ".log");
    ::setenv(kCaseVariable, c.which, 1);
    ::setenv(kLogVariable, log.c_str(), 1);
    pid_t child = testsupport::start_self_test("DisplayUi.DISABLED_Case");
    ::unsetenv(kCaseVariable);
    ::unsetenv(kLogVariable);
    EXPECT_EQ(testsupport::wait_exit_code(child), 0) << c.which;
    std::string expected = c.log;
    for (std::size_t at; (at = expected.find("VERSION")) != std::string::npos;)
      expected.replace(at, 7, versionText());
    EXPECT_EQ(testsupport::read_log(log), expected) << c.which;
  }
}

TEST_F(DisplayUi, OnlyTheTwoUiTypesAreSupportedCaseIncluded) {
  TavroTTSEngine *e = create();
  struct Case {
    const char16_t *type;
    std::int32_t supported;
  } cases[] = {
      {u"AddRemoveWord", 1}, {u"EngineProperties", 1}, {u"addremoveword", 0}, {u"ENGINEPROPERTIES", 0}};
  for (const Case &c : cases) {
    std::int32_t supported = -1;
    EXPECT_EQ(e->IsUISupported(c.type, nullptr, 0, nullptr, &supported), S_OK);
    EXPECT_EQ(supported, c.supported);
  }
  e->Release();
}

} // namespace
