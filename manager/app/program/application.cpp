// Start-up, the main loop and the end of the program.
#include "tavro/pilothub/application.h"

#include <chrono>

#include "tavro/app/registry_values.h"
#include "tavro/app/tray_manager.h"
#include "tavro/app/ui_manager.h"
#include "tavro/common/command_line.h"
#include "tavro/common/locale_table.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/registry_watcher.h"
#include "tavro/common/xml_object_reader.h"
#include "tavro/platform/file.h"
#include "tavro/platform/text.h"
#include "tavro/platform/thread.h"

namespace manager {
namespace {

constexpr char16_t kTargetWindowClass[] = u"TavroCenter-ApplicationTargetWindow";

std::uint64_t steadyMilliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TavroCenterApplication::TavroCenterApplication(Parts parts)
    : parts_(std::move(parts)), mainThread_(platform::thread_current_id()) {
  if (!parts_.tickCount)
    parts_.tickCount = steadyMilliseconds;
  if (!parts_.currentTime)
    parts_.currentTime = currentTime64;
  if (!parts_.resourcesFolder.isValid())
    parts_.resourcesFolder = Path::moduleDirectory().combine(u"Resources\\");
  profiles_.emplace(u"", std::make_shared<ApplicationData>());
  startTick_ = tick();
  quitRetryTimer_.elapsed.connect([this] { coordinateShutdown(); });
}

TavroCenterApplication::~TavroCenterApplication() {
  // Slots of other threads and posted calls find the application gone, and
  // tasks ended from here on decide nothing.
  alive_.reset();
  trackerConnection_.disconnect();
  mainLoop_.reset();
  quitRetryTimer_.stop();
  updateTimer_.stop();
  settleTimer_.stop();
  registryWatcher_.reset();
  refreshTimer_.stop();
  residentTask_.reset();
  commandChecks_.clear();
  // Later timers must not find this window.
  Timer::setWindow(nullptr);
  targetWindow_.destroy();
  taskTracker_.reset();
}

std::uint64_t TavroCenterApplication::tick() const { return parts_.tickCount(); }

bool TavroCenterApplication::onMainThread() const { return platform::thread_current_id() == mainThread_; }

void TavroCenterApplication::post(std::function<void()> callback) {
  std::weak_ptr<int> alive = alive_;
  MessageLoop::invokeOnMain([alive, callback = std::move(callback)] {
    if (!alive.expired())
      callback();
  });
}

namespace {

// The reason a command line did not parse, for the start-up message.
std::string commandLineFailure(const std::shared_ptr<ParseCommandLineResult> &parsed) {
  if (!parsed)
    return "the command line cannot be read";
  std::string argument = platform::escape_controls(platform::utf16_to_utf8(parsed->argument));
  if (parsed->code == u"ParameterValueInvalid")
    return "the option \"" + argument + "\" has an empty value";
  if (parsed->code == u"ParameterNameInvalid")
    return "the option \"" + argument + "\" has no name";
  return "the option \"" + argument + "\" is not valid (" + platform::utf16_to_utf8(parsed->code) + ")";
}

// The reason a profile could not be built: most often the resources are
// missing.
std::string profileFailure(const Path &resources, const std::exception &e) {
  std::string folder;
  std::uint32_t error = 0;
  if (resources.toNative(folder, error) &&
      platform::path_kind(folder.c_str()) != platform::PathKind::kDirectory)
    return "the resources folder " + platform::escape_controls(folder) + " does not exist";
  return std::string("the profile cannot be built: ") + e.what();
}

// The reason the start command failed; the reader names an option the
// action left unread.
std::string commandFailure(const std::exception &e, const XmlObjectReader &reader) {
  const auto *object = dynamic_cast<const XmlObjectException *>(&e);
  if (object == nullptr)
    return std::string("the command cannot be run: ") + e.what();
  std::string detail = platform::escape_controls(platform::utf16_to_utf8(object->detail()));
  if (object->objectCode() == "PartialRead") {
    std::u16string unread = reader.firstUnreadProperty();
    if (unread.empty())
      return "the command line holds options its action does not take";
    return "the action does not take the option --" +
           platform::escape_controls(platform::utf16_to_utf8(unread));
  }
  if (object->objectCode() == "PropertyNotFound")
    return "the action needs the option --" + detail;
  if (detail.empty())
    return "the command line is not valid (" + object->objectCode() + ")";
  return "the option --" + detail + " is not valid (" + object->objectCode() + ")";
}

} // namespace

bool TavroCenterApplication::initialize() {
  // The hand-over needs no message filter here: the target window listens
  // only to senders of the same user.
  XmlObjectPtr node;
  std::shared_ptr<ParseCommandLineResult> parsed;
  if (parts_.commandLine)
    parseCommandLineText(node, *parts_.commandLine, &parsed);
  else
    parseCommandLine(node, &parsed);
  if (!node)
    throw ApplicationRunException(commandLineFailure(parsed));
  // Common controls and GDI+ have no counterpart: Qt draws.
  configuration_ = ApplicationConfiguration::load(parts_.currentTime());
  mainLoop_.emplace();
  localeTable_ = std::make_unique<LocaleTable>();

  std::u16string vendor, integration;
  node->tryGetProperty(u"vendor", vendor);
  node->tryGetProperty(u"integration", integration);
  try {
    if (!(vendor + integration).empty())
      createProfile(u"", u"");
    createProfile(vendor, integration);
  } catch (const std::exception &e) {
    throw ApplicationRunException(profileFailure(parts_.resourcesFolder, e));
  }

  targetWindow_.create(kTargetWindowClass);
  targetWindow_.copyData.connect(
      [this](CopyDataRole role, const MemoryView &view) { onCopyData(role, view); });
  Timer::setWindow(&targetWindow_);
  taskTracker_ = std::make_unique<TaskTracker>();
  trackerConnection_ = taskTracker_->highestLevelLowered.connect([this] { coordinateShutdown(); });
  setUpdateChecksEnabled(configuration_->isAutoUpdateChecksEnabled());

  XmlObjectReader reader(node);
  try {
    if (!executeCommand(reader))
      return false;
  } catch (const std::exception &e) {
    // A bad or unread option, or a profile that cannot be built.
    throw ApplicationRunException(commandFailure(e, reader));
  }
  coordinateShutdown();
  watchRegistry();
  periodicRefresh();
  refreshTimer_.elapsed.connect([this] { periodicRefresh(); });
  refreshTimer_.startPeriodic(kRefreshPeriod);
  return true;
}

// The product key's watcher, the timers' slots and the install mutex. The
// key is opened for reading (which is all a watch needs) and created only
// where the registry may be written, so every user gets them.
void TavroCenterApplication::watchRegistry() {
  try {
    registry::Key key;
    if (!key.create(platform::kHkeyLocalMachine, registry::kTavroKey,
                    platform::kKeyRead | registry::kTavroView))
      throw std::runtime_error("CRegKey::Create() failed");
    registryWatcher_ = std::make_unique<RegistryChangeWatcher>(key.release(), true, 3, true);
    registryWatcher_->changed.connect([this] { onRegistryChanged(); });
    settleTimer_.elapsed.connect([this] { onRegistrySettled(); });
    updateTimer_.elapsed.connect([this] { onUpdateTimer(); });
    parts_.products->createInstallMutex();
  } catch (const std::exception &) {
  }
}

int TavroCenterApplication::run() {
  if (OneInstanceGuardian *guardian = OneInstanceGuardian::instance())
    guardian->releaseVolatileState();
  int code = mainLoop_->run();
  return quitFailed_ ? kInstanceFailure : code;
}

void TavroCenterApplication::coordinateShutdown() {
  boost::signals2::shared_connection_block block(trackerConnection_);
  if (shutdownLevel_ >= 5) {
    if (ITrayManager *tray = getTrayManager(u""))
      tray->setIconWanted(false);
  }
  std::int32_t highest = taskTracker_ ? taskTracker_->getHighestLevel() : 0;
  if (shutdownLevel_ < highest)
    return;
  if (quit()) {
    parts_.products->closeInstallMutex();
    return;
  }
  // A later start is forwarding its command line: decide again shortly, on
  // the loop (a timer rather than a posted call, so the loop does not spin
  // while the other process holds the state).
  quitRetryTimer_.startOnce(kQuitRetryDelay);
}

bool TavroCenterApplication::quit() {
  if (OneInstanceGuardian *guardian = OneInstanceGuardian::instance()) {
    try {
      if (!guardian->tryAcquireVolatileState())
        return false;
    } catch (const OneInstanceAcquirementException &) {
      // The guard's mutex cannot be made: the program ends as a failed
      // single instance.
      quitFailed_ = true;
    }
  }
  for (auto &[key, profile] : profiles_)
    if (profile->uiManager)
      profile->uiManager->closeAll();
  if (mainLoop_)
    mainLoop_->quit(0);
  return true;
}

void TavroCenterApplication::requestShutdown(std::int32_t level) {
  if (level > shutdownLevel_)
    shutdownLevel_ = level;
  coordinateShutdown();
}

IInvokable *TavroCenterApplication::getInvoker() { return getMessageLoop(); }

} // namespace manager
