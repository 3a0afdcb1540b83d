// The dialog library's entry points and hosting: its exports and texts, the
// application it uses or makes, the pages and languages it opens with, the
// window it is shown over, its translations, and the help and links it
// opens (played by URL handlers, so nothing real opens).
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTranslator>
#include <QXmlStreamReader>

#include <filesystem>
#include <map>
#include <set>

#include "dialog_fixture.h"
#include "dict_dlg.h"
#include "hosting.h"
#include "tavro/platform/library.h"
#include "tavro/sapi/dialog_entry.h"
#include "tavro/testsupport/display_choices.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/symbols.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/xvfb.h"

namespace {

using namespace dialogtest;

// The desktop's link opener, played: the links it is handed.
class LinkRecorder : public QObject {
  Q_OBJECT

public:
  explicit LinkRecorder(std::vector<const char *> schemes) : schemes_(std::move(schemes)) {
    for (const char *scheme : schemes_)
      QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~LinkRecorder() override {
    for (const char *scheme : schemes_)
      QDesktopServices::unsetUrlHandler(scheme);
  }
  std::vector<std::string> links;

public slots:
  void open(const QUrl &url) { links.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }

private:
  std::vector<const char *> schemes_;
};

// Closes the settings dialog once it shows, after handing it to inspect.
class DialogCloser : public QObject {
public:
  explicit DialogCloser(std::function<void(QDialog &)> inspect, QObject *parent = nullptr)
      : QObject(parent), inspect_(std::move(inspect)) {
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(5);
  }
  int closed = 0;

private:
  void poll() {
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog->objectName() != "dictDlg" || !dialog->isVisible())
      return;
    ++closed;
    inspect_(*dialog);
    dialog->reject();
  }

  std::function<void(QDialog &)> inspect_;
  QTimer timer_;
};

TEST(VoicedeskLibrary, ExportsItsFourEntryPointsOnly) {
  TAVRO_REQUIRE_PROGRAM("nm");
  EXPECT_EQ(testsupport::exported_symbols(TAVRO_VOICEDESK),
            (std::set<std::string>{"DestroySapiDialog", "InitSapiDialog", "LoadLocalizedString",
                                   "ShowSapiDialog"}));
}

TEST(VoicedeskLibrary, LocalizedStringsFitWithTheirNulOrNotAtAll) {
  platform::Library *library = platform::library_load(TAVRO_VOICEDESK);
  ASSERT_NE(library, nullptr) << platform::library_error_text();
  auto load =
      reinterpret_cast<LoadLocalizedStringFn>(platform::library_symbol(library, kLoadLocalizedStringName));
  auto init = reinterpret_cast<void (*)()>(platform::library_symbol(library, "InitSapiDialog"));
  auto destroy = reinterpret_cast<void (*)()>(platform::library_symbol(library, "DestroySapiDialog"));
  ASSERT_NE(load, nullptr);
  ASSERT_NE(init, nullptr);
  ASSERT_NE(destroy, nullptr);
  for (int i = 0; i < 3; ++i) {
    init();
    destroy();
  }
  struct Case {
    std::uint32_t language;
    std::uint32_t id;
    int size;
    int result;
    const char *text; // what the buffer holds afterwards
  } cases[] = {
      {1031, 2, 7, 0, "untouched"}, // "Lexikon" needs 8 bytes with its NUL
      {1031, 2, 8, 1, "Lexikon"},   // exactly enough
      {1045, 4, 9, 0, "untouched"}, // "O głosie" is 9 bytes of UTF-8
      {1045, 4, 10, 1, "O głosie"}, // and its NUL
      {1036, 4, 64, 1, "À propos de la voix"},
      {1048, 3, 64, 1, "Settings"},   // Romanian has no table: English
      {1031, 99, 64, 0, "untouched"}, // no such text in either language
      {1033, 1, 0, 0, "untouched"},   // no room at all
  };
  for (const Case &c : cases) {
    char buffer[64] = "untouched";
    EXPECT_EQ(load(c.language, c.id, buffer, c.size), c.result) << c.language << " " << c.id << " " << c.size;
    EXPECT_STREQ(buffer, c.text) << c.language << " " << c.id << " " << c.size;
  }
  EXPECT_TRUE(platform::library_free(library));
}

class Hosting : public DialogTest {
protected:
  // Shows the dialog through the library's entry with the test's
  // application, handing it to inspect before it is closed.
  void show(void *parent, std::uint32_t language, std::int32_t page,
            const std::function<void(QDialog &)> &inspect) {
    DialogCloser closer(inspect);
    EXPECT_EQ(showSapiDialog(parent, language, page, "SAPI5 1.6.39", &api, &settings), 0);
    EXPECT_EQ(closer.closed, 1);
  }

  // Waits for a host the test started (start_self_test) to end, as the
  // waits for the display tests' programs wait (kDisplayQuiet: longer than
  // Qt's 10 s on a display that stalls): held, with its wait status, once
  // it ended; a host found idle or spinning (its call hangs) is killed,
  // why() saying how it was found.
  testsupport::Waited hostEnded(pid_t child, int &status) {
    return testsupport::wait_progressing(
        child, status, [&] { return testsupport::read_log(eventLog()).size(); }, testsupport::kDisplayQuiet);
  }
};

TEST_F(Hosting, PagesAndLanguagesItOpensWith) {
  struct Case {
    std::int32_t page;
    std::uint32_t language;
    int shown;
    const char *firstItem;
  } cases[] = {
      {0, 1033, 0, "Lexicon"}, {1, 1031, 1, "Lexikon"},  {2, 1034, 2, "Léxico"},
      {3, 1036, 2, "Lexique"}, {7, 1045, 2, "Leksykon"}, {1, 1048, 1, "Lexicon"}, // Romanian: English texts
  };
  for (const Case &c : cases) {
    show(nullptr, c.language, c.page, [&](QDialog &dialog) {
      EXPECT_EQ(dialog.findChild<QStackedWidget *>("c_swMainPanels")->currentIndex(), c.shown) << c.page;
      EXPECT_EQ(dialog.findChild<QListWidget *>("c_lwMenu")->item(0)->text().toStdString(), c.firstItem);
      EXPECT_EQ(dialog.parentWidget(), nullptr);
    });
  }
}

TEST_F(Hosting, TheCallsTranslatorGoesWhenTheCallEnds) {
  show(nullptr, 1031, 0,
       [](QDialog &) { EXPECT_EQ(QCoreApplication::translate("dictDlg", "Lexicon"), "Lexikon"); });
  // The host keeps its application, but not the dialog's German.
  EXPECT_EQ(QCoreApplication::translate("dictDlg", "Lexicon"), "Lexicon");
  EXPECT_EQ(QCoreApplication::translate("CDictDlg", "Warning!"), "Warning!");
}

TEST_F(Hosting, ShownOverTheTopmostVisibleWindowOfTheParent) {
  QWidget top;
  auto *middle = new QWidget(&top);
  auto *leaf = new QWidget(middle);
  top.resize(800, 600);
  top.move(100, 100);
  top.show();
  ASSERT_TRUE(leaf->isVisible());
  show(leaf, 1033, 1, [&](QDialog &dialog) {
    EXPECT_EQ(dialog.parentWidget(), &top);
    // Centred over it (Qt allows for the frames of the windows it guesses).
    EXPECT_NEAR(dialog.frameGeometry().center().x(), top.frameGeometry().center().x(), 20);
    EXPECT_NEAR(dialog.frameGeometry().center().y(), top.frameGeometry().center().y(), 20);
  });
  // A parent in a hidden window is the window the dialog is shown over.
  QWidget hidden;
  auto *inner = new QWidget(&hidden);
  auto *child = new QWidget(inner);
  show(child, 1033, 1, [&](QDialog &dialog) { EXPECT_EQ(dialog.parentWidget(), child); });
}

// The processes without a Qt application of their own: each call makes
// one and deletes it; without a display nothing is made or shown. The
// platform the dialog was last shown on is noted.
int g_made = 0;
int g_deleted = 0;
std::string g_shownOn;

void onApplication() {
  ++g_made;
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { ++g_deleted; });
  new DialogCloser([](QDialog &) { g_shownOn = QGuiApplication::platformName().toStdString(); },
                   QCoreApplication::instance());
}

TEST_F(Hosting, DISABLED_WithoutAnApplication) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  qAddPreRoutine(onApplication);
  for (int call = 1; call <= 2; ++call) {
    EXPECT_EQ(showSapiDialog(nullptr, 1031, 0, "v", &api, &settings), 0);
    EXPECT_EQ(g_made, call);
    EXPECT_EQ(g_deleted, call);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  }
}

TEST_F(Hosting, DISABLED_WithoutADisplay) {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    ::unsetenv(name);
  qAddPreRoutine(onApplication);
  EXPECT_EQ(showSapiDialog(nullptr, 1033, 1, "v", &api, &settings), 0);
  EXPECT_EQ(g_made, 0);
  std::string log = testsupport::read_log(eventLog());
  EXPECT_NE(log.find("4112"), std::string::npos) << log;
  EXPECT_NE(log.find("no display"), std::string::npos) << log;
}

// Run as a host that loads the library and calls its export: the dialog
// shows on the platform $TAVRO_TEST_PLATFORM names; where that is unset,
// the call gets the dialog's error result, the event says why, and Qt never
// ends the host. Without a display that answers, no application is made;
// with $TAVRO_TEST_GONE_AT set (a display gone between the check and Qt's
// connection), Qt is started and gone again, and the event names that
// display.
TEST_F(Hosting, DISABLED_AsAHostThatLoadsTheLibrary) {
  qAddPreRoutine(onApplication);
  platform::Library *library = platform::library_load(TAVRO_VOICEDESK);
  ASSERT_NE(library, nullptr) << platform::library_error_text();
  auto show = reinterpret_cast<ShowSapiDialogFn>(platform::library_symbol(library, kShowSapiDialogName));
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show(nullptr, 1033, 1, "v", &api, &settings), 0);
  EXPECT_TRUE(platform::library_free(library));
  const char *expected = std::getenv("TAVRO_TEST_PLATFORM");
  const char *goneAt = std::getenv("TAVRO_TEST_GONE_AT");
  std::string log = testsupport::read_log(eventLog());
  if (expected != nullptr) {
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(g_shownOn, expected) << log;
    return;
  }
  EXPECT_EQ(g_shownOn, "");
  EXPECT_EQ(g_made, goneAt != nullptr ? 1 : 0);
  EXPECT_EQ(g_deleted, g_made);
  EXPECT_NE(log.find("4112"), std::string::npos) << log;
  EXPECT_NE(log.find(goneAt != nullptr ? "no display to show the settings dialog on: Qt could not start on " +
                                             std::string(goneAt)
                                       : "no display"),
            std::string::npos)
      << log;
}

// Each host's call returns (one found idle or spinning is a hang, the
// failure), also for an X display or a Wayland compositor that accepts and
// never answers (the compositor where Qt has its Wayland plugin, else Qt
// never asks it), whether Wayland is asked for or taken in a Wayland
// session, and for an X display that answers part of its setup reply and
// stalls (the call used to wait on it for good).
TEST_F(Hosting, AnUnreachableDisplayIsNoDisplay) {
  const std::string nowhere = testsupport::unreachable_x_display();
  testsupport::SilentXDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no free port for the silent display";
  testsupport::PartlyAnsweringXDisplay partly;
  ASSERT_FALSE(partly.display().empty()) << "no free port for the display";
  testsupport::SocketDir runtime;
  testsupport::SilentCompositor compositor(runtime, "wayland-0");
  ASSERT_FALSE(compositor.display().empty()) << "no socket for the silent compositor";
  const std::map<std::string, std::string> cases[] = {
      {{"DISPLAY", nowhere}},
      {{"QT_QPA_PLATFORM", "xcb"}},
      {{"WAYLAND_DISPLAY", "tavro-none"}},
      {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "tavro-none"}},
      {{"DISPLAY", silent.display()}},
      {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", compositor.display()}},
      {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", compositor.display()}},
      {{"DISPLAY", partly.display()}},
  };
  for (const std::map<std::string, std::string> &c : cases) {
    const bool silentCompositor =
        c.count("WAYLAND_DISPLAY") != 0 && c.at("WAYLAND_DISPLAY") == compositor.display();
    const std::string shown = c.rbegin()->first + "=" + c.rbegin()->second;
    TAVRO_REQUIRE_ROW(!silentCompositor || testsupport::qt_wayland_plugin_installed(),
                      "Qt's Wayland platform plugin (qt6-wayland)");
    testsupport::DisplayEnvironment names(c);
    ::setenv("TAVRO_TEST_NO_QT_APP", "1", 1);
    pid_t child = testsupport::start_self_test("Hosting.DISABLED_AsAHostThatLoadsTheLibrary");
    ::unsetenv("TAVRO_TEST_NO_QT_APP");
    int status = 0;
    const testsupport::Waited ended = hostEnded(child, status);
    ASSERT_TRUE(ended) << shown << ": the call did not return: " << ended.why();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    if (silentCompositor) {
      EXPECT_GE(compositor.acceptWaiting(), 1u) << shown << ": the call asked the silent compositor";
    }
  }
  EXPECT_GE(silent.acceptWaiting(), 1u) << "the call asked the silent display";
  EXPECT_GE(partly.answered(), 1u) << "the call asked the display that stalls";
}

// A platform that needs a device the machine lacks (eglfs and minimalegl a
// DRM node, linuxfb the framebuffer) is never handed to Qt, which ended the
// host with SIGABRT: alone in Qt's list, the call returns 0 with event 4112
// and the host goes on; with X11 after it, the dialog shows on the X server.
// Each call returns (one found idle or spinning is a hang, the failure).
// The rows run where the machine lacks the device.
TEST_F(Hosting, APlatformWithoutItsDeviceIsNoDisplay) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::TempDir files;
  const std::string suppressions = files.file("leaks.supp");
  testsupport::write_file(suppressions, "leak:libdbus-1.so\nleak:libfontconfig.so\n");
  // The host's application makes its runtime folder where none is named.
  testsupport::TempDir runtime;
  const bool drm = std::filesystem::exists("/dev/dri");
  const bool framebuffer = std::filesystem::exists("/dev/fb0");
  struct Case {
    std::map<std::string, std::string> display;
    const char *shownOn; // the platform the dialog shows on; null: none
    bool needsNoDrm;
  } cases[] = {
      {{{"QT_QPA_PLATFORM", "eglfs"}}, nullptr, true},
      {{{"QT_QPA_PLATFORM", "minimalegl"}}, nullptr, true},
      {{{"QT_QPA_PLATFORM", "linuxfb"}}, nullptr, false},
      {{{"QT_QPA_PLATFORM", "eglfs;xcb"}, {"DISPLAY", server.display()}}, "xcb", true},
  };
  int ran = 0;
  for (const Case &c : cases) {
    const std::string shown = c.display.at("QT_QPA_PLATFORM");
    if (c.needsNoDrm ? drm : framebuffer) {
      std::printf("%s: the machine has the device\n", shown.c_str());
      continue;
    }
    SCOPED_TRACE(shown);
    testsupport::DisplayEnvironment names(c.display);
    std::map<std::string, std::string> environment = {{"TAVRO_TEST_NO_QT_APP", "1"},
                                                      {"XDG_RUNTIME_DIR", runtime.path().string()},
                                                      {"LSAN_OPTIONS", "suppressions=" + suppressions}};
    if (c.shownOn != nullptr)
      environment["TAVRO_TEST_PLATFORM"] = c.shownOn;
    testsupport::ScopedEnvironment host(environment);
    pid_t child = testsupport::start_self_test("Hosting.DISABLED_AsAHostThatLoadsTheLibrary");
    int status = 0;
    const testsupport::Waited ended = hostEnded(child, status);
    ASSERT_TRUE(ended) << "the call did not return: " << ended.why();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : std::to_string(status));
    ++ran;
  }
  if (ran == 0)
    GTEST_SKIP() << "the machine has a DRM node and the framebuffer";
}

// A host without an application whose environment names a compositor that
// never answers beside an X server that does: the call shows the dialog on
// the X server and returns (Qt, left to choose, waited on the compositor
// for good), whether the compositor is named or found in a Wayland session.
TEST_F(Hosting, AHostShowsTheDialogOnTheDisplayThatAnswers) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE(testsupport::qt_wayland_plugin_installed(), "Qt's Wayland platform plugin (qt6-wayland)");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::SocketDir runtime;
  testsupport::SilentCompositor compositor(runtime, "wayland-0");
  ASSERT_FALSE(compositor.display().empty()) << "no socket for the silent compositor";
  // Qt's X11 platform asks the session bus through libdbus, which keeps its
  // buffers to the end of the process: the leak checker passes over them.
  testsupport::TempDir files;
  const std::string suppressions = files.file("leaks.supp");
  testsupport::write_file(suppressions, "leak:libdbus-1.so\nleak:libfontconfig.so\n");
  const std::map<std::string, std::string> cases[] = {
      {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", server.display()}},
      {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", server.display()}},
  };
  for (const std::map<std::string, std::string> &c : cases) {
    SCOPED_TRACE(c.rbegin()->first + "=" + c.rbegin()->second);
    testsupport::DisplayEnvironment names(c);
    testsupport::ScopedEnvironment host({{"XDG_RUNTIME_DIR", runtime.path().string()},
                                         {"TAVRO_TEST_NO_QT_APP", "1"},
                                         {"TAVRO_TEST_PLATFORM", "xcb"},
                                         {"LSAN_OPTIONS", "suppressions=" + suppressions}});
    pid_t child = testsupport::start_self_test("Hosting.DISABLED_AsAHostThatLoadsTheLibrary");
    int status = 0;
    const testsupport::Waited ended = hostEnded(child, status);
    ASSERT_TRUE(ended) << "the call did not return: " << ended.why();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(compositor.acceptWaiting(), 1u) << "the call asked the silent compositor";
  }
}

// An X server that resets when its last client leaves refuses the clients
// that come while it resets: a host's call shows the dialog on it all the
// same, through a relay that resets as such a server does (the call used
// to get event 4112 every time), without and with an authority file, and
// on a real Xvfb that resets, with an authority file as xvfb-run makes it.
TEST_F(Hosting, AHostShowsTheDialogOnAnXServerThatResets) {
  testsupport::ResettingXServers servers;
  TAVRO_REQUIRE(servers.missing().empty(), servers.missing());
  ASSERT_EQ(servers.fault(), "");
  testsupport::TempDir files;
  const std::string suppressions = files.file("leaks.supp");
  testsupport::write_file(suppressions, "leak:libdbus-1.so\nleak:libfontconfig.so\n");
  // The host's application makes its runtime folder where none is named.
  testsupport::TempDir runtime;
  const std::vector<testsupport::ResettingXServers::Row> rows = servers.rows();
  ASSERT_FALSE(rows.empty());
  for (const testsupport::ResettingXServers::Row &row : rows) {
    SCOPED_TRACE(row.why);
    testsupport::DisplayEnvironment names({{"DISPLAY", row.display}});
    std::map<std::string, std::string> environment = row.environment;
    environment.insert({{"TAVRO_TEST_NO_QT_APP", "1"},
                        {"TAVRO_TEST_PLATFORM", "xcb"},
                        {"XDG_RUNTIME_DIR", runtime.path().string()},
                        {"LSAN_OPTIONS", "suppressions=" + suppressions}});
    testsupport::ScopedEnvironment host(environment);
    pid_t child = testsupport::start_self_test("Hosting.DISABLED_AsAHostThatLoadsTheLibrary");
    int status = 0;
    const testsupport::Waited ended = hostEnded(child, status);
    ASSERT_TRUE(ended) << "the call did not return: " << ended.why();
    // The test's own servers first: where one failed, nothing the call did
    // tells of the library.
    ASSERT_EQ(row.relay != nullptr ? row.relay->fault() : "", "");
    ASSERT_EQ(row.server.fault(), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (row.relay != nullptr) {
      EXPECT_EQ(row.relay->closed(), 0u) << "a connection came while the relay reset";
    }
  }
}

// An X server that answers the display check and is gone when Qt connects a
// moment later (a relay that hands the check its connection and closes
// later ones at once): the call returns with event 4112 naming the
// display, and the host goes on (Qt used to abort it).
TEST_F(Hosting, AHostWhoseDisplayIsGoneWhenQtConnectsGoesOn) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::VanishingDisplay vanishing(server.socketAddress(), 1);
  ASSERT_FALSE(vanishing.display().empty()) << "no free port for the relayed display";
  testsupport::DisplayEnvironment names({{"DISPLAY", vanishing.display()}});
  // The host's application makes its runtime folder where none is named.
  testsupport::TempDir runtime;
  testsupport::ScopedEnvironment host({{"TAVRO_TEST_NO_QT_APP", "1"},
                                       {"TAVRO_TEST_GONE_AT", "the X server " + vanishing.display()},
                                       {"XDG_RUNTIME_DIR", runtime.path().string()}});
  pid_t child = testsupport::start_self_test("Hosting.DISABLED_AsAHostThatLoadsTheLibrary");
  int status = 0;
  const testsupport::Waited ended = hostEnded(child, status);
  ASSERT_TRUE(ended) << "the call did not return: " << ended.why();
  // The test's own servers first: where one failed, nothing the call did
  // tells of the library.
  ASSERT_EQ(vanishing.fault(), "");
  ASSERT_EQ(server.fault(), "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Hosting, AHostWithoutAnApplicationGetsOneForEachCall) {
  // The applications make their runtime folder where none is named.
  testsupport::TempDir runtime;
  testsupport::ScopedEnvironment named({{"XDG_RUNTIME_DIR", runtime.path().string()}});
  for (const char *test : {"Hosting.DISABLED_WithoutAnApplication", "Hosting.DISABLED_WithoutADisplay"}) {
    ::setenv("TAVRO_TEST_NO_QT_APP", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pid_t child = testsupport::start_self_test(test);
    ::unsetenv("TAVRO_TEST_NO_QT_APP");
    EXPECT_EQ(testsupport::wait_exit_code(child), 0) << test;
  }
}

// The messages of a translation file: {context, source} and translation.
std::map<std::pair<QString, QString>, QString> tsMessages(const std::string &path) {
  std::map<std::pair<QString, QString>, QString> out;
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  QXmlStreamReader xml(&file);
  QString context;
  QString source;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement())
      continue;
    if (xml.name() == u"name")
      context = xml.readElementText();
    else if (xml.name() == u"source")
      source = xml.readElementText();
    else if (xml.name() == u"translation")
      out[{context, source}] = xml.readElementText();
  }
  EXPECT_FALSE(xml.hasError()) << path << ": " << xml.errorString().toStdString();
  return out;
}

TEST_F(Hosting, EachLanguageShowsTheTextsOfItsTranslationFile) {
  struct Case {
    std::uint32_t language;
    const char *code;
  } cases[] = {{1031, "de"}, {1034, "es"}, {1036, "fr"}, {1045, "pl"}};
  for (const Case &c : cases) {
    auto messages = tsMessages(std::string(TAVRO_TRANSLATIONS_DIR) + "/voicedesk2_" + c.code + ".ts");
    ASSERT_GT(messages.size(), 40u) << c.code;
    QTranslator translator;
    ASSERT_TRUE(translator.load(translationFor(c.language))) << c.code;
    for (const auto &[key, translation] : messages)
      EXPECT_EQ(
          translator.translate(key.first.toUtf8().constData(), key.second.toUtf8().constData()).toStdString(),
          translation.toStdString())
          << c.code << ": " << key.second.toStdString();
    // The dialog shows them, letters beyond ASCII as written.
    const QString hint =
        "A PLS lexicon location is either an absolute file path, such as "
        "/home/user/lexicons/names.pls, or a URL, such as https://www.example.com/lexicons/names.pls.";
    const QString about = messages[std::make_pair(QString("dictDlg"), QString("About voice"))];
    const QString apply = messages[std::make_pair(QString("dictDlg"), QString("Appl&y"))];
    const QString shownHint = messages[std::make_pair(QString("dictDlg"), hint)];
    show(nullptr, c.language, 1, [&](QDialog &dialog) {
      EXPECT_EQ(dialog.findChild<QListWidget *>("c_lwMenu")->item(2)->text(), about);
      EXPECT_EQ(dialog.findChild<QPushButton *>("c_btApply")->text(), apply);
      EXPECT_EQ(dialog.findChild<QLabel *>("label_4")->text(), shownHint);
    });
  }
  EXPECT_TRUE(translationFor(1033).isEmpty());
  EXPECT_TRUE(translationFor(1048).isEmpty());
}

class Help : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    fs::copy(TAVRO_HELP_DIR, installDir + "/Help", fs::copy_options::recursive);
  }
  std::string page(const char *language, const std::string &query) {
    return "file://" + installDir + "/Help/" + language + "/index.html" + query;
  }
  std::unique_ptr<CDictDlg> open(int page, std::uint32_t language) {
    auto dlg = std::make_unique<CDictDlg>(page, &api, &settings, "v", language, nullptr);
    dlg->show();
    return dlg;
  }
};

TEST_F(Help, EachPageAndTabOpensItsTopic) {
  struct Case {
    int page;
    int tab;
    std::uint32_t language;
    const char *folder;
    const char *query; // null: nothing opens
  } cases[] = {
      {0, 0, 1033, "EN", "?p=lexicon.html#dict"},
      {0, 1, 1033, "EN", "?p=lexicon.html#skip"},
      {0, 2, 1031, "EN", "?p=lexicon.html#regex"},
      {0, 3, 1045, "PL", "?p=lexicon.html#pls"},
      {1, 0, 1033, "EN", "?p=configuration.html"},
      {1, 0, 1045, "PL", "?p=configuration.html"},
      {2, 0, 1033, "EN", nullptr}, // About voice has no topic
  };
  for (const Case &c : cases) {
    LinkRecorder recorder({"file"});
    std::unique_ptr<CDictDlg> dlg = open(c.page, c.language);
    dlg->findChild<QTabWidget *>("c_twLexicon")->setCurrentIndex(c.tab);
    QPushButton *help = dlg->findChild<QPushButton *>("c_btHelp");
    EXPECT_FALSE(help->isHidden());
    EXPECT_EQ(help->isEnabled(), c.query != nullptr);
    help->click();
    dlg->OnBtHelpClick(); // also when asked while disabled
    std::vector<std::string> expected;
    if (c.query != nullptr)
      expected.assign(2, page(c.folder, c.query));
    EXPECT_EQ(recorder.links, expected) << c.page << " " << c.tab << " " << c.language;
  }
}

TEST_F(Help, NoHelpFolderHidesTheButtonAndNoLinkLeadsOutOfIt) {
  fs::remove_all(installDir + "/Help");
  EXPECT_TRUE(open(1, 1033)->findChild<QPushButton *>("c_btHelp")->isHidden());
  // Pages that lead out of the help folder open nothing.
  testsupport::TempDir elsewhere;
  testsupport::write_file(elsewhere.file("index.html"), "<html></html>");
  struct Case {
    const char *why;
    std::function<void()> prepare;
  } cases[] = {
      {"the page is a link to a file elsewhere",
       [&] {
         fs::create_directories(installDir + "/Help/EN");
         fs::create_symlink(elsewhere.file("index.html"), installDir + "/Help/EN/index.html");
       }},
      {"the language's folder is a link to a folder elsewhere",
       [&] {
         fs::create_directories(installDir + "/Help");
         fs::create_directory_symlink(elsewhere.path(), installDir + "/Help/EN");
       }},
      {"the page is missing", [&] { fs::create_directories(installDir + "/Help/EN"); }},
  };
  for (const Case &c : cases) {
    fs::remove_all(installDir + "/Help");
    c.prepare();
    LinkRecorder recorder({"file"});
    std::unique_ptr<CDictDlg> dlg = open(1, 1033);
    dlg->findChild<QPushButton *>("c_btHelp")->click();
    EXPECT_TRUE(recorder.links.empty()) << c.why;
    EXPECT_EQ(dlg->HelpUrl("configuration.html"), "") << c.why;
  }
}

TEST_F(Help, LinksOpenOnlyForTheWebAndMail) {
  struct Case {
    const char *link;
    bool opened;
  } cases[] = {
      {"https://www.tavro-speech.example/", true},
      {"http://www.tavro-speech.example/x", true},
      {"mailto:support@tavro-speech.example", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"tph:check-updates", false},
  };
  std::unique_ptr<CDictDlg> dlg = open(2, 1033);
  for (const Case &c : cases) {
    LinkRecorder recorder({"http", "https", "mailto", "javascript", "file", "tph"});
    // Both labels of the About voice page hand their links over.
    emit dlg->findChild<QLabel *>("c_lVoiceParams")->linkActivated(c.link);
    emit dlg->findChild<QLabel *>("c_lDescription")->linkActivated(c.link);
    EXPECT_EQ(recorder.links.size(), c.opened ? 2u : 0u) << c.link;
  }
  EXPECT_FALSE(dlg->findChild<QLabel *>("c_lDescription")->openExternalLinks());
}

} // namespace

namespace {

// The build's check of the translation files stops on what a translator
// left out.
TEST(Translations, TheBuildStopsOnAMissingOrUnfinishedTranslation) {
  testsupport::TempDir dir;
  auto ts = [](const std::string &messages) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TS version=\"2.1\" language=\"de_DE\">\n<context>\n"
           "<name>dictDlg</name>\n" +
           messages + "</context>\n</TS>\n";
  };
  auto message = [](const std::string &source, const std::string &translation) {
    return "<message><source>" + source + "</source>" + translation + "</message>\n";
  };
  testsupport::write_file(dir.file("sources.ts"),
                          ts(message("Lexicon", "<translation type=\"unfinished\"></translation>") +
                             message("%1 rules", "<translation type=\"unfinished\"></translation>")));
  struct Case {
    const char *why;
    std::string translations;
    int status;
    const char *says;
  } cases[] = {
      {"all there",
       message("Lexicon", "<translation>Lexikon</translation>") +
           message("%1 rules", "<translation>%1 Regeln</translation>"),
       0, ""},
      {"one missing", message("Lexicon", "<translation>Lexikon</translation>"), 1, "'%1 rules': missing"},
      {"one unfinished",
       message("Lexicon", "<translation type=\"unfinished\">Lexikon</translation>") +
           message("%1 rules", "<translation>%1 Regeln</translation>"),
       1, "'Lexicon': unfinished"},
      {"a place marker lost",
       message("Lexicon", "<translation>Lexikon</translation>") +
           message("%1 rules", "<translation>Regeln</translation>"),
       1, "place markers differ"},
      {"one no longer used",
       message("Lexicon", "<translation>Lexikon</translation>") +
           message("%1 rules", "<translation>%1 Regeln</translation>") +
           message("Gone", "<translation>Weg</translation>"),
       1, "no longer in the sources"},
  };
  for (const Case &c : cases) {
    testsupport::write_file(dir.file("de.ts"), ts(c.translations));
    testsupport::RunResult r = testsupport::run_program(
        TAVRO_PYTHON3, {std::string(TAVRO_TEST_SOURCE_DIR) + "/../gen/check_translations.py", "--sources",
                        dir.file("sources.ts"), "--stamp", dir.file("stamp"), dir.file("de.ts")});
    EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.why << ": " << r.err;
  }
}

} // namespace

#include "hosting_test.moc"
