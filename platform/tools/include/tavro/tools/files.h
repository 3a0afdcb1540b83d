// Whole-file reads and writes for the tools, the benchmarks and the tests
// (testsupport::read_file is this read_file).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct FileOutput;
}

namespace tools {

// Every byte of the file. Throws std::runtime_error "<path>: cannot be read"
// when it cannot be opened or read.
std::string read_file(const std::string &path);

// Creates or replaces the file with the bytes, through a temporary file in
// the same folder and a rename, so that a failure never leaves a
// half-written file under the name. Throws std::runtime_error "<path>:
// cannot be written: <reason>", the reason in the shared writer's own words
// for what stands at the path ("is a folder", "is a named pipe", "a folder
// on its path is missing", ...) or the system's ("File too large").
void write_file(const std::string &path, std::string_view data);

// A file made whole beside its target before it takes the target's place:
// the bytes go at once into a temporary file in the target's folder, which
// commit() renames over the target (as platform::file_output_open and
// file_output_commit do, without options). Until then the target is as it
// was; a file never committed (a later failure, a stream that could not be
// written) is removed when the object goes. A program that writes several
// files stages them all and puts them in place together (commit_all), so
// that a failure or a stop leaves every target as it was; one that prints
// commits after its standard streams have taken everything.
class StagedFile {
public:
  // Throws std::runtime_error "<path>: cannot be written: <reason>", as
  // write_file. options: platform::FileNamedOption (kFileSecret for a
  // private key).
  StagedFile(std::string path, std::string_view data, unsigned options = 0);
  ~StagedFile();
  StagedFile(StagedFile &&other) noexcept;
  StagedFile &operator=(StagedFile &&) = delete;
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;

  const std::string &path() const { return path_; }
  // The temporary file holding the bytes, to read what was written before
  // it is put in place.
  const std::string &written() const { return written_; }
  // Puts the file in place. Throws std::runtime_error as the constructor
  // does; the temporary file is gone either way.
  void commit();
  // Puts the files in place together (platform::file_outputs_commit): a
  // target that cannot be replaced, two files that name one target ("<path>:
  // cannot be written: is the same file as <earlier path>"), or a stop
  // before the first rename, leaves every target as it was; a stop after
  // it, every target new.
  // Throws std::runtime_error "<path>: cannot be written: <reason>" for the
  // file that failed, the reason followed by "; already new: <paths>" when
  // a rename failed after others were done. The temporary files are gone
  // either way, also those of files already committed or moved from
  // (skipped).
  static void commit_all(std::initializer_list<StagedFile *> files);
  static void commit_all(std::vector<StagedFile> &files);

private:
  static void commit_each(StagedFile *const *files, std::size_t n);

  std::string path_;
  std::string written_;
  platform::FileOutput *output_ = nullptr;
};

// The folder a writer puts its outputs in, made with every missing folder
// above it when the object is made, and removed again when it goes unless
// keep() was called: a run that fails leaves no folder it made (a folder
// something else was put in meanwhile stays).
class OutputFolder {
public:
  // Throws std::runtime_error "<folder>: cannot be made: <reason>".
  explicit OutputFolder(const std::string &folder);
  ~OutputFolder();
  OutputFolder(const OutputFolder &) = delete;
  OutputFolder &operator=(const OutputFolder &) = delete;

  // The run succeeded: the folders stay.
  void keep();

private:
  std::vector<std::string> made_;
};

} // namespace tools
