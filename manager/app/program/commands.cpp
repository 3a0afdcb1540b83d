// The commands of the program's own command line and of later starts.
#include <cstdio>

#include "tavro/app/environment.h"
#include "tavro/common/command_line.h"
#include "tavro/common/xml_object_reader.h"
#include "tavro/pilothub/application.h"
#include "tavro/platform/text.h"
#include "tavro/products/server_communicator.h"

namespace manager {
namespace {

// Pairs a baloon-icon option value with the TrayBaloon icon kind it selects.
struct IconName {
  const char16_t *name;
  std::int32_t kind;
};

// Matched by exact, case-sensitive comparison, so "Warning" selects no entry while "warning" gives
// kIconWarning.
constexpr IconName kIcons[] = {
    {u"none", TrayBaloon::kIconNone},
    {u"tavro", TrayBaloon::kIconTavro},
    {u"information", TrayBaloon::kIconInformation},
    {u"warning", TrayBaloon::kIconWarning},
    {u"error", TrayBaloon::kIconError},
};

// Every action executeCommand names; a value outside this list only changes whether the closing
// message is printed.
constexpr const char16_t *kActions[] = {u"none",       u"AUdone",   u"show-baloon",   u"run-stealth",
                                        u"run-silent", u"run-full", u"check-updates", u"quit"};

// Only decides whether the unknown-action message is printed; run-silent with a kind that does not
// offer it is listed, so it ends silently.
bool knownAction(const std::u16string &action) {
  for (const char16_t *known : kActions)
    if (action == known)
      return true;
  return false;
}

} // namespace

// Title and text are translation keys, looked up in the given profile's table, not the text shown.
std::shared_ptr<TrayBaloon> TavroCenterApplication::makeBalloon(const std::u16string &profileKey,
                                                                const std::u16string &title,
                                                                const std::u16string &text,
                                                                std::int32_t iconKind) {
  return std::make_shared<TrayBaloon>(translate(title, profileKey), translate(text, profileKey), iconKind,
                                      u"", u"", false, 15);
}

// Returns true when the action leaves the program something to keep running for, false otherwise;
// initialize passes a false straight back as its own result.
bool TavroCenterApplication::executeCommand(XmlObjectReader &reader) {
  const std::int32_t kind = getDefaultProfileKind();
  const bool fullOffered = kind == kProfileKindTavro || kind == kProfileKindOska;
  // Example: a default profile of kind Tavro or Oska with no --action runs run-full; any other
  // kind falls through to "none" and returns false.
  const std::u16string action = reader.readPropertyOr(u"action", fullOffered ? u"run-full" : u"none");

  // Checked before the balloon is queued, so an extra option leaves nothing queued.
  if (action == u"AUdone") {
    auto balloon = makeBalloon(u"", u"Tray.Tooltip", u"ProductUpdatesForm.UpdateStatus.Done",
                               TrayBaloon::kIconInformation);
    reader.checkFullyRead();
    getTrayManager(u"")->queueBalloon(balloon);
    return true;
  }
  if (action == u"show-baloon") {
    std::u16string title = reader.readPropertyOr(u"baloon-title", translate(u"Common.Tavro", u""));
    if (title.empty())
      reader.raiseError("InvalidBaloonTitle", u"baloon-title");
    std::u16string text = reader.readProperty(u"baloon-text");
    if (text.empty())
      reader.raiseError("InvalidBaloonText", u"baloon-text");
    std::u16string iconName = reader.readPropertyOr(u"baloon-icon", u"tavro");
    const IconName *icon = nullptr;
    // The last matching entry wins, though the names are distinct.
    for (const IconName &i : kIcons)
      if (iconName == i.name)
        icon = &i;
    if (icon == nullptr)
      reader.raiseError("InvalidBaloonIcon", u"baloon-icon");
    auto balloon = std::make_shared<TrayBaloon>(title, text, icon->kind, u"", u"", false, 15);
    std::u16string click = reader.readPropertyOr(u"baloon-click-action", u"none");
    if (click == u"navigate") {
      std::u16string link = reader.readPropertyOr(u"baloon-click-link", translate(u"Links.Tavro", u""));
      if (link.empty())
        reader.raiseError("InvalidBaloonClickLink", u"baloon-click-link");
      // The balloon may finish after the application is destroyed; the weak alive_ lets the slot
      // tell, so this is not used once gone.
      std::weak_ptr<int> alive = alive_;
      balloon->finished.connect([this, alive, link](bool clicked) {
        if (clicked && !alive.expired())
          openLink(link, true);
      });
    } else if (click != u"none") {
      reader.raiseError("InvalidBaloonClickAction", u"baloon-click-action");
    }
    // Called after every option this action reads, so any left over is reported as unread.
    reader.checkFullyRead();
    getTrayManager(u"")->queueBalloon(balloon);
    return true;
  }
  if (action == u"run-stealth") {
    reader.checkFullyRead();
    // Holds a task at level 5: coordinateShutdown quits only once the shutdown level reaches the
    // highest held level, so the process stays until a level of 5 or more is requested.
    residentTask_ = taskTracker_->track(5);
    return true;
  }
  // With a kind that does not offer it, this and run-full fall to the end and do nothing.
  if (action == u"run-silent" && fullOffered) {
    reader.checkFullyRead();
    getTrayManager(u"")->setIconWanted(true);
    return true;
  }
  if (action == u"run-full" && fullOffered) {
    reader.checkFullyRead();
    getTrayManager(u"")->setIconWanted(true);
    if (kind == kProfileKindTavro)
      getUIManager(u"")->showPilothubForm(u"");
    return true;
  }
  if (action == u"check-updates") {
    std::u16string mode = reader.readPropertyOr(u"update-check-feedback-mode", u"invasive");
    std::int32_t feedback = 0;
    if (mode == u"invasive")
      feedback = ServerCommunicator::kInvasive;
    else if (mode == u"non-invasive")
      feedback = ServerCommunicator::kNonInvasive;
    else
      reader.raiseError("InvalidUpdateCheckFeedbackMode", u"update-check-feedback-mode");
    std::u16string vendor = reader.readPropertyOr(u"vendor", u"");
    std::u16string integration = reader.readPropertyOr(u"integration", u"");
    reader.checkFullyRead();
    // An unregistered vendor and integration pair ends the command before any profile is built.
    if (!isProfileRegistered(vendor, integration))
      return false;
    const std::u16string key = makeProfileKey(vendor, integration);
    if (!hasProfile(key))
      createProfile(vendor, integration);
    // Held until this profile's result has been presented.
    commandChecks_[key] = taskTracker_->track(5);
    getBackend(key)->checkForUpdates(feedback);
    return true;
  }
  if (action == u"quit") {
    reader.checkFullyRead();
    // Level 7 exceeds the resident task's 5, so coordinateShutdown may quit now; false since
    // nothing is left to run.
    requestShutdown(7);
    return false;
  }
  // "none", an unknown action, or one the default profile's kind does not
  // offer: nothing, and no check of the other options. An unknown action is
  // named, so a mistyped one is not taken for done.
  if (!knownAction(action))
    std::fprintf(stderr, "tavro-pilothub: unknown action \"%s\": nothing done\n",
                 platform::escape_controls(platform::utf16_to_utf8(action)).c_str());
  return false;
}

// A line that does not parse is dropped, and executeCommand's result is ignored, so a later
// start's quit still raises the shutdown level.
void TavroCenterApplication::executeCommandLine(const std::u16string &text) {
  XmlObjectPtr node;
  parseCommandLineText(node, text);
  if (!node)
    return;
  try {
    XmlObjectReader reader(node);
    executeCommand(reader);
  } catch (const std::exception &) {
    // A later start's command fails silently.
  }
}

void TavroCenterApplication::onCopyData(CopyDataRole role, const MemoryView &view) {
  // Other roles on the target window are not commands.
  if (role != CopyDataRole::CommandLine)
    return;
  std::u16string text;
  try {
    text = view.toWideString(TextEncoding::Utf16);
  } catch (const std::exception &) {
    return;
  }
  // The text comes with its terminating NUL.
  std::size_t end = text.find(u'\0');
  // Everything from the first NUL on is cut, so "--action=quit" followed by a NUL and more text
  // runs as "--action=quit".
  if (end != std::u16string::npos)
    text.resize(end);
  executeCommandLine(text);
}

} // namespace manager
