// Starting Qt's application on the chosen display.
#include "tavro/gui/qt_on_display.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "tavro/platform/text.h"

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

// Watches Qt's start from construction to destruction: when it has not
// ended QtOnDisplay::kStartLimit after it began, calls stalled on a thread of
// its own. Without a stalled, watches nothing.
class StartWatch {
public:
  explicit StartWatch(QtOnDisplay::StartStalled stalled) {
    if (!stalled)
      return;
    const auto deadline = std::chrono::steady_clock::now() + QtOnDisplay::kStartLimit;
    thread_ = std::thread([this, deadline, stalled = std::move(stalled)] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (ended_.wait_until(lock, deadline, [this] { return over_; }))
        return;
      lock.unlock();
      stalled();
    });
  }
  ~StartWatch() {
    if (!thread_.joinable())
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  StartWatch(const StartWatch &) = delete;
  StartWatch &operator=(const StartWatch &) = delete;

private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  std::thread thread_;
};

} // namespace

QtOnDisplay::QtOnDisplay(const std::string &program, DisplayChoice choice, StartBroken broken,
                         StartStalled stalled)
    : arguments_{program, "-platform", choice.platform}, broken_(std::move(broken)) {
  const std::string_view name = nameOf(choice.platform);
  if (name.empty())
    return;
  // Qt reads the platform's name whatever its case.
  if (!equal_ascii_nocase(name, "offscreen"))
    arguments_.back() += ";offscreen";
  for (std::string &argument : arguments_)
    argv_.push_back(argument.data());
  argv_.push_back(nullptr);
  argc_ = static_cast<int>(arguments_.size());

  g_starting = &broken_;
  g_previous = qInstallMessageHandler(onQtMessage);
  {
    StartWatch watch(std::move(stalled));
    application_ = std::make_unique<QApplication>(argc_, argv_.data());
  }
  // Qt's connection is up (or Qt gave up): the check's may go.
  choice.held.reset();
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
