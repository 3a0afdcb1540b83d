// Groups of processes on cgroup v2: where a process's own group lies, and
// what a group made inside it holds, whatever becomes of its members'
// parents; freezing, killing, moving out and removing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "tavro/platform/process.h"
#include "tavro/platform/process_group.h"
#include "tavro/platform/process_snapshot.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"
#include "test_group.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Clock = ProcessGroup::Clock;

// The "0::" line of a process's /proc/PID/cgroup.
std::string groupLine(const std::string &pid) {
  std::ifstream in("/proc/" + pid + "/cgroup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("0::", 0) == 0)
      return line;
  return "";
}

// The id of a process descriptor's process (its fdinfo's "Pid:" line).
pid_t idOf(const UniqueFd &process) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(process.get()));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pid:", 0) == 0)
      return static_cast<pid_t>(std::stol(line.substr(4)));
  return 0;
}

// Runs the shell text in the group, the arguments as $1..., to its end;
// what it leaves running writes to this program's own output, which stays
// open.
void runInGroup(ProcessGroup &group, const std::string &text, std::vector<std::string> arguments = {}) {
  ProcessOptions options;
  options.cgroup_fd = group.descriptor();
  options.time_limit_ms = testsupport::run_limit_ms(std::chrono::minutes(1));
  std::vector<std::string> all = {"-c", text, "sh"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  ProcessResult r = process_run("/bin/sh", all, options);
  EXPECT_EQ(r.end, ProcessEnd::kExited);
}

TEST(ProcessGroupFolder, FromMountinfoAndCgroupTexts) {
  const std::string debian = "24 1 0:22 / /sys rw,nosuid - sysfs sysfs rw\n"
                             "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 "
                             "cgroup2 rw,nsdelegate,memory_recursiveprot\n";
  const std::string hybrid = "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                             "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                             "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const std::string rooted = "50 40 0:26 /docker/abc /sys/fs/cgroup ro,nosuid master:9 shared:2 - cgroup2 "
                             "cgroup rw\n";
  struct Case {
    const char *why;
    std::string mountinfo, cgroup, folder;
  } cases[] = {
      {"Debian 12: cgroup2 alone at /sys/fs/cgroup", debian, "0::/user.slice/user-0.slice/session-1.scope\n",
       "/sys/fs/cgroup/user.slice/user-0.slice/session-1.scope"},
      {"beside the v1 controllers, in the root group", hybrid, "4:memory:/x\n1:cpu:/\n0::/\n",
       "/sys/fs/cgroup/unified"},
      {"beside the v1 controllers, in a group", hybrid, "4:memory:/x\n0::/system.slice/ssh.service\n",
       "/sys/fs/cgroup/unified/system.slice/ssh.service"},
      {"a mount of part of the tree: the path below its root", rooted, "0::/docker/abc/sub\n",
       "/sys/fs/cgroup/sub"},
      {"a mount of part of the tree: its root itself", rooted, "0::/docker/abc\n", "/sys/fs/cgroup"},
      {"a path outside the mount's root", rooted, "0::/docker/other\n", ""},
      {"a path that only begins like the mount's root", rooted, "0::/docker/abcdef\n", ""},
      {"a group outside the cgroup namespace", debian, "0::/../../user.slice\n", ""},
      {"a relative path", debian, "0::user.slice\n", ""},
      {"no cgroup2 line: v1 only", debian, "4:memory:/x\n1:cpu:/\n", ""},
      {"no cgroup2 mount", "31 22 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n", "0::/a\n", ""},
      {"an escaped blank in the mount point",
       "41 31 0:38 / /sys/fs/cgroup\\040two rw,relatime - cgroup2 cgroup2 rw\n", "0::/a\n",
       "/sys/fs/cgroup two/a"},
      {"a cut escape: that mount is skipped",
       "41 31 0:38 / /sys/fs/cg\\04 rw - cgroup2 cgroup2 rw\n" + debian, "0::/a\n", "/sys/fs/cgroup/a"},
      {"a line cut before its type", "41 31 0:38 / /sys/fs/cgroup rw -\n", "0::/a\n", ""},
      {"the first cgroup2 mount that holds the path", rooted + debian, "0::/a\n", "/sys/fs/cgroup/a"},
      {"a trailing line feed missing", debian.substr(0, debian.size() - 1), "0::/a", "/sys/fs/cgroup/a"},
      {"nothing", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(process_group_folder(c.mountinfo, c.cgroup), c.folder);
  }
}

TEST(ProcessGroup, AGroupIsNamedAsNoFolderThereWasNamed) {
  platformtest::TestGroup first;
  TAVRO_REQUIRE(first, first.why());
  const std::string base = first.parent() + "/tavro-test-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(first->path().rfind(base, 0), 0u) << first->path();
  unsigned number = static_cast<unsigned>(std::stoul(first->path().substr(base.size())));
  // Folders a killed process of this id left under the next two names.
  std::vector<std::string> left = {base + std::to_string(number + 1), base + std::to_string(number + 2)};
  for (const std::string &folder : left)
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
  platformtest::TestGroup next;
  for (const std::string &folder : left)
    ::rmdir(folder.c_str());
  ASSERT_TRUE(next) << next.why();
  EXPECT_EQ(next->path(), base + std::to_string(number + 3));
  EXPECT_TRUE(fs::is_directory(next->path()));

  testsupport::TempDir plain;
  errno = 0;
  EXPECT_FALSE(ProcessGroup::make(plain.path().string(), "tavro-test")) << "not a cgroup2 folder";
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_TRUE(fs::is_empty(plain.path()));
  errno = 0;
  EXPECT_FALSE(ProcessGroup::make(plain.file("missing"), "tavro-test"));
  EXPECT_EQ(errno, ENOENT);
}

// A shell in the group leaves a sleeper whose parent ended at once, and one
// in a session of its own; a child of this process outside the group is no
// member. Killed at once, the group empties and goes.
TEST(ProcessGroup, ItsMembersAreToldApartWhateverTheirParents) {
  platformtest::TestGroup group;
  TAVRO_REQUIRE(group, group.why());
  ProcessOptions outside;
  pid_t stranger = process_start_detached("/bin/sleep", {"600"}, outside);
  ASSERT_GT(stranger, 0);
  runInGroup(*group, "(sleep 600 &); setsid sleep 600 & exit 0");
  std::vector<UniqueFd> members;
  // The sleepers are in the group from their first instruction; the
  // shells around them end on their own.
  bool two = testsupport::eventually([&] {
    members = group->members();
    return members.size() == 2;
  });
  std::vector<pid_t> ids;
  for (const UniqueFd &member : members)
    ids.push_back(idOf(member));
  std::vector<pid_t> parents;
  for (const ProcessEntry &e : process_snapshot())
    for (pid_t id : ids)
      if (e.pid == id)
        parents.push_back(e.parent);
  EXPECT_TRUE(group->populated());
  EXPECT_TRUE(group->freeze(Clock::now() + testsupport::run_limit(std::chrono::seconds(10))));
  group->thaw();
  EXPECT_TRUE(group->kill());
  EXPECT_TRUE(group->wait_empty(Clock::now() + testsupport::run_limit(std::chrono::seconds(20))));
  ::kill(stranger, SIGKILL);
  ASSERT_TRUE(two) << members.size();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), stranger), 0);
  ASSERT_EQ(parents.size(), 2u);
  for (pid_t parent : parents)
    EXPECT_NE(parent, ::getpid()) << "no member is this process's child";
  EXPECT_FALSE(group->populated());
  EXPECT_EQ(group->members().size(), 0u);
  std::string path = group->path();
  EXPECT_TRUE(group->remove());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(*group);
}

// The member moves itself into a group of its own below the package's: it
// is still found, killed, and its group goes too.
TEST(ProcessGroup, AGroupAMemberMadeBelowIsPartOfIt) {
  platformtest::TestGroup group;
  TAVRO_REQUIRE(group, group.why());
  runInGroup(
      *group,
      "mkdir \"$1/inner\" && sh -c 'echo $$ > \"$0/inner/cgroup.procs\"; exec sleep 600' \"$1\" & exit 0",
      {group->path()});
  std::vector<UniqueFd> members;
  bool found = testsupport::eventually([&] {
    members = group->members();
    return members.size() == 1 && groupLine(std::to_string(idOf(members[0]))).ends_with("/inner");
  });
  errno = 0;
  bool removedWhileLive = group->remove();
  int why = errno;
  EXPECT_TRUE(group->kill());
  EXPECT_TRUE(group->wait_empty(Clock::now() + testsupport::run_limit(std::chrono::seconds(20))));
  ASSERT_TRUE(found) << "a member below the group";
  EXPECT_FALSE(removedWhileLive) << "a group that holds a process stays";
  EXPECT_EQ(why, EBUSY);
  std::string path = group->path();
  EXPECT_TRUE(group->remove());
  EXPECT_FALSE(fs::exists(path));
}

// A member that logs SIGTERM is moved out of the frozen group, with one in
// a group below: the group is empty and can go, and the moved ones go on
// outside it, in the group they were moved to.
TEST(ProcessGroup, MovedMembersGoOnOutsideIt) {
  platformtest::TestGroup group;
  TAVRO_REQUIRE(group, group.why());
  testsupport::TempDir dir;
  const std::string log = dir.file("log");
  runInGroup(
      *group,
      "(trap 'echo term >> \"$2\"; exit 0' TERM; echo ready >> \"$2\"; while :; do sleep 0.01; done) &"
      "mkdir \"$1/inner\" && sh -c 'echo $$ > \"$0/inner/cgroup.procs\"; exec sleep 600' \"$1\" & exit 0",
      {group->path(), log});
  // The logger is ready for SIGTERM, and the sleeper is below.
  auto inner = [&] {
    for (const UniqueFd &member : group->members())
      if (groupLine(std::to_string(idOf(member))).ends_with("/inner"))
        return true;
    return false;
  };
  ASSERT_TRUE(testsupport::eventually([&] { return testsupport::read_log(log) == "ready\n" && inner(); }));
  std::vector<UniqueFd> moved = group->members();
  ASSERT_TRUE(group->freeze(Clock::now() + testsupport::run_limit(std::chrono::seconds(10))));
  EXPECT_TRUE(group->move_members(group.parent()));
  EXPECT_FALSE(group->populated());
  std::string own = groupLine("self");
  int seen = 0;
  for (const UniqueFd &member : moved) {
    // Alive after the look, it was what was looked at.
    std::string line = groupLine(std::to_string(idOf(member)));
    if (process_has_ended(member))
      continue;
    ++seen;
    EXPECT_EQ(line, own);
  }
  EXPECT_GE(seen, 2) << "the logger and the sleeper below live on";
  std::string path = group->path();
  EXPECT_TRUE(group->remove());
  EXPECT_FALSE(fs::exists(path));
  // Thawed: the logger acts on SIGTERM.
  auto signal = [&](int number) {
    for (const UniqueFd &member : moved)
      ::syscall(SYS_pidfd_send_signal, member.get(), number, nullptr, 0);
  };
  signal(SIGTERM);
  EXPECT_TRUE(testsupport::eventually([&] { return testsupport::read_log(log) == "ready\nterm\n"; }))
      << testsupport::read_log(log);
  signal(SIGKILL);
}

} // namespace
