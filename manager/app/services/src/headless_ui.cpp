// The headless tray and form manager.
#include "tavro/app/headless_ui.h"

#include "tavro/app/application_services.h"
#include "tavro/app/environment.h"
#include "tavro/app/prompts.h"
#include "tavro/app/ui_trace.h"
#include "tavro/common/message_loop.h"
#include "tavro/platform/text.h"

namespace manager {
namespace {

// The length of one displayed balloon second in milliseconds, shared by every headless tray
// manager in the process; setDisplaySecondLength changes it, so tests can let a balloon expire
// after 1 ms per second.
std::uint32_t displaySecondLength = 1000;

// Copies the decimal digits one unit at a time, which holds because to_string yields only digits
// and a minus sign; -42 gives u"-42".
std::u16string number(std::int64_t value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// The call as the recorded list keeps it: the trace line without object
// and key.
std::string callLine(std::string_view call, const std::vector<std::u16string> &arguments) {
  // Each argument goes through traceText, so a word stays bare and anything else is quoted;
  // showPilothubForm with the key "a b" becomes: showPilothubForm "a b".
  std::string line(call);
  for (const std::u16string &a : arguments)
    line += ' ' + traceText(a);
  return line;
}

// Returns an empty handle when there are no services or no tracker, so callers can hold and drop
// the result either way.
TrackedTaskHandle trackLevel(std::int32_t level) {
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  TaskTracker *tracker = services != nullptr ? services->getTaskTracker() : nullptr;
  return tracker != nullptr ? tracker->track(level) : TrackedTaskHandle();
}

} // namespace

HeadlessTrayManager::HeadlessTrayManager(std::u16string profileKey) : TrayManagerBase(std::move(profileKey)) {
  // When the display time runs out, the balloon finishes as not clicked, and the base class then
  // moves on to the next queued one.
  displayTimer_.elapsed.connect([this] { finishBalloon(false); });
}

HeadlessTrayManager::~HeadlessTrayManager() {
  // The timer is stopped before the icon goes, so its callback, which captures this, is not left
  // pending on a manager being destroyed.
  displayTimer_.stop();
  if (isIconShown())
    iconRemoved();
}

void HeadlessTrayManager::setDisplaySecondLength(std::uint32_t milliseconds) {
  displaySecondLength = milliseconds;
}

// The call goes into this manager's own list first and then to the base class, which writes the
// trace line.
void HeadlessTrayManager::record(std::string_view call, const std::vector<std::u16string> &arguments) {
  calls_.push_back(callLine(call, arguments));
  TrayManagerBase::record(call, arguments);
}

void HeadlessTrayManager::showBalloon(TrayBaloon &balloon) {
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  // A message box appears only when the balloon asks for one and the profile is not of the Tavro
  // kind; without services no box is shown.
  if (balloon.alsoMessageBox && services != nullptr &&
      services->getProfileKind(profileKey()) != kProfileKindTavro)
    prompter().showMessage(balloon.title, balloon.text, balloonPromptIcon(balloon.iconKind));
  // Negative display seconds count as zero, and the product is computed in 64 bits and capped at
  // 0x7FFFFFFF: with 1000 ms, 5 seconds gives 5000, while 3,000,000 seconds would give 3e9 and is
  // capped.
  std::int64_t seconds = std::max<std::int32_t>(balloon.displaySeconds, 0);
  displayTimer_.startOnce(static_cast<std::uint32_t>(
      std::min<std::int64_t>(seconds * displaySecondLength, std::int64_t{0x7FFFFFFF})));
}

void HeadlessTrayManager::dismissPopup() { record("dismissPopup"); }

HeadlessUIManager::HeadlessUIManager(std::u16string profileKey) : profileKey_(std::move(profileKey)) {}

HeadlessUIManager::~HeadlessUIManager() {
  accepted_.reset();
  form_ = Form::None;
  // The task is moved into a local, so it ends as the destructor's body leaves, after the signal
  // and form are cleared.
  TrackedTaskHandle task = std::move(task_);
}

void HeadlessUIManager::record(std::string_view call, const std::vector<std::u16string> &arguments) {
  calls_.push_back(callLine(call, arguments));
  traceUiCall("ui", profileKey_, call, arguments);
}

void HeadlessUIManager::open(Form form) {
  form_ = form;
  accepted_.reset();
  // Only the product updates form gets an accepted signal; for other forms it stays null, so
  // connectUpdatesAccepted returns an empty connection.
  if (form == Form::ProductUpdatesForm)
    accepted_ = std::make_unique<boost::signals2::signal<void(bool)>>();
  // The old task ends only after the new level-7 task is tracked, so the highest level never dips
  // between two forms and no lowered notice fires.
  TrackedTaskHandle previous = std::move(task_);
  task_ = trackLevel(7);
}

void HeadlessUIManager::showPilothubForm(const std::u16string &profileKey) {
  record("showPilothubForm", {profileKey});
  // Asking again for the form already open is only recorded, so its task and signal stay as they
  // are.
  if (form_ != Form::PilothubForm)
    open(Form::PilothubForm);
}

void HeadlessUIManager::refreshAll() { record("refreshAll"); }

void HeadlessUIManager::selectPanel(std::int32_t panel) { record("selectPanel", {number(panel)}); }

void HeadlessUIManager::showProductUpdatesForm(const std::u16string &profileKey, bool *created) {
  record("showProductUpdatesForm", {profileKey});
  // created tells whether this call opened the form; a second call while it is open gives false.
  bool isNew = form_ != Form::ProductUpdatesForm;
  if (isNew)
    open(Form::ProductUpdatesForm);
  if (created != nullptr)
    *created = isNew;
}

boost::signals2::connection HeadlessUIManager::connectUpdatesAccepted(const std::function<void(bool)> &slot) {
  return accepted_ ? accepted_->connect(slot) : boost::signals2::connection();
}

void HeadlessUIManager::setLanguage(std::uint16_t language) {
  record("setLanguage", {number(language)});
  language_ = language;
}

void HeadlessUIManager::closeAll() {
  record("closeAll");
  closeForm();
}

void HeadlessUIManager::closeForm() {
  // Closing with no form open does nothing.
  if (form_ == Form::None)
    return;
  form_ = Form::None;
  accepted_.reset();
  // As a destroyed window's form: the task goes once the main loop has run
  // the posted release.
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  IInvokable *invoker = services != nullptr ? services->getInvoker() : nullptr;
  if (invoker == nullptr) {
    // Without an invoker, the task goes at once.
    releaseClosedForm();
    return;
  }
  // The posted callback checks this weak copy of alive_, so it does nothing once the manager has
  // been destroyed.
  std::weak_ptr<int> alive = alive_;
  invoker->invoke([this, alive] {
    if (!alive.expired())
      releaseClosedForm();
  });
}

void HeadlessUIManager::releaseClosedForm() {
  // A form opened again before the posted release runs keeps its task, since form_ is no longer
  // None.
  if (form_ == Form::None) {
    TrackedTaskHandle task = std::move(task_);
  }
}

void HeadlessUIManager::acceptUpdates(bool approve) {
  // Does nothing unless the product updates form is open.
  if (accepted_)
    (*accepted_)(approve);
}

} // namespace manager
