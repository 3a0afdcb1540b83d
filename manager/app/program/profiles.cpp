// Profiles, the stored interface language, the services of
// IApplicationServices and the tray's slots.
#include <stdexcept>
#include <thread>

#include "tavro/app/environment.h"
#include "tavro/app/prompts.h"
#include "tavro/app/registry_values.h"
#include "tavro/common/locale_table.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/text.h"
#include "tavro/common/xml_object.h"
#include "tavro/pilothub/application.h"
#include "tavro/platform/text.h"
#include "tavro/products/server_communicator.h"

namespace manager {
namespace {

// Keeps TavroCenterApplication's profile records, keyed by makeProfileKey, and answers the
// IApplicationServices lookups from them; each lookup returns null for an unknown key.
// createProfile builds a record from the registry brand, the stored language, resources, tray,
// forms and a product backend, then wires tray and backend signals back into the application. The
// default profile, key "", also feeds the mutex-guarded brand and edition copies. The interface
// language is stored in the registry by name through the kLanguages table, and tray clicks and
// menu commands are dispatched here too.
struct LanguageName {
  const char16_t *name;
  std::uint16_t language;
};

constexpr LanguageName kLanguages[] = {
    {u"polish", 1045}, {u"english", 1033}, {u"romanian", 1048}, {u"japanese", 1041},
    {u"german", 1031}, {u"spanish", 1034}, {u"french", 1036},
};

} // namespace

// Returns null when the map holds no record for the key.
TavroCenterApplication::ApplicationData *
TavroCenterApplication::findProfile(const std::u16string &key) const {
  auto it = profiles_.find(key);
  return it == profiles_.end() ? nullptr : it->second.get();
}

bool TavroCenterApplication::hasProfile(const std::u16string &profileKey) const {
  return findProfile(profileKey) != nullptr;
}

void TavroCenterApplication::createProfile(const std::u16string &vendor, const std::u16string &integration) {
  const std::u16string key = makeProfileKey(vendor, integration);
  // The parts are built apart and take their place together, so a profile
  // that fails to build keeps its earlier parts (a new one is not added).
  auto parts = std::make_shared<ApplicationData>();
  // The stored language is read once and given to both the resource manager and the forms, so they
  // start in the same language.
  const std::uint16_t language = readStoredLanguage();
  parts->brand = readProfileBrand(vendor, integration, parts->edition);
  // The default profile keeps an empty vendor and integration, so the registered pair
  // "TAVRO"/"TAVRO", which makeProfileKey maps to "", is stored as the empty pair.
  parts->vendor = key.empty() ? std::u16string() : vendor;
  parts->integration = key.empty() ? std::u16string() : integration;
  parts->resourceManager = std::make_unique<ResourceManager>();
  ResourceManager::scanFolder(parts_.resourcesFolder, true);
  parts->resourceManager->setLanguage(language, parts->brand);
  XmlObjectPtr dictionary =
      parseXmlObject(parts->resourceManager->loadResource(u"XML", u"TranslationDictionary"));
  // A missing or unparsable dictionary throws before the map is touched, so an existing record
  // stays as it was and no new key is added; onUpdateTimer catches this.
  if (!dictionary)
    throw std::runtime_error("The translation dictionary does not parse.");
  parts->resourceManager->getDictionary().load(dictionary);
  parts->trayManager = parts_.ui->makeTrayManager(key);
  parts->uiManager = parts_.ui->makeUIManager(key);
  parts->uiManager->setLanguage(language);
  parts->backend = parts_.products->makeProfile(parts->vendor, parts->integration);

  // operator[] inserts an empty slot on first use. The record object itself is reused rather than
  // replaced, so pointers earlier returned by findProfile keep pointing at it.
  std::shared_ptr<ApplicationData> &profile = profiles_[key];
  if (!profile)
    profile = std::make_shared<ApplicationData>();
  // The earlier parts go in the record's order: backend, resources, tray,
  // forms.
  profile->backend.reset();
  profile->resourceManager.reset();
  profile->trayManager.reset();
  profile->uiManager.reset();
  *profile = std::move(*parts);
  // applyProfileKind replaces the registry brand with the resource manager's name and sets kind,
  // and for the default key it already records the default brand and edition.
  applyProfileKind(key);
  if (key.empty())
    rememberDefaultProfile();

  ApplicationData &p = *profile;
  // The connections are made to the newly moved-in tray and backend; the earlier managers were
  // reset above.
  p.trayManager->activated.connect([this] { onTrayActivated(); });
  p.trayManager->command.connect([this](int command) { onTrayCommand(command); });
  p.backend->startContentRefresh();
  using Slot = boost::signals2::signal<void()>::slot_type;
  // track_foreign(alive_) ties each slot to the application's lifetime token, so a signal that
  // arrives after the token is gone is not delivered. The key is captured by value.
  p.backend->checkFinished.connect(Slot([this, key] { onCheckFinished(key); }).track_foreign(alive_));
  p.backend->stateChanged.connect(Slot([this, key] { postUpdatesReadyCheck(key); }).track_foreign(alive_));
}

// Reads the value "Profile", or "Profile-<vendor>-<integration>" when both parts are non-empty,
// under the manager key. With no key or no value, the result is "Tavro" and edition is left
// untouched. Edition is the text between the first and second hyphen: "Oska-Pro-X" gives hyphen 4,
// next 8, so substr(5, 3) is "Pro".
std::u16string TavroCenterApplication::readProfileBrand(const std::u16string &vendor,
                                                        const std::u16string &integration,
                                                        std::u16string &edition) {
  std::u16string name = u"Profile";
  if (!vendor.empty() && !integration.empty())
    name += u"-" + vendor + u"-" + integration;
  registry::Key key;
  std::u16string text;
  if (!key.open(platform::kHkeyLocalMachine, registry::kManagerKey,
                platform::kKeyRead | registry::kTavroView) ||
      !registry::readString(key.get(), name.c_str(), 255, text))
    return u"Tavro";
  edition.clear();
  std::size_t hyphen = text.find(u'-');
  if (hyphen != std::u16string::npos) {
    std::size_t next = text.find(u'-', hyphen + 1);
    edition =
        text.substr(hyphen + 1, next == std::u16string::npos ? std::u16string::npos : next - hyphen - 1);
  }
  // Prefix matches ignore ASCII case and return the canonical spelling, so "oska-pro" yields
  // "Oska". Any other text is returned whole, hyphens included; "Acme-Lite" gives brand
  // "Acme-Lite" and edition "Lite".
  if (text.empty() || platform::starts_with_ascii_nocase(text, u"Tavro"))
    return u"Tavro";
  if (platform::starts_with_ascii_nocase(text, u"Vocalterra"))
    return u"Vocalterra";
  if (platform::starts_with_ascii_nocase(text, u"Oska"))
    return u"Oska";
  if (platform::starts_with_ascii_nocase(text, u"None"))
    return u"None";
  return text;
}

// An exact "Tavro" in any case gives the Tavro kind, an "Oska" prefix gives Oska, and everything
// else gives Other. For example, "TavroX" is Other here even though readProfileBrand would have
// turned it into "Tavro".
void TavroCenterApplication::applyProfileKind(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  if (p == nullptr || !p->resourceManager)
    return;
  p->brand = p->resourceManager->getName();
  if (equalsIgnoringAsciiCase(p->brand, u"Tavro"))
    p->kind = kProfileKindTavro;
  else if (platform::starts_with_ascii_nocase(p->brand, u"Oska"))
    p->kind = kProfileKindOska;
  else
    p->kind = kProfileKindOther;
  if (profileKey.empty())
    rememberDefaultProfile();
}

// Requires the default record to exist. The copies are taken under defaultProfileLock_ so the two
// getters can read them without touching the record.
void TavroCenterApplication::rememberDefaultProfile() {
  ApplicationData *p = findProfile(u"");
  std::lock_guard<std::mutex> lock(defaultProfileLock_);
  defaultBrand_ = p->brand;
  defaultEdition_ = p->edition;
}

std::u16string TavroCenterApplication::getDefaultProfileBrand() {
  std::lock_guard<std::mutex> lock(defaultProfileLock_);
  return defaultBrand_;
}

std::u16string TavroCenterApplication::getDefaultProfileEdition() {
  std::lock_guard<std::mutex> lock(defaultProfileLock_);
  return defaultEdition_;
}

// Maps the stored name back to a code by exact, case-sensitive match. An unreadable key or an
// unknown name gives 1033, the code paired with "english".
std::uint16_t TavroCenterApplication::readStoredLanguage() {
  registry::Key key;
  std::u16string name;
  if (!key.open(platform::kHkeyLocalMachine, registry::kTavroKey,
                platform::kKeyRead | registry::kTavroView) ||
      !registry::readString(key.get(), u"language", 255, name))
    return 1033;
  for (const LanguageName &l : kLanguages)
    if (name == l.name)
      return l.language;
  return 1033;
}

// Writes the name paired with the code; a code absent from kLanguages writes an empty name. A
// failure to open or write throws runtime_error, which setLanguage catches.
void TavroCenterApplication::storeLanguage(std::uint16_t language) {
  std::u16string name;
  for (const LanguageName &l : kLanguages)
    if (l.language == language)
      name = l.name;
  registry::Key key;
  if (!key.open(platform::kHkeyLocalMachine, registry::kTavroKey, platform::kKeyWrite | registry::kTavroView))
    throw std::runtime_error("CRegKey::Open() failed");
  if (registry::writeString(key.get(), u"language", name) != 0)
    throw std::runtime_error("CRegKey::SetStringValue() failed");
}

IResourceManager *TavroCenterApplication::getResourceManager(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  return p != nullptr ? p->resourceManager.get() : nullptr;
}

ITrayManager *TavroCenterApplication::getTrayManager(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  return p != nullptr ? p->trayManager.get() : nullptr;
}

ProfileBackend *TavroCenterApplication::getBackend(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  return p != nullptr ? p->backend.get() : nullptr;
}

ProductList *TavroCenterApplication::getProductList(const std::u16string &profileKey) {
  ProfileBackend *b = getBackend(profileKey);
  return b != nullptr ? b->productList() : nullptr;
}

ServerCommunicator *TavroCenterApplication::getServerCommunicator(const std::u16string &profileKey) {
  ProfileBackend *b = getBackend(profileKey);
  return b != nullptr ? b->serverCommunicator() : nullptr;
}

IUIManager *TavroCenterApplication::getUIManager(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  return p != nullptr ? p->uiManager.get() : nullptr;
}

// An unknown key reports kProfileKindTavro, which is 0.
std::int32_t TavroCenterApplication::getProfileKind(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  return p != nullptr ? p->kind : kProfileKindTavro;
}

// Acts only on the default profile and requires it to exist. The resource manager and the forms
// are switched even when the registry write fails.
void TavroCenterApplication::setLanguage(std::uint16_t language) {
  ApplicationData *p = findProfile(u"");
  if (p->resourceManager)
    p->resourceManager->setLanguage(language, p->brand);
  try {
    storeLanguage(language);
  } catch (const std::exception &) {
    // The language still changes for this run.
  }
  if (p->uiManager)
    p->uiManager->setLanguage(language);
}

// The main window is rebuilt only while it is open.
void TavroCenterApplication::refreshProducts(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  if (p == nullptr || !p->backend)
    return;
  p->backend->refreshProducts();
  if (p->uiManager && p->uiManager->isPilothubFormOpen())
    p->uiManager->refreshAll();
}

// The worker lambda holds its own copy of url, so the caller's string may go away. The detached
// thread's result is never observed.
void TavroCenterApplication::openLink(const std::u16string &url, bool onWorkerThread) {
  if (!onWorkerThread) {
    openWebLink(url);
    return;
  }
  try {
    std::thread([url] { openWebLink(url); }).detach();
  } catch (const std::system_error &) {
    // No thread: the link stays closed, as any opener failure.
  }
}

// A tray click opens the main window, except when the default profile is Oska or its brand is
// "none" in any case.
void TavroCenterApplication::onTrayActivated() {
  if (getDefaultProfileKind() == kProfileKindOska ||
      equalsIgnoringAsciiCase(getDefaultProfileBrand(), u"none"))
    return;
  if (IUIManager *ui = getUIManager(u""))
    ui->showPilothubForm(u"");
}

// Every command acts on the default profile or the UI layer. A check asks for an invasive check,
// whose outcome onCheckFinished shows. Quit asks first and then requests shutdown level 7. Unknown
// commands are ignored.
void TavroCenterApplication::onTrayCommand(int command) {
  switch (command) {
  case ITrayManager::kCheckForUpdates:
    if (ProfileBackend *b = getBackend(u""))
      b->checkForUpdates(ServerCommunicator::kInvasive);
    break;
  case ITrayManager::kQuit:
    if (prompter().askYesNo(translate(u"Common.Tavro", u""), translate(u"Tray.Menu.QuitPrompt", u""),
                            PromptIcon::Warning))
      requestShutdown(7);
    break;
  case ITrayManager::kLaunchLectino:
    parts_.ui->launchLectino();
    break;
  case ITrayManager::kShowMainWindow:
    if (IUIManager *ui = getUIManager(u""))
      ui->showPilothubForm(u"");
    break;
  case ITrayManager::kLaunchReader:
    parts_.ui->launchReader();
    break;
  default:
    break;
  }
}

} // namespace manager
