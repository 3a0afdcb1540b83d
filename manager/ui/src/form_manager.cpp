// The form base and the per-profile form manager.
#include "tavro/ui/form_manager.h"

#include <QWidget>
#include <QWindow>

#include "tavro/app/application_services.h"
#include "tavro/app/ui_trace.h"
#include "tavro/common/instance.h"
#include "tavro/common/message_loop.h"
#include "tavro/ui/pilothub_form.h"

namespace manager {
namespace {

IApplicationServices *services() { return Singleton<IApplicationServices>::getInstance(); }

// Widening each char is enough because std::to_string gives only ASCII digits and a minus sign.
std::u16string number(std::int64_t value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

} // namespace

// A minimized window is restored first, because show alone leaves it minimized.
void restoreAndActivateWindow(QWidget *window) {
  if (window == nullptr)
    return;
  if (window->isMinimized())
    window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

// owner_ stays null when there are no services or the profile's form manager is not a UIManager;
// notifyClosed then reports to no one.
UIForm::UIForm(std::u16string profileKey) : profileKey_(std::move(profileKey)) {
  if (IApplicationServices *s = services())
    owner_ = dynamic_cast<UIManager *>(s->getFormManager(profileKey_));
}

UIForm::~UIForm() = default;

long UIForm::notifyClosed() {
  if (owner_ != nullptr)
    owner_->onFormClosed(this);
  return 0;
}

UIManager::UIManager(std::u16string profileKey) : profileKey_(std::move(profileKey)) {}

// Auxiliary windows go first. The form is moved out of currentForm_ before its window is
// destroyed, so an onFormClosed call made during destroyWindow finds no match and returns. The
// task handle moved into a local is released as the destructor's scope ends.
UIManager::~UIManager() {
  destroyAuxiliaryWindows();
  std::shared_ptr<UIForm> form = std::move(currentForm_);
  if (form)
    form->destroyWindow();
  form.reset();
  auxiliaryWindows_.clear();
  TrackedTaskHandle task = std::move(uiTask_);
}

void UIManager::trace(std::string_view call, const std::vector<std::u16string> &arguments) const {
  traceUiCall("ui", profileKey_, call, arguments);
}

PilothubForm *UIManager::getPilothubForm() const { return dynamic_cast<PilothubForm *>(currentForm_.get()); }

UpdatesForm *UIManager::getProductUpdatesForm() const {
  return dynamic_cast<UpdatesForm *>(currentForm_.get());
}

// The new task is tracked before the previous handle is released, which happens when previous goes
// out of scope at the end of this method. Without services or a tracker, uiTask_ becomes an empty
// handle.
void UIManager::makeCurrent(std::shared_ptr<UIForm> form) {
  currentForm_ = std::move(form);
  IApplicationServices *s = services();
  TaskTracker *tracker = s != nullptr ? s->getTaskTracker() : nullptr;
  TrackedTaskHandle previous = std::move(uiTask_);
  uiTask_ = tracker != nullptr ? tracker->track(7) : TrackedTaskHandle();
}

// An open PilothubForm is brought forward and returned as is, without refreshAll.
PilothubForm *UIManager::openPilothubForm(const std::u16string &profileKey) {
  if (PilothubForm *form = getPilothubForm()) {
    restoreAndActivateWindow(form->formWindow());
    return form;
  }
  // The other kind of form goes first, so its object outlives its window.
  if (currentForm_)
    currentForm_->destroyWindow();
  auto form = std::make_shared<PilothubForm>(profileKey);
  form->createWindow();
  form->show();
  form->refreshAll();
  PilothubForm *shown = form.get();
  makeCurrent(std::move(form));
  return shown;
}

UpdatesForm *UIManager::openProductUpdatesForm(const std::u16string &profileKey, bool *created) {
  // created stays false on every path except the one that makes a new form, so callers can tell
  // reuse from creation.
  if (created != nullptr)
    *created = false;
  if (UpdatesForm *form = getProductUpdatesForm()) {
    restoreAndActivateWindow(form->formWindow());
    return form;
  }
  // Without a factory there is nothing to open, and nullptr is returned.
  if (!makeUpdatesForm_)
    return nullptr;
  if (currentForm_)
    currentForm_->destroyWindow();
  std::shared_ptr<UpdatesForm> form = makeUpdatesForm_(profileKey);
  if (!form)
    return nullptr;
  if (created != nullptr)
    *created = true;
  UpdatesForm *shown = form.get();
  makeCurrent(std::move(form));
  return shown;
}

void UIManager::showPilothubForm(const std::u16string &profileKey) {
  trace("showPilothubForm", {profileKey});
  openPilothubForm(profileKey);
}

void UIManager::refreshAll() {
  trace("refreshAll");
  if (PilothubForm *form = getPilothubForm())
    form->refreshAll();
}

void UIManager::selectPanel(std::int32_t panel) {
  trace("selectPanel", {number(panel)});
  if (PilothubForm *form = getPilothubForm())
    form->selectPanel(panel);
}

void UIManager::showProductUpdatesForm(const std::u16string &profileKey, bool *created) {
  trace("showProductUpdatesForm", {profileKey});
  openProductUpdatesForm(profileKey, created);
}

// When no updates form is current, an empty connection is returned and the slot is never called.
boost::signals2::connection UIManager::connectUpdatesAccepted(const std::function<void(bool)> &slot) {
  UpdatesForm *form = getProductUpdatesForm();
  return form != nullptr ? form->accepted.connect(slot) : boost::signals2::connection();
}

void UIManager::setLanguage(std::uint16_t language) {
  trace("setLanguage", {number(language)});
  // Setting the same language again does nothing, so the forms are not reloaded needlessly.
  if (language == language_)
    return;
  language_ = language;
  destroyAuxiliaryWindows();
  if (currentForm_ && currentForm_->isReloadable())
    currentForm_->reload();
}

void UIManager::closeAll() {
  trace("closeAll");
  if (currentForm_) {
    // The window's end posts the release that drops the task.
    std::shared_ptr<UIForm> form = currentForm_;
    form->destroyWindow();
    currentForm_.reset();
  }
  destroyAuxiliaryWindows();
}

// Only the native windows are destroyed, and the QPointer is set to null. The entries stay in
// auxiliaryWindows_ until removeWindow takes them out, so dropTaskWhenIdle keeps the task while
// they are listed.
void UIManager::destroyAuxiliaryWindows() {
  for (QPointer<QWidget> *window : auxiliaryWindows_) {
    if (window == nullptr || window->isNull())
      continue;
    // The window goes, the object stays its owner's.
    QWidget *widget = window->data();
    widget->hide();
    if (QWindow *handle = widget->windowHandle())
      handle->destroy();
    *window = nullptr;
  }
}

void UIManager::onFormClosed(UIForm *form) {
  // Calls for a form that is not current, such as one already replaced, are ignored.
  if (form == nullptr || form != currentForm_.get())
    return;
  // The form object must outlive its window's own handling of its end: it
  // goes on the main loop.
  IApplicationServices *s = services();
  IInvokable *invoker = s != nullptr ? s->getInvoker() : nullptr;
  if (invoker != nullptr) {
    // The weak pointer shows whether the manager still exists when the posted call runs. The
    // captured shared_ptr keeps the form alive until then.
    std::weak_ptr<int> alive = alive_;
    invoker->invoke([this, alive, closed = currentForm_]() mutable {
      if (!alive.expired())
        releaseClosedForm(closed);
    });
  } else {
    // Without a loop the form waits for the next form or the manager's end.
    lastClosed_ = currentForm_;
  }
  currentForm_.reset();
}

// The form is released before the task check, because dropTaskWhenIdle needs it gone.
void UIManager::releaseClosedForm(std::shared_ptr<UIForm> &form) {
  form.reset();
  dropTaskWhenIdle();
}

void UIManager::dropTaskWhenIdle() {
  // The handle is moved into a local so that it is released at the end of this block. This happens
  // only when no auxiliary window is listed and no form is current.
  if (auxiliaryWindows_.empty() && !currentForm_) {
    TrackedTaskHandle task = std::move(uiTask_);
  }
}

void UIManager::addWindow(QPointer<QWidget> *window) {
  // Null pointers are not added. The same pointer can be listed twice, and removeWindow takes out
  // one entry per call.
  if (window != nullptr)
    auxiliaryWindows_.push_back(window);
}

void UIManager::removeWindow(QPointer<QWidget> *window) {
  auto it = std::find(auxiliaryWindows_.begin(), auxiliaryWindows_.end(), window);
  if (it == auxiliaryWindows_.end())
    return;
  auxiliaryWindows_.erase(it);
  dropTaskWhenIdle();
}

} // namespace manager
