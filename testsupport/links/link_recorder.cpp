// The tests' link opener.
#include "tavro/testsupport/link_recorder.h"

#include <QDesktopServices>

namespace testsupport {

// Registers this object's "open" slot as the handler for each scheme; the stored pointers are used
// again by the destructor, so they must stay valid while the recorder lives.
LinkRecorder::LinkRecorder(std::vector<const char *> schemes) : schemes_(std::move(schemes)) {
  for (const char *scheme : schemes_)
    QDesktopServices::setUrlHandler(scheme, this, "open");
}

// Unsets each scheme's handler so no later link reaches a destroyed recorder.
LinkRecorder::~LinkRecorder() {
  for (const char *scheme : schemes_)
    QDesktopServices::unsetUrlHandler(scheme);
}

// Returns a copy taken under the lock, so callers never see the list while open appends to it.
std::vector<std::string> LinkRecorder::links() {
  std::lock_guard<std::mutex> lock(lock_);
  return links_;
}

void LinkRecorder::open(const QUrl &url) {
  std::lock_guard<std::mutex> lock(lock_);
  links_.push_back(url.toString().toStdString());
}

} // namespace testsupport
