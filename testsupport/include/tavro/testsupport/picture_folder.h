// The files a program that draws pictures writes into its folder (the
// build's picture drawer, the screenshot programs): each is written whole
// into a temporary file beside its place as it comes, through the shared
// file writer (platform::file_output_open: nothing but a missing or regular
// file is replaced, no link followed), and all are put in place together at
// the end, after the program's standard streams have taken what it
// printed; a stop leaves them all old or all new. Files never put in place
// are removed, so a failure leaves the folder as it was. Needs Qt Gui and
// the platform's program helper and file writer (tavro/platform/program.h,
// file.h), which the picture drawer compiles itself: it cannot link the
// platform library in every build.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/program.h"

namespace testsupport {

class PictureFolder {
public:
  // A file that cannot be written (not a picture that cannot be drawn).
  struct Unwritable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  explicit PictureFolder(std::string folder) : folder_(std::move(folder)) {}
  ~PictureFolder() {
    for (platform::FileOutput *output : staged_)
      platform::file_output_abandon(output);
  }
  PictureFolder(const PictureFolder &) = delete;
  PictureFolder &operator=(const PictureFolder &) = delete;

  const std::string &folder() const { return folder_; }
  // The files staged so far.
  std::size_t count() const { return staged_.size(); }

  // Stages the bytes as the file name in the folder. Throws Unwritable
  // "<path>: cannot be written: <reason>", the reason in
  // the shared writer's words ("is a named pipe") or the system's ("File
  // too large").
  void add(const std::string &name, std::string_view bytes) {
    const std::string path = folder_ + "/" + name;
    std::string why;
    platform::FileOutput *output = platform::file_output_open(path.c_str(), 0, &why);
    if (output == nullptr)
      throw Unwritable(path + ": cannot be written: " + why);
    if (platform::file_write(platform::file_output_file(output), bytes.data(), bytes.size()) !=
        static_cast<std::int64_t>(bytes.size())) {
      std::string reason = platform::system_error_reason(platform::get_last_error());
      platform::file_output_abandon(output);
      throw Unwritable(path + ": cannot be written: " + reason);
    }
    staged_.push_back(output);
    names_.push_back(path);
  }

  // Stages the picture as the PNG file name. Throws std::runtime_error.
  void addPicture(const std::string &name, const QImage &picture) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
      throw std::runtime_error(name + ": the picture cannot be made a PNG file");
    add(name, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
  }

  // Puts every staged file in place together (platform::file_outputs_commit),
  // once the standard streams have taken everything. Throws Unwritable
  // saying why when they have not, or when a file cannot be put in place.
  void commit() {
    std::string why;
    if (!platform::standard_streams_written(&why))
      throw Unwritable(why);
    std::vector<platform::FileOutput *> staged = std::exchange(staged_, {});
    std::vector<std::string> names = std::exchange(names_, {});
    std::size_t failed = 0;
    if (!platform::file_outputs_commit(staged.data(), staged.size(), &failed, &why))
      throw Unwritable(names[failed] + ": cannot be written: " + why);
  }

private:
  std::string folder_;
  std::vector<platform::FileOutput *> staged_;
  std::vector<std::string> names_;
};

} // namespace testsupport
