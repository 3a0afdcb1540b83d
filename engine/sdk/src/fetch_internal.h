// What only the fetch tests and the fetch code itself use.
#pragma once

#include <string>

#include "tavro/sdk/fetch.h"

// Bytes a fetch may bring (0: the default limit).
void fetch_set_size_limit(FetchRequest *request, std::int64_t bytes);

// The local path a file: URI (with an empty or "localhost" host) or an
// absolute path names, percent escapes decoded, into path; false for
// anything else (another host, another scheme, a relative name, a zero
// byte). Such paths are read without libcurl.
bool fetch_local_path(const char *uri, std::string &path);
