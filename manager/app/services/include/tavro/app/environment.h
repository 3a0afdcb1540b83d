// How the manager meets its environment: the user's autorun entry, the
// registered profiles, the application-data folder, the diagnostic mode,
// the manager's link parameter and links, its versions, and the Windows
// version and agent texts of its web transfers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavro/common/version.h"

namespace manager {

// The user's autorun value "TAVRO Pilothub", kept as the desktop's autostart
// entry "TAVRO Pilothub.desktop" (platform/autostart.h): kNoAutorun no
// value, kAutorunStealth the quoted program path + " --action=run-stealth",
// kAutorunSilent the same with "run-silent".
enum AutorunMode : std::int32_t { kNoAutorun = 0, kAutorunStealth = 1, kAutorunSilent = 2 };
// True with the mode when the value is absent or has one of the two forms
// (compared ignoring case); false when the entry cannot be read or is
// another program's.
bool getAutorunMode(std::int32_t &mode);
// Writes (kAutorunStealth, kAutorunSilent) or deletes (kNoAutorun) the
// value; false when the write fails, or when the program's path holds a
// quote, which the value cannot carry (nothing is written then).
bool setAutorunMode(std::int32_t mode);

// Registered profiles: the values named "profile-" + vendor + "-" +
// integration under HKEY_LOCAL_MACHINE "Software\TAVRO\TAVRO Pilothub"
// (32-bit view); "profile-TAVRO-TAVRO" registers the default profile, which
// an empty vendor asks for.
bool isProfileRegistered(const std::u16string &vendor, const std::u16string &integration);
// Every registered (vendor, integration) pair in value order: the vendor up
// to the first hyphen after "profile-", the integration the rest (names
// without that hyphen are skipped). When the key does not open, the one
// pair ("TAVRO", "TAVRO").
std::vector<std::pair<std::u16string, std::u16string>> listRegisteredProfiles();

// The user's data folder + "/TAVRO Pilothub", made when missing (a failure
// shows when the folder is used); a native path without trailing separator.
std::u16string getApplicationDataFolder();

// The diagnostic level, read once per process from HKEY_LOCAL_MACHINE
// "Software\TAVRO": REG_DWORD "diagnostic" = 1 gives level 1; with it, a
// REG_DWORD "sd" equal to the machine's REG_DWORD "DiagnosticAccessCode"
// gives level 2 (no code, no level 2).
class DiagnosticMode {
public:
  // Level 1 or 2.
  static bool isEnabled();
  // Level 2.
  static bool isExtended();
  // In diagnostic mode shows the text (offer 0), or asks whether to open it
  // in the browser (offer 1; http and https only); other offers and a null
  // text show nothing.
  static void show(const char16_t *text, std::int32_t offer);
  // show at level 2 only.
  static void showExtended(const char16_t *text, std::int32_t offer);
};

// "&ap=PH" when the default profile's edition is empty, else "".
std::u16string getApplicationCodeParameter();

// The program's version 1.0.25.0, and the second generation's 1.6.0.0
// (older products are second-guessed by the product list).
const Version &getApplicationVersion();
const Version &getSecondGenerationVersion();

// The system as a Windows version record describes it (what
// GetVersionExW, GetProductInfo, GetSystemMetrics(SM_SERVERR2) and the
// native system information give).
struct WindowsVersionInfo {
  bool available = false;       // the version could be read
  std::uint32_t platformId = 0; // 2: VER_PLATFORM_WIN32_NT
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint16_t servicePackMajor = 0;
  std::uint16_t suiteMask = 0;
  std::uint8_t productType = 0;   // 1 workstation, 2 domain controller, 3 server
  std::uint32_t productInfo = 0;  // GetProductInfo's type, for 6.0
  std::uint16_t architecture = 0; // 0 x86, 6 IA64, 9 AMD64
  bool serverR2 = false;
};
// "Microsoft Windows ..." with edition and service pack, or "Unknown Win32
// Platform".
std::u16string buildWindowsVersionText(const WindowsVersionInfo &info);
// This system's text, built once per process ("Unknown Win32 Platform": it
// is no Windows); any thread.
std::u16string getWindowsVersionText();

// "TavroCenter/1.0.25.0/" + brand + "/(" + Windows text + ")".
std::u16string buildUserAgent(const std::u16string &brand, const std::u16string &windowsText);
// The agent every web transfer sends: built once per process, with the
// default profile's brand at that moment; any thread.
std::u16string getUserAgent();

// Opens an http or https link with the desktop's opener; false when the
// link is refused or the opener failed.
bool openWebLink(const std::u16string &url);

// Writes one entry of the type (platform/eventlog.h) under the manager's
// event source "TAVRO Pilothub": what happened first, then its details.
void reportManagerEvent(std::uint16_t type, const std::vector<std::string> &strings);

} // namespace manager
