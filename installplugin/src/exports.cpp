// The exports: each stores its call's arguments, pops, works and pushes.
#include "exports.h"

#include <optional>
#include <string>

#include "plugin_stack.h"
#include "processes.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/speech/phone_converters.h"
#include "utilities.h"

using namespace procaid;

namespace {

// Stores the call's arguments for the stack routines (the host's window and
// extra parameters are not used) and runs the export's work. Nothing may
// escape to the host: a failed allocation ends the call where it stands.
template <class Work>
void run(int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop, Work work) noexcept {
  // beginCall has to run before work, because popString, pushString, popInt and pushInt use the
  // size and stack it stores.
  beginCall(stringSize, variables, stacktop);
  // Anything already pushed when an exception is thrown stays on the host's stack, and nothing
  // more is pushed for that call.
  try {
    work();
  } catch (...) {
  }
}

// outcome starts as stage "1" with an invalid-parameter error, and that result is reported when
// the language does not fit kLanguageUnits. For example, a success pushes only "0".
template <class Register> void registerPhoneConverter(Register work, std::uint32_t view) {
  std::u16string language;
  speech::PhoneConverterOutcome outcome{"1", platform::kErrorInvalidParameter};
  if (popString(language, kLanguageUnits))
    outcome = work(language, view);
  if (outcome.ok()) {
    pushString(u"0");
    return;
  }
  // The error goes first and the stage last, so the host pops the stage and then the error code.
  pushInt(static_cast<int>(outcome.error));
  pushString(platform::utf8_to_utf16(outcome.stage));
}

} // namespace

void IsProcessRunning(void *, int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop,
                      void *) {
  run(stringSize, variables, stacktop, [&] {
    std::u16string name;
    // Because of the short-circuit, the process snapshot is taken only when the name fits.
    bool running =
        popString(name, kProcessNameUnits) && findProcessByName(platform::process_snapshot(), name);
    pushString(running ? u"1" : u"0");
  });
}

void KillProcess(void *, int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop, void *) {
  run(stringSize, variables, stacktop, [&] {
    std::u16string name;
    // 0 is pushed when the name does not fit. Otherwise killProcess's own result is pushed.
    pushInt(popString(name, kProcessNameUnits) ? killProcess(name) : 0);
  });
}

void GetParentProcess(void *, int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop,
                      void *) {
  run(stringSize, variables, stacktop, [&] {
    std::u16string name;
    std::optional<ProcessEntry> parent;
    if (popString(name, kProcessNameUnits))
      parent = findParentProcess(platform::process_snapshot(), name);
    // A miss pushes only "0". A hit pushes the name and then "1", so the host pops the flag first
    // and reads the name only after a "1".
    if (!parent) {
      pushString(u"0");
      return;
    }
    pushString(platform::utf8_to_utf16(parent->name));
    pushString(u"1");
  });
}

void WaitForParentProcessEnd(void *, int stringSize, char16_t *variables,
                             platform::PluginStackEntry **stacktop, void *) {
  run(stringSize, variables, stacktop, [&] {
    std::u16string name;
    bool ended = popString(name, kProcessNameUnits) && waitForParentOf(name);
    pushString(ended ? u"1" : u"0");
  });
}

void IsOS64Bit(void *, int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop, void *) {
  // Nothing is popped. The answer is "1" only when queryIsWow64 reports true.
  run(stringSize, variables, stacktop, [&] { pushString(queryIsWow64() ? u"1" : u"0"); });
}

void CheckFile(void *, int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop, void *) {
  run(stringSize, variables, stacktop, [&] {
    std::u16string path;
    // -1 marks a path that did not fit kCheckFileUnits.
    pushInt(popString(path, kCheckFileUnits) ? checkFile(path) : -1);
  });
}

void KeyNameFromHKey(void *, int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop,
                     void *) {
  run(stringSize, variables, stacktop,
      [&] { pushString(keyNameFromHandle(static_cast<std::uint32_t>(popInt()))); });
}

void ReadVersionInfo(void *, int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop,
                     void *) {
  run(stringSize, variables, stacktop, [&] {
    std::u16string path, valueName;
    // Both arguments are taken, whatever the first one holds.
    bool pathFits = popString(path, kVersionInfoUnits);
    bool nameFits = popString(valueName, kVersionInfoUnits);
    std::optional<std::u16string> value;
    if (pathFits && nameFits)
      value = readVersionInfo(path, valueName);
    // A failure pushes "-1" alone. A success pushes the value and then "0" on top.
    if (!value) {
      pushString(u"-1");
      return;
    }
    pushString(*value);
    pushString(u"0");
  });
}

void CreateUniversalPhoneConverter32(void *, int stringSize, char16_t *variables,
                                     platform::PluginStackEntry **stacktop, void *) {
  // The 32 and 64 exports differ only in the registry view they pass, kKeyWow64_32Key or
  // kKeyWow64_64Key.
  run(stringSize, variables, stacktop,
      [&] { registerPhoneConverter(speech::createUniversalPhoneConverter, platform::kKeyWow64_32Key); });
}

void CreateUniversalPhoneConverter64(void *, int stringSize, char16_t *variables,
                                     platform::PluginStackEntry **stacktop, void *) {
  run(stringSize, variables, stacktop,
      [&] { registerPhoneConverter(speech::createUniversalPhoneConverter, platform::kKeyWow64_64Key); });
}

void AddLangToUniversalPhoneConverter32(void *, int stringSize, char16_t *variables,
                                        platform::PluginStackEntry **stacktop, void *) {
  run(stringSize, variables, stacktop,
      [&] { registerPhoneConverter(speech::addLangToUniversalPhoneConverter, platform::kKeyWow64_32Key); });
}

void AddLangToUniversalPhoneConverter64(void *, int stringSize, char16_t *variables,
                                        platform::PluginStackEntry **stacktop, void *) {
  run(stringSize, variables, stacktop,
      [&] { registerPhoneConverter(speech::addLangToUniversalPhoneConverter, platform::kKeyWow64_64Key); });
}
