// tavro-settings: its command line, and the voices and displays it refuses
// before any dialog shows (the dialog itself is tested with its library).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/speak/settings_options.h"
#include "tavro/testsupport/run.h"

namespace {

TEST(SettingsOptions, ReadsAVoiceAndAnInterfaceType) {
  struct Case {
    std::vector<std::string> args;
    const char *error; // null: accepted
    const char *voice;
    const char *ui;
  } cases[] = {
      {{}, nullptr, "", "EngineProperties"},
      {{"-v", "Brena", "--ui", "AddRemoveWord"}, nullptr, "Brena", "AddRemoveWord"},
      {{"--voice", "TAVRO 2 Brena"}, nullptr, "TAVRO 2 Brena", "EngineProperties"},
      {{"-v"}, "-v needs a voice", "", ""},
      {{"-v", ""}, "-v needs a voice", "", ""},
      {{"--ui"}, "--ui needs a user interface type", "", ""},
      {{"--speed", "3"}, "unknown argument --speed", "", ""},
      {{"Brena"}, "unknown argument Brena", "", ""},
  };
  for (const Case &c : cases) {
    speak::SettingsOptions o;
    std::optional<std::string> error = speak::parseSettingsOptions(c.args, o);
    EXPECT_EQ(error.value_or(""), c.error != nullptr ? c.error : "");
    if (c.error == nullptr) {
      EXPECT_EQ(o.voice, c.voice);
      EXPECT_EQ(o.ui, c.ui);
    }
  }
}

// Runs tavro-settings on the build's registry with the display variables
// of the case.
testsupport::RunResult settings(const std::vector<std::string> &args, bool display) {
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  // The child inherits the test's display variables: clear them for the run
  // and put them back after it.
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char *value = ::getenv(name)) {
      kept.emplace_back(name, value);
      ::unsetenv(name);
    }
  testsupport::RunOptions options;
  if (display)
    options.environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
  testsupport::RunResult r = testsupport::run_program(TAVRO_SETTINGS, args, options);
  for (const auto &[name, value] : kept)
    ::setenv(name.c_str(), value.c_str(), 1);
  return r;
}

TEST(TavroSettings, RefusesWhatItCannotShow) {
  struct Case {
    std::vector<std::string> args;
    bool display;
    int status;
    const char *message;
  } cases[] = {
      {{"-v", "Nobody"}, true, 1, "no voice named Nobody"},
      {{"--bogus"}, true, 2, "unknown argument --bogus"},
      {{"-v", "Brena"}, false, 1, "no display"},
      {{"-v", "Brena", "--ui", "TAVRO Wizard"}, true, 1, "has no TAVRO Wizard interface"},
      {{"--help"}, false, 0, ""},
  };
  for (const Case &c : cases) {
    testsupport::RunResult r = settings(c.args, c.display);
    EXPECT_EQ(r.status, c.status) << c.args.front() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

} // namespace
