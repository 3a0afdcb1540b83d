// The two entry points of the settings dialog library (libvoicedesk.so) that
// the engine binds by name; the dialog library defines them with exactly
// these types.
#pragma once

#include <cstdint>

struct SdkApi;
class VoiceSettings;

// Shows the voice's settings dialog modally and returns 0 when it closed.
// parent is a QWidget* of the calling process or null; page 0 opens the
// Lexicon page, 1 the Settings page, anything else the About voice page;
// version is the engine's version line. api and settings stay the caller's
// and must stay valid for the call.
using ShowSapiDialogFn = int (*)(void *parent, std::uint32_t language, std::int32_t page, const char *version,
                                 SdkApi *api, VoiceSettings *settings);

// Copies the dialog library's text id in language (else in 1033) into
// buffer as UTF-8 with a NUL; 1, or 0 when there is no such text or it
// does not fit size bytes with its NUL.
using LoadLocalizedStringFn = int (*)(std::uint32_t language, std::uint32_t id, char *buffer, int size);

inline constexpr char kShowSapiDialogName[] = "ShowSapiDialog";
inline constexpr char kLoadLocalizedStringName[] = "LoadLocalizedString";
