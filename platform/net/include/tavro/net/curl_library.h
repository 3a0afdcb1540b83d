// libcurl's entry points, with the library loaded when a transfer first
// needs it: a process that never fetches does not load libcurl nor the
// two dozen libraries under it (TLS, Kerberos, LDAP, SSH, ...).
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

namespace net {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  curl_version_info_data *(*version_info)(CURLversion version);
  CURL *(*easy_init)();
  void (*easy_cleanup)(CURL *handle);
  CURLcode (*easy_setopt)(CURL *handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL *handle);
  const char *(*easy_strerror)(CURLcode code);
  // OpenSSL's, from the TLS library libcurl loads: null when libcurl runs on
  // another TLS library.
  X509_STORE *(*ssl_ctx_cert_store)(const SSL_CTX *context);
};

// The library's entry points, loaded on the first call from any thread (by
// its absolute path, every symbol bound at once); null when it cannot be
// loaded or lacks one of them, and then on every later call too. The
// library stays loaded until the process ends.
const CurlLibrary *curl_library() noexcept;

// libcurl's text for a result code; a fixed text when the library cannot be
// loaded.
const char *curl_error_text(CURLcode code) noexcept;

} // namespace net
