// libcurl loaded on first use.
#include "tavro/net/curl_library.h"

#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"

namespace net {

namespace {

// Binds one entry point; false when the library lacks it.
template <typename F> bool bind(platform::Library *library, const char *name, F *out) {
  *out = reinterpret_cast<F>(platform::library_symbol(library, name));
  return *out != nullptr;
}

const CurlLibrary *load() {
  // Loading must not change what the caller reads from its last-error word.
  platform::LastErrorKeeper keep;
  platform::Library *library = platform::library_load(TAVRO_CURL_LIBRARY);
  if (library == nullptr)
    return nullptr;
  static CurlLibrary loaded{};
  bool ok = bind(library, "curl_global_init", &loaded.global_init) &&
            bind(library, "curl_version_info", &loaded.version_info) &&
            bind(library, "curl_easy_init", &loaded.easy_init) &&
            bind(library, "curl_easy_cleanup", &loaded.easy_cleanup) &&
            bind(library, "curl_easy_setopt", &loaded.easy_setopt) &&
            bind(library, "curl_easy_perform", &loaded.easy_perform) &&
            bind(library, "curl_easy_strerror", &loaded.easy_strerror);
  if (!ok) {
    platform::library_free(library);
    return nullptr;
  }
  // Looked up among the libraries libcurl itself loaded, so that the
  // process does not load OpenSSL's TLS library before a transfer needs it.
  bind(library, "SSL_CTX_get_cert_store", &loaded.ssl_ctx_cert_store);
  // Never unloaded: handles and OpenSSL's state under it live to the end.
  return &loaded;
}

} // namespace

const CurlLibrary *curl_library() noexcept {
  static const CurlLibrary *library = load();
  return library;
}

const char *curl_error_text(CURLcode code) noexcept {
  const CurlLibrary *curl = curl_library();
  return curl != nullptr ? curl->easy_strerror(code) : "libcurl cannot be loaded";
}

} // namespace net
