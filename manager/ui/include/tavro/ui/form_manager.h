// The forms of a profile and their manager: UIForm is the base of the main
// window and the updates dialog, UIManager the per-profile form manager that
// shows one of them at a time, rebuilds it when the interface language
// changes, closes it at quit and holds a task of level 7 while a window is
// open. Main thread only.
#pragma once

#include <QPointer>
#include <boost/signals2.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "tavro/app/task_tracker.h"
#include "tavro/app/ui_manager.h"

class QWidget;

namespace manager {

class PilothubForm;
class UIManager;

class UIForm {
public:
  // Takes the owner from IApplicationServices::getFormManager (null when
  // there is no such profile or its form manager is another kind).
  explicit UIForm(std::u16string profileKey);
  virtual ~UIForm();
  UIForm(const UIForm &) = delete;
  UIForm &operator=(const UIForm &) = delete;

  // Whether the form rebuilds itself after a language change.
  virtual bool isReloadable() const = 0;
  // Rebuilds the content in the current interface language.
  virtual void reload() = 0;
  // Destroys the form's window, which then reports itself closed (the
  // form's "close"; named apart from QWidget::close).
  virtual void destroyWindow() = 0;
  // The form's window; null when it has none.
  virtual QWidget *formWindow() = 0;

  const std::u16string &profileKey() const { return profileKey_; }
  UIManager *owner() const { return owner_; }

protected:
  // The form's window is destroyed: tells the owner (UIManager::onFormClosed).
  // Returns 0.
  long notifyClosed();

private:
  std::u16string profileKey_;
  UIManager *owner_ = nullptr;
};

// The updates dialog as the form manager sees it: not reloadable, and the
// user's answer (true: approve the offered updates) as a signal.
class UpdatesForm : public UIForm {
public:
  using UIForm::UIForm;
  bool isReloadable() const override { return false; }
  void reload() override {}

  boost::signals2::signal<void(bool)> accepted;
};

// Brings a window to the front: restored when minimised, shown and
// activated. Null is accepted.
void restoreAndActivateWindow(QWidget *window);

class UIManager : public IUIManager {
public:
  // Makes the updates dialog of a profile with its window shown and in the
  // foreground; null when it cannot.
  using UpdatesFormMaker = std::function<std::shared_ptr<UpdatesForm>(const std::u16string &profileKey)>;

  explicit UIManager(std::u16string profileKey);
  ~UIManager() override;
  UIManager(const UIManager &) = delete;
  UIManager &operator=(const UIManager &) = delete;

  // The current form as a main window / as the updates dialog, else null.
  PilothubForm *getPilothubForm() const;
  UpdatesForm *getProductUpdatesForm() const;

  // Brings up the main window: the current one restored and brought
  // forward, or a new one made, shown and refreshed (another kind of form
  // is closed first). The form, or null when none could be made.
  PilothubForm *openPilothubForm(const std::u16string &profileKey);
  // The same for the updates dialog; created (when not null) tells whether
  // a new one was made.
  UpdatesForm *openProductUpdatesForm(const std::u16string &profileKey, bool *created);

  // A form's window is gone: the current form is released on the main loop
  // (after the window's own handling), with the task when nothing else is
  // open. Another form is ignored.
  void onFormClosed(UIForm *form);
  // Modeless windows a form opened: each entry addresses the window object's
  // own pointer to its window, which is destroyed (and the pointer cleared)
  // on a language change and at quit. The manager never frees the objects.
  void addWindow(QPointer<QWidget> *window);
  // Erases the first entry equal to window; the task goes when nothing is
  // left open. No effect for a window not in the list.
  void removeWindow(QPointer<QWidget> *window);

  // How showProductUpdatesForm makes its dialog; without it no dialog is
  // shown.
  void setUpdatesFormMaker(UpdatesFormMaker maker) { makeUpdatesForm_ = std::move(maker); }

  std::uint16_t language() const { return language_; }
  // The level-7 task while it is held, else null.
  const TrackedTaskHandle &uiTask() const { return uiTask_; }

  // IUIManager
  void showPilothubForm(const std::u16string &profileKey) override;
  bool isPilothubFormOpen() const override { return getPilothubForm() != nullptr; }
  void refreshAll() override;
  void selectPanel(std::int32_t panel) override;
  void showProductUpdatesForm(const std::u16string &profileKey, bool *created) override;
  boost::signals2::connection connectUpdatesAccepted(const std::function<void(bool)> &slot) override;
  void setLanguage(std::uint16_t language) override;
  void closeAll() override;

private:
  void trace(std::string_view call, const std::vector<std::u16string> &arguments = {}) const;
  void makeCurrent(std::shared_ptr<UIForm> form);
  void destroyAuxiliaryWindows();
  void releaseClosedForm(std::shared_ptr<UIForm> &form);
  void dropTaskWhenIdle();

  std::u16string profileKey_;
  UpdatesFormMaker makeUpdatesForm_;
  std::uint16_t language_ = 0;
  TrackedTaskHandle uiTask_;
  std::deque<QPointer<QWidget> *> auxiliaryWindows_;
  std::shared_ptr<UIForm> currentForm_;
  // A closed form kept alive when there was no main loop to release it on.
  std::shared_ptr<UIForm> lastClosed_;
  // Lets posted releases see whether the manager still lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace manager
