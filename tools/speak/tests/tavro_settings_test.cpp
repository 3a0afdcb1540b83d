// tavro-settings: its command line, and the voices and displays it refuses
// before any dialog shows (the dialog itself is tested with its library).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tavro/speak/settings_options.h"
#include "tavro/testsupport/display_environment.h"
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

// Runs tavro-settings on the build's registry with only the display
// variables given.
testsupport::RunResult settings(const std::vector<std::string> &args,
                                const std::map<std::string, std::string> &display) {
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  testsupport::DisplayEnvironment names(display);
  return testsupport::run_program(TAVRO_SETTINGS, args);
}

TEST(TavroSettings, RefusesWhatItCannotShow) {
  const std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
  const std::string nowhere = testsupport::unreachable_x_display();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> display;
    int status;
    const char *message;
  } cases[] = {
      {{"-v", "Nobody"}, offscreen, 1, "no voice named Nobody"},
      {{"--bogus"}, offscreen, 2, "unknown argument --bogus"},
      {{"-v", "Brena"}, {}, 1, "no display"},
      // Displays that are named but cannot be reached: no abort from Qt.
      {{"-v", "Brena"}, {{"DISPLAY", nowhere}}, 1, "no display"},
      {{"-v", "Brena"}, {{"QT_QPA_PLATFORM", "xcb"}}, 1, "no display"},
      {{"-v", "Brena"}, {{"WAYLAND_DISPLAY", "tavro-none"}}, 1, "no display"},
      {{"-v", "Brena", "--ui", "TAVRO Wizard"}, offscreen, 1, "has no TAVRO Wizard interface"},
      {{"--help"}, {}, 0, ""},
  };
  for (const Case &c : cases) {
    testsupport::RunResult r = settings(c.args, c.display);
    EXPECT_EQ(r.status, c.status) << c.args.front() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// libxcb and the libraries under it are loaded only when the display check
// asks an X server (DISPLAY is set and X11 is Qt's choice); the loader's own
// account of the files it loads (LD_DEBUG=files) tells.
TEST(TavroSettings, LibxcbIsLoadedOnlyToAskAnXServer) {
  const std::string nowhere = testsupport::unreachable_x_display();
  struct Case {
    std::map<std::string, std::string> display;
    bool loads;
    const char *why;
  } cases[] = {
      {{}, false, "nothing named: no server to ask"},
      {{{"WAYLAND_DISPLAY", "tavro-none"}}, false, "a compositor named, none there"},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false, "X11 asked for without DISPLAY"},
      {{{"DISPLAY", nowhere}}, true, "an X display named: the server is asked (and does not answer)"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", nowhere}}, true, "X11 asked for, DISPLAY named"},
  };
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  for (const Case &c : cases) {
    testsupport::DisplayEnvironment names(c.display);
    testsupport::RunOptions options;
    options.environment = {{"LD_DEBUG", "files"}};
    testsupport::RunResult r = testsupport::run_program(TAVRO_SETTINGS, {"-v", "Brena"}, options);
    ASSERT_NE(r.err.find("needed by " TAVRO_SETTINGS), std::string::npos)
        << c.why << ": the loader said nothing: " << r.err;
    // Every case ends at the check, which finds no display.
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_NE(r.err.find("tavro-settings: no display"), std::string::npos) << c.why << ": " << r.err;
    EXPECT_EQ(r.err.find("libxcb.so") != std::string::npos, c.loads) << c.why;
  }
}

} // namespace
