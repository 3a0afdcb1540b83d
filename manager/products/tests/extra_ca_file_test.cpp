// ExtraCaFile: a file that cannot serve is named once, with its path and the
// reason, and set aside; transfers then trust the system's authorities
// alone (so the tests' server, whose authority only the file names, is
// refused on its certificate).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "extra_ca_file.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;
namespace fs = std::filesystem;

class ExtraCaFile : public UpdateTest {
protected:
  void SetUp() override {
    UpdateTest::SetUp();
    ::setenv("TAVRO_EVENTLOG", eventLog().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVRO_EVENTLOG");
    UpdateTest::TearDown();
  }
  std::string eventLog() const { return temp.file("events.log"); }

  void name(const std::string &path) {
    import("[HKLM\\SOFTWARE\\TAVRO\\TAVRO Pilothub]\n\"ExtraCaFile\"=\"" + path + "\"\n");
  }

  // A transfer of the tests' server's "/ok" into memory; its result.
  int transfer() {
    FileDownloadTaskPtr task = FileDownloadTask::create();
    task->setUrl(u16(server.url("/ok")));
    task->setLimits(settings.limits);
    std::promise<void> done;
    task->finished.connect([&](FileDownloadTask &) { done.set_value(); });
    task->startToMemory();
    EXPECT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::seconds(30))),
              std::future_status::ready);
    return task->getResult();
  }

  // The event log's lines that hold the text.
  std::vector<std::string> eventsNaming(const std::string &text) {
    std::vector<std::string> out;
    std::string log = testsupport::read_log(eventLog());
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      std::string line = log.substr(at, end - at);
      if (line.find(text) != std::string::npos)
        out.push_back(line);
      at = end == std::string::npos ? log.size() : end + 1;
    }
    return out;
  }
};

std::size_t occurrences(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST_F(ExtraCaFile, ABrokenFileIsNamedOnceAndSetAside) {
  testsupport::write_file(temp.file("not-pem.pem"), "not a certificate\n");
  fs::create_directory(temp.file("folder.pem"));
  ASSERT_EQ(::mkfifo(temp.file("fifo.pem").c_str(), 0600), 0);
  // A path of the test's own (a run names a path once): a link to the null
  // device.
  ASSERT_EQ(::symlink("/dev/null", temp.file("device.pem").c_str()), 0);
  testsupport::write_file(temp.file("mode0.pem"), testsupport::read_file(testsupport::test_cert("ca")));
  ::chmod(temp.file("mode0.pem").c_str(), 0);
  // The tests' authority and then text, past 1 MiB in all.
  testsupport::write_file(temp.file("large.pem"), testsupport::read_file(testsupport::test_cert("ca")) +
                                                      std::string(1024 * 1024, '#'));
  struct Case {
    const char *why;
    std::string path;
    std::string reason;
  } cases[] = {
      {"a missing file", temp.file("missing.pem"), "it does not exist"},
      {"a file that is not PEM", temp.file("not-pem.pem"), "it holds no certificate"},
      {"a folder where the file should be", temp.file("folder.pem"), "it cannot be read: it is a folder"},
      // Named without being opened: neither blocks the check.
      {"a named pipe", temp.file("fifo.pem"), "it cannot be read: it is a named pipe"},
      {"a device", temp.file("device.pem"), "it cannot be read: it is a character device"},
      {"a file larger than 1 MiB", temp.file("large.pem"), "it cannot be read: it is larger than 1 MiB"},
      // Root reads it all the same; another user could not.
      {"a file its user may not read", temp.file("mode0.pem"),
       ::geteuid() == 0
           ? ""
           : "it cannot be read: " + platform::system_error_reason(platform::kErrorAccessDenied)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    name(c.path);
    const int requestsBefore = server.requests();
    testing::internal::CaptureStderr();
    const std::string read = readExtraCaFile();
    const int first = transfer();
    const int second = transfer();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.reason.empty()) {
      EXPECT_EQ(read, c.path) << "it serves";
      EXPECT_EQ(first, FileDownloadTask::kSucceeded);
      EXPECT_EQ(err.find(c.path), std::string::npos) << err;
      continue;
    }
    EXPECT_EQ(read, "") << "set aside";
    // The system's authorities alone do not know the tests' one: refused
    // on the certificate, before any request.
    EXPECT_EQ(first, FileDownloadTask::kFailed);
    EXPECT_EQ(second, FileDownloadTask::kFailed);
    EXPECT_EQ(server.requests(), requestsBefore);
    EXPECT_EQ(occurrences(err, c.path), 1u) << "named once per run: " << err;
    EXPECT_NE(err.find("tavro-pilothub: the certificate authorities file " + c.path +
                       " (ExtraCaFile) is set aside: " + c.reason + "; "),
              std::string::npos)
        << err;
    std::vector<std::string> events = eventsNaming(c.path);
    ASSERT_EQ(events.size(), 1u) << testsupport::read_log(eventLog());
    EXPECT_TRUE(events[0].starts_with("TAVRO Pilothub\t2\t")) << events[0];
    EXPECT_TRUE(events[0].ends_with("\t" + c.path + "\t" + c.reason)) << events[0];
  }
}

// The peak of the process's resident memory, and its present size, in
// bytes; the peak is first brought down to the present size when reset.
struct Memory {
  std::int64_t peak = -1;
  std::int64_t now = -1;
};
Memory memory(bool reset) {
  if (reset) {
    std::FILE *refs = std::fopen("/proc/self/clear_refs", "w");
    EXPECT_NE(refs, nullptr) << "the peak cannot be reset";
    if (refs != nullptr) {
      EXPECT_EQ(std::fputs("5", refs), 1);
      std::fclose(refs);
    }
  }
  Memory m;
  std::istringstream status(testsupport::read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    std::int64_t *field = line.starts_with("VmHWM:")   ? &m.peak
                          : line.starts_with("VmRSS:") ? &m.now
                                                       : nullptr;
    if (field != nullptr)
      *field = std::stoll(line.substr(6)) * 1024;
  }
  EXPECT_GT(m.peak, 0);
  EXPECT_GT(m.now, 0);
  return m;
}

// A 1 GB file is set aside unread: its size comes from the opened file, so
// the check and the transfers after it keep the process's memory where it
// was, and it is named once, for its size alone.
TEST_F(ExtraCaFile, ALargeFileIsSetAsideUnread) {
  const std::string large = temp.file("large.pem");
  {
    std::FILE *f = std::fopen(large.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(f), std::int64_t{1} << 30), 0); // sparse: no room taken
    std::fclose(f);
  }
  name(large);
  testing::internal::CaptureStderr();
  const Memory before = memory(true);
  const std::string read = readExtraCaFile();
  const int first = transfer();
  const int second = transfer();
  const Memory after = memory(false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read, "");
  EXPECT_EQ(first, FileDownloadTask::kFailed);
  EXPECT_EQ(second, FileDownloadTask::kFailed);
  EXPECT_LT(after.peak - before.now, 100 * 1024 * 1024) << "the peak grew by " << after.peak - before.now;
  EXPECT_EQ(occurrences(err, large), 1u) << err;
  EXPECT_NE(err.find(large + " (ExtraCaFile) is set aside: it cannot be read: it is larger than 1 MiB; "),
            std::string::npos)
      << err;
  EXPECT_EQ(eventsNaming(large).size(), 1u) << testsupport::read_log(eventLog());
}

// A file is named once a run, whatever becomes of it: the same path set
// aside later for another reason is not named again.
TEST_F(ExtraCaFile, APathIsNamedOnceWhateverTheReason) {
  const std::string path = temp.file("changing.pem");
  const std::function<void()> steps[] = {
      [&] { testsupport::write_file(path, "not a certificate\n"); },
      [&] {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      },
      [&] {
        fs::remove(path);
        fs::create_directory(path);
      },
      [&] { fs::remove(path); },
  };
  name(path);
  testing::internal::CaptureStderr();
  for (const auto &step : steps) {
    step();
    EXPECT_EQ(readExtraCaFile(), "");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(err, path), 1u) << err;
  EXPECT_NE(err.find("set aside: it holds no certificate; "), std::string::npos)
      << "the first reason: " << err;
  EXPECT_EQ(eventsNaming(path).size(), 1u) << testsupport::read_log(eventLog());
}

// A file that serves is read as it is, without a word; its authority is
// trusted beside the system's.
TEST_F(ExtraCaFile, AGoodFileServesWithoutAWord) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(readExtraCaFile(), testsupport::test_cert("ca"));
  EXPECT_EQ(transfer(), FileDownloadTask::kSucceeded);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testsupport::read_log(eventLog()), "");
  name("");
  EXPECT_EQ(readExtraCaFile(), "") << "none named";
}

} // namespace
