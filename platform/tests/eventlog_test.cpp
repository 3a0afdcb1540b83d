// The event log's file lines and syslog messages, and the append helper the
// installer's log shares.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "eventlog_testing.h"
#include "tavro/platform/append_file.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/eventlog.h"
#include "tavro/platform/last_error.h"
#include "tavro/testsupport/files.h"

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

TEST_F(EventLog, CapturesKeepTheReportsOfTheirOwnThread) {
  EventSource *source = event_source_register("Source");
  const char *first[] = {"reporter", "a.dat", "is damaged"};
  const char *second[] = {"reporter", "", "b.dat"};
  event_report(source, kEventlogErrorType, 0, 1, first, 3); // before any capture: not kept
  event_capture_begin();
  event_report(source, kEventlogErrorType, 0, 1, first, 3);
  event_capture_begin();
  event_report(source, kEventlogErrorType, 0, 2, second, 3);
  std::thread([&] { event_report(source, kEventlogErrorType, 0, 3, first, 3); }).join();
  EXPECT_EQ(event_capture_end(), "b.dat");
  EXPECT_EQ(event_capture_end(), "a.dat: is damaged; b.dat");
  EXPECT_EQ(event_capture_end(), "") << "no capture open";
  event_source_deregister(source);
}

TEST_F(EventLog, SendsSyslogMessagesUnderTheSourceName) {
  std::string socket_path = dir.file("log.sock");
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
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
