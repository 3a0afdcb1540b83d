// The one set of libcurl options every transfer of the product starts from:
// peer and host verified, TLS 1.2 or newer, only the protocols the caller
// names (redirects too), no signals, and optional time-outs and further
// certificate authorities. Needs libcurl (and OpenSSL under it).
#pragma once

#include <curl/curl.h>
#include <string>

namespace net {

// Initialises libcurl's global state once per process, whichever thread
// comes first. False when it failed; the next call tries again.
bool curl_initialize() noexcept;

// Counts a thread that runs transfers of its own (a detached worker) from
// its making to its end. Made by the starting thread, moved into the worker
// and ended there, last: the end frees the worker's OpenSSL state. The
// process's exit, before OpenSSL frees its own state, tells transfers to
// end (curl_exiting) and waits a few seconds at most for the workers, so no
// connection is still open or being closed while OpenSSL cleans up.
class CurlWorker {
public:
  CurlWorker();
  CurlWorker(CurlWorker &&other) noexcept : counted_(other.counted_) { other.counted_ = false; }
  CurlWorker &operator=(CurlWorker &&) = delete;
  ~CurlWorker();

private:
  bool counted_;
};

// True once the process exits: a worker's transfers end at their next
// progress call.
bool curl_exiting() noexcept;

struct CurlPolicy {
  // libcurl's protocol lists (CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR).
  const char *protocols = "https";
  const char *redirect_protocols = "https";
  // Redirects are followed up to this many.
  long max_redirects = 10;
  // A PEM file of certificate authorities trusted beside the system's; empty
  // for none. A file that cannot be read or holds no certificate adds none:
  // the system's authorities alone are trusted (check_ca_file tells a caller
  // that must say so beforehand).
  std::string extra_ca_file;
  // 0 keeps libcurl's own connect time-out.
  long connect_timeout_ms = 0;
  // A transfer slower than low_speed_bytes per second for low_speed_seconds
  // ends with CURLE_OPERATION_TIMEDOUT; 0 for none.
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
};

// What keeps a file of certificate authorities from adding any.
enum class CaFileFault {
  kNone,          // it holds at least one certificate
  kMissing,       // nothing is at the path (or a folder on it is missing)
  kUnreadable,    // it cannot be read: a folder, a pipe or a device, no
                  // permission, or more than 1 MiB (no certificate file is)
  kNoCertificate, // it holds no PEM certificate
};

// Reads the PEM file as a transfer under extra_ca_file reads it; reason,
// when given, gets the fault in words for a line of one's own ("" for
// kNone): "it does not exist", "it cannot be read: <system reason>",
// "it cannot be read: it is a named pipe" (or another kind: a folder, a
// device, ...), "it cannot be read: it is larger than 1 MiB" (told from
// the opened file's size, before anything is read), "it holds no
// certificate".
CaFileFault check_ca_file(const std::string &path, std::string *reason = nullptr);

// Sets the policy's options on the handle. With an extra CA file the policy
// must outlive the handle's transfers (its file is read at each connection).
// CURLE_OK, or the code of the first option libcurl refused.
CURLcode curl_apply_policy(CURL *handle, const CurlPolicy &policy);

} // namespace net
