// Whole-file reads and writes on the platform's files.
#include "tavro/tools/files.h"

#include <stdexcept>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"

namespace tools {

std::string read_file(const std::string &path) {
  platform::File *f =
      platform::file_open(path.c_str(), platform::kFileRead, platform::FileCreation::kOpenExisting);
  if (f == nullptr)
    throw std::runtime_error(path + ": cannot be read");
  std::string data;
  char buffer[65536];
  std::int64_t n = 0;
  while ((n = platform::file_read(f, buffer, sizeof buffer)) > 0)
    data.append(buffer, static_cast<std::size_t>(n));
  platform::file_close(f);
  if (n < 0)
    throw std::runtime_error(path + ": cannot be read");
  return data;
}

void write_file(const std::string &path, std::string_view data) {
  if (platform::file_replace_contents(path.c_str(), data.data(), data.size()))
    return;
  std::uint32_t error = platform::get_last_error();
  throw std::runtime_error(path + ": cannot be written" +
                           (error != 0 ? ": " + platform::system_error_reason(error) : std::string()));
}

} // namespace tools
