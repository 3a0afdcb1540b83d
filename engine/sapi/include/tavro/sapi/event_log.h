// The engine's reports to the event log, always error entries under the
// source "TAVRO 2 Voice", and the two texts built once at library load for
// the settings dialog: the version text and the dialog language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro_sdk {
class Error;
}
class VoiceSettings;

constexpr char kEventSource[] = "TAVRO 2 Voice";

// Event ids.
enum : std::uint32_t {
  kEventVoiceKeysNotFound = 4098,     // the token's registry keys cannot be found
  kEventVoiceMismatch = 4104,         // the loaded voice is not the token's voice
  kEventLexiconFormat = 4106,         // the user lexicon has lines in a wrong format
  kEventLexiconLoad = 4107,           // a user or PLS lexicon cannot be loaded
  kEventDialogNotShown = 4112,        // the settings dialog cannot be shown in this process
  kEventDialogsLibraryRefused = 4113, // the trust check refused the settings dialog library
  kEventInstallLogRefused = 4114,     // the installer's log file cannot be written
  kEventSdkError = 4608,              // + the SDK error code: any other failed SDK call
};

// Writes one error entry: the first string is the source, a blank and the
// reporter's name, then the given strings. A failing log is ignored.
void reportEngineEvent(const char *reporter, std::uint32_t id, const std::vector<std::string> &strings);

// Event 4608 + code with the error's text.
void reportSdkError(const char *reporter, const tavro_sdk::Error &error);
void reportSdkError(const char *reporter, int code, const char *text);

// Event 4106: a user lexicon file with bad lines, and the SDK's text.
void reportLexiconFormat(const char *reporter, const std::u16string &path, const std::string &text);
// Event 4107: a user lexicon file or PLS source that did not load.
void reportLexiconLoad(const char *reporter, const std::u16string &path, const tavro_sdk::Error &error);
void reportLexiconLoad(const char *reporter, const char *source, const tavro_sdk::Error &error);

// Events 4098 and 4104, without further strings.
void reportVoiceKeysNotFound(const char *reporter);
void reportVoiceMismatch(const char *reporter);

// Run once when the engine library loads: builds the version text and
// chooses the dialog language ("language" under HKLM\Software\TAVRO: english
// 1033, polish 1045, romanian 1048, spanish 1034, german 1031, french 1036;
// else "GUI lang" of the product key; else 1033). Opens the process-wide
// settings object on the product key "Software\Tavro\TAVRO 2 Voice".
void getVersionAndGuiLanguage();

// "SAPI5 1.6.39 (Apr 18 2012)", and the dialog language.
const char *versionText();
std::uint32_t guiLanguage();

// The process-wide settings object of the product key.
VoiceSettings &productSettings();
