// A voice through the SDK's table, and the pieces of tavro-say.
#include "tavro/speak/speak.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tavro/core/features.h"
#include "tavro/core/voice_lib.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/otext.h"

namespace speak {

std::string to_voice_encoding(const std::string &utf8, const char *encoding) {
  OffsetText *source = otext_from_bytes(0, utf8.data(), static_cast<std::int64_t>(utf8.size()));
  OffsetText *clean = otext_utf8_clean(source);
  OffsetText *encoded = otext_encode(clean, encoding);
  std::string out =
      encoded != nullptr ? std::string(encoded->data, static_cast<std::size_t>(encoded->length)) : "";
  otext_free(encoded);
  otext_free(clean);
  otext_free(source);
  if (encoded == nullptr)
    throw std::runtime_error(std::string("the voice's encoding \"") + encoding + "\" is not supported");
  return out;
}

void Voice::set(const std::string &name, const std::string &value) {
  std::string command = "set:" + name;
  const char *text = value.c_str();
  if (!api().voice_param(sdk_voice(), command.data(), &text))
    throw std::runtime_error(name + " \"" + value + "\": " + api().last_error_text());
}

voiceio::Audio Voice::say(const std::string &text) {
  std::string bytes = to_voice_encoding(text, feats_param_string(handle()->feats, "encoding", "ISO-8859-1"));
  std::replace(bytes.begin(), bytes.end(), '\0', ' ');
  return loaded_.say(bytes);
}

void keep_freed_memory() {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  constexpr std::size_t kHeapBytes = std::size_t{32} << 20;
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // The heap grows now by a block it keeps when freed: the speaking's
  // allocations come from it, and the system may back it with large pages,
  // each one fault instead of 512. Its untouched pages cost no memory.
  void *block = std::malloc(kHeapBytes - (1 << 20));
  if (block == nullptr)
    return;
  auto from = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  // Only when the block is the heap's own (not a mapping of its own).
  if (to > from && to - from <= kHeapBytes)
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
  std::free(block);
  mallopt(M_TOP_PAD, 8 << 20);
}

std::string file_uri(const std::string &path) { return "file://" + std::filesystem::absolute(path).string(); }

std::string event_line(long long sample, const ChunkEvent &event) {
  static const char *const kinds[] = {"?", "word", "sentence", "mark", "phone"};
  const char *kind = event.kind >= 1 && event.kind <= 4 ? kinds[event.kind] : kinds[0];
  std::string line = std::to_string(sample) + " " + kind + " " + std::to_string(event.start) + " " +
                     std::to_string(event.end);
  if (event.text != nullptr && event.text[0] != '\0')
    line += " " + event_text(event.text);
  return line;
}

} // namespace speak
