// What only the launcher's tests change about how a package's processes
// are told apart.
#pragma once

#include <string>

namespace launcher {

// Makes the packages' groups in folder in place of the launcher's own group
// ("" goes back to that): a folder that is not on cgroup2 has every
// package's processes told by parent links.
void setPackageGroupsFolderForTesting(const std::string &folder);

} // namespace launcher
