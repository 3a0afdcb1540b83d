// Fuzz target: lexicon text files as the user-lexicon reader sees them.
#include <cstddef>
#include <cstdint>

#include "tavro/sdk/istream.h"
#include "tavro/sdk/userlex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  InputStream *stream =
      istream_open_memory(reinterpret_cast<const char *>(data), static_cast<std::int64_t>(size));
  UserLexiconEntry **entries = userlex_entries_new();
  userlex_read_stream(stream, "UTF-8", &entries, "tag", 1);
  userlex_entries_free(entries);
  istream_close(stream);
  return 0;
}
