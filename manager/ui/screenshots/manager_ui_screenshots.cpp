// Pictures of the manager's tray windows for people to look at: the
// notification popup (information and error, with and without a link), the
// tray menu and the updates dialog in each of its states (the failed one
// for each reason), as PNG files in the folder given. The manager runs on
// its real services over a temporary
// registry and the build's resource libraries; the update service is the
// tests' fault server, runwarden the tests' launcher. Beside each picture,
// FILE.widgets gives its widgets and the room their texts need (see
// widget_boxes.h), for the check that texts fit and widgets do not overlap.
//
//   manager_ui_screenshots OUT_DIR
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tavro/common/resource_manager.h"
#include "tavro/common/xml_object.h"
#include "tavro/pilothub/application.h"
#include "tavro/pilothub/ui_factory.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/products/server_communicator.h"
#include "tavro/products/update_settings.h"
#include "tavro/testsupport/fault_server.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/picture_folder.h"
#include "tavro/testsupport/pilothub_scenario.h"
#include "tavro/testsupport/registry_text.h"
#include "tavro/testsupport/test_certs.h"
#include "tavro/testsupport/test_launcher.h"
#include "tavro/testsupport/widget_boxes.h"
#include "tavro/ui/form_manager.h"
#include "tavro/ui/popup_wnd.h"
#include "tavro/ui/product_updates_form.h"
#include "tavro/ui/tray_manager.h"
#include "tavro/ui/tray_target_window.h"
#include "tavro/ui/window_timers.h"

namespace {

using namespace manager;

using testsupport::pilothub::u16;

// Stages the window's picture and, beside it, its widgets and `more` (parts
// it paints itself).
void save(QWidget *window, testsupport::PictureFolder &pictures, const std::string &name,
          const std::vector<testsupport::WidgetBox> &more = {}) {
  if (window == nullptr)
    throw std::runtime_error("cannot draw " + name);
  pictures.addPicture(name, window->grab().toImage());
  std::vector<testsupport::WidgetBox> boxes = testsupport::widgetBoxes(*window);
  boxes.insert(boxes.end(), more.begin(), more.end());
  pictures.add(name + ".widgets", testsupport::widgetBoxesText(boxes));
}

// A menu's items: each item's box and the room its text needs (its words
// and the menu's margins at each side).
std::vector<testsupport::WidgetBox> menuItems(QMenu &menu) {
  std::vector<testsupport::WidgetBox> out;
  const int margin = menu.style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu);
  for (QAction *action : menu.actions()) {
    if (!action->isVisible())
      continue;
    QRect box = menu.actionGeometry(action);
    if (action->isSeparator()) {
      out.push_back({box, QRect(), QStringLiteral("separator")});
      continue;
    }
    QString text = action->text().section('\t', 0, 0);
    text.remove(QRegularExpression("&(?!&)"));
    QFontMetrics metrics(action->font().resolve(menu.font()));
    QRect need(box.topLeft(), QSize(metrics.horizontalAdvance(text) + 2 * margin, metrics.height()));
    out.push_back({box, need, text});
  }
  return out;
}

class Shooter {
public:
  explicit Shooter(std::string out) : pictures_(std::move(out)) {}

  // Every picture is staged first: a failure leaves the folder as it was.
  void run() {
    prepare();
    shootPopups();
    shootMenu();
    shootDialog();
    pictures_.commit();
  }

private:
  void prepare() {
    ::setenv("TAVRO_REGISTRY_DIR", registry_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv(testsupport::kLauncherLogVariable, temp_.file("launcher.log").c_str(), 1);
    char now[32];
    std::snprintf(now, sizeof now, "%016llx", static_cast<unsigned long long>(std::time(nullptr)));
    std::string fault =
        testsupport::import_registry("[HKLM\\SOFTWARE\\TAVRO\\TAVRO Pilothub]\n\"ExtraCaFile\"=\"" +
                                     testsupport::test_cert("ca") + "\"\n\"cont_time\"=qword:" + now + "\n");
    if (!fault.empty())
      throw std::runtime_error(fault);
    std::filesystem::create_directories(temp_.file("cache"));
    testsupport::write_file(temp_.file("cache") + "/content.xml",
                            "<content protocol=\"2\"><prodgroup label=\"VR_GROUP_VOICES\"><descs/><products/>"
                            "</prodgroup></content>");
    server_.serve("/ewa.exe", std::string(300000, 'e'));
    testsupport::FaultRoute slow;
    slow.body = std::string(500000, 'k');
    slow.stall_at = 200000;
    server_.route("/klaus.exe", slow);
    server_.serve("/update",
                  testsupport::pilothub::updateReply({{"VOICE_EWA", "1.6.3", server_.url("/ewa.exe")},
                                                      {"VOICE_KLAUS", "1.6.7", server_.url("/klaus.exe")}}));

    UpdateSettings settings;
    settings.tempFolder = temp_.path().string();
    settings.launcherPath = TAVRO_TEST_LAUNCHER;
    settings.contentCacheFolder = temp_.file("cache");
    settings.limits.connectTimeoutMs = 5000;
    settings.limits.lowSpeedSeconds = 1;
    settings.retryWait = std::chrono::milliseconds(20);
    TavroCenterApplication::Parts parts;
    parts.products = makeProductServices(settings);
    parts.ui = makeDesktopUiFactory();
    parts.resourcesFolder = Path(u16(TAVRO_SCREENSHOT_RESOURCES));
    parts.commandLine = u"tavro-pilothub --action=run-stealth";
    app_ = std::make_unique<TavroCenterApplication>(std::move(parts));
    if (!app_->initialize())
      throw std::runtime_error("the manager did not start");
    // The update service is the fault server.
    IResourceManager &resources = *app_->getResourceManager(u"");
    TranslationDictionary &dictionary = resources.getDictionary();
    dictionary = TranslationDictionary();
    dictionary.add(u"Links.UpdateService", 1033, u16(server_.url("/update") + "?client=screenshots"));
    dictionary.load(parseXmlObject(resources.loadResource(u"XML", u"TranslationDictionary")));
    WindowTimers::setClockStopped(true);
  }

  // Runs the main loop until the predicate holds; false after a minute.
  bool runUntil(const std::function<bool()> &predicate) {
    return testsupport::pilothub::runUntil(*app_, predicate) == testsupport::pilothub::kPredicateHeld;
  }
  void need(bool held, const char *what) {
    if (!held)
      throw std::runtime_error(std::string("gave up waiting: ") + what);
  }

  void shootPopups() {
    TrayTargetWindow notices;
    const struct {
      const char *file;
      std::int32_t icon;
      bool link;
    } shots[] = {
        {"popup_info.png", 2, false},
        {"popup_info_link.png", 2, true},
        {"popup_error.png", 4, false},
        {"popup_error_link.png", 4, true},
    };
    for (const auto &s : shots) {
      const bool error = s.icon == 4;
      PopupWnd::showPopup(error ? u"The update check failed" : u"Updates are available",
                          error ? u"The update service cannot be reached. The manager tries again later."
                                : u"New versions of two of your voices are ready to download.",
                          s.link ? u"Read more" : u"", s.link ? u"https://www.example.com/news" : u"", s.icon,
                          &notices);
      PopupWnd &popup = *PopupWnd::instance();
      while (popup.stepTimer(PopupWnd::kFadeInTimer)) {
      }
      // The painted parts: the picture at the left, the strip at the right
      // with the close button in it (placed when painted).
      QWidget &window = *popup.window();
      window.grab();
      const int strip = 21;
      save(&window, pictures_, s.file,
           {{QRect(8, 8, 32, 32), QRect(), QStringLiteral("icon")},
            {QRect(window.width() - strip, 0, strip, window.height()), QRect(), QStringLiteral("strip")},
            {popup.closeButtonRect(), QRect(), QStringLiteral("close")}});
      PopupWnd::destroyInstance();
    }
  }

  void shootMenu() {
    auto &tray = dynamic_cast<TrayManager &>(*app_->getTrayManager(u""));
    tray.showMenu();
    save(tray.menu(), pictures_, "tray_menu.png", menuItems(*tray.menu()));
    tray.menu()->hide();
  }

  void shootDialog() {
    ServerCommunicator &server = *app_->getServerCommunicator(u"");
    server.checkForUpdates(ServerCommunicator::kInvasive);
    need(runUntil([&] { return server.getCheckState() >= ServerCommunicator::kChecked; }), "the check");
    // The application handles the check's result on the loop: a check asked
    // for by the user opens the main window, which would take the dialog's
    // place if it came later.
    need(testsupport::pilothub::settle(*app_), "the main loop");
    UIManager &forms = dynamic_cast<UIManager &>(*app_->getUIManager(u""));
    auto *dialog = dynamic_cast<ProductUpdatesForm *>(forms.openProductUpdatesForm(u"", nullptr));
    if (dialog == nullptr)
      throw std::runtime_error("no updates dialog");
    dialog->UpdatesForm::accepted.connect([&](bool yes) { server.approveAllOffered(yes); });
    save(dialog, pictures_, "updates_dialog_0_offer.png");

    // Downloading, the second package held at 40%.
    dialog->onOk();
    need(runUntil([&] {
           std::int64_t done = 0, total = 0;
           server.getDownloadManager()->getProgressTotals(done, total);
           return done >= 500000;
         }),
         "the downloads");
    dialog->stepTimer();
    save(dialog, pictures_, "updates_dialog_1_downloading.png");

    // The download failed, for each reason in turn. The held transfer times
    // out and its retry meets the server's failure; then a check (one that
    // opens no window) queues the failed download again each time, to meet
    // a full disk (files may not grow past 100000 bytes), a download folder
    // that others may enter, and at last the whole package.
    testsupport::FaultRoute failing;
    failing.status = 500;
    failing.body = "down";
    server_.route("/klaus.exe", failing);
    shootFailure(*dialog, DownloadFailure::kNotFetched, "updates_dialog_5_failed_not_fetched.png");
    testsupport::FaultRoute whole;
    whole.body = std::string(500000, 'k');
    server_.route("/klaus.exe", whole);
    {
      testsupport::FileSizeLimit full(100000);
      if (!full.set())
        throw std::runtime_error("cannot limit the size of files");
      server.checkForUpdates(ServerCommunicator::kNonInvasive);
      waitForFailure(*dialog, DownloadFailure::kNoRoom);
    }
    shootFailure(*dialog, DownloadFailure::kNoRoom, "updates_dialog_5_failed_no_room.png");
    const std::string folder = server.getDownloadManager()->getDownloadFolder();
    ::chmod(folder.c_str(), 0755);
    server.checkForUpdates(ServerCommunicator::kNonInvasive);
    shootFailure(*dialog, DownloadFailure::kFolderUnusable, "updates_dialog_5_failed_folder.png");
    ::chmod(folder.c_str(), 0700);
    server.checkForUpdates(ServerCommunicator::kNonInvasive);
    need(runUntil([&] {
           dialog->stepTimer();
           return dialog->dialogState() == ProductUpdatesForm::kReady;
         }),
         "the downloaded packages");
    save(dialog, pictures_, "updates_dialog_2_ready.png");

    ::setenv(testsupport::kLauncherHoldVariable, "500", 1);
    dialog->onOk();
    save(dialog, pictures_, "updates_dialog_3_installing.png");
    need(runUntil([&] {
           dialog->stepTimer();
           return dialog->dialogState() == ProductUpdatesForm::kDone;
         }),
         "the installation");
    save(dialog, pictures_, "updates_dialog_4_done.png");
    dialog->destroyWindow();
  }

  // Runs the main loop until the downloads have failed for the reason and
  // the dialog, at its next tick, shows it.
  void waitForFailure(ProductUpdatesForm &dialog, DownloadFailure failure) {
    ServerCommunicator &server = *app_->getServerCommunicator(u"");
    need(runUntil([&] {
           if (server.getDownloadFailure() != failure)
             return false;
           dialog.stepTimer();
           return dialog.dialogState() == ProductUpdatesForm::kFailed;
         }),
         "the failed download");
  }
  void shootFailure(ProductUpdatesForm &dialog, DownloadFailure failure, const std::string &name) {
    waitForFailure(dialog, failure);
    save(&dialog, pictures_, name);
  }

  testsupport::PictureFolder pictures_;
  testsupport::TempDir registry_;
  testsupport::TempDir runtime_;
  testsupport::TempDir temp_;
  testsupport::FaultServer server_{testsupport::test_tls("server")};
  std::unique_ptr<TavroCenterApplication> app_;
};

constexpr char kUsage[] = "usage: manager_ui_screenshots OUT_DIR\n";

int run(int argc, char **argv) {
  std::vector<std::string> words;
  if (int status = platform::read_fixed_words(argc, argv, 1, kUsage, words); status >= 0)
    return status;
  QApplication application(argc, argv);
  try {
    Shooter(words[0]).run();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "manager_ui_screenshots: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("manager_ui_screenshots");
  return platform::finish_program(run(argc, argv));
}
