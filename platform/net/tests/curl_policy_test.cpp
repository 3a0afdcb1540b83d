// The transfer options: verified TLS 1.2 or newer against the system's CAs
// and an extra CA file, only the protocols named.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tavro/net/curl_library.h"
#include "tavro/net/curl_policy.h"
#include "tavro/platform/errors.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/test_certs.h"
#include "tavro/testsupport/wait.h"

namespace {

using testsupport::FaultServer;

// GETs the URL under the policy; the libcurl code and the body.
CURLcode fetch(const std::string &url, const net::CurlPolicy &policy, std::string &body) {
  body.clear();
  CURL *handle = curl_easy_init();
  EXPECT_EQ(net::curl_apply_policy(handle, policy), CURLE_OK);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION, +[](char *data, std::size_t size, std::size_t n, void *user) {
        static_cast<std::string *>(user)->append(data, size * n);
        return size * n;
      });
  CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return code;
}

TEST(CurlPolicy, PeersProtocolsAndVersions) {
  ASSERT_TRUE(net::curl_initialize());
  ASSERT_TRUE(net::curl_initialize()) << "once is enough, and a second call says so";
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("no-cert.pem"), "not a certificate");
  FaultServer trusted(testsupport::test_tls("server"));
  FaultServer old(testsupport::test_tls("server", true));
  FaultServer plain;
  ASSERT_NE(trusted.port(), 0);
  ASSERT_NE(old.port(), 0);
  struct Case {
    const char *why;
    std::string url;
    std::string extraCa;
    CURLcode code;
  } cases[] = {
      {"the tests' CA is none of the system's", trusted.url("/ok"), "", CURLE_PEER_FAILED_VERIFICATION},
      {"an extra CA file adds it", trusted.url("/ok"), testsupport::test_cert("ca"), CURLE_OK},
      // A file that adds none leaves the system's authorities alone: the
      // connection fails on the certificate, not on the file.
      {"a file without certificates adds none", trusted.url("/ok"), dir.file("no-cert.pem"),
       CURLE_PEER_FAILED_VERIFICATION},
      {"so does a missing file", trusted.url("/ok"), dir.file("missing.pem"), CURLE_PEER_FAILED_VERIFICATION},
      {"and a folder", trusted.url("/ok"), dir.path().string(), CURLE_PEER_FAILED_VERIFICATION},
      {"TLS 1.1 is too old", old.url("/ok"), testsupport::test_cert("ca"), CURLE_SSL_CONNECT_ERROR},
      {"plain http is not spoken", plain.url("/ok"), "", CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const Case &c : cases) {
    net::CurlPolicy policy;
    policy.extra_ca_file = c.extraCa;
    std::string body;
    EXPECT_EQ(fetch(c.url, policy, body), c.code) << c.why;
    EXPECT_EQ(body, c.code == CURLE_OK ? "hello" : "") << c.why;
  }
  EXPECT_EQ(old.handshakes(), 0);
  EXPECT_EQ(plain.requests(), 0);
}

// What keeps a file from adding authorities, and the words for it: a file
// that is not regular is named by its kind without being opened, one past
// 1 MiB by its size without being read; a file its user may not read, as
// another user than root.
TEST(CurlPolicy, CheckCaFile) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("no-cert.pem"), "not a certificate");
  const std::string ca = testsupport::read_file(testsupport::test_cert("ca"));
  testsupport::write_file(dir.file("ca-and-more.pem"), "comment\n" + ca + "trailer\n");
  constexpr std::size_t kMiB = 1024 * 1024;
  testsupport::write_file(dir.file("one-mib.pem"), ca + std::string(kMiB - ca.size(), '#'));
  testsupport::write_file(dir.file("past-one-mib.pem"), ca + std::string(kMiB + 1 - ca.size(), '#'));
  ASSERT_EQ(::mkfifo(dir.file("fifo.pem").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.file("fifo.pem").c_str(), dir.file("link-to-fifo.pem").c_str()), 0);
  const struct {
    const char *why;
    std::string path;
    net::CaFileFault fault;
    std::string reason;
  } cases[] = {
      {"the tests' CA", testsupport::test_cert("ca"), net::CaFileFault::kNone, ""},
      {"a certificate among other text", dir.file("ca-and-more.pem"), net::CaFileFault::kNone, ""},
      {"a missing file", dir.file("missing.pem"), net::CaFileFault::kMissing, "it does not exist"},
      {"a missing folder", dir.file("none/ca.pem"), net::CaFileFault::kMissing, "it does not exist"},
      {"a folder", dir.path().string(), net::CaFileFault::kUnreadable, "it cannot be read: it is a folder"},
      {"a named pipe", dir.file("fifo.pem"), net::CaFileFault::kUnreadable,
       "it cannot be read: it is a named pipe"},
      {"a link to a named pipe", dir.file("link-to-fifo.pem"), net::CaFileFault::kUnreadable,
       "it cannot be read: it is a named pipe"},
      {"a device", "/dev/zero", net::CaFileFault::kUnreadable, "it cannot be read: it is a character device"},
      {"a certificate in 1 MiB", dir.file("one-mib.pem"), net::CaFileFault::kNone, ""},
      {"a certificate in a byte more", dir.file("past-one-mib.pem"), net::CaFileFault::kUnreadable,
       "it cannot be read: it is larger than 1 MiB"},
      {"text without a certificate", dir.file("no-cert.pem"), net::CaFileFault::kNoCertificate,
       "it holds no certificate"},
  };
  for (const auto &c : cases) {
    std::string reason = "stale";
    EXPECT_EQ(net::check_ca_file(c.path, &reason), c.fault) << c.why;
    EXPECT_EQ(reason, c.reason) << c.why;
  }
  TAVRO_REQUIRE(::geteuid() == 0, "root (to read as another user)");
  const std::string unreadable = dir.file("unreadable.pem");
  testsupport::write_file(unreadable, testsupport::read_file(testsupport::test_cert("ca")));
  ASSERT_EQ(::chmod(unreadable.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_TRUE(testsupport::run_as_nobody([&] {
    std::string reason;
    return net::check_ca_file(unreadable, &reason) == net::CaFileFault::kUnreadable &&
           reason == "it cannot be read: " + platform::system_error_reason(platform::kErrorAccessDenied);
  }));
}

// The library loaded at first use is the one the process links (not a
// second copy with a global state of its own), loaded once.
TEST(CurlLibrary, IsTheLinkedLibraryLoadedOnce) {
  const net::CurlLibrary *curl = net::curl_library();
  ASSERT_NE(curl, nullptr);
  EXPECT_EQ(net::curl_library(), curl);
  EXPECT_EQ(curl->easy_init, &curl_easy_init);
  EXPECT_EQ(curl->easy_perform, &curl_easy_perform);
  EXPECT_EQ(curl->ssl_ctx_cert_store, &SSL_CTX_get_cert_store) << "found among libcurl's own libraries";
  EXPECT_STREQ(net::curl_error_text(CURLE_FILESIZE_EXCEEDED), curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
}

// A process that exits while a worker's transfer waits on a server first
// tells the transfer to end and waits for the worker, so OpenSSL never
// cleans up under an open connection (LeakSanitizer would report its state).
TEST(CurlWorker, ExitEndsAndWaitsForAnOpenTransfer) {
  testsupport::TempDir dir;
  const std::string marker = dir.file("ended");
  EXPECT_EXIT(
      {
        FaultServer server(testsupport::test_tls("server"));
        if (!net::curl_initialize())
          std::_Exit(3);
        std::thread([worker = net::CurlWorker(), url = server.url("/hang"), marker]() mutable {
          net::CurlWorker ending = std::move(worker);
          net::CurlPolicy policy;
          policy.extra_ca_file = testsupport::test_cert("ca");
          CURL *handle = curl_easy_init();
          net::curl_apply_policy(handle, policy);
          curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
          curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
          curl_easy_setopt(
              handle, CURLOPT_XFERINFOFUNCTION, +[](void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
                return net::curl_exiting() ? 1 : 0;
              });
          CURLcode code = curl_easy_perform(handle);
          curl_easy_cleanup(handle);
          testsupport::write_file(marker, std::to_string(code));
        }).detach();
        const testsupport::Deadline deadline(std::chrono::seconds(20));
        while (server.requests() == 0) {
          if (deadline.passed())
            std::_Exit(4);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(testsupport::read_file(marker), std::to_string(CURLE_ABORTED_BY_CALLBACK));
}

} // namespace
