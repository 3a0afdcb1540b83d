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
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cache_entry.h"
#include "cache_testing.h"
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
  kDamaged, // not a folder, checks that fail or cannot be read, or an output not as they say
  kWhole,   // every output a regular file as its checks say
};

// The longest checks file the cache reads: its own hold one short line per
// output, so a longer one is damaged, and is never read whole.
constexpr std::uint64_t kChecksLimit = 1 << 20;

// The regular file name in the folder open as folder, opened into fd when
// it is at most limit bytes long (its length then in size). Nothing below
// the cache root is followed or waited on: a link, folder, pipe or device
// under the name, and a file longer than limit, give false with errno
// EINVAL; one that cannot be opened gives false with the system's errno
// (ENOENT when nothing is there).
bool open_regular_at(int folder, const char *name, std::uint64_t limit, platform::UniqueFd &fd,
                     std::uint64_t &size) {
  if (cache_before_read != nullptr) {
    if (int error = cache_before_read(name); error != 0) {
      errno = error;
      return false;
    }
  }
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (!S_ISREG(st.st_mode)) { // refused before it is opened: a device is never touched
    errno = EINVAL;
    return false;
  }
  fd.reset(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0)
    return false;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) { // swapped in meanwhile
    errno = EINVAL;
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Reads the file open as fd from its start to its end, a block at a time,
// each given to take: false with the system's errno when a read fails, or
// with errno EINVAL once more than limit bytes came (it grew meanwhile).
template <typename Take> bool read_blocks(int fd, std::uint64_t limit, Take take) {
  char block[65536];
  std::uint64_t total = 0;
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    total += static_cast<std::uint64_t>(n);
    if (total > limit) {
      errno = EINVAL;
      return false;
    }
    take(std::string_view(block, static_cast<std::size_t>(n)));
    at += n;
  }
}

// The folder of an entry, opened without following a link: -1 with errno
// ENOENT when nothing is there, another errno (ENOTDIR, ELOOP) when what is
// there is no folder.
int open_entry(int root, const char *name) {
  return ::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The checks of the entry open as entry; nothing when they are missing
// (errno ENOENT), cannot be read or do not parse.
std::optional<std::vector<OutputCheck>> read_checks(int entry) {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
  std::string text;
  if (!open_regular_at(entry, kEntryChecks, kChecksLimit, fd, size) ||
      !read_blocks(fd.get(), kChecksLimit, [&](std::string_view block) { text += block; }))
    return std::nullopt;
  errno = EINVAL;
  return parse_entry_checks(text);
}

// Whether the output of the entry open as entry is as check says: a
// regular file of its length whose bytes have its SHA-256. It is read and
// hashed a block at a time, so that checking takes the same memory whatever
// the file or the check claims; kept, when given, gets the bytes too (only
// once the check passed, when the length is the file's own).
bool output_as_checked(int entry, const OutputCheck &check, std::string *kept = nullptr) {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
  if (!open_regular_at(entry, check.name.c_str(), check.length, fd, size) || size != check.length)
    return false;
  if (kept != nullptr) {
    kept->clear();
    kept->reserve(static_cast<std::size_t>(size));
  }
  tools::Sha256 sha;
  std::uint64_t got = 0;
  const bool whole = read_blocks(fd.get(), check.length, [&](std::string_view block) {
    sha.add(block);
    got += block.size();
    if (kept != nullptr)
      kept->append(block);
  });
  return whole && got == check.length && sha.hex() == check.sha256;
}

// Whether the entry open as entry holds the named outputs as its checks
// say, each checked in blocks (output_as_checked); bytes, when given, gets
// them in the order of names, each read again and checked again as it is
// read, so that what is served is what was checked. Throws what reading
// throws (no memory, no hash): the caller counts the entry damaged.
Entry read_entry(int entry, const std::vector<std::string> &names,
                 std::vector<std::string> *bytes = nullptr) {
  std::optional<std::vector<OutputCheck>> checks = read_checks(entry);
  if (!checks)
    return errno == ENOENT ? Entry::kMissing : Entry::kDamaged;
  if (checks->size() != names.size())
    return Entry::kDamaged;
  std::vector<const OutputCheck *> named;
  for (const std::string &n : names) {
    auto check =
        std::find_if(checks->begin(), checks->end(), [&](const OutputCheck &c) { return c.name == n; });
    if (check == checks->end() || !output_as_checked(entry, *check))
      return Entry::kDamaged;
    named.push_back(&*check);
  }
  if (bytes == nullptr)
    return Entry::kWhole;
  bytes->clear();
  for (const OutputCheck *check : named) {
    bytes->emplace_back();
    if (!output_as_checked(entry, *check, &bytes->back()))
      return Entry::kDamaged; // changed since
  }
  return Entry::kWhole;
}

// read_entry, a read that throws counted as damage.
Entry read_entry_or_damaged(int entry, const std::vector<std::string> &names,
                            std::vector<std::string> *bytes = nullptr) {
  try {
    return read_entry(entry, names, bytes);
  } catch (const std::exception &) { // no memory for it, no hash: it cannot be read
    return Entry::kDamaged;
  }
}

// Removes the regular files of the given names from the folder open as
// folder: what the cache put there. Anything else under those names stays.
void remove_files(int folder, const std::vector<std::string> &names) {
  for (const std::string &n : names) {
    struct stat st {};
    if (::fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(folder, n.c_str(), 0);
  }
}

// True when the folder open as folder holds nothing but regular files, each
// under one of the names: all of it the cache's own. False too when it
// cannot be listed.
bool holds_only_files_named(int folder, const std::vector<std::string> &names) {
  platform::UniqueFd listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR *list = listed ? ::fdopendir(listed.get()) : nullptr;
  if (list == nullptr)
    return false;
  listed.release(); // closed with the list
  bool own = true;
  while (const dirent *e = ::readdir(list)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st {};
    if (std::find(names.begin(), names.end(), name) == names.end() ||
        ::fstatat(::dirfd(list), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      own = false;
      break;
    }
  }
  ::closedir(list);
  return own;
}

bool is_entry_name(std::string_view name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool newer(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Removes the entries beyond the most recently used few. Only folders whose
// checks parse are the cache's entries: they alone count, and of each only
// the files its checks name and the checks go, then the folder when that
// empties it. Any other folder (one of the format before checks, checks cut
// short or that cannot be read for any reason, no memory for them
// included, someone else's) is left as it is.
void prune(int root) {
  struct Found {
    struct timespec used;
    std::string name;
    platform::UniqueFd folder; // the very folder judged, whatever takes its name meanwhile
    std::vector<std::string> files;
  };
  std::vector<Found> entries;
  platform::UniqueFd listed(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::unique_ptr<DIR, int (*)(DIR *)> list(listed ? ::fdopendir(listed.get()) : nullptr, ::closedir);
  if (!list)
    return;
  listed.release(); // closed with the list
  while (const dirent *e = ::readdir(list.get())) {
    if (!is_entry_name(e->d_name))
      continue;
    try {
      platform::UniqueFd folder(open_entry(root, e->d_name));
      struct stat st {};
      std::optional<std::vector<OutputCheck>> checks;
      if (!folder || ::fstat(folder.get(), &st) != 0 || !(checks = read_checks(folder.get())))
        continue;
      Found found{st.st_mtim, e->d_name, std::move(folder), {kEntryChecks}};
      for (const OutputCheck &c : *checks)
        found.files.push_back(c.name);
      entries.push_back(std::move(found));
    } catch (const std::exception &) { // not read: left as it is
    }
  }
  list.reset();
  std::sort(entries.begin(), entries.end(),
            [](const Found &a, const Found &b) { return newer(a.used, b.used); });
  for (std::size_t i = kCacheKeep; i < entries.size(); i++) {
    remove_files(entries[i].folder.get(), entries[i].files);
    ::unlinkat(root, entries[i].name.c_str(), AT_REMOVEDIR); // only when empty
  }
}

} // namespace

std::optional<std::vector<tools::StagedFile>> cache_fetch(const std::string &root, const std::string &hash,
                                                          const std::vector<std::string> &names,
                                                          const std::string &out_dir, bool *damaged) {
  if (damaged != nullptr)
    *damaged = false;
  if (root.empty())
    return std::nullopt;
  platform::UniqueFd root_folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_folder)
    return std::nullopt;
  platform::UniqueFd entry(open_entry(root_folder.get(), hash.c_str()));
  if (!entry) {
    if (damaged != nullptr)
      *damaged = errno != ENOENT; // a link, or no folder
    return std::nullopt;
  }
  std::vector<std::string> bytes;
  Entry found = read_entry_or_damaged(entry.get(), names, &bytes);
  if (found != Entry::kWhole) {
    if (damaged != nullptr)
      *damaged = found == Entry::kDamaged;
    return std::nullopt;
  }
  // Every output whole beside its target before the first takes its place.
  std::vector<tools::StagedFile> staged;
  for (std::size_t i = 0; i < names.size(); ++i)
    staged.emplace_back((fs::path(out_dir) / names[i]).string(), bytes[i]);
  // Marked as used through the folder that was read.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::futimens(entry.get(), times);
  return staged;
}

namespace {

std::string reason(std::uint32_t error) { return platform::system_error_reason(error); }

// What stood under an entry's name when a store found it in its way.
enum class InTheWay {
  kGone,    // nothing any more
  kWhole,   // a whole entry: it stays
  kEmptied, // a folder of the cache's own files alone, now emptied of them
  kForeign, // anything else: to be set aside
};

// Makes way for a store under name in root where the cache may: what stands
// there is opened without following a link, its identity put in checked,
// and a folder holding the cache's own files alone (the outputs' and the
// checks) loses them, through the very folder judged; the caller removes
// the emptied folder by name, which takes only an empty one. damaged is
// set when what stood there was a damaged entry (as cache_fetch judges).
InTheWay make_way(int root, const std::string &name, const std::vector<std::string> &outputs,
                  struct stat &checked, bool &damaged) {
  platform::UniqueFd at(::openat(root, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!at && errno == ENOENT)
    return InTheWay::kGone;
  platform::UniqueFd entry;
  if (at && ::fstat(at.get(), &checked) == 0 && S_ISDIR(checked.st_mode))
    entry.reset(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!entry) {
    damaged = true;
    return InTheWay::kForeign;
  }
  const Entry found = read_entry_or_damaged(entry.get(), outputs);
  if (found == Entry::kWhole)
    return InTheWay::kWhole;
  damaged = damaged || found == Entry::kDamaged;
  std::vector<std::string> own = outputs;
  own.push_back(kEntryChecks);
  if (!holds_only_files_named(entry.get(), own))
    return InTheWay::kForeign;
  remove_files(entry.get(), own);
  return InTheWay::kEmptied;
}

} // namespace

std::string cache_store(const std::string &root, const std::string &hash,
                        const std::vector<std::string> &names, const std::string &out_dir,
                        std::vector<std::string> *set_aside, bool *replaced) {
  std::vector<std::string> files;
  for (const std::string &n : names)
    files.push_back((fs::path(out_dir) / n).string());
  return cache_store_files(root, hash, names, files, set_aside, replaced);
}

void (*cache_before_set_aside)() = nullptr;
int (*cache_before_read)(const char *name) = nullptr;

std::string cache_store_files(const std::string &root, const std::string &hash,
                              const std::vector<std::string> &names, const std::vector<std::string> &files,
                              std::vector<std::string> *set_aside, bool *replaced) {
  if (set_aside != nullptr)
    set_aside->clear();
  bool damaged = false;
  if (replaced != nullptr)
    *replaced = false;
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
  const fs::path entry = fs::path(root) / hash;
  platform::UniqueFd root_folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_folder)
    return root + ": " + ::strerrordesc_np(errno);
  const int at = root_folder.get();
  const std::string tmp_name = fs::path(tmp.path()).filename().string();
  // What stands in the way is judged, then removed or set aside, and the
  // rename tried again: another run may act at the same time.
  int error = 0;
  for (int attempt = 0;; ++attempt) {
    if (::renameat(at, tmp_name.c_str(), at, hash.c_str()) == 0) {
      tmp.keep();
      platform::folders_keep_made(made.folders);
      prune(at);
      if (replaced != nullptr)
        *replaced = damaged;
      return "";
    }
    error = errno;
    if ((error != EEXIST && error != ENOTEMPTY && error != ENOTDIR) || attempt == 3)
      break;
    struct stat checked {};
    switch (make_way(at, hash, names, checked, damaged)) {
    case InTheWay::kGone:
      continue;
    case InTheWay::kWhole: // another build stored the same entry first: theirs is as good
      if (replaced != nullptr)
        *replaced = damaged;
      return "";
    case InTheWay::kEmptied: // damaged, or of the format before checks
      ::unlinkat(at, hash.c_str(), AT_REMOVEDIR);
      continue;
    case InTheWay::kForeign:
      break;
    }
    // Anything the cache did not put there goes aside whole, inside the
    // root under a name no entry has, for its owner to look at.
    platform::ScratchFolder aside;
    if (!aside.make(root, (hash + ".aside-").c_str()))
      return root + ": " + reason(platform::get_last_error());
    const std::string aside_name = fs::path(aside.path()).filename().string();
    const std::string moved = aside_name + "/" + hash;
    aside.keep(); // from here a stop leaves it, and what goes in, alone
    if (cache_before_set_aside != nullptr)
      cache_before_set_aside();
    if (::renameat(at, hash.c_str(), at, moved.c_str()) != 0) {
      error = errno;
      ::unlinkat(at, aside_name.c_str(), AT_REMOVEDIR);
      if (error == ENOENT)
        continue;
      break;
    }
    // Only the entry judged goes aside: one that another run put in its
    // place meanwhile goes back, never over anything.
    platform::UniqueFd now(::openat(at, moved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const bool same =
        now && ::fstat(now.get(), &st) == 0 && st.st_dev == checked.st_dev && st.st_ino == checked.st_ino;
    if (!same && ::renameat2(at, moved.c_str(), at, hash.c_str(), RENAME_NOREPLACE) == 0) {
      ::unlinkat(at, aside_name.c_str(), AT_REMOVEDIR);
      continue;
    }
    if (set_aside != nullptr)
      set_aside->push_back((fs::path(root) / moved).string());
  }
  return entry.string() + ": " + ::strerrordesc_np(error);
}

void cached_step(const std::string &root, const std::string &hash, const std::vector<std::string> &outputs,
                 const std::string &out_dir, const std::string &report,
                 const std::function<std::vector<tools::StagedFile>()> &build) {
  tools::OutputFolder folder(out_dir);
  std::optional<std::vector<tools::StagedFile>> staged = cache_fetch(root, hash, outputs, out_dir);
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
      std::vector<std::string> set_aside;
      bool replaced = false;
      std::string why = cache_store_files(root, hash, outputs, files, &set_aside, &replaced);
      for (const std::string &path : set_aside)
        std::printf("(a cache entry the cache cannot repair was set aside: %s)\n", path.c_str());
      if (!why.empty())
        std::printf("(not cached: %s)\n", why.c_str());
      else if (replaced)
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
