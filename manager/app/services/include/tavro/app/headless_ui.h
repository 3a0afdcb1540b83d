// The user interface without windows: it keeps the task levels of the real
// one (5 while the icon is wanted or a message shows, for its display time;
// 7 while a form is open), records and traces every call, and lets tests
// play the user (clicks, closing a form, answering the updates dialog). The
// program uses it with TAVRO_UI=headless or without a display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/app/task_tracker.h"
#include "tavro/app/tray_manager_base.h"
#include "tavro/app/ui_manager.h"
#include "tavro/common/timer.h"

namespace manager {

class HeadlessTrayManager : public TrayManagerBase {
public:
  explicit HeadlessTrayManager(std::u16string profileKey);
  ~HeadlessTrayManager() override;

  void dismissPopup() override;

  // Every call so far as its trace line without object and key.
  const std::vector<std::string> &calls() const { return calls_; }

  // The length of a message's display second in milliseconds (1000; tests
  // shorten it).
  static void setDisplaySecondLength(std::uint32_t milliseconds);

private:
  void record(std::string_view call, const std::vector<std::u16string> &arguments = {}) override;
  void addIcon() override { iconAdded(); }
  void removeIcon() override { iconRemoved(); }
  // A message shows for its display time; with alsoMessageBox, a profile
  // of another kind than 0 also gets a message box.
  void showBalloon(TrayBaloon &balloon) override;
  void balloonWithdrawn() override { displayTimer_.stop(); }

  Timer displayTimer_;
  std::vector<std::string> calls_;
};

class HeadlessUIManager : public IUIManager {
public:
  enum class Form { None, PilothubForm, ProductUpdatesForm };

  explicit HeadlessUIManager(std::u16string profileKey);
  ~HeadlessUIManager() override;

  void showPilothubForm(const std::u16string &profileKey) override;
  bool isPilothubFormOpen() const override { return form_ == Form::PilothubForm; }
  void refreshAll() override;
  void selectPanel(std::int32_t panel) override;
  void showProductUpdatesForm(const std::u16string &profileKey, bool *created) override;
  boost::signals2::connection connectUpdatesAccepted(const std::function<void(bool)> &slot) override;
  void setLanguage(std::uint16_t language) override;
  void closeAll() override;

  Form currentForm() const { return form_; }
  std::uint16_t language() const { return language_; }
  // The user closes the open form: it goes at once, its task once the main
  // loop has run the posted release (as a destroyed window's form).
  void closeForm();
  // The user answers the open updates dialog.
  void acceptUpdates(bool approve);
  const std::vector<std::string> &calls() const { return calls_; }

private:
  void record(std::string_view call, const std::vector<std::u16string> &arguments = {});
  void open(Form form);
  void releaseClosedForm();

  std::u16string profileKey_;
  Form form_ = Form::None;
  std::uint16_t language_ = 0;
  TrackedTaskHandle task_;
  // The open updates dialog's accepted signal; a new one per dialog.
  std::unique_ptr<boost::signals2::signal<void(bool)>> accepted_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::vector<std::string> calls_;
};

} // namespace manager
