// Fuzz target: a URI or path, as a document names a lexicon or an audio
// clip, turned into the local file it names (file: URIs and absolute paths
// are read without libcurl).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fetch_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string uri(reinterpret_cast<const char *>(data), size);
  std::string path;
  if (fetch_local_path(uri.c_str(), path) && (path.empty() || path[0] != '/' || path.size() > uri.size()))
    __builtin_trap(); // a local path is absolute and never longer than its URI
  return 0;
}
