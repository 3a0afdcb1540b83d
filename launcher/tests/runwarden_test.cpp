// The runwarden program end to end: packages run one after another as
// root, refusals, a second start handing its list over, stops, the exit
// codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <utility>

#include "launcher_fixture.h"
#include "package_processes.h"
#include "stop_helpers.h"
#include "stop_signals.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/run.h"

using namespace launchertest;

namespace {

class Runwarden : public LauncherTest {
protected:
  // Runs the launcher, watched (runWatched); started, when given, gets its
  // pid.
  testsupport::RunResult runwarden(const std::vector<std::string> &arguments,
                                   std::atomic<pid_t> *started = nullptr) {
    testsupport::RunOptions options;
    if (started != nullptr)
      options.started = [started](pid_t pid) { *started = pid; };
    return runWatched(TAVRO_RUNWARDEN, arguments, options);
  }
  // Runs the launcher in the group of the folder, watched; started gets
  // its pid.
  testsupport::RunResult runwardenIn(const std::string &folder, const std::vector<std::string> &arguments,
                                     std::atomic<pid_t> &started) {
    testsupport::RunOptions options;
    options.started = [&started](pid_t pid) { started = pid; };
    std::vector<std::string> all = {"-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$@\"", folder,
                                    TAVRO_RUNWARDEN};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runWatched("/bin/sh", all, options);
  }

  // The folder the package logged it ran in ("" before it logged it).
  std::string loggedFolder() const {
    std::vector<std::string> lines = logged("folder ");
    if (lines.empty())
      return "";
    std::string folder = lines.back().substr(7);
    return folder.substr(0, folder.find(' '));
  }

  // Writes the scripts the stop tests start beside the packages. Each logs
  // every signal it gets, as "NAME signal SIGNAL ID", and goes on:
  //   worker.sh           "worker start ID", 50 ms, "worker end ID";
  //   service.sh NAME     "NAME start ID", then sleeps;
  //   service.sh NAME workers
  //                       the same, starting a detached worker every 10 ms.
  // A signal is logged once the sleep it comes in has ended; WINCH, the
  // highest of them, is logged after those that came before it.
  void writeHelpers() {
    const std::string traps = "for s in HUP INT QUIT USR1 USR2 PIPE ALRM TERM CONT WINCH; do\n"
                              "  trap \"echo \\\"$name signal $s $$\\\" >> '" +
                              packageLog() +
                              "'\" $s\n"
                              "done\n";
    testsupport::write_file(dir_.file("worker.sh"), "#!/bin/sh\nname=worker\n" + traps +
                                                        "echo \"worker start $$\" >> '" + packageLog() +
                                                        "'\nsleep 0.05\necho \"worker end $$\" >> '" +
                                                        packageLog() + "'\n");
    testsupport::write_file(dir_.file("service.sh"), "#!/bin/sh\nname=$1\n" + traps +
                                                         "echo \"$name start $$\" >> '" + packageLog() +
                                                         "'\n"
                                                         "while :; do\n"
                                                         "  if [ \"$2\" = workers ]; then (setsid /bin/sh '" +
                                                         dir_.file("worker.sh") +
                                                         "' &); sleep 0.01; else sleep 0.05; fi\n"
                                                         "done\n");
  }

  // The command that starts service.sh.
  std::string service(const std::string &arguments) const {
    return "/bin/sh '" + dir_.file("service.sh") + "' " + arguments;
  }

  // A descriptor of the process that logged "NAME start ID".
  platform::UniqueFd started(const std::string &name) const {
    std::vector<std::string> lines = logged(name + " start ");
    if (lines.empty())
      return platform::UniqueFd();
    pid_t id = std::stoi(lines[0].substr(name.size() + 7));
    return platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)));
  }

  // Sends WINCH to the process and waits until it has logged it; true then,
  // and every signal it got before is logged too.
  bool flushed(const std::string &name, const platform::UniqueFd &process) const {
    return ::syscall(SYS_pidfd_send_signal, process.get(), SIGWINCH, nullptr, 0) == 0 &&
           until([&] { return !logged(name + " signal WINCH ").empty(); });
  }

  // Whether every worker that logged its start has logged its end.
  bool workersEnded() const { return logged("worker start ").size() == logged("worker end ").size(); }

  // The package groups the launcher of that id left in its group (this
  // program's).
  static std::vector<std::string> groupsLeft(pid_t launcher) {
    std::vector<std::string> left;
    const std::string prefix =
        std::string(launcher::kPackageGroupPrefix) + "-" + std::to_string(launcher) + "-";
    for (const fs::directory_entry &entry : fs::directory_iterator(platform::process_own_group_folder()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0)
        left.push_back(entry.path().string());
    return left;
  }

  // Starts the launcher on a terminal of its own with a reader package, a
  // spawner package and after.run, the signal ignored or at its default;
  // types a line for the reader, then the key while the spawner runs, and
  // checks that the launcher and the package took the signal alike.
  void typeAStopKey(const char *key, const char *echo, int signal, bool ignored);

  // The copies' folders in the work folder.
  std::vector<std::string> copyFolders() const {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(workFolder()))
      if (entry.path().filename().string().rfind("run-", 0) == 0)
        names.push_back(entry.path().string());
    return names;
  }
};

TEST_F(Runwarden, PackagesRunInOrderEachAfterThePreviousEnded) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string a = package("a.run"), b = package("b.run", 3), c = package("c.run");
  testsupport::RunResult r = runwarden({a, "/S", "@", b, "/S", "/VENDOR=v", "/INTEGRATION=i", "@", c});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run a.run", "run b.run", "run c.run"}));
  std::vector<std::string> order;
  for (const std::string &line : logged())
    if (line.rfind("run ", 0) == 0 || line.rfind("end ", 0) == 0)
      order.push_back(line);
  EXPECT_EQ(order, (std::vector<std::string>{"run a.run", "end a.run", "run b.run", "end b.run", "run c.run",
                                             "end c.run"}));
  EXPECT_EQ(logged("arg"),
            (std::vector<std::string>{"arg[/S]", "arg[/S]", "arg[/VENDOR=v]", "arg[/INTEGRATION=i]"}));
  std::vector<std::string> expected = {
      "started " + a + " /S", a + ": exit code 0", "started " + b + " /S /VENDOR=v /INTEGRATION=i",
      b + ": exit code 3",    "started " + c,      c + ": exit code 0"};
  std::vector<std::string> seen = events();
  // Where no package can have a group of its own, the launcher says so first.
  if (!packageGroupsMissing().empty() && !seen.empty() &&
      seen[0].find("without a group") != std::string::npos)
    seen.erase(seen.begin());
  ASSERT_EQ(seen.size(), expected.size()) << testsupport::read_log(eventLog());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(seen[i].find(expected[i]), std::string::npos) << seen[i];
    EXPECT_NE(r.err.find("runwarden: " + expected[i] + "\n"), std::string::npos) << expected[i];
  }
}

TEST_F(Runwarden, RefusedPackagesNeverRunAndTheNextStillRuns) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string good = package("next.run");
  auto damaged = [&](const std::string &name, auto change) {
    std::string path = package(name);
    std::string bytes = testsupport::read_file(path);
    change(bytes);
    testsupport::write_file(path, bytes);
    return path;
  };
  auto flip = [](std::size_t fromEnd) {
    return [fromEnd](std::string &bytes) { bytes[bytes.size() - fromEnd] ^= 0x01; };
  };
  std::string unsigned_ = packages() + "/unsigned.run";
  testsupport::write_file(unsigned_, script("unsigned.run"));
  struct Case {
    const char *why;
    std::string path;
    std::string reason;
  } cases[] = {
      {"unsigned", unsigned_, "the package is not signed"},
      {"a payload byte flipped", damaged("payload.run", [](std::string &bytes) { bytes[12] ^= 0x01; }),
       "the payload does not match its signature"},
      {"a signature byte flipped", damaged("cms.run", flip(17)),
       "the signature does not verify with the signer's key"},
      {"the trailer's length past the file", damaged("trailer.run", flip(9)),
       "the signature's length in the trailer runs past the start of the file"},
      {"a name not accepted", package("stranger.run", 0, Signer::kStranger),
       "the signer \"Somebody Else\" is not an accepted signer"},
      {"an accepted name in other case", package("case.run", 0, Signer::kOtherCase),
       "the signer \"tavro maker\" is not an accepted signer"},
      {"expired", package("expired.run", 0, Signer::kExpired),
       "the signer's certificate is not trusted: certificate has expired"},
      {"no code signing", package("server.run", 0, Signer::kServerOnly),
       "the signer's certificate does not allow code signing"},
      {"the right name from another CA", package("other.run", 0, Signer::kOtherCa),
       "the signer's certificate is not trusted: unable to get local issuer certificate"},
      {"revoked", package("revoked.run", 0, Signer::kRevoked),
       "the signer's certificate is not trusted: certificate revoked"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(packageLog());
    testsupport::RunResult r = runwarden({c.path, "@", good});
    EXPECT_EQ(r.status, 0) << "a refusal is reported, not an exit code";
    std::string report = "refused " + c.path + ": " + c.reason;
    EXPECT_NE(r.err.find("runwarden: " + report + "\n"), std::string::npos) << r.err;
    EXPECT_TRUE(reported(report));
    EXPECT_EQ(logged("run "), (std::vector<std::string>{"run next.run"}));
  }
}

// Every package taken to its end, refused or failed as it may be: the
// launcher did its work.
TEST_F(Runwarden, ARunThatTookEveryPackageToItsEndExits0) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string damaged = package("damaged.run");
  std::string bytes = testsupport::read_file(damaged);
  bytes[bytes.size() - 17] ^= 0x01;
  testsupport::write_file(damaged, bytes);
  std::string failing = package("three.run", 3);
  testsupport::RunResult r = runwarden({damaged, "@", failing});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(reported("refused " + damaged + ": the signature does not verify with the signer's key"))
      << r.err;
  EXPECT_TRUE(reported(failing + ": exit code 3")) << r.err;
  EXPECT_EQ(logged("run "), std::vector<std::string>{"run three.run"});
}

TEST_F(Runwarden, NothingToRun) {
  // Without work the configuration is not even read.
  setEnvironment("TAVRO_RUNWARDEN_CONFIG", dir_.file("missing.ini"));
  struct Case {
    const char *why;
    std::vector<std::string> arguments;
  } cases[] = {
      {"no arguments", {}},
      {"only a separator", {"@"}},
      {"only separators", {"@", "@", "@"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::RunResult r = runwarden(c.arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(Runwarden, APathAndASeparatorIsOneEntryWithoutArguments) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string a = package("a.run");
  testsupport::RunResult r = runwarden({a, "@"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run a.run"}));
  EXPECT_EQ(logged("arg"), std::vector<std::string>{});
}

TEST_F(Runwarden, AnUnsafeConfigurationRunsNothing) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string a = package("a.run");
  fs::create_directories(workFolder());
  struct Case {
    const char *why;
    std::string path;
    mode_t mode;
  } cases[] = {
      {"a group-writable configuration file", configuration(), 0664},
      {"a world-writable configuration folder", configFolder(), 0777},
      {"a group-writable work folder", workFolder(), 0770},
      {"a world-writable work folder", workFolder(), 0757},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    testsupport::RunResult r = runwarden({a});
    ::chmod(c.path.c_str(), st.st_mode & 07777);
    EXPECT_EQ(r.status, 254) << "-2";
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing ran";
  }
  EXPECT_EQ(events().size(), std::size(cases));
}

// The hand-over record of a later start as the copy-data socket carries it.
std::vector<std::uint8_t> handOverRecord(const std::u16string &commandLine) {
  std::vector<std::uint8_t> bytes;
  auto word = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  word(1000);
  word(static_cast<std::uint32_t>((commandLine.size() + 1) * 2));
  for (char16_t c : commandLine + u'\0') {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

TEST_F(Runwarden, ASecondStartHandsItsListOver) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string go = dir_.file("go");
  std::string waiter = package("waiter.run", 0, Signer::kMaker, go);
  std::string b = package("b.run"), c = package("c.run"), stranger = package("stranger.run");
  testsupport::RunResult first;
  Run running(*this, [&] { first = runwarden({waiter}); });
  ASSERT_TRUE(until([&] { return !logged("run waiter.run").empty(); })) << hang();

  std::string longArgument(600, 'x');
  testsupport::RunResult second = runwarden({b, "/DIR=/opt/my app", longArgument, "@", c, "/S"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(logged("end "), std::vector<std::string>{})
      << "the second start did not wait for the first package";

  // A peer of another user is not heard.
  std::string socket = runtime_.file("tavro/Runwarden-ApplicationTargetWindow");
  EXPECT_TRUE(testsupport::sent_unanswered_as_other_user(
      socket, handOverRecord(u"runwarden " + platform::utf8_to_utf16(stranger))));

  testsupport::write_file(go, "");
  ASSERT_TRUE(running.joined()) << "the first launcher did not end: " << hang();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run waiter.run", "run b.run", "run c.run"}));
  EXPECT_EQ(logged("arg"),
            (std::vector<std::string>{"arg[/DIR=/opt/my app]", "arg[" + longArgument + "]", "arg[/S]"}))
      << "blanks and long arguments arrive intact";
  // ls adds its own folder handle (3) to what the package got.
  std::vector<std::string> fds = logged("fds ");
  ASSERT_EQ(fds.size(), 3u);
  for (const std::string &line : fds)
    EXPECT_EQ(line, "fds 0 1 2 3 ") << "a package sees only descriptors 0-2";
}

TEST_F(Runwarden, APackageSwappedForAnUnsignedOneWhileQueuedIsRefused) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string go = dir_.file("go");
  std::string waiter = package("waiter.run", 0, Signer::kMaker, go);
  std::string queued = package("queued.run");
  testsupport::RunResult r;
  Run running(*this, [&] { r = runwarden({waiter, "@", queued}); });
  ASSERT_TRUE(until([&] { return !logged("run waiter.run").empty(); })) << hang();
  testsupport::write_file(queued, script("queued.run"));
  testsupport::write_file(go, "");
  ASSERT_TRUE(running.joined()) << "the launcher did not end: " << hang();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(reported("refused " + queued + ": the package is not signed")) << r.err;
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run waiter.run"}));
}

// The package starts a child that would write a file 2 s later. Whatever
// the stop signal, the package and its child get SIGTERM, the launcher
// waits for both, reports, and exits with 254; nothing queued runs.
TEST_F(Runwarden, AStopEndsThePackageAndAllItStartedAndExits254) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  markProcesses();
  const struct {
    int signal;
    const char *name;
  } stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  std::vector<std::string> lateFiles;
  std::chrono::steady_clock::time_point lastExit;
  for (const auto &stop : stops) {
    SCOPED_TRACE(stop.name);
    fs::remove(packageLog());
    fs::remove(eventLog());
    std::string late = dir_.file(std::string("late-") + stop.name);
    lateFiles.push_back(late);
    std::string spawning = packageOf("spawner.run", spawner("spawner.run", late, 7));
    std::string b = package("b.run"), c = package("c.run");
    std::atomic<pid_t> pid{0};
    testsupport::RunResult r;
    Run running(*this, [&] { r = runwarden({spawning, "@", b, "/S", "@", c}, &pid); });
    bool spawned = until([&] { return !logged("run spawner.run").empty(); });
    // Sent even when the package was not seen, so that the launcher ends.
    if (pid != 0) {
      EXPECT_EQ(::kill(pid, stop.signal), 0);
    }
    // When the package's end is reported, nothing it started is left (the
    // launcher aside, and under the sanitizer its leak check's helper).
    bool ended = until([&] { return reported(spawning + ": "); });
    std::vector<pid_t> leftAtReport = markedProcesses("runwarden");
    ASSERT_TRUE(running.joined()) << "the launcher did not end after the stop: " << hang();
    lastExit = std::chrono::steady_clock::now();
    ASSERT_TRUE(spawned) << r.err;
    ASSERT_TRUE(ended) << r.err;
    EXPECT_EQ(leftAtReport, std::vector<pid_t>{}) << "the package's end was reported before all had ended";
    EXPECT_EQ(markedProcesses(), std::vector<pid_t>{}) << "processes the package started are left";
    EXPECT_FALSE(fs::exists(late));

    EXPECT_EQ(r.status, 254) << "a stop is a failure: " << r.err;
    EXPECT_EQ(logged("signal "), std::vector<std::string>{"signal spawner.run"}) << "the package got SIGTERM";
    EXPECT_TRUE(reported(spawning + ": exit code 7")) << "and was waited for: " << r.err;
    std::string folder = loggedFolder();
    EXPECT_EQ(folder.rfind(workFolder() + "/run-", 0), 0u) << folder;
    EXPECT_FALSE(fs::exists(folder)) << "its copy is gone";
    EXPECT_EQ(copyFolders(), std::vector<std::string>{});
    EXPECT_EQ(logged("run "), std::vector<std::string>{"run spawner.run"}) << "nothing ran after it";
    for (const std::string &queued : {b, c}) {
      std::string report = "not run " + queued + ": the launcher was stopped by " + stop.name;
      EXPECT_NE(r.err.find("runwarden: " + report + "\n"), std::string::npos) << r.err;
      EXPECT_TRUE(reported(report));
    }
  }
  // Nothing that could write the files is left (above); a look once the
  // last child would have written its file tells the same.
  std::this_thread::sleep_until(lastExit + std::chrono::seconds(3));
  for (const std::string &late : lateFiles)
    EXPECT_FALSE(fs::exists(late)) << late;
}

// A stop ends what the stopped package started and nothing else, whatever
// became of the parents: not a service an earlier package left, nor the
// workers such a service keeps starting, detached, nor processes of the
// launcher's parent; and every escape of the stopped package's own ends.
// The launcher is stopped with SIGTERM while b.run (which logs SIGTERM and
// exits 7) runs, once what the row waits for is there; all ends on SIGTERM,
// so the launcher exits before SIGKILL would be due.
TEST_F(Runwarden, AStopEndsOnlyWhatTheStoppedPackageStarted) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  const std::string missing = packageGroupsMissing();
  TAVRO_REQUIRE(missing.empty(), missing);
  writeHelpers();
  const std::string plain = sleeper("b.run", 7);
  const std::string escapes = "#!/bin/sh\n"
                              "log='" +
                              packageLog() +
                              "'\n"
                              "setsid sleep 600 &\n"
                              "(sleep 600 &)\n"
                              "nohup sleep 600 > /dev/null 2>&1 &\n"
                              "(setsid sh -c 'exec < /dev/null > /dev/null 2>&1; sleep 600' &)\n"
                              "sleep 600 & sleeping=$!\n"
                              "trap 'echo \"signal b.run\" >> \"$log\"; kill $sleeping; exit 7' TERM\n"
                              "echo 'run b.run' >> \"$log\"\n"
                              "wait $sleeping\n";
  // Workers started while b.run runs, and so during its stop.
  auto workersDuringB = [&] { return !logged("run b.run").empty() && logged("worker start ").size() >= 5; };
  // The service logged no signal but the one that flushed its log, and
  // lives; what it started ended by itself, unsignalled.
  auto untouched = [&](const std::string &name) {
    platform::UniqueFd process = started(name);
    ASSERT_TRUE(process) << name << " logged its start";
    EXPECT_FALSE(platform::process_has_ended(process)) << name << " lives";
    EXPECT_TRUE(flushed(name, process));
    std::vector<std::string> signals = logged(name + " signal ");
    EXPECT_EQ(signals.size(), 1u) << signals.front();
    ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
    EXPECT_TRUE(until([&] { return workersEnded(); }))
        << "a worker never logged its end: it was killed; " << hang();
    EXPECT_EQ(logged("worker signal "), std::vector<std::string>{});
  };
  struct Row {
    const char *why;
    std::string earlier; // a package run before b.run, "" for none
    std::string stopped; // b.run's payload
    std::string before;  // what a shell starts in the background before it execs the launcher
    std::function<bool()> ready;
    std::function<void()> afterwards;
  } rows[] = {
      {"an earlier package's service, started 1 s after that package ended",
       "#!/bin/sh\n(sleep 1; setsid " + service("service") + " &) &\nexit 0\n", plain, "",
       [&] { return !logged("run b.run").empty() && !logged("service start ").empty(); },
       [&] { untouched("service"); }},
      {"a service of an earlier package that starts a detached worker every 10 ms",
       "#!/bin/sh\nsetsid " + service("service workers") + " &\nexit 0\n", plain, "", workersDuringB,
       [&] { untouched("service"); }},
      {"a loop of detached processes that the launcher's parent started", "", plain, service("loop workers"),
       workersDuringB, [&] { untouched("loop"); }},
      {"the stopped package's own escapes: setsid, a double fork, nohup, a daemon", "", escapes, "",
       [&] { return !logged("run b.run").empty() && markedProcesses("runwarden").size() >= 6; },
       [&] { EXPECT_EQ(markedProcesses(), std::vector<pid_t>{}) << "processes b.run started are left"; }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove(packageLog());
    fs::remove(eventLog());
    markProcesses();
    std::string b = packageOf("b.run", row.stopped);
    std::vector<std::string> list = {b};
    if (!row.earlier.empty())
      list = {packageOf("a.run", row.earlier), "@", b};
    std::atomic<pid_t> pid{0};
    testsupport::RunResult r;
    Run running(*this, [&] {
      if (row.before.empty()) {
        r = runwarden(list, &pid);
        return;
      }
      testsupport::RunOptions options;
      options.started = [&pid](pid_t started) { pid = started; };
      std::vector<std::string> arguments = {"-c", row.before + " & exec \"$0\" \"$@\"", TAVRO_RUNWARDEN};
      arguments.insert(arguments.end(), list.begin(), list.end());
      r = runWatched("/bin/sh", arguments, options);
    });
    bool ready = until(row.ready);
    // Sent even when the row was not ready, so that the launcher ends.
    if (pid != 0) {
      EXPECT_EQ(::kill(pid, SIGTERM), 0);
    }
    // Nothing is left for SIGKILL: the launcher ends without standing idle
    // for half the grace (as one that waited the grace out would), however
    // slowly a busy machine runs it.
    ASSERT_TRUE(running.joined(atOnce())) << "the launcher did not end at once after the stop: " << hang();
    EXPECT_TRUE(ready) << r.err << testsupport::read_log(packageLog());
    EXPECT_EQ(r.status, 254) << r.err;
    EXPECT_EQ(logged("signal "), std::vector<std::string>{"signal b.run"});
    EXPECT_TRUE(reported(b + ": exit code 7")) << r.err;
    EXPECT_EQ(groupsLeft(pid), std::vector<std::string>{}) << "every package's group went";
    row.afterwards();
    for (pid_t left : markedProcesses())
      ::kill(left, SIGKILL);
  }
}

// A stop ends the package's own process wherever it has gone. The package
// moves itself into the launcher's group (where it is already when it has
// no group of its own), logs every signal it gets as "b.run signal NAME"
// and loops; on SIGTERM it exits 7, unless it ignores it. It gets SIGTERM
// once, and the stop is over when it has ended: at once, or with SIGKILL at
// the grace's end. Where no package can have a group, the launcher says so
// once in its run, with the call that failed and its error, and a stop
// still ends the package.
TEST_F(Runwarden, AStopEndsThePackagesOwnProcessWhereverItHasGone) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  const std::string missing = packageGroupsMissing();
  TAVRO_REQUIRE(missing.empty(), missing);
  const std::string fallback =
      "packages run without a group of their own, their processes told by parent links: ";
  auto moving = [&](const std::string &group, bool ignores) {
    return "#!/bin/sh\n"
           "log='" +
           packageLog() +
           "'\n"
           "note() { echo \"b.run signal $1\" >> \"$log\"; }\n"
           "for s in HUP INT QUIT USR1 USR2 ALRM CONT WINCH; do trap \"note $s\" $s; done\n"
           "trap 'note TERM" +
           (ignores ? "" : "; exit 7") + "' TERM\n" + "echo $$ > '" + group +
           "/cgroup.procs'\n"
           "echo \"group $(sed -n 's/^0:://p' /proc/$$/cgroup)\" >> \"$log\"\n"
           "echo \"run b.run $$\" >> \"$log\"\n"
           "while :; do sleep 0.05; done\n";
  };
  struct Row {
    const char *why;
    Where where;
    bool ignores;
    std::string call; // the call the fallback names, before the group's number
    std::string error;
  } rows[] = {
      {"moved into the launcher's group", Where::kOwnGroup, false, "", ""},
      {"moved into the launcher's group, ignoring SIGTERM", Where::kOwnGroup, true, "", ""},
      {"no group below the launcher's allowed", Where::kNoDescendants, false, "mkdir ",
       "Resource temporarily unavailable"},
      {"no group below the launcher's allowed, ignoring SIGTERM", Where::kNoDescendants, true, "mkdir ",
       "Resource temporarily unavailable"},
      {"the launcher in a threaded group", Where::kThreaded, false, "clone3 into ",
       "Operation not supported"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    LauncherGroup group(row.where);
    TAVRO_REQUIRE_ROW(group.why().empty(), group.why());
    fs::remove(packageLog());
    fs::remove(eventLog());
    std::string a = package("a.run");
    std::string b = packageOf("b.run", moving(group.folder(), row.ignores));
    std::atomic<pid_t> pid{0};
    testsupport::RunResult r;
    Run running(*this, [&] { r = runwardenIn(group.folder(), {a, "@", b}, pid); });
    bool runs = until([&] { return !logged("run b.run ").empty(); });
    platform::UniqueFd package;
    if (runs)
      package.reset(
          static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(logged("run b.run ")[0].substr(10)), 0)));
    auto stopped = std::chrono::steady_clock::now();
    // Sent even when the package was not seen, so that the launcher ends.
    if (pid != 0) {
      EXPECT_EQ(::kill(pid, SIGTERM), 0);
    }
    // A package that ignores SIGTERM is killed at the grace's end, the
    // launcher waiting idle till then; from there, and from the stop where
    // the package ends at SIGTERM, the launcher ends without standing idle
    // for half the grace (as one that waited the grace out would), however
    // slowly a busy machine runs it.
    const bool killed =
        !row.ignores || until([&] { return package && platform::process_has_ended(package); });
    auto took = std::chrono::steady_clock::now() - stopped;
    const bool ended = running.joined(atOnce());
    ASSERT_TRUE(runs) << r.err;
    ASSERT_TRUE(killed) << "the package that ignores SIGTERM was not killed: " << hang();
    ASSERT_TRUE(ended) << "the launcher did not end at once: " << hang();
    EXPECT_EQ(r.status, 254) << r.err;
    if (row.ignores) {
      EXPECT_GE(took, launcher::kStopGrace);
    }
    EXPECT_EQ(logged("b.run signal TERM"), std::vector<std::string>{"b.run signal TERM"}) << "SIGTERM once";
    ASSERT_TRUE(package);
    EXPECT_TRUE(platform::process_has_ended(package)) << "the package's process is gone";
    EXPECT_TRUE(reported(b + (row.ignores ? ": killed by signal 9" : ": exit code 7"))) << r.err;
    EXPECT_TRUE(reported(a + ": exit code 0")) << r.err;
    const std::size_t named = linesStartingWith(r.err, "runwarden: " + fallback);
    if (row.where == Where::kOwnGroup) {
      EXPECT_EQ(named, 0u) << r.err;
      std::vector<std::string> moved = logged("group ");
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(moved[0].find(std::string(launcher::kPackageGroupPrefix) + "-"), std::string::npos)
          << "the package is still in its group: " << moved[0];
    } else {
      EXPECT_EQ(named, 1u) << "once in the run: " << r.err;
      const std::string told = "runwarden: " + fallback + row.call + group.folder() + "/" +
                               launcher::kPackageGroupPrefix + "-" + std::to_string(pid) + "-";
      const std::size_t at = r.err.find(told);
      ASSERT_NE(at, std::string::npos) << r.err;
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      const std::string ending = " failed: " + row.error;
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ending.size())), ending) << line;
      EXPECT_TRUE(reported(line.substr(std::string("runwarden: ").size()))) << "in the event log too";
    }
  }
}

// A tracer of the test's own holds an ended process of the package for 3 s
// before it lets go, and so keeps the launcher from reaping it: the
// launcher waits without spinning (its CPU time over those 3 s stays under
// 0.1 s) and then ends as it would without the tracer. The package is
// killed while it runs, or the launcher is stopped and the traced process,
// which ignores SIGTERM, is killed at the grace's end; where no package has
// a group of its own, the traced process is a child of the package.
TEST_F(Runwarden, WhileATracerHoldsAnEndedProcessTheLauncherWaitsWithoutSpinning) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  const std::string missing = packageGroupsMissing();
  TAVRO_REQUIRE(missing.empty(), missing);
  const PtraceCheck ptrace = ptraceCheck();
  ASSERT_EQ(ptrace.fault, "");
  TAVRO_REQUIRE(ptrace.refused.empty(), ptrace.refused);
  const std::string log = "log='" + packageLog() + "'\n";
  struct Row {
    const char *why;
    Where where;
    std::string payload; // logs "traced ID" for the process the tracer holds
    bool stop;           // else the test kills the traced process
    int status;
    std::string report;
  } rows[] = {
      {"the package killed", Where::kOwnGroup,
       "#!/bin/sh\n" + log + "echo \"traced $$\" >> \"$log\"\nexec sleep 600\n", false, 0,
       ": killed by signal 9"},
      {"a stop, the package ignoring SIGTERM", Where::kOwnGroup,
       "#!/bin/sh\n" + log + "trap '' TERM\necho \"traced $$\" >> \"$log\"\nexec sleep 600\n", true, 254,
       ": killed by signal 9"},
      {"a stop without a group, a child of the package ignoring SIGTERM", Where::kNoDescendants,
       "#!/bin/sh\n" + log +
           "trap 'echo \"b.run signal TERM\" >> \"$log\"; exit 7' TERM\n"
           "(trap '' TERM; exec sleep 600) &\n"
           "echo \"traced $!\" >> \"$log\"\n"
           "wait\n",
       true, 254, ": exit code 7"},
  };
  const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  ASSERT_GT(ticksPerSecond, 0);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    LauncherGroup group(row.where);
    TAVRO_REQUIRE_ROW(group.why().empty(), group.why());
    fs::remove(packageLog());
    fs::remove(eventLog());
    std::string b = packageOf("b.run", row.payload);
    std::atomic<pid_t> pid{0};
    testsupport::RunResult r;
    Run running(*this, [&] { r = runwardenIn(group.folder(), {b}, pid); });
    bool runs = until([&] { return !logged("traced ").empty(); });
    pid_t traced = runs ? std::stoi(logged("traced ")[0].substr(7)) : 0;
    platform::UniqueFd tracedFd(runs ? static_cast<int>(::syscall(SYS_pidfd_open, traced, 0)) : -1);
    std::optional<Tracer> tracer;
    std::string seized = "no process to trace";
    if (tracedFd) {
      tracer.emplace(traced, std::chrono::seconds(3));
      seized = tracer->seized();
    }
    // Sent whatever came before, so that the launcher ends.
    if (row.stop && pid != 0) {
      EXPECT_EQ(::kill(pid, SIGTERM), 0);
    }
    if (!row.stop && tracedFd) {
      EXPECT_EQ(::syscall(SYS_pidfd_send_signal, tracedFd.get(), SIGKILL, nullptr, 0), 0);
    }
    bool held = seized.empty() && tracer->tracedEnded();
    const long long before = pid != 0 ? cpuTicks(pid) : -1;
    // The launcher's CPU time is read while the tracer still holds the
    // process: once it lets go, the launcher may reap it and end before a
    // read after the tracer's end.
    long long after = -1;
    bool letGo = held && tracer->ended([&] {
      if (const long long now = pid != 0 ? cpuTicks(pid) : -1; now >= 0)
        after = now;
    });
    if (tracer)
      tracer->stop();
    const bool launcherEnded = running.joined();
    ASSERT_TRUE(runs) << r.err;
    ASSERT_EQ(seized, "");
    ASSERT_TRUE(held) << "the traced process did not end: " << tracer->why() << "\n" << r.err;
    ASSERT_TRUE(letGo) << "the tracer did not end: " << tracer->why();
    ASSERT_GE(before, 0) << "the launcher ran when the traced process ended";
    ASSERT_GE(after, 0) << "the launcher waited for the tracer to let go";
    ASSERT_TRUE(launcherEnded) << "the launcher did not end: " << hang();
    EXPECT_LT((after - before) * 1000 / ticksPerSecond, 100)
        << after - before << " ticks of CPU time while the tracer held the process";
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(reported(b + row.report)) << r.err;
  }
}

// A start of the launcher while another is stopping never hands its list
// over to it: the stopping package ignores SIGTERM and ends by itself 3 s
// after it. The later start either fails with 255 and nothing of its list
// runs, or, once the stopping launcher has ended, runs its list itself and
// exits 0 after that.
TEST_F(Runwarden, AStartDuringAStopTakesNoListOver) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string stubborn =
      packageOf("stubborn.run", "#!/bin/sh\n"
                                "log='" +
                                    packageLog() +
                                    "'\n"
                                    "trap 'echo \"signal stubborn.run\" >> \"$log\"; sleep 3; "
                                    "exit 5' TERM\n"
                                    "echo 'run stubborn.run' >> \"$log\"\n"
                                    "while :; do sleep 0.05; done\n");
  std::string later = package("later.run");
  markProcesses();
  std::atomic<pid_t> pid{0};
  testsupport::RunResult first;
  Run running(*this, [&] { first = runwarden({stubborn}, &pid); });
  bool runs = until([&] { return !logged("run stubborn.run").empty(); });
  if (pid != 0) {
    EXPECT_EQ(::kill(pid, SIGTERM), 0);
  }
  bool stopping = until([&] { return !logged("signal stubborn.run").empty(); });
  testsupport::RunResult second = runwarden({later});
  bool ranBeforeTheEnd = !logged("run later.run").empty();
  ASSERT_TRUE(running.joined()) << "the first launcher did not end after the stop: " << hang();
  ASSERT_TRUE(runs) << first.err;
  ASSERT_TRUE(stopping) << first.err;
  EXPECT_EQ(first.status, 254) << first.err;
  EXPECT_TRUE(reported(stubborn + ": exit code 5")) << first.err;
  EXPECT_EQ(first.err.find("later.run"), std::string::npos)
      << "the stopping launcher took the list: " << first.err;
  if (second.status == 0) {
    EXPECT_TRUE(ranBeforeTheEnd) << "exit 0 before its own package ran";
  } else {
    EXPECT_EQ(second.status, 255) << second.err;
    EXPECT_NE(second.err.find("the running launcher cannot be reached"), std::string::npos) << second.err;
    EXPECT_EQ(logged("run later.run"), std::vector<std::string>{});
  }
}

// A child that ignores SIGTERM is killed 10 s after the stop; the launcher
// waits for it before it reports the package and exits.
TEST_F(Runwarden, AChildThatIgnoresTheStopIsKilledTenSecondsAfterIt) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  markProcesses();
  std::string spawning = packageOf("spawner.run", spawner("spawner.run", "", 7, true));
  std::atomic<pid_t> pid{0};
  testsupport::RunResult r;
  Run running(*this, [&] { r = runwarden({spawning}, &pid); });
  bool spawned = until([&] { return !logged("run spawner.run").empty(); });
  auto stopped = std::chrono::steady_clock::now();
  if (pid != 0) {
    EXPECT_EQ(::kill(pid, SIGTERM), 0);
  }
  // The launcher waits idle for the grace, then kills the child and
  // reports the package; from there it ends without standing idle for half
  // the grace, however slowly a busy machine runs it.
  bool ended = until([&] { return reported(spawning + ": "); });
  auto took = std::chrono::steady_clock::now() - stopped;
  std::vector<pid_t> leftAtReport = markedProcesses("runwarden");
  ASSERT_TRUE(running.joined(atOnce())) << "the launcher did not end at once after the report: " << hang();
  ASSERT_TRUE(spawned) << r.err;
  ASSERT_TRUE(ended) << r.err;
  EXPECT_EQ(leftAtReport, std::vector<pid_t>{}) << "the package's end was reported before all had ended";
  EXPECT_EQ(markedProcesses(), std::vector<pid_t>{});
  EXPECT_EQ(r.status, 254) << r.err;
  EXPECT_TRUE(reported(spawning + ": exit code 7")) << r.err;
  EXPECT_GE(took, launcher::kStopGrace) << "the launcher waited for the child";
}

// What /proc tells of a thread: its id, name, state and what it waits in,
// and the signals it holds back (SigBlk) and ignores (SigIgn), bit N-1 for
// signal N.
struct ThreadSignals {
  pid_t id = 0;
  std::string name;
  std::string state;
  std::string waits;
  std::uint64_t blocked = 0;
  std::uint64_t ignored = 0;
};

std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// The value of the field (as "Name:\tvalue") in a /proc status file.
std::string statusField(const std::string &status, const std::string &name) {
  std::size_t at = status.find("\n" + name + ":\t");
  if (at == std::string::npos)
    return "";
  at += name.size() + 3;
  return status.substr(at, status.find('\n', at) - at);
}

// Every thread of the process, as /proc shows it now.
std::vector<ThreadSignals> threadSignals(pid_t pid) {
  std::vector<ThreadSignals> threads;
  std::error_code error;
  for (const fs::directory_entry &task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string status = "\n" + testsupport::read_log((task.path() / "status").string());
    ThreadSignals thread;
    thread.id = std::atoi(task.path().filename().c_str());
    thread.name = statusField(status, "Name");
    thread.state = statusField(status, "State");
    thread.waits = testsupport::read_log((task.path() / "wchan").string());
    thread.blocked = std::strtoull(statusField(status, "SigBlk").c_str(), nullptr, 16);
    thread.ignored = std::strtoull(statusField(status, "SigIgn").c_str(), nullptr, 16);
    threads.push_back(thread);
  }
  return threads;
}

std::string describe(const std::vector<ThreadSignals> &threads) {
  std::string text;
  char masks[64];
  for (const ThreadSignals &thread : threads) {
    std::snprintf(masks, sizeof masks, " SigBlk %016llx SigIgn %016llx",
                  static_cast<unsigned long long>(thread.blocked),
                  static_cast<unsigned long long>(thread.ignored));
    text += "\n  thread " + std::to_string(thread.id) + " \"" + thread.name + "\" " + thread.state + " in " +
            thread.waits + masks;
  }
  return text;
}

// The processes of the session, each with its state, what it waits in and
// its threads' signals: what a failure shows of where a run stands.
std::string sessionProcesses(pid_t session) {
  std::string text;
  for (const platform::ProcessEntry &e : platform::process_snapshot())
    if (::getsid(e.pid) == session)
      text += "\n" + std::to_string(e.pid) + " " + e.name + describe(threadSignals(e.pid));
  return text;
}

void Runwarden::typeAStopKey(const char *key, const char *echo, int signal, bool ignored) {
  std::string reader = packageOf("reader.run", "#!/bin/sh\n"
                                               "log='" +
                                                   packageLog() +
                                                   "'\n"
                                                   "stty -echo\n"
                                                   "echo 'ready reader.run' >> \"$log\"\n"
                                                   "IFS= read -r line\n"
                                                   "stty echo\n"
                                                   "echo \"read $line\" >> \"$log\"\n");
  // The package's own process reads a FIFO that the test holds open for
  // writing, until the test closes it; it has no handler of its own, so
  // the key's signal ends it at its default. A background child, which
  // ignores SIGINT and SIGQUIT as a shell's background jobs do, and the
  // hang-up the terminal sends when the launcher ends, writes the file late
  // once the test lets it go.
  const std::string fifo = dir_.file("fifo"), go = dir_.file("go"), late = dir_.file("late");
  fs::remove(fifo);
  fs::remove(go);
  fs::remove(late);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::UniqueFd held(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held) << fifo;
  std::string spawning = packageOf("spawner.run", "#!/bin/sh\n"
                                                  "(trap '' HUP; while [ ! -e '" +
                                                      go + "' ]; do sleep 0.05; done; echo late > '" + late +
                                                      "') &\n"
                                                      "echo \"spawner $$\" >> '" +
                                                      packageLog() + "'\nexec cat '" + fifo + "'\n");
  // Lets the package and its child end by themselves.
  auto letGo = [&] {
    held.reset();
    testsupport::write_file(go, "");
  };
  // Whether the process has the FIFO open.
  auto reads = [&](pid_t process) {
    std::error_code error;
    for (const fs::directory_entry &fd :
         fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error))
      if (fs::read_symlink(fd.path(), error) == fifo)
        return true;
    return false;
  };
  std::string after = package("after.run");
  std::vector<std::string> arguments = {TAVRO_RUNWARDEN, reader, "@", spawning, "@", after};
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As the shell that starts it leaves them: the stop keys' signals at
    // their default, or the one ignored, and nothing held back.
    for (int stop : {SIGINT, SIGQUIT})
      std::signal(stop, stop == signal && ignored ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(TAVRO_RUNWARDEN, argv.data());
    ::_exit(127);
  }
  platform::UniqueFd terminal(master);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  int status = 0;
  bool exited = false;
  // However the test leaves, the launcher does not outlive it.
  struct Ending {
    pid_t pid;
    bool &exited;
    ~Ending() {
      if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } ending{pid, exited};
  std::string shown; // what the terminal shows: the launcher's reports, the echo
  auto drain = [&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
      shown.append(buffer, static_cast<std::size_t>(n));
  };
  auto seen = [&](const std::string &line) {
    drain();
    return !logged(line).empty();
  };
  auto type = [&](std::string_view keys) {
    return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  };
  // A busy machine slows the run. The launcher's session is watched, what
  // the terminal shows and the packages' log being its progress: a wait
  // fails once the launcher has ended, or once the session has stood idle
  // for 15 s (neither progressing nor waiting to run) or spun past the
  // processor time budget (testsupport::ProcessWatch); the failure says
  // which (hang).
  auto output = [&] {
    drain();
    return std::make_pair(shown.size(), logged().size());
  };
  std::string hang;
  auto within = [&](const testsupport::ProcessSet &session, auto condition) {
    const testsupport::Waited waited =
        testsupport::eventually_progressing(condition, session, output, std::chrono::seconds(15));
    hang = waited ? "" : ": " + waited.why() + " (the launcher is process " + std::to_string(pid) + ")";
    return static_cast<bool>(waited);
  };
  auto until = [&](auto condition) { return within(testsupport::ProcessSet::session(pid), condition); };
  auto where = [&] {
    return hang + "\nThe terminal showed:\n" + shown + "\nThe processes:" + sessionProcesses(pid);
  };
  // Typed text the reader has yet to read: what the terminal holds.
  auto unread = [&] {
    int fd = ::open(::ptsname(master), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int count = -1;
    if (fd >= 0) {
      ::ioctl(fd, FIONREAD, &count);
      ::close(fd);
    }
    return "\n" + std::to_string(count) + " bytes typed are unread";
  };

  ASSERT_TRUE(until([&] { return seen("ready reader.run"); }))
      << "the reader package did not start" << where();
  ASSERT_TRUE(type("hello\n")) << "the line could not be typed";
  ASSERT_TRUE(until([&] { return seen("read "); }))
      << "the reader did not read the line" << where() << unread();
  EXPECT_EQ(logged("read "), std::vector<std::string>{"read hello"});
  ASSERT_TRUE(until([&] { return seen("spawner "); })) << "the spawner package did not start" << where();

  // Where the signal is ignored the package has it ignored too, and the
  // launcher's main thread, the one a signal to the process group is
  // judged by, does not hold it back: it is dropped as it comes. Where it
  // acts by default, every thread of the launcher holds it back, for its
  // watcher to take.
  const pid_t package = std::stoi(logged("spawner ")[0].substr(8));
  const std::string packageStatus =
      "\n" + testsupport::read_log("/proc/" + std::to_string(package) + "/status");
  EXPECT_EQ((std::strtoull(statusField(packageStatus, "SigIgn").c_str(), nullptr, 16) & bit(signal)) != 0,
            ignored)
      << "the package's SigIgn " << statusField(packageStatus, "SigIgn");
  const std::vector<ThreadSignals> threads = threadSignals(pid);
  ASSERT_FALSE(threads.empty()) << "no thread of the launcher in /proc";
  for (const ThreadSignals &thread : threads) {
    EXPECT_EQ((thread.ignored & bit(signal)) != 0, ignored) << "the launcher's threads:" << describe(threads);
    if (!ignored || thread.id == pid) {
      EXPECT_EQ((thread.blocked & bit(signal)) != 0, !ignored)
          << "the launcher's threads:" << describe(threads);
    }
  }

  ASSERT_TRUE(type(key)) << "the key could not be typed";
  // The terminal echoes the key once it has sent the signal.
  ASSERT_TRUE(until([&] {
    drain();
    return shown.find(echo) != std::string::npos;
  })) << "the terminal did not take the key"
      << where();
  // Where the launcher and the package go on, so does the child; where
  // they stop, the child is let go only once the launcher has ended, and
  // lives no more.
  if (ignored) {
    // The FIFO's end means something only once the package reads it.
    ASSERT_TRUE(until([&] { return reads(package); })) << "the package did not open the FIFO" << where();
    letGo();
  }
  exited = until([&] {
    drain();
    return ::waitpid(pid, &status, WNOHANG) == pid;
  });
  ASSERT_TRUE(exited) << "the launcher did not end" << where();
  letGo();
  EXPECT_EQ(logged("read "), std::vector<std::string>{"read hello"});
  EXPECT_TRUE(reported(reader + ": exit code 0")) << shown;
  if (ignored) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << shown;
    EXPECT_TRUE(reported(spawning + ": exit code 0")) << shown;
    // The child, which the package did not wait for, ends by itself.
    EXPECT_TRUE(within(testsupport::ProcessSet::session(pid).after_its_roots(),
                       [&] { return fs::exists(late) && markedProcesses().empty(); }))
        << "the spawner's child did not run on to its end" << where();
    EXPECT_EQ(logged("run "), std::vector<std::string>{"run after.run"}) << "the list ran on";
    EXPECT_TRUE(reported(after + ": exit code 0")) << shown;
  } else {
    EXPECT_EQ(markedProcesses(), std::vector<pid_t>{}) << "processes the package started are left";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 254) << status << " " << shown;
    // SIGQUIT, which would dump a core, ends a process only once it takes
    // it, and the stop's SIGTERM may come first.
    EXPECT_TRUE(reported(spawning + ": killed by signal " + std::to_string(signal)) ||
                reported(spawning + ": killed by signal " + std::to_string(SIGTERM)))
        << shown;
    EXPECT_EQ(logged("run "), std::vector<std::string>{}) << "nothing ran after the stop";
    EXPECT_TRUE(
        reported("not run " + after + ": the launcher was stopped by " + launcher::stopSignalName(signal)))
        << shown;
  }
}

// The launcher started from a terminal, as a shell there starts it: the
// terminal is its controlling terminal and its standard streams, and its
// process group, which its packages share, is the terminal's foreground
// group. A package reads a line typed there and changes the terminal's
// modes without being stopped for it. Control-C, or Control-\ (SIGINT,
// SIGQUIT), then reaches the launcher and the running package at once, and
// the two take it alike. Started with the signal at its default, the
// package dies of it and the launcher stops: it ends what the package
// started (a background child, which ignores the signal as a shell's
// background jobs do), runs nothing more and exits 254. Started with it
// ignored, as a script starts its background jobs, the packages start with
// it ignored too: neither takes it, and the package and the list run on to
// their ends (0). Every thread of the launcher holds back a signal it takes,
// so that only its watcher takes it; its main thread does not hold back one
// it ignores.
TEST_F(Runwarden, OnATerminalAPackageReadsItsInputAndControlCStopsThePackageAndTheLauncherAlike) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  const struct Row {
    const char *why;
    const char *key;  // typed
    const char *echo; // how the terminal shows it
    int signal;       // what the terminal sends for it
    bool ignored;     // the launcher starts with the signal ignored
  } rows[] = {
      {"Control-C, SIGINT at its default", "\x03", "^C", SIGINT, false},
      {"Control-C, SIGINT ignored at the start", "\x03", "^C", SIGINT, true},
      {"Control-\\, SIGQUIT at its default", "\x1c", "^\\", SIGQUIT, false},
      {"Control-\\, SIGQUIT ignored at the start", "\x1c", "^\\", SIGQUIT, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove(packageLog());
    fs::remove(eventLog());
    markProcesses();
    typeAStopKey(row.key, row.echo, row.signal, row.ignored);
    for (pid_t left : markedProcesses())
      ::kill(left, SIGKILL);
    if (HasFatalFailure())
      return;
  }
}

TEST_F(Runwarden, AStartRemovesTheCopiesAKilledLauncherLeft) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  std::string go = dir_.file("go");
  std::string waiter = package("waiter.run", 0, Signer::kMaker, go);
  std::atomic<pid_t> pid{0};
  testsupport::RunResult killed;
  Run running(*this, [&] { killed = runwarden({waiter}, &pid); });
  // The package logs its folder after its name.
  bool waiting = until([&] { return !loggedFolder().empty(); });
  if (waiting) {
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
  } else {
    testsupport::write_file(go, "");
  }
  const bool launcherEnded = running.joined();
  ASSERT_TRUE(waiting) << killed.err;
  ASSERT_TRUE(launcherEnded) << "the killed launcher did not end: " << hang();
  EXPECT_EQ(killed.status, -1);
  std::string left = loggedFolder();
  ASSERT_EQ(left.rfind(workFolder() + "/run-", 0), 0u) << left;
  ASSERT_TRUE(fs::exists(left)) << "a killed launcher cleans nothing";
  // The orphaned package ends; what else lies in the work folder stays.
  testsupport::write_file(go, "");
  ASSERT_TRUE(until([&] { return !logged("end waiter.run").empty(); })) << hang();
  fs::create_directory(workFolder() + "/run-notes");
  fs::create_directory(workFolder() + "/run-0123456789ABCDEF");
  // Its package's group is left too, empty now; beside it an empty group
  // named as one of a launcher that runs (this program).
  const bool grouped = packageGroupsMissing().empty();
  EXPECT_EQ(groupsLeft(pid).size(), grouped ? 1u : 0u);
  const std::string live = platform::process_own_group_folder() + "/" + launcher::kPackageGroupPrefix + "-" +
                           std::to_string(::getpid()) + "-999999";
  if (grouped) {
    EXPECT_EQ(::mkdir(live.c_str(), 0755), 0) << live;
  }

  testsupport::RunResult next = runwarden({package("a.run")});
  bool liveStays = fs::exists(live);
  ::rmdir(live.c_str());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run waiter.run", "run a.run"}));
  EXPECT_FALSE(fs::exists(left)) << "the next start removed it";
  EXPECT_TRUE(fs::exists(workFolder() + "/run-notes")) << "not a copy's name";
  EXPECT_TRUE(fs::exists(workFolder() + "/run-0123456789ABCDEF")) << "not a copy's name";
  EXPECT_EQ(groupsLeft(pid), std::vector<std::string>{}) << "the next start removed the group";
  EXPECT_EQ(liveStays, grouped) << "a running launcher's group stays";
}

// The work folder on a file system of its own with 128 MiB (a tmpfs in a
// mount namespace of the launcher's own): a package whose trailer declares
// more than that less the margin kept free is refused from its trailer,
// while a small one still runs there.
TEST_F(Runwarden, APackageLargerThanTheWorkFoldersFreeSpaceIsRefusedBeforeItIsCopied) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  TAVRO_REQUIRE_PROGRAM("unshare");
  std::string unshare = testsupport::find_program("unshare");
  testsupport::RunResult probe = testsupport::run_program(unshare, {"--mount", "true"});
  TAVRO_REQUIRE(probe.status == 0, "mount namespaces (unshare --mount): " + probe.err);
  constexpr std::uint64_t kMiB = 1ull << 20;
  // 100 MiB in all, 64 MiB of it free to the copy at most.
  std::string large = packages() + "/large.run";
  writeSparse(large, 100 * kMiB, 4096);
  if (HasFatalFailure())
    return;
  std::string small = package("small.run");
  const char kMountAndRun[] = "mkdir -p \"$1\" && mount -t tmpfs -o size=128m,mode=0700 tavro-work \"$1\" &&"
                              " shift && exec \"$@\"";
  testsupport::RunResult r =
      runWatched(unshare, {"--mount", "--propagation", "private", "sh", "-c", kMountAndRun, "sh",
                           workFolder(), TAVRO_RUNWARDEN, large, "@", small});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole tmpfs is free: the copy's folder is made only once the
  // package fits.
  std::string report = "refused " + large + ": the package (" + std::to_string(100 * kMiB) +
                       " bytes) and the reserve of 67108864 bytes do not fit in the work folder's free "
                       "space (" +
                       std::to_string(128 * kMiB) + " bytes)";
  EXPECT_NE(r.err.find("runwarden: " + report + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(reported(report)) << testsupport::read_log(eventLog());
  std::vector<std::string> ran = logged("folder ");
  ASSERT_EQ(ran.size(), 1u) << "the small package ran: " << r.err;
  EXPECT_EQ(ran[0].rfind("folder " + workFolder() + "/run-", 0), 0u) << ran[0];
  EXPECT_EQ(logged("run "), std::vector<std::string>{"run small.run"});
}

TEST_F(Runwarden, AnotherUserAsksForRootAndIsRefused) {
  TAVRO_REQUIRE(::geteuid() == 0, "root (to start it as another user)");
  TAVRO_REQUIRE_PROGRAM("/usr/bin/pkexec");
  std::string a = package("a.run");
  ASSERT_EQ(::chmod(packages().c_str(), 0755), 0);
  // Here no one can say yes: pkexec refuses, and the launcher ends with -2.
  testsupport::RunResult r = testsupport::run_program_as_nobody(TAVRO_RUNWARDEN, {a});
  EXPECT_EQ(r.status, 254) << r.err;
  EXPECT_NE(r.err.find("runwarden: running as root was refused"), std::string::npos) << r.err;
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

} // namespace
