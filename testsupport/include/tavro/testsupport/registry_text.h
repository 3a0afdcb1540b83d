// Filling the tests' registry from its text form (tavro-reg's import
// format: "[HKLM\...]" key lines and "name"=data value lines, without the
// header line). Needs libtavro_platform.
#pragma once

#include <cstdint>
#include <string>

#include "tavro/platform/registry.h"

namespace testsupport {

// Imports the lines in the view (the 32-bit one by default, where the
// manager's keys lie); "" on success, else where and why it failed.
inline std::string import_registry(const std::string &lines, std::uint32_t view = platform::kKeyWow64_32Key) {
  platform::RegTextError error;
  std::uint32_t status =
      platform::reg_import(std::string(platform::kRegTextHeader) + "\n" + lines, view, &error);
  if (status == 0)
    return {};
  return "error " + std::to_string(status) + " at line " + std::to_string(error.line) + ": " + error.message;
}

} // namespace testsupport
