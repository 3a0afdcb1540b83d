// Content hashes and the folder cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "cache.h"
#include "cmudict.h"
#include "tavro/testsupport/files.h"
#include "tavro/tools/files.h"

using testsupport::TempDir;
using voicebuild::ContentHash;

namespace {

std::string hash_of(std::initializer_list<std::pair<const char *, const char *>> parts) {
  ContentHash h;
  for (const auto &[tag, bytes] : parts)
    h.add(tag, bytes);
  return h.hex();
}

} // namespace

TEST(Cache, HashCoversTagsBoundariesAndBytes) {
  std::string base = hash_of({{"a", "xy"}, {"b", "z"}});
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, hash_of({{"a", "xy"}, {"b", "z"}}));
  EXPECT_NE(base, hash_of({{"a", "x"}, {"b", "yz"}})); // a moved byte
  EXPECT_NE(base, hash_of({{"c", "xy"}, {"b", "z"}})); // another tag
  EXPECT_NE(base, hash_of({{"a", "xy"}, {"b", "Z"}})); // another byte
  EXPECT_EQ(hash_of({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"); // SHA-256 of nothing
}

TEST(Cache, StoreThenFetch) {
  TempDir root;
  TempDir out;
  TempDir again;
  tools::write_file(out.file("one"), "1");
  tools::write_file(out.file("two"), std::string("2\0two", 5));
  EXPECT_FALSE(voicebuild::cache_fetch(root.path(), "h1", {"one", "two"}, again.path())); // a miss
  EXPECT_EQ(voicebuild::cache_store(root.path(), "h1", {"one", "two"}, out.path()), "");
  // Staged whole beside the targets, in place only when committed.
  std::optional<std::vector<tools::StagedFile>> fetched =
      voicebuild::cache_fetch(root.path(), "h1", {"one", "two"}, again.path());
  ASSERT_TRUE(fetched);
  ASSERT_EQ(fetched->size(), 2u);
  EXPECT_EQ(tools::read_file((*fetched)[1].written()), std::string("2\0two", 5));
  EXPECT_FALSE(std::filesystem::exists(again.file("two")));
  for (tools::StagedFile &file : *fetched)
    file.commit();
  EXPECT_EQ(tools::read_file(again.file("one")), "1");
  EXPECT_EQ(tools::read_file(again.file("two")), std::string("2\0two", 5));
  EXPECT_FALSE(voicebuild::cache_fetch(root.path(), "h2", {"one"}, again.path())); // another hash
}

TEST(Cache, IncompleteEntryIsAMiss) {
  TempDir root;
  TempDir out;
  tools::write_file(out.file("one"), "1");
  EXPECT_EQ(voicebuild::cache_store(root.path(), "h", {"one"}, out.path()), "");
  EXPECT_FALSE(voicebuild::cache_fetch(root.path(), "h", {"one", "two"}, out.path()));
  EXPECT_FALSE(std::filesystem::exists(out.file("two")));
}

TEST(Cache, KeepsOnlyTheMostRecentlyUsedEntries) {
  TempDir root;
  TempDir out;
  tools::write_file(out.file("one"), "1");
  std::vector<std::string> hashes;
  for (int i = 0; i < voicebuild::kCacheKeep; i++) {
    std::string h(64, static_cast<char>('a' + i));
    hashes.push_back(h);
    EXPECT_EQ(voicebuild::cache_store(root.path(), h, {"one"}, out.path()), "");
    // Entries get distinct times, oldest first.
    std::filesystem::last_write_time(root.file(h), std::filesystem::file_time_type::clock::now() +
                                                       std::chrono::seconds(i - 100));
  }
  tools::write_file(root.file("keep-me"), "not an entry");
  // Using the oldest entry makes it the newest; storing one more prunes.
  ASSERT_TRUE(voicebuild::cache_fetch(root.path(), hashes[0], {"one"}, out.path()));
  EXPECT_EQ(voicebuild::cache_store(root.path(), std::string(64, 'f'), {"one"}, out.path()), "");
  int kept = 0;
  for (const auto &e : std::filesystem::directory_iterator(root.path()))
    kept += e.path().filename().string().size() == 64;
  EXPECT_EQ(kept, voicebuild::kCacheKeep);
  EXPECT_TRUE(std::filesystem::exists(root.file(hashes[0])));
  EXPECT_TRUE(std::filesystem::exists(root.file(std::string(64, 'f'))));
  EXPECT_FALSE(std::filesystem::exists(root.file(hashes[1])));
  EXPECT_TRUE(std::filesystem::exists(root.file("keep-me")));
}

TEST(Cache, NoCacheFolderMeansBuilding) {
  TempDir out;
  EXPECT_FALSE(voicebuild::cache_fetch("", "h", {"one"}, out.path()));
  EXPECT_NE(voicebuild::cache_store("", "h", {"one"}, out.path()), "");
  // A store that cannot copy reports why and leaves no entry.
  TempDir root;
  EXPECT_NE(voicebuild::cache_store(root.path(), "h", {"missing"}, out.path()), "");
  EXPECT_FALSE(std::filesystem::exists(root.file("h")));
}

TEST(Cache, DefaultRootFollowsTheEnvironment) {
  std::string old_xdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
  EXPECT_EQ(voicebuild::default_cache_root(), "/x/cache/tavro/voicebuild");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(voicebuild::default_cache_root(), "/home/u/.cache/tavro/voicebuild");
  ::unsetenv("HOME");
  EXPECT_EQ(voicebuild::default_cache_root(), "");
  if (!old_xdg.empty())
    ::setenv("XDG_CACHE_HOME", old_xdg.c_str(), 1);
  if (!old_home.empty())
    ::setenv("HOME", old_home.c_str(), 1);
}
