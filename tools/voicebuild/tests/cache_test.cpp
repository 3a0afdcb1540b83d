// Content hashes and the folder cache.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "cache.h"
#include "cache_entry.h"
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
  EXPECT_TRUE(std::filesystem::is_empty(root.path())); // nor its temporary folder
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

namespace {

// What a folder holds, at any depth, relative to it.
std::set<std::string> paths_in(const std::filesystem::path &folder) {
  std::set<std::string> found;
  for (const auto &e : std::filesystem::recursive_directory_iterator(folder))
    found.insert(e.path().string().substr(folder.string().size() + 1));
  return found;
}

} // namespace

TEST(Cache, EntryChecksAreReadOnlyAsWritten) {
  const std::string hash(64, 'a');
  const std::vector<voicebuild::OutputCheck> checks = {
      {"one", 1, hash}, {"a name with spaces", 0, hash}, {"big", 18446744073709551615u, hash}};
  const std::string text = voicebuild::entry_checks_text(checks);
  EXPECT_EQ(text, "tavro-voicebuild cache entry checks 1\n1 " + hash + " one\n0 " + hash +
                      " a name with spaces\n" + "18446744073709551615 " + hash + " big\n");
  std::optional<std::vector<voicebuild::OutputCheck>> read = voicebuild::parse_entry_checks(text);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ((*read)[i].name, checks[i].name);
    EXPECT_EQ((*read)[i].length, checks[i].length);
    EXPECT_EQ((*read)[i].sha256, checks[i].sha256);
  }
  EXPECT_TRUE(voicebuild::parse_entry_checks("tavro-voicebuild cache entry checks 1\n"));
  const std::string first = "tavro-voicebuild cache entry checks 1\n";
  const struct {
    const char *what;
    std::string text;
  } refused[] = {
      {"nothing", ""},
      {"another format", "tavro-voicebuild cache entry checks 2\n1 " + hash + " one\n"},
      {"a line cut short", first + "1 " + hash + " one"},
      {"a line without a name", first + "1 " + hash + " \n"},
      {"a hash cut short", first + "1 " + hash.substr(1) + " one\n"},
      {"a hash in capitals", first + "1 " + std::string(64, 'A') + " one\n"},
      {"no length", first + hash + " one\n"},
      {"a length with a sign", first + "+1 " + hash + " one\n"},
      {"a length written with a leading zero", first + "01 " + hash + " one\n"},
      {"a length past 64 bits", first + "18446744073709551616 " + hash + " one\n"},
      {"a name twice", first + "1 " + hash + " one\n2 " + hash + " one\n"},
      {"a name with a folder", first + "1 " + hash + " a/one\n"},
      {"a name of the folder above", first + "1 " + hash + " ..\n"},
      {"two spaces", first + "1  " + hash + " one\n"},
  };
  for (const auto &r : refused)
    EXPECT_FALSE(voicebuild::parse_entry_checks(r.text)) << r.what;
}

// An entry whose outputs are not as its checks say is a miss, told apart
// from a plain one, and the next store replaces it; one of the format
// before the checks is a plain miss, replaced too. What the cache did not
// put there (a folder, a pipe) is not removed: the entry then stays.
TEST(Cache, ADamagedEntryIsAMissThatTheNextStoreReplaces) {
  namespace fs = std::filesystem;
  const std::string data = "the output\n";
  const struct {
    const char *what;
    void (*damage)(const fs::path &entry);
    bool damaged;
    bool replaced;
  } rows[] = {
      {"an output made empty", [](const auto &e) { tools::write_file((e / "two").string(), ""); }, true,
       true},
      {"an output cut short", [](const auto &e) { tools::write_file((e / "two").string(), "the out"); }, true,
       true},
      {"an output with one byte changed",
       [](const auto &e) { tools::write_file((e / "two").string(), "the oUtput\n"); }, true, true},
      {"an output longer", [](const auto &e) { tools::write_file((e / "two").string(), "the output\n\n"); },
       true, true},
      {"an output missing", [](const auto &e) { fs::remove(e / "two"); }, true, true},
      {"checks cut short",
       [](const auto &e) {
         std::string text = tools::read_file((e / "checks").string());
         tools::write_file((e / "checks").string(), text.substr(0, text.size() - 1));
       },
       true, true},
      {"checks of another kind",
       [](const auto &e) { tools::write_file((e / "checks").string(), "garbage\n"); }, true, true},
      {"no checks: an entry of the format before them", [](const auto &e) { fs::remove(e / "checks"); },
       false, true},
      {"an output that is a folder",
       [](const auto &e) {
         fs::remove(e / "two");
         fs::create_directory(e / "two");
       },
       true, false},
      {"an output that is a named pipe, never waited on",
       [](const auto &e) {
         fs::remove(e / "two");
         ASSERT_EQ(::mkfifo((e / "two").c_str(), 0600), 0);
       },
       true, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir root;
    TempDir out;
    TempDir again;
    tools::write_file(out.file("one"), "1");
    tools::write_file(out.file("two"), data);
    ASSERT_EQ(voicebuild::cache_store(root.path(), "h", {"one", "two"}, out.path()), "");
    row.damage(root.path() / "h");
    bool damaged = !row.damaged;
    EXPECT_FALSE(voicebuild::cache_fetch(root.path(), "h", {"one", "two"}, again.path(), &damaged));
    EXPECT_EQ(damaged, row.damaged);
    EXPECT_TRUE(fs::is_empty(again.path())); // nothing staged
    // The step computed again stores its outputs in the entry's place.
    std::string why = voicebuild::cache_store(root.path(), "h", {"one", "two"}, out.path());
    std::optional<std::vector<tools::StagedFile>> fetched =
        voicebuild::cache_fetch(root.path(), "h", {"one", "two"}, again.path(), &damaged);
    if (row.replaced) {
      EXPECT_EQ(why, "");
      ASSERT_TRUE(fetched);
      EXPECT_FALSE(damaged);
      EXPECT_EQ(tools::read_file((*fetched)[1].written()), data);
      EXPECT_EQ(paths_in(root.path()), (std::set<std::string>{"h", "h/checks", "h/one", "h/two"}));
    } else {
      EXPECT_NE(why.find("h: Directory not empty"), std::string::npos) << why;
      EXPECT_FALSE(fetched);
      EXPECT_EQ(paths_in(root.path()), (std::set<std::string>{"h", "h/two"}));
    }
  }
}

// A store makes its temporary folder under a name of its own: another's,
// even of the name this process would once have taken, is left alone; and
// an entry that is whole when the store comes to put its own in place stays
// as it is.
TEST(Cache, AStoreTakesNoOneElsesFolder) {
  TempDir root;
  TempDir out;
  tools::write_file(out.file("one"), "1");
  const std::string others = "h.tmp-" + std::to_string(::getpid());
  std::filesystem::create_directory(root.file(others));
  tools::write_file(root.file(others + "/one"), "being written by another");
  EXPECT_EQ(voicebuild::cache_store(root.path(), "h", {"one"}, out.path()), "");
  EXPECT_EQ(paths_in(root.path()),
            (std::set<std::string>{others, others + "/one", "h", "h/checks", "h/one"}));
  EXPECT_EQ(tools::read_file(root.file(others + "/one")), "being written by another");

  // Another build stored the same entry first (here with another report):
  // as good as this one's, it stays.
  tools::write_file(out.file("one"), "1, built again");
  const std::string before = tools::read_file(root.file("h/checks"));
  EXPECT_EQ(voicebuild::cache_store(root.path(), "h", {"one"}, out.path()), "");
  EXPECT_EQ(tools::read_file(root.file("h/checks")), before);
  EXPECT_EQ(tools::read_file(root.file("h/one")), "1");
}

// Pruning removes the files the cache put in an old entry, and the entry's
// folder only when that empties it; a link under an entry's name is not
// followed.
TEST(Cache, PruningRemovesOnlyWhatTheCachePut) {
  TempDir root;
  TempDir out;
  TempDir outside;
  tools::write_file(out.file("one"), "1");
  tools::write_file(outside.file("kept"), "kept");
  const std::string old_one(64, '0');
  const std::string old_two(64, '1');
  const std::string linked(64, '2');
  for (const std::string &h : {old_one, old_two})
    ASSERT_EQ(voicebuild::cache_store(root.path(), h, {"one"}, out.path()), "");
  std::filesystem::create_directory(root.file(old_two + "/someone's"));
  tools::write_file(root.file(old_two + "/someone's/file"), "not the cache's");
  std::filesystem::create_directory_symlink(outside.path(), root.file(linked));
  auto age = [&](const std::string &h, int seconds) {
    std::filesystem::last_write_time(root.file(h), std::filesystem::file_time_type::clock::now() +
                                                       std::chrono::seconds(seconds));
  };
  age(old_one, -1000);
  age(old_two, -999);
  std::vector<std::string> newer;
  for (int i = 0; i < voicebuild::kCacheKeep; i++) {
    newer.push_back(std::string(64, static_cast<char>('a' + i)));
    ASSERT_EQ(voicebuild::cache_store(root.path(), newer.back(), {"one"}, out.path()), "");
    age(newer.back(), i - 100);
  }
  std::set<std::string> wanted = {old_two, old_two + "/someone's", old_two + "/someone's/file", linked};
  for (const std::string &h : newer)
    wanted.insert({h, h + "/checks", h + "/one"});
  EXPECT_EQ(paths_in(root.path()), wanted);
  EXPECT_EQ(paths_in(outside.path()), std::set<std::string>{"kept"});
}
