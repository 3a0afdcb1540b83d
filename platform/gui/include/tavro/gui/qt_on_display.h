// The process's Qt application, started on the display the display check
// chose (tavro/platform/display.h) and on no other.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavro/platform/display.h"

namespace platform {

// Qt is handed the chosen platform alone, through the -platform argument of
// the application's own command line; the environment, which a host's
// threads and the process's children share, is left as it is. "offscreen"
// follows it in that list: Qt ends the process when no platform of its list
// starts, so a display gone since the check leaves Qt on one that shows
// nothing, which counts as not started.
class QtOnDisplay {
public:
  // Called when Qt, while it starts, says it is about to end the process: a
  // fatal message, or its Wayland platform's word that the connection broke
  // (it then ends the process with status 1 from a thread of its own, past
  // any exit handler). Called on the thread Qt says it on; when it returns,
  // Qt goes on to end the process.
  using StartBroken = std::function<void()>;
  // A StartBroken that writes the line to standard error and ends the
  // process with the status itself.
  static StartBroken endingWith(std::string line, int status);

  // Makes the application, named program (Qt's argv[0]), on the choice's
  // platform. broken is called as above until the constructor returns.
  QtOnDisplay(const std::string &program, const DisplayChoice &choice, StartBroken broken);
  ~QtOnDisplay();
  QtOnDisplay(const QtOnDisplay &) = delete;
  QtOnDisplay &operator=(const QtOnDisplay &) = delete;

  // The application when Qt started on the chosen platform with a screen to
  // show windows on; else null, and the application Qt made is gone.
  QApplication *application() const { return application_.get(); }

private:
  // Qt keeps references to its argument count and list for the
  // application's lifetime: both are declared before it.
  int argc_ = 0;
  std::vector<std::string> arguments_;
  std::vector<char *> argv_;
  StartBroken broken_;
  std::unique_ptr<QApplication> application_;
};

} // namespace platform
