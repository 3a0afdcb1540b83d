// The user's Run values as freedesktop autostart entries.
#include "tavro/platform/autostart.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "autostart_entry.h"
#include "tavro/platform/cmdline.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"

namespace platform {
namespace {

// Entries larger than this are not autostart entries of ours.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// Tries XDG_CONFIG_HOME first, then HOME, then the user's password entry; only an absolute path is
// used. When none gives one, the result is a fixed path under /nonexistent, never a path relative
// to the working folder.
std::string configFolder() {
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/')
    return xdg;
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return std::string(home) + "/.config";
  struct passwd pw {};
  struct passwd *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && pw.pw_dir != nullptr)
    return std::string(pw.pw_dir) + "/.config";
  return "/nonexistent/.config";
}

// The entry's path; false for a name that is no file name of its own.
bool entryPath(std::u16string_view name, std::string &path) {
  // Refuses names that are empty, "." or "..", or that hold a slash, backslash or NUL, so the
  // entry stays a single file in the autostart folder.
  if (name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"/\\") != std::u16string_view::npos ||
      name.find(u'\0') != std::u16string_view::npos)
    return false;
  path = autostart_folder() + "/" + utf16_to_utf8(name) + ".desktop";
  return true;
}

} // namespace

std::string autostart_folder() { return configFolder() + "/autostart"; }

std::uint32_t autostart_read(std::u16string_view name, std::u16string &command) {
  command.clear();
  std::string path;
  if (!entryPath(name, path))
    return kErrorInvalidName;
  std::string text;
  if (!file_read_regular(path.c_str(), text)) {
    std::uint32_t error = get_last_error();
    // A missing folder reads the same as a missing entry: file not found.
    return error == kErrorPathNotFound ? kErrorFileNotFound : error;
  }
  if (text.size() > kMaxEntryBytes)
    return kErrorInvalidData;
  std::optional<AutostartEntry> entry = autostart_entry_read(text);
  if (!entry)
    return kErrorInvalidData;
  // A hidden entry counts as absent.
  if (entry->hidden)
    return kErrorFileNotFound;
  if (entry->arguments.empty())
    return kErrorInvalidData;
  // The program in quotes, as a Run value names it.
  std::vector<std::u16string> arguments = std::move(entry->arguments);
  std::u16string program = std::move(arguments.front());
  // The join is given "-" in the program's place, and substr(1) drops that "-" but keeps the space
  // before the arguments. For {"/bin/app", "a b"}, the join gives `- "a b"` and the command is
  // `"/bin/app" "a b"`.
  arguments.front() = u"-";
  command = u"\"" + program + u"\"" + command_line_join(arguments).substr(1);
  return 0;
}

std::uint32_t autostart_write(std::u16string_view name, std::u16string_view command) {
  std::string path;
  if (!entryPath(name, path))
    return kErrorInvalidName;
  // The command is split by the command-line rules. An empty command or an empty program is
  // refused, as is any argument or name holding a control character, for which the entry text
  // comes back empty.
  std::vector<std::u16string> arguments = command_line_split(command);
  if (arguments.empty() || arguments.front().empty())
    return kErrorInvalidParameter;
  const std::string text = autostart_entry_text(name, arguments);
  if (text.empty())
    return kErrorInvalidParameter;
  // The folder is created with mode 0700 when absent, and the entry's whole contents are replaced.
  if (!make_folders(autostart_folder(), 0700) ||
      !file_replace_contents(path.c_str(), text.data(), text.size()))
    return get_last_error();
  return 0;
}

std::uint32_t autostart_delete(std::u16string_view name) {
  std::string path;
  if (!entryPath(name, path))
    return kErrorInvalidName;
  if (!file_remove(path.c_str())) {
    std::uint32_t error = get_last_error();
    return error == kErrorPathNotFound ? kErrorFileNotFound : error;
  }
  return 0;
}

} // namespace platform
