// Reading and checking ExtraCaFile.
#include "extra_ca_file.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "tavro/app/environment.h"
#include "tavro/net/curl_policy.h"
#include "tavro/platform/eventlog.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

namespace manager {

namespace {

// Opens the key in the 32-bit view and reads "ExtraCaFile" in two calls, the first for type and
// size and the second for the bytes. It returns "" when the key cannot be opened, the value is
// missing, is not a string type, or is empty or 4096 bytes or more.
std::string readRegistryValue() {
  platform::RegKey *key = nullptr;
  if (platform::reg_open_key(platform::kHkeyLocalMachine, "SOFTWARE\\TAVRO\\TAVRO Pilothub",
                             platform::kKeyRead | platform::kKeyWow64_32Key, &key) != 0)
    return "";
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::string value;
  if (platform::reg_query_value(key, "ExtraCaFile", &type, nullptr, &size) == 0 &&
      (type == platform::kRegSz || type == platform::kRegExpandSz) && size > 0 && size < 4096) {
    value.resize(size);
    if (platform::reg_query_value(key, "ExtraCaFile", &type, value.data(), &size) != 0)
      value.clear();
    // The second read may report a different size from the first, so the text is cut to the
    // smaller of the two.
    value.resize(std::min<std::size_t>(size, value.size()));
    // Trailing terminators are dropped, so that a stored "C:\ca.pem" plus its NUL gives the bare
    // path.
    while (!value.empty() && value.back() == '\0')
      value.pop_back();
  }
  platform::reg_close_key(key);
  return value;
}

// Names the file set aside, the first time this run meets its path: one
// line for a path, whatever reasons later reads give.
void reportSetAside(const std::string &path, const std::string &reason) {
  // Both statics live for the whole run. Only the check-and-insert is locked, so two threads with
  // different paths may print at the same time.
  static std::mutex lock;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!told.insert(path).second)
      return;
  }
  const std::string line = "the certificate authorities file " + path +
                           " (ExtraCaFile) is set aside: " + reason +
                           "; transfers trust the system's authorities alone";
  std::fprintf(stderr, "tavro-pilothub: %s\n", platform::escape_controls(line).c_str());
  reportManagerEvent(platform::kEventlogWarningType,
                     {"The certificate authorities file (ExtraCaFile) is set aside; transfers trust the "
                      "system's authorities alone",
                      path, reason});
}

} // namespace

// A missing value gives "" with no report. A path is returned only when check_ca_file finds no
// fault; any other file is reported and also gives "".
std::string readExtraCaFile() {
  std::string path = readRegistryValue();
  if (path.empty())
    return path;
  std::string reason;
  if (net::check_ca_file(path, &reason) == net::CaFileFault::kNone)
    return path;
  reportSetAside(path, reason);
  return "";
}

} // namespace manager
