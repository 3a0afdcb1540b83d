// Whole-file reads and writes on the platform's files.
#include "tavro/tools/files.h"

#include <stdexcept>
#include <utility>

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

namespace {

[[noreturn]] void cannot_write(const std::string &path) {
  std::uint32_t error = platform::get_last_error();
  throw std::runtime_error(path + ": cannot be written" +
                           (error != 0 ? ": " + platform::system_error_reason(error) : std::string()));
}

} // namespace

void write_file(const std::string &path, std::string_view data) { StagedFile(path, data).commit(); }

StagedFile::StagedFile(std::string path, std::string_view data) : path_(std::move(path)) {
  output_ = platform::file_output_open(path_.c_str(), 0);
  if (output_ == nullptr)
    cannot_write(path_);
  written_ = platform::file_output_temporary(output_);
  if (platform::file_write(platform::file_output_file(output_), data.data(), data.size()) !=
      static_cast<std::int64_t>(data.size())) {
    std::uint32_t error = platform::get_last_error();
    platform::file_output_abandon(output_);
    output_ = nullptr;
    platform::set_last_error(error);
    cannot_write(path_);
  }
}

StagedFile::~StagedFile() { platform::file_output_abandon(output_); }

StagedFile::StagedFile(StagedFile &&other) noexcept
    : path_(std::move(other.path_)), written_(std::move(other.written_)), output_(other.output_) {
  other.output_ = nullptr;
}

void StagedFile::commit() {
  platform::FileOutput *output = std::exchange(output_, nullptr);
  if (output != nullptr && platform::file_output_commit(output))
    return;
  cannot_write(path_);
}

} // namespace tools
