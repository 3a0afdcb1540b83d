// A small HTTP/1.1 server on 127.0.0.1 for the fetch tests: one listening
// thread and one thread per connection, fixed routes, "Connection: close".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavro/platform/numbers.h"
#include "test_loopback.h"

class TestHttpServer {
public:
  // Routes:
  //   /ok                 200 "hello"
  //   /missing            404
  //   /redirect/N         302 to /redirect/N-1; /redirect/0 is 200 "arrived"
  //   /hang               reads the request and never answers
  //   /big/N              200 with N bytes of 'x' and a Content-Length
  //   /chunked/N          200 with N bytes of 'y', chunked, no length
  //   /echo-ua            200, the User-Agent header as the body
  //   /echo-referer       200, the Referer header or "(none)"
  //   /to/<scheme>        302 to "<scheme>://127.0.0.1/x"
  // and the routes a test adds with serve().
  TestHttpServer() {
    listener_ = listen_on_loopback(16, &port_);
    if (listener_ >= 0)
      acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~TestHttpServer() {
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
  }

  TestHttpServer(const TestHttpServer &) = delete;
  TestHttpServer &operator=(const TestHttpServer &) = delete;

  int port() const { return port_; }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

  // Answers the path with 200 and the body from now on.
  void serve(const std::string &path, const std::string &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[path] = body;
  }

private:
  void accept_loop() {
    for (int fd; (fd = accept_until_stopped(listener_, stop_)) >= 0;) {
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until the end of the headers; false when the peer went away or
  // the server stops.
  bool read_request(int fd, std::string *request) {
    char buf[4096];
    while (request->find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (stop_)
        return false;
      if (::poll(&p, 1, 50) <= 0)
        continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        return false;
      request->append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  static std::string header(const std::string &request, const std::string &name) {
    std::string key = "\r\n" + name + ": ";
    std::size_t at = request.find(key);
    if (at == std::string::npos)
      return "";
    at += key.size();
    return request.substr(at, request.find("\r\n", at) - at);
  }

  static void send_all(int fd, const std::string &data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      sent += static_cast<std::size_t>(n);
    }
  }

  static std::string response(int status, const std::string &reason, const std::string &body,
                              const std::string &extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra +
           "\r\n" + body;
  }

  // Waits until the client closes the connection or the server stops.
  void wait_for_close(int fd) {
    char buf[256];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      if (::recv(fd, buf, sizeof buf, 0) <= 0)
        return;
    }
  }

  void serve(int fd) {
    std::string request;
    if (read_request(fd, &request)) {
      ++requests_;
      std::size_t sp = request.find(' ');
      std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
      answer(fd, path, request);
    }
    ::close(fd);
  }

  void answer(int fd, const std::string &path, const std::string &request) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto added = bodies_.find(path);
      if (added != bodies_.end()) {
        std::string body = added->second;
        lock.unlock();
        send_all(fd, response(200, "OK", body));
        return;
      }
    }
    auto number_after = [&](const std::string &prefix) { return std::stol(path.substr(prefix.size())); };
    if (path == "/ok") {
      send_all(fd, response(200, "OK", "hello"));
    } else if (path.rfind("/redirect/", 0) == 0) {
      long n = number_after("/redirect/");
      if (n <= 0)
        send_all(fd, response(200, "OK", "arrived"));
      else
        send_all(fd, response(302, "Found", "", "Location: /redirect/" + std::to_string(n - 1) + "\r\n"));
    } else if (path == "/hang") {
      wait_for_close(fd);
    } else if (path.rfind("/big/", 0) == 0) {
      send_all(fd, response(200, "OK", std::string(static_cast<std::size_t>(number_after("/big/")), 'x')));
    } else if (path.rfind("/chunked/", 0) == 0) {
      long n = number_after("/chunked/");
      std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      for (long left = n; left > 0; left -= 1000) {
        long part = left < 1000 ? left : 1000;
        char size[16];
        platform::c_snprintf(size, sizeof size, "%lx\r\n", part);
        out += size + std::string(static_cast<std::size_t>(part), 'y') + "\r\n";
      }
      send_all(fd, out + "0\r\n\r\n");
    } else if (path == "/echo-ua") {
      send_all(fd, response(200, "OK", header(request, "User-Agent")));
    } else if (path == "/echo-referer") {
      std::string r = header(request, "Referer");
      send_all(fd, response(200, "OK", r.empty() ? "(none)" : r));
    } else if (path.rfind("/to/", 0) == 0) {
      send_all(fd, response(302, "Found", "", "Location: " + path.substr(4) + "://127.0.0.1/x\r\n"));
    } else {
      send_all(fd, response(404, "Not Found", "missing"));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::map<std::string, std::string> bodies_;
};
