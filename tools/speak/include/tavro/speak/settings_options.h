// The command line of tavro-settings:
//
//   tavro-settings [-v VOICE] [--ui TYPE]
//
// VOICE names a voice as tavro-speak's -v does (the first voice when none
// is given); TYPE is the user interface to show, "EngineProperties" (the
// default) or "AddRemoveWord".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace speak {

struct SettingsOptions {
  std::string voice;
  std::string ui = "EngineProperties";
  bool help = false;
};

// Reads the arguments (argv[0] excluded); an error message for a wrong
// command line.
std::optional<std::string> parseSettingsOptions(const std::vector<std::string> &args, SettingsOptions &out);

// The usage text.
extern const char kSettingsUsage[];

} // namespace speak
