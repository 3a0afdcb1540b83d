// Scratch folders at a run's end and on a stop: a tree of any depth goes
// whole, without following a link out of it or entering a mount point in
// it, and what cannot be removed is named on the standard error, once for
// each folder that stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/program.h"
#include "tavro/platform/staged.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"

#include "staged_testing.h"

namespace {

namespace fs = std::filesystem;

// Makes a chain of levels folders named "d" in folder, a file in every
// every-th of them (none for 0) and a link to outside in the last, through
// descriptors: the chain's path may be longer than a path may be. False
// when something cannot be made.
bool make_chain(const std::string &folder, int levels, int every, const std::string &outside) {
  int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; at >= 0 && level <= levels; ++level) {
    int next = ::mkdirat(at, "d", 0700) == 0 ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(at);
    at = next;
    if (at >= 0 && every > 0 && level % every == 0) {
      int file = ::openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (file < 0 || ::close(file) != 0) {
        ::close(at);
        return false;
      }
    }
  }
  if (at < 0)
    return false;
  bool linked = ::symlinkat(outside.c_str(), at, "link") == 0;
  ::close(at);
  return linked;
}

// A scratch folder as deep as a program may leave one (a speaker's take
// folder) goes whole, each level's files and links too, and what a link in it
// leads to stays; a folder there under the name the removal would give a
// folder it moves costs it only another name.
TEST(ScratchFolders, ATreeOfAnyDepthGoesWhole) {
  const struct {
    const char *what;
    std::vector<std::string> chains; // folders of the scratch folder that each hold a chain
    int levels;
    int every;
    std::vector<std::string> before; // folders (with a file in each) there before the chains
  } rows[] = {
      {"a chain 200 folders deep, a file in every tenth", {"."}, 200, 10, {}},
      {"a chain 1000 folders deep, a file in each", {"."}, 1000, 1, {}},
      {"two chains 400 deep side by side", {"a", "b"}, 400, 50, {"a", "b"}},
      {"a chain 300 deep beside folders of the names deeper folders are moved to",
       {"."},
       300,
       0,
       {".removed-0", ".removed-1", ".removed-2"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(fs::create_directory(outside));
    testsupport::write_file(outside + "/kept", "kept");
    const std::string scratch = platform::scratch_folder_make_unique(dir.path().string(), "take0-");
    ASSERT_FALSE(scratch.empty()) << platform::get_last_error();
    for (const std::string &b : row.before) {
      ASSERT_TRUE(fs::create_directory(scratch + "/" + b));
      testsupport::write_file(scratch + "/" + b + "/file", "there before");
    }
    ASSERT_FALSE(row.chains.empty());
    for (const std::string &c : row.chains)
      ASSERT_TRUE(make_chain(scratch + "/" + c, row.levels, row.every, outside));
    platform::set_last_error(0);
    EXPECT_TRUE(platform::scratch_folder_remove(scratch)) << platform::get_last_error();
    EXPECT_EQ(testsupport::kind_of(scratch), "missing");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir.path()))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"outside"});
    EXPECT_EQ(testsupport::read_file(outside + "/kept"), "kept");
  }
}

// Removes what the child below left in folder, whoever may write there.
void open_up(const std::string &folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      ::chmod(it->path().c_str(), 0777);
}

// The child: standard error on error_fd; as a user that is not root (when
// run as root, the user kNobodyId), it makes in folder a scratch folder
// "outer-", one "inner-" in it that holds a folder it may not write with a
// file in it, and one "gone-" that holds nothing, removes the inner, the
// outer and the last one, lets the objects go, and ends as a program ends
// with the status of a run whose work succeeded. Its exit status: 10 and up
// when something went wrong on the way.
[[noreturn]] void leave_a_folder(const std::string &folder, int error_fd) {
  if (::dup2(error_fd, STDERR_FILENO) < 0)
    ::_exit(10);
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(testsupport::kNobodyId) != 0 ||
                           ::setuid(testsupport::kNobodyId) != 0))
    ::_exit(11);
  platform::start_program("child");
  {
    platform::ScratchFolder outer;
    platform::ScratchFolder inner;
    platform::ScratchFolder gone;
    if (!outer.make(folder, "outer-") || !inner.make(outer.path(), "inner-") || !gone.make(folder, "gone-"))
      ::_exit(12);
    const std::string locked = inner.path() + "/locked";
    if (::mkdir(locked.c_str(), 0700) != 0)
      ::_exit(13);
    testsupport::write_file(locked + "/file", "stays");
    if (::chmod(locked.c_str(), 0555) != 0)
      ::_exit(14);
    const bool inner_whole = inner.remove();
    const bool outer_whole = outer.remove();
    const bool gone_whole = gone.remove();
    if (inner_whole || outer_whole || !gone_whole)
      ::_exit(15);
  } // nothing left to remove: the objects say nothing more
  std::fflush(stdout);
  ::_exit(platform::finish_program(0));
}

// What stays of a scratch folder at a run's end is named on the standard
// error with the reason, one line for each folder that stays (the one that
// holds what cannot be removed, and the one that holds that folder), never
// again when the object goes; a folder that goes whole says nothing. The
// program's exit status stays that of its work, unless the standard error
// cannot take the line.
TEST(ScratchFolders, WhatStaysIsNamedOnceAndTheStatusStays) {
  testsupport::TempDir dir;
  const bool root = ::geteuid() == 0;
  if (root)
    TAVRO_REQUIRE(testsupport::others_can_reach(dir.path()), "a temporary folder other users can reach");
  const struct {
    const char *what;
    bool full; // the standard error is /dev/full, else a file
    int status;
  } rows[] = {
      {"a standard error that takes the lines", false, 0},
      {"a standard error that takes nothing", true, 1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = dir.file(row.full ? "full" : "taken");
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string said = dir.file(row.full ? "full.err" : "taken.err");
    int error_fd = row.full ? ::open("/dev/full", O_WRONLY | O_CLOEXEC)
                            : ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(error_fd, 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
      leave_a_folder(folder, error_fd);
    ::close(error_fd);
    ASSERT_GT(child, 0);
    EXPECT_EQ(testsupport::wait_exit_code(child), row.status);
    std::vector<std::string> stays;
    for (const auto &e : fs::recursive_directory_iterator(folder))
      if (e.is_directory() && e.path().filename() != "locked")
        stays.push_back(e.path().string());
    std::sort(stays.begin(), stays.end());
    ASSERT_EQ(stays.size(), 2u) << testsupport::folder_listing(folder);
    const std::string outer = stays[0];
    const std::string inner = stays[1];
    EXPECT_TRUE(std::regex_match(fs::path(outer).filename().string(), std::regex("outer-[0-9a-f]{8}")))
        << outer;
    EXPECT_EQ(fs::path(inner).parent_path().string(), outer);
    if (!row.full) {
      const std::string why = ": left behind, it cannot be removed: Permission denied\n";
      EXPECT_EQ(testsupport::read_file(said), "child: " + inner + why + "child: " + outer + why);
    }
    open_up(folder);
  }
}

// Whether this process may make a mount namespace of its own.
bool own_mount_namespace_possible() {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  return child > 0 && testsupport::wait_exit_code(child) == 0;
}

// How a scratch folder with a mount point is removed.
struct AroundMounts {
  const char *what;
  unsigned skipped; // the mount checks taken away (staged_skip_mount_checks)
  bool over;        // the folder is mounted over the scratch folder itself, else inside it
  bool under;       // the folder "own" is removed under the removal once it has opened it
};

// The scratch folder the removal hook below removes "own" in.
std::string g_removed_under;

void remove_own(const char *name) {
  std::error_code ignored;
  if (std::strcmp(name, "own") == 0)
    fs::remove_all(g_removed_under + "/own", ignored);
}

// The child: standard error on error_fd; in a mount namespace of its own,
// with the mount checks in how.skipped taken away, it makes a scratch
// folder "take0-" in folder; over the folder itself (how.over) or inside it
// at "mnt" it mounts the folder outside, and inside it also mounts the
// file outside/kept over a file "held" and makes a folder "own" holding a
// file. Then it is stopped (stop: SIGTERM, from a program started as a
// writer) or removes the folder and ends as a program ends with the status
// of a run whose work succeeded. Its exit status: 10 and up when something
// went wrong on the way.
[[noreturn]] void remove_around_mounts(const std::string &folder, const std::string &outside, int error_fd,
                                       const AroundMounts &how, bool stop) {
  if (::dup2(error_fd, STDERR_FILENO) < 0)
    ::_exit(10);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    ::_exit(11);
  if (stop)
    platform::start_writer("child");
  else
    platform::start_program("child");
  platform::staged_skip_mount_checks(how.skipped);
  {
    platform::ScratchFolder scratch;
    if (!scratch.make(folder, "take0-"))
      ::_exit(12);
    const std::string s = scratch.path();
    if (how.over) {
      if (::mount(outside.c_str(), s.c_str(), nullptr, MS_BIND, nullptr) != 0)
        ::_exit(13);
    } else {
      if (::mkdir((s + "/mnt").c_str(), 0700) != 0 ||
          ::mount(outside.c_str(), (s + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        ::_exit(14);
      testsupport::write_file(s + "/held", "");
      if (::mount((outside + "/kept").c_str(), (s + "/held").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mkdir((s + "/own").c_str(), 0700) != 0)
        ::_exit(15);
      testsupport::write_file(s + "/own/file", "the scratch folder's own");
    }
    if (how.under) {
      g_removed_under = s;
      platform::staged_set_removal_hook(remove_own);
    }
    if (stop) {
      ::raise(SIGTERM);
      ::_exit(16);
    }
    if (scratch.remove())
      ::_exit(17);
  }
  std::fflush(stdout);
  ::_exit(platform::finish_program(0));
}

// A mount point in a scratch folder, or over it, is never entered nor
// removed, at a run's end or on a stop, a bind mount of a folder and of a
// file of the same file system (the same st_dev) too: what is mounted
// stays whole. At a run's end the mount point is named once ("it is a
// mount point") and the folder holding it with its own reason; a stop says
// nothing. Each check the removal tells a mount point by is taken away in
// turn, as on an older kernel: the next tells it, and where none can (in a
// stop's handler, the mount table is not read), the removal enters nothing
// it cannot tell and says so. A folder in it that goes meanwhile (another
// removal of the tree, as a stop's on another thread, took it) is gone, not
// a reason for what stays.
TEST(ScratchFolders, AMountPointInsideIsNeverEnteredNorRemoved) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to mount in a mount namespace of the test's own");
  TAVRO_REQUIRE(own_mount_namespace_possible(), "mount namespaces (unshare(CLONE_NEWNS))");
  using platform::kMountCheckAttribute;
  using platform::kMountCheckId;
  using platform::kMountCheckTable;
  const AroundMounts rows[] = {
      {"told by statx's mount-root attribute alone", kMountCheckId | kMountCheckTable, false, false},
      {"told by the mount ids alone", kMountCheckAttribute | kMountCheckTable, false, false},
      {"told by the mount table alone, which a stop's handler does not read",
       kMountCheckAttribute | kMountCheckId, false, false},
      {"told by nothing", kMountCheckAttribute | kMountCheckId | kMountCheckTable, false, false},
      {"a folder mounted over the scratch folder itself", 0, true, false},
      {"a folder in it removed under the removal", 0, false, true},
  };
  const std::string why = ": left behind, it cannot be removed: ";
  for (const AroundMounts &row : rows) {
    for (bool stop : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (stop ? ", on a stop" : ", at a run's end"));
      testsupport::TempDir dir;
      const std::string outside = dir.file("outside");
      ASSERT_TRUE(fs::create_directory(outside));
      testsupport::write_file(outside + "/kept", "kept");
      const std::string folder = dir.file("work");
      ASSERT_TRUE(fs::create_directory(folder));
      struct stat a {};
      struct stat b {};
      ASSERT_EQ(::stat(outside.c_str(), &a), 0);
      ASSERT_EQ(::stat(folder.c_str(), &b), 0);
      ASSERT_EQ(a.st_dev, b.st_dev) << "one file system: st_dev cannot tell the mount";
      const std::string before = testsupport::folder_listing(outside);
      const std::string said = dir.file("said");
      const int error_fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(error_fd, 0);
      std::fflush(nullptr);
      const pid_t child = ::fork();
      if (child == 0)
        remove_around_mounts(folder, outside, error_fd, row, stop);
      ::close(error_fd);
      ASSERT_GT(child, 0);
      EXPECT_EQ(testsupport::wait_exit_code(child), stop ? 128 + SIGTERM : 0);
      EXPECT_EQ(testsupport::folder_listing(outside), before) << "what is mounted stays whole";
      // The scratch folder stays (the namespace and its mounts are gone
      // with the child): what the removal could tell goes, all else stays.
      std::vector<fs::path> made;
      for (const auto &e : fs::directory_iterator(folder))
        made.push_back(e.path());
      ASSERT_EQ(made.size(), 1u) << testsupport::folder_listing(folder);
      const std::string s = made[0].string();
      std::vector<std::string> stays;
      for (const auto &e : fs::recursive_directory_iterator(s))
        stays.push_back(e.path().string().substr(s.size() + 1));
      std::sort(stays.begin(), stays.end());
      // Whether a check the removal has (a stop's handler has no mount
      // table) is left to tell.
      const unsigned checks = kMountCheckAttribute | kMountCheckId | (stop ? 0u : unsigned{kMountCheckTable});
      const bool told = (checks & ~row.skipped) != 0;
      if (row.over)
        EXPECT_EQ(stays, std::vector<std::string>{});
      else if (told)
        EXPECT_EQ(stays, (std::vector<std::string>{"held", "mnt"}));
      else
        EXPECT_EQ(stays, (std::vector<std::string>{"held", "mnt", "own", "own/file"}));
      std::vector<std::string> lines;
      std::istringstream err(testsupport::read_file(said));
      for (std::string line; std::getline(err, line);)
        lines.push_back(line);
      std::sort(lines.begin(), lines.end());
      std::vector<std::string> expected;
      if (stop)
        expected = {};
      else if (row.over)
        expected = {"child: " + s + why + "it is a mount point"};
      else if (told)
        expected = {"child: " + s + "/held" + why + "it is a mount point",
                    "child: " + s + "/mnt" + why + "it is a mount point",
                    "child: " + s + why + "Directory not empty"};
      else
        expected = {"child: " + s + why + "it cannot be told whether it is a mount point"};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(lines, expected);
    }
  }
}

} // namespace
