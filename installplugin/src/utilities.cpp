// File checks, key names, version values and the kernel's word size.
#include "utilities.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "tavro/common/path.h"
#include "tavro/common/resource_library.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

namespace procaid {

int checkFile(std::u16string_view path) {
  // Opened for writing where it is (made when missing, never emptied; a
  // pipe or device as it is), through the platform's writer: no link
  // followed, no pipe waited on, and as root nothing of another user's;
  // closed at once.
  std::string native = platform::utf16_to_utf8(path);
  if (native.empty())
    return -2;
  platform::FileOutput *output =
      platform::file_output_open(native.c_str(), platform::kFileInPlace | platform::kFileAcceptStream);
  if (output != nullptr && platform::file_output_commit(output))
    return 0;
  switch (platform::get_last_error()) {
  case platform::kErrorFileNotFound:
  case platform::kErrorPathNotFound:
    return -2;
  case platform::kErrorAccessDenied:
  case platform::kErrorSharingViolation:
    return -3;
  default:
    return -1;
  }
}

std::u16string keyNameFromHandle(std::uint32_t handle) {
  std::u16string name;
  if (handle == 0 || platform::reg_key_native_path(handle, name) != 0)
    return {};
  return name;
}

std::optional<std::u16string> readVersionInfo(std::u16string_view path, std::u16string_view valueName) {
  manager::ModuleHandle module = manager::ResourceModule::load(manager::Path(path));
  if (!module)
    return std::nullopt;
  std::u16string name(valueName);
  for (const manager::VersionTranslation &translation : module->versionInfo()) {
    std::u16string value;
    if (translation.find(name, value))
      return value;
  }
  return std::nullopt;
}

bool isMachine64Bit(std::string_view machine) {
  // x86_64, aarch64, ppc64le, riscv64, mips64, sparc64, loongarch64, ia64 ...
  return machine.find("64") != std::string_view::npos || machine == "s390x" || machine == "alpha";
}

bool queryIsWow64() {
  utsname name{};
  return ::uname(&name) == 0 && isMachine64Bit(name.machine);
}

} // namespace procaid
