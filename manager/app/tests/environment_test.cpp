// The environment functions: autorun, registered profiles, the diagnostic
// mode, the data folder, the texts of web transfers and image resources.
#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <thread>

#include "app_fixture.h"
#include "tavro/app/environment.h"
#include "tavro/app/resource_bitmap.h"
#include "tavro/common/path.h"
#include "tavro/common/resource_library.h"
#include "tavro/platform/autostart.h"
#include "tavro/testsupport/link_recorder.h"
#include "tavro/testsupport/run.h"

namespace apptest {
namespace {

class EnvironmentTest : public AppTest {
protected:
  // The autostart desktop entry that the autorun functions read and write.
  static std::string entryFile() { return platform::autostart_folder() + "/TAVRO Pilothub.desktop"; }
  // Deletes first, so nullopt leaves no entry and a text replaces any old one.
  static void setAutorunValue(const std::optional<std::u16string> &text) {
    platform::autostart_delete(u"TAVRO Pilothub");
    if (text) {
      ASSERT_EQ(platform::autostart_write(u"TAVRO Pilothub", *text), 0u);
    }
  }
  // Returns nullopt when the entry cannot be read.
  static std::optional<std::u16string> autorunValue() {
    std::u16string text;
    if (platform::autostart_read(u"TAVRO Pilothub", text) != 0)
      return std::nullopt;
    return text;
  }
};

// Per the rows, mode 0 means no entry, 1 run-stealth, 2 run-silent, and the path and action are
// compared ignoring case. Another program or action returns false with mode 0, while an over-long
// value counts as absent and returns true with 0.
TEST_F(EnvironmentTest, AutorunModes) {
  const std::u16string program = moduleFileText();
  std::u16string upper = program;
  toUpperInPlace(upper);
  struct Case {
    std::optional<std::u16string> value;
    bool result;
    std::int32_t mode;
    const char *why;
  } cases[] = {
      {std::nullopt, true, 0, "no value"},
      {u"\"" + program + u"\" --action=run-stealth", true, 1, "resident"},
      {u"\"" + program + u"\" --action=run-silent", true, 2, "with the icon"},
      {u"\"" + upper + u"\" --ACTION=RUN-SILENT", true, 2, "compared ignoring case"},
      {u"\"/opt/other/program\" --action=run-silent", false, 0, "another program's"},
      {u"\"" + program + u"\" --action=run-full", false, 0, "another action"},
      {u"\"" + program + u"\"", false, 0, "no action"},
      {std::u16string(300, u'x'), true, 0, "too long to read: as absent"},
  };
  for (const Case &c : cases) {
    setAutorunValue(c.value);
    // Starts at 7 to show that getAutorunMode sets the mode even when it returns false.
    std::int32_t mode = 7;
    EXPECT_EQ(getAutorunMode(mode), c.result) << c.why;
    EXPECT_EQ(mode, c.mode) << c.why;
  }
  // A file that is no desktop entry counts as absent: true with mode 0.
  testsupport::write_file(entryFile(), "\x01\x02 not a desktop entry");
  std::int32_t mode = 7;
  EXPECT_TRUE(getAutorunMode(mode)) << "not a desktop entry: as absent";
  EXPECT_EQ(mode, 0);
  // Hidden=true counts as a removed entry even though its Exec line matches.
  testsupport::write_file(entryFile(), "[Desktop Entry]\nExec=\"" + platform::utf16_to_utf8(program) +
                                           "\" --action=run-silent\nHidden=true\n");
  EXPECT_TRUE(getAutorunMode(mode)) << "a hidden entry is a removed one";
  EXPECT_EQ(mode, 0);
  std::filesystem::remove(entryFile());
  // A folder in place of the entry cannot be read, so getAutorunMode returns false.
  std::filesystem::create_directory(entryFile());
  EXPECT_FALSE(getAutorunMode(mode)) << "an entry that cannot be read";
  std::filesystem::remove(entryFile());
}

// With no autostart folder, reading gives mode 0 and deleting succeeds. Modes 1 and 2 write the
// quoted program path plus their action, 3 is refused, and 0 removes the file.
TEST_F(EnvironmentTest, SettingAutorun) {
  std::int32_t mode = 7;
  EXPECT_TRUE(getAutorunMode(mode)) << "the user has no autostart folder yet";
  EXPECT_EQ(mode, 0);
  EXPECT_TRUE(setAutorunMode(0)) << "deleting what is not there";
  for (std::int32_t m : {1, 2}) {
    ASSERT_TRUE(setAutorunMode(m));
    EXPECT_EQ(autorunValue(),
              u"\"" + moduleFileText() + (m == 1 ? u"\" --action=run-stealth" : u"\" --action=run-silent"));
    EXPECT_TRUE(getAutorunMode(mode));
    EXPECT_EQ(mode, m);
  }
  EXPECT_FALSE(setAutorunMode(3));
  EXPECT_TRUE(setAutorunMode(0));
  EXPECT_EQ(autorunValue(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(entryFile()));
}

// The autorun entry starts the program from whatever folder it is in; a
// path with a quote, which the value's program ends at, writes nothing
// rather than an entry that starts another program.
TEST_F(EnvironmentTest, AutorunEntryForProgramPaths) {
  // Blanks, shell characters and backslashes go into the value unchanged. A quote is refused,
  // because the value's program ends at the first quote after the opening one.
  struct Case {
    const char16_t *program;
    bool written;
    const char *why;
  } cases[] = {
      {u"/opt/a b/tavro-pilothub", true, "a blank"},
      {u"/opt/100% $HOME 'x' a&b #1 `y`/tavro-pilothub", true, "what an Exec line escapes"},
      {u"/opt/a\\b/tavro-pilothub", true, "a backslash: the program knows no escapes"},
      {u"/opt/say \"hi\"/tavro-pilothub", false, "the entry would start \"/opt/say \""},
      {u"/opt/x\"/tavro-pilothub", false, "... or \"/opt/x\""},
  };
  for (const Case &c : cases) {
    setAutorunValue(std::nullopt);
    const std::u16string program = c.program;
    // The given path is used in place of the module's own; kAutorunSilent writes the run-silent
    // action.
    EXPECT_EQ(setAutorunModeOf(program, kAutorunSilent), c.written) << c.why;
    EXPECT_EQ(autorunValue(),
              c.written ? std::optional(u"\"" + program + u"\" --action=run-silent") : std::nullopt)
        << c.why;
  }
}

TEST_F(EnvironmentTest, RegisteredProfiles) {
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  // With no key, only the default profile TAVRO/TAVRO is listed, and even an empty vendor is not
  // registered.
  EXPECT_EQ(listRegisteredProfiles(), (Pairs{{u"TAVRO", u"TAVRO"}})) << "no key: the default profile";
  EXPECT_FALSE(isProfileRegistered(u"", u""));
  const std::u16string longVendor(40, u'v');
  // Value names: the lower-case "profile-" prefix is exact, the vendor ends at the next hyphen (so
  // "a-b-c" gives a and b-c), "profile--x" gives an empty vendor, and "profile-nohyphen" has no
  // second hyphen.
  for (const std::u16string &name :
       {std::u16string(u"profile-TAVRO-TAVRO"), std::u16string(u"FirstRun"),
        std::u16string(u"profile-Acme-Demo"), std::u16string(u"profile-a-b-c"),
        std::u16string(u"Profile-Upper-Case"), std::u16string(u"profile-nohyphen"),
        std::u16string(u"profile--x"), u"profile-" + longVendor + u"-i"})
    setMachineString(registry::kManagerKey, name.c_str(), u"");
  // TAVRO/TAVRO appears once, though it is both the default and a value, and the 40-character
  // vendor is kept whole.
  EXPECT_EQ(
      listRegisteredProfiles(),
      (Pairs{{u"TAVRO", u"TAVRO"}, {u"Acme", u"Demo"}, {u"a", u"b-c"}, {u"", u"x"}, {longVendor, u"i"}}))
      << "in value order; the prefix is exact; a name without a second hyphen is skipped";
  struct Case {
    const char16_t *vendor, *integration;
    bool registered;
  } cases[] = {{u"Acme", u"Demo", true}, {u"ACME", u"demo", true}, {u"Acme", u"Other", false},
               {u"", u"", true},         {u"", u"x", true}, // an empty vendor asks for the default
               {u"a", u"b-c", true},     {u"Upper", u"Case", true}};
  for (const Case &c : cases)
    EXPECT_EQ(isProfileRegistered(c.vendor, c.integration), c.registered)
        << utf8(c.vendor) << "/" << utf8(c.integration);

  // The manager's key lives in the 32-bit view; the plain tree is another key.
  registry::Key plain;
  // Made without kTavroView, this key is not the one the manager reads, so its value must go
  // unseen.
  ASSERT_TRUE(
      plain.create(platform::kHkeyLocalMachine, u"SOFTWARE\\TAVRO\\TAVRO Pilothub", platform::kKeyAllAccess));
  ASSERT_EQ(registry::writeString(plain.get(), u"profile-Plain-View", u""), 0u);
  EXPECT_FALSE(isProfileRegistered(u"Plain", u"View"));
}

TEST_F(EnvironmentTest, DiagnosticLevels) {
  // One access-code value, used in several rows.
  constexpr std::uint32_t kCode = 0x3c0fa92d;
  // Per the rows, only diagnostic == 1 enables the mode. Extended also needs sd equal to the
  // machine's DiagnosticAccessCode, so with no code on the machine there is never an extended
  // level.
  struct Case {
    std::optional<std::uint32_t> diagnostic, sd, code;
    bool enabled, extended;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, false},
      {1, std::nullopt, kCode, true, false},
      {1, kCode, kCode, true, true},
      {1, kCode, std::nullopt, true, false}, // no access code on the machine: no extended level
      {1, 1234, kCode, true, false},
      {1, 1234, 1234, true, true}, // the machine's own code counts, not a built-in one
      {2, kCode, kCode, false, false},
      {0, kCode, kCode, false, false},
  };
  for (const Case &c : cases) {
    for (const char16_t *name : {u"diagnostic", u"sd", u"DiagnosticAccessCode"})
      deleteMachineValue(registry::kTavroKey, name);
    if (c.diagnostic)
      setMachineDword(registry::kTavroKey, u"diagnostic", *c.diagnostic);
    if (c.sd)
      setMachineDword(registry::kTavroKey, u"sd", *c.sd);
    if (c.code)
      setMachineDword(registry::kTavroKey, u"DiagnosticAccessCode", *c.code);
    // The values are cached per process (see the last check), so each row must reset the cache
    // before reading.
    resetEnvironmentCaches();
    EXPECT_EQ(DiagnosticMode::isEnabled(), c.enabled);
    EXPECT_EQ(DiagnosticMode::isExtended(), c.extended);
  }
  setMachineString(registry::kTavroKey, u"diagnostic", u"1");
  resetEnvironmentCaches();
  EXPECT_FALSE(DiagnosticMode::isEnabled()) << "a text is no REG_DWORD";
  setMachineDword(registry::kTavroKey, u"diagnostic", 1);
  // Without a reset the cached false stays, although the value is now DWORD 1.
  EXPECT_FALSE(DiagnosticMode::isEnabled()) << "read once per process";
}

// The manager's installed registry data carries the machine's access code
// of the extended level.
TEST_F(EnvironmentTest, InstalledRegistryDataEnablesTheExtendedLevel) {
  // Imports the installed data into the 32-bit view. Extended then turns on only if that data
  // supplies a machine code equal to the sd value written next.
  ASSERT_EQ(
      testsupport::run_program(TAVRO_REG_TOOL, {"--view", "32", "import", TAVRO_APP_REGISTRY_DATA}).status,
      0);
  setMachineDword(registry::kTavroKey, u"diagnostic", 1);
  setMachineDword(registry::kTavroKey, u"sd", 0x3c0fa92d);
  resetEnvironmentCaches();
  EXPECT_TRUE(DiagnosticMode::isExtended());
}

TEST_F(EnvironmentTest, DiagnosticMessages) {
  testsupport::LinkRecorder links({"https", "file"});
  setMachineDword(registry::kTavroKey, u"diagnostic", 1);
  resetEnvironmentCaches();
  const char16_t *url = u"https://updates.example/q?a=1";
  // Level 0 shows the text, a null text shows nothing, level 2 shows nothing, and showExtended
  // shows nothing while the extended level is off, which leaves one message.
  DiagnosticMode::show(url, 0);
  DiagnosticMode::show(nullptr, 0);
  DiagnosticMode::show(url, 2);
  DiagnosticMode::showExtended(url, 0);
  ASSERT_EQ(prompts_.shown.size(), 1u) << "one message; the extended level is off";
  EXPECT_EQ(prompts_.shown[0], (std::pair<std::u16string, std::u16string>{u"TPH Diagnostic", url}));
  // One answer is used per level-1 question, in order: No, then Yes for the https link, then Yes
  // for the file link.
  prompts_.answers = {false, true, true};
  DiagnosticMode::show(url, 1);
  DiagnosticMode::show(url, 1);
  DiagnosticMode::show(u"file:///etc/passwd", 1);
  ASSERT_EQ(prompts_.asked.size(), 3u);
  EXPECT_EQ(prompts_.asked[0].first, u"TPH Diagnostic - Open with browser?");
  // All three are asked, but only the https link is opened: No opens nothing, and a file link is
  // not opened even after Yes.
  EXPECT_EQ(links.links(), std::vector<std::string>{"https://updates.example/q?a=1"})
      << "No opens nothing; only web links open";

  // Value 0 turns the mode off after the cache reset.
  setMachineDword(registry::kTavroKey, u"diagnostic", 0);
  resetEnvironmentCaches();
  DiagnosticMode::show(url, 0);
  EXPECT_EQ(prompts_.shown.size(), 1u) << "off: nothing";
}

// The update and content checks report from their own threads; the message
// waits for the main loop.
TEST_F(EnvironmentTest, DiagnosticMessagesFromAnotherThread) {
  setMachineDword(registry::kTavroKey, u"diagnostic", 1);
  ASSERT_TRUE(start("--action=run-stealth"));
  // The worker is joined before the check, so an empty list shows the message was deferred to the
  // main loop, not merely slow.
  std::thread([] { DiagnosticMode::show(u"from a worker", 0); }).join();
  EXPECT_TRUE(prompts_.shown.empty());
  EXPECT_EQ(runUntil([&] { return !prompts_.shown.empty(); }), kPredicateHeld);
  EXPECT_EQ(prompts_.shown[0].second, u"from a worker");
}

// The info struct is filled by position; the rows fix the exact text for each combination,
// trailing blanks included.
TEST_F(EnvironmentTest, WindowsVersionTexts) {
  struct Case {
    WindowsVersionInfo v;
    const char16_t *text;
  } cases[] = {
      {{}, u"Unknown Win32 Platform"},
      {{true, 1, 4, 90, 0, 0, 1, 0, 0, false}, u"Unknown Win32 Platform"}, // Windows 98
      {{true, 2, 4, 0, 6, 0, 1, 0, 0, false}, u"Unknown Win32 Platform"},  // NT 4
      {{true, 2, 6, 0, 1, 0, 1, 1, 9, false},
       u"Microsoft Windows Vista Ultimate Edition, 64-bit Service Pack 1"},
      {{true, 2, 6, 0, 0, 0, 1, 3, 0, false}, u"Microsoft Windows Vista Home Premium Edition, 32-bit"},
      {{true, 2, 6, 0, 0, 0, 3, 10, 9, false}, u"Microsoft Windows Server 2008 Enterprise Edition, 64-bit"},
      {{true, 2, 6, 0, 0, 0, 3, 5, 6, false}, u"Microsoft Windows Server 2008 "}, // unlisted type, IA64
      {{true, 2, 6, 1, 1, 0, 1, 0, 9, false}, u"Microsoft  Service Pack 1"},      // Windows 7: two blanks
      {{true, 2, 6, 1, 0, 0, 1, 0, 9, false}, u"Microsoft "},
      {{true, 2, 10, 0, 0, 0, 1, 0, 9, false}, u"Microsoft "},
      {{true, 2, 5, 2, 2, 0x80, 3, 0, 0, true},
       u"Microsoft Windows Server 2003 R2, Datacenter Edition Service Pack 2"},
      {{true, 2, 5, 2, 0, 0x2000, 3, 0, 0, false}, u"Microsoft Windows Storage Server 2003Standard Edition"},
      {{true, 2, 5, 2, 0, 0, 1, 0, 9, false}, u"Microsoft Windows XP Professional x64 Edition"},
      {{true, 2, 5, 2, 0, 0x2, 3, 0, 9, false}, u"Microsoft Windows Server 2003, Enterprise x64 Edition"},
      {{true, 2, 5, 2, 0, 0x80, 3, 0, 6, false},
       u"Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems"},
      {{true, 2, 5, 2, 0, 0, 3, 0, 6, false}, u"Microsoft Windows Server 2003, "},
      {{true, 2, 5, 2, 0, 0x4000, 3, 0, 0, false}, u"Microsoft Windows Server 2003, Compute Cluster Edition"},
      {{true, 2, 5, 2, 0, 0x400, 3, 0, 0, false}, u"Microsoft Windows Server 2003, Web Edition"},
      {{true, 2, 5, 1, 2, 0x200, 1, 0, 0, false}, u"Microsoft Windows XP Home Edition Service Pack 2"},
      {{true, 2, 5, 1, 3, 0, 1, 0, 0, false}, u"Microsoft Windows XP Professional Service Pack 3"},
      {{true, 2, 5, 0, 4, 0, 1, 0, 0, false}, u"Microsoft Windows 2000 Professional Service Pack 4"},
      {{true, 2, 5, 0, 0, 0x2, 3, 0, 0, false}, u"Microsoft Windows 2000 Advanced Server"},
      {{true, 2, 5, 0, 0, 0x80, 2, 0, 0, false}, u"Microsoft Windows 2000 Datacenter Server"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(buildWindowsVersionText(c.v), c.text);
  // On this system the version text is the unknown-platform one.
  EXPECT_EQ(getWindowsVersionText(), u"Unknown Win32 Platform") << "this system is no Windows";
}

TEST_F(EnvironmentTest, UserAgentAndLinkParameter) {
  EXPECT_EQ(buildUserAgent(u"Oska", u"Microsoft "), u"TavroCenter/1.0.25.0/Oska/(Microsoft )");
  // Under "Oska-Edu" the agent carries "Oska", and the code parameter is empty because the profile
  // is an edition.
  setMachineString(registry::kManagerKey, u"Profile", u"Oska-Edu");
  ASSERT_FALSE(start("--action=none"));
  EXPECT_EQ(getUserAgent(), u"TavroCenter/1.0.25.0/Oska/(Unknown Win32 Platform)");
  EXPECT_EQ(getApplicationCodeParameter(), u"") << "an edition";
  setMachineString(registry::kManagerKey, u"Profile", u"Tavro");
  ASSERT_FALSE(start("--action=none"));
  // Under Tavro the parameter is "&ap=PH", but the agent below still says Oska: it is computed
  // once and then kept, on any thread.
  EXPECT_EQ(getApplicationCodeParameter(), u"&ap=PH");
  std::u16string agent;
  std::thread([&] { agent = getUserAgent(); }).join();
  EXPECT_EQ(agent, u"TavroCenter/1.0.25.0/Oska/(Unknown Win32 Platform)") << "kept from the first transfer";
  EXPECT_EQ(getSecondGenerationVersion(), Version(1, 6, 0, 0));
}

TEST_F(EnvironmentTest, ApplicationDataFolder) {
  testsupport::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  std::u16string folder = getApplicationDataFolder();
  ::unsetenv("XDG_DATA_HOME");
  // The folder is "TAVRO Pilothub" under XDG_DATA_HOME, and the call creates it.
  EXPECT_EQ(utf8(folder), data.file("TAVRO Pilothub"));
  EXPECT_TRUE(std::filesystem::is_directory(utf8(folder)));
}

TEST_F(EnvironmentTest, ResourceBitmaps) {
  // Builds a 3x2 red PNG in memory and packs it, with an entry that is not an image, into a
  // resource library.
  QImage picture(3, 2, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const std::string library = writeResourceLibrary(
      {}, {{u"PNG", u"PP_LOGO", 1033, png.toStdString()}, {u"PNG", u"BROKEN", 1033, "not an image"}});
  auto module = ResourceModule::fromBytes(MemoryView::fromString(library));
  ASSERT_NE(module, nullptr);
  ResourceBitmap bitmap;
  // load finds the resource by name and type in the given module and decodes it.
  ASSERT_TRUE(bitmap.load(u"PP_LOGO", u"PNG", module.get()));
  EXPECT_EQ(bitmap.image.size(), QSize(3, 2));
  EXPECT_EQ(bitmap.image.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_FALSE(bitmap.load(u"BROKEN", u"PNG", module.get()));
  // A failed load clears any earlier image, and a missing name also returns false.
  EXPECT_TRUE(bitmap.image.isNull()) << "a failed load leaves no image";
  EXPECT_FALSE(bitmap.load(u"MISSING", u"PNG", module.get()));
  setResourceInstance(module);
  // With no module given, load uses the process's resource instance; once that is null, loading
  // fails.
  EXPECT_TRUE(bitmap.load(u"PP_LOGO", u"PNG")) << "the process's resource instance by default";
  setResourceInstance(nullptr);
  EXPECT_FALSE(bitmap.load(u"PP_LOGO", u"PNG"));
}

} // namespace
} // namespace apptest
