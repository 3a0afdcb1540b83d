// The manager's command line: options ("--name=value", "/name:value",
// "-flag", "tph:" URLs of the program's own scheme) parsed into one
// "CommandLine" node with one property per option.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavro/common/xml_object.h"

namespace manager {

// The outcome of a parse. On failure, code is "ParameterNameInvalid" or
// "ParameterValueInvalid", argument the offending argument as the parser saw
// it (trimmed, without a "tph:" prefix) and index its position in the
// argument list (the program is 0; the options a "tph:" argument carries
// take consecutive positions from its own).
struct ParseCommandLineResult {
  bool success = true;
  std::u16string code;
  std::u16string argument;
  std::int32_t index = -1;
};

// Parses a complete command line (program first, which is skipped) into out:
// the "CommandLine" node on success, null on failure. Never throws for bad
// input; result, when given, receives the outcome. Option names are lower
// case, values keep their case, the first occurrence of a name wins, and a
// "tph:" argument adds "protocol" = "tph" and carries options joined by "_-"
// in place of " -".
void parseCommandLineText(XmlObjectPtr &out, const std::u16string &text,
                          std::shared_ptr<ParseCommandLineResult> *result = nullptr);

// parseCommandLineText on the process's own command line.
void parseCommandLine(XmlObjectPtr &out, std::shared_ptr<ParseCommandLineResult> *result = nullptr);

} // namespace manager
