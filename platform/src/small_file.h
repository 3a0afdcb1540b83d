// Reading the small files of the kernel's file systems (/proc, cgroup2),
// whose size stat does not tell.
#pragma once

#include <fcntl.h>
#include <string>

namespace platform {

// The bytes of the file name in folder (AT_FDCWD: name is a path); empty
// when it cannot be read.
std::string read_small_file(int folder, const char *name);

} // namespace platform
