// The manager's own settings and timestamps, kept under HKEY_LOCAL_MACHINE
// "SOFTWARE\TAVRO\TAVRO Pilothub" (32-bit view): "FirstRun",
// "AutoUpdateChecksEnabled", "up_baloon_time" and "cont_time" (seconds since
// 1970). Read once at start-up; failures are never reported.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {
struct RegKey;
}

namespace manager {

class ApplicationConfiguration {
public:
  // The update balloon is due 7 days after "up_baloon_time", the content
  // check 2 days after "cont_time" (or when the time is missing or later than
  // now).
  static constexpr std::uint64_t kUpdateBalloonInterval = 604800;
  static constexpr std::uint64_t kContentCheckInterval = 172800;

  // Reads the settings (creating the key when missing) and writes
  // "FirstRun" = 0. A key that can be neither opened nor created gives
  // automatic checks on and both due flags false. now: seconds since 1970.
  static std::shared_ptr<ApplicationConfiguration> load();
  static std::shared_ptr<ApplicationConfiguration> load(std::int64_t now);

  bool isAutoUpdateChecksEnabled() const { return autoUpdateChecksEnabled_; }
  // Writes "AutoUpdateChecksEnabled" = 1 or 0; the flag changes only when the
  // write succeeded. It does not touch the update timer
  // (IApplicationServices::setUpdateChecksEnabled does).
  void setAutoUpdateChecksEnabled(bool enabled);
  // Writes the current time as "up_baloon_time" / "cont_time"; the caller
  // clears the due flag itself.
  void storeUpdateBalloonTime();
  void storeContentCheckTime();

  // Read and cleared by the update notifications.
  bool updateBalloonDue = false;
  // Read (not cleared) by the content manager.
  bool contentCheckDue = false;

private:
  bool autoUpdateChecksEnabled_ = true;
};

// The settings key, created with "SOFTWARE\TAVRO" when missing: read and
// write access when writable, else read access; null on failure. The caller
// closes it.
platform::RegKey *openSettingsKey(bool writable);

// The current time in seconds since 1970 (UTC).
std::int64_t currentTime64();

} // namespace manager
