// An HTTP/1.1 server on 127.0.0.1, plain or over TLS, for the tests of every
// module that fetches or downloads: routes that answer with a resource and
// the faults a test asks for (cuts at exact byte offsets, a slow or stalled
// body, ignored ranges, fixed statuses, no length, refused HEAD, redirects,
// validators honoured or ignored in If-Range, another resource after a cut,
// a Content-Range of the test's own), a few fixed routes, and a log of the
// requests with their headers. One listening thread and
// one thread per connection; every answer closes its connection. Needs
// OpenSSL (link OpenSSL::SSL); the certificates for TLS are made by the build
// (test_certs.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavro/platform/numbers.h"
#include "tavro/testsupport/wait.h"

namespace testsupport {

// One resource and how it is served.
struct FaultRoute {
  // How the body's end is told.
  enum class Framing {
    kLength,  // Content-Length
    kChunked, // chunked transfer coding, no length
    kClose,   // neither: the body ends when the connection closes
  };

  // The resource's bytes; with a status other than 200, the page sent.
  std::string body;
  // 200 serves the resource (206 for a range); any other status is sent
  // as it stands with body as its page, whatever was asked.
  int status = 200;
  // A Range "bytes=N-" gets 206 with a Content-Range, or 416 from the
  // resource's length on; false answers 200 from byte 0.
  bool ranges = true;
  Framing framing = Framing::kLength;
  // false answers HEAD with 405.
  bool head_allowed = true;
  // Absolute offsets into the resource: a GET whose body would pass the
  // first of them sends up to it (nothing when it is the request's start)
  // and closes the connection; each cut is used once, in order (cuts before
  // a request's start are dropped).
  std::deque<std::int64_t> cuts;
  // Every GET sends up to this absolute offset and then nothing more until
  // the client goes (-1: no stall).
  std::int64_t stall_at = -1;
  // > 0: the body goes in pieces of this many bytes with pause_ms between.
  std::size_t piece_bytes = 0;
  int pause_ms = 0;
  // Further header lines ("Name: value"), such as a 3xx's Location.
  std::vector<std::string> headers;
  // The resource's validators, sent with every answer of the route (HEAD,
  // 200, 206, 416) when not empty: the ETag value as it stands (quotes and
  // "W/" included) and the Last-Modified date.
  std::string etag;
  std::string last_modified;
  // A request with If-Range gets its range only when the value is the
  // strong etag (a weak one never matches) or equals last_modified, and the
  // whole resource with 200 otherwise; false serves the range whatever
  // If-Range says.
  bool honour_if_range = true;
  // Sent as the Content-Range of a 206 in place of the range's own (the
  // body stays the range's bytes).
  std::string content_range;
  // After the route's first cut, this route answers the path instead (the
  // resource changed on the server meanwhile).
  std::shared_ptr<const FaultRoute> then;
};

// One request as the server read it.
struct FaultRequest {
  std::string method;
  std::string path;  // without the query
  std::string query; // after "?", or ""
  std::string range; // the Range header, or ""
  std::string user_agent;
  // Every header line as sent: name and value (without the blanks around
  // it), in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::steady_clock::time_point at; // when it was read

  // The value of the first header of the name (compared ignoring case), or
  // "" when the request has none; has_header tells an empty one from none.
  std::string header(std::string_view name) const {
    const std::pair<std::string, std::string> *found = find_header(name);
    return found != nullptr ? found->second : "";
  }
  bool has_header(std::string_view name) const { return find_header(name) != nullptr; }

private:
  const std::pair<std::string, std::string> *find_header(std::string_view name) const {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (const auto &line : headers)
      if (std::equal(line.first.begin(), line.first.end(), name.begin(), name.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }))
        return &line;
    return nullptr;
  }
};

// TLS settings: PEM files of the certificate (with its chain) and its key.
struct FaultTls {
  std::string certificate;
  std::string key;
  // Offers TLS 1.1 and nothing newer.
  bool tls11_only = false;
};

class FaultServer {
public:
  // Besides the routes a test adds, these answer:
  //   /ok                 200 "hello"
  //   /redirect/N         302 to /redirect/N-1; /redirect/0 is 200 "arrived"
  //   /hang               reads the request and never answers
  //   /big/N              200 with N bytes of 'x' and a Content-Length
  //   /chunked/N          200 with N bytes of 'y', chunked, no length
  //   /echo-ua            200, the User-Agent header as the body
  //   /echo-referer       200, the Referer header or "(none)"
  //   /to/<scheme>        302 to "<scheme>://127.0.0.1/x"
  //   anything else       404 "missing"
  FaultServer() { start(); }
  // A server over TLS; port() is 0 when the certificate or key does not load.
  explicit FaultServer(const FaultTls &tls) {
    if (make_context(tls))
      start();
  }

  ~FaultServer() {
    stop_ = true;
    if (acceptor_.joinable())
      acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (std::thread &t : workers)
      t.join();
    if (listener_ >= 0)
      ::close(listener_);
    SSL_CTX_free(context_);
  }

  FaultServer(const FaultServer &) = delete;
  FaultServer &operator=(const FaultServer &) = delete;

  // 0 when the server could not start.
  int port() const { return port_; }
  std::string url(const std::string &path) const {
    return std::string(context_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           path;
  }

  // Answers the path (without query) with the route from now on.
  void route(const std::string &path, FaultRoute route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(route);
  }
  // Answers the path with 200 and the body from now on.
  void serve(const std::string &path, const std::string &body) {
    FaultRoute r;
    r.body = body;
    route(path, std::move(r));
  }

  // The requests read so far, in arrival order, and their number.
  std::vector<FaultRequest> log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  int requests() const { return requests_; }
  // TLS connections whose handshake completed.
  int handshakes() const { return handshakes_; }

private:
  // One accepted connection, plain or TLS.
  struct Conn {
    int fd = -1;
    SSL *ssl = nullptr;
  };

  void start() {
    listener_ = listen_on_loopback();
    if (listener_ >= 0)
      acceptor_ = std::thread([this] { accept_loop(); });
  }

  int listen_on_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      ::close(fd);
      return -1;
    }
    port_ = ntohs(addr.sin_port);
    return fd;
  }

  bool make_context(const FaultTls &tls) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr)
      return false;
    bool ok = SSL_CTX_use_certificate_chain_file(context, tls.certificate.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(context, tls.key.c_str(), SSL_FILETYPE_PEM) == 1;
    if (ok && tls.tls11_only) {
      // TLS 1.1 needs the lowest security level of OpenSSL 3.
      ok = SSL_CTX_set_min_proto_version(context, TLS1_1_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0") == 1;
    }
    if (!ok) {
      SSL_CTX_free(context);
      return false;
    }
    context_ = context;
    return true;
  }

  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  void serve_connection(int fd) {
    // A client that goes away must not end the test with SIGPIPE (TLS
    // writes cannot ask for MSG_NOSIGNAL): the signal stays pending on this
    // thread and the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Conn c{fd, nullptr};
    if (context_ != nullptr) {
      // A client that refuses the certificate closes the connection, which
      // ends the handshake; a silent one times out (after a limit that a
      // slow handshake never reaches).
      timeval limit{static_cast<time_t>(run_limit(std::chrono::seconds(5)).count() / 1000), 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      c.ssl = SSL_new(context_);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) != 1) {
        SSL_free(c.ssl);
        ::close(fd);
        ERR_clear_error();
        return;
      }
      ++handshakes_;
      timeval none{0, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    }
    std::string request;
    if (read_request(c, request)) {
      ++requests_;
      answer(c, request);
    }
    if (c.ssl != nullptr)
      SSL_free(c.ssl);
    ::close(fd);
    ERR_clear_error();
  }

  // Waits until the connection has bytes to read; false when the server
  // stops first.
  bool wait_readable(const Conn &c) {
    if (c.ssl != nullptr && SSL_pending(c.ssl) > 0)
      return true;
    while (!stop_) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0)
        return true;
    }
    return false;
  }

  static long receive(const Conn &c, char *buf, std::size_t n) {
    if (c.ssl != nullptr)
      return SSL_read(c.ssl, buf, static_cast<int>(n));
    return ::recv(c.fd, buf, n, 0);
  }

  // Sends everything; false when the peer went away. Not platform::write_all,
  // which retries on EINTR: SSL_write fails without setting errno.
  static bool send_all(const Conn &c, const char *data, std::size_t n) {
    std::size_t sent = 0;
    while (sent < n) {
      long k = c.ssl != nullptr ? SSL_write(c.ssl, data + sent, static_cast<int>(n - sent))
                                : ::send(c.fd, data + sent, n - sent, MSG_NOSIGNAL);
      if (k <= 0)
        return false;
      sent += static_cast<std::size_t>(k);
    }
    return true;
  }
  static bool send_all(const Conn &c, const std::string &data) {
    return send_all(c, data.data(), data.size());
  }

  // Reads until the end of the headers; false when the peer went away or
  // the server stops.
  bool read_request(const Conn &c, std::string &request) {
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(c))
        return false;
      long n = receive(c, buf, sizeof buf);
      if (n <= 0)
        return false;
      request.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits until the client closes the connection or the server stops.
  void wait_for_close(const Conn &c) {
    char buf[256];
    while (wait_readable(c))
      if (receive(c, buf, sizeof buf) <= 0)
        return;
  }

  // Ends the connection after exactly what was sent: no TLS close notice,
  // the client's side read to its end.
  void cut(const Conn &c) {
    ::shutdown(c.fd, SHUT_WR);
    wait_for_close(c);
  }

  static std::string header(const std::string &request, const std::string &name) {
    std::string key = "\r\n" + name + ": ";
    std::size_t at = request.find(key);
    if (at == std::string::npos)
      return "";
    at += key.size();
    return request.substr(at, request.find("\r\n", at) - at);
  }

  // The request's header lines after its first line, up to the blank line.
  static std::vector<std::pair<std::string, std::string>> header_lines(const std::string &request) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = request.find("\r\n");
    const std::size_t end = request.find("\r\n\r\n");
    while (at != std::string::npos && at < end) {
      at += 2;
      std::size_t next = request.find("\r\n", at);
      std::string line = request.substr(at, next - at);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::size_t from = line.find_first_not_of(" \t", colon + 1);
        std::size_t to = line.find_last_not_of(" \t");
        out.emplace_back(line.substr(0, colon),
                         from == std::string::npos ? "" : line.substr(from, to + 1 - from));
      }
      at = next;
    }
    return out;
  }

  // Whether an If-Range value names the route's current resource: its
  // entity tag when that is strong (a weak one never matches), or its date.
  static bool if_range_matches(const FaultRoute &route, const std::string &value) {
    if (value.empty() || value.rfind("W/", 0) == 0)
      return false;
    if (value.front() == '"')
      return value == route.etag;
    return !route.last_modified.empty() && value == route.last_modified;
  }

  static std::string reason(int status) {
    switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
    }
  }

  static std::string head(int status, const std::vector<std::string> &lines) {
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
    for (const std::string &line : lines)
      out += line + "\r\n";
    return out + "\r\n";
  }

  static std::string response(int status, const std::string &body, std::vector<std::string> lines = {}) {
    lines.push_back("Content-Length: " + std::to_string(body.size()));
    return head(status, lines) + body;
  }

  void answer(const Conn &c, const std::string &request) {
    FaultRequest r;
    std::size_t sp = request.find(' ');
    r.method = request.substr(0, sp);
    std::string target = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    std::size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    r.range = header(request, "Range");
    r.user_agent = header(request, "User-Agent");
    r.headers = header_lines(request);
    r.at = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    log_.push_back(r);
    auto found = routes_.find(r.path);
    if (found == routes_.end()) {
      lock.unlock();
      answer_fixed(c, r, request);
      return;
    }
    answer_route(c, r, found->second, lock);
  }

  // Serves a configured route; the lock (held on entry) guards its cuts.
  void answer_route(const Conn &c, const FaultRequest &r, FaultRoute &route,
                    std::unique_lock<std::mutex> &lock) {
    const bool is_head = r.method == "HEAD";
    if (is_head && !route.head_allowed) {
      lock.unlock();
      send_all(c, response(405, "", {}));
      return;
    }
    if (route.status != 200) {
      std::string page = route.body;
      std::vector<std::string> lines = route.headers;
      int status = route.status;
      lock.unlock();
      std::string full = response(status, page, lines);
      send_all(c, is_head ? full.substr(0, full.find("\r\n\r\n") + 4) : full);
      return;
    }
    const std::int64_t size = static_cast<std::int64_t>(route.body.size());
    std::int64_t from = 0;
    if (route.ranges && r.range.rfind("bytes=", 0) == 0 && r.range.back() == '-')
      platform::parse_int64(std::string_view(r.range).substr(6, r.range.size() - 7), from);
    // A range whose If-Range names another resource is not served.
    if (from > 0 && route.honour_if_range && r.has_header("If-Range") &&
        !if_range_matches(route, r.header("If-Range")))
      from = 0;
    std::vector<std::string> lines = route.headers;
    lines.push_back("Content-Type: application/octet-stream");
    lines.push_back("Accept-Ranges: bytes");
    if (!route.etag.empty())
      lines.push_back("ETag: " + route.etag);
    if (!route.last_modified.empty())
      lines.push_back("Last-Modified: " + route.last_modified);
    if (from >= size && from > 0) {
      lock.unlock();
      lines.push_back("Content-Range: bytes */" + std::to_string(size));
      send_all(c, response(416, "", lines));
      return;
    }
    int status = from > 0 ? 206 : 200;
    if (from > 0)
      lines.push_back("Content-Range: " + (route.content_range.empty()
                                               ? "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(size - 1) + "/" + std::to_string(size)
                                               : route.content_range));
    if (route.framing == FaultRoute::Framing::kLength)
      lines.push_back("Content-Length: " + std::to_string(size - from));
    else if (route.framing == FaultRoute::Framing::kChunked)
      lines.push_back("Transfer-Encoding: chunked");
    if (is_head) {
      lock.unlock();
      send_all(c, head(status, lines));
      return;
    }
    std::int64_t end = size;
    bool cut_here = false;
    while (!route.cuts.empty() && route.cuts.front() < from)
      route.cuts.pop_front();
    if (!route.cuts.empty() && route.cuts.front() < size) {
      end = route.cuts.front();
      route.cuts.pop_front();
      cut_here = true;
    }
    bool stall = route.stall_at >= from && route.stall_at < end;
    if (stall)
      end = route.stall_at;
    const std::string body =
        route.body.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from));
    const std::size_t piece = route.piece_bytes > 0 ? route.piece_bytes : body.size() + 1;
    const int pause_ms = route.pause_ms;
    const FaultRoute::Framing framing = route.framing;
    // The resource changes on the server once it has been cut.
    if (cut_here && route.then) {
      std::shared_ptr<const FaultRoute> next = route.then;
      route = *next;
    }
    lock.unlock();

    if (!send_all(c, head(status, lines)))
      return;
    for (std::size_t at = 0; at < body.size() && !stop_; at += piece) {
      if (at > 0 && pause_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      std::string part = body.substr(at, piece);
      if (framing == FaultRoute::Framing::kChunked)
        part = to_hex(part.size()) + "\r\n" + part + "\r\n";
      if (!send_all(c, part))
        return;
    }
    if (stall) {
      wait_for_close(c);
      return;
    }
    if (cut_here) {
      cut(c);
      return;
    }
    if (framing == FaultRoute::Framing::kChunked)
      send_all(c, "0\r\n\r\n");
    if (framing == FaultRoute::Framing::kClose || c.ssl == nullptr) {
      ::shutdown(c.fd, SHUT_WR);
      wait_for_close(c);
      return;
    }
    SSL_shutdown(c.ssl);
  }

  static std::string to_hex(std::size_t n) {
    std::string out;
    do {
      out.insert(out.begin(), "0123456789abcdef"[n & 15]);
      n >>= 4;
    } while (n != 0);
    return out;
  }

  void answer_fixed(const Conn &c, const FaultRequest &r, const std::string &request) {
    const std::string &path = r.path;
    auto number_after = [&](const std::string &prefix) { return std::stol(path.substr(prefix.size())); };
    if (path == "/ok") {
      send_all(c, response(200, "hello"));
    } else if (path.rfind("/redirect/", 0) == 0) {
      long n = number_after("/redirect/");
      if (n <= 0)
        send_all(c, response(200, "arrived"));
      else
        send_all(c, response(302, "", {"Location: /redirect/" + std::to_string(n - 1)}));
    } else if (path == "/hang") {
      wait_for_close(c);
    } else if (path.rfind("/big/", 0) == 0) {
      send_all(c, response(200, std::string(static_cast<std::size_t>(number_after("/big/")), 'x')));
    } else if (path.rfind("/chunked/", 0) == 0) {
      long n = number_after("/chunked/");
      std::string out = head(200, {"Transfer-Encoding: chunked"});
      for (long left = n; left > 0; left -= 1000) {
        long part = left < 1000 ? left : 1000;
        out += to_hex(static_cast<std::size_t>(part)) + "\r\n" +
               std::string(static_cast<std::size_t>(part), 'y') + "\r\n";
      }
      send_all(c, out + "0\r\n\r\n");
    } else if (path == "/echo-ua") {
      send_all(c, response(200, r.user_agent));
    } else if (path == "/echo-referer") {
      std::string referer = header(request, "Referer");
      send_all(c, response(200, referer.empty() ? "(none)" : referer));
    } else if (path.rfind("/to/", 0) == 0) {
      send_all(c, response(302, "", {"Location: " + path.substr(4) + "://127.0.0.1/x"}));
    } else {
      send_all(c, response(404, "missing"));
    }
  }

  SSL_CTX *context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> handshakes_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::map<std::string, FaultRoute> routes_;
  std::vector<FaultRequest> log_;
};

} // namespace testsupport
