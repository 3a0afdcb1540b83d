// Event-log reports of the engine, the version text and the dialog language.
#include "tavro/sapi/event_log.h"

#include "tavro/platform/eventlog.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/registry_key.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/sapi/text_conversions.h"
#include "tavro/sapi/voice_settings.h"

namespace {

constexpr char kProductKey[] = "Software\\Tavro\\TAVRO 2 Voice";
constexpr std::uint32_t kEnglish = 1033;

// Set by getVersionAndGuiLanguage. Until it runs, versionText is empty and guiLanguage is English.
char g_versionText[255] = "";
std::uint32_t g_guiLanguage = kEnglish;

// The dialog language of a "language" value.
bool languageByName(const char *name, std::uint32_t &id) {
  static const struct {
    const char16_t *name;
    std::uint32_t id;
  } kLanguages[] = {{u"english", 1033}, {u"polish", 1045}, {u"romanian", 1048},
                    {u"spanish", 1034}, {u"german", 1031}, {u"french", 1036}};
  // "German" matches "german" regardless of case and gives 1031. An unknown name returns false and
  // leaves id as it was.
  std::u16string wanted = platform::utf8_to_utf16(name);
  for (const auto &l : kLanguages) {
    if (platform::equal_nocase(wanted, l.name)) {
      id = l.id;
      return true;
    }
  }
  return false;
}

} // namespace

// Registers the source for this one report and deregisters it afterwards; a failed registration
// drops the report silently. The first string is the source name, a space and the reporter (empty
// if null), followed by the caller's strings.
void reportEngineEvent(const char *reporter, std::uint32_t id, const std::vector<std::string> &strings) {
  try {
    platform::EventSource *source = platform::event_source_register(kEventSource);
    if (source == nullptr)
      return;
    std::vector<std::string> all{std::string(kEventSource) + " " + (reporter != nullptr ? reporter : "")};
    all.insert(all.end(), strings.begin(), strings.end());
    std::vector<const char *> texts;
    for (const std::string &s : all)
      texts.push_back(s.c_str());
    platform::event_report(source, platform::kEventlogErrorType, 0, id, texts.data(),
                           static_cast<std::uint16_t>(texts.size()));
    platform::event_source_deregister(source);
  } catch (...) {
    // A report that cannot be made changes nothing for the caller.
  }
}

void reportSdkError(const char *reporter, const tavro_sdk::Error &error) {
  reportSdkError(reporter, error.code, error.text.c_str());
}

// Each SDK code gets its own event id offset from kEventSdkError, so code 4 is reported as
// kEventSdkError + 4. A null text is sent as empty.
void reportSdkError(const char *reporter, int code, const char *text) {
  reportEngineEvent(reporter, kEventSdkError + static_cast<std::uint32_t>(code),
                    {text != nullptr ? text : ""});
}

void reportLexiconFormat(const char *reporter, const std::u16string &path, const std::string &text) {
  reportEngineEvent(reporter, kEventLexiconFormat, {ansiFromWide(path), text});
}

void reportLexiconLoad(const char *reporter, const std::u16string &path, const tavro_sdk::Error &error) {
  reportEngineEvent(reporter, kEventLexiconLoad, {ansiFromWide(path), error.text});
}

void reportLexiconLoad(const char *reporter, const char *source, const tavro_sdk::Error &error) {
  reportLexiconLoad(reporter, wideFromAnsi(source != nullptr ? source : ""), error);
}

void reportVoiceKeysNotFound(const char *reporter) {
  reportEngineEvent(reporter, kEventVoiceKeysNotFound, {});
}

void reportVoiceMismatch(const char *reporter) { reportEngineEvent(reporter, kEventVoiceMismatch, {}); }

// A single instance for the process, created on first use and opened on the product key by
// getVersionAndGuiLanguage.
VoiceSettings &productSettings() {
  static VoiceSettings settings;
  return settings;
}

void getVersionAndGuiLanguage() {
  platform::c_snprintf(g_versionText, sizeof g_versionText, "%s %s (%s)", "SAPI5", "1.6.39", "Apr 18 2012");
  // Scans the whole buffer, turning line breaks and tabs into spaces so the version text stays on
  // one line.
  for (char &c : g_versionText)
    if (c == '\r' || c == '\n' || c == '\t')
      c = ' ';
  productSettings().open(kProductKey, nullptr, nullptr, nullptr);

  RegistryKey tavro;
  tavro.assign("Software\\TAVRO", kVoiceKeyRead, false);
  char language[50];
  std::uint32_t id = kEnglish;
  // A recognised "language" value under Software\TAVRO takes precedence. Otherwise the product
  // settings' GUI language is used if it can be read, and English if it cannot.
  if (tavro.readString("language", language, sizeof language) && languageByName(language, id)) {
    g_guiLanguage = id;
    return;
  }
  g_guiLanguage = productSettings().readGuiLanguage(&id) ? id : kEnglish;
}

const char *versionText() { return g_versionText; }

std::uint32_t guiLanguage() { return g_guiLanguage; }
