// The manager with its windows on its real services, as the main window's
// tests, its screenshot program and its benchmark run it (needs the
// manager's application, tavro_pilothub_app, and OpenSSL for the fault
// server): the application (a temporary registry, the
// brand's built resource libraries and a German one, the products layer
// against the fault server over TLS, the test launcher in place of
// runwarden), and the main window driven through its page as a user would:
// clicks at elements, then what the page shows.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/common/message_loop.h"
#include "tavro/common/resource_manager.h"
#include "tavro/common/timer.h"
#include "tavro/common/xml_object.h"
#include "tavro/pilothub/application.h"
#include "tavro/pilothub/ui_factory.h"
#include "tavro/platform/text.h"
#include "tavro/products/server_communicator.h"
#include "tavro/products/update_settings.h"
#include "tavro/testsupport/fault_server.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/registry_text.h"
#include "tavro/testsupport/test_certs.h"
#include "tavro/testsupport/wait.h"
#include "tavro/ui/form_manager.h"
#include "tavro/ui/pilothub_form.h"
#include "tavro/ui/popup_wnd.h"

namespace testsupport::pilothub {

using namespace manager;
using htmlayout::Element;

inline std::string u8(std::u16string_view text) { return platform::utf16_to_utf8(text); }
inline std::u16string u16(std::string_view text) { return platform::utf8_to_utf16(text); }

// An update reply offering packages {label, version, file URL}, with a
// message and a popup when given.
struct Offer {
  std::string label;
  std::string version;
  std::string url;
};
inline std::string updateReply(const std::vector<Offer> &offers, const std::string &message = "",
                               const std::string &popup = "") {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update protocol=\"1.0\">";
  if (!message.empty())
    out += "<messages><message lang=\"en-US\">" + message + "</message></messages>";
  out += popup + "<products>";
  for (const Offer &o : offers)
    out +=
        "<prod label=\"" + o.label + "\" version=\"" + o.version + "\" file=\"" + o.url + "\" demo=\"0\"/>";
  return out + "</products></update>\n";
}

// A content reply: second-generation products {label (without the
// generation's "2"), new, name, shop link, listen link} in the American
// voices' group, of the voices' product type (so a voice the catalogue
// lacks is a voice too, installed only where the registry says so), texts
// in English.
struct ContentVoice {
  std::string label;
  bool isNew = false;
  std::string name;
  std::string shop;
  std::string listen;
};
inline std::string contentReply(const std::vector<ContentVoice> &voices) {
  std::string out = "<content protocol=\"2\"><prodgroup label=\"VR_GROUP_US_VOICES\"><descs/><products>";
  for (const ContentVoice &v : voices) {
    out += "<prod label=\"" + v.label +
           "\" version=\"2.0\" file=\"https://dl.example/x.exe\" os=\"win\" type=\"TAVRO 2 Voice\"" +
           (v.isNew ? " new=\"1\"" : "") + "><descs>";
    auto text = [&](const char *key, const std::string &value) {
      if (!value.empty())
        out += std::string("<") + key + "><transl lang=\"en-US\">" + value + "</transl></" + key + ">";
    };
    text("name", v.name);
    text("url_shop", v.shop);
    text("url_test", v.listen);
    out += "</descs></prod>";
  }
  return out + "</products></prodgroup></content>";
}

constexpr int kPredicateHeld = 98;
constexpr int kLimitPassed = 99;

// Runs the application's main loop until the predicate holds
// (kPredicateHeld), the application quits (0) or a minute passes, stretched
// (kLimitPassed: only a hang ends it so).
inline int runUntil(TavroCenterApplication &app, const std::function<bool()> &predicate) {
  MessageLoop *loop = app.getMessageLoop();
  Timer poll, limit;
  poll.elapsed.connect([&] {
    if (predicate())
      loop->quit(kPredicateHeld);
  });
  limit.elapsed.connect([&] { loop->quit(kLimitPassed); });
  poll.startPeriodic(2);
  limit.startOnce(testsupport::run_limit_ms(std::chrono::minutes(1)));
  return app.run();
}

// Runs the main loop until what is queued now (posted page events, calls
// handed to the loop) has run; false when it did not come to that.
inline bool settle(TavroCenterApplication &app) {
  bool ran = false;
  app.getMessageLoop()->invoke([&] { ran = true; });
  return runUntil(app, [&] { return ran; }) == kPredicateHeld;
}

// The run's environment and application. Set-up faults throw
// std::runtime_error.
class UiScenario {
public:
  static constexpr int kPredicateHeld = pilothub::kPredicateHeld;
  static constexpr int kLimitPassed = pilothub::kLimitPassed;

  // A fresh registry, runtime folder and content cache; the update service
  // offers nothing. resources: the folder of the libraries the application
  // scans.
  explicit UiScenario(std::string resources) : resources_(std::move(resources)) {
    testsupport::testApplication();
    ::setenv("TAVRO_REGISTRY_DIR", registry_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // Autostart entries go to the run's own configuration folder.
    ::setenv("XDG_CONFIG_HOME", (runtime_.path() / "config").c_str(), 1);
    ::unsetenv("TAVRO_UI_TRACE");
    ::unsetenv("TAVRO_HIGH_CONTRAST");
    // The tests' CA for the update service; a content check that is not due,
    // so the content comes from the cache a test writes.
    char now[32];
    std::snprintf(now, sizeof now, "%016llx", static_cast<unsigned long long>(std::time(nullptr)));
    importRegistry("[HKLM\\SOFTWARE\\TAVRO\\TAVRO Pilothub]\n\"ExtraCaFile\"=\"" +
                   testsupport::test_cert("ca") + "\"\n\"cont_time\"=qword:" + now + "\n");
    std::filesystem::create_directories(cacheFolder());
    writeContent({});
    server.serve("/update", updateReply({}));
  }
  virtual ~UiScenario() {
    // The popup is the process's: messages of this run's profiles go with it.
    PopupWnd::destroyInstance();
    app_.reset();
    ::unsetenv("TAVRO_REGISTRY_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TAVRO_HIGH_CONTRAST");
  }
  UiScenario(const UiScenario &) = delete;
  UiScenario &operator=(const UiScenario &) = delete;

  static void importRegistry(const std::string &lines) {
    std::string fault = testsupport::import_registry(lines);
    if (!fault.empty())
      throw std::runtime_error(fault + "\n" + lines);
  }

  std::string cacheFolder() const { return temp_.file("cache"); }
  // The content service's reply as the last run cached it.
  void writeContent(const std::vector<ContentVoice> &voices) {
    testsupport::write_file(cacheFolder() + "/content.xml", contentReply(voices));
  }

  // Starts the application with the options after the program name; the
  // update service is the fault server's "/update".
  void start(const std::string &options = "--action=run-stealth") {
    UpdateSettings settings;
    settings.tempFolder = temp_.path().string();
    settings.launcherPath = TAVRO_TEST_LAUNCHER;
    settings.contentCacheFolder = cacheFolder();
    settings.limits.connectTimeoutMs = testsupport::run_limit_ms(std::chrono::seconds(5));
    settings.limits.lowSpeedSeconds = 1;
    settings.retryWait = std::chrono::milliseconds(20);
    settings.contentDelay = std::chrono::milliseconds(10);
    TavroCenterApplication::Parts parts;
    parts.products = makeProductServices(settings);
    parts.ui = makeUi();
    parts.resourcesFolder = Path(u16(resources_));
    parts.commandLine = u"tavro-pilothub " + u16(options);
    app_ = std::make_unique<TavroCenterApplication>(std::move(parts));
    if (!app_->initialize())
      throw std::runtime_error("the application did not start");
    useLinks({{u"Links.UpdateService", u16(server.url("/update") + "?client=test")}});
  }

  // The application's interface; the desktop's unless a run needs another.
  virtual std::unique_ptr<UiFactory> makeUi() { return makeDesktopUiFactory(); }

  // Phrases that replace the library's (of the profile): a fresh dictionary takes them
  // first, then the library's own (the first text of a phrase wins), then
  // further documents (as a library that holds more languages would).
  void useLinks(const std::vector<std::pair<std::u16string, std::u16string>> &phrases,
                const std::vector<std::string> &moreDocuments = {}, const std::u16string &profileKey = u"") {
    IResourceManager &resources = *app_->getResourceManager(profileKey);
    TranslationDictionary &dictionary = resources.getDictionary();
    dictionary = TranslationDictionary();
    for (const auto &[name, text] : phrases)
      dictionary.add(name, 1033, text);
    dictionary.load(parseXmlObject(resources.loadResource(u"XML", u"TranslationDictionary")));
    for (const std::string &document : moreDocuments)
      dictionary.load(parseXmlObject(MemoryView::fromString(document)));
  }

  // The service offers two packages (3000 and 5000 bytes) with their files,
  // and the message.
  void offerTwo(const std::string &message = "") {
    server.serve("/ewa.exe", std::string(3000, 'e'));
    server.serve("/klaus.exe", std::string(5000, 'k'));
    server.serve("/update", updateReply({{"VOICE_EWA", "1.6.3", server.url("/ewa.exe")},
                                         {"VOICE_KLAUS", "1.6.7", server.url("/klaus.exe")}},
                                        message));
  }

  TavroCenterApplication &app() { return *app_; }
  UIManager &ui() { return dynamic_cast<UIManager &>(*app_->getUIManager(u"")); }
  ServerCommunicator &communicator() { return *app_->getServerCommunicator(u""); }

  // Opens the main window and waits for the check it starts to end.
  PilothubForm &openForm() {
    PilothubForm *form = ui().openPilothubForm(u"");
    if (form == nullptr || runUntil([&] {
                             return communicator().getCheckState() >= ServerCommunicator::kChecked;
                           }) != kPredicateHeld)
      throw std::runtime_error("the main window did not open");
    settle();
    return *form;
  }
  PilothubForm &form() { return *ui().getPilothubForm(); }
  Element byId(const std::string &id) { return form().page().findById(u16(id)); }

  // Runs the main loop until the predicate holds (kPredicateHeld), the
  // application quits (0) or a minute passes (kLimitPassed: only a hang
  // ends it so).
  int runUntil(const std::function<bool()> &predicate) { return pilothub::runUntil(*app_, predicate); }
  // Runs the main loop until what is queued now has run.
  void settle() {
    if (!pilothub::settle(*app_))
      throw std::runtime_error("the main loop did not settle");
  }
  // Runs the main loop until the form shows the text in the element.
  bool showsEventually(const std::string &id, const std::string &text) {
    return runUntil([&] { return u8(byId(id).innerText()).find(text) != std::string::npos; }) ==
           kPredicateHeld;
  }

  // The middle of an element's border box, in window coordinates.
  static QPoint centre(const Element &element) {
    htmlayout::Rect box = element.location(htmlayout::BORDER_BOX);
    return QPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  }
  // A mouse event at a point of the window, as the window system sends it.
  void mouse(QEvent::Type type, QPoint at) {
    QWidget &window = form();
    QPointF local(at);
    QMouseEvent event(type, local, window.mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
  }
  void clickAt(QPoint at) {
    mouse(QEvent::MouseMove, at);
    mouse(QEvent::MouseButtonPress, at);
    mouse(QEvent::MouseButtonRelease, at);
  }
  // A click in the middle of the element with that id.
  void click(const std::string &id) {
    Element element = byId(id);
    if (!element)
      throw std::runtime_error("the page has no " + id);
    clickAt(centre(element));
  }

  bool isChecked(const std::string &id) { return (byId(id).state() & htmlayout::STATE_CHECKED) != 0; }
  bool isShown(const std::string &id) {
    return !(byId(id).location(htmlayout::BORDER_BOX) == htmlayout::Rect{});
  }

  testsupport::TempDir registry_;
  testsupport::TempDir runtime_;
  testsupport::TempDir temp_;
  testsupport::FaultServer server{testsupport::test_tls("server")};
  std::string resources_;
  std::unique_ptr<TavroCenterApplication> app_;
};

} // namespace testsupport::pilothub
