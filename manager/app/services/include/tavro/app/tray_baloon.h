// One notification message of a profile's tray manager, made by the
// application and by the update reply.
#pragma once

#include <boost/signals2.hpp>
#include <cstdint>
#include <string>

namespace manager {

class TrayBaloon {
public:
  // Icon kinds.
  enum : std::int32_t {
    kIconNone = 0,
    kIconTavro = 1,
    kIconInformation = 2,
    kIconWarning = 3,
    kIconError = 4
  };

  TrayBaloon(std::u16string title, std::u16string text, std::int32_t iconKind, std::u16string link,
             std::u16string linkName, bool alsoMessageBox, std::int32_t displaySeconds)
      : title(std::move(title)), text(std::move(text)), link(std::move(link)), linkName(std::move(linkName)),
        iconKind(iconKind), alsoMessageBox(alsoMessageBox), displaySeconds(displaySeconds) {}
  TrayBaloon(const TrayBaloon &) = delete;
  TrayBaloon &operator=(const TrayBaloon &) = delete;

  std::u16string title;
  std::u16string text;
  // Opened when the message is clicked, when both are set (http and https
  // only).
  std::u16string link;
  std::u16string linkName;
  std::int32_t iconKind;
  // On the shell-balloon path the text is also shown in a message box.
  bool alsoMessageBox;
  // How long the producer wants it shown.
  std::int32_t displaySeconds;
  // Kept by the tray manager.
  bool queued = false;
  bool shown = false;

  // Fired once when the message is done: true when the user clicked it.
  boost::signals2::signal<void(bool)> finished;
};

} // namespace manager
