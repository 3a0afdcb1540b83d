// Content hashes and the voice build's cache: finished outputs kept outside
// the clone under the hash of everything that made them, so that a later
// build with the same inputs copies them instead of building again. Nothing
// depends on the cache: a miss, or a cache that cannot be used, only means
// building.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "tavro/tools/files.h"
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

// The named files of the cache entry staged beside their targets in
// out_dir (whole, not yet in place; see tools::StagedFile), in the order of
// names, and the entry marked as used, once every file's length and SHA-256
// are those the entry's checks recorded when it was stored. Each output is
// checked a block at a time before any is read whole, so that checking
// takes the same memory whatever the entry claims. Below root no link is
// followed and nothing but a regular file is opened. Nothing when root is
// "" or the entry is missing or has no checks (an entry of an earlier
// format), nor when it is damaged: no folder (a link, a file), incomplete,
// unreadable for any reason (no memory for the read included), checks or an
// output that is no regular file (a link, a folder, a pipe), or a file that
// is not as its checks say (damaged, when given, is then set). An output that cannot be staged (the
// target a folder, a full disk, the file-size limit) throws
// std::runtime_error, as building it would: the outputs stay as they were.
std::optional<std::vector<tools::StagedFile>> cache_fetch(const std::string &root, const std::string &hash,
                                                          const std::vector<std::string> &names,
                                                          const std::string &out_dir,
                                                          bool *damaged = nullptr);

// Stores the named files of out_dir as the cache entry, with the length
// and SHA-256 of each (built in a new folder of a name no other process
// can take, then renamed into place), then removes all but the kCacheKeep
// most recently used entries. What stands under the entry's name first is
// judged as cache_fetch judges an entry (a read that fails for any reason
// makes it damaged, and replaced, when given, is set once a damaged one
// made way):
// - a whole entry stays (another build stored it first);
// - a folder of the cache's own regular files alone (the outputs' names
//   and the checks), damaged or of the format before checks, gives way;
// - anything else (no folder, a link, or a folder holding anything more or
//   other) is renamed whole into a new folder of the root named HASH.aside-
//   and eight hexadecimal digits, which no entry is, and its path added to
//   set_aside (when given); an entry that another run put there meanwhile
//   is renamed back, never over anything.
// Only a folder whose checks can be read and parse counts as an entry when
// pruning, and of each only the files its checks name and the checks are removed, then the
// folder when that empties it; any other folder stays as it is. Returns an
// empty text, or why the entry could not be stored (the build goes on
// without it).
constexpr int kCacheKeep = 4;
std::string cache_store(const std::string &root, const std::string &hash,
                        const std::vector<std::string> &names, const std::string &out_dir,
                        std::vector<std::string> *set_aside = nullptr, bool *replaced = nullptr);
// cache_store with the file of each name given (files[i] for names[i]).
std::string cache_store_files(const std::string &root, const std::string &hash,
                              const std::vector<std::string> &names, const std::vector<std::string> &files,
                              std::vector<std::string> *set_aside = nullptr, bool *replaced = nullptr);

// Adds what the --identity file of a command line names: the contents of
// each "source PATH" line (PATH relative to --source-root) and the text of
// each "note TEXT" line. Nothing without --identity; throws BuildError for
// another kind of line.
void add_identity(ContentHash &hash, const Args &args);

// The cache folder a command line asks for: none ("") with --no-cache, the
// --cache folder, else default_cache_root().
std::string cache_root(const Args &args);

// Makes the outputs of a build step in out_dir (made when missing): staged
// from the cache entry of hash when root holds a whole one (the output
// named report is then printed, and a line that says they come from the
// cache), else by build(), which prints its report and returns the outputs
// staged in out_dir. Either way they take their places only after the
// standard streams have taken everything; a computed step's are then stored
// under hash (a store that fails is reported on the standard output, and
// so are a damaged entry that the store replaced and what it set aside; the
// build goes on).
// Throws std::runtime_error (the standard streams, an output that cannot be
// written) with every output as it was and no folder left that the step
// made; a failure of the cache's own never fails the step: an entry it
// cannot read for any reason is damaged, and the step is computed.
void cached_step(const std::string &root, const std::string &hash, const std::vector<std::string> &outputs,
                 const std::string &out_dir, const std::string &report,
                 const std::function<std::vector<tools::StagedFile>()> &build);

} // namespace voicebuild
