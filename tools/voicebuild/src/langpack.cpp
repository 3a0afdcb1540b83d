// Packing and checking the language lexicon container.
#include "langpack.h"

#include "cmudict.h"
#include "tavro/core/error.h"
#include "tavro/sdk/istream.h"
#include "tavro/sdk/langlex.h"
#include "tavro/sdk/userlex.h"
#include "tavro/voicekeys/voicepack.h"

namespace voicebuild {

namespace {

// The engine's last error message, or "error N" built from its code when no message is set.
std::string engine_error() {
  const char *m = err_get_message();
  return m != nullptr && m[0] != '\0' ? m : "error " + std::to_string(err_get_code());
}

} // namespace

int check_language_rules(const std::string &text, const std::string &origin) {
  InputStream *stream = istream_open_memory(text.data(), static_cast<std::int64_t>(text.size()));
  UserLexiconEntry **entries = userlex_entries_new();
  // A negative count is failure. The message is taken before the entries and stream are released,
  // and the throw comes only after both are released.
  int n = userlex_read_stream(stream, "UTF-8", &entries, nullptr, 0);
  std::string why = n < 0 ? engine_error() : "";
  userlex_entries_free(entries);
  istream_close(stream);
  if (n < 0)
    throw BuildError(origin + ": " + why);
  return n;
}

std::string pack_language_lexicon(const std::string &private_key_path, const std::string &text) {
  try {
    // The body has a single section, "prm_lexicon", holding the rules text.
    return voicekeys::pack_body_repeatable(private_key_path, voicekeys::build_body({{"prm_lexicon", text}}));
  } catch (const std::runtime_error &e) { // the packer's errors and an unreadable key
    throw BuildError(e.what());
  }
}

int load_language_lexicon(const std::string &path, const std::string &name) {
  UserLexiconEntry **entries = lex_load_container(path.c_str());
  if (entries == nullptr) {
    // The engine names the file it read: a staged one goes by its target.
    std::string why = engine_error();
    // Each occurrence of path in the message is replaced by name. The search then resumes after
    // the inserted name, so a name that contains path is not rewritten again.
    for (std::size_t at = 0; !name.empty() && (at = why.find(path, at)) != std::string::npos;
         at += name.size())
      why.replace(at, path.size(), name);
    throw BuildError((name.empty() ? path : name) + ": " + why);
  }
  int n = userlex_entries_count(entries);
  userlex_entries_free(entries);
  return n;
}

} // namespace voicebuild
