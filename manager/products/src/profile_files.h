// Where a profile keeps its update contract and its downloads: in the
// user's private folder "TavroCenter-<uid>" of the temporary folder (which
// every user shares), named after the profile's vendor and integration.
#pragma once

#include <string>
#include <string_view>

namespace manager {

// Whether the text is 1 to 64 characters of A-Z, a-z, 0-9, "_", "." and "-":
// the vendors and integrations that may name files and reach the launcher.
bool isSafeProfileName(std::u16string_view name);

struct ProfileFiles {
  // <temp>/TavroCenter-<uid>.
  std::string privateFolder;
  // "ProductUpdateContract.xml" and "Downloads" in it for the default
  // profile (both names empty); other profiles add vendor + "+" +
  // integration. Empty when a name is not safe.
  std::string contractFile;
  std::string downloadFolder;
};

// The files of the profile under tempFolder ("" for the system's temporary
// folder).
ProfileFiles profileFiles(const std::string &tempFolder, const std::u16string &vendor,
                          const std::u16string &integration);

// Makes the folder (mode 0700) when it is missing and checks that it is the
// user's alone; a link, another owner or access for others refuses it (it
// is never repaired). False with the last-error word set.
bool openPrivateFolder(const std::string &folder);

} // namespace manager
