// libcurl's global initialisation and the product's transfer options.
#include "tavro/net/curl_policy.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "tavro/net/curl_library.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"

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

// Certificate files are small; anything larger is not one.
constexpr std::size_t kMaxCaFileBytes = 1u << 20;

// Sets *reason to "it cannot be read: " and why, when reason is given.
CaFileFault unreadable(std::string *reason, const std::string &why) {
  if (reason != nullptr)
    *reason = "it cannot be read: " + why;
  return CaFileFault::kUnreadable;
}

// The file's certificates, each passed to add (which takes no ownership);
// their number, or the fault that kept them out. Only a regular file of at
// most kMaxCaFileBytes is read, and no more than that of it: its size is
// taken from the opened file, not from what reading it gives.
template <typename Add> CaFileFault read_ca_file(const std::string &path, Add add, std::string *reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      if (reason != nullptr)
        *reason = "it does not exist";
      return CaFileFault::kMissing;
    }
    return unreadable(reason, platform::system_error_reason(platform::error_from_errno(errno)));
  }
  if (!S_ISREG(st.st_mode))
    return unreadable(reason, std::string("it ") + platform::file_kind_text(st.st_mode));
  std::unique_ptr<platform::File, decltype(&platform::file_close)> file(
      platform::file_open_regular(path.c_str()), platform::file_close);
  if (!file)
    return unreadable(reason, platform::system_error_reason(platform::get_last_error()));
  const std::int64_t size = platform::file_size(file.get());
  if (size < 0)
    return unreadable(reason, platform::system_error_reason(platform::get_last_error()));
  if (static_cast<std::uint64_t>(size) > kMaxCaFileBytes)
    return unreadable(reason, "it is larger than 1 MiB");
  // One byte past the cap tells a file that grew since.
  std::string pem(kMaxCaFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < pem.size()) {
    const std::int64_t n = platform::file_read(file.get(), pem.data() + got, pem.size() - got);
    if (n < 0)
      return unreadable(reason, platform::system_error_reason(platform::get_last_error()));
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxCaFileBytes)
    return unreadable(reason, "it is larger than 1 MiB");
  pem.resize(got);
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int found = 0;
  while (X509 *cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr) {
    add(cert);
    X509_free(cert);
    ++found;
  }
  BIO_free(bio);
  // The reads end at the file's end with an error of their own.
  ERR_clear_error();
  if (found == 0) {
    if (reason != nullptr)
      *reason = "it holds no certificate";
    return CaFileFault::kNoCertificate;
  }
  if (reason != nullptr)
    reason->clear();
  return CaFileFault::kNone;
}

// Adds the extra file's certificates to the connection's trust store, which
// libcurl has filled with the system's already; a file that adds none
// leaves the system's alone.
CURLcode add_extra_authorities(CURL *, void *ssl_context, void *user) {
  const auto *policy = static_cast<const CurlPolicy *>(user);
  // Set only by curl_apply_policy, which needs the library; without
  // OpenSSL under libcurl there is no store to add to.
  if (curl_library()->ssl_ctx_cert_store == nullptr)
    return CURLE_SSL_CACERT_BADFILE;
  X509_STORE *store = curl_library()->ssl_ctx_cert_store(static_cast<SSL_CTX *>(ssl_context));
  read_ca_file(
      policy->extra_ca_file, [&](X509 *cert) { X509_STORE_add_cert(store, cert); }, nullptr);
  // A certificate the store has already is no fault of the connection's.
  ERR_clear_error();
  return CURLE_OK;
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

CaFileFault check_ca_file(const std::string &path, std::string *reason) {
  return read_ca_file(
      path, [](X509 *) {}, reason);
}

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
