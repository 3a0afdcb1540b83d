// libcurl's global initialisation and the product's transfer options.
#include "tavro/net/curl_policy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <string>

#include "tavro/net/curl_library.h"
#include "tavro/platform/file.h"

namespace net {

namespace {

std::once_flag g_curl_once;
std::atomic<bool> g_exiting{false};

// The running workers. Never destroyed: a worker may end after the exit's
// wait gave up.
struct Workers {
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;
};
Workers &workers() {
  static Workers *all = new Workers;
  return *all;
}

void wait_for_workers() {
  g_exiting = true;
  Workers &w = workers();
  std::unique_lock<std::mutex> lock(w.lock);
  w.ended.wait_for(lock, std::chrono::seconds(5), [&] { return w.running == 0; });
}

// Adds the extra file's certificates to the connection's trust store, which
// libcurl has filled with the system's already.
CURLcode add_extra_authorities(CURL *, void *ssl_context, void *user) {
  const auto *policy = static_cast<const CurlPolicy *>(user);
  std::string pem;
  // Certificate files are small; anything larger is not one.
  if (!platform::file_read_regular(policy->extra_ca_file.c_str(), pem) || pem.size() > (1u << 20))
    return CURLE_SSL_CACERT_BADFILE;
  // Set only by curl_apply_policy, which needs the library; without
  // OpenSSL under libcurl there is no store to add to.
  if (curl_library()->ssl_ctx_cert_store == nullptr)
    return CURLE_SSL_CACERT_BADFILE;
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr)
    return CURLE_OUT_OF_MEMORY;
  X509_STORE *store = curl_library()->ssl_ctx_cert_store(static_cast<SSL_CTX *>(ssl_context));
  int added = 0;
  while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1)
      ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

} // namespace

bool curl_initialize() noexcept {
  try {
    // A failure throws out of call_once, which then stays open for the next
    // caller.
    std::call_once(g_curl_once, [] {
      const CurlLibrary *curl = curl_library();
      if (curl == nullptr || curl->global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        throw std::runtime_error("curl_global_init");
      curl->version_info(CURLVERSION_FOURTH);
      // Registered after OpenSSL's own clean-up, so it runs before it.
      std::atexit(wait_for_workers);
    });
    return true;
  } catch (...) {
    return false;
  }
}

CurlWorker::CurlWorker() : counted_(true) {
  std::lock_guard<std::mutex> lock(workers().lock);
  ++workers().running;
}

CurlWorker::~CurlWorker() {
  if (!counted_)
    return;
  OPENSSL_thread_stop();
  Workers &w = workers();
  std::lock_guard<std::mutex> lock(w.lock);
  --w.running;
  w.ended.notify_all();
}

bool curl_exiting() noexcept { return g_exiting; }

CURLcode curl_apply_policy(CURL *handle, const CurlPolicy &policy) {
  const CurlLibrary *curl = curl_library();
  if (curl == nullptr)
    return CURLE_FAILED_INIT;
  struct Option {
    CURLoption option;
    long value;
  };
  const Option numbers[] = {
      {CURLOPT_NOSIGNAL, 1L},
      {CURLOPT_FOLLOWLOCATION, 1L},
      {CURLOPT_MAXREDIRS, policy.max_redirects},
      {CURLOPT_SSL_VERIFYPEER, 1L},
      {CURLOPT_SSL_VERIFYHOST, 2L},
      {CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)},
      {CURLOPT_PROXY_SSL_VERIFYPEER, 1L},
      {CURLOPT_PROXY_SSL_VERIFYHOST, 2L},
      {CURLOPT_CONNECTTIMEOUT_MS, policy.connect_timeout_ms},
      {CURLOPT_LOW_SPEED_LIMIT, policy.low_speed_bytes},
      {CURLOPT_LOW_SPEED_TIME, policy.low_speed_seconds},
  };
  for (const Option &o : numbers)
    if (CURLcode rc = curl->easy_setopt(handle, o.option, o.value); rc != CURLE_OK)
      return rc;
  if (CURLcode rc = curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, policy.protocols); rc != CURLE_OK)
    return rc;
  if (CURLcode rc = curl->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, policy.redirect_protocols);
      rc != CURLE_OK)
    return rc;
  if (policy.extra_ca_file.empty())
    return CURLE_OK;
  if (CURLcode rc = curl->easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities);
      rc != CURLE_OK)
    return rc;
  return curl->easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &policy);
}

} // namespace net
