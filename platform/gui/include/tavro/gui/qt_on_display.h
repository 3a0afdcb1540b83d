// The process's Qt application, started on the display the display check
// chose (tavro/platform/display.h) and on no other.
#pragma once

#include <QApplication>
#include <chrono>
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

  // How long Qt may take to start where the caller gives a StartStalled:
  // Qt waits without end on a display that stops answering after the check.
  static constexpr std::chrono::seconds kStartLimit{10};
  // Called on a thread of its own when Qt has not started kStartLimit after
  // it began (Qt then still waits, and goes on waiting when it returns): a
  // program ends itself there; a library cannot end its host, so it gives
  // none and its call waits on.
  using StartStalled = std::function<void()>;

  // Makes the application, named program (Qt's argv[0]), on the choice's
  // platform, and lets the choice's held connection go once Qt's own is up
  // (or Qt failed). broken is called as above until the constructor
  // returns; stalled, when given, as above.
  QtOnDisplay(const std::string &program, DisplayChoice choice, StartBroken broken,
              StartStalled stalled = nullptr);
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
