// ExtraCaFile: a file that cannot serve is named once, with its path and the
// reason, and set aside; transfers then trust the system's authorities
// alone (so the tests' server, whose authority only the file names, is
// refused on its certificate).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>

#include "extra_ca_file.h"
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
  testsupport::write_file(temp.file("mode0.pem"), testsupport::read_file(testsupport::test_cert("ca")));
  ::chmod(temp.file("mode0.pem").c_str(), 0);
  struct Case {
    const char *why;
    std::string path;
    std::string reason;
  } cases[] = {
      {"a missing file", temp.file("missing.pem"), "it does not exist"},
      {"a file that is not PEM", temp.file("not-pem.pem"), "it holds no certificate"},
      {"a folder where the file should be", temp.file("folder.pem"), "it cannot be read: "},
      // Root reads it all the same; another user could not.
      {"a file its user may not read", temp.file("mode0.pem"), ::geteuid() == 0 ? "" : "it cannot be read: "},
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
                       " (ExtraCaFile) is set aside: " + c.reason),
              std::string::npos)
        << err;
    std::vector<std::string> events = eventsNaming(c.path);
    ASSERT_EQ(events.size(), 1u) << testsupport::read_log(eventLog());
    EXPECT_TRUE(events[0].starts_with("TAVRO Pilothub\t2\t")) << events[0];
    EXPECT_NE(events[0].find("\t" + c.path + "\t" + c.reason), std::string::npos) << events[0];
  }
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
