// The checked paths behind the load paths of the trusted-code helper, for
// library_path_of. Internal to the platform library.
#pragma once

#include <string>

namespace platform {

// The path that was checked for a load path trusted_code_open handed out
// (/proc/self/fd/N); false for any other name.
bool checked_path_of_load_path(const char *load_path, std::string &out);

} // namespace platform
