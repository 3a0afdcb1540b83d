// The manager's process-wide services: every part of the manager reaches the
// configuration, the main loop, the locale table, the task tracker and the
// per-profile services through IApplicationServices. The application object
// implements it (and ITavroCenterApplication) and publishes itself while it
// lives. All operations run on the main thread unless said otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/app/singleton.h"

namespace manager {

class ApplicationConfiguration;
class IInvokable;
class IResourceManager;
class ITrayManager;
class IUIManager;
class LocaleTable;
class MessageLoop;
class ProductList;
class ServerCommunicator;
class TaskTracker;

// Profile kinds: the brand "Tavro", any other brand, the brand "Oska".
enum : std::int32_t { kProfileKindTavro = 0, kProfileKindOther = 1, kProfileKindOska = 2 };

// The key of the profile of a vendor and an integration: "" for the default
// profile (both empty, or the registered pair "TAVRO"/"TAVRO"); otherwise
// vendor, U+001F, integration, so that ("a", "bc") and ("ab", "c") are two
// profiles. Keys compare ignoring case (compareProfileKeys).
std::u16string makeProfileKey(std::u16string_view vendor, std::u16string_view integration);
// Ordinal comparison with lower-casing: <0, 0 or >0.
int compareProfileKeys(std::u16string_view a, std::u16string_view b);
struct ProfileKeyLess {
  bool operator()(std::u16string_view a, std::u16string_view b) const { return compareProfileKeys(a, b) < 0; }
};

// The phrase in the interface language of the profile's resource library
// (the phrase name when the profile or the phrase is missing): the text of
// every window, balloon and message. With lineBreaks, each backslash
// followed by n becomes a line feed.
std::u16string translate(const std::u16string &phrase, const std::u16string &profileKey);
std::u16string translateText(const std::u16string &phrase, const std::u16string &profileKey, bool lineBreaks);

// Operations that take a key need the key of an existing profile; for any
// other key they return null (kind 0) or do nothing.
class IApplicationServices {
public:
  // Owned by the application for the whole run.
  virtual ApplicationConfiguration *getConfiguration() = 0;
  virtual MessageLoop *getMessageLoop() = 0;
  // The main loop as IInvokable (the same object); the one service other
  // threads may use.
  virtual IInvokable *getInvoker() = 0;
  virtual LocaleTable *getLocaleTable() = 0;
  virtual IResourceManager *getResourceManager(const std::u16string &profileKey) = 0;
  virtual TaskTracker *getTaskTracker() = 0;
  virtual ITrayManager *getTrayManager(const std::u16string &profileKey) = 0;
  virtual ProductList *getProductList(const std::u16string &profileKey) = 0;
  // The profile holds the communicator's shared pointer.
  virtual ServerCommunicator *getServerCommunicator(const std::u16string &profileKey) = 0;
  virtual IUIManager *getUIManager(const std::u16string &profileKey) = 0;
  // The same form manager, as the owner that forms store.
  virtual IUIManager *getFormManager(const std::u16string &profileKey) = 0;
  virtual std::int32_t getProfileKind(const std::u16string &profileKey) = 0;
  virtual std::int32_t getDefaultProfileKind() = 0;
  // Changes the interface language (stored as the "language" value).
  virtual void setLanguage(std::uint16_t language) = 0;
  // Rebuilds the profile's product list and the open main window.
  virtual void refreshProducts(const std::u16string &profileKey) = 0;
  // Opens an http or https link in the browser (anything else is dropped,
  // as failures are); onWorkerThread: on a thread of its own, so a slow
  // opener does not block the caller.
  virtual void openLink(const std::u16string &url, bool onWorkerThread) = 0;
  // Raises the shutdown level asked for (7: quit whatever is open).
  virtual void requestShutdown(std::int32_t level) = 0;
  // Switches the automatic update checks on or off.
  virtual void setUpdateChecksEnabled(bool enabled) = 0;
  // Schedules the next automatic check a full period (24 hours) ahead.
  virtual void restartUpdateTimer() = 0;

protected:
  IApplicationServices() { Singleton<IApplicationServices>::publish(this); }
  ~IApplicationServices() { Singleton<IApplicationServices>::publish(nullptr); }
};

// The application's own operations that the layers below it call back.
class ITavroCenterApplication {
public:
  // The default profile's brand ("Tavro", "Oska", ...) and edition (empty
  // for the ordinary product); main thread.
  virtual std::u16string getDefaultProfileBrand() = 0;
  virtual std::u16string getDefaultProfileEdition() = 0;
  // Looks on the main loop whether the profile's downloads are ready to
  // install (a balloon then) and refreshes its main window; any thread.
  virtual void postUpdatesReadyCheck(const std::u16string &profileKey) = 0;
  // The installation notice of a profile; main thread (the installer posts
  // it).
  virtual void onInstallFinished(const std::u16string &vendor, const std::u16string &integration) = 0;

protected:
  ITavroCenterApplication() { Singleton<ITavroCenterApplication>::publish(this); }
  ~ITavroCenterApplication() { Singleton<ITavroCenterApplication>::publish(nullptr); }
};

} // namespace manager
