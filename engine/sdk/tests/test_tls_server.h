// A TLS server on 127.0.0.1 with a freshly made self-signed certificate for
// 127.0.0.1, for the tests that https refuses a peer no trusted CA vouches
// for. It answers every completed handshake with 200 "hello".
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "test_loopback.h"

// Builds its key, certificate and SSL context, then a listening socket, then one thread that
// handles connections one after another. When any step fails, no thread is started and port()
// stays 0, so a test can check port() before it connects.
class TestTlsServer {
public:
  TestTlsServer() {
    if (!make_context())
      return;
    listener_ = listen_on_loopback(4, &port_);
    if (listener_ < 0)
      return;
    thread_ = std::thread([this] { serve(); });
  }

  // Setting stop_ makes accept_until_stopped return -1 within one 50 ms poll. A connection that is
  // still being handled can hold up the join for up to its 5 s receive limit.
  ~TestTlsServer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      ::close(listener_);
    SSL_CTX_free(context_);
  }

  TestTlsServer(const TestTlsServer &) = delete;
  TestTlsServer &operator=(const TestTlsServer &) = delete;

  int port() const { return port_; }
  std::string url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Connections whose handshake completed.
  int handshakes() const { return handshakes_; }

private:
  bool make_context() {
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    if (ok) {
      // Version value 2 encodes an X.509 v3 certificate, which the subjectAltName extension added
      // below needs.
      X509_set_version(cert, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      // Valid from one hour before now to one hour after, so a client refuses it only because no
      // trusted CA issued it, not because of its dates.
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
      X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
      X509_NAME *name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"),
                                 -1, -1, 0);
      X509_set_issuer_name(cert, name);
      X509_set_pubkey(cert, key);
      X509V3_CTX v3;
      X509V3_set_ctx_nodb(&v3);
      // The same certificate is passed as both issuer and subject, as for a self-signed
      // certificate.
      X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
      X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
      ok = san != nullptr && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
      X509_EXTENSION_free(san);
    }
    if (ok) {
      context_ = SSL_CTX_new(TLS_server_method());
      ok = context_ != nullptr && SSL_CTX_use_certificate(context_, cert) == 1 &&
           SSL_CTX_use_PrivateKey(context_, key) == 1;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
  }

  // A single thread serves clients in turn, so a second client waits in the backlog of 4 until the
  // previous connection is closed.
  void serve() {
    for (int fd; (fd = accept_until_stopped(listener_, stop_)) >= 0;) {
      // The client closes the connection when it refuses the certificate,
      // which ends the handshake here; a silent client times out.
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL *ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buf[4096];
        // Reads at most one buffer of the request and ignores its content, so every path gets the
        // same answer.
        SSL_read(ssl, buf, sizeof buf);
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        // The size minus 1 leaves the array's terminating NUL off the wire.
        SSL_write(ssl, kAnswer, sizeof kAnswer - 1);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  SSL_CTX *context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};
