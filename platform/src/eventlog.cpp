// The event log on syslog (our own datagrams to the syslog socket, so the
// host's openlog ident is never touched) and the TAVRO_EVENTLOG file.
#include "tavro/platform/eventlog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventlog_testing.h"
#include "tavro/platform/append_file.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/platform/write_all.h"

namespace platform {

struct EventSource {
  std::string name;
};

namespace {

constexpr int kFacilityUser = 1;

std::mutex &socket_lock() {
  static std::mutex m;
  return m;
}

std::string &socket_path() {
  static std::string path = "/dev/log";
  return path;
}

// One field of a line: tab, line feed and backslash escaped.
void put_field(std::string &out, std::string_view s) {
  for (char c : s) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out.push_back(c);
  }
}

int severity(std::uint16_t type) {
  switch (type) {
  case kEventlogErrorType:
    return 3; // err
  case kEventlogWarningType:
  case kEventlogAuditFailure:
    return 4; // warning
  case kEventlogAuditSuccess:
    return 5; // notice
  default:
    return 6; // info
  }
}

// Sends one message in the format the C library's syslog() writes.
void send_syslog(const std::string &ident, int level, const std::string &message) {
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char head[64];
  c_snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", kFacilityUser * 8 + level,
             kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = head + ident + "[" + std::to_string(::getpid()) + "]: " + message;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  {
    std::lock_guard<std::mutex> g(socket_lock());
    if (socket_path().size() >= sizeof addr.sun_path)
      return;
    std::memcpy(addr.sun_path, socket_path().c_str(), socket_path().size() + 1);
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return;
  ssize_t r = ::sendto(fd.get(), line.data(), line.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
                       sizeof addr);
  if (r >= 0 || errno != EPROTOTYPE)
    return;
  // A stream socket: messages end in a NUL.
  fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return;
  if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
    (void)!::send(fd.get(), line.c_str(), line.size() + 1, MSG_NOSIGNAL);
}

// Whether the append failed because our rules for files named from outside
// refused the path (a link, a pipe, a device, a folder; as root another
// user's file or folder), rather than because the system could not write
// it: the system's refusals come with its own text for the error.
bool refused_by_our_rules(std::uint32_t error, const std::string &why) {
  if (error != kErrorAccessDenied || why.empty())
    return false;
  for (int e : {EACCES, EPERM, EISDIR})
    if (why == std::strerror(e))
      return false;
  return true;
}

// Set once the process has said that its event log file is refused.
std::atomic<bool> g_refusal_said{false};

// Says on standard error, once per process whichever thread or library
// reports, that the TAVRO_EVENTLOG file is refused and why: every record
// would otherwise be dropped unseen. One write, so the line stays whole
// beside the program's own output.
void say_refused(const char *file, const std::string &why) {
  if (g_refusal_said.exchange(true))
    return;
  std::string line = program_invocation_short_name;
  line += ": " +
          escape_controls("cannot write the event log file " + std::string(file) +
                          " (TAVRO_EVENTLOG): " + why + "; reports go to syslog only") +
          "\n";
  (void)write_all(STDERR_FILENO, line.data(), line.size());
}

// The open captures of this thread, innermost last.
thread_local std::vector<std::string> t_captures;

// Adds one report's text to every open capture.
void capture_text(const std::string &text) {
  if (text.empty())
    return;
  for (std::string &c : t_captures)
    c += (c.empty() ? "" : "; ") + text;
}

void capture(const char *const *strings, std::uint16_t count) {
  if (t_captures.empty())
    return;
  std::string text;
  for (std::uint16_t i = 1; i < count; ++i) {
    if (strings[i] == nullptr || strings[i][0] == 0)
      continue;
    text += (text.empty() ? "" : ": ") + std::string(strings[i]);
  }
  capture_text(text);
}

} // namespace

void event_capture_begin() noexcept {
  try {
    t_captures.emplace_back();
  } catch (...) {
  }
}

void event_capture_note(const char *text) noexcept {
  if (text == nullptr || t_captures.empty())
    return;
  try {
    capture_text(text);
  } catch (...) {
    // A note that cannot be kept changes nothing for the caller.
  }
}

std::string event_capture_end() {
  if (t_captures.empty())
    return {};
  std::string text = std::move(t_captures.back());
  t_captures.pop_back();
  return text;
}

EventSource *event_source_register(const char *source) noexcept {
  LastErrorKeeper keep;
  if (source == nullptr || source[0] == 0)
    return nullptr;
  try {
    return new EventSource{source};
  } catch (...) {
    return nullptr;
  }
}

bool event_report(EventSource *source, std::uint16_t type, std::uint16_t category, std::uint32_t id,
                  const char *const *strings, std::uint16_t count) noexcept {
  (void)category; // neither sink has categories
  LastErrorKeeper keep;
  if (source == nullptr || (strings == nullptr && count != 0))
    return false;
  try {
    std::string message = "event " + std::to_string(id);
    std::string line;
    put_field(line, source->name);
    line += "\t" + std::to_string(type) + "\t" + std::to_string(id);
    for (std::uint16_t i = 0; i < count; ++i) {
      std::string_view s = strings[i] != nullptr ? strings[i] : "";
      message += i == 0 ? ": " : " | ";
      put_field(message, s);
      line.push_back('\t');
      put_field(line, s);
    }
    line.push_back('\n');
    std::string ident;
    put_field(ident, source->name);
    send_syslog(ident, severity(type), message);
    capture(strings, count);
    const char *file = std::getenv("TAVRO_EVENTLOG");
    if (file == nullptr || file[0] == 0)
      return true;
    std::string why;
    if (append_to_file(file, line.data(), line.size(), 0644, &why))
      return true;
    if (refused_by_our_rules(get_last_error(), why))
      say_refused(file, why);
    return false;
  } catch (...) {
    return false;
  }
}

void event_source_deregister(EventSource *source) noexcept { delete source; }

void eventlog_set_syslog_socket(const char *path) noexcept {
  std::lock_guard<std::mutex> g(socket_lock());
  try {
    socket_path() = path != nullptr ? path : "/dev/log";
  } catch (...) {
  }
}

} // namespace platform
