// URI fetching through the application's fetch function or libcurl.
#include "tavro/sdk/fetch.h"

#include <cmath>
#include <cstring>
#include <string>

#include <curl/curl.h>

#include "fetch_internal.h"
#include "tavro/core/darray.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/net/curl_library.h"
#include "tavro/net/curl_policy.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/sdk/voicelib.h"

// Sent as the User-Agent header by every libcurl fetch made through make_handle.
const char kFetchUserAgent[] = "tavro/1.6.15 (TAVRO Text-to-Speech; +https://www.tavro-speech.example/)";

namespace {

// Appends at the tail of the chain, so diag_join_texts later reports the texts in the order they
// arose.
void add_diagnostic(FetchRequest *r, int code, const char *text) {
  Diagnostic *d = diag_new(-1, -1, code, "%s", text);
  if (r->diagnostics == nullptr)
    r->diagnostics = d;
  else
    diag_last(r->diagnostics)->next = d;
}

// Release hook for bodies built by fetched_body; it frees the blocks and leaves the record empty.
void release_fetched(FetchedData *f) {
  heap_free(f->data);
  heap_free(f->content_type);
  f->data = nullptr;
  f->length = 0;
  f->content_type = nullptr;
}

// Runs whatever release hook the current body carries, which may be one set by the application's
// fetch function, and then zeroes the record, so calling it twice is harmless.
void clear_fetched(FetchedData *f) {
  if (f->release != nullptr)
    f->release(f);
  f->data = nullptr;
  f->length = 0;
  f->content_type = nullptr;
  f->release = nullptr;
}

// Only web referers leave the machine; a file: base URI would tell a server
// about local paths.
const char *sendable_referer(const char *referer) {
  if (referer == nullptr)
    return nullptr;
  if (text_has_prefix_nocase(referer, "http://") || text_has_prefix_nocase(referer, "https://"))
    return referer;
  return nullptr;
}

// A size limit of zero or below means the default; the result is capped so the length always fits
// the 32-bit field.
std::int64_t effective_limit(const FetchRequest *r) {
  std::int64_t limit = r->size_limit > 0 ? r->size_limit : kFetchDefaultSizeLimit;
  // The fetched length is a 32-bit count.
  return limit < 0x7FFFFFF0 ? limit : 0x7FFFFFF0;
}

struct Sink {
  StringBuilder buffer;
  std::int64_t limit;
  bool overflow;
};

// libcurl write callback, also called directly by fetch_local_file; returning 0 makes libcurl stop
// the transfer with a write error, and the overflow flag records why.
std::size_t write_body(char *bytes, std::size_t size, std::size_t count, void *user) {
  auto *sink = static_cast<Sink *>(user);
  std::size_t n = size * count;
  if (static_cast<std::int64_t>(sink->buffer.length + n) > sink->limit) {
    sink->overflow = true;
    return 0; // ends the transfer with an error
  }
  sbuf_append_bytes(&sink->buffer, bytes, n);
  return count;
}

// The product's transfer options for fetches: only the web (local files
// are read without libcurl), redirects only within the web, peers checked
// against the system's CA store.
// Hands the body the sink holds to the request: an empty body is still a
// successful fetch, with a valid block.
int fetched_body(FetchRequest *r, Sink &sink) {
  // fetch_data treats a null block as "nothing fetched", so an empty body still gets a one-byte
  // allocation to count as success.
  r->fetched.data = sink.buffer.data != nullptr ? sink.buffer.data : heap_alloc(1);
  r->fetched.length = static_cast<std::int32_t>(sink.buffer.length);
  r->fetched.content_type = nullptr;
  r->fetched.release = release_fetched;
  return FETCH_DONE;
}

const net::CurlPolicy &fetch_policy() {
  // Built once on first use and shared by every handle.
  static const net::CurlPolicy policy = [] {
    net::CurlPolicy p;
    p.protocols = "http,https";
    p.redirect_protocols = "http,https";
    return p;
  }();
  return policy;
}

// Sets the options that stay the same for every fetch on this handle; the URL, sink, timeout and
// size limit are set on each call in fetch_with_curl.
bool make_handle(FetchRequest *r) {
  if (!net::curl_initialize())
    return false;
  const net::CurlLibrary *curl = net::curl_library();
  r->handle = curl->easy_init();
  if (r->handle == nullptr)
    return false;
  CURL *h = r->handle;
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  // With this set, an HTTP status of 400 or more makes easy_perform fail instead of storing an
  // error page as the body.
  curl->easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl->easy_setopt(h, CURLOPT_USERAGENT, kFetchUserAgent);
  // Reads r->referer at creation time; fetch_set_referer updates the option on a live handle.
  curl->easy_setopt(h, CURLOPT_REFERER, sendable_referer(r->referer));
  if (net::curl_apply_policy(h, fetch_policy()) == CURLE_OK)
    return true;
  // A handle without the policy is never used.
  curl->easy_cleanup(h);
  r->handle = nullptr;
  return false;
}

int fetch_with_curl(FetchRequest *r, const char *uri, float timeout) {
  // The handle persists across calls on the same request and is released only by
  // fetch_request_reset.
  if (r->handle == nullptr && !make_handle(r)) {
    add_diagnostic(r, DIAG_FETCH, "Cannot initialize CURL");
    return FETCH_FAILED;
  }
  // A request holds a handle only once the library is loaded.
  const net::CurlLibrary *curl = net::curl_library();
  Sink sink{};
  sink.limit = effective_limit(r);
  CURL *h = r->handle;
  curl->easy_setopt(h, CURLOPT_URL, uri);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl->easy_setopt(h, CURLOPT_TIMEOUT, fetch_timeout_seconds(timeout));
  // Lets libcurl refuse a body whose declared size is already too large; write_body still enforces
  // the limit for bodies with no declared size.
  curl->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  CURLcode rc = curl->easy_perform(h);
  // The sink lives on this stack frame, so the handle must not keep pointing at it after the call.
  curl->easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  if (rc != CURLE_OK) {
    // A refusal from write_body shows up as a write error; the size message is reported instead.
    if (sink.overflow)
      rc = CURLE_FILESIZE_EXCEEDED;
    add_diagnostic(r, DIAG_FETCH, curl->easy_strerror(rc));
    sbuf_release(&sink.buffer);
    return FETCH_FAILED;
  }
  return fetched_body(r, sink);
}

} // namespace

bool fetch_local_path(const char *uri, std::string &path) {
  const char *p = uri;
  bool is_uri = text_has_prefix_nocase(p, "file://");
  if (is_uri) {
    p += 7;
    if (text_has_prefix_nocase(p, "localhost/"))
      p += 9;
  }
  // Relative names and other schemes go to libcurl instead.
  if (p[0] != '/')
    return false;
  path.clear();
  // A query or fragment of a URI is no part of the file's name.
  for (; *p != 0 && !(is_uri && (*p == '?' || *p == '#')); ++p) {
    platform::DigitRun escape;
    if (p[0] == '%')
      escape = platform::read_digits(std::string_view(p + 1, strnlen(p + 1, 2)), 16);
    // A '%' that is not followed by two hex digits is copied literally.
    if (escape.count < 2) {
      path.push_back(*p);
      continue;
    }
    path.push_back(static_cast<char>(escape.wrapped));
    // Skips the two digits; the loop's own increment then steps past them to the next character.
    p += 2;
  }
  // A name with a zero byte names no file.
  return path.find('\0') == std::string::npos;
}

namespace {

// Reads a local file through the platform's reader: a regular file only, so
// a named pipe or device named by a document never blocks the speaker.
int fetch_local_file(FetchRequest *r, const std::string &path) {
  std::string why;
  platform::File *f = platform::file_open_input(path.c_str(), 0, &why);
  if (f == nullptr) {
    // A missing or unreadable file reads as libcurl reported it; a pipe or
    // device is named with what it is.
    if (platform::get_last_error() == platform::kErrorBadFormat)
      add_diagnostic(r, DIAG_FETCH, (path + " " + why).c_str());
    else
      add_diagnostic(r, DIAG_FETCH, net::curl_error_text(CURLE_FILE_COULDNT_READ_FILE));
    return FETCH_FAILED;
  }
  Sink sink{};
  sink.limit = effective_limit(r);
  char block[16384];
  std::int64_t got = 0;
  // A read result of 0 means end of file and a negative result means an error; after a break on
  // overflow, got is still positive.
  while ((got = platform::file_read(f, block, sizeof block)) > 0) {
    if (write_body(block, 1, static_cast<std::size_t>(got), &sink) == 0)
      break;
  }
  platform::file_close(f);
  // Any nonzero got means the loop did not reach end of file: a positive value comes from an
  // overflow break, a negative one from a read error.
  if (got != 0) {
    add_diagnostic(r, DIAG_FETCH,
                   net::curl_error_text(sink.overflow ? CURLE_FILESIZE_EXCEEDED : CURLE_READ_ERROR));
    sbuf_release(&sink.buffer);
    return FETCH_FAILED;
  }
  return fetched_body(r, sink);
}

// Stops a scheme scan at the characters that end a scheme, or at the end of the string.
bool is_scheme_char(char c) { return c != 0 && c != '?' && c != '&' && c != '/' && c != ':'; }

} // namespace

// Builds a request from the voice's features: an optional base URI and an optional application
// fetch function with its user data.
FetchRequest *fetch_settings_new(VoiceHandle *voice) {
  FetchRequest *request = fetch_request_new();
  const features *f = voice->context->voice_object->feats;
  const char *base = feats_param_string(f, "eng_ssml_base_uri", "");
  if (base[0] != 0)
    fetch_set_base_uri(request, base);
  val *function = feats_get(f, "eng_fetch_function");
  if (function != nullptr) {
    val *user = feats_get(f, "eng_fetch_user_data");
    fetch_set_function(request, reinterpret_cast<fetch_function>(tval_as_userdata(function)),
                       user != nullptr ? tval_as_userdata(user) : nullptr);
  }
  return request;
}

// An aborted fetch sets only the abort code. Any other failure sets a message made of all
// diagnostics joined by newlines, or the fallback if there are none.
void fetch_record_failure(const FetchRequest *request, int result, const char *fallback) {
  if (result == FETCH_ABORTED) {
    err_set_code(ERR_ABORTED);
    return;
  }
  char *joined = diag_join_texts(fetch_diagnostics(request));
  err_set_message(ERR_OS, "%s", joined != nullptr ? joined : fallback);
  heap_free(joined);
}

char *diag_join_texts(const Diagnostic *chain) {
  if (chain == nullptr)
    return nullptr;
  StringBuilder b{};
  for (const Diagnostic *d = chain; d != nullptr; d = d->next) {
    if (d != chain)
      sbuf_append_str(&b, "\n");
    sbuf_append_str(&b, d->text != nullptr ? d->text : "");
  }
  return b.data != nullptr ? b.data : text_dup("");
}

long fetch_timeout_seconds(float timeout) {
  // Zero, negative and NaN all select the default timeout.
  if (!(timeout > 0) || std::isnan(timeout))
    return kFetchDefaultTimeout;
  if (timeout >= 2147483647.0f)
    return 2147483647L;
  // Whole seconds, rounded up so a short timeout is never cut to zero: 2.3 gives 3.
  return static_cast<long>(std::ceil(timeout));
}

// heap_alloc is relied on to return zeroed memory, as fetch_request_reset leaves the struct.
FetchRequest *fetch_request_new() { return static_cast<FetchRequest *>(heap_alloc(sizeof(FetchRequest))); }

void fetch_request_reset(FetchRequest *request) {
  if (request == nullptr)
    return;
  if (request->handle != nullptr)
    net::curl_library()->easy_cleanup(request->handle);
  clear_fetched(&request->fetched);
  heap_free(request->referer);
  heap_free(request->base_uri);
  diag_free_chain(request->diagnostics);
  // Zeroes everything, including the function, user data and size limit, so these must be set
  // again before reuse; the resources above are freed first because the memset drops their
  // pointers.
  std::memset(request, 0, sizeof(FetchRequest));
}

void fetch_request_free(FetchRequest *request) {
  if (request == nullptr)
    return;
  fetch_request_reset(request);
  heap_free(request);
}

void fetch_set_referer(FetchRequest *request, const char *referer) {
  heap_free(request->referer);
  request->referer = text_dup(referer);
  if (request->handle != nullptr)
    net::curl_library()->easy_setopt(request->handle, CURLOPT_REFERER, sendable_referer(request->referer));
}

void fetch_set_base_uri(FetchRequest *request, const char *base_uri) {
  heap_free(request->base_uri);
  request->base_uri = text_dup(base_uri);
}

void fetch_set_function(FetchRequest *request, fetch_function function, void *user_data) {
  request->function = function;
  request->user_data = user_data;
}

void fetch_set_size_limit(FetchRequest *request, std::int64_t bytes) { request->size_limit = bytes; }

// The application's function sees the request first, even when the URI could not be resolved.
// Returning FETCH_NOT_HANDLED passes the work to the local-file or libcurl path, which needs a
// resolved URI.
int fetch_uri(FetchRequest *request, const char *uri, float timeout, std::int32_t maxage,
              std::int32_t maxstale) {
  char *resolved = nullptr;
  // A relative URI with no base gets a diagnostic and leaves resolved null.
  if (uri_has_scheme(uri))
    resolved = text_dup(uri);
  else if (request->base_uri != nullptr && request->base_uri[0] != 0)
    resolved = uri_resolve(request->base_uri, uri);
  else
    add_diagnostic(request, DIAG_RELATIVE_URI, "Relative URI given, but base URI is not set");

  FetchInfo info{};
  info.user_data = request->user_data;
  info.maxage = maxage;
  info.maxstale = maxstale;
  info.timeout = timeout;
  // The function gets the URI as written as well as the resolved one.
  info.uri = uri;
  info.base_uri = request->base_uri;
  info.resolved_uri = resolved;

  if (request->function != nullptr) {
    clear_fetched(&request->fetched);
    int r = request->function(&info, &request->fetched);
    if (r != FETCH_NOT_HANDLED) {
      if (r == FETCH_FAILED)
        add_diagnostic(request, DIAG_FETCH, "External fetch function failed");
      heap_free(info.resolved_uri);
      return r;
    }
  }
  if (info.resolved_uri == nullptr)
    return FETCH_NOT_HANDLED;
  clear_fetched(&request->fetched);
  std::string local;
  int r = fetch_local_path(info.resolved_uri, local) ? fetch_local_file(request, local)
                                                     : fetch_with_curl(request, info.resolved_uri, timeout);
  heap_free(info.resolved_uri);
  return r;
}

const FetchedData *fetch_data(const FetchRequest *request) {
  return request->fetched.data != nullptr ? &request->fetched : nullptr;
}

const Diagnostic *fetch_diagnostics(const FetchRequest *request) { return request->diagnostics; }

int uri_has_scheme(const char *text) {
  int n = 0;
  while (n < 15 && is_scheme_char(text[n]))
    ++n;
  if (n == 0)
    return 0;
  return std::strncmp(text + n, "://", 3) == 0 && text[n + 3] != 0 ? 1 : 0;
}

char *uri_resolve(const char *base, const char *relative) {
  StringBuilder b;
  sbuf_init(&b);
  sbuf_append_str(&b, base);
  const char *slashes = std::strstr(b.data, "//");
  // a is the offset just past the first "//", or 0 when there is none; searches start there so the
  // scheme's slashes are never matched.
  const std::int64_t a = slashes != nullptr ? (slashes - b.data) + 2 : 0; // start of A
  auto find_in_a = [&](char c) -> std::int64_t {
    const char *p = std::strchr(b.data + a, c);
    return p != nullptr ? p - b.data : -1;
  };
  auto cut = [&](std::int64_t at) {
    if (at >= 0)
      sbuf_resize(&b, static_cast<std::uint64_t>(at));
  };

  bool path_exists = false;
  if (relative[0] == '/') {
    std::int64_t slash = find_in_a('/');
    std::int64_t query = find_in_a('?');
    // An absolute path replaces everything from the first '/' or '?' after the host, whichever
    // comes first.
    cut(query >= 0 && (slash < 0 || query < slash) ? query : slash);
  } else {
    cut(find_in_a('?'));
    // A query-only reference keeps the whole path and replaces only the query.
    if (relative[0] != '?') {
      const char *last = std::strrchr(b.data + a, '/');
      if (last != nullptr)
        cut(last - b.data);
    }
    // The path runs after the first '/' of A; dot segments shorten it but
    // never climb above it.
    std::int64_t path_slash = find_in_a('/');
    path_exists = path_slash >= 0;
    if (std::strncmp(relative, "./", 2) == 0)
      relative += 2;
    while (std::strncmp(relative, "../", 3) == 0) {
      relative += 3;
      if (!path_exists)
        continue;
      const char *last = std::strrchr(b.data + path_slash + 1, '/');
      // Drops the last path segment, or when only one is left, cuts to just after the path's first
      // slash.
      cut(last != nullptr ? last - b.data : path_slash + 1);
    }
  }
  // path_exists guarantees the string is not empty here, so the index is valid.
  bool path_empty = path_exists && b.data[b.length - 1] == '/';
  if (!(relative[0] == '/' || relative[0] == '?' || path_empty))
    sbuf_append_str(&b, "/");
  bool after_query = false;
  for (const char *p = relative; *p != 0; ++p) {
    if (*p == '?')
      after_query = true;
    // Spaces become "%20" in the path and "+" after the '?'.
    if (*p == ' ')
      sbuf_append_str(&b, after_query ? "+" : "%20");
    else
      sbuf_append_bytes(&b, p, 1);
  }
  return b.data;
}
