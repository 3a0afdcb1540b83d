// The command line of tavro-settings.
#include "tavro/speak/settings_options.h"

namespace speak {

const char kSettingsUsage[] = "usage: tavro-settings [-v VOICE] [--ui EngineProperties|AddRemoveWord]\n";

std::optional<std::string> parseSettingsOptions(const std::vector<std::string> &args, SettingsOptions &out) {
  // Parsing fills a local copy, so out is left as it was when any argument is refused; a repeated
  // -v or --ui keeps its last value, and -h does not stop later arguments from being checked.
  SettingsOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    bool last = i + 1 >= args.size();
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "-v" || a == "--voice") {
      // An empty value is refused like a missing one, so -v followed by an empty argument fails.
      if (last || args[i + 1].empty())
        return "-v needs a voice";
      o.voice = args[++i];
    } else if (a == "--ui") {
      if (last || args[i + 1].empty())
        return "--ui needs a user interface type";
      o.ui = args[++i];
    } else {
      return "unknown argument " + a;
    }
  }
  out = o;
  return std::nullopt;
}

} // namespace speak
