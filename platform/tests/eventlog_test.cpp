// The event log's file lines and syslog messages, the line a refused log
// file gives once per process, and the append helper the installer's log
// shares.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "eventlog_testing.h"
#include "tavro/platform/append_file.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/eventlog.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/words.h"

namespace {

using namespace platform;
using testsupport::read_file;
using testsupport::TempDir;

class EventLog : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("TAVRO_EVENTLOG", log.c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVRO_EVENTLOG"); }
  TempDir dir;
  std::string log = dir.file("events.log");
};

TEST_F(EventLog, WritesOneEscapedLinePerReport) {
  EventSource *source = event_source_register("TAVRO 2 Voice");
  ASSERT_NE(source, nullptr);
  const char *strings[] = {"TAVRO 2 Voice brena", "C:\\dir\tpath\nend", nullptr};
  EXPECT_TRUE(event_report(source, kEventlogErrorType, 0, 4612, strings, 3));
  EXPECT_TRUE(event_report(source, kEventlogErrorType, 0, 4098, strings, 1));
  event_source_deregister(source);
  EXPECT_EQ(read_file(log), "TAVRO 2 Voice\t1\t4612\tTAVRO 2 Voice brena\tC:\\\\dir\\tpath\\nend\t\n"
                            "TAVRO 2 Voice\t1\t4098\tTAVRO 2 Voice brena\n");
}

TEST_F(EventLog, FailingLogKeepsTheLastErrorWord) {
  EventSource *source = event_source_register("Source");
  set_last_error(1234);
  EXPECT_TRUE(event_report(source, kEventlogWarningType, 0, 1, nullptr, 0));
  EXPECT_EQ(get_last_error(), 1234u);
  ::setenv("TAVRO_EVENTLOG", dir.path().c_str(), 1); // a folder cannot be appended to
  EXPECT_FALSE(event_report(source, kEventlogWarningType, 0, 1, nullptr, 0));
  EXPECT_EQ(get_last_error(), 1234u);
  event_source_deregister(source);
  EXPECT_EQ(event_source_register(""), nullptr);
  EXPECT_FALSE(event_report(nullptr, kEventlogErrorType, 0, 1, nullptr, 0));
  EXPECT_EQ(get_last_error(), 1234u);
}

// A note joins the captures as a report's text does, but is no report:
// the log gets none of it.
TEST_F(EventLog, CapturesKeepTheReportsOfTheirOwnThread) {
  EventSource *source = event_source_register("Source");
  const char *first[] = {"reporter", "a.dat", "is damaged"};
  const char *second[] = {"reporter", "", "b.dat"};
  event_report(source, kEventlogErrorType, 0, 1, first, 3); // before any capture: not kept
  event_capture_note("an early note");                      // likewise
  event_capture_begin();
  event_report(source, kEventlogErrorType, 0, 1, first, 3);
  event_capture_begin();
  event_report(source, kEventlogErrorType, 0, 2, second, 3);
  event_capture_note("the reason");
  event_capture_note("");
  event_capture_note(nullptr);
  std::thread([&] {
    event_report(source, kEventlogErrorType, 0, 3, first, 3);
    event_capture_note("another thread's note");
  }).join();
  EXPECT_EQ(event_capture_end(), "b.dat; the reason");
  EXPECT_EQ(event_capture_end(), "a.dat: is damaged; b.dat; the reason");
  EXPECT_EQ(event_capture_end(), "") << "no capture open";
  event_source_deregister(source);
  EXPECT_EQ(read_file(log).find("note"), std::string::npos) << read_file(log);
  EXPECT_EQ(read_file(log).find("reason"), std::string::npos) << read_file(log);
}

TEST_F(EventLog, SendsSyslogMessagesUnderTheSourceName) {
  testsupport::SocketDir sockets;
  std::string socket_path = sockets.file("log.sock");
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  eventlog_set_syslog_socket(socket_path.c_str());
  EventSource *source = event_source_register("TAVRO 2 Voice");
  const char *strings[] = {"first", "second\tpart"};
  EXPECT_TRUE(event_report(source, kEventlogErrorType, 0, 4618, strings, 2));
  event_source_deregister(source);
  eventlog_set_syslog_socket(nullptr);
  char buf[512] = {};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
  ::close(fd);
  ASSERT_GT(n, 0);
  std::string message(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(message.substr(0, 4), "<11>"); // user facility, error
  std::string tail = "TAVRO 2 Voice[" + std::to_string(::getpid()) + "]: event 4618: first | second\\tpart";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

// The reporters of the child process below: threads of the test program
// and of another library of the process report at once.
constexpr int kChildThreads = 8;
constexpr int kChildReportsPerThread = 10;
constexpr int kChildReports = kChildThreads * kChildReportsPerThread;

// Receives datagrams on a socket of its own until `expected` have come, or
// none has come for a while (a hang): a stand-in for syslog that is drained
// as the reports arrive, as a datagram socket's queue is short.
class SyslogDouble {
public:
  SyslogDouble(const std::string &path, int expected) : expected_(expected) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof addr.sun_path)
      return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    timeval wait{static_cast<time_t>(10 * testsupport::kSanitizerSlowdown), 0};
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
      return;
    bound_ = true;
    reader_ = std::thread([this] {
      char buffer[1024];
      while (received_<expected_ && ::recv(fd_, buffer, sizeof buffer, 0)> 0)
        ++received_;
    });
  }
  ~SyslogDouble() {
    if (reader_.joinable())
      reader_.join();
    if (fd_ >= 0)
      ::close(fd_);
  }
  SyslogDouble(const SyslogDouble &) = delete;
  SyslogDouble &operator=(const SyslogDouble &) = delete;

  bool bound() const { return bound_; }
  // How many came: waits for the reader to end first.
  int received() {
    if (reader_.joinable())
      reader_.join();
    return received_;
  }

private:
  int fd_ = -1;
  int expected_;
  bool bound_ = false;
  std::atomic<int> received_{0};
  std::thread reader_;
};

// Run by the test below in a process of its own, with TAVRO_EVENTLOG set
// by it: kChildReports reports from threads, half of them through another
// library of the process, with syslog on a socket of its own. Every report
// keeps the caller's last-error word. Prints how many reports the file took
// and how many reached syslog.
TEST(EventLogChild, DISABLED_ReportsFromThreadsAndALibrary) {
  testsupport::SocketDir sockets;
  const std::string socket_path = sockets.file("syslog.sock");
  SyslogDouble syslog(socket_path, kChildReports);
  ASSERT_TRUE(syslog.bound());
  eventlog_set_syslog_socket(socket_path.c_str());
  Library *module = library_load(TAVRO_TEST_MODULE);
  ASSERT_NE(module, nullptr) << library_error_text();
  auto module_report = reinterpret_cast<bool (*)(const char *, unsigned, const char *)>(
      library_symbol(module, "module_report_event"));
  ASSERT_NE(module_report, nullptr);
  EventSource *source = event_source_register("EventLogChild");
  std::atomic<bool> go{false};
  std::atomic<int> written{0};
  std::atomic<int> kept{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kChildThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go)
        std::this_thread::yield();
      const char *strings[] = {"EventLogChild", "a report"};
      for (int i = 0; i < kChildReportsPerThread; ++i) {
        const std::uint32_t word = 1000u + static_cast<std::uint32_t>(t);
        set_last_error(word);
        bool ok = t % 2 == 0 ? event_report(source, kEventlogErrorType, 0, 1, strings, 2)
                             : module_report("EventLogModule", 2, "a report");
        written += ok ? 1 : 0;
        kept += get_last_error() == word ? 1 : 0;
      }
    });
  go = true;
  for (std::thread &t : threads)
    t.join();
  event_source_deregister(source);
  EXPECT_TRUE(library_free(module));
  EXPECT_EQ(kept, kChildReports);
  std::printf("written %d, syslog %d\n", written.load(), syslog.received());
}

// A TAVRO_EVENTLOG file that our rules for files named from outside refuse
// drops no record unseen: one line on standard error per process names the
// file and the reason, however many threads and libraries report; the
// records still reach syslog, the reporters' results and last-error words
// are what they are for any failing log, and a pipe never blocks. A log the
// system cannot write (a missing folder) is not ours to refuse and stays
// silent.
TEST_F(EventLog, ARefusedFileIsNamedOncePerProcess) {
  const std::string target = dir.file("target.log");
  testsupport::write_file(target, "kept\n");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("real"));
  ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    testsupport::write_file(dir.file("theirs.log"), "");
    ASSERT_EQ(::chown(dir.file("theirs.log").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    std::filesystem::create_directory(dir.file("their-folder"));
    ASSERT_EQ(::chown(dir.file("their-folder").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    std::filesystem::create_directory(dir.file("open-folder"));
    ASSERT_EQ(::chmod(dir.file("open-folder").c_str(), 01777), 0);
  }
  struct Case {
    const char *what;
    std::string path;
    std::string reason; // "" when nothing is said
    int written;        // reports the file took
    bool needsRoot = false;
  } cases[] = {
      {"a working file", log, "", kChildReports},
      {"a missing folder", dir.file("missing/events.log"), "", 0},
      {"a symbolic link", dir.file("link.log"), "is a symbolic link", 0},
      {"a named pipe without a reader", dir.file("fifo"), "is a named pipe", 0},
      {"a character device", "/dev/null", "is a character device", 0},
      {"a folder", dir.file("real"), "is a folder", 0},
      {"a link on the path", dir.file("linked/events.log"), "a folder on its path is a symbolic link", 0},
      {"another user's file", dir.file("theirs.log"), "is another user's file", 0, true},
      {"a folder another user owns", dir.file("their-folder/events.log"),
       "its folder is another user's or open to others", 0, true},
      {"a folder others may write", dir.file("open-folder/events.log"),
       "its folder is another user's or open to others", 0, true},
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string program = std::filesystem::path(self).filename().string();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TAVRO_REQUIRE_ROW(!c.needsRoot || root, "root, to give a file or folder to another user");
    testsupport::RunOptions options;
    options.environment = {{"TAVRO_EVENTLOG", c.path}};
    options.time_limit_ms =
        static_cast<std::uint32_t>(testsupport::run_limit(std::chrono::seconds(60)).count());
    testsupport::RunResult r =
        testsupport::run_program(self,
                                 {"--gtest_also_run_disabled_tests",
                                  "--gtest_filter=EventLogChild.DISABLED_ReportsFromThreadsAndALibrary"},
                                 options);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("written " + std::to_string(c.written) + ", syslog " +
                         std::to_string(kChildReports) + "\n"),
              std::string::npos)
        << r.out;
    const std::string said = c.reason.empty()
                                 ? std::string()
                                 : program + ": cannot write the event log file " + c.path +
                                       " (TAVRO_EVENTLOG): " + c.reason + "; reports go to syslog only\n";
    EXPECT_EQ(r.err, said);
  }
  EXPECT_EQ(testsupport::lines(read_file(log)).size(), std::size_t{kChildReports});
  EXPECT_EQ(read_file(target), "kept\n");
  EXPECT_EQ(testsupport::kind_of(dir.file("fifo")), "fifo");
  EXPECT_FALSE(std::filesystem::exists(dir.file("real/events.log")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  if (root) {
    EXPECT_EQ(read_file(dir.file("theirs.log")), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("their-folder/events.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("open-folder/events.log")));
  }
}

TEST(AppendToFile, AppendsToRegularFilesOnly) {
  TempDir dir;
  std::string file = dir.file("install.log");
  ASSERT_TRUE(append_to_file(file.c_str(), "one\r\n", 5));
  ASSERT_TRUE(append_to_file(file.c_str(), "two\r\n", 5));
  EXPECT_EQ(read_file(file), "one\r\ntwo\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);

  std::string link = dir.file("link.log");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &refused : {link, fifo, dir.path().string()}) {
    set_last_error(0);
    EXPECT_FALSE(append_to_file(refused.c_str(), "x", 1)) << refused;
    EXPECT_EQ(get_last_error(), kErrorAccessDenied) << refused;
  }
  EXPECT_EQ(read_file(file), "one\r\ntwo\r\n");
}

} // namespace
