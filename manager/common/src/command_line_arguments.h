// The argument list the command-line parser works on.
#pragma once

#include <string>
#include <vector>

namespace manager {

struct CommandLineArgument {
  std::u16string text;
  // The first option of a "tph:" argument: it marks the line with the
  // protocol and is parsed even when empty.
  bool protocol = false;
};

// The arguments of a command line in parse order: the program first, then
// every argument, where one that starts with "tph:" (after trimming) is
// replaced by the options it carries: the text after the prefix with "_-"
// read as " -", split again by the same rules (at least one, maybe empty).
std::vector<CommandLineArgument> commandLineArguments(const std::u16string &text);

} // namespace manager
