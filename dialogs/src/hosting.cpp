// Hosting the dialog in a process that may or may not run Qt, its
// translations, and the library's string table.
#include "hosting.h"

#include <QApplication>
#include <QThread>
#include <QTranslator>

#include <cstring>
#include <memory>
#include <string>

#include "dict_dlg.h"
#include "tavro/gui/qt_on_display.h"
#include "tavro/platform/display.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/event_log.h"
#include "tavro/sapi/voice_settings.h"

namespace {

using platform::QtOnDisplay;

void reportNotShown(VoiceSettings *settings, const char *why) {
  std::string reporter;
  if (settings != nullptr)
    reporter = settings->productName + " " + settings->voiceName;
  reportEngineEvent(reporter.c_str(), kEventDialogNotShown, {why});
}

// The window a dialog of parent's is shown over: parent's visible
// ancestors are followed up to the first hidden one.
QWidget *hostWindow(void *parent) {
  auto *host = static_cast<QWidget *>(parent);
  while (host != nullptr && host->parentWidget() != nullptr && host->parentWidget()->isVisible())
    host = host->parentWidget();
  return host;
}

struct LocalizedString {
  std::uint32_t language;
  std::uint32_t id;
  const char16_t *text;
};

constexpr std::uint32_t kEnglish = 1033;

// The library's string table.
constexpr LocalizedString kStrings[] = {
    {1033, 1, u"Voice settings"},
    {1033, 2, u"Lexicon"},
    {1033, 3, u"Settings"},
    {1033, 4, u"About voice"},
    {1031, 1, u"Stimmeinstellungen"},
    {1031, 2, u"Lexikon"},
    {1031, 3, u"Einstellungen"},
    {1031, 4, u"Über die Stimme"},
    {1034, 1, u"Configuración de la voz"},
    {1034, 2, u"Léxico"},
    {1034, 3, u"Configuración"},
    {1034, 4, u"Acerca de la voz"},
    {1036, 1, u"Paramètres de la voix"},
    {1036, 2, u"Lexique"},
    {1036, 3, u"Paramètres"},
    {1036, 4, u"À propos de la voix"},
    {1045, 1, u"Ustawienia głosu"},
    {1045, 2, u"Leksykon"},
    {1045, 3, u"Ustawienia"},
    {1045, 4, u"O głosie"},
};

const char16_t *lookUp(std::uint32_t language, std::uint32_t id) {
  for (const LocalizedString &s : kStrings)
    if (s.language == language && s.id == id && s.text[0] != u'\0')
      return s.text;
  return nullptr;
}

} // namespace

QString translationFor(std::uint32_t language) {
  switch (language) {
  case 1031:
    return QStringLiteral(":/trans/voicedesk2_de");
  case 1034:
    return QStringLiteral(":/trans/voicedesk2_es");
  case 1036:
    return QStringLiteral(":/trans/voicedesk2_fr");
  case 1045:
    return QStringLiteral(":/trans/voicedesk2_pl");
  default:
    return QString();
  }
}

int showSapiDialog(void *parent, std::uint32_t language, std::int32_t page, const char *version, SdkApi *api,
                   VoiceSettings *settings) {
  // The application: the host's, or one for this call only, on the display
  // the check chose. Qt's Wayland platform ends the process itself when its
  // connection breaks while it starts; that much is logged first. Qt's start
  // has no time limit here: the library cannot end its host, so a display
  // that stops answering after the check keeps the call waiting.
  std::unique_ptr<QtOnDisplay> ownApplication;
  QCoreApplication *application = QCoreApplication::instance();
  if (application == nullptr) {
    platform::DisplayChoice choice = platform::choose_display();
    if (choice.platform.empty()) {
      reportNotShown(settings, "no display to show the settings dialog on");
      return 0;
    }
    const std::string notStarted =
        "no display to show the settings dialog on: Qt could not start on " + choice.display;
    ownApplication = std::make_unique<QtOnDisplay>("voicedesk", std::move(choice), [settings, notStarted] {
      reportNotShown(settings, (notStarted + "; Qt ends the process").c_str());
    });
    if (ownApplication->application() == nullptr) {
      reportNotShown(settings, notStarted.c_str());
      return 0;
    }
  } else if (qobject_cast<QApplication *>(application) == nullptr ||
             QThread::currentThread() != application->thread()) {
    reportNotShown(settings, "the process's Qt application cannot show the settings dialog on this thread");
    return 0;
  }

  // The call's translator goes again when the call ends, whoever keeps the
  // application.
  std::unique_ptr<QTranslator> translator;
  QString translation = translationFor(language);
  if (!translation.isEmpty()) {
    // A translation that does not load leaves the English texts.
    translator = std::make_unique<QTranslator>();
    (void)translator->load(translation);
    QCoreApplication::installTranslator(translator.get());
  }

  {
    // QDialog centres itself over its parent window (the screen without one)
    // at the size it has when shown: the size its texts need, in any language.
    CDictDlg dialog(page == 0 || page == 1 ? page : CDictDlg::kAboutPage, api, settings, version, language,
                    hostWindow(parent));
    dialog.resize(dialog.size().expandedTo(dialog.minimumSizeHint()));
    dialog.exec();
  }

  if (translator != nullptr)
    QCoreApplication::removeTranslator(translator.get());
  translator.reset();
  ownApplication.reset();
  return 0;
}

int loadLocalizedString(std::uint32_t language, std::uint32_t id, char *buffer, int size) {
  const char16_t *text = lookUp(language, id);
  if (text == nullptr)
    text = lookUp(kEnglish, id);
  if (text == nullptr || buffer == nullptr)
    return 0;
  std::string narrow = platform::utf16_to_narrow(text);
  if (size <= 0 || narrow.size() >= static_cast<std::size_t>(size))
    return 0;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return 1;
}
