// The updates dialog: its controls from template 113, the offer, and the
// walk through downloading and installing.
#include "tavro/ui/product_updates_form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <mutex>

#include "download_progress.h"
#include "tavro/app/application_services.h"
#include "tavro/app/resource_bitmap.h"
#include "tavro/app/tray_manager.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/resource_manager.h"
#include "tavro/common/text.h"
#include "tavro/common/version.h"
#include "tavro/platform/text.h"
#include "tavro/products/product.h"
#include "tavro/products/server_communicator.h"
#include "tavro/ui/window_timers.h"
#include "ui_resources.h"

namespace manager {
namespace {

IApplicationServices *services() { return Singleton<IApplicationServices>::getInstance(); }

QString qs(const std::u16string &text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// Packages of this version and newer are the second generation, listed
// under their id with "2".
const Version kSecondGeneration(1, 6, 0, 0);

// The status line's text alignment: top, centred when its style says so.
Qt::Alignment statusAlignment(bool centred) {
  return Qt::AlignTop | (centred ? Qt::AlignHCenter : Qt::AlignLeft);
}

// Template 113 when it holds the five controls the dialog drives, each of
// its class; null (reported to the user) otherwise.
std::shared_ptr<const DialogTemplate> usableTemplate() {
  std::shared_ptr<const DialogTemplate> layout = loadDialogTemplate(ProductUpdatesForm::kTemplateId);
  if (!layout)
    return nullptr;
  const struct {
    std::uint32_t id;
    const char16_t *className;
  } required[] = {{ProductUpdatesForm::kPackageListId, u"LISTBOX"},
                  {ProductUpdatesForm::kStatusId, u"STATIC"},
                  {ProductUpdatesForm::kProgressId, u"msctls_progress32"},
                  {ProductUpdatesForm::kOkId, u"BUTTON"},
                  {ProductUpdatesForm::kCancelId, u"BUTTON"}};
  for (const auto &r : required) {
    const DialogControl *c = layout->find(r.id);
    if (c == nullptr || c->className != r.className) {
      reportResourceFault(u"The resource library's dialog 113 cannot be used: it has no " +
                          std::u16string(r.className) + u" control " +
                          platform::utf8_to_utf16(std::to_string(r.id)) + u".");
      return nullptr;
    }
  }
  return layout;
}

// The widget of one control of the template, placed and in its initial
// state.
QWidget *makeControl(const DialogControl &c, QWidget *parent) {
  QWidget *widget = nullptr;
  if (c.className == u"LISTBOX") {
    auto *list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    widget = list;
  } else if (c.className == u"STATIC") {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(statusAlignment((c.style & DialogControl::kCentred) != 0));
    label->setText(qs(c.text));
    widget = label;
  } else if (c.className == u"msctls_progress32") {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    widget = bar;
  } else {
    auto *button = new QPushButton(qs(c.text), parent);
    button->setDefault((c.style & DialogControl::kDefaultButton) != 0);
    button->setAutoDefault(false);
    widget = button;
  }
  widget->setObjectName(QString::number(c.id));
  widget->setGeometry(c.x, c.y, c.width, c.height);
  widget->setVisible((c.style & DialogControl::kHidden) == 0);
  widget->setEnabled((c.style & DialogControl::kDisabled) == 0);
  return widget;
}

// The profile's icon, when its resource library has one.
void setProfileIcon(QWidget &window, const std::u16string &profileKey) {
  IApplicationServices *s = services();
  if (s == nullptr)
    return;
  IResourceManager *resources = s->getResourceManager(profileKey);
  ModuleHandle module = resources != nullptr ? resources->getLibraryModule() : nullptr;
  ResourceBitmap icon;
  if (module && icon.load(u"TavroIcon", ResourceId(kIconResourceType), module.get()))
    window.setWindowIcon(QIcon(QPixmap::fromImage(icon.image)));
}

void centreOnScreen(QWidget &window) {
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window.move(area.left() + std::max(0, (area.width() - window.width()) / 2),
                area.top() + std::max(0, (area.height() - window.height()) / 2));
  }
}

// The offer as the last check left it. A check that left no reply, or an
// error reply, leaves no reply here.
struct LastCheck {
  int result = ServerCommunicator::kNoResult;
  ServiceUpdatePtr reply;
};

LastCheck lastCheck(const ServerCommunicator *server) {
  LastCheck last;
  int feedbackMode = 0;
  if (server != nullptr)
    server->getLastCheckResult(feedbackMode, last.result, last.reply);
  if (last.reply && last.reply->isError())
    last.reply.reset();
  return last;
}

// The dialog's messages then pass through the main loop's dialog handling.
void addModelessDialog(QDialog *dialog) {
  if (IApplicationServices *s = services())
    if (MessageLoop *loop = s->getMessageLoop())
      loop->addModelessDialog(dialog);
}

} // namespace

ProductUpdatesForm::ProductUpdatesForm(std::u16string profileKey) : UpdatesForm(std::move(profileKey)) {}

ProductUpdatesForm::~ProductUpdatesForm() = default;

std::shared_ptr<UpdatesForm> ProductUpdatesForm::create(const std::u16string &profileKey) {
  auto form = std::make_shared<ProductUpdatesForm>(profileKey);
  if (!form->createWindow())
    return nullptr;
  form->show();
  form->raise();
  form->activateWindow();
  return form;
}

ServerCommunicator *ProductUpdatesForm::communicator() const {
  IApplicationServices *s = services();
  return s != nullptr ? s->getServerCommunicator(profileKey()) : nullptr;
}

std::u16string ProductUpdatesForm::tr(const char16_t *phrase) const {
  return translate(phrase, profileKey());
}

bool ProductUpdatesForm::createWindow() {
  std::shared_ptr<const DialogTemplate> layout = usableTemplate();
  if (!layout)
    return false;
  buildControls(*layout);
  setProfileIcon(*this, profileKey());
  centreOnScreen(*this);
  const LastCheck last = lastCheck(communicator());
  showMessage(last.reply.get());
  const bool withSizes = resumeDownloadState();
  applyState();
  updateStatusColours();
  if (last.reply && last.result == ServerCommunicator::kUpdatesOffered)
    fillPackageList(*last.reply, withSizes);
  addModelessDialog(this);
  return true;
}

void ProductUpdatesForm::buildControls(const DialogTemplate &layout) {
  setWindowTitle(qs(layout.caption));
  setFixedSize(layout.width, layout.height);
  for (const DialogControl &c : layout.controls) {
    QWidget *widget = makeControl(c, this);
    if (c.id == kPackageListId)
      list_ = static_cast<QListWidget *>(widget);
    else if (c.id == kStatusId)
      status_ = static_cast<QLabel *>(widget);
    else if (c.id == kProgressId)
      progress_ = static_cast<QProgressBar *>(widget);
    else if (c.id == kOkId)
      ok_ = static_cast<QPushButton *>(widget);
    else if (c.id == kCancelId)
      cancel_ = static_cast<QPushButton *>(widget);
  }
  connect(ok_, &QPushButton::clicked, this, [this] { onOk(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { onCancel(); });
  timers_ = new WindowTimers(this, [this](std::uint32_t) { onTimer(); });
}

// The reply's message in the status line, grown down to the buttons; with
// no message the list grows down over the status line and the bar.
void ProductUpdatesForm::showMessage(ServiceUpdate *reply) {
  const QRect progressRect = progress_->geometry();
  const QRect statusRect = status_->geometry();
  const QRect okRect = ok_->geometry();
  const QRect listRect = list_->geometry();
  listHeight_ = listRect.height();
  statusHeight_ = statusRect.height();
  std::u16string message;
  if (reply != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(updateLock());
    message = reply->getMessageText(true);
  }
  if (!message.empty()) {
    progress_->hide();
    status_->setGeometry(statusRect.x(), statusRect.y(), statusRect.width(),
                         std::max(1, okRect.top() - statusRect.top() - 4));
    status_->setText(qs(message));
    status_->setAlignment(statusAlignment(false));
  } else {
    status_->hide();
    progress_->hide();
    list_->setGeometry(listRect.x(), listRect.y(), listRect.width(),
                       std::max(1, progressRect.bottom() + 1 - listRect.top()));
  }
}

// Downloads under way go on, with the progress timer; a dialog opened
// downloading or with everything downloaded lists no sizes.
bool ProductUpdatesForm::resumeDownloadState() {
  ServerCommunicator *server = communicator();
  const int downloadState =
      server != nullptr ? server->getDownloadState() : ServerCommunicator::kNothingApproved;
  if (downloadState == ServerCommunicator::kDownloading) {
    const DownloadFailure failure = server->getDownloadFailure();
    dialogState_ = failure != DownloadFailure::kNone ? kFailed : kDownloading;
    failureText_ = failure != DownloadFailure::kNone ? tr(downloadFailurePhrase(failure)) : u"";
    rangeSet_ = false;
    server->getDownloadManager()->startDownloads();
    timers_->start(kProgressTimer, kProgressTimerPeriod);
    return false;
  }
  if (downloadState == ServerCommunicator::kAllDownloaded) {
    dialogState_ = kReady;
    return false;
  }
  return true;
}

void ProductUpdatesForm::fillPackageList(ServiceUpdate &reply, bool withSizes) {
  IApplicationServices *s = services();
  ProductList *products = s != nullptr ? s->getProductList(profileKey()) : nullptr;
  for (const ServiceUpdateProductPtr &package : reply.getProducts()) {
    std::u16string key = package->getId();
    if (package->getVersion() >= kSecondGeneration)
      key += u"2";
    TavroProduct *product = products != nullptr ? products->findContentProduct(key) : nullptr;
    std::u16string line;
    if (product != nullptr) {
      line = product->getDisplayName();
      if (product->getState() != kProductNotInstalled)
        line += u" (v" + package->getVersion().toString(3) + u")";
    } else {
      line = package->getId();
    }
    if (withSizes)
      line += u" (" + formatByteSize(package->getSize()) + u")";
    list_->addItem(qs(line));
  }
}

void ProductUpdatesForm::applyState() {
  if (dialogState_ == kOffer)
    return;
  list_->resize(list_->width(), listHeight_);
  // One line above the bar; a failure, with no bar, has the room down to
  // the buttons for its reason, whole.
  const int statusBottom =
      dialogState_ == kFailed ? ok_->geometry().top() - 4 : status_->geometry().top() + statusHeight_;
  status_->resize(status_->width(), std::max(1, statusBottom - status_->geometry().top()));
  status_->show();
  switch (dialogState_) {
  case kDownloading:
    statusText_ = tr(u"PilothubForm.UpdateStatus.Downloading");
    status_->setText(qs(statusText_));
    ok_->setEnabled(false);
    cancel_->setEnabled(true);
    progress_->show();
    break;
  case kReady:
    status_->setText(qs(tr(u"PilothubForm.UpdateStatus.ClickToExecuteAgreement")));
    ok_->setText(qs(tr(u"ProductUpdatesForm.Install")));
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
    progress_->show();
    if (progress_->maximum() == 0)
      progress_->setRange(0, 100);
    progress_->setValue(0);
    break;
  case kInstalling:
    status_->setText(qs(tr(u"PilothubForm.UpdateStatus.ExecutingBinaries")));
    ok_->setText(qs(tr(u"ProductUpdatesForm.Install")));
    ok_->setEnabled(false);
    cancel_->setEnabled(false);
    progress_->show();
    // A range of nothing is the bar's marquee.
    progress_->setRange(0, 0);
    break;
  case kDone:
    status_->setText(qs(tr(u"ProductUpdatesForm.UpdateStatus.Done")));
    ok_->setText(qs(tr(u"ProductUpdatesForm.Finish")));
    ok_->setEnabled(true);
    cancel_->setEnabled(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    break;
  case kFailed:
    // No progress: what failed and why, and a new check as the way back.
    status_->setText(qs(failureText_));
    ok_->setText(qs(tr(u"ProductUpdatesForm.CheckAgain")));
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
    progress_->hide();
    break;
  default:
    break;
  }
  updateStatusColours();
}

bool ProductUpdatesForm::showsMessageColours() const {
  return dialogState_ == kOffer && !status_->isHidden() && progress_->isHidden();
}

// Only the reply's message (the status line shown, the bar hidden) is
// blue; otherwise the default colours.
void ProductUpdatesForm::updateStatusColours() {
  QPalette palette = this->palette();
  if (showsMessageColours())
    palette.setColor(QPalette::WindowText, QColor::fromRgb(kMessageColour));
  status_->setPalette(palette);
}

void ProductUpdatesForm::onTimer() {
  ServerCommunicator *server = communicator();
  if (server == nullptr)
    return;
  const int downloadState = server->getDownloadState();
  if (dialogState_ == kInstalling) {
    if (downloadState == ServerCommunicator::kNothingApproved) {
      timers_->stop(kProgressTimer);
      dialogState_ = kDone;
      applyState();
    } else if (downloadState == ServerCommunicator::kAllDownloaded) {
      // The launcher installed nothing and the packages wait: Install is
      // offered again (not a dialog stuck with both buttons off).
      timers_->stop(kProgressTimer);
      dialogState_ = kReady;
      applyState();
    }
    return;
  }
  if (downloadState == ServerCommunicator::kAllDownloaded) {
    timers_->stop(kProgressTimer);
    dialogState_ = kReady;
    applyState();
    return;
  }
  followDownloads(*server);
}

void ProductUpdatesForm::followDownloads(ServerCommunicator &server) {
  const DownloadFailure failure = server.getDownloadFailure();
  if (failure != DownloadFailure::kNone) {
    const std::u16string text = tr(downloadFailurePhrase(failure));
    if (dialogState_ != kFailed || text != failureText_) {
      dialogState_ = kFailed;
      failureText_ = text;
      applyState();
    }
    return;
  }
  if (dialogState_ == kFailed) {
    // Queued again: the progress from here.
    dialogState_ = kDownloading;
    rangeSet_ = false;
    applyState();
  }
  std::int64_t done = 0;
  std::int64_t total = 0;
  server.getDownloadManager()->getProgressTotals(done, total);
  DownloadProgress p = downloadProgress(statusText_, done, total);
  if (!rangeSet_) {
    progress_->setRange(0, p.rangeMaximum);
    rangeSet_ = true;
  }
  progress_->setValue(std::min(p.position, progress_->maximum()));
  status_->setText(qs(p.text));
}

void ProductUpdatesForm::onOk() {
  switch (dialogState_) {
  case kDone:
    if (IApplicationServices *s = services())
      if (ITrayManager *tray = s->getTrayManager(profileKey()))
        tray->dismissPopup();
    destroyWindow();
    return;
  case kOffer:
    dialogState_ = kDownloading;
    break;
  case kReady:
    dialogState_ = kInstalling;
    break;
  case kFailed:
    // The way back of a failed check: a new one, which queues the failed
    // downloads again.
    if (ServerCommunicator *server = communicator()) {
      server->checkForUpdates(ServerCommunicator::kInvasive);
      followDownloads(*server);
    }
    return;
  default:
    break;
  }
  applyState();
  runStep();
}

void ProductUpdatesForm::runStep() {
  if (dialogState_ == kDownloading) {
    UpdatesForm::accepted(true);
    rangeSet_ = false;
    timers_->start(kProgressTimer, kProgressTimerPeriod);
  } else if (dialogState_ == kInstalling) {
    if (ServerCommunicator *server = communicator())
      server->installDownloaded(true);
    timers_->start(kProgressTimer, kProgressTimerPeriod);
  }
}

void ProductUpdatesForm::onCancel() {
  if (dialogState_ == kOffer) {
    UpdatesForm::accepted(false);
  } else if (dialogState_ == kDownloading) {
    // The downloads pause; they go on when the dialog opens again while
    // downloading, or when the application starts them.
    if (ServerCommunicator *server = communicator())
      server->getDownloadManager()->stopDownloads();
  }
  destroyWindow();
}

void ProductUpdatesForm::reject() { onCancel(); }

void ProductUpdatesForm::closeEvent(QCloseEvent *event) {
  event->ignore();
  // A window closed by the desktop after its end has nothing to cancel.
  if (!destroyed_)
    onCancel();
}

bool ProductUpdatesForm::isTimerRunning() const {
  return timers_ != nullptr && timers_->isRunning(kProgressTimer);
}

bool ProductUpdatesForm::stepTimer() { return timers_ != nullptr && timers_->step(kProgressTimer); }

void ProductUpdatesForm::destroyWindow() {
  if (destroyed_)
    return;
  destroyed_ = true;
  if (timers_ != nullptr)
    timers_->stopAll();
  hide();
  IApplicationServices *s = services();
  if (MessageLoop *loop = s != nullptr ? s->getMessageLoop() : nullptr)
    loop->removeModelessDialog(this);
  // The form manager releases the form on the main loop.
  notifyClosed();
}

} // namespace manager
