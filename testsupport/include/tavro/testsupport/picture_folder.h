// The files a program that draws pictures writes into its folder (the
// build's picture drawer, the screenshot programs): each is written whole
// into a temporary file beside its place as it comes (Qt's QSaveFile), and
// all are put in place together at the end, after the program's standard
// streams have taken what it printed. Files never put in place are removed,
// so a failure leaves the folder as it was. Needs Qt Gui and the platform's
// program helper (tavro/platform/program.h), which the picture drawer
// compiles itself: it cannot link the platform library in every build.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/platform/program.h"

namespace testsupport {

class PictureFolder {
public:
  explicit PictureFolder(std::string folder) : folder_(std::move(folder)) {}

  const std::string &folder() const { return folder_; }
  // The files staged so far.
  std::size_t count() const { return staged_.size(); }

  // Stages the bytes as the file name in the folder. Throws
  // std::runtime_error "<path>: cannot be written: <reason>".
  void add(const std::string &name, std::string_view bytes) {
    const std::string path = folder_ + "/" + name;
    auto file = std::make_unique<QSaveFile>(QString::fromStdString(path));
    // Unbuffered, so that a write that fails fails here, not at the commit.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
      throw std::runtime_error(path + ": cannot be written: " + file->errorString().toStdString());
    staged_.push_back(std::move(file));
  }

  // Stages the picture as the PNG file name. Throws std::runtime_error.
  void addPicture(const std::string &name, const QImage &picture) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
      throw std::runtime_error(name + ": the picture cannot be made a PNG file");
    add(name, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
  }

  // Puts every staged file in place, once the standard streams have taken
  // everything. Throws std::runtime_error saying why when they have not, or
  // when a file cannot be put in place.
  void commit() {
    std::string why;
    if (!platform::standard_streams_written(&why))
      throw std::runtime_error(why);
    for (std::unique_ptr<QSaveFile> &file : staged_)
      if (!file->commit())
        throw std::runtime_error(file->fileName().toStdString() +
                                 ": cannot be written: " + file->errorString().toStdString());
    staged_.clear();
  }

private:
  std::string folder_;
  std::vector<std::unique_ptr<QSaveFile>> staged_;
};

} // namespace testsupport
