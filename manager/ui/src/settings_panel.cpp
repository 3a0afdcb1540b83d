// The settings panel: automatic update checks, start with the system and
// the tray icon (each turned off only after a prompt), and the interface
// language.
#include "form_markup.h"
#include "tavro/app/application_configuration.h"
#include "tavro/app/environment.h"
#include "tavro/app/tray_manager.h"
#include "tavro/common/locale_table.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/resource_manager.h"
#include "tavro/ui/pilothub_form.h"

namespace manager {
namespace {

using htmlayout::Element;

// An element that is missing reads as unchecked, as does one present without the checked state
// bit.
bool isChecked(const Element &element) {
  return element && (element.state() & htmlayout::STATE_CHECKED) != 0;
}

} // namespace

// The autorun mode is read first; if that read fails, silent autorun is written and read back
// once, and a second failure shows the mode as no autorun.
void PilothubForm::refreshSettings() {
  std::int32_t mode = kNoAutorun;
  if (!getAutorunMode(mode)) {
    setAutorunMode(kAutorunSilent);
    if (!getAutorunMode(mode))
      mode = kNoAutorun;
  }
  // Only kAutorunSilent ticks the tray box; kAutorunStealth and kNoAutorun both leave it clear.
  form::setChecked(byId(u"wantTrayIcon"), mode == kAutorunSilent);
  IApplicationServices *services = form::services();
  ApplicationConfiguration *configuration = services != nullptr ? services->getConfiguration() : nullptr;
  // With no services or no configuration the box shows unchecked.
  form::setChecked(byId(u"wantAutoUpdates"),
                   configuration != nullptr && configuration->isAutoUpdateChecksEnabled());
}

// Both boxes are read before anything is written, so the writes below cannot change what is
// applied.
void PilothubForm::applySettings() {
  bool autoUpdates = isChecked(byId(u"wantAutoUpdates"));
  bool trayIcon = isChecked(byId(u"wantTrayIcon"));
  IApplicationServices *services = form::services();
  if (services == nullptr)
    return;
  if (ApplicationConfiguration *configuration = services->getConfiguration())
    configuration->setAutoUpdateChecksEnabled(autoUpdates);
  // The choice goes both to the stored configuration and to the running services.
  services->setUpdateChecksEnabled(autoUpdates);
  ITrayManager *tray = services->getTrayManager(profileKey());
  // A failed autorun write leaves the stored mode, which the next refresh
  // shows.
  if (trayIcon) {
    // The tray box decides the autorun mode, and auto updates only matter when it is off. For
    // example, tray off and auto updates on gives kAutorunStealth, and both off gives kNoAutorun.
    setAutorunMode(kAutorunSilent);
    if (tray != nullptr)
      tray->setIconWanted(true);
  } else {
    setAutorunMode(autoUpdates ? kAutorunStealth : kNoAutorun);
    if (tray != nullptr)
      tray->setIconWanted(false);
  }
}

// Turning the option on applies at once. Turning it off only opens the prompt box and changes
// nothing until confirmAutoUpdatesChange runs.
void PilothubForm::onAutoUpdatesToggled(bool checked) {
  if (!checked) {
    showModalBox(u"wantAutoUpdateChangePromptBox");
    return;
  }
  applySettings();
  refreshSettings();
}

// The same rule as for auto updates: on applies at once, off waits for confirmTrayIconChange.
void PilothubForm::onTrayIconToggled(bool checked) {
  if (!checked) {
    showModalBox(u"wantTrayIconChangePromptBox");
    return;
  }
  applySettings();
  refreshSettings();
}

void PilothubForm::confirmAutoUpdatesChange() {
  // The box is cleared explicitly before applySettings reads it, so the confirmed choice is
  // applied whatever the box showed at this point.
  form::setChecked(byId(u"wantAutoUpdates"), false);
  applySettings();
  // The refresh shows what was actually stored, which can differ from the box when an autorun
  // write failed.
  refreshSettings();
  hideModalBox();
}

void PilothubForm::confirmTrayIconChange() {
  form::setChecked(byId(u"wantTrayIcon"), false);
  applySettings();
  refreshSettings();
  hideModalBox();
}

// The option whose id is "uiLanguageOption-" followed by the tag of the resource manager's current
// language is checked. Any lookup that fails leaves the options as they are.
void PilothubForm::refreshLanguageOption() {
  IApplicationServices *services = form::services();
  IResourceManager *resources = services != nullptr ? services->getResourceManager(profileKey()) : nullptr;
  LocaleTable *locales = services != nullptr ? services->getLocaleTable() : nullptr;
  const LocaleEntry *entry = nullptr;
  if (resources == nullptr || locales == nullptr || !locales->findByLcid(resources->getLanguage(), entry))
    return;
  form::setChecked(byId(u"uiLanguageOption-" + entry->getTag()), true);
}

void PilothubForm::onChangeLanguageClicked() {
  Element chooser = byId(u"uiLanguage");
  // The requested tag is the value attribute of the chooser's first child; with no chooser there
  // is no tag and the click does nothing.
  std::optional<std::u16string> tag = chooser ? chooser.child(0).attribute(u"value") : std::nullopt;
  IApplicationServices *services = form::services();
  IResourceManager *resources = services != nullptr ? services->getResourceManager(profileKey()) : nullptr;
  LocaleTable *locales = services != nullptr ? services->getLocaleTable() : nullptr;
  const LocaleEntry *entry = nullptr;
  const LocaleEntry *current = nullptr;
  if (!tag || resources == nullptr || locales == nullptr || !locales->findByName(*tag, entry) ||
      !locales->findByLcid(resources->getLanguage(), current))
    return;
  std::uint16_t language = entry->getLangId();
  // Choosing the language already in use does nothing.
  if (language == resources->getLanguage())
    return;
  // Later, on the main loop: the language change replaces the page, which
  // is still dispatching this click.
  if (IInvokable *invoker = services->getInvoker())
    invoker->invoke([language] {
      // The deferred call captures only the language id and fetches the services again when it
      // runs, so it does not touch this form or its page.
      if (IApplicationServices *s = form::services())
        s->setLanguage(language);
    });
}

} // namespace manager
