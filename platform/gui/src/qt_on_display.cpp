// Starting Qt's application on the chosen display.
#include "tavro/gui/qt_on_display.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <cstdio>
#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

// The callback of the start under way, null between starts: the message
// handler reads it on Qt's threads.
std::atomic<const QtOnDisplay::StartBroken *> g_starting{nullptr};
QtMessageHandler g_previous = nullptr;

// Whether Qt ends the process after the message: a fatal one, or the warning
// its Wayland platform gives before it does.
bool endsTheProcess(QtMsgType type, const QString &text) {
  return type == QtFatalMsg || text.startsWith(QLatin1String("The Wayland connection"));
}

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  const QtOnDisplay::StartBroken *broken = g_starting.load();
  if (broken != nullptr && endsTheProcess(type, text))
    (*broken)();
  if (g_previous != nullptr)
    g_previous(type, context, text);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

std::string_view nameOf(std::string_view platform) { return platform.substr(0, platform.find(':')); }

// Whether Qt started on the platform named, with a screen to show on: on
// Wayland, Qt without an output of the compositor's makes a screen of no
// size (and when its connection broke before the compositor's first answer,
// crashes at the first window).
bool startedOn(std::string_view name) {
  if (QGuiApplication::platformName().compare(QLatin1String(name.data(), static_cast<qsizetype>(name.size())),
                                              Qt::CaseInsensitive) != 0)
    return false;
  const QScreen *screen = QGuiApplication::primaryScreen();
  return screen != nullptr && !screen->geometry().isEmpty();
}

} // namespace

QtOnDisplay::QtOnDisplay(const std::string &program, const DisplayChoice &choice, StartBroken broken)
    : arguments_{program, "-platform", choice.platform}, broken_(std::move(broken)) {
  const std::string_view name = nameOf(choice.platform);
  if (name.empty())
    return;
  if (name != "offscreen")
    arguments_.back() += ";offscreen";
  for (std::string &argument : arguments_)
    argv_.push_back(argument.data());
  argv_.push_back(nullptr);
  argc_ = static_cast<int>(arguments_.size());

  g_starting = &broken_;
  g_previous = qInstallMessageHandler(onQtMessage);
  application_ = std::make_unique<QApplication>(argc_, argv_.data());
  if (!startedOn(name))
    application_.reset();
  qInstallMessageHandler(g_previous);
  g_starting = nullptr;
}

QtOnDisplay::~QtOnDisplay() = default;

QtOnDisplay::StartBroken QtOnDisplay::endingWith(std::string line, int status) {
  return [line = std::move(line), status] {
    [[maybe_unused]] ssize_t written = ::write(2, line.data(), line.size());
    ::_exit(status);
  };
}

} // namespace platform
