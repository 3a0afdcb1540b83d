// The voice a command line names, in both commands that take one: a name
// that several installed voices share is refused with the list of them; a
// token name always picks its voice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_voice_registry.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/run.h"

namespace {

constexpr char kBuildToken[] = "TAVRO SAPI OEM Tavro Build brena";
constexpr char kAcmeToken[] = "TAVRO SAPI OEM Acme Demo brena22";

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The registry folder gets the build's voice and the same voice installed a
// second time as the install example of docs/installing.md registers it: product "TAVRO
// SAPI OEM Acme Demo", voice "brena22", the same display name "TAVRO 2
// Brena". "" when done, else what failed.
std::string registerTwoInstalls(const std::string &registry, const std::string &root) {
  if (std::string failed = speaktest::registerBuildVoice(registry, root); !failed.empty())
    return failed;
  testsupport::RunOptions exporting;
  exporting.environment = {{"TAVRO_REGISTRY_DIR", registry}};
  testsupport::RunResult exported = testsupport::run_program(TAVRO_REG_TOOL, {"export"}, exporting);
  if (exported.status != 0)
    return "export: " + exported.err;
  if (exported.out.find(kBuildToken) == std::string::npos)
    return "export: no token " + std::string(kBuildToken) + " in " + exported.out;
  std::string second = replaced(exported.out, kBuildToken, kAcmeToken);
  second = replaced(second, "TAVRO SAPI OEM Tavro Build\\brena]", "TAVRO SAPI OEM Acme Demo\\brena22]");
  testsupport::RunOptions importing;
  importing.input = second;
  importing.environment = {{"TAVRO_REGISTRY_DIR", registry}};
  testsupport::RunResult imported = testsupport::run_program(TAVRO_REG_TOOL, {"import", "-"}, importing);
  return imported.status == 0 ? std::string() : "import: " + imported.err;
}

TEST(VoiceNames, ANameSeveralVoicesShareIsRefusedWithTheirList) {
  testsupport::TempDir dir;
  ASSERT_EQ(registerTwoInstalls(dir.file("registry"), TAVRO_BUILD_INSTALL_ROOT), "");
  testsupport::RunOptions listing;
  listing.environment = {{"TAVRO_REGISTRY_DIR", dir.file("registry")}};
  testsupport::RunResult voices = testsupport::run_program(TAVRO_SPEAK, {"--voices"}, listing);
  ASSERT_EQ(voices.status, 0) << voices.err;
  // The registry's order, which the list in the message keeps.
  ASSERT_EQ(voices.out, std::string(kAcmeToken) + "\tTAVRO 2 Brena\n" + kBuildToken + "\tTAVRO 2 Brena\n");
  const std::string both = std::string(": ") + kAcmeToken + " (TAVRO 2 Brena), " + kBuildToken +
                           " (TAVRO 2 Brena); name one by its token name";
  struct Case {
    std::string name;
    std::string refusal; // empty: the voice is taken
    const char *why;
  } cases[] = {
      {"brena", "several voices are named brena" + both, "a word of both display names"},
      {"TAVRO 2 Brena", "several voices are named TAVRO 2 Brena" + both, "the display name both have"},
      {kBuildToken, "", "a token name"},
      {"tavro sapi oem acme demo brena22", "", "the other token name, case aside"},
      {"Nobody", "no voice named Nobody", "a name no voice has"},
  };
  const std::string wav = dir.file("out.wav");
  testsupport::DisplayEnvironment names({});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::RunOptions options;
    options.environment = {{"TAVRO_REGISTRY_DIR", dir.file("registry")},
                           {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT},
                           {"TAVRO_EVENTLOG", dir.file("events.log")}};
    std::filesystem::remove(wav);
    testsupport::RunResult spoken =
        testsupport::run_program(TAVRO_SPEAK, {"-v", c.name, "-w", wav, "Hello."}, options);
    // tavro-settings goes on past the voice to the display, which is none.
    testsupport::RunResult shown = testsupport::run_program(TAVRO_SETTINGS, {"-v", c.name}, options);
    EXPECT_EQ(shown.status, 1) << shown.err;
    if (!c.refusal.empty()) {
      EXPECT_EQ(spoken.status, 1) << spoken.err;
      EXPECT_EQ(spoken.err, "tavro-speak: " + c.refusal + "\n");
      EXPECT_FALSE(std::filesystem::exists(wav));
      EXPECT_EQ(shown.err, "tavro-settings: " + c.refusal + "\n");
      continue;
    }
    EXPECT_EQ(spoken.status, 0) << spoken.err;
    EXPECT_GT(std::filesystem::file_size(wav), 44u) << "a WAV file with samples";
    EXPECT_NE(shown.err.find("tavro-settings: no display"), std::string::npos) << shown.err;
  }
}

} // namespace
