// The dialog library's entry points as functions of the dialog module:
// showing the dialog inside a host process, and the library's own texts.
#pragma once

#include <QString>

#include <cstdint>

struct SdkApi;
class VoiceSettings;

// Shows the dialog modally on the calling thread and returns 0 when it
// closed. It uses the host's Qt application, or makes one for the call when
// the process has none (and there is a display to show it on); parent, a
// QWidget* of the host or null, is walked up through its visible parents and
// the dialog is centred over the window reached. For LANGID 1031, 1034,
// 1036 and 1045 the texts are translated during the call. When the dialog
// cannot be shown (no display, or a host application that cannot show
// widgets on this thread) nothing is shown and the event log says why.
int showSapiDialog(void *parent, std::uint32_t language, std::int32_t page, const char *version, SdkApi *api,
                   VoiceSettings *settings);

// The library's text id in language, else in 1033, as UTF-8 with a NUL in
// buffer: 1, or 0 (buffer untouched) when there is no such text or it does
// not fit size bytes with its NUL.
int loadLocalizedString(std::uint32_t language, std::uint32_t id, char *buffer, int size);

// The compiled-in translation of a LANGID (":/trans/voicedesk2_de", ...),
// empty for the languages shown in English.
QString translationFor(std::uint32_t language);
