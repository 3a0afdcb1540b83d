// The manager's main window: one page of the profile's resource library,
// shown by the page kit in a frameless, translucent window, with the voices,
// settings and updates panels. Its transparent margin lets clicks through,
// its caption bands drag the window, and the page's events drive the
// panels. Main thread only.
#pragma once

#include <QPoint>
#include <boost/signals2.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavro/common/timer.h"
#include "tavro/html/window.h"
#include "tavro/ui/form_manager.h"

namespace manager {

class ServiceUpdate;
struct Message;

class PilothubForm : public htmlayout::Window,
                     public htmlayout::CHTMLayoutHost,
                     public htmlayout::event_handler,
                     public UIForm {
public:
  // Hit-test results.
  enum : int { kHitNowhere = 0, kHitClient = 1, kHitCaption = 2 };
  // Panels.
  enum : int { kVoicesPanel = 0, kSettingsPanel = 2, kUpdatesPanel = 3 };
  // What a click on the voice status line / the update status bar does.
  enum : std::int32_t { kActionNone = 0, kActionCheck = 1, kActionInstall = 2, kActionOpenVoicesLink = 2 };

  static constexpr int kClientWidth = 712;
  static constexpr int kClientHeight = 485;
  // The visible panel; around it the transparent margin.
  static constexpr htmlayout::Rect kContentRect{20, 19, 693, 466};
  // The clickable part of the panel; the rest of it is the caption.
  static constexpr htmlayout::Rect kInteractiveRect{21, 109, 692, 428};
  // The cursor watch runs at the system's shortest useful period (a 0 ms
  // Qt timer would spin).
  static constexpr std::uint32_t kCursorWatchPeriod = 10;
  static constexpr std::uint32_t kProgressPeriod = 1000;

  // The form of a profile; its window is made by createWindow.
  explicit PilothubForm(std::u16string profileKey);
  ~PilothubForm() override;

  // Makes the window: icon, client size and centre of the work area, title,
  // the page, the pre-translate connection, and an update check unless
  // updates are known to be offered.
  void createWindow();

  // UIForm
  bool isReloadable() const override { return true; }
  void reload() override;
  void destroyWindow() override;
  QWidget *formWindow() override { return this; }

  // Shows a panel (kVoicesPanel, kSettingsPanel, kUpdatesPanel) through its
  // tab; other numbers do nothing. The tab switches once the current event
  // is handled.
  void selectPanel(int panel);
  // Rebuilds every block of the page from the current data.
  void refreshAll();
  // Shows the prompt box of that id (a child of "modalOverlay") in the
  // overlay, and hides it again.
  void showModalBox(const std::u16string &boxId);
  void hideModalBox();
  // Sees the main loop's events while the window exists; consumes none.
  bool preTranslateMessage(Message &message);

  // What lies under a point of the screen: kHitClient, kHitCaption or
  // kHitNowhere; switches the transparent margin on and off.
  int hitTest(const QPoint &screenPoint);
  // The resource a "res:" or "tr:" URL of the page names; false when the
  // URL is not ours (resource_manager.h's parseResourceUrl).
  static bool parseResourceUrl(std::u16string_view url, std::u16string &name, std::u16string &type);

  // The page kit's notifications.
  htmlayout::LoadResult onLoadData(htmlayout::Page &page, std::u16string_view url) override;
  bool onBehaviorEvent(const htmlayout::BehaviorEvent &event) override;

  // The progress timer's expiry: refreshes the download progress of the
  // profile's main window, when it has one.
  static void onDownloadProgressTimer(const std::u16string &profileKey);

  // What the window shows and does now.
  const std::u16string &openModalBox() const { return openModalBox_; }
  std::int32_t voiceStatusAction() const { return voiceStatusAction_; }
  std::int32_t statusBarAction() const { return statusBarAction_; }
  const std::u16string &activeSubPanel() const { return activeSubPanel_; }
  const std::vector<std::u16string> &updateRowIds() const { return updateRowIds_; }
  bool isClickThrough() const;
  bool isCursorWatchRunning() const { return cursorWatch_.isRunning(); }
  bool isProgressTimerRunning() const { return progressTimer_.isRunning(); }
  bool isWindowDestroyed() const { return destroyed_; }

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  using Selection = std::map<std::u16string, bool>;

  // Frame.
  void loadPage();
  void setClickThrough(bool on);
  void onCursorWatchTimer();
  void openHyperlink(const htmlayout::Element &link);
  void refreshSiblingButtons();

  // Voices panel.
  void refreshVoices();
  void onVoiceStatusClicked();

  // Updates panel.
  void refreshUpdates();
  void refreshUpdateList(const ServiceUpdate &reply);
  void setStatusBlock(const std::u16string &id, int iconKind, const std::u16string &text,
                      const std::u16string &linkText, const std::u16string &linkUrl);
  void setActiveSubPanel(const std::u16string &id);
  void refreshInfoMessage(const ServiceUpdate &reply);
  void readUpdateSelection(Selection &selection);
  void restoreUpdateSelection(const Selection &selection);
  void refreshDownloadTotal();
  void downloadSelectedUpdates();
  void onUpdatesStatusBarClicked();
  void refreshDownloadProgress();

  // Settings panel.
  void refreshSettings();
  void applySettings();
  void onAutoUpdatesToggled(bool checked);
  void onTrayIconToggled(bool checked);
  void confirmAutoUpdatesChange();
  void confirmTrayIconChange();
  void refreshLanguageOption();
  void onChangeLanguageClicked();

  htmlayout::Element byId(std::u16string_view id) const;
  std::u16string tr(const std::u16string &phrase) const;

  boost::signals2::scoped_connection preTranslateConnection_;
  htmlayout::Rect clientRect_;
  Timer cursorWatch_;
  std::u16string openModalBox_;
  std::int32_t voiceStatusAction_ = kActionNone;
  std::u16string activeSubPanel_;
  std::shared_ptr<ServiceUpdate> storedReply_;
  std::vector<std::u16string> updateRowIds_;
  std::int32_t statusBarAction_ = kActionNone;
  Timer progressTimer_;
  bool destroyed_ = false;
  bool clickThrough_ = false;
};

} // namespace manager
