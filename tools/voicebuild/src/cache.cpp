// SHA-256 content hashes and the folder cache.
#include "cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "cmudict.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/program.h"
#include "tavro/platform/staged.h"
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

std::optional<std::vector<tools::StagedFile>> cache_fetch(const std::string &root, const std::string &hash,
                                                          const std::vector<std::string> &names,
                                                          const std::string &out_dir) {
  if (root.empty())
    return std::nullopt;
  fs::path entry = fs::path(root) / hash;
  std::error_code ec;
  std::vector<std::string> bytes;
  try {
    for (const std::string &n : names) {
      if (!fs::is_regular_file(entry / n, ec))
        return std::nullopt;
      bytes.push_back(tools::read_file((entry / n).string()));
    }
  } catch (const std::runtime_error &) { // the cache's own failure: a miss
    return std::nullopt;
  }
  // Every output whole beside its target before the first takes its place.
  std::vector<tools::StagedFile> staged;
  for (std::size_t i = 0; i < names.size(); ++i)
    staged.emplace_back((fs::path(out_dir) / names[i]).string(), bytes[i]);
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
    if (it->is_directory(ec) && is_entry_name(it->path().filename().string()))
      entries.emplace_back(fs::last_write_time(it->path(), ec), it->path());
  }
  std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (std::size_t i = kCacheKeep; i < entries.size(); i++)
    fs::remove_all(entries[i].second, ec);
}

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
  std::error_code ec;
  fs::path entry = fs::path(root) / hash;
  if (fs::is_directory(entry, ec))
    fs::remove_all(entry, ec); // an incomplete entry
  fs::create_directories(root, ec);
  if (ec)
    return root + ": " + ec.message();
  fs::path tmp = fs::path(root) / (hash + ".tmp-" + std::to_string(::getpid()));
  fs::remove_all(tmp, ec);
  // A scratch folder until it takes the entry's place: a stopped run leaves
  // none (tavro/platform/staged.h).
  if (!platform::scratch_folder_make(tmp.string()))
    return tmp.string() + ": " + platform::system_error_reason(platform::get_last_error());
  for (std::size_t i = 0; i < names.size() && i < files.size(); ++i) {
    const std::string &n = names[i];
    fs::copy_file(files[i], tmp / n, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::string why = n + ": " + ec.message();
      platform::scratch_folder_remove(tmp.string());
      return why;
    }
  }
  fs::rename(tmp, entry, ec);
  if (ec) {
    // Another build stored the same entry first; theirs is as good.
    std::string why = fs::is_directory(entry) ? "" : entry.string() + ": " + ec.message();
    platform::scratch_folder_remove(tmp.string());
    return why;
  }
  platform::scratch_folder_done(tmp.string());
  prune(root);
  return "";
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
      std::string why = cache_store_files(root, hash, outputs, files);
      if (!why.empty())
        std::printf("(not cached: %s)\n", why.c_str());
    }
  }
  std::string why;
  if (!platform::standard_streams_written(&why))
    throw std::runtime_error(why);
  for (tools::StagedFile &file : *staged)
    file.commit();
  folder.keep();
}

} // namespace voicebuild
