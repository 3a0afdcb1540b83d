// The tests' relays in front of a display's server (display_environment.h):
// what they count, and the sockets they listen on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/xvfb.h"

namespace {

// The TCP port of an X display on 127.0.0.1 ("127.0.0.1:N"): 6000 + N.
int portOf(const std::string &display) { return 6000 + std::stoi(display.substr(display.find(':') + 1)); }

// A client's connection to the X display on 127.0.0.1; -1 when it cannot
// be made.
int connectTo(const std::string &display) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(portOf(display)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end closed the connection: a read sees the end of the
// stream within 20 s (stretched; only a hang takes that long).
bool closedByTheOtherEnd(int fd) {
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, static_cast<int>(testsupport::run_limit(std::chrono::seconds(20)).count())) != 1)
    return false;
  char byte;
  return ::read(fd, &byte, 1) <= 0;
}

// A socket file nobody listens on, as a server that ended without removing
// it leaves.
void leaveStaleSocket(const std::string &path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);
}

// A connection the relay is to pass on whose server it cannot reach is
// the test's own fault, counted apart from one the relay closes by its
// fate: closed() stays as it was, and the relay reports the server
// unreachable, with why. (A relay counted both as closed, so that a check
// that found no display because the test's own server could not be
// reached read as "Qt's connection was closed".)
TEST(Relay, CountsAConnectionItCannotPassOnApartFromOneItCloses) {
  enum class Server { kListening, kGone, kStale };
  struct Case {
    const char *why;
    Server server;
    int passed; // the connections the relay passes on before it closes the others
    std::size_t relaying;
    std::size_t closed;
    std::size_t unreachable;
    std::string fault;
  } cases[] = {
      {"a server there: relayed", Server::kListening, 1, 1, 0, 0, ""},
      {"the server gone when the connection comes", Server::kGone, 1, 0, 0, 1,
       "the test's X server behind the relay could not be reached (1 time: No such file or directory)"},
      {"... its socket left behind", Server::kStale, 1, 0, 0, 1,
       "the test's X server behind the relay could not be reached (1 time: Connection refused)"},
      {"a server there, and the connection closed by its fate", Server::kListening, 0, 0, 1, 0, ""},
      {"the server gone, and the connection closed by its fate first", Server::kGone, 0, 0, 1, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::SocketDir folder;
    const std::string path = folder.file("X0");
    std::optional<testsupport::ListeningSocket> server(std::in_place, folder, "X0");
    ASSERT_FALSE(server->display().empty());
    testsupport::VanishingDisplay relay(path, c.passed);
    ASSERT_FALSE(relay.display().empty()) << "no socket for the relay";
    if (c.server != Server::kListening) {
      server.reset();
      if (c.server == Server::kStale)
        leaveStaleSocket(path);
    }
    const int client = connectTo(relay.display());
    ASSERT_GE(client, 0) << std::strerror(errno);
    if (c.relaying > 0) {
      EXPECT_TRUE(testsupport::eventually([&] { return relay.relaying() == c.relaying; }));
      EXPECT_EQ(server->acceptWaiting(), 1u) << "the server got the connection";
    } else {
      EXPECT_TRUE(closedByTheOtherEnd(client)) << "the relay closed the connection";
    }
    EXPECT_EQ(relay.relaying(), c.relaying);
    EXPECT_EQ(relay.closed(), c.closed);
    EXPECT_EQ(relay.unreachable(), c.unreachable);
    EXPECT_EQ(relay.fault(), c.fault);
    ::close(client);
  }
}

// An X server can be left without its socket file while it runs: a server
// that ends closes its sockets and only then removes the file of its
// number, and a server started meanwhile takes that number (the first free
// one) and makes its file, which the other then removes. Tests start and
// end servers all the time, and on a busy machine a server that ends may
// wait long between the two. libxcb reaches such a server by its abstract
// socket first, and so does a relay in front of it: the connection is
// passed on, and the server answers it (a relay that reached the server by
// its file found nothing there, and the start it was relaying ran without
// the display).
TEST(Relay, ReachesAnXServerThatLostItsSocketFile) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::VanishingDisplay relay(server.socketAddress(), 1);
  ASSERT_FALSE(relay.display().empty()) << "no socket for the relay";
  // What the end of a server that had the number before does.
  ASSERT_EQ(::unlink(server.socketPath().c_str()), 0) << std::strerror(errno);
  const int client = connectTo(relay.display());
  ASSERT_GE(client, 0) << std::strerror(errno);
  // The start of an X connection: little-endian, protocol 11.0, no
  // authorisation; the server's first byte says 1 for "accepted".
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(::send(client, setup, sizeof setup, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof setup));
  pollfd wait{client, POLLIN, 0};
  unsigned char answer = 0;
  ASSERT_EQ(::poll(&wait, 1, static_cast<int>(testsupport::run_limit(std::chrono::seconds(20)).count())), 1)
      << "no answer through the relay";
  EXPECT_EQ(::read(client, &answer, 1), 1);
  EXPECT_EQ(answer, 1) << "the X server accepted the connection passed on";
  EXPECT_EQ(relay.relaying(), 1u);
  EXPECT_EQ(relay.fault(), "");
  EXPECT_EQ(relay.closed(), 0u);
  EXPECT_EQ(server.fault(), "") << "the test's server is reached where its clients reach it";
  ::close(client);
}

// A relay's X display listens on a TCP port the kernel chooses, its number
// the port - 6000: two at once never share one, and a port a closed
// connection keeps waiting (TIME_WAIT, a minute) never stops the next
// relay from listening. Each relay here closes its connection first, so
// that its port waits; 300 in a row (the relays took the first free of 100
// fixed ports, and ran out).
TEST(Relay, ListensOnAPortTheKernelChooses) {
  testsupport::SocketDir folder;
  testsupport::ListeningSocket server(folder, "X0");
  testsupport::VanishingDisplay beside(folder.file("X0"), 0);
  ASSERT_FALSE(beside.display().empty());
  for (int n = 1; n <= 300; ++n) {
    SCOPED_TRACE("relay " + std::to_string(n));
    testsupport::VanishingDisplay relay(folder.file("X0"), 0);
    ASSERT_FALSE(relay.display().empty()) << "no socket for the relay";
    ASSERT_NE(relay.display(), beside.display()) << "two relays at once share a port";
    const int client = connectTo(relay.display());
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_TRUE(closedByTheOtherEnd(client));
    ::close(client);
    ASSERT_EQ(relay.closed(), 1u);
  }
}

} // namespace
