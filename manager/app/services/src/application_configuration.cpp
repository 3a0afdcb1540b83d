// The manager's settings in the registry.
#include "tavro/app/application_configuration.h"

#include <ctime>

#include "tavro/app/registry_values.h"

namespace manager {
namespace {

// Due when the time is missing (0), lies in the future (the unsigned
// difference wraps to a huge value) or is at least the interval ago.
bool isDue(std::int64_t now, std::uint64_t stored, std::uint64_t interval) {
  // Worked example: with now 1000, a stored 400 and an interval of 500, elapsed is 600, so the
  // check is due; with a stored 1100, elapsed wraps to 2^64-100, which is above any interval, so
  // it is due as well.
  std::uint64_t elapsed = static_cast<std::uint64_t>(now) - stored;
  return elapsed == 0 || elapsed >= interval;
}

void storeTime(const char16_t *name) {
  // The key is closed when storeTime returns; when it cannot be opened nothing is written, and a
  // failed write is ignored.
  registry::Key key(openSettingsKey(true));
  if (key)
    registry::writeQword(key.get(), name, static_cast<std::uint64_t>(currentTime64()));
}

} // namespace

std::int64_t currentTime64() { return static_cast<std::int64_t>(std::time(nullptr)); }

platform::RegKey *openSettingsKey(bool writable) {
  // The TAVRO key is created first so that the manager key below it can be created. Its handle is
  // closed at once because only its existence is needed.
  registry::Key tavro;
  if (!tavro.create(platform::kHkeyLocalMachine, registry::kTavroKey,
                    platform::kKeyRead | registry::kTavroView))
    return nullptr;
  tavro.reset();
  std::uint32_t access = writable ? platform::kKeyRead | platform::kKeyWrite : platform::kKeyRead;
  registry::Key settings;
  if (!settings.create(platform::kHkeyLocalMachine, registry::kManagerKey, access | registry::kTavroView))
    return nullptr;
  // The caller owns the returned handle and must close it; null means either step failed.
  return settings.release();
}

std::shared_ptr<ApplicationConfiguration> ApplicationConfiguration::load() { return load(currentTime64()); }

std::shared_ptr<ApplicationConfiguration> ApplicationConfiguration::load(std::int64_t now) {
  auto configuration = std::make_shared<ApplicationConfiguration>();
  // Without the key, the flags keep their initial values and nothing is read.
  if (registry::Key key{openSettingsKey(false)}) {
    std::uint32_t enabled = 1;
    // Only an explicit 0 turns automatic checks off; a missing value or one of another type leaves
    // them on.
    if (registry::readDword(key.get(), u"AutoUpdateChecksEnabled", enabled) && enabled == 0)
      configuration->autoUpdateChecksEnabled_ = false;
    std::uint64_t balloonTime = 0;
    if (!registry::readQword(key.get(), u"up_baloon_time", balloonTime))
      balloonTime = 0;
    configuration->updateBalloonDue = isDue(now, balloonTime, kUpdateBalloonInterval);
    std::uint64_t contentTime = 0;
    if (!registry::readQword(key.get(), u"cont_time", contentTime))
      contentTime = 0;
    configuration->contentCheckDue = isDue(now, contentTime, kContentCheckInterval);
  }
  // FirstRun is reset to 0 on every load through a second, writable open. This happens even when
  // the read open failed, and a failed write is ignored.
  if (registry::Key key{openSettingsKey(true)})
    registry::writeDword(key.get(), u"FirstRun", 0);
  return configuration;
}

void ApplicationConfiguration::setAutoUpdateChecksEnabled(bool enabled) {
  registry::Key key(openSettingsKey(true));
  // The cached flag changes only when the write reports error 0, so it never disagrees with a
  // value that failed to store.
  if (key && registry::writeDword(key.get(), u"AutoUpdateChecksEnabled", enabled ? 1 : 0) == 0)
    autoUpdateChecksEnabled_ = enabled;
}

void ApplicationConfiguration::storeUpdateBalloonTime() { storeTime(u"up_baloon_time"); }

void ApplicationConfiguration::storeContentCheckTime() { storeTime(u"cont_time"); }

} // namespace manager
