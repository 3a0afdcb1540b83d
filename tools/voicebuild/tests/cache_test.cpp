// Content hashes and the folder cache.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "cache.h"
#include "cache_entry.h"
#include "cache_testing.h"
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
  tools::StagedFile::commit_all(*fetched);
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

namespace {

namespace fs = std::filesystem;

// What a folder holds, at any depth, relative to it, with the kind of each
// (testsupport::kind_of: a link is not followed).
std::map<std::string, std::string> kinds_in(const fs::path &folder) {
  std::map<std::string, std::string> found;
  for (const std::string &p : paths_in(folder))
    found[p] = testsupport::kind_of((folder / p).string());
  return found;
}

// A folder's listing (testsupport::folder_listing) with the modification
// time of the folder and of every folder in it, which the listing leaves out.
std::string state_of(const fs::path &folder) {
  std::string state = testsupport::folder_listing(folder.string());
  for (const std::string &p : paths_in(folder)) {
    struct stat st {};
    if (::lstat((folder / p).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      state += p + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  struct stat st {};
  ::stat(folder.c_str(), &st);
  return state + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
}

// An output of the entry replaced by a link to a whole copy of it outside
// the cache.
void link_to_a_copy(const fs::path &entry, const fs::path &outside, const char *name) {
  fs::copy_file(entry / name, outside / name);
  fs::remove(entry / name);
  fs::create_symlink(outside / name, entry / name);
}

// A whole copy of the entry outside the cache, its time set to a fixed old
// one, and the entry a link to it.
void entry_linked_to_a_copy(const fs::path &entry, const fs::path &outside) {
  fs::copy(entry, outside / "copy");
  fs::remove_all(entry);
  fs::create_directory_symlink(outside / "copy", entry);
  const struct timespec old[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, (outside / "copy").c_str(), old, 0), 0);
}

} // namespace

// An entry that is not as its checks say, or that cannot be read for any
// reason (no memory for the read included), is a miss, told apart from a
// plain one (the format before checks), and the next store judges it the
// same way, says so, and puts a whole entry in its place. Below the cache
// root nothing is followed or waited on: an entry that is no folder, and
// checks or an output that is no regular file, are damaged, and a link's
// target stays as it was. An entry of the cache's own regular files alone
// is replaced; one holding anything else goes aside whole, under a name no
// entry has, and is named.
TEST(Cache, ADamagedEntryIsAMissThatTheNextStoreReplaces) {
  const std::string data = "the output\n";
  using Kinds = std::map<std::string, std::string>;
  const Kinds whole = {{"checks", "file"}, {"one", "file"}, {"two", "file"}};
  const struct {
    const char *what;
    void (*damage)(const fs::path &entry, const fs::path &outside);
    bool damaged;
    const char *aside; // the kind of what is set aside; nullptr: replaced in place
    Kinds holds;       // what it holds, when a folder
  } rows[] = {
      {"an output made empty",
       [](const auto &e, const auto &) { tools::write_file((e / "two").string(), ""); },
       true,
       nullptr,
       {}},
      {"an output cut short",
       [](const auto &e, const auto &) { tools::write_file((e / "two").string(), "the out"); },
       true,
       nullptr,
       {}},
      {"an output with one byte changed",
       [](const auto &e, const auto &) { tools::write_file((e / "two").string(), "the oUtput\n"); },
       true,
       nullptr,
       {}},
      {"an output longer",
       [](const auto &e, const auto &) { tools::write_file((e / "two").string(), "the output\n\n"); },
       true,
       nullptr,
       {}},
      {"an output missing", [](const auto &e, const auto &) { fs::remove(e / "two"); }, true, nullptr, {}},
      {"checks cut short",
       [](const auto &e, const auto &) {
         std::string text = tools::read_file((e / "checks").string());
         tools::write_file((e / "checks").string(), text.substr(0, text.size() - 1));
       },
       true,
       nullptr,
       {}},
      {"checks of another kind",
       [](const auto &e, const auto &) { tools::write_file((e / "checks").string(), "garbage\n"); },
       true,
       nullptr,
       {}},
      {"checks of 1 GiB, sparse, never read whole",
       [](const auto &e, const auto &) { fs::resize_file(e / "checks", std::uintmax_t{1} << 30); },
       true,
       nullptr,
       {}},
      {"no memory to read an output, at the fetch and in the store's way",
       [](const auto &, const auto &) {
         voicebuild::cache_before_read = [](const char *name) -> int {
           if (name == std::string_view("two"))
             throw std::bad_alloc();
           return 0;
         };
       },
       true,
       nullptr,
       {}},
      {"an output the run may not read, at the fetch and in the store's way",
       [](const auto &, const auto &) {
         voicebuild::cache_before_read = [](const char *name) {
           return name == std::string_view("two") ? EACCES : 0;
         };
       },
       true,
       nullptr,
       {}},
      {"no memory to read the checks, at the fetch and in the store's way",
       [](const auto &, const auto &) {
         voicebuild::cache_before_read = [](const char *name) -> int {
           if (name == std::string_view("checks"))
             throw std::bad_alloc();
           return 0;
         };
       },
       true,
       nullptr,
       {}},
      {"no checks: an entry of the format before them",
       [](const auto &e, const auto &) { fs::remove(e / "checks"); },
       false,
       nullptr,
       {}},
      {"an output that is a folder",
       [](const auto &e, const auto &) {
         fs::remove(e / "two");
         fs::create_directory(e / "two");
       },
       true,
       "folder",
       {{"checks", "file"}, {"one", "file"}, {"two", "folder"}}},
      {"an output that is a named pipe, never waited on",
       [](const auto &e, const auto &) {
         fs::remove(e / "two");
         ASSERT_EQ(::mkfifo((e / "two").c_str(), 0600), 0);
       },
       true,
       "folder",
       {{"checks", "file"}, {"one", "file"}, {"two", "fifo"}}},
      {"an output that is a dangling link",
       [](const auto &e, const auto &o) {
         fs::remove(e / "two");
         fs::create_symlink(o / "nothing", e / "two");
       },
       true,
       "folder",
       {{"checks", "file"}, {"one", "file"}, {"two", "link"}}},
      {"an output that is a link to a whole copy outside the cache",
       [](const auto &e, const auto &o) { link_to_a_copy(e, o, "two"); },
       true,
       "folder",
       {{"checks", "file"}, {"one", "file"}, {"two", "link"}}},
      {"checks that are a folder",
       [](const auto &e, const auto &) {
         fs::remove(e / "checks");
         fs::create_directory(e / "checks");
       },
       true,
       "folder",
       {{"checks", "folder"}, {"one", "file"}, {"two", "file"}}},
      {"checks that are a named pipe, never waited on",
       [](const auto &e, const auto &) {
         fs::remove(e / "checks");
         ASSERT_EQ(::mkfifo((e / "checks").c_str(), 0600), 0);
       },
       true,
       "folder",
       {{"checks", "fifo"}, {"one", "file"}, {"two", "file"}}},
      {"checks that are a dangling link",
       [](const auto &e, const auto &o) {
         fs::remove(e / "checks");
         fs::create_symlink(o / "nothing", e / "checks");
       },
       true,
       "folder",
       {{"checks", "link"}, {"one", "file"}, {"two", "file"}}},
      {"checks that are a link to a whole copy outside the cache",
       [](const auto &e, const auto &o) { link_to_a_copy(e, o, "checks"); },
       true,
       "folder",
       {{"checks", "link"}, {"one", "file"}, {"two", "file"}}},
      {"the entry a link to a whole copy outside the cache", entry_linked_to_a_copy, true, "link", {}},
      {"the entry a named pipe, never waited on",
       [](const auto &e, const auto &) {
         fs::remove_all(e);
         ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0);
       },
       true,
       "fifo",
       {}},
      {"the entry a file",
       [](const auto &e, const auto &) {
         fs::remove_all(e);
         tools::write_file(e.string(), "not an entry");
       },
       true,
       "file",
       {}},
      {"a foreign folder beside an output cut short",
       [](const auto &e, const auto &) {
         tools::write_file((e / "two").string(), "the out");
         fs::create_directory(e / "theirs");
         tools::write_file((e / "theirs/file").string(), "someone's");
       },
       true,
       "folder",
       {{"checks", "file"}, {"one", "file"}, {"two", "file"}, {"theirs", "folder"}, {"theirs/file", "file"}}},
      {"a foreign file beside an output cut short",
       [](const auto &e, const auto &) {
         tools::write_file((e / "two").string(), "the out");
         tools::write_file((e / "notes").string(), "someone's");
       },
       true,
       "folder",
       {{"checks", "file"}, {"one", "file"}, {"two", "file"}, {"notes", "file"}}},
      {"no checks, and a foreign folder",
       [](const auto &e, const auto &) {
         fs::remove(e / "checks");
         fs::create_directory(e / "theirs");
       },
       false,
       "folder",
       {{"one", "file"}, {"two", "file"}, {"theirs", "folder"}}},
  };
  // Each row on its own: a row that stops early leaves the others to run.
  auto check = [&](const auto &row) {
    struct NoFailingReads {
      ~NoFailingReads() { voicebuild::cache_before_read = nullptr; }
    } after_the_row;
    TempDir root;
    TempDir out;
    TempDir again;
    TempDir outside;
    tools::write_file(out.file("one"), "1");
    tools::write_file(out.file("two"), data);
    ASSERT_EQ(voicebuild::cache_store(root.path(), "h", {"one", "two"}, out.path()), "");
    row.damage(root.path() / "h", outside.path());
    const std::string outside_before = state_of(outside.path());
    bool damaged = !row.damaged;
    EXPECT_FALSE(voicebuild::cache_fetch(root.path(), "h", {"one", "two"}, again.path(), &damaged));
    EXPECT_EQ(damaged, row.damaged);
    EXPECT_TRUE(fs::is_empty(again.path())); // nothing staged
    // The step computed again stores its outputs in the entry's place,
    // judging what stands there as the fetch did. A row's failing reads
    // (cache_before_read) last until then.
    std::vector<std::string> aside = {"left from before"};
    bool replaced = !row.damaged;
    EXPECT_EQ(voicebuild::cache_store(root.path(), "h", {"one", "two"}, out.path(), &aside, &replaced), "");
    voicebuild::cache_before_read = nullptr;
    EXPECT_EQ(replaced, row.damaged);
    EXPECT_EQ(state_of(outside.path()), outside_before) << "a link below the cache root was followed";
    std::optional<std::vector<tools::StagedFile>> fetched =
        voicebuild::cache_fetch(root.path(), "h", {"one", "two"}, again.path(), &damaged);
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(tools::read_file((*fetched)[1].written()), data);
    std::set<std::string> wanted = {"h", "h/checks", "h/one", "h/two"};
    if (row.aside == nullptr) {
      EXPECT_TRUE(aside.empty());
    } else {
      ASSERT_EQ(aside.size(), 1u);
      const fs::path moved = aside[0];
      const std::string folder = moved.parent_path().filename().string();
      EXPECT_EQ(moved.parent_path().parent_path(), root.path());
      EXPECT_EQ(moved.filename(), "h");
      EXPECT_EQ(folder.size(), 16u) << folder;
      EXPECT_EQ(folder.rfind("h.aside-", 0), 0u) << folder;
      EXPECT_EQ(folder.find_first_not_of("0123456789abcdef", 8), std::string::npos) << folder;
      EXPECT_EQ(testsupport::kind_of(moved.string()), row.aside);
      wanted.insert({folder, folder + "/h"});
      for (const auto &[p, kind] : row.holds)
        wanted.insert(folder + "/h/" + p);
      if (row.aside == std::string("folder")) {
        EXPECT_EQ(kinds_in(moved), row.holds);
      }
    }
    EXPECT_EQ(paths_in(root.path()), wanted);
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    check(row);
  }
}

// A store that finds an entry it must set aside checks, after the rename,
// that it moved the entry it judged: one that another run stored in its
// place meanwhile (having set the same entry aside itself) goes back, and
// stays as that run stored it.
TEST(Cache, AnEntryStoredMeanwhileIsNotSetAside) {
  TempDir root;
  TempDir out;
  TempDir others_root;
  TempDir others_aside;
  tools::write_file(out.file("one"), "1");
  ASSERT_EQ(voicebuild::cache_store(root.path(), "h", {"one"}, out.path()), "");
  fs::create_directory(root.path() / "h/theirs"); // foreign: to be set aside
  tools::write_file(root.file("h/one"), "damaged");
  ASSERT_EQ(voicebuild::cache_store(others_root.path(), "h", {"one"}, out.path()), "");
  struct stat others {};
  ASSERT_EQ(::stat(others_root.file("h").c_str(), &others), 0);

  // The other run, between this store's judgement and its rename.
  static std::string damaged_entry, others_entry, others_place;
  static int calls;
  damaged_entry = root.file("h");
  others_entry = others_root.file("h");
  others_place = others_aside.file("h");
  calls = 0;
  voicebuild::cache_before_set_aside = [] {
    if (calls++ > 0)
      return;
    ASSERT_EQ(::rename(damaged_entry.c_str(), others_place.c_str()), 0);
    ASSERT_EQ(::rename(others_entry.c_str(), damaged_entry.c_str()), 0);
  };
  std::vector<std::string> aside;
  const std::string why = voicebuild::cache_store(root.path(), "h", {"one"}, out.path(), &aside);
  voicebuild::cache_before_set_aside = nullptr;
  EXPECT_EQ(why, "");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(aside.empty()) << aside[0];
  struct stat now {};
  ASSERT_EQ(::stat(root.file("h").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, others.st_ino) << "the other run's entry was replaced";
  EXPECT_EQ(paths_in(root.path()), (std::set<std::string>{"h", "h/checks", "h/one"}));
  EXPECT_TRUE(voicebuild::cache_fetch(root.path(), "h", {"one"}, out.path()));
  EXPECT_EQ(paths_in(others_aside.path()), (std::set<std::string>{"h", "h/checks", "h/one", "h/theirs"}));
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

// Pruning removes the files the cache put in an old entry (those its
// checks name, and the checks), and the entry's folder only when that
// empties it. Only a folder whose checks parse is an entry: it alone counts
// toward the entries kept, and any other folder of an entry's name (one of
// the format before checks, checks cut short, a user's own) stays whole,
// newer or older than the entries. A link under an entry's name is not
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
  const std::string users(64, '3');
  const std::string old_format(64, '4');
  const std::string cut(64, '5');
  for (const std::string &h : {old_one, old_two, old_format, cut})
    ASSERT_EQ(voicebuild::cache_store(root.path(), h, {"one"}, out.path()), "");
  fs::create_directory(root.file(old_two + "/someone's"));
  tools::write_file(root.file(old_two + "/someone's/file"), "not the cache's");
  tools::write_file(root.file(old_two + "/notes"), "not the cache's either");
  fs::create_directory_symlink(outside.path(), root.file(linked));
  fs::create_directory(root.file(users));
  tools::write_file(root.file(users + "/one"), "the user's own");
  tools::write_file(root.file(users + "/mine"), "the user's own");
  fs::remove(root.file(old_format + "/checks"));
  const std::string checks = tools::read_file(root.file(cut + "/checks"));
  tools::write_file(root.file(cut + "/checks"), checks.substr(0, checks.size() - 1));
  auto age = [&](const std::string &h, int seconds) {
    fs::last_write_time(root.file(h), fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
  };
  age(users, -2000); // older than every entry
  age(old_one, -1000);
  age(old_two, -999);
  age(old_format, 1000); // newer than every entry
  age(cut, 1001);
  const std::string outside_before = state_of(outside.path());
  std::vector<std::string> newer;
  for (int i = 0; i < voicebuild::kCacheKeep; i++) {
    newer.push_back(std::string(64, static_cast<char>('a' + i)));
    ASSERT_EQ(voicebuild::cache_store(root.path(), newer.back(), {"one"}, out.path()), "");
    age(newer.back(), i - 100);
  }
  std::set<std::string> wanted = {old_two,
                                  old_two + "/notes",
                                  old_two + "/someone's",
                                  old_two + "/someone's/file",
                                  linked,
                                  users,
                                  users + "/one",
                                  users + "/mine",
                                  old_format,
                                  old_format + "/one",
                                  cut,
                                  cut + "/checks",
                                  cut + "/one"};
  for (const std::string &h : newer)
    wanted.insert({h, h + "/checks", h + "/one"});
  EXPECT_EQ(paths_in(root.path()), wanted);
  EXPECT_EQ(tools::read_file(root.file(users + "/one")), "the user's own");
  EXPECT_EQ(state_of(outside.path()), outside_before);
}

// Pruning counts only the entries whose checks it can read: one it cannot
// read for any reason (here no memory for the read) is left as it is, and
// the store that prunes succeeds all the same.
TEST(Cache, PruningLeavesWhatItCannotRead) {
  TempDir root;
  TempDir out;
  tools::write_file(out.file("one"), "1");
  std::set<std::string> wanted;
  auto store = [&](char name) {
    const std::string h(64, name);
    EXPECT_EQ(voicebuild::cache_store(root.path(), h, {"one"}, out.path()), "");
    wanted.insert({h, h + "/checks", h + "/one"});
  };
  for (int i = 0; i < voicebuild::kCacheKeep; i++) {
    store(static_cast<char>('a' + i));
    fs::last_write_time(root.file(std::string(64, static_cast<char>('a' + i))),
                        fs::file_time_type::clock::now() + std::chrono::seconds(i - 1000));
  }
  voicebuild::cache_before_read = [](const char *name) -> int {
    if (name == std::string_view("checks"))
      throw std::bad_alloc();
    return 0;
  };
  store('f');
  voicebuild::cache_before_read = nullptr;
  EXPECT_EQ(paths_in(root.path()), wanted) << "an entry whose checks were not read was pruned";
  // Read again, the oldest two go.
  store('e');
  for (char old : {'a', 'b'})
    for (const char *gone : {"", "/checks", "/one"})
      wanted.erase(std::string(64, old) + gone);
  EXPECT_EQ(paths_in(root.path()), wanted);
}
