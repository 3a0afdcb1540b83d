// The WM_COPYDATA stand-in on Unix domain sockets.
#include "tavro/platform/copydata.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "tavro/platform/errors.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/platform/write_all.h"

namespace platform {

using namespace std::literals;

// The listening socket and the path of its socket file, which copydata_close_listener removes
// again.
struct CopyDataListener {
  UniqueFd fd;
  std::string path;
};

// One accepted connection and the bytes of its current record received so far: copydata_read adds
// to them across calls until the record is whole.
struct CopyDataPeer {
  UniqueFd fd;
  std::vector<std::uint8_t> received;
};

namespace {

// Each record starts with two little-endian words: the role at offset 0 and the data's size at
// offset 4.
constexpr std::size_t kHeaderSize = 8;

// Little-endian: 0x01020304 is written as the bytes 04 03 02 01, and get_word reads it back the
// same way.
void put_word(std::uint8_t *out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_word(const std::uint8_t *in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

// The socket address of a window class; false (with the error) when the
// class is no plain name or the path does not fit.
std::uint32_t socket_address(std::u16string_view window_class, sockaddr_un &address, std::string &path) {
  // Only a plain name is taken, so the socket stays one entry in the runtime folder; the sv
  // literal keeps the NUL, so both '/' and '\0' are looked for.
  if (window_class.empty() || window_class == u"." || window_class == u".." ||
      window_class.find_first_of(u"/\0"sv) != std::u16string_view::npos)
    return kErrorInvalidParameter;
  std::string folder;
  if (!runtime_folder(folder))
    return get_last_error();
  path = folder + "/" + utf16_to_utf8(window_class);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must leave room in sun_path for its terminating NUL, which the memcpy below copies
  // with it.
  if (path.size() >= sizeof address.sun_path)
    return kErrorFilenameExcedRange;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return kErrorSuccess;
}

// MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE.
bool send_all(int fd, const std::uint8_t *data, std::size_t size) {
  return write_all(data, size,
                   [fd](const char *p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); }) == 0;
}

} // namespace

// Sends one record (header, then data) and blocks until the receiver's four-byte reply arrives;
// the reply is stored only on success.
std::uint32_t copydata_send(std::u16string_view window_class, std::uint32_t role, const void *data,
                            std::uint32_t size, std::int32_t *reply) noexcept {
  // Empty data may be null only when size is 0.
  if (reply == nullptr || (data == nullptr && size != 0))
    return kErrorInvalidParameter;
  try {
    sockaddr_un address;
    std::string path;
    if (std::uint32_t e = socket_address(window_class, address, path))
      return e;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
      return error_from_errno(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
      // No socket, or one nobody listens on: there is no target window.
      return errno == ENOENT || errno == ECONNREFUSED ? kErrorFileNotFound : error_from_errno(errno);
    }
    std::uint8_t header[kHeaderSize];
    put_word(header, role);
    put_word(header + 4, size);
    // A receiver that refuses the record may close before it is all sent;
    // its reply is read all the same.
    if (send_all(fd.get(), header, sizeof header))
      send_all(fd.get(), static_cast<const std::uint8_t *>(data), size);
    std::uint8_t answer[4];
    std::size_t got = 0;
    // recv may return fewer than four bytes, so it is called again until all four have come; EINTR
    // retries, and end of stream or an error stops the loop.
    while (got < sizeof answer) {
      ssize_t n = ::recv(fd.get(), answer + got, sizeof answer - got, 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof answer)
      return kErrorBrokenPipe;
    *reply = static_cast<std::int32_t>(get_word(answer));
    return kErrorSuccess;
  } catch (const std::bad_alloc &) {
    return kErrorNotEnoughMemory;
  }
}

std::uint32_t copydata_listen(std::u16string_view window_class, CopyDataListener **out) noexcept {
  if (out == nullptr)
    return kErrorInvalidParameter;
  *out = nullptr;
  try {
    sockaddr_un address;
    std::string path;
    if (std::uint32_t e = socket_address(window_class, address, path))
      return e;
    // Non-blocking, so a caller can poll copydata_listener_fd and call copydata_accept only when a
    // connection waits.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
      return error_from_errno(errno);
    ::unlink(path.c_str());
    // The unlink just before this clears a socket file left at the path, which would otherwise
    // make bind fail.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0)
      return error_from_errno(errno);
    *out = new CopyDataListener{std::move(fd), std::move(path)};
    return kErrorSuccess;
  } catch (const std::bad_alloc &) {
    return kErrorNotEnoughMemory;
  }
}

void copydata_close_listener(CopyDataListener *listener) noexcept {
  if (listener == nullptr)
    return;
  ::unlink(listener->path.c_str());
  delete listener;
}

int copydata_listener_fd(const CopyDataListener *listener) noexcept { return listener->fd.get(); }

// Skips, without returning, any connection whose peer runs under another user id or whose
// credentials cannot be read; null only when accept itself fails.
CopyDataPeer *copydata_accept(CopyDataListener *listener) noexcept {
  while (true) {
    UniqueFd fd(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return nullptr;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid())
      continue;
    // Not made (no memory): the descriptor closes with fd.
    return new (std::nothrow) CopyDataPeer{std::move(fd), {}};
  }
}

int copydata_peer_fd(const CopyDataPeer *peer) noexcept { return peer->fd.get(); }

// Reads without blocking: first the header, then exactly the size it names, so bytes of a
// following record are never taken.
CopyDataStatus copydata_read(CopyDataPeer *peer, CopyDataRecord &record) noexcept {
  try {
    while (true) {
      std::size_t want = kHeaderSize;
      if (peer->received.size() >= kHeaderSize) {
        std::uint32_t size = get_word(peer->received.data() + 4);
        // A size over kCopyDataMaxSize is answered with reply 0 before any of its data is read.
        if (size > kCopyDataMaxSize) {
          copydata_reply(peer, 0);
          return CopyDataStatus::kRefused;
        }
        // With size 5, want becomes 13, and the record is complete once 13 bytes are held.
        want = kHeaderSize + size;
        if (peer->received.size() == want) {
          record.role = get_word(peer->received.data());
          record.data.assign(peer->received.begin() + kHeaderSize, peer->received.end());
          return CopyDataStatus::kComplete;
        }
      }
      std::size_t have = peer->received.size();
      // The buffer is grown to the full want so recv can write straight into it, then shrunk to
      // what actually arrived.
      peer->received.resize(want);
      ssize_t n = ::recv(peer->fd.get(), peer->received.data() + have, want - have, MSG_DONTWAIT);
      peer->received.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n > 0)
        continue;
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return CopyDataStatus::kPending;
      // recv returning 0 means the sender closed before the record was whole.
      return CopyDataStatus::kClosed;
    }
  } catch (const std::bad_alloc &) {
    return CopyDataStatus::kClosed;
  }
}

// A failed send is ignored; the sender then sees a broken pipe from copydata_send.
void copydata_reply(CopyDataPeer *peer, std::int32_t reply) noexcept {
  std::uint8_t answer[4];
  put_word(answer, static_cast<std::uint32_t>(reply));
  send_all(peer->fd.get(), answer, sizeof answer);
}

void copydata_close_peer(CopyDataPeer *peer) noexcept { delete peer; }

} // namespace platform
