// The icon count, the message queue and the trace of every tray manager.
#include "tavro/app/tray_manager_base.h"

#include "tavro/app/application_services.h"
#include "tavro/app/ui_trace.h"
#include "tavro/platform/text.h"

namespace manager {
namespace {

std::u16string number(std::int64_t value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

} // namespace

TrayManagerBase::~TrayManagerBase() { TrackedTaskHandle task = std::move(task_); }

void TrayManagerBase::record(std::string_view call, const std::vector<std::u16string> &arguments) {
  traceUiCall("tray", profileKey_, call, arguments);
}

void TrayManagerBase::setIconWanted(bool wanted) {
  record("setIconWanted", {wanted ? u"1" : u"0"});
  if (wanted == iconWanted_)
    return;
  // The wish is stored first: the release may end the program's last task,
  // and the shutdown that follows asks for the icon to go again.
  iconWanted_ = wanted;
  if (wanted)
    acquireIcon();
  else
    releaseIcon();
}

void TrayManagerBase::acquireIcon() {
  if (++iconRequests_ != 1)
    return;
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  TaskTracker *tracker = services != nullptr ? services->getTaskTracker() : nullptr;
  task_ = tracker != nullptr ? tracker->track(5) : TrackedTaskHandle();
  addIcon();
}

void TrayManagerBase::releaseIcon() {
  if (--iconRequests_ != 0)
    return;
  removeIcon();
  TrackedTaskHandle task = std::move(task_);
}

void TrayManagerBase::queueBalloon(const std::shared_ptr<TrayBaloon> &balloon) {
  if (!balloon)
    return;
  record("queueBalloon", {number(balloon->iconKind), balloon->title, balloon->text, balloon->link});
  for (const std::shared_ptr<TrayBaloon> &queued : queue_)
    if (platform::equal_nocase(queued->title, balloon->title) &&
        platform::equal_nocase(queued->text, balloon->text))
      return;
  queue_.push_back(balloon);
  balloon->queued = true;
  showNextBalloon();
}

void TrayManagerBase::showNextBalloon() {
  if (queue_.empty() || showingBalloon_)
    return;
  std::shared_ptr<TrayBaloon> balloon = queue_.front();
  acquireIcon();
  showingBalloon_ = true;
  showBalloon(*balloon);
  balloon->shown = true;
}

void TrayManagerBase::finishBalloon(bool clicked) {
  record("finishBalloon", {clicked ? u"1" : u"0"});
  if (queue_.empty() || !showingBalloon_)
    return;
  std::shared_ptr<TrayBaloon> balloon = queue_.front();
  queue_.pop_front();
  balloon->queued = false;
  balloon->shown = false;
  showingBalloon_ = false;
  balloonWithdrawn();
  // Links open only through the application's opener: http and https, no
  // shell.
  if (clicked && !balloon->link.empty() && !balloon->linkName.empty()) {
    IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
    if (services != nullptr)
      services->openLink(balloon->link, true);
  }
  balloon->finished(clicked);
  showNextBalloon();
  releaseIcon();
}

} // namespace manager
