// The build installed under a prefix as `cmake --install` lays it out, and
// the shipped voice registered from there by the installed library host with
// the options of docs/installing.md (POSIX only). The runs use the current environment,
// so TAVRO_REGISTRY_DIR picks the registry they write.
#pragma once

#include <string>
#include <vector>

#include "tavro/testsupport/run.h"

namespace testsupport {

// Paths in an install tree.
struct InstallTree {
  std::string prefix;

  std::string program(const std::string &name) const { return prefix + "/bin/" + name; }
  std::string engine() const { return prefix + "/lib/libtavro_sapi5.so"; }
  std::string voices() const { return prefix + "/voices"; }
};

// Installs the build folder under the tree's prefix with that cmake.
inline RunResult install_build(const std::string &cmake, const std::string &build_dir,
                               const InstallTree &tree) {
  return run_program(cmake, {"--install", build_dir, "--prefix", tree.prefix});
}

// Registers the shipped voice (brena22, vendor Acme, integration Demo, with
// its voice token) with the tree's tavro-rundll and engine; the outcome is
// the last line of the log.
inline RunResult install_shipped_voice(const InstallTree &tree, const std::string &log) {
  return run_program(tree.program("tavro-rundll"),
                     {tree.engine() + ",InstallVoice", "--installdir=" + tree.prefix,
                      "--libvoice=libvoice_en_us_brena.so", "--vox=vox_en_us_brena22v", "--lex=voices/brena22.lex",
                      "--mode=WSAPI", "--vendor=Acme", "--integration=Demo", "--logfile=" + log});
}

} // namespace testsupport
