// Content hashes and the voice build's cache: finished outputs kept outside
// the clone under the hash of everything that made them, so that a later
// build with the same inputs copies them instead of building again. Nothing
// depends on the cache: a miss, or a cache that cannot be used, only means
// building.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "tavro/tools/sha256.h"

namespace voicebuild {

// SHA-256 over tagged parts; each part's tag and length go in too, so that
// moving bytes between parts changes the hash.
class ContentHash {
public:
  void add(std::string_view tag, std::string_view bytes);
  // The hash in lower-case hex; the object is spent afterwards.
  std::string hex() { return sha_.hex(); }

private:
  tools::Sha256 sha_;
};

// ${XDG_CACHE_HOME}/tavro/voicebuild, else ${HOME}/.cache/tavro/voicebuild;
// empty when neither variable is set.
std::string default_cache_root();

// Copies the named files of the cache entry into out_dir and marks the
// entry as used; false (and nothing half-copied left under those names)
// when the entry is missing or incomplete.
bool cache_fetch(const std::string &root, const std::string &hash, const std::vector<std::string> &names,
                 const std::string &out_dir);

// Stores the named files of out_dir as the cache entry (built in a
// temporary folder, then renamed into place), then removes all but the
// kCacheKeep most recently used entries. Returns an empty text, or why the
// entry could not be stored (the build goes on without it).
constexpr int kCacheKeep = 4;
std::string cache_store(const std::string &root, const std::string &hash,
                        const std::vector<std::string> &names, const std::string &out_dir);

// Adds what the --identity file of a command line names: the contents of
// each "source PATH" line (PATH relative to --source-root) and the text of
// each "note TEXT" line. Nothing without --identity; throws BuildError for
// another kind of line.
void add_identity(ContentHash &hash, const Args &args);

// The cache folder a command line asks for: none ("") with --no-cache, the
// --cache folder, else default_cache_root().
std::string cache_root(const Args &args);

// Makes the outputs of a build step in out_dir: copied from the cache entry
// of hash when root holds a complete one (the output named report is then
// printed), else made by build() and stored under hash (a store that fails
// is reported on the standard output; the build goes on). build throws on
// failure, and nothing is stored then.
void cached_step(const std::string &root, const std::string &hash, const std::vector<std::string> &outputs,
                 const std::string &out_dir, const std::string &report, const std::function<void()> &build);

} // namespace voicebuild
