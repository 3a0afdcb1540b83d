// The display check: a connection to each X server or Wayland compositor
// the environment names, in turn until one answers, made before Qt starts;
// the one that answered stays open until Qt's own is up. libxcb (for its
// reading of DISPLAY) and libXau (for the authority file's name) are loaded
// by the first check that asks an X server, so that the programs that never
// show a window do not load them. libxcb, libXau and Qt's Wayland platform
// wait for the display's replies and the authority file's bytes without a
// time limit, so the check reads the file and asks the display on a socket
// of its own, every step of it by one deadline.
#include "tavro/platform/display.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

#include "display_devices.h"
#include "regular_file.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"
#include "wayland_reply.h"
#include "x11_setup.h"
#include "xauthority.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long an X server may take to accept the start of a connection, and a
// Wayland compositor to answer a round trip, name lookup, connection and
// the authority file included: one that does not answer by then, or stops
// partway (a stalled forwarded display, a hung compositor), counts as
// unreachable.
constexpr std::chrono::milliseconds kAnswerWait{3000};

// The entry points of libxcb and libXau the check calls.
struct XLibraries {
  decltype(&::xcb_parse_display) parse_display;
  decltype(&::XauFileName) auth_file_name;
};

// Binds name in the library to entry; false when it lacks it.
template <typename Entry> bool bind(Library *library, const char *name, Entry &entry) {
  entry = reinterpret_cast<Entry>(library_symbol(library, name));
  return entry != nullptr;
}

// libxcb and libXau, loaded by the first call by the absolute paths of their
// run-time names and never unloaded; null when one cannot be loaded or
// lacks an entry.
const XLibraries *xLibraries() {
  static const XLibraries *loaded = []() -> const XLibraries * {
    static XLibraries x{};
    Library *xcb = library_load(TAVRO_XCB_LIBRARY);
    Library *xau = library_load(TAVRO_XAU_LIBRARY);
    if (xcb != nullptr && xau != nullptr && bind(xcb, "xcb_parse_display", x.parse_display) &&
        bind(xau, "XauFileName", x.auth_file_name))
      return &x;
    if (xcb != nullptr)
      library_free(xcb);
    if (xau != nullptr)
      library_free(xau);
    return nullptr;
  }();
  return loaded;
}

std::string_view environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// Waits until fd has one of the events or the deadline has passed; true for
// the event (or an error or hang-up, which the next call on fd reports).
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0)
      return true;
    if (n < 0 && errno != EINTR)
      return false;
  }
}

// A connection to a display, or (without one) why none was made or why the
// display is none.
struct Reached {
  UniqueFd fd;
  DisplayCause cause = DisplayCause::kUnreachable;
};

Reached noAnswer() { return {UniqueFd(), DisplayCause::kNoAnswer}; }

// The longest pause between two tries of a connection a full listen queue
// holds back: a server that takes its waiting clients again is reached
// within it.
constexpr std::chrono::milliseconds kLongestRetryPause{100};

// Waits the pause, or until the deadline when that comes first; false when
// the deadline has passed.
bool pauseBefore(Clock::time_point deadline, std::chrono::milliseconds pause) {
  const Clock::time_point now = Clock::now();
  if (now >= deadline)
    return false;
  std::this_thread::sleep_until(std::min(now + pause, deadline));
  return Clock::now() < deadline;
}

// A stream socket connected to the address by the deadline; else none,
// kNoAnswer when the deadline passed first. A Unix socket whose listen
// queue is full (a stopped or busy server that has not taken the clients
// before this one) holds the connection back (EAGAIN), as it holds a
// blocking one (libxcb's) until there is room: that is a server that has
// not answered yet, and the connection is tried again, after a pause that
// grows from 10 ms to kLongestRetryPause, until the deadline.
Reached connectBy(int family, const sockaddr *address, socklen_t size, Clock::time_point deadline) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd)
    return {};
  std::chrono::milliseconds pause{10};
  while (::connect(fd.get(), address, size) != 0) {
    int error = errno;
    if (error == EAGAIN && family == AF_UNIX) {
      if (!pauseBefore(deadline, pause))
        return noAnswer();
      pause = std::min(pause * 2, kLongestRetryPause);
      continue;
    }
    if (error != EINPROGRESS)
      return {};
    if (!waitFor(fd.get(), POLLOUT, deadline))
      return noAnswer();
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return {};
    break;
  }
  return {std::move(fd)};
}

// The Unix socket at path.
Reached connectLocal(const std::string &path, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return connectBy(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), sizeof address, deadline);
}

// Whether libxcb would stay with the X server's socket it tried: it goes on
// to the next only where that cannot be reached, and waits on one that has
// not answered yet (a full listen queue) as on one that answered.
bool waitedOn(const Reached &reached) { return reached.fd || reached.cause == DisplayCause::kNoAnswer; }

// The X server's local sockets for display number n: the abstract one, then
// the file.
Reached connectUnix(int n, Clock::time_point deadline) {
  std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, path.data(), path.size());
  Reached reached =
      connectBy(AF_UNIX, reinterpret_cast<const sockaddr *>(&abstract),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()), deadline);
  return waitedOn(reached) ? std::move(reached) : connectLocal(path, deadline);
}

// Runs work (which returns a Result) on a thread of its own and waits for it
// until the deadline: its result when it ended by then, the thread joined;
// else none, the thread left to end on its own with work's state (work
// that reads on past the deadline should end itself soon after it). None
// too when no thread can be made. For waits the system gives no time limit:
// a name lookup (glibc's getaddrinfo_a would keep a thread of its own after
// every answer), a file read.
template <typename Work> auto finishedBy(Clock::time_point deadline, Work work) {
  using Result = decltype(work());
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker;
  try {
    worker = std::thread([shared, work = std::move(work)]() mutable {
      Result result = work();
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result.emplace(std::move(result));
      shared->ended.notify_all();
    });
  } catch (const std::system_error &) {
    return std::optional<Result>();
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->ended.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) {
    lock.unlock();
    worker.detach();
    return std::optional<Result>();
  }
  std::optional<Result> result = std::move(shared->result);
  lock.unlock();
  worker.join();
  return result;
}

struct AddressesFree {
  void operator()(addrinfo *addresses) const { ::freeaddrinfo(addresses); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesFree>;

// The stream addresses of host with the port, as the hints ask, found by the
// deadline (getaddrinfo may wait on a name server far longer); none
// otherwise, with lookedUp false when the lookup had not ended by then.
Addresses lookUp(const std::string &host, const addrinfo &hints, int port, Clock::time_point deadline,
                 bool &lookedUp) {
  std::optional<Addresses> found = finishedBy(deadline, [host, hints, service = std::to_string(port)] {
    addrinfo *addresses = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0)
      addresses = nullptr;
    return Addresses(addresses);
  });
  lookedUp = found.has_value();
  return found ? std::move(*found) : nullptr;
}

// The X server's TCP port 6000 + n on host, trying each address it has: a
// host name or an address of any family, or in brackets an IPv6 address
// and nothing else ("[::1]"), whatever the protocol named.
Reached connectTcp(std::string host, int n, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.size() - (host.back() == ']' ? 2 : 1));
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
  }
  bool lookedUp = false;
  Addresses found = lookUp(host, hints, 6000 + n, deadline, lookedUp);
  if (!lookedUp)
    return noAnswer();
  Reached reached;
  for (addrinfo *a = found.get(); a != nullptr && !reached.fd; a = a->ai_next)
    reached = connectBy(a->ai_family, a->ai_addr, a->ai_addrlen, deadline);
  return reached;
}

// A connection to the X server that DISPLAY names, reached as libxcb reaches
// it: "[protocol/]host:n[.screen]", where an empty host or "unix" is the
// local socket (an empty host without a protocol then TCP on localhost,
// where the socket cannot be reached),
// another host TCP (the protocols "tcp", "inet" and "inet6" alike); a
// DISPLAY libxcb cannot read (a socket's path among them) names none. None
// when none is reached by the deadline. n is the display's number, screen
// the screen DISPLAY asks for (0 where it names none).
Reached connectXServer(const XLibraries &x, const std::string &display, int &n, int &screen,
                       Clock::time_point deadline) {
  char *parsedHost = nullptr;
  screen = 0;
  n = 0;
  const bool parsed = x.parse_display(display.c_str(), &parsedHost, &n, &screen) != 0;
  std::string host(parsedHost != nullptr ? parsedHost : "");
  std::free(parsedHost);
  if (!parsed)
    return {};
  std::size_t slash = display.find('/');
  std::string protocol = slash != std::string::npos ? display.substr(0, slash) : std::string();
  if (protocol == "unix" || (protocol.empty() && host == "unix"))
    return connectUnix(n, deadline);
  if (protocol.empty() && host.empty()) {
    Reached reached = connectUnix(n, deadline);
    return waitedOn(reached) ? std::move(reached) : connectTcp("localhost", n, deadline);
  }
  if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6")
    return connectTcp(host, n, deadline);
  return {}; // a protocol libxcb does not have
}

// Sends all of bytes on fd by the deadline; else why not: kNoAnswer at the
// deadline, kRefused when the display closed the connection.
std::optional<DisplayCause> sendBy(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return DisplayCause::kRefused;
    if (!waitFor(fd, POLLOUT, deadline))
      return DisplayCause::kNoAnswer;
  }
  return std::nullopt;
}

// Receives up to size bytes on fd by the deadline, at least one: how many,
// or 0 at the deadline (why kNoAnswer), at the end of the stream or on an
// error (why kRefused: the display closed the connection before its whole
// answer).
std::size_t receiveBy(int fd, unsigned char *into, std::size_t size, Clock::time_point deadline,
                      DisplayCause &why) {
  while (true) {
    if (!waitFor(fd, POLLIN, deadline)) {
      why = DisplayCause::kNoAnswer;
      return 0;
    }
    ssize_t n = ::recv(fd, into, size, 0);
    if (n > 0)
      return static_cast<std::size_t>(n);
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      why = DisplayCause::kRefused;
      return 0;
    }
  }
}

// The authorisation an X client sends.
struct X11Authorisation {
  std::string name;
  std::string data;
};

// The protocols of authorisation libxcb sends, in the order it prefers them:
// it chooses an entry of the first over one of the second wherever the
// authority file has both.
constexpr const char *kXdmAuthorisation = "XDM-AUTHORIZATION-1";
constexpr const char *kCookie = "MIT-MAGIC-COOKIE-1";

// The family and address the authority file names the X server on fd by,
// as libxcb finds them: the local host's name for a local socket or a
// loopback address, else the address itself; false where the connection
// has no such address (libxcb then sends no authorisation).
bool authorityAddress(int fd, std::uint16_t &family, std::string &address) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
    return false;
  family = FamilyLocal;
  address.clear();
  if (peer.ss_family == AF_INET) {
    const in_addr &v4 = reinterpret_cast<const sockaddr_in &>(peer).sin_addr;
    if (v4.s_addr != htonl(INADDR_LOOPBACK)) {
      family = FamilyInternet;
      address.assign(reinterpret_cast<const char *>(&v4), sizeof v4);
    }
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
    const char *bytes = reinterpret_cast<const char *>(&v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr v4{};
      std::memcpy(&v4, bytes + 12, sizeof v4);
      if (v4.s_addr != htonl(INADDR_LOOPBACK)) {
        family = FamilyInternet;
        address.assign(bytes + 12, sizeof v4);
      }
    } else if (!IN6_IS_ADDR_LOOPBACK(&v6)) {
      family = FamilyInternet6;
      address.assign(bytes, sizeof v6);
    }
  } else if (peer.ss_family != AF_UNIX) {
    return false;
  }
  if (family == FamilyLocal) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
      return false;
    address = host;
  }
  return true;
}

// What the check found in the authority file: whether it could be read
// (and when not, whether for the deadline), and the entry libxcb would
// choose (-1: none; else the position of its protocol, kXdmAuthorisation 0
// or kCookie 1).
struct AuthorityFound {
  bool read = true;
  int chosen = -1;
  X11Authorisation authorisation;
  bool late = false;
};

// Reads the authority file at path for the X server at the address, display
// number n, as libXau reads it for libxcb, until the entry chosen can change
// no more, the file's end or a read error. A file that is not there (or
// cannot be opened) has no entry, as libXau finds none in it. One that is
// no regular file (a pipe, a terminal, a device, a folder) is not read:
// libXau would wait on a pipe's writer or a terminal's line for good, and
// read a device without end. A reading not done by the deadline stops
// there, the file counted as not read.
AuthorityFound readAuthority(const std::string &path, std::uint16_t family, const std::string &address, int n,
                             Clock::time_point deadline) {
  const AuthorityFound kUnread{false, -1, {}, false};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return {};
  if (!S_ISREG(info.st_mode))
    return kUnread;
  std::uint32_t error = 0;
  UniqueFd fd(open_regular_fd(path.c_str(), &error));
  if (!fd)
    return error == kErrorBadFormat ? kUnread : AuthorityFound{}; // swapped for a pipe meanwhile, or refused
  XauthorityChoice choice(family, address, std::to_string(n), {kXdmAuthorisation, kCookie});
  std::string pending; // the start of an entry cut short by the last read
  unsigned char chunk[4096];
  while (!choice.settled()) {
    if (Clock::now() >= deadline)
      return AuthorityFound{false, -1, {}, true};
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    pending.append(reinterpret_cast<const char *>(chunk), static_cast<std::size_t>(got));
    pending.erase(0, choice.read(reinterpret_cast<const unsigned char *>(pending.data()), pending.size()));
  }
  return {true, choice.chosen(), {choice.name(), choice.data()}};
}

// The authorisation Qt's connection will send to the X server on fd, display
// number n, as libxcb finds it: the entry for the server's address in the
// authority file (XAUTHORITY, else ~/.Xauthority), of the protocol libxcb
// prefers; none without one. The file is read on a thread of its own by the
// deadline (libXau reads it without a time limit). False, no display, where
// no client could connect through the file (it is no regular file, or not
// read by the deadline) and where libxcb would choose an
// XDM-AUTHORIZATION-1 entry, which the check does not send: its data is
// made from a clock and the connection's address, each client's its own.
// The cause of such a false: kNoAnswer when the file was not read by the
// deadline, else kRefused.
std::optional<DisplayCause> x11Authorisation(const XLibraries &x, int fd, int n, Clock::time_point deadline,
                                             X11Authorisation &authorisation) {
  authorisation = {};
  const char *file = x.auth_file_name();
  std::uint16_t family = 0;
  std::string address;
  if (file == nullptr || !authorityAddress(fd, family, address))
    return std::nullopt;
  std::optional<AuthorityFound> found =
      finishedBy(deadline, [path = std::string(file), family, address, n, deadline] {
        try {
          return readAuthority(path, family, address, n, deadline);
        } catch (const std::bad_alloc &) {
          return AuthorityFound{false, -1, {}, false};
        }
      });
  if (!found || found->late)
    return DisplayCause::kNoAnswer;
  if (!found->read || found->chosen == 0)
    return DisplayCause::kRefused;
  authorisation = std::move(found->authorisation);
  return std::nullopt;
}

// Whether the X server on fd accepts the start of a connection with the
// authorisation by the deadline, and has the screen DISPLAY names (libxcb
// closes a connection to a screen the server lacks): its whole setup
// reply, whose header gives its length, must come by then. A refusal, a
// request to authenticate, an answer of another protocol and a reply cut
// short are none (kRefused), and so is a reply not whole by the deadline
// (kNoAnswer): the cause, or nullopt for an acceptance.
std::optional<DisplayCause> acceptsSetup(int fd, const X11Authorisation &authorisation, int screen,
                                         Clock::time_point deadline) {
  const std::string request = x11_setup_request(authorisation.name, authorisation.data);
  if (request.empty())
    return DisplayCause::kRefused;
  if (std::optional<DisplayCause> unsent = sendBy(fd, request, deadline))
    return unsent;
  DisplayCause why = DisplayCause::kRefused;
  unsigned char buffer[4096];
  std::size_t have = 0;
  X11SetupReading reading;
  // The header, and of an acceptance its fixed part.
  while (reading.answer == X11Setup::kMore ||
         (reading.answer == X11Setup::kAccepted && have < kX11SetupFixedSize)) {
    const std::size_t n = receiveBy(fd, buffer + have, sizeof buffer - have, deadline, why);
    if (n == 0)
      return why;
    have += n;
    reading = x11_read_setup_reply(buffer, have);
  }
  if (reading.answer != X11Setup::kAccepted)
    return DisplayCause::kRefused;
  const int screens = x11_setup_screens(buffer, have);
  // The rest of the reply (the screens' and formats' descriptions) is passed
  // over as it comes.
  for (std::size_t left = reading.size - std::min(have, reading.size); left > 0;) {
    const std::size_t n = receiveBy(fd, buffer, std::min(left, sizeof buffer), deadline, why);
    if (n == 0)
      return why;
    left -= n;
  }
  if (screen < 0 || screen >= screens)
    return DisplayCause::kRefused;
  return std::nullopt;
}

// A connection the X server DISPLAY names has accepted, authorised as Qt's
// will be, within the display's wait; else none, and why.
Reached x11Answers() {
  std::string_view display = environment("DISPLAY");
  if (display.empty())
    return {UniqueFd(), DisplayCause::kNoneNamed};
  // The check leaves the caller's last-error word as it found it.
  LastErrorKeeper keep;
  const XLibraries *x = xLibraries();
  if (x == nullptr)
    return {UniqueFd(), DisplayCause::kNoQtPlatform};
  const Clock::time_point deadline = Clock::now() + kAnswerWait;
  int n = 0;
  int screen = 0;
  Reached reached = connectXServer(*x, std::string(display), n, screen, deadline);
  if (!reached.fd)
    return reached;
  X11Authorisation authorisation;
  std::optional<DisplayCause> none = x11Authorisation(*x, reached.fd.get(), n, deadline, authorisation);
  if (!none)
    none = acceptsSetup(reached.fd.get(), authorisation, screen, deadline);
  if (none)
    return {UniqueFd(), *none};
  return reached;
}

// Whether the compositor on fd answers a round trip (wayland_reply.h) by
// the deadline: nullopt when it does, else why not (kNoAnswer by the
// deadline; kRefused for an error, a connection closed or an answer that
// is no Wayland message).
std::optional<DisplayCause> answersRoundTrip(int fd, Clock::time_point deadline) {
  unsigned char sync[kWaylandSyncSize];
  wayland_sync_request(sync);
  if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof sync))
    return DisplayCause::kRefused;
  // A message passed over leaves the buffer once whole; one that does not
  // fit is no Wayland message (the reader says so).
  unsigned char buffer[kWaylandMaxMessage];
  std::size_t have = 0;
  while (true) {
    if (!waitFor(fd, POLLIN, deadline))
      return DisplayCause::kNoAnswer;
    ssize_t n = ::recv(fd, buffer + have, sizeof buffer - have, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      return DisplayCause::kRefused;
    if (n < 0)
      continue;
    have += static_cast<std::size_t>(n);
    WaylandReading reading = wayland_read_answer(buffer, have);
    if (reading.answer == WaylandAnswer::kAnswered)
      return std::nullopt;
    if (reading.answer != WaylandAnswer::kMore)
      return DisplayCause::kRefused;
    std::memmove(buffer, buffer + reading.used, have - reading.used);
    have -= reading.used;
  }
}

// The compositor's socket as libwayland finds it: WAYLAND_DISPLAY, else
// "wayland-0".
std::string compositorName() {
  std::string_view name = environment("WAYLAND_DISPLAY");
  return name.empty() ? std::string("wayland-0") : std::string(name);
}

// A connection to the compositor that answered a round trip within the
// display's wait; else none, and why.
Reached waylandAnswers() {
  const std::string name = compositorName();
  std::string path = name;
  if (name.front() != '/') {
    // libwayland takes a relative runtime folder for no folder.
    std::string_view runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime.front() != '/')
      return {};
    path = std::string(runtime) + "/" + path;
  }
  // The check leaves the caller's last-error word as it found it.
  LastErrorKeeper keep;
  const Clock::time_point deadline = Clock::now() + kAnswerWait;
  Reached reached = connectLocal(path, deadline);
  if (!reached.fd)
    return reached;
  if (std::optional<DisplayCause> none = answersRoundTrip(reached.fd.get(), deadline))
    return {UniqueFd(), *none};
  return reached;
}

// The keys of Qt's platform plugins (each plugin's metadata names one), as
// the check knows them.
constexpr std::string_view kQtPlatformKeys[] = {"xcb",        "wayland",     "wayland-egl", "eglfs",
                                                "minimalegl", "linuxfb",     "offscreen",   "minimal",
                                                "vnc",        "vkkhrdisplay"};

// The key of the platform plugin Qt finds for a platform name: Qt's plugin
// loader matches keys whatever their case ("XCB" finds "xcb"); "" for a
// name no key matches.
std::string_view qtPlatformKey(std::string_view name) {
  for (std::string_view key : kQtPlatformKeys)
    if (equal_ascii_nocase(name, key))
      return key;
  return {};
}

// The file of Qt's Wayland plugin for the key ("wayland" or
// "wayland-egl"); null for another key.
const char *waylandPluginFile(std::string_view key) {
  if (key == "wayland")
    return "libqwayland-generic.so";
  if (key == "wayland-egl")
    return "libqwayland-egl.so";
  return nullptr;
}

// Whether the folder holds the plugin file (a link to one counts, as Qt
// loads it).
bool folderHasPlugin(std::string_view folder, const char *file) {
  struct stat info {};
  return ::stat((std::string(folder) + "/" + file).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether Qt has the Wayland platform plugin for the key in a folder it
// searches: those QT_QPA_PLATFORM_PLUGIN_PATH lists, "platforms" below
// those QT_PLUGIN_PATH lists, and its own. Without it, Qt ends the process
// at a compositor.
bool waylandPluginPresent(std::string_view key) {
  const char *file = waylandPluginFile(key);
  if (file == nullptr)
    return false;
  auto anyIn = [file](std::string_view list, std::string_view below) {
    while (!list.empty()) {
      std::size_t end = list.find(':');
      std::string_view folder = list.substr(0, end);
      if (!folder.empty() && folderHasPlugin(std::string(folder) + std::string(below), file))
        return true;
      if (end == std::string_view::npos)
        break;
      list.remove_prefix(end + 1);
    }
    return false;
  };
  return anyIn(environment("QT_QPA_PLATFORM_PLUGIN_PATH"), "") ||
         anyIn(environment("QT_PLUGIN_PATH"), "/platforms") ||
         folderHasPlugin(TAVRO_QT_PLATFORM_PLUGINS, file);
}

// The display of one of Qt's platforms (by its key; a name no key matches
// as it is written), as messages name it.
std::string displayOf(std::string_view key, std::string_view name) {
  if (key == "xcb")
    return "the X server " + std::string(environment("DISPLAY"));
  if (waylandPluginFile(key) != nullptr)
    return "the Wayland compositor " + compositorName();
  return "the platform " + std::string(key.empty() ? name : key);
}

// The choice of one of Qt's platform names ("name:options" as Qt reads it,
// the name in any case) when it can show windows, with the check's
// connection to its display; else none, with why in missed (nothing for an
// X server DISPLAY does not name: it was not asked). The entry is handed to
// Qt as it is written.
DisplayChoice choiceIfAnswers(std::string_view entry, std::vector<DisplayMiss> &missed) {
  const std::string_view name = entry.substr(0, entry.find(':'));
  const std::string_view key = qtPlatformKey(name);
  DisplayChoice choice{std::string(entry), displayOf(key, name), UniqueFd(), {}};
  Reached reached{UniqueFd(), DisplayCause::kNoQtPlatform};
  if (key == "xcb") {
    reached = x11Answers();
  } else if (waylandPluginFile(key) != nullptr) {
    if (waylandPluginPresent(key))
      reached = waylandAnswers();
  } else if (const DisplayDevice device = display_device_of(key); device != DisplayDevice::kNone) {
    if (display_device_opens(device, "/dev"))
      return choice;
    reached.cause = DisplayCause::kDeviceMissing;
  } else if (!key.empty()) {
    // A platform that needs no display: "offscreen", "minimal", "vnc",
    // "vkkhrdisplay".
    return choice;
  }
  if (reached.fd) {
    choice.held = std::move(reached.fd);
    return choice;
  }
  if (reached.cause != DisplayCause::kNoneNamed)
    missed.push_back({std::move(choice.display), reached.cause});
  return {};
}

// No display chosen, with why: a single kNoneNamed where none was asked.
DisplayChoice noneChosen(std::vector<DisplayMiss> missed) {
  if (missed.empty())
    missed.push_back({"", DisplayCause::kNoneNamed});
  DisplayChoice none;
  none.missed = std::move(missed);
  return none;
}

} // namespace

std::string display_miss_text(const DisplayMiss &miss) {
  const std::string display = escape_controls(miss.display);
  switch (miss.cause) {
  case DisplayCause::kNoneNamed:
    break;
  case DisplayCause::kNoAnswer:
    return display + " did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait).count()) + " seconds";
  case DisplayCause::kRefused:
    return display + " refused the connection";
  case DisplayCause::kUnreachable:
    return display + " cannot be reached";
  case DisplayCause::kDeviceMissing:
    return display + " needs a device the machine lacks";
  case DisplayCause::kNoQtPlatform:
    return "Qt has no platform plugin for " + display;
  }
  return "no display is named (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
}

DisplayChoice choose_display() {
  std::vector<DisplayMiss> missed;
  std::string_view list = environment("QT_QPA_PLATFORM");
  if (list.empty()) {
    // A compositor is asked first wherever one is named, whatever the
    // session's type says (one started from a console has "tty"); only an
    // X11 session asks its X server first.
    const std::string_view session = environment("XDG_SESSION_TYPE");
    const bool compositorNamed = !environment("WAYLAND_DISPLAY").empty() || session == "wayland";
    const bool x11First = session == "x11";
    if (x11First)
      if (DisplayChoice x11 = choiceIfAnswers("xcb", missed); !x11.platform.empty())
        return x11;
    if (compositorNamed)
      if (DisplayChoice wayland = choiceIfAnswers("wayland", missed); !wayland.platform.empty())
        return wayland;
    if (!x11First)
      if (DisplayChoice x11 = choiceIfAnswers("xcb", missed); !x11.platform.empty())
        return x11;
    return noneChosen(std::move(missed));
  }
  // The entries in order, as Qt would try them.
  while (!list.empty()) {
    std::size_t end = list.find(';');
    std::string_view entry = list.substr(0, end);
    if (!entry.empty())
      if (DisplayChoice choice = choiceIfAnswers(entry, missed); !choice.platform.empty())
        return choice;
    if (end == std::string_view::npos)
      break;
    list.remove_prefix(end + 1);
  }
  return noneChosen(std::move(missed));
}

} // namespace platform
