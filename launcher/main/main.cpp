// runwarden: runs maker-signed packages one after another as root.
//   runwarden PACKAGE [ARGUMENT...] [@ PACKAGE [ARGUMENT...]]...
// A start while another runs hands its list over and ends. A stop signal
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT) ends the running package and all it
// started, and nothing queued runs. Exit status 0 when every package was
// taken to its end, 255 when the running launcher could not take the list,
// 254 for a stop and any other failure.
#include <string>
#include <unistd.h>
#include <vector>

#include "runwarden_application.h"
#include "tavro/platform/cmdline.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"

int main(int argc, char **argv) {
  // A report line that cannot be written is dropped; the program goes on.
  platform::start_program("runwarden");
  if (::geteuid() != 0)
    return launcher::runElevated(std::vector<std::string>(argv + 1, argv + argc));
  std::vector<std::u16string> tokens;
  for (int i = 0; i < argc; ++i)
    tokens.push_back(platform::utf8_to_utf16(argv[i]));
  return launcher::wWinMain(platform::command_line_join(tokens));
}
