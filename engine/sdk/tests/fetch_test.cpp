// URI resolution and fetching through the fetch function, file: URIs and a
// local HTTP server.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fstream>
#include <string>
#include <vector>

#include "fetch_internal.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/sdk/fetch.h"
#include "tavro/testsupport/test_certs.h"
#include "tavro/testsupport/wait.h"

namespace {

// Runs curl's global setup once before any test and its cleanup after all of them. The test
// framework owns the instance passed to AddGlobalTestEnvironment.
class CurlEnvironment : public ::testing::Environment {
public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};

// Registration happens during static initialization, before the framework starts running tests.
const auto *const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

struct RequestDeleter {
  void operator()(FetchRequest *r) const { fetch_request_free(r); }
};
using RequestPtr = std::unique_ptr<FetchRequest, RequestDeleter>;

// Returns a visible marker instead of dereferencing null, so a missing body shows up as a readable
// mismatch.
std::string body(const FetchRequest *r) {
  const FetchedData *d = fetch_data(r);
  return d == nullptr ? std::string("<no data>") : std::string(static_cast<const char *>(d->data), d->length);
}

// Keeps only the code and text of a diagnostic so whole lists can be compared with ==.
struct Diag {
  int code;
  std::string text;
  bool operator==(const Diag &) const = default;
};

// Walks the request's linked list of diagnostics in order. Fetch diagnostics carry no document
// position, so position and line must both be -1.
std::vector<Diag> diagnostics(const FetchRequest *r) {
  std::vector<Diag> out;
  for (const Diagnostic *d = fetch_diagnostics(r); d != nullptr; d = d->next) {
    EXPECT_EQ(d->position, -1);
    EXPECT_EQ(d->line, -1);
    out.push_back({d->code, d->text});
  }
  return out;
}

// The temporary stream is closed at the end of its statement, so the content is on disk before the
// path is returned.
std::string write_temp_file(const std::string &name, const std::string &content) {
  std::string path = std::string(TAVRO_TEST_BINARY_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Copies the resolved URI and frees the heap string that uri_resolve returned.
std::string resolve(const char *base, const char *relative) {
  char *r = uri_resolve(base, relative);
  std::string s = r;
  heap_free(r);
  return s;
}

} // namespace

// The cases show that a space in the path becomes %20 and one in the query becomes '+'. ".." never
// climbs above the root. The base's query is dropped. A host with no path gets a '/'. A drive
// letter in a file: URI is kept.
TEST(Uri, Resolve) {
  struct Case {
    const char *base, *relative, *result;
  } cases[] = {
      {"http://h/a/b/c.xml", "../x y.pls", "http://h/a/x%20y.pls"},
      {"http://h/a/b/c.xml", "/x", "http://h/x"},
      {"http://h/a/b/c.xml", "?q=a b", "http://h/a/b/c.xml?q=a+b"},
      {"http://h/a.xml", "../../x", "http://h/x"},
      {"http://h/a/b.xml", "../x", "http://h/x"},
      {"http://h/a/b.xml", "./x", "http://h/a/x"},
      {"http://h/a/b.xml?p=1", "x", "http://h/a/x"},
      {"http://h?p=1", "/x", "http://h/x"},
      {"http://h", "x", "http://h/x"},
      {"file:///C:/dir/doc.ssml", "lex.pls", "file:///C:/dir/lex.pls"},
      {"http://h/a/b.xml", "x y?a b", "http://h/a/x%20y?a+b"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolve(c.base, c.relative), c.result) << c.base << " + " << c.relative;
}

// A scheme needs "://" followed by something. A 15-letter scheme is accepted but 16 letters are
// not. "c:/" is not a scheme, and '?' is not allowed in one.
TEST(Uri, HasScheme) {
  struct Case {
    const char *text;
    int result;
  } cases[] = {
      {"http://h/x", 1}, {"file:///tmp/x", 1}, {"c:/dir/lex.pls", 0},      {"lex.pls", 0},
      {"http://", 0},    {"://x", 0},          {"abcdefghijklmno://x", 1}, {"abcdefghijklmnop://x", 0},
      {"a?b://x", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(uri_has_scheme(c.text), c.result) << c.text;
}

// Fractions round up, so 2.5 gives 3 and 0.01 gives 1. Zero or negative values fall back to 120.
// Very large values are clamped to 2147483647.
TEST(Fetch, TimeoutSeconds) {
  struct Case {
    float timeout;
    long seconds;
  } cases[] = {{2.5f, 3},   {120.0f, 120}, {1.0f, 1},           {0.01f, 1},
               {0.0f, 120}, {-5.0f, 120},  {1e12f, 2147483647L}};
  for (const Case &c : cases)
    EXPECT_EQ(fetch_timeout_seconds(c.timeout), c.seconds) << c.timeout;
}

TEST(Fetch, RelativeUriWithoutBase) {
  RequestPtr r(fetch_request_new());
  // With no base URI set, a relative reference cannot be resolved, so it is not fetched and no
  // data is left.
  EXPECT_EQ(fetch_uri(r.get(), "lex.pls", 120, -1, -1), FETCH_NOT_HANDLED);
  EXPECT_EQ(diagnostics(r.get()), (std::vector<Diag>{{10, "Relative URI given, but base URI is not set"}}));
  EXPECT_EQ(fetch_data(r.get()), nullptr);
}

TEST(Fetch, FileUris) {
  std::string path = write_temp_file("fetch_file.txt", "file body");
  RequestPtr r(fetch_request_new());
  EXPECT_EQ(fetch_uri(r.get(), ("file://" + path).c_str(), 10, -1, -1), FETCH_DONE);
  EXPECT_EQ(body(r.get()), "file body");

  // A relative reference against a file: base.
  fetch_set_base_uri(r.get(), ("file://" + std::string(TAVRO_TEST_BINARY_DIR) + "/doc.ssml").c_str());
  EXPECT_EQ(fetch_uri(r.get(), "fetch_file.txt", 10, -1, -1), FETCH_DONE);
  EXPECT_EQ(body(r.get()), "file body");

  // After a failure, earlier data is gone and one diagnostic with code 9 is left.
  EXPECT_EQ(fetch_uri(r.get(), "no_such_file.txt", 10, -1, -1), FETCH_FAILED);
  ASSERT_EQ(diagnostics(r.get()).size(), 1u);
  EXPECT_EQ(diagnostics(r.get())[0].code, 9);
  EXPECT_EQ(fetch_data(r.get()), nullptr);

  // An empty file is a successful fetch of no bytes.
  std::string empty = write_temp_file("fetch_empty.txt", "");
  // An existing empty file counts as done, with data present but zero bytes long.
  EXPECT_EQ(fetch_uri(r.get(), ("file://" + empty).c_str(), 10, -1, -1), FETCH_DONE);
  ASSERT_NE(fetch_data(r.get()), nullptr);
  EXPECT_EQ(fetch_data(r.get())->length, 0);
}

namespace {

// Records what the fetch function was given. result is returned by test_fetch_function. A
// non-empty replacement makes it swap in a new resolved URI.
struct FunctionLog {
  int result = 2;
  std::string replacement;
  std::string seen_uri, seen_base, seen_resolved;
  float seen_timeout = 0;
  int seen_maxage = 0, seen_maxstale = 0;
  void *seen_user = nullptr;
};

// Installed as the release hook. It frees the two strings test_fetch_function allocated with
// text_dup.
void release_data(FetchedData *d) {
  heap_free(d->data);
  heap_free(d->content_type);
}

// Copies every FetchInfo field into the log. The old resolved_uri is freed before a heap copy
// replaces it, so the request owns whichever string is left. Only FETCH_DONE fills out. The length
// 20 is the byte count of "from the application".
int test_fetch_function(FetchInfo *info, FetchedData *out) {
  auto *log = static_cast<FunctionLog *>(info->user_data);
  log->seen_user = info->user_data;
  log->seen_uri = info->uri;
  log->seen_base = info->base_uri != nullptr ? info->base_uri : "";
  log->seen_resolved = info->resolved_uri != nullptr ? info->resolved_uri : "";
  log->seen_timeout = info->timeout;
  log->seen_maxage = info->maxage;
  log->seen_maxstale = info->maxstale;
  if (!log->replacement.empty()) {
    heap_free(info->resolved_uri);
    info->resolved_uri = text_dup(log->replacement.c_str());
  }
  if (log->result == FETCH_DONE) {
    out->data = text_dup("from the application");
    out->length = 20;
    out->content_type = text_dup("text/plain");
    out->release = release_data;
  }
  return log->result;
}

} // namespace

// The request resolves the URI against the base before calling the function, and passes timeout,
// maxage, maxstale and user data through unchanged.
TEST(Fetch, ApplicationFetchFunction) {
  RequestPtr r(fetch_request_new());
  FunctionLog log;
  fetch_set_function(r.get(), test_fetch_function, &log);
  fetch_set_base_uri(r.get(), "http://h/dir/doc.ssml");

  log.result = FETCH_DONE;
  EXPECT_EQ(fetch_uri(r.get(), "lex.pls", 2.5f, 7, 9), FETCH_DONE);
  EXPECT_EQ(body(r.get()), "from the application");
  EXPECT_EQ(log.seen_uri, "lex.pls");
  EXPECT_EQ(log.seen_base, "http://h/dir/doc.ssml");
  EXPECT_EQ(log.seen_resolved, "http://h/dir/lex.pls");
  EXPECT_EQ(log.seen_timeout, 2.5f);
  EXPECT_EQ(log.seen_maxage, 7);
  EXPECT_EQ(log.seen_maxstale, 9);
  EXPECT_EQ(log.seen_user, &log);

  log.result = FETCH_ABORTED;
  EXPECT_EQ(fetch_uri(r.get(), "lex.pls", 1, -1, -1), FETCH_ABORTED);
  // An aborted fetch leaves no data and adds no diagnostic. A failed one adds code 9.
  EXPECT_EQ(fetch_data(r.get()), nullptr); // released before the call
  EXPECT_TRUE(diagnostics(r.get()).empty());

  log.result = FETCH_FAILED;
  EXPECT_EQ(fetch_uri(r.get(), "lex.pls", 1, -1, -1), FETCH_FAILED);
  EXPECT_EQ(diagnostics(r.get()), (std::vector<Diag>{{9, "External fetch function failed"}}));

  // Not handled after replacing the URI: the replacement is fetched.
  std::string path = write_temp_file("fetch_replaced.txt", "replaced");
  log.result = FETCH_NOT_HANDLED;
  log.replacement = "file://" + path;
  EXPECT_EQ(fetch_uri(r.get(), "lex.pls", 1, -1, -1), FETCH_DONE);
  EXPECT_EQ(body(r.get()), "replaced");
}

// Each test gets its own local server and request, so handles, referers and diagnostics do not
// leak between tests.
class HttpFetch : public ::testing::Test {
protected:
  testsupport::FaultServer server;
  RequestPtr request{fetch_request_new()};

  // Only a hang reaches the time-out in seconds (10, stretched) unless a
  // test gives its own.
  int fetch(const std::string &path, float timeout = 10.0f * testsupport::kSanitizerSlowdown) {
    return fetch_uri(request.get(), server.url(path).c_str(), timeout, -1, -1);
  }
  // Returns the text of the most recent diagnostic, or an empty string when there is none.
  std::string last_error() const {
    auto d = diagnostics(request.get());
    return d.empty() ? "" : d.back().text;
  }
};

TEST_F(HttpFetch, SuccessAndNotFound) {
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(fetch("/ok"), FETCH_DONE);
  EXPECT_EQ(body(request.get()), "hello");
  EXPECT_EQ(fetch("/missing"), FETCH_FAILED);
  // An HTTP error status counts as a failed fetch, reported with curl's own error text.
  EXPECT_EQ(last_error(), curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR));
  EXPECT_EQ(diagnostics(request.get()).back().code, 9);
  EXPECT_EQ(fetch_data(request.get()), nullptr);
  // The handle is kept and works again after a failure.
  EXPECT_EQ(fetch("/ok"), FETCH_DONE);
}

TEST_F(HttpFetch, RedirectChainsUpToTen) {
  // A chain of 10 redirects is followed, while 11 fail with curl's too-many-redirects error.
  EXPECT_EQ(fetch("/redirect/10"), FETCH_DONE);
  EXPECT_EQ(body(request.get()), "arrived");
  EXPECT_EQ(fetch("/redirect/11"), FETCH_FAILED);
  EXPECT_EQ(last_error(), curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
}

TEST_F(HttpFetch, TimeOut) {
  // The server never answers. Half a second is still waited as a whole second, per the rounding in
  // TimeoutSeconds.
  EXPECT_EQ(fetch("/hang", 0.5f), FETCH_FAILED);
  EXPECT_EQ(last_error(), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(HttpFetch, UserAgent) {
  EXPECT_EQ(fetch("/echo-ua"), FETCH_DONE);
  // The server echoes the User-Agent header it received, so the body must equal the constant
  // exactly.
  EXPECT_EQ(body(request.get()), kFetchUserAgent);
  EXPECT_TRUE(text_has_prefix(kFetchUserAgent, "tavro/1.6.15 (TAVRO Text-to-Speech; +"));
}

// The limit is inclusive: exactly 4000 bytes succeed. One more byte fails whether the length is
// announced up front or only found while streaming chunks. A failed fetch keeps no partial data.
TEST_F(HttpFetch, SizeCap) {
  fetch_set_size_limit(request.get(), 4000);
  EXPECT_EQ(fetch("/big/4000"), FETCH_DONE);
  EXPECT_EQ(fetch_data(request.get())->length, 4000);
  struct Case {
    const char *path;
    const char *why;
  } cases[] = {{"/big/4001", "announced length"}, {"/chunked/50000", "no announced length"}};
  for (const Case &c : cases) {
    EXPECT_EQ(fetch(c.path), FETCH_FAILED) << c.why;
    EXPECT_EQ(last_error(), curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)) << c.why;
    EXPECT_EQ(fetch_data(request.get()), nullptr) << c.why;
  }
  EXPECT_EQ(fetch("/chunked/3999"), FETCH_DONE);
  EXPECT_EQ(body(request.get()), std::string(3999, 'y'));
}

// Other schemes are refused whether they are given directly or reached by a redirect from http,
// including a redirect to a local file.
TEST_F(HttpFetch, RefusedSchemes) {
  struct Case {
    std::string uri;
    const char *why;
  } cases[] = {
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", "ftp is not fetched"},
      {"dict://127.0.0.1:" + std::to_string(server.port()) + "/x", "dict is not fetched"},
      {server.url("/to/file"), "a redirect to a local file"},
      {server.url("/to/ftp"), "a redirect to ftp"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(fetch_uri(request.get(), c.uri.c_str(), 10, -1, -1), FETCH_FAILED) << c.why;
    EXPECT_EQ(last_error(), curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) << c.why;
  }
}

// The server echoes the Referer header, or "(none)" when none arrives. A file: referer is never
// sent, whatever its case, while http and https referers are.
TEST_F(HttpFetch, RefererIsSentOnlyForWebBases) {
  struct Case {
    const char *referer;
    const char *sent;
  } cases[] = {
      {"http://example.test/doc.ssml", "http://example.test/doc.ssml"},
      {"file:///home/user/doc.ssml", "(none)"},
      {"https://example.test/a", "https://example.test/a"},
      {"FILE:///C:/doc.ssml", "(none)"},
  };
  for (const Case &c : cases) {
    fetch_set_referer(request.get(), c.referer); // the handle already exists after the first case
    EXPECT_EQ(fetch("/echo-referer"), FETCH_DONE);
    EXPECT_EQ(body(request.get()), c.sent) << c.referer;
  }
  // A referer stored before the handle exists is applied when it is made.
  RequestPtr fresh(fetch_request_new());
  fetch_set_referer(fresh.get(), "file:///secret/path.ssml");
  EXPECT_EQ(fetch_uri(fresh.get(), server.url("/echo-referer").c_str(), 10, -1, -1), FETCH_DONE);
  EXPECT_EQ(body(fresh.get()), "(none)");
}

// A failed fetch leaves a handle and diagnostics behind. Reset drops them together with the
// referer and base URI, and the next fetch builds a new handle.
TEST_F(HttpFetch, ResetClearsEverything) {
  fetch_set_referer(request.get(), "http://r/");
  fetch_set_base_uri(request.get(), "http://b/");
  EXPECT_EQ(fetch("/missing"), FETCH_FAILED);
  fetch_request_reset(request.get());
  EXPECT_EQ(request->handle, nullptr);
  EXPECT_EQ(request->referer, nullptr);
  EXPECT_EQ(request->base_uri, nullptr);
  EXPECT_EQ(request->diagnostics, nullptr);
  EXPECT_EQ(fetch("/ok"), FETCH_DONE);
}

// https checks the peer: a certificate that no CA of the system store signed
// (the tests' own CA is not one of them) is refused before any request is
// sent.
TEST(HttpsFetch, UntrustedPeerIsRefused) {
  // The server presents a certificate from the test support CA. Success would require that CA in
  // the system trust store.
  testsupport::FaultServer server(testsupport::test_tls("server"));
  ASSERT_NE(server.port(), 0);
  RequestPtr request{fetch_request_new()};
  EXPECT_EQ(fetch_uri(request.get(), server.url("/ok").c_str(), 10, -1, -1), FETCH_FAILED);
  auto d = diagnostics(request.get());
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.back(), (Diag{9, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)}));
  EXPECT_EQ(fetch_data(request.get()), nullptr);
  // A handshake count of 0 on the server side means the connection was dropped during
  // verification.
  EXPECT_EQ(server.handshakes(), 0);
}
