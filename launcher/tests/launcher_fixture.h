// What the launcher's tests share: the test PKI (made once per test
// program), a configuration that accepts it, a work folder where the
// launcher takes one, signed script packages that log their name,
// arguments, descriptors and folder or start a child and wait for it,
// sparse packages, the reports, and the processes a test's packages left.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "package_processes.h"
#include "tavro/launcher/package_format.h"
#include "tavro/platform/process_group.h"
#include "tavro/platform/process_snapshot.h"
#include "tavro/platform/trusted.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "test_pki.h"

namespace launchertest {

namespace fs = std::filesystem;

// The PKI of the test program, made on first use.
inline TestPki &pki() {
  static testsupport::TempDir folder;
  static TestPki made(folder.path().string());
  return made;
}

// A sparse file of size bytes at path; with a signature length, its last 16
// bytes are a trailer declaring a signature of that length.
inline void writeSparse(const std::string &path, std::uint64_t size,
                        std::optional<std::uint64_t> signatureLength) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  if (signatureLength) {
    std::string trailer;
    for (int i = 0; i < 8; ++i)
      trailer.push_back(static_cast<char>(*signatureLength >> (8 * i) & 0xFF));
    trailer += launcher::kPackageMagic;
    ASSERT_EQ(::pwrite(fd, trailer.data(), trailer.size(), static_cast<off_t>(size - trailer.size())),
              static_cast<ssize_t>(trailer.size()));
  }
  ::close(fd);
}

// A sparse package of size bytes at path: a payload of holes, then the
// signature block and a trailer declaring it.
inline void writeSparsePackage(const std::string &path, std::uint64_t size,
                               const std::string &signatureBlock) {
  std::string end = launcher::joinPackage("", signatureBlock);
  ASSERT_GE(size, end.size());
  writeSparse(path, size, std::nullopt);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, end.data(), end.size(), static_cast<off_t>(size - end.size())),
            static_cast<ssize_t>(end.size()));
  ::close(fd);
}

// A folder to make work folders in: every folder from / down to it is
// root's (or this user's) and writable by nobody else, as the launcher
// requires above its work folder; "" when there is none here. The test
// folders lie below the sticky /tmp, which the launcher refuses.
inline std::string safeParent() {
  std::vector<std::string> candidates = {"/run", "/var/cache", "/var/lib", "/root"};
  if (::geteuid() != 0 && std::getenv("HOME") != nullptr)
    candidates = {std::getenv("HOME")};
  for (const std::string &candidate : candidates) {
    int fd = platform::trusted_open("/", candidate, platform::TrustedKind::kFolder);
    if (fd < 0 || ::access(candidate.c_str(), W_OK) != 0) {
      if (fd >= 0)
        ::close(fd);
      continue;
    }
    ::close(fd);
    return candidate;
  }
  return "";
}

// Why no package group can be made here, "" when one can: the launcher's
// group (this program's) must lie on cgroup2, and root may make groups in
// it.
inline std::string packageGroupsMissing() {
  std::string folder = platform::process_own_group_folder();
  if (folder.empty())
    return "a cgroup v2 group of the launcher's own (/proc/self/cgroup on a cgroup2 mount)";
  platform::ProcessGroup probe = platform::ProcessGroup::make(folder, "tavro-probe");
  if (!probe)
    return "the right to make a cgroup v2 group in " + folder + " (root)";
  probe.remove();
  return "";
}

// A test folder with the configuration, an event log and a folder of
// packages, a runtime folder, and a folder below safeParent() for the work
// folder; the environment names them while the test runs.
class LauncherTest : public ::testing::Test {
protected:
  void SetUp() override {
    TAVRO_REQUIRE_PROGRAM("openssl");
    std::string parent = safeParent();
    TAVRO_REQUIRE(!parent.empty(), "a folder that only root can change, up to /");
    std::string pattern = parent + "/tavro-launcher-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    safe_ = pattern;
    ASSERT_EQ(pki().error(), "");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    fs::create_directories(configFolder());
    fs::create_directories(packages());
    fs::copy_file(pki().makerCertificate(), configFolder() + "/maker.pem");
    fs::copy_file(pki().revocationList(), configFolder() + "/maker.crl");
    writeConfiguration();
    setEnvironment("TAVRO_RUNWARDEN_CONFIG", configuration());
    setEnvironment("TAVRO_EVENTLOG", eventLog());
    setEnvironment("XDG_RUNTIME_DIR", runtime_.path().string());
  }
  void TearDown() override {
    if (!safe_.empty()) {
      std::error_code ignored;
      fs::remove_all(safe_, ignored);
    }
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

  void setEnvironment(const std::string &name, const std::string &value) {
    const char *old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::make_shared<std::string>(old) : nullptr);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::string configFolder() const { return dir_.file("etc"); }
  std::string configuration() const { return configFolder() + "/runwarden.ini"; }
  std::string workFolder() const { return safe_ + "/work"; }
  // The folder that holds the work folder (mode 0700, root's).
  const std::string &safeFolder() const { return safe_; }
  std::string packages() const { return dir_.file("packages"); }
  std::string eventLog() const { return dir_.file("events.log"); }
  std::string packageLog() const { return dir_.file("packages.log"); }

  // The configuration file, with the revocation list unless told otherwise,
  // naming workFolder() unless another work folder is given.
  void writeConfiguration(bool withRevocationList = true, const std::string &work = "") {
    testsupport::write_file(configuration(), std::string("[runwarden]\n") +
                                                 "AcceptedSigner1=" + kAcceptedName + "\n" +
                                                 "AcceptedSigner2=" + kSecondAcceptedName + "\n" +
                                                 "MakerCertificate=maker.pem\n" +
                                                 (withRevocationList ? "RevocationList=maker.crl\n" : "") +
                                                 "WorkFolder=" + (work.empty() ? workFolder() : work) + "\n");
  }

  // A shell script that logs "run NAME", each argument as "arg[...]", its
  // open descriptors and its folder's owner and mode, waits for waitFor
  // when given, logs "end NAME" and exits with the status.
  std::string script(const std::string &name, int status = 0, const std::string &waitFor = "") const {
    std::string waiting = waitFor.empty() ? "" : "while [ ! -e '" + waitFor + "' ]; do sleep 0.01; done\n";
    return "#!/bin/sh\n"
           "log='" +
           packageLog() +
           "'\n"
           "echo 'run " +
           name +
           "' >> \"$log\"\n"
           "for a in \"$@\"; do printf 'arg[%s]\\n' \"$a\" >> \"$log\"; done\n"
           "echo \"name $(basename \"$0\")\" >> \"$log\"\n"
           "echo \"fds $(ls /proc/self/fd | tr '\\n' ' ')\" >> \"$log\"\n"
           "echo \"folder $(dirname \"$0\") $(stat -c '%u %a' \"$(dirname \"$0\")\")\" >> \"$log\"\n" +
           waiting + "echo 'end " + name + "' >> \"$log\"\nexit " + std::to_string(status) + "\n";
  }

  // A shell script that logs its folder and "run NAME", then sleeps until a
  // SIGTERM or SIGINT comes, which it logs as "signal NAME" before it exits
  // with the status.
  std::string sleeper(const std::string &name, int status) const {
    return "#!/bin/sh\n"
           "log='" +
           packageLog() +
           "'\n"
           "sleep 600 & sleeping=$!\n"
           "trap 'echo \"signal " +
           name + "\" >> \"$log\"; kill $sleeping; exit " + std::to_string(status) +
           "' TERM INT\n"
           "echo \"folder $(dirname \"$0\")\" >> \"$log\"\n"
           "echo 'run " +
           name + "' >> \"$log\"\n" + "wait $sleeping\n";
  }

  // A shell script that starts a child in the background, which writes
  // the file late 2 s after it started, logs its folder and "run NAME" and
  // waits for the child; a SIGTERM it logs as "signal NAME" and then exits
  // with the status. A stubborn child ignores SIGTERM (and so does its
  // sleep) and writes nothing.
  std::string spawner(const std::string &name, const std::string &late, int status,
                      bool stubborn = false) const {
    std::string child = stubborn ? "trap '' TERM; sleep 600" : "sleep 2; echo late > '" + late + "'";
    return "#!/bin/sh\n"
           "log='" +
           packageLog() + "'\n(" + child +
           ") &\n"
           "trap 'echo \"signal " +
           name + "\" >> \"$log\"; exit " + std::to_string(status) +
           "' TERM\n"
           "echo \"folder $(dirname \"$0\")\" >> \"$log\"\n"
           "echo 'run " +
           name + "' >> \"$log\"\nwait\n";
  }

  // Marks this process's environment, and so that of every process it
  // starts from now on and all they start, with a variable of this test's
  // own.
  void markProcesses() {
    static int tests = 0;
    mark_ = std::to_string(::getpid()) + "-" + std::to_string(++tests);
    setEnvironment(kMarkVariable, mark_);
  }

  // Kills every live process with the mark of markProcesses() (but this
  // one), again while some are left: what a stop that missed them would
  // leave running, and every run waiting for them with it.
  void endMarkedProcesses() const {
    testsupport::eventually([&] { return killMarkedProcesses() == 0; });
  }
  // Kills every live process with the mark once; how many there were.
  std::size_t killMarkedProcesses() const {
    const std::vector<pid_t> left = markedProcesses();
    for (pid_t pid : left)
      ::kill(pid, SIGKILL);
    return left.size();
  }

  // Waits until the condition holds (true), as the waits for processes
  // wait (testsupport::eventually_progressing): the processes this test
  // started and theirs (the launcher, its packages, a tracer) are watched,
  // the packages' log and the event log being their progress. False once
  // they are found idle for the quiet time (kQuiet unless told otherwise),
  // spinning past the processor time budget, or the whole run's deadline
  // has passed; hang() then says which. What more() gives (a value that
  // compares with ==) is progress too.
  template <typename Condition, typename More>
  bool until(Condition condition, More more, testsupport::Quiet quiet = kQuiet) const {
    const testsupport::Waited waited = testsupport::eventually_progressing(
        condition, testsupport::ProcessSet::this_tests_children(),
        [&] {
          return std::make_tuple(testsupport::read_log(packageLog()).size(),
                                 testsupport::read_log(eventLog()).size(), more());
        },
        quiet);
    hang_ = waited ? "" : waited.why();
    return static_cast<bool>(waited);
  }
  template <typename Condition> bool until(Condition condition) const {
    return until(condition, [] { return 0; });
  }
  // Why the last wait of until() failed.
  const std::string &hang() const { return hang_; }

  // Runs the program (the launcher, or a program that becomes it) to its
  // end, watched as until() waits, with no time limit of its own: found
  // idle or spinning, or after an earlier wait of the test program found a
  // hang, it is killed (timed_out) and the test fails, naming how. A hung
  // launcher so costs the test program one quiet time or one budget, not a
  // limit for each of its runs.
  testsupport::RunResult runWatched(const std::string &program, const std::vector<std::string> &arguments,
                                    testsupport::RunOptions options = {}) const {
    testsupport::WatchedRunResult r = testsupport::run_program_watched(
        program, arguments, std::move(options),
        [this] {
          return std::make_pair(testsupport::read_log(packageLog()).size(),
                                testsupport::read_log(eventLog()).size());
        },
        kQuiet);
    EXPECT_FALSE(r.timed_out) << program << " hung: " << r.hang;
    return r;
  }

  // How long the launcher's tests' processes may stand idle before a wait
  // takes them for a stall: longer than the stop's 10 s grace, which they
  // spend waiting.
  static constexpr std::chrono::seconds kQuiet{15};

  // How long a launcher or a stop that waits for nothing more (the stopped
  // package has ended) may stand idle before a wait (Run::joined) takes
  // that for a fault: half the stop's grace, through which one that waited
  // the grace out would stand idle. Not stretched under the sanitizers:
  // they slow a program's work, not its sleep.
  static testsupport::Quiet atOnce() { return testsupport::Quiet::exactly(launcher::kStopGrace / 2); }

  // A run of the launcher, or of a package, on a thread of its own while
  // the test waits for it, stops it or starts another; the processes the
  // test starts from then on carry its mark (markProcesses) where they did
  // not already. joined() waits for the run's end as until() waits. A run
  // that has not ended when that wait fails, or when the object goes (the
  // test left at a failure), has every process with the test's mark killed,
  // again and again until it has ended, a launcher that starts meanwhile
  // too: a hung launcher or package (a stop that missed some of its
  // processes, which the run then waits for) fails the test in its own
  // words, and neither holds it to the launcher's own time limit nor ends
  // the test program, as a thread left running would.
  class Run {
  public:
    template <typename Work>
    Run(LauncherTest &test, Work work)
        : test_(marked(test)), thread_([this, work] {
            work();
            ended_ = true;
          }) {}
    ~Run() { end(); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Waits until the run has ended (true), with the quiet time given;
    // false where the wait failed (hang() says why), the run then ended by
    // killing.
    bool joined(testsupport::Quiet quiet = kQuiet) {
      const bool inTime = test_.until([&] { return ended_.load(); }, [] { return 0; }, quiet);
      end();
      return inTime;
    }

  private:
    static LauncherTest &marked(LauncherTest &test) {
      if (test.mark_.empty())
        test.markProcesses();
      return test;
    }
    void end() {
      if (!thread_.joinable())
        return;
      testsupport::eventually([&] { return ended_ || (test_.killMarkedProcesses(), ended_.load()); });
      thread_.join();
    }

    LauncherTest &test_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
  };

  // The live processes, this one and those of the program named besides
  // aside, that carry the mark of markProcesses() (an ended one that is
  // not reaped shows no environment).
  std::vector<pid_t> markedProcesses(const std::string &besides = "") const {
    const std::string variable = std::string(kMarkVariable) + "=" + mark_;
    std::vector<pid_t> marked;
    for (const platform::ProcessEntry &e : platform::process_snapshot()) {
      if (e.pid == ::getpid() || (!besides.empty() && e.name == besides))
        continue;
      std::ifstream in("/proc/" + std::to_string(e.pid) + "/environ", std::ios::binary);
      for (std::string entry; std::getline(in, entry, '\0');)
        if (entry == variable)
          marked.push_back(e.pid);
    }
    return marked;
  }

  // The package at packages()/name: the script signed by the signer.
  std::string package(const std::string &name, int status = 0, Signer signer = Signer::kMaker,
                      const std::string &waitFor = "") {
    return packageOf(name, script(name, status, waitFor), signer);
  }

  // The package at packages()/name with that payload.
  std::string packageOf(const std::string &name, const std::string &payloadBytes,
                        Signer signer = Signer::kMaker) {
    std::string payload = dir_.file(name + ".payload");
    testsupport::write_file(payload, payloadBytes);
    std::string path = packages() + "/" + name;
    EXPECT_TRUE(pki().sign(payload, signer, path)) << pki().error();
    return path;
  }

  // The log's lines that start with prefix ("run ", "end ", "" for all).
  std::vector<std::string> logged(const std::string &prefix = "") const {
    std::istringstream in(testsupport::read_log(packageLog()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0)
        lines.push_back(line);
    return lines;
  }

  // The event log's lines of the launcher.
  std::vector<std::string> events() const {
    std::istringstream in(testsupport::read_log(eventLog()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("runwarden\t", 0) == 0)
        lines.push_back(line);
    return lines;
  }

  // Whether an event line holds the text.
  bool reported(const std::string &text) const {
    for (const std::string &line : events())
      if (line.find(text) != std::string::npos)
        return true;
    return false;
  }

  testsupport::TempDir dir_;
  testsupport::SocketDir runtime_;

private:
  static constexpr const char *kMarkVariable = "TAVRO_LAUNCHER_TEST_MARK";

  std::string safe_;
  std::string mark_;
  mutable std::string hang_;
  std::vector<std::pair<std::string, std::shared_ptr<std::string>>> saved_;
};

} // namespace launchertest
