// The build's voice registered in a registry folder of the test's own, with
// every path below the build's install root moved to another root: the
// build registry's export, so edited, imported with tavro-reg.
#pragma once

#include <filesystem>
#include <string>

#include "tavro/testsupport/run.h"

namespace speaktest {

// Makes the registry folder and fills it; "" when done, else what failed.
inline std::string registerBuildVoice(const std::string &registry, const std::string &root) {
  testsupport::RunOptions exporting;
  exporting.environment = {{"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY}};
  testsupport::RunResult exported = testsupport::run_program(TAVRO_REG_TOOL, {"export"}, exporting);
  if (exported.status != 0)
    return "export: " + exported.err;
  std::string text = exported.out;
  const std::string from = TAVRO_BUILD_INSTALL_ROOT;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + root.size()))
    text.replace(at, from.size(), root);
  std::filesystem::create_directory(registry);
  testsupport::RunOptions importing;
  importing.input = text;
  importing.environment = {{"TAVRO_REGISTRY_DIR", registry}};
  testsupport::RunResult imported = testsupport::run_program(TAVRO_REG_TOOL, {"import", "-"}, importing);
  return imported.status == 0 ? std::string() : "import: " + imported.err;
}

} // namespace speaktest
