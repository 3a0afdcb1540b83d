// What every tray manager does alike: the icon's reference count with its
// level-5 task, the queue of notification messages shown one at a time, the
// link of a clicked message, and the trace of the calls. The real tray and
// the headless one differ only in how the icon and a message are shown.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/app/task_tracker.h"
#include "tavro/app/tray_manager.h"

namespace manager {

class TrayManagerBase : public ITrayManager {
public:
  void setIconWanted(bool wanted) override;
  void queueBalloon(const std::shared_ptr<TrayBaloon> &balloon) override;

  // The message on show is done: it leaves the queue, its link is opened
  // when it was clicked and has a link name (http and https only), it
  // finishes, and the next one shows. Nothing when none shows.
  void finishBalloon(bool clicked);

  bool isIconShown() const { return iconRequests_ > 0; }
  bool isShowingBalloon() const { return showingBalloon_; }
  const std::deque<std::shared_ptr<TrayBaloon>> &queue() const { return queue_; }
  const std::u16string &profileKey() const { return profileKey_; }

protected:
  explicit TrayManagerBase(std::u16string profileKey) : profileKey_(std::move(profileKey)) {}
  // Derived destructors take the icon away themselves (virtual calls do not
  // reach them from here); this one only ends the task.
  ~TrayManagerBase() override;

  // Traces the call ("tray" lines of ui_trace.h).
  virtual void record(std::string_view call, const std::vector<std::u16string> &arguments = {});
  // The icon goes on screen / away; each fires iconAdded / iconRemoved when
  // it did.
  virtual void addIcon() = 0;
  virtual void removeIcon() = 0;
  // Shows the front message (the icon is up); it ends with finishBalloon.
  virtual void showBalloon(TrayBaloon &balloon) = 0;
  // The message on show has finished (before the next one shows).
  virtual void balloonWithdrawn() {}

  void acquireIcon();
  void releaseIcon();
  void showNextBalloon();

private:
  const std::u16string profileKey_;
  bool iconWanted_ = false;
  int iconRequests_ = 0;
  bool showingBalloon_ = false;
  std::deque<std::shared_ptr<TrayBaloon>> queue_;
  TrackedTaskHandle task_;
};

} // namespace manager
