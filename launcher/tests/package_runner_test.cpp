// One package run by the launcher's runner in this process: the copy that
// was verified is the one that runs, whatever happens to the original;
// refusals are reported and never run; a stop ends what the package
// started and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>

#include "configuration.h"
#include "launcher_fixture.h"
#include "package_copy.h"
#include "package_processes.h"
#include "package_processes_testing.h"
#include "package_runner.h"
#include "reports.h"
#include "tavro/launcher/package_format.h"
#include "tavro/platform/text.h"

using namespace launchertest;
using launcher::LaunchEntry;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// The bytes this process has read and written through system calls so far
// (rchar and wchar of /proc/self/io).
struct IoCount {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

IoCount ioCount() {
  IoCount count;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:")
      count.read = value;
    else if (key == "wchar:")
      count.written = value;
  }
  return count;
}

class PackageRunnerTest : public LauncherTest {
protected:
  void SetUp() override {
    LauncherTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    configuration_ = launcher::loadConfiguration(configuration());
    runner_ = std::make_unique<launcher::PackageRunner>(*configuration_, reporter_);
  }

  void TearDown() override {
    launcher::setPackageGroupsFolderForTesting("");
    LauncherTest::TearDown();
  }

  // How a package's processes are told apart: by its group, or, where the
  // launcher makes none, by parent links (the test build points the
  // launcher at a folder that is not cgroup2).
  struct Mode {
    const char *name;
    bool groups;
  };
  static constexpr Mode kModes[] = {{"a group per package", true}, {"parent links", false}};

  // Makes the runner work as the mode says; false when it cannot here.
  bool use(const Mode &mode) {
    if (mode.groups && !packageGroupsMissing().empty())
      return false;
    launcher::setPackageGroupsFolderForTesting(mode.groups ? "" : dir_.path().string());
    return true;
  }

  static LaunchEntry entry(const std::string &path, std::vector<std::u16string> arguments = {}) {
    return {platform::utf8_to_utf16(path), std::move(arguments)};
  }

  // Writes a package at packages()/large.run with write and runs it; it
  // must be refused for the reason and leave no copy, and then goes. used
  // is what this process read and wrote while it ran.
  void runRefused(const std::function<void(const std::string &path)> &write, const std::string &reason,
                  IoCount &used) {
    std::string path = packages() + "/large.run";
    write(path);
    if (HasFatalFailure())
      return;
    IoCount before = ioCount();
    runner_->run(entry(path));
    IoCount after = ioCount();
    ASSERT_GT(after.read, 0u) << "/proc/self/io counts this process's reads";
    ASSERT_GT(after.written, 0u) << "/proc/self/io counts this process's writes";
    used = {after.read - before.read, after.written - before.written};
    EXPECT_TRUE(reported("refused " + path + ": " + reason)) << testsupport::read_log(eventLog());
    EXPECT_TRUE(fs::is_empty(workFolder())) << "no copy is left behind";
    fs::remove(path);
  }

  // The folder the package logged it ran in, with its owner and mode.
  std::string loggedFolder() const {
    std::vector<std::string> lines = logged("folder ");
    return lines.empty() ? "" : lines.back().substr(7);
  }

  launcher::Reporter reporter_;
  std::unique_ptr<launcher::RunwardenConfiguration> configuration_;
  std::unique_ptr<launcher::PackageRunner> runner_;
};

TEST_F(PackageRunnerTest, TheVerifiedCopyRunsWhateverHappensToTheOriginal) {
  std::string evil = dir_.file("evil");
  testsupport::write_file(evil, script("evil"));
  struct Case {
    const char *why;
    std::function<void(const std::string &original)> swap;
  } cases[] = {
      {"another file renamed over it",
       [&](const std::string &original) {
         fs::copy_file(evil, original + ".new");
         fs::rename(original + ".new", original);
       }},
      {"written over in place",
       [&](const std::string &original) { testsupport::write_file(original, script("evil")); }},
      {"removed", [&](const std::string &original) { fs::remove(original); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(packageLog());
    std::string original = package("good.run");
    bool swapped = false;
    runner_->beforeStart = [&](const LaunchEntry &e) {
      EXPECT_EQ(e.programPath, platform::utf8_to_utf16(original));
      c.swap(original);
      swapped = true;
    };
    runner_->run(entry(original, {u"/S"}));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(logged("run "), (std::vector<std::string>{"run good.run"}));
    EXPECT_EQ(logged("arg"), (std::vector<std::string>{"arg[/S]"}));
    EXPECT_EQ(logged("name "), (std::vector<std::string>{"name good.run"})) << "run under the package's name";
    // The copy's folder was root's alone, below the work folder, and is gone.
    std::string folder = loggedFolder();
    ASSERT_EQ(folder.rfind(workFolder() + "/", 0), 0u) << folder;
    EXPECT_EQ(folder.substr(folder.find(' ')), " 0 700");
    EXPECT_FALSE(fs::exists(folder.substr(0, folder.find(' '))));
    EXPECT_TRUE(reported("started " + original + " /S"));
    EXPECT_TRUE(reported(original + ": exit code 0"));
  }
  EXPECT_TRUE(fs::is_empty(workFolder())) << "no copy is left behind";
}

TEST_F(PackageRunnerTest, EndsAreReported) {
  struct Case {
    const char *why;
    std::string payload;
    std::string report;
  } cases[] = {
      {"a failure status", script("three", 3), ": exit code 3"},
      {"-1", script("minus", 255), ": exit code 255"},
      {"killed", "#!/bin/sh\nkill -9 $$\n", ": killed by signal 9"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = packageOf("end" + std::to_string(++n), c.payload);
    runner_->run(entry(path));
    EXPECT_TRUE(reported(path + c.report)) << testsupport::read_log(eventLog());
  }
}

TEST_F(PackageRunnerTest, RefusedPackagesNeverRun) {
  std::string good = package("good.run");
  std::string link = packages() + "/link.run";
  fs::create_symlink(good, link);
  std::string fifo = packages() + "/fifo.run";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string unsigned_ = packages() + "/unsigned.run";
  testsupport::write_file(unsigned_, script("unsigned.run"));
  struct Case {
    const char *why;
    std::string path;
    std::vector<std::u16string> arguments;
    std::string reason;
  } cases[] = {
      {"a relative path", "packages/good.run", {}, "the package's path is not absolute"},
      {"a missing package", packages() + "/missing.run", {}, "the package cannot be opened: "},
      {"a final symbolic link", link, {}, "the package is a symbolic link"},
      {"a named pipe, which must not block", fifo, {}, "the package is not a regular file"},
      {"a folder", packages(), {}, "the package is not a regular file"},
      {"unsigned", unsigned_, {}, "the package is not signed"},
      {"a name not accepted",
       package("stranger.run", 0, Signer::kStranger),
       {},
       "the signer \"Somebody Else\" is not an accepted signer"},
      {"an accepted name in other case",
       package("case.run", 0, Signer::kOtherCase),
       {},
       "the signer \"tavro maker\" is not an accepted signer"},
      {"an argument longer than the system takes",
       good,
       {std::u16string(200000, u'x')},
       "its command line is longer than the system takes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    runner_->run(entry(c.path, c.arguments));
    EXPECT_TRUE(reported("refused " + c.path + ": " + c.reason)) << testsupport::read_log(eventLog());
  }
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing ran";
  EXPECT_TRUE(fs::is_empty(workFolder())) << "no copy is left behind";
  // The second accepted name runs.
  runner_->run(entry(package("partner.run", 0, Signer::kPartner)));
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run partner.run"}));
}

TEST_F(PackageRunnerTest, ALargePackageIsRefusedFromItsTrailerBeforeAByteIsCopied) {
  struct Case {
    const char *why;
    std::uint64_t size;
    std::optional<std::uint64_t> signatureLength;
    std::string reason;
  } cases[] = {
      {"300 MB without a trailer", 300 * kMiB, std::nullopt, "the package is not signed"},
      {"a 3 GiB payload", 3 * kGiB, 4096, "the payload is larger than 2 GiB, which cannot be checked"},
      {"a 2.5 GiB signature after a small payload", 2 * kGiB + kGiB / 2 + 1024, 2 * kGiB + kGiB / 2,
       "the signature is larger than 2 GiB, which cannot be checked"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    IoCount used;
    runRefused([&](const std::string &path) { writeSparse(path, c.size, c.signatureLength); }, c.reason,
               used);
    if (HasFatalFailure())
      return;
    EXPECT_LT(used.read, kMiB) << "the package was not read through";
    EXPECT_LT(used.written, kMiB) << "nothing was copied";
  }
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing ran";
}

TEST_F(PackageRunnerTest, ALargePackageWhoseSignatureBlockFailsIsRefusedBeforeAByteIsCopied) {
  // Signature blocks of small signed payloads, put after 300 MB of holes.
  auto blockOf = [&](Signer signer) {
    std::string bytes = pki().signedBytes("#!/bin/sh\nexit 0\n", signer);
    EXPECT_FALSE(bytes.empty()) << pki().error();
    return std::string(launcher::splitPackage(bytes).signature);
  };
  struct Case {
    const char *why;
    std::string block;
    std::string reason;
  } cases[] = {
      {"a forged trailer and no signature", std::string(4096, '\0'), "the signature cannot be read"},
      {"signed outside the maker's chain", blockOf(Signer::kOtherCa),
       "the signer's certificate is not trusted: unable to get local issuer certificate"},
      {"an expired signer", blockOf(Signer::kExpired),
       "the signer's certificate is not trusted: certificate has expired"},
      {"a revoked signer", blockOf(Signer::kRevoked),
       "the signer's certificate is not trusted: certificate revoked"},
      {"a signer not allowed to sign code", blockOf(Signer::kServerOnly),
       "the signer's certificate does not allow code signing"},
      {"a name not accepted", blockOf(Signer::kStranger),
       "the signer \"Somebody Else\" is not an accepted signer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_FALSE(c.block.empty());
    IoCount used;
    runRefused([&](const std::string &path) { writeSparsePackage(path, 300 * kMiB, c.block); }, c.reason,
               used);
    if (HasFatalFailure())
      return;
    EXPECT_LT(used.written, kMiB) << "the payload was copied";
    EXPECT_LT(used.read, kMiB) << "the payload was read";
  }
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing ran";
  // A good package still runs.
  runner_->run(entry(package("good.run")));
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run good.run"}));
}

TEST_F(PackageRunnerTest, ATrailerClaimingMoreThanTheCapIsRefusedUnread) {
  constexpr std::uint64_t cap = launcher::kSignatureBlockCap;
  const std::string tooLarge = "the signature is larger than 1 MiB, the most a package's signature may have";
  struct Case {
    const char *why;
    std::uint64_t size;
    std::uint64_t signatureLength;
    std::string reason;
    bool blockRead;
  } cases[] = {
      {"one byte past the cap", 10 * kMiB, cap + 1, tooLarge, false},
      {"200 MB", 300 * kMiB, 200 * kMiB, tooLarge, false},
      // The cap itself is read (and is no signature), which the count sees.
      {"the cap itself", 10 * kMiB, cap, "the signature cannot be read", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    IoCount used;
    runRefused([&](const std::string &path) { writeSparse(path, c.size, c.signatureLength); }, c.reason,
               used);
    if (HasFatalFailure())
      return;
    if (c.blockRead)
      EXPECT_GE(used.read, c.signatureLength);
    else
      EXPECT_LT(used.read, 64 * 1024u) << "the signature block was read";
    EXPECT_LT(used.written, kMiB) << "nothing was copied";
  }
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing ran";
}

TEST_F(PackageRunnerTest, APackageThatChangesAfterItsSignatureBlockWasCheckedIsRefused) {
  // Each change is made in place, so the package the launcher holds open
  // sees it.
  auto flipByteAt = [](const std::string &path, std::uint64_t at) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(at)), 1);
    byte = static_cast<char>(byte ^ 0x01);
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
  };
  struct Case {
    const char *why;
    std::function<void(const std::string &path)> change;
    std::string reason;
  } cases[] = {
      {"a payload byte", [&](const std::string &path) { flipByteAt(path, 3); },
       "the payload does not match its signature"},
      {"the signature block's last byte",
       [&](const std::string &path) {
         flipByteAt(path, fs::file_size(path) - launcher::kPackageTrailerSize - 1);
       },
       "the signature does not verify with the signer's key"},
      {"the package cut short",
       [&](const std::string &path) { fs::resize_file(path, fs::file_size(path) - 1); },
       "the package changed while it was copied"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = package("changed.run");
    bool changed = false;
    runner_->afterSignatureBlockCheck = [&](const LaunchEntry &e) {
      EXPECT_EQ(e.programPath, platform::utf8_to_utf16(path));
      c.change(path);
      changed = true;
    };
    runner_->run(entry(path));
    EXPECT_TRUE(changed) << "the signature block passed its check";
    EXPECT_TRUE(reported("refused " + path + ": " + c.reason)) << testsupport::read_log(eventLog());
    EXPECT_TRUE(fs::is_empty(workFolder())) << "no copy is left behind";
  }
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing ran";
}

// The package leaves children of every kind a stop must reach: one in the
// background, an orphan whose parent ended at once, one in a session of its
// own, and one that ignores SIGINT as background jobs do. The stop is a
// SIGINT; all of them get SIGTERM and the stop returns once they have
// ended, reaped, long before SIGKILL would be due. So it is where the
// package has a group, and where its processes are told by parent links.
TEST_F(PackageRunnerTest, AStopEndsEveryProcessThePackageStarted) {
  std::string path =
      packageOf("starter.run", "#!/bin/sh\n"
                               "log='" +
                                   packageLog() +
                                   "'\n"
                                   "sleep 600 &\n"
                                   "(sleep 600 &)\n"
                                   "setsid sleep 600 &\n"
                                   "sh -c 'trap \"\" INT; sleep 600' &\n"
                                   "trap 'echo \"signal starter.run\" >> \"$log\"; exit 7' TERM\n"
                                   "echo 'run starter.run' >> \"$log\"\n"
                                   "wait\n");
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    TAVRO_REQUIRE_ROW(use(mode), packageGroupsMissing());
    fs::remove(packageLog());
    fs::remove(eventLog());
    markProcesses();
    launcher::PackageRunner runner(*configuration_, reporter_);
    Run running(*this, [&] { runner.run(entry(path)); });
    bool started = until([&] { return !logged("run starter.run").empty(); });
    // A child in the middle of its exec shows no environment for a moment:
    // the stop comes once all five are seen.
    std::vector<pid_t> before;
    until([&] {
      before = markedProcesses();
      return before.size() >= 5;
    });
    // The stop's wait ends with the processes, not at SIGKILL: it returns
    // without standing idle for half the grace (as one that waited the
    // grace out would), however slowly a busy machine runs it.
    Run stopping(*this, [&] { runner.stop(SIGINT); });
    const bool stoppedAtOnce = stopping.joined(atOnce());
    std::vector<pid_t> left = markedProcesses();
    ASSERT_TRUE(stoppedAtOnce) << "the stop did not return at once: " << hang();
    ASSERT_TRUE(running.joined()) << "the package's own process outlived the stop: " << hang();
    ASSERT_TRUE(started);
    EXPECT_GE(before.size(), 5u) << "the package and its four children";
    EXPECT_EQ(left, std::vector<pid_t>{}) << "the stop returned before all had ended";
    EXPECT_EQ(runner.stopSignal(), SIGINT);
    EXPECT_EQ(logged("signal "), std::vector<std::string>{"signal starter.run"})
        << "SIGTERM, whatever the stop";
    EXPECT_TRUE(reported(path + ": exit code 7")) << testsupport::read_log(eventLog());
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "an ended process is left unreaped";
    EXPECT_EQ(errno, ECHILD);
  }
}

// A stop signals the running package's processes and no other: not this
// process's own child, nor what an earlier package left running.
TEST_F(PackageRunnerTest, AStopSignalsNoProcessTheRunningPackageDidNotStart) {
  std::string leaving =
      packageOf("leaving.run", "#!/bin/sh\nsleep 600 &\necho \"left $!\" >> '" + packageLog() + "'\n");
  std::string spawning = packageOf("spawner.run", spawner("spawner.run", dir_.file("late"), 7));
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    TAVRO_REQUIRE_ROW(use(mode), packageGroupsMissing());
    fs::remove(packageLog());
    fs::remove(eventLog());
    pid_t own = ::fork();
    ASSERT_GE(own, 0);
    if (own == 0) {
      ::pause();
      ::_exit(0);
    }
    platform::UniqueFd ownFd(static_cast<int>(::syscall(SYS_pidfd_open, own, 0)));
    launcher::PackageRunner runner(*configuration_, reporter_);
    runner.run(entry(leaving));
    std::vector<std::string> leftLines = logged("left ");
    pid_t leftover = leftLines.size() == 1 ? std::stoi(leftLines[0].substr(5)) : 0;
    platform::UniqueFd leftoverFd(leftover > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, leftover, 0))
                                               : -1);

    std::thread running([&] { runner.run(entry(spawning)); });
    bool spawned = until([&] { return !logged("run spawner.run").empty(); });
    runner.stop(SIGTERM);
    running.join();
    bool ownLives = ownFd && !platform::process_has_ended(ownFd);
    bool leftoverLives = leftoverFd && !platform::process_has_ended(leftoverFd);
    for (const platform::UniqueFd *fd : {&ownFd, &leftoverFd})
      if (*fd)
        ::syscall(SYS_pidfd_send_signal, fd->get(), SIGKILL, nullptr, 0);
    ::waitpid(own, nullptr, 0);
    // Where parent links tell the processes, the leftover is this process's
    // child now.
    if (leftoverFd)
      ::waitid(P_PIDFD, static_cast<id_t>(leftoverFd.get()), nullptr, WEXITED);
    ASSERT_TRUE(spawned);
    ASSERT_TRUE(ownFd);
    ASSERT_TRUE(leftoverFd) << "the earlier package left a process";
    EXPECT_TRUE(reported(spawning + ": exit code 7")) << testsupport::read_log(eventLog());
    EXPECT_TRUE(ownLives);
    EXPECT_TRUE(leftoverLives);
  }
}

// A stop that comes once the package's own process has ended, before what
// it left running is moved out of its reach: the package counts as ended,
// and what it left gets no signal. A leftover that SIGTERM would kill logs
// WINCH once the stop is over: it lives on.
TEST_F(PackageRunnerTest, AStopAfterThePackageEndedSignalsNothingItLeft) {
  const std::string leftover = "trap 'echo \"winch $$\" >> \"$0\"' WINCH; echo \"left $$\" >> \"$0\";"
                               " while :; do sleep 0.05; done";
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    TAVRO_REQUIRE_ROW(use(mode), packageGroupsMissing());
    fs::remove(packageLog());
    launcher::PackageProcesses processes;
    EXPECT_EQ(processes.grouped(), mode.groups);
    platform::ProcessOptions options;
    options.cgroup_fd = processes.groupDescriptor();
    options.started = [&](pid_t pid) { processes.started(pid); };
    platform::ProcessResult ended = platform::process_run(
        "/bin/sh", {"-c", "sh -c \"$1\" \"$0\" & exit 0", packageLog(), leftover}, options);
    bool left = until([&] { return !logged("left ").empty(); });
    platform::UniqueFd leftoverFd;
    if (left)
      leftoverFd.reset(
          static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(logged("left ")[0].substr(5)), 0)));
    processes.end(std::chrono::steady_clock::now() + launcher::kStopGrace);
    bool lives = leftoverFd &&
                 ::syscall(SYS_pidfd_send_signal, leftoverFd.get(), SIGWINCH, nullptr, 0) == 0 &&
                 until([&] { return !logged("winch ").empty(); });
    processes.release();
    if (leftoverFd) {
      ::syscall(SYS_pidfd_send_signal, leftoverFd.get(), SIGKILL, nullptr, 0);
      // Where parent links tell the processes, the leftover is this
      // process's child, reaped here.
      siginfo_t info{};
      ::waitid(P_PIDFD, static_cast<id_t>(leftoverFd.get()), &info, WEXITED);
    }
    EXPECT_EQ(ended.end, platform::ProcessEnd::kExited);
    ASSERT_TRUE(left);
    EXPECT_TRUE(lives) << "the stop signalled what the ended package left";
  }
}

// The package leaves 500 short-lived processes behind, whose parent (a
// subshell) ends as soon as it has started them, and sleeps: none is left waiting as a zombie of the launcher
// while the package still runs. With a group they are never the launcher's; with parent links they are, and
// are reaped as they end.
TEST_F(PackageRunnerTest, WhatAPackageLeftIsReapedWhileItRuns) {
  std::string path =
      packageOf("leaver.run", "#!/bin/sh\n"
                              "log='" +
                                  packageLog() +
                                  "'\n"
                                  "trap 'exit 0' TERM\n"
                                  "(i=0; while [ $i -lt 500 ]; do sleep 0.05 & i=$((i + 1)); done)\n"
                                  "echo 'left leaver.run' >> \"$log\"\n"
                                  "sleep 600 & wait\n");
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    TAVRO_REQUIRE_ROW(use(mode), packageGroupsMissing());
    fs::remove(packageLog());
    markProcesses();
    // Children this process had before are not the package's.
    std::vector<std::pair<pid_t, std::uint64_t>> before;
    for (const platform::ProcessEntry &e : platform::process_snapshot())
      if (e.parent == ::getpid())
        before.emplace_back(e.pid, e.start_time);
    launcher::PackageRunner runner(*configuration_, reporter_);
    Run running(*this, [&] { runner.run(entry(path)); });
    // The processes the package starts, which come and go, are its
    // progress till it logs that it left them.
    bool left = until([&] { return !logged("left leaver.run").empty(); }, [&] { return markedProcesses(); });
    // The launcher's children since: the package, and nothing else once the
    // last of the 500 has ended.
    std::vector<platform::ProcessEntry> children;
    bool reaped = until(
        [&] {
          children.clear();
          for (const platform::ProcessEntry &e : platform::process_snapshot())
            if (e.parent == ::getpid() &&
                std::find(before.begin(), before.end(), std::make_pair(e.pid, e.start_time)) == before.end())
              children.push_back(e);
          return children.size() == 1;
        },
        [&] { return children.size(); });
    bool stillRuns =
        children.size() == 1 &&
        testsupport::read_log("/proc/" + std::to_string(children[0].pid) + "/cmdline").find("leaver.run") !=
            std::string::npos;
    runner.stop(SIGTERM);
    ASSERT_TRUE(running.joined()) << "the package's own process outlived the stop: " << hang();
    ASSERT_TRUE(left);
    EXPECT_TRUE(reaped) << children.size() << " children, the package among them";
    EXPECT_TRUE(stillRuns) << "the one child left is the package";
    EXPECT_TRUE(reported(path + ": exit code 0")) << testsupport::read_log(eventLog());
  }
}

// The last resort of a stop kills the package's own process wherever it
// is, and all its group holds, and returns once they have ended: the
// package leaves a child in its group, and moves itself into the
// launcher's group or stays.
TEST_F(PackageRunnerTest, KillingThePackageEndsItsOwnProcessWhereverItIs) {
  const std::string missing = packageGroupsMissing();
  TAVRO_REQUIRE(missing.empty(), missing);
  const std::string own = platform::process_own_group_folder();
  struct Row {
    const char *why;
    bool moves;
  } rows[] = {{"in its group", false}, {"moved into the launcher's group", true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove(packageLog());
    launcher::PackageProcesses processes;
    ASSERT_TRUE(processes.grouped());
    platform::ProcessOptions options;
    options.cgroup_fd = processes.groupDescriptor();
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(20));
    // What the runner's lock does between its start and a stop.
    std::atomic<bool> started{false};
    options.started = [&](pid_t pid) {
      processes.started(pid);
      started = true;
    };
    const std::string script = "sleep 600 & echo \"child $!\" >> \"$0\"\n" +
                               std::string(row.moves ? "echo $$ > \"$1/cgroup.procs\"\n" : "") +
                               "echo \"run $$\" >> \"$0\"\n"
                               "while :; do sleep 0.05; done\n";
    platform::ProcessResult result;
    std::thread running([&] {
      result = platform::process_run("/bin/sh", {"-c", script, packageLog(), own}, options);
    });
    bool runs = until([&] { return started && !logged("run ").empty(); });
    platform::UniqueFd child;
    if (runs)
      child.reset(static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(logged("child ")[0].substr(6)), 0)));
    processes.killPackage();
    bool childEnded = child && platform::process_has_ended(child);
    running.join();
    processes.release();
    ASSERT_TRUE(runs);
    ASSERT_TRUE(child);
    EXPECT_TRUE(childEnded) << "killPackage returned before the group was empty";
    EXPECT_EQ(result.end, platform::ProcessEnd::kSignaled) << "the package's own process was not killed";
    EXPECT_EQ(result.signal, SIGKILL);
  }
}

// A stop that comes with the package's end, as a Control-C does when it
// reaches the launcher and the package at once and ends the package first:
// the runner takes it once it has seen the end (settle), and what the
// package left ends too, a child that ignores SIGINT as background jobs do
// among it. The package's end is reported once that has ended.
TEST_F(PackageRunnerTest, AStopThatCameWithThePackagesEndEndsWhatItLeft) {
  std::string path = packageOf("leaving.run", "#!/bin/sh\n(trap '' INT; sleep 600) &\nexit 3\n");
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    TAVRO_REQUIRE_ROW(use(mode), packageGroupsMissing());
    fs::remove(eventLog());
    markProcesses();
    launcher::PackageRunner runner(*configuration_, reporter_);
    std::vector<pid_t> leftAtTheEnd;
    runner.settle = [&] {
      // The child may be in the middle of its exec, which shows no
      // environment yet.
      until([&] {
        leftAtTheEnd = markedProcesses();
        return !leftAtTheEnd.empty();
      });
      runner.stop(SIGINT);
    };
    Run running(*this, [&] { runner.run(entry(path)); });
    ASSERT_TRUE(running.joined()) << "the run did not end: " << hang();
    std::vector<pid_t> left = markedProcesses();
    endMarkedProcesses();
    EXPECT_FALSE(leftAtTheEnd.empty()) << "the package left its child running";
    EXPECT_EQ(left, std::vector<pid_t>{}) << "what the package left outlived the stop";
    EXPECT_TRUE(reported(path + ": exit code 3")) << testsupport::read_log(eventLog());
  }
}

// A stop while a package is checked and copied: it does not run, nor does
// the next, and no copy is left.
TEST_F(PackageRunnerTest, AStopDuringTheCopyLeavesThatPackageAndTheNextUnrun) {
  std::string a = package("a.run"), b = package("b.run");
  runner_->afterSignatureBlockCheck = [&](const LaunchEntry &) { runner_->stop(SIGHUP); };
  runner_->run(entry(a));
  runner_->run(entry(b));
  EXPECT_EQ(runner_->stopSignal(), SIGHUP);
  for (const std::string &path : {a, b})
    EXPECT_TRUE(reported("not run " + path + ": the launcher was stopped by SIGHUP"))
        << testsupport::read_log(eventLog());
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing ran";
  EXPECT_TRUE(fs::is_empty(workFolder())) << "no copy is left behind";
}

TEST(CopyRefusal, DeclaredSizesAgainstTheCapAndTheFreeSpace) {
  using launcher::copyRefusal;
  using launcher::kCopyFreeSpaceMargin;
  using launcher::kPackageMaxPart;
  constexpr std::uint64_t trailer = launcher::kPackageTrailerSize;
  const std::string payloadTooLarge = "the payload is larger than 2 GiB, which cannot be checked";
  const std::string signatureTooLarge = "the signature is larger than 2 GiB, which cannot be checked";
  // The refusal names the package, the reserve kept free beside it and the
  // free space.
  auto noRoom = [](const std::string &whole, const std::string &available) {
    return "the package (" + whole +
           " bytes) and the reserve of 67108864 bytes do not fit in the work "
           "folder's free space (" +
           available + " bytes)";
  };
  ASSERT_EQ(kCopyFreeSpaceMargin, 67108864u);
  struct Case {
    const char *why;
    std::uint64_t payload, signature, available;
    std::string refusal; // "" when it may be copied
  } cases[] = {
      {"a usual package", 40 * kMiB, 4096, 100 * kGiB, ""},
      {"both parts at the cap", kPackageMaxPart, kPackageMaxPart, 100 * kGiB, ""},
      {"a payload one byte past the cap", kPackageMaxPart + 1, 4096, 100 * kGiB, payloadTooLarge},
      {"a signature one byte past the cap", 1024, kPackageMaxPart + 1, 100 * kGiB, signatureTooLarge},
      {"exactly the free space less the margin", kMiB - 4096 - trailer, 4096, kMiB + kCopyFreeSpaceMargin,
       ""},
      // 1 MiB - 4096 - 16 + 1 + 4096 + 16; 1 MiB + 64 MiB.
      {"one byte more", kMiB - 4096 - trailer + 1, 4096, kMiB + kCopyFreeSpaceMargin,
       noRoom("1048577", "68157440")},
      {"less free space than the margin", 1, 1, kCopyFreeSpaceMargin - 1, noRoom("18", "67108863")},
      // 1,661 bytes in a work folder of 1 MiB: the reserve is what does not fit.
      {"a small package in a small folder", 1661 - 1200 - trailer, 1200, kMiB, noRoom("1661", "1048576")},
      {"a full file system", 1, 1, 0, noRoom("18", "0")},
      {"both parts at the cap and all the space there is", kPackageMaxPart, kPackageMaxPart, UINT64_MAX, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(copyRefusal(c.payload, c.signature, c.available), c.refusal);
  }
}

} // namespace
