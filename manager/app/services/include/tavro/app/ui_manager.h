// What the application calls on a profile's form manager: the one form the
// profile shows (the main window or the updates dialog) is reached only
// through it. The real form manager and the headless stand-in
// (headless_ui.h) implement it.
#pragma once

#include <boost/signals2.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace manager {

class IUIManager {
public:
  // Panels of the main window.
  enum : std::int32_t { kUpdatesPanel = 3 };

  virtual ~IUIManager() = default;

  // Brings up the main window of the profile (a new one, or the open one
  // restored and brought forward). While a form is open the manager holds a
  // task of level 7.
  virtual void showPilothubForm(const std::u16string &profileKey) = 0;
  virtual bool isPilothubFormOpen() const = 0;
  // The open main window rebuilds all its blocks / shows one panel; nothing
  // without one.
  virtual void refreshAll() = 0;
  virtual void selectPanel(std::int32_t panel) = 0;

  // Brings up the updates dialog; created (when not null) tells whether a
  // new dialog was made.
  virtual void showProductUpdatesForm(const std::u16string &profileKey, bool *created) = 0;
  // Connects to the open updates dialog's accepted signal (true: approve the
  // offered updates); an empty connection without one.
  virtual boost::signals2::connection connectUpdatesAccepted(const std::function<void(bool)> &slot) = 0;

  // The interface language changed: the main window rebuilds itself.
  virtual void setLanguage(std::uint16_t language) = 0;
  // Closes every window of the profile (at quit).
  virtual void closeAll() = 0;
};

} // namespace manager
