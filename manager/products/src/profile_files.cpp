// The profile's private files.
#include "profile_files.h"

#include <unistd.h>

#include "tavro/common/path.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/text.h"

namespace manager {

namespace {

// Accepts only ASCII letters, digits, "_", "." and "-". Any other code unit is refused, including
// a non-ASCII letter or half of a surrogate pair.
bool safeCharacter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'.' || c == u'-';
}

// Falls back to "/tmp" when the platform's temporary directory cannot be turned into a native
// path, or turns into an empty one.
std::string systemTempFolder() {
  std::string native;
  std::uint32_t error = 0;
  if (!Path::tempDirectory().toNative(native, error) || native.empty())
    native = "/tmp";
  return native;
}

} // namespace

bool isSafeProfileName(std::u16string_view name) {
  if (name.empty() || name.size() > 64)
    return false;
  for (char16_t c : name)
    if (!safeCharacter(c))
      return false;
  return true;
}

ProfileFiles profileFiles(const std::string &tempFolder, const std::u16string &vendor,
                          const std::u16string &integration) {
  std::string base = tempFolder.empty() ? systemTempFolder() : tempFolder;
  // Trailing slashes go, but a lone "/" stays. So "/tmp//" gives "/tmp/TavroCenter-1000" for uid
  // 1000, and "/" gives "//TavroCenter-1000".
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  ProfileFiles files;
  files.privateFolder = base + "/TavroCenter-" + std::to_string(::geteuid());
  std::string suffix;
  // With both names empty there is no suffix. If only one is empty, that empty name fails
  // isSafeProfileName and the paths stay empty. Vendor "v" with integration "x" gives
  // "ProductUpdateContractv+x.xml" and "Downloadsv+x".
  if (!vendor.empty() || !integration.empty()) {
    // "+" is in neither name, so two profiles never share a file.
    if (!isSafeProfileName(vendor) || !isSafeProfileName(integration))
      return files;
    suffix = platform::utf16_to_utf8(vendor) + "+" + platform::utf16_to_utf8(integration);
  }
  files.contractFile = files.privateFolder + "/ProductUpdateContract" + suffix + ".xml";
  files.downloadFolder = files.privateFolder + "/Downloads" + suffix;
  return files;
}

bool openPrivateFolder(const std::string &folder) {
  return platform::private_folder(folder, platform::PrivateFolderMode::kRefuse);
}

} // namespace manager
