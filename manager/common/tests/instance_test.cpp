// Single instance and hand-over between real processes: copies of this test
// program start as the manager does (test base name, temporary runtime
// folder), the first stays and logs what later starts hand over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "tavro/common/command_line.h"
#include "tavro/common/instance.h"
#include "tavro/common/message_loop.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

using namespace manager;

namespace {

constexpr char16_t kBaseName[] = u"TavroTest";
constexpr char16_t kWindowClass[] = u"TavroTest-ApplicationTargetWindow";
constexpr char kStartTest[] = "InstanceChild.DISABLED_Start";

// One line appended to the log in one write, so lines of several processes
// never mix.
void logLine(const std::string &line) {
  const char *path = std::getenv("TAVRO_TEST_INSTANCE_LOG");
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::string text = std::to_string(::getpid()) + " " + line + "\n";
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::abort();
  ::close(fd);
}

// Started as a copy only: runs as the manager's start does. The first
// instance logs "ready" once it listens, then "forwarded" and the options of
// each handed-over line (the test program's own options left out), and
// quits on a "quit" option. TAVRO_TEST_HOLD_UNTIL keeps it starting until
// the file it names exists. With TAVRO_TEST_WAIT_MS it logs "waiting" and
// waits that long for the volatile state, not the 100 tries.
TEST(InstanceChild, DISABLED_Start) {
  setCurrentThreadName("Main Thread (GUI)");
  int code = 0;
  try {
    OneInstanceGuardian guardian(kBaseName);
    if (const char *wait = std::getenv("TAVRO_TEST_WAIT_MS")) {
      logLine("waiting");
      guardian.acquireVolatileState(std::chrono::milliseconds(std::atoi(wait)));
    } else {
      guardian.acquireVolatileState();
    }
    if (guardian.acquireInstance()) {
      logLine("starting");
      testsupport::testApplication();
      MessageLoop loop;
      ApplicationTargetWindow window;
      if (!window.create(kWindowClass))
        std::_Exit(3);
      window.copyData.connect([&](CopyDataRole role, const MemoryView &data) {
        std::u16string text = data.toWideString(TextEncoding::Utf16);
        text.resize(std::u16string_view(text.c_str()).size());
        XmlObjectPtr node;
        parseCommandLineText(node, text);
        std::string line = "forwarded role=" + std::to_string(static_cast<std::uint32_t>(role));
        if (node)
          for (const auto &[name, value] : node->properties())
            if (!name.starts_with(u"gtest_"))
              line += " " + platform::utf16_to_utf8(name) + "=" + platform::utf16_to_utf8(value);
        logLine(line);
        if (node && node->hasProperty(u"quit"))
          loop.quit(0);
      });
      if (const char *until = std::getenv("TAVRO_TEST_HOLD_UNTIL"))
        while (!std::filesystem::exists(until))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      guardian.releaseVolatileState();
      logLine("ready");
      code = loop.run();
      guardian.acquireVolatileState();
      window.destroy();
    } else {
      guardian.forwardCommandLine(kWindowClass, static_cast<std::uint32_t>(CopyDataRole::CommandLine));
    }
  } catch (const OneInstanceAcquirementException &) {
    code = -1;
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

class SingleInstance : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("TAVRO_TEST_INSTANCE_LOG", log_.c_str(), 1);
    ::unsetenv("TAVRO_TEST_HOLD_UNTIL");
    ::unsetenv("TAVRO_TEST_WAIT_MS");
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      testsupport::wait_exit_code(pid);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TAVRO_TEST_INSTANCE_LOG");
    ::unsetenv("TAVRO_TEST_HOLD_UNTIL");
    ::unsetenv("TAVRO_TEST_WAIT_MS");
  }

  pid_t start(const std::vector<std::string> &arguments) {
    return testsupport::start_self_test(kStartTest, arguments, "/opt/a_-b/pilothub");
  }
  // Starts the first instance and waits until it listens.
  pid_t startFirst() {
    pid_t first = start({});
    running_.push_back(first);
    EXPECT_TRUE(waitForLog(std::to_string(first) + " ready"));
    return first;
  }
  // Starts the first instance, which holds its start (and the volatile
  // state) until the file go exists, and waits until it is starting; -1
  // when it does not come that far.
  pid_t startFirstHeldUntil(const std::string &go) {
    ::setenv("TAVRO_TEST_HOLD_UNTIL", go.c_str(), 1);
    pid_t first = start({});
    running_.push_back(first);
    ::unsetenv("TAVRO_TEST_HOLD_UNTIL");
    return waitForLog(std::to_string(first) + " starting") ? first : -1;
  }
  int quitFirst(pid_t first) {
    EXPECT_EQ(testsupport::wait_exit_code(start({"--quit"})), 0);
    int code = testsupport::wait_exit_code(first);
    std::erase(running_, first);
    return code;
  }
  std::string log() const { return testsupport::read_log(log_); }
  // Waits up to 30 s (stretched): only a hang, not a slow start, may fail it.
  bool waitForLog(const std::string &text) const {
    return testsupport::eventually([&] { return log().find(text) != std::string::npos; },
                                   std::chrono::seconds(30));
  }
  std::size_t count(const std::string &text) const {
    std::string all = log();
    std::size_t n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      ++n;
    return n;
  }

  testsupport::SocketDir dir_; // the runtime folder
  std::string log_ = dir_.file("instance.log");
  std::vector<pid_t> running_;
};

TEST_F(SingleInstance, SecondStartHandsItsCommandLineOver) {
  pid_t first = startFirst();
  EXPECT_EQ(testsupport::wait_exit_code(start({"--action=check-updates", "--vendor=X"})), 0);
  EXPECT_EQ(count("forwarded role=1001 action=check-updates vendor=X\n"), 1u) << log();
  EXPECT_EQ(quitFirst(first), 0);
  EXPECT_EQ(count("forwarded"), 2u);
  EXPECT_EQ(count("starting"), 1u);
}

TEST_F(SingleInstance, SimultaneousSecondStartsBothForward) {
  pid_t first = startFirst();
  pid_t a = start({"--vendor=A"});
  pid_t b = start({"--vendor=B"});
  EXPECT_EQ(testsupport::wait_exit_code(a), 0);
  EXPECT_EQ(testsupport::wait_exit_code(b), 0);
  EXPECT_EQ(count("forwarded role=1001 vendor=A\n"), 1u) << log();
  EXPECT_EQ(count("forwarded role=1001 vendor=B\n"), 1u) << log();
  EXPECT_EQ(quitFirst(first), 0);
}

// Two starts at the same moment: one becomes the first instance, the other
// waits for it and forwards.
TEST_F(SingleInstance, TwoStartsAtOnce) {
  pid_t a = start({"--vendor=A"});
  pid_t b = start({"--vendor=B"});
  running_ = {a, b};
  ASSERT_TRUE(waitForLog("forwarded"));
  std::string all = log();
  pid_t first = all.find(std::to_string(a) + " ready") != std::string::npos ? a : b;
  EXPECT_EQ(testsupport::wait_exit_code(first == a ? b : a), 0);
  EXPECT_EQ(count("starting"), 1u) << all;
  EXPECT_EQ(count("forwarded"), 1u) << all;
  EXPECT_EQ(quitFirst(first), 0);
}

// A first instance that takes too long to start makes a later start give
// up after about a second with -1. The first holds its start until the test
// lets it go, so the later start finds it held however slowly it starts.
TEST_F(SingleInstance, FirstInstanceHoldingTheVolatileStateTooLong) {
  std::string go = dir_.file("go");
  pid_t first = startFirstHeldUntil(go);
  ASSERT_GT(first, 0);
  // About a second of tries after the later start's own start, which a
  // sanitizer or a busy machine slows: the limit is for a start that waits
  // for the first, which never ends here.
  const std::chrono::seconds limit(30);
  int status = 0;
  ASSERT_TRUE(testsupport::wait_within(start({"--vendor=late"}), limit, status))
      << "the later start still waited after " << testsupport::run_limit(limit).count() << " ms";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
  EXPECT_EQ(count("forwarded"), 0u);
  testsupport::write_file(go, "");
  ASSERT_TRUE(waitForLog(std::to_string(first) + " ready"));
  EXPECT_EQ(quitFirst(first), 0);
}

// A later start that waits longer for the volatile state (as the manager's
// does, whose first start may take seconds to check its displays) hands its
// command line over once the first has started, though that took longer
// than the 100 tries last.
TEST_F(SingleInstance, ALaterStartThatWaitsLongerForwardsOnceTheFirstHasStarted) {
  std::string go = dir_.file("go");
  pid_t first = startFirstHeldUntil(go);
  ASSERT_GT(first, 0);
  ::setenv("TAVRO_TEST_WAIT_MS", std::to_string(testsupport::run_limit_ms(std::chrono::minutes(1))).c_str(),
           1);
  pid_t later = start({"--vendor=late"});
  ::unsetenv("TAVRO_TEST_WAIT_MS");
  running_.push_back(later);
  ASSERT_TRUE(waitForLog(std::to_string(later) + " waiting"));
  // Longer than the 100 tries 10 ms apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  testsupport::write_file(go, "");
  EXPECT_EQ(testsupport::wait_exit_code(later), 0);
  std::erase(running_, later);
  EXPECT_EQ(count("forwarded role=1001 vendor=late\n"), 1u) << log();
  EXPECT_EQ(quitFirst(first), 0);
}

// An instance that ends lets its place go before its volatile state: a
// later start that gets the volatile state finds no instance left to hand
// over to (whose window is gone) and becomes the instance itself. A start
// that tries without pause stands beside each end, many times over, as the
// moment between the two is short.
TEST_F(SingleInstance, AnEndingInstanceLetsItsPlaceGoBeforeItsVolatileState) {
  constexpr int kRounds = 5000;
  int tookThePlace = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto ending = std::make_unique<OneInstanceGuardian>(kBaseName);
    ASSERT_TRUE(ending->tryAcquireVolatileState());
    ASSERT_TRUE(ending->acquireInstance());
    OneInstanceGuardian laterStart(kBaseName);
    std::atomic<int> tries{0};
    bool placeFree = false;
    std::thread later([&] {
      while (!laterStart.tryAcquireVolatileState())
        ++tries;
      placeFree = laterStart.acquireInstance();
    });
    // The later start is trying before the instance ends.
    while (tries.load() == 0)
      std::this_thread::yield();
    ending.reset();
    later.join();
    tookThePlace += placeFree;
  }
  EXPECT_EQ(tookThePlace, kRounds);
}

// A killed first instance leaves its socket behind; the next start becomes
// the first instance all the same.
TEST_F(SingleInstance, NextStartAfterAKilledFirstBecomesFirst) {
  pid_t first = startFirst();
  ::kill(first, SIGKILL);
  EXPECT_EQ(testsupport::wait_exit_code(first), 128 + SIGKILL);
  std::erase(running_, first);
  pid_t next = startFirst();
  EXPECT_EQ(testsupport::wait_exit_code(start({"--vendor=X"})), 0);
  EXPECT_EQ(count(std::to_string(next) + " forwarded role=1001 vendor=X\n"), 1u) << log();
  EXPECT_EQ(quitFirst(next), 0);
}

// A runtime folder the manager may not use (here a link another user could
// have made) stops the start with -1 and a message that names the folder;
// nothing is made where the link points.
TEST_F(SingleInstance, RuntimeFolderItMayNotUseIsNamed) {
  testsupport::TempDir elsewhere;
  std::string folder = dir_.file("tavro");
  std::filesystem::create_directory_symlink(elsewhere.path(), folder);
  auto r = testsupport::run_program(
      "/proc/self/exe", {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + kStartTest});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("TavroTest: the runtime folder " + folder + " is a symbolic link"), std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(SingleInstance, NoTargetWindowEndsWithMinusOne) {
  // An instance holds the name but has no window.
  OneInstanceGuardian holder(kBaseName);
  ASSERT_TRUE(holder.acquireInstance());
  EXPECT_EQ(testsupport::wait_exit_code(start({"--vendor=X"})), 255);
}

// As root: a sender of another user is closed unread; the first instance
// logs nothing for it and goes on serving.
TEST_F(SingleInstance, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  pid_t first = startFirst();
  std::string folder;
  ASSERT_TRUE(platform::runtime_folder(folder));
  std::u16string text = u"p --vendor=intruder";
  std::vector<std::uint8_t> record = {0xE9, 0x03, 0, 0, static_cast<std::uint8_t>((text.size() + 1) * 2),
                                      0,    0,    0};
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.c_str());
  record.insert(record.end(), bytes, bytes + (text.size() + 1) * 2);
  EXPECT_TRUE(testsupport::sent_unanswered_as_other_user(folder + "/" + platform::utf16_to_utf8(kWindowClass),
                                                         record));
  EXPECT_EQ(testsupport::wait_exit_code(start({"--vendor=X"})), 0);
  EXPECT_EQ(count("intruder"), 0u) << log();
  EXPECT_EQ(count("forwarded role=1001 vendor=X\n"), 1u) << log();
  EXPECT_EQ(quitFirst(first), 0);
}

} // namespace
