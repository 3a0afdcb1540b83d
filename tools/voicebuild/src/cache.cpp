// SHA-256 content hashes and the folder cache.
#include "cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cache_entry.h"
#include "cmudict.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/program.h"
#include "tavro/platform/staged.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/tools/files.h"

namespace voicebuild {

namespace fs = std::filesystem;

void ContentHash::add(std::string_view tag, std::string_view bytes) {
  sha_.add(std::string(tag) + '\0' + std::to_string(bytes.size()) + '\0');
  sha_.add(bytes);
}

std::string default_cache_root() {
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/tavro/voicebuild";
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.cache/tavro/voicebuild";
  return "";
}

void add_identity(ContentHash &hash, const Args &args) {
  auto id = args.values.find("identity");
  if (id == args.values.end())
    return;
  std::string root = need(args, "source-root");
  std::istringstream lines(tools::read_file(id->second));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("source ", 0) == 0) {
      std::string rel = line.substr(7);
      hash.add("source " + rel, tools::read_file(root + "/" + rel));
    } else if (line.rfind("note ", 0) == 0) {
      hash.add("note", line.substr(5));
    } else if (!line.empty()) {
      throw BuildError(id->second + ": unknown line \"" + line + "\"");
    }
  }
}

std::string cache_root(const Args &args) {
  if (args.no_cache)
    return "";
  auto cache = args.values.find("cache");
  return cache != args.values.end() ? cache->second : default_cache_root();
}

namespace {

// What stands under an entry's name.
enum class Entry {
  kMissing, // nothing, or an entry of a format without checks: a plain miss
  kDamaged, // an entry whose checks fail, or cannot be read
  kWhole,   // every output as its checks say
};

// Reads the named outputs of the entry into bytes, checked against the
// entry's checks.
Entry read_entry(const fs::path &entry, const std::vector<std::string> &names,
                 std::vector<std::string> &bytes) {
  std::string text;
  if (!platform::file_read_regular((entry / kEntryChecks).c_str(), text)) {
    std::uint32_t error = platform::get_last_error();
    return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound ? Entry::kMissing
                                                                                          : Entry::kDamaged;
  }
  std::optional<std::vector<OutputCheck>> checks = parse_entry_checks(text);
  if (!checks || checks->size() != names.size())
    return Entry::kDamaged;
  bytes.clear();
  for (const std::string &n : names) {
    auto check =
        std::find_if(checks->begin(), checks->end(), [&](const OutputCheck &c) { return c.name == n; });
    std::string data;
    if (check == checks->end() || !platform::file_read_regular((entry / n).c_str(), data) ||
        data.size() != check->length || tools::sha256_hex(data) != check->sha256)
      return Entry::kDamaged;
    bytes.push_back(std::move(data));
  }
  return Entry::kWhole;
}

// Removes an entry: the files the cache put in it, then the folder when that
// leaves it empty. A link is never followed, and what else is in it stays.
void remove_entry(const fs::path &entry) {
  platform::UniqueFd folder(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DIR *list = folder ? ::fdopendir(folder.get()) : nullptr;
  if (list == nullptr)
    return;
  folder.release(); // closed with the list
  std::vector<std::string> files;
  while (const dirent *e = ::readdir(list)) {
    struct stat st {};
    if (::fstatat(::dirfd(list), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      files.emplace_back(e->d_name);
  }
  for (const std::string &f : files)
    ::unlinkat(::dirfd(list), f.c_str(), 0);
  ::closedir(list);
  ::rmdir(entry.c_str());
}

} // namespace

std::optional<std::vector<tools::StagedFile>> cache_fetch(const std::string &root, const std::string &hash,
                                                          const std::vector<std::string> &names,
                                                          const std::string &out_dir, bool *damaged) {
  if (damaged != nullptr)
    *damaged = false;
  if (root.empty())
    return std::nullopt;
  fs::path entry = fs::path(root) / hash;
  std::vector<std::string> bytes;
  try {
    Entry found = read_entry(entry, names, bytes);
    if (found != Entry::kWhole) {
      if (damaged != nullptr)
        *damaged = found == Entry::kDamaged;
      return std::nullopt;
    }
  } catch (const std::exception &) { // the cache's own failure (no memory, no hash): a miss
    return std::nullopt;
  }
  // Every output whole beside its target before the first takes its place.
  std::vector<tools::StagedFile> staged;
  for (std::size_t i = 0; i < names.size(); ++i)
    staged.emplace_back((fs::path(out_dir) / names[i]).string(), bytes[i]);
  std::error_code ec;
  fs::last_write_time(entry, fs::file_time_type::clock::now(), ec);
  return staged;
}

namespace {

bool is_entry_name(const std::string &name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Removes the entries beyond the most recently used few.
void prune(const fs::path &root) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> entries;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory &&
        is_entry_name(it->path().filename().string()))
      entries.emplace_back(fs::last_write_time(it->path(), ec), it->path());
  }
  std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (std::size_t i = kCacheKeep; i < entries.size(); i++)
    remove_entry(entries[i].second);
}

std::string reason(std::uint32_t error) { return platform::system_error_reason(error); }

} // namespace

std::string cache_store(const std::string &root, const std::string &hash,
                        const std::vector<std::string> &names, const std::string &out_dir) {
  std::vector<std::string> files;
  for (const std::string &n : names)
    files.push_back((fs::path(out_dir) / n).string());
  return cache_store_files(root, hash, names, files);
}

std::string cache_store_files(const std::string &root, const std::string &hash,
                              const std::vector<std::string> &names, const std::vector<std::string> &files) {
  if (root.empty())
    return "no cache folder";
  // The folders made for the cache stay with the entry, and go again
  // (when empty) with a store that fails.
  struct Made {
    std::vector<std::string> folders;
    ~Made() { platform::folders_remove_made(folders); }
  } made;
  std::string why;
  if (!platform::folders_make(root, made.folders, &why))
    return root + ": " + why;
  // The entry is made whole in a folder no other process can take, then
  // renamed into place; a scratch folder until then, which a stopped run
  // leaves none of (tavro/platform/staged.h).
  platform::ScratchFolder tmp;
  if (!tmp.make(root, (hash + ".tmp-").c_str()))
    return root + ": " + reason(platform::get_last_error());
  try {
    std::vector<OutputCheck> checks;
    for (std::size_t i = 0; i < names.size() && i < files.size(); ++i) {
      std::string data;
      if (!platform::file_read_regular(files[i].c_str(), data))
        return names[i] + ": " + reason(platform::get_last_error());
      tools::write_file(tmp.path() + "/" + names[i], data);
      checks.push_back({names[i], data.size(), tools::sha256_hex(data)});
    }
    tools::write_file(tmp.path() + "/" + kEntryChecks, entry_checks_text(checks));
  } catch (const std::exception &e) {
    return e.what();
  }
  fs::path entry = fs::path(root) / hash;
  if (::rename(tmp.path().c_str(), entry.c_str()) != 0) {
    int error = errno;
    if (error == EEXIST || error == ENOTEMPTY) {
      // Another build stored the same entry first: theirs is as good. One
      // that is damaged, or has no checks, gives way.
      std::vector<std::string> bytes;
      if (read_entry(entry, names, bytes) == Entry::kWhole)
        return "";
      remove_entry(entry);
      error = ::rename(tmp.path().c_str(), entry.c_str()) == 0 ? 0 : errno;
    }
    if (error != 0)
      return entry.string() + ": " + ::strerrordesc_np(error);
  }
  tmp.keep();
  platform::folders_keep_made(made.folders);
  prune(root);
  return "";
}

void cached_step(const std::string &root, const std::string &hash, const std::vector<std::string> &outputs,
                 const std::string &out_dir, const std::string &report,
                 const std::function<std::vector<tools::StagedFile>()> &build) {
  tools::OutputFolder folder(out_dir);
  bool damaged = false;
  std::optional<std::vector<tools::StagedFile>> staged = cache_fetch(root, hash, outputs, out_dir, &damaged);
  const bool cached = staged.has_value();
  if (cached) {
    auto at = std::find(outputs.begin(), outputs.end(), report);
    if (at != outputs.end())
      std::fputs(
          tools::read_file((*staged)[static_cast<std::size_t>(at - outputs.begin())].written()).c_str(),
          stdout);
    std::printf("(outputs taken from the cache %s/%s)\n", root.c_str(), hash.c_str());
  } else {
    staged = build();
    // Stored from the staged files, so that what it prints is out before
    // any output takes its place.
    if (!root.empty()) {
      std::vector<std::string> files;
      for (const tools::StagedFile &file : *staged)
        files.push_back(file.written());
      std::string why = cache_store_files(root, hash, outputs, files);
      if (!why.empty())
        std::printf("(not cached: %s)\n", why.c_str());
      else if (damaged)
        std::printf("(a damaged cache entry was replaced: %s/%s)\n", root.c_str(), hash.c_str());
    }
  }
  // A failed print keeps the reason it failed for.
  platform::standard_streams_failed();
  std::string why;
  if (!platform::standard_streams_written(&why))
    throw std::runtime_error(why);
  tools::StagedFile::commit_all(*staged);
  folder.keep();
}

} // namespace voicebuild
