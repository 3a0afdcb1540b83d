// Whole-file reads and writes on the platform's files.
#include "tavro/tools/files.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"

namespace tools {

// Reads in 64 KiB chunks until file_read returns zero or less; the last value of n tells the end
// of the file (0) from a failed read (negative), and the file is closed before either outcome is
// reported.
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

// The reason is the writer's own for what stands at the path, else the
// system's for the last-error word.
[[noreturn]] void cannot_write(const std::string &path, const std::string &why = "") {
  // The last-error word is read first, before anything else can change it; a reason given by the
  // writer wins over the system's, and with neither the message ends at "cannot be written".
  std::uint32_t error = platform::get_last_error();
  std::string reason = !why.empty() ? why : error != 0 ? platform::system_error_reason(error) : "";
  throw std::runtime_error(path + ": cannot be written" + (reason.empty() ? "" : ": " + reason));
}

} // namespace

// The staged file is a temporary, so its destructor runs right after commit(), whether or not
// commit throws.
void write_file(const std::string &path, std::string_view data) { StagedFile(path, data).commit(); }

StagedFile::StagedFile(std::string path, std::string_view data, unsigned options) : path_(std::move(path)) {
  std::string why;
  output_ = platform::file_output_open(path_.c_str(), options, &why);
  if (output_ == nullptr)
    cannot_write(path_, why);
  written_ = platform::file_output_temporary(output_);
  if (platform::file_write(platform::file_output_file(output_), data.data(), data.size()) !=
      static_cast<std::int64_t>(data.size())) {
    // The error is saved before abandoning and set again afterwards, so the message gives the
    // failed write's reason and not whatever abandoning leaves behind.
    std::uint32_t error = platform::get_last_error();
    platform::file_output_abandon(output_);
    // Cleared so the destructor does not abandon the same output a second time.
    output_ = nullptr;
    platform::set_last_error(error);
    cannot_write(path_);
  }
}

StagedFile::~StagedFile() { platform::file_output_abandon(output_); }

StagedFile::StagedFile(StagedFile &&other) noexcept
    : path_(std::move(other.path_)), written_(std::move(other.written_)), output_(other.output_) {
  // The source keeps no output, so only the new object's destructor acts on it.
  other.output_ = nullptr;
}

void StagedFile::commit() {
  // output_ is cleared before committing, so the destructor never touches an output that commit
  // has consumed. A second commit, or one on a moved-from object, finds null and throws with the
  // last error.
  platform::FileOutput *output = std::exchange(output_, nullptr);
  std::string why;
  if (output != nullptr && platform::file_output_commit(output, &why))
    return;
  cannot_write(path_, why);
}

void StagedFile::commit_all(std::initializer_list<StagedFile *> files) {
  commit_each(files.begin(), files.size());
}

void StagedFile::commit_all(std::vector<StagedFile> &files) {
  std::vector<StagedFile *> each;
  for (StagedFile &file : files)
    each.push_back(&file);
  commit_each(each.data(), each.size());
}

// Files already committed or moved from hold no output and are skipped. paths is kept parallel to
// outputs, so the index in failed names the right path: with three files and the first one
// skipped, failed 1 is the third file.
void StagedFile::commit_each(StagedFile *const *files, std::size_t n) {
  std::vector<platform::FileOutput *> outputs;
  std::vector<const std::string *> paths;
  outputs.reserve(n);
  paths.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (files[i]->output_ == nullptr)
      continue;
    outputs.push_back(std::exchange(files[i]->output_, nullptr));
    paths.push_back(&files[i]->path_);
  }
  std::size_t failed = 0;
  std::string why;
  if (!platform::file_outputs_commit(outputs.data(), outputs.size(), &failed, &why))
    cannot_write(*paths[failed], why);
}

OutputFolder::OutputFolder(const std::string &folder) {
  std::string why;
  if (!platform::folders_make(folder, made_, &why))
    throw std::runtime_error(folder + ": cannot be made: " + why);
}

// Removes the folders listed in made_ unless keep() was called first.
OutputFolder::~OutputFolder() { platform::folders_remove_made(made_); }

void OutputFolder::keep() { platform::folders_keep_made(made_); }

} // namespace tools
