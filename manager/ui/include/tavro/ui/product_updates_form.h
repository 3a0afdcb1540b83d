// The updates dialog of the profiles without a main window: the offered
// packages, then Install (download) → progress → Install (run the
// installers) → Finish. Downloads that failed are shown as failed, with the
// reason, until a new check (its Check again button) queues them again. Made from dialog template 113 of the
// resource library; modeless, one per profile (its UIManager's form). It reads and drives the profile's
// server communicator and download manager; the decision to download the offer goes out as the accepted
// signal.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "tavro/ui/form_manager.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace manager {

class ServerCommunicator;
class ServiceUpdate;
struct DialogTemplate;
class WindowTimers;

class ProductUpdatesForm : public QDialog, public UpdatesForm {
public:
  enum : std::uint32_t {
    kTemplateId = 113,
    kPackageListId = 108,
    kStatusId = 14001,
    kProgressId = 14000,
    kOkId = 1,
    kCancelId = 2,
    kProgressTimer = 4531,
  };
  static constexpr int kProgressTimerPeriod = 400;
  // The dialog's states: the offer shown, downloading, downloaded and
  // ready to install, installing, done, and the downloads failed. The
  // progress timer runs while downloading, installing and failed (so the
  // dialog follows downloads that a check queues again).
  enum State { kOffer = 0, kDownloading = 1, kReady = 2, kInstalling = 3, kDone = 4, kFailed = 5 };
  // The status line's colour while it shows the reply's message.
  static constexpr QRgb kMessageColour = 0xff0000ff;

  explicit ProductUpdatesForm(std::u16string profileKey);
  ~ProductUpdatesForm() override;

  // The dialog of the profile made, shown and brought forward: the form
  // manager's way to make it. Null when the resource library has no usable
  // template 113 (reported to the user).
  static std::shared_ptr<UpdatesForm> create(const std::u16string &profileKey);

  // Builds the controls from the template and initialises them from the
  // profile's last check and download state; false (nothing made) without
  // a usable template.
  bool createWindow();

  // UIForm
  void destroyWindow() override;
  QWidget *formWindow() override { return this; }

  int dialogState() const { return dialogState_; }
  // The buttons' actions (also the Enter and Escape keys and the window's
  // close, which counts as Cancel).
  void onOk();
  void onCancel();

  QListWidget *packageList() const { return list_; }
  QLabel *statusLine() const { return status_; }
  QProgressBar *progressBar() const { return progress_; }
  QPushButton *okButton() const { return ok_; }
  QPushButton *cancelButton() const { return cancel_; }
  // Whether the status line shows the reply's message in its own colour.
  bool showsMessageColours() const;

  bool isTimerRunning() const;
  // One tick of the progress timer, as its period would give; false when
  // it does not run (tests).
  bool stepTimer();

protected:
  void reject() override;
  void closeEvent(QCloseEvent *event) override;

private:
  ServerCommunicator *communicator() const;
  std::u16string tr(const char16_t *phrase) const;
  // The steps of createWindow.
  void buildControls(const DialogTemplate &layout);
  void showMessage(ServiceUpdate *reply);
  bool resumeDownloadState();
  void fillPackageList(ServiceUpdate &reply, bool withSizes);
  void applyState();
  void runStep();
  void onTimer();
  // The downloads' state on a tick while downloading or failed.
  void followDownloads(ServerCommunicator &server);
  void updateStatusColours();

  int dialogState_ = kOffer;
  std::u16string statusText_;
  // Why the downloads failed, in state kFailed.
  std::u16string failureText_;
  int listHeight_ = 0;
  // The status line's height in the template: the line of states 1 to 4.
  int statusHeight_ = 0;
  bool rangeSet_ = false;
  bool destroyed_ = false;
  QListWidget *list_ = nullptr;
  QLabel *status_ = nullptr;
  QProgressBar *progress_ = nullptr;
  QPushButton *ok_ = nullptr;
  QPushButton *cancel_ = nullptr;
  WindowTimers *timers_ = nullptr;
};

} // namespace manager
