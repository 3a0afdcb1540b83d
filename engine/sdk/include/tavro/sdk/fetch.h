// Fetching documents and lexicons by URI: relative URIs resolved against a
// base, the application's fetch function asked first, then libcurl for
// file:, http: and https: URIs. Failures collect as diagnostics.
#pragma once

#include <cstdint>

#include "tavro/core/error.h"

typedef void CURL;
struct VoiceHandle;

struct FetchedData;
using fetch_release_fn = void (*)(FetchedData *data);

// The bytes of one fetch and how to release them.
struct FetchedData {
  void *data;
  std::int32_t length;
  char *content_type;       // or null
  fetch_release_fn release; // frees data and content type; null when nothing is held
  void *user;               // for the fetch function's own use
};

// What the application's fetch function receives.
struct FetchInfo {
  void *user_data;
  std::int32_t maxage;   // -1 when not given
  std::int32_t maxstale; // -1 when not given
  float timeout;         // seconds
  const char *uri;       // as written
  const char *base_uri;  // or null
  char *resolved_uri;    // or null; the function may replace it (a process-heap block)
};

// Results of a fetch function and of fetch_uri.
enum : int { FETCH_FAILED = 0, FETCH_ABORTED = 1, FETCH_NOT_HANDLED = 2, FETCH_DONE = 3 };

// The function may replace info->resolved_uri (freeing the old text with
// heap_free and storing a new process-heap text).
using fetch_function = int (*)(FetchInfo *info, FetchedData *out);

struct FetchRequest {
  CURL *handle;
  fetch_function function;
  FetchedData fetched;
  void *user_data;
  char *referer;
  char *base_uri;
  Diagnostic *diagnostics;
  std::int64_t size_limit; // bytes a fetch may bring; 0 means kFetchDefaultSizeLimit
};

// Fetched bodies larger than this fail ("Maximum file size exceeded").
constexpr std::int64_t kFetchDefaultSizeLimit = 64 * 1024 * 1024;
// The time-out used when a fetch asks for 0 (or a negative or invalid) seconds.
constexpr long kFetchDefaultTimeout = 120;

// The user agent sent with every HTTP request.
extern const char kFetchUserAgent[];

FetchRequest *fetch_request_new();
// Cleans up the handle and releases everything; the record is zero again.
void fetch_request_reset(FetchRequest *request);
void fetch_request_free(FetchRequest *request);
// Stores a copy; only http: and https: referers are ever sent.
void fetch_set_referer(FetchRequest *request, const char *referer);
void fetch_set_base_uri(FetchRequest *request, const char *base_uri);
void fetch_set_function(FetchRequest *request, fetch_function function, void *user_data);

// Fetches a URI; FETCH_FAILED, FETCH_ABORTED, FETCH_NOT_HANDLED (nothing
// to fetch, or the fetch function declined without a URI) or FETCH_DONE.
int fetch_uri(FetchRequest *request, const char *uri, float timeout, std::int32_t maxage,
              std::int32_t maxstale);
// The fetched data when it holds data, else null.
const FetchedData *fetch_data(const FetchRequest *request);
const Diagnostic *fetch_diagnostics(const FetchRequest *request);

// A request with the voice's fetch settings: the base URI
// "eng_ssml_base_uri" (when not empty) and the application's fetch function
// "eng_fetch_function" with "eng_fetch_user_data" (when set).
FetchRequest *fetch_settings_new(VoiceHandle *voice);

// Records the SDK error of a fetch that brought nothing usable: error 7 when
// the application aborted it (result FETCH_ABORTED), else error 9 with the
// request's diagnostics joined by line feeds, or fallback when there are
// none.
void fetch_record_failure(const FetchRequest *request, int result, const char *fallback);

// The texts of a diagnostics chain joined by line feeds (a new heap text),
// or null for an empty chain.
char *diag_join_texts(const Diagnostic *chain);

// The whole seconds handed to libcurl for a time-out: rounded up, with the
// default for 0, negative or invalid values.
long fetch_timeout_seconds(float timeout);

// 1 when the text starts with 1 to 15 characters other than ? & / :, then
// "://" and at least one more character.
int uri_has_scheme(const char *text);
// The reference resolved against the base (a new heap text).
char *uri_resolve(const char *base, const char *relative);
