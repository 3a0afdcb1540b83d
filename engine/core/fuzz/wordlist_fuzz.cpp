// libFuzzer target: word-list lexicon text of any bytes must read without
// crashing or leaking.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavro/core/wordlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  TokenStream *ts = tstream_open_string(text.c_str());
  tval_release(wordlist_read(ts));
  tstream_close(ts);
  return 0;
}
