// The download task's reports: the length alone, progress that counts the
// resumed part, and what a cancel keeps in each mode.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "tavro/platform/file.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;

class DownloadTask : public UpdateTest {
protected:
  // Starts the task and waits for its end; the progress reports as
  // (bytes so far, length, chunk size).
  struct Report {
    std::int64_t received;
    std::int64_t length;
    std::uint32_t chunk;
  };
  std::vector<Report> run(FileDownloadTask &task, const std::function<void()> &start,
                          const std::function<void(FileDownloadTask &)> &onProgress = {}) {
    std::vector<Report> reports;
    std::promise<void> done;
    task.setLimits(settings.limits);
    task.progress.connect(
        [&](FileDownloadTask &t, std::int64_t received, std::int64_t length, const MemoryView &c) {
          reports.push_back({received, length, c.size()});
          if (onProgress)
            onProgress(t);
        });
    task.finished.connect([&](FileDownloadTask &) { done.set_value(); });
    start();
    EXPECT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
              std::future_status::ready);
    return reports;
  }
};

TEST_F(DownloadTask, LengthOnly) {
  server.serve("/pkg.exe", std::string(4321, 'p'));
  FileDownloadTaskPtr task = FileDownloadTask::create();
  task->setUrl(u16(server.url("/pkg.exe")));
  std::vector<Report> reports = run(*task, [&] { task->startInfo(); });
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(task->getResult(), FileDownloadTask::kSucceeded);
  EXPECT_EQ(task->getInfoFlags(), FileDownloadTask::kLengthKnown | FileDownloadTask::kTypeKnown);
  EXPECT_EQ(task->getContentLength(), 4321);
  EXPECT_EQ(task->getContentType(), u"application/octet-stream");
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].method, "HEAD");
}

// Resumed: the first report already counts the bytes the file had, and the
// request asks for the rest.
TEST_F(DownloadTask, ProgressCountsTheResumedPart) {
  const std::string package = packageBytes(300000);
  server.serve("/pkg.exe", package);
  const std::string path = temp.file("pkg.part");
  testsupport::write_file(path, package.substr(0, 100000));
  File file(platform::file_open(path.c_str(), platform::kFileWrite, platform::FileCreation::kOpenExisting));
  FileDownloadTaskPtr task = FileDownloadTask::create();
  task->setUrl(u16(server.url("/pkg.exe")));
  std::vector<Report> reports = run(*task, [&] { task->startToFile(file, true); });
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().received, 100000 + reports.front().chunk);
  EXPECT_EQ(reports.back().received, 300000);
  for (const Report &r : reports)
    EXPECT_EQ(r.length, 300000);
  EXPECT_EQ(task->getResult(), FileDownloadTask::kSucceeded);
  EXPECT_EQ(gets("/pkg.exe").at(0).range, "bytes=100000-");
  EXPECT_TRUE(testsupport::read_file(path) == package);
}

// A cancel ends a transfer that receives nothing, whether the server holds
// back its reply or stalls in the body: no low-speed limit is waited for.
TEST_F(DownloadTask, CancelEndsAStalledTransfer) {
  settings.limits.lowSpeedSeconds = 600;
  testsupport::FaultRoute stalled;
  stalled.body = packageBytes(100000);
  stalled.stall_at = 40000;
  server.route("/stalled.exe", stalled);
  const struct {
    const char *why;
    std::string path;
    // Holds once the transfer waits on the server.
    std::function<bool(FileDownloadTask &)> waiting;
  } cases[] = {
      {"no reply to the HEAD", "/hang",
       [&](FileDownloadTask &) { return !server.log().empty() && server.log().back().path == "/hang"; }},
      {"a body that stalls", "/stalled.exe",
       [](FileDownloadTask &task) { return task.getDownloadedBytes() == 40000; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = temp.file("stalled.part");
    testsupport::write_file(path, "");
    File file(platform::file_open(path.c_str(), platform::kFileWrite, platform::FileCreation::kOpenExisting));
    FileDownloadTaskPtr task = FileDownloadTask::create();
    task->setUrl(u16(server.url(c.path)));
    run(*task, [&] {
      task->startToFile(file, true);
      EXPECT_TRUE(eventually([&] { return c.waiting(*task); }));
      task->cancel();
    });
    EXPECT_EQ(task->getResult(), FileDownloadTask::kAborted);
  }
}

// A cancel takes effect at the next chunk, or at libcurl's progress call
// when that comes first: a file keeps and counts what reached it (the
// refused chunk too, when one came), memory keeps nothing.
TEST_F(DownloadTask, CancelKeepsTheChunkInAFileOnly) {
  testsupport::FaultRoute slow;
  slow.body = packageBytes(200000);
  slow.piece_bytes = 50000;
  slow.pause_ms = 50;
  server.route("/pkg.exe", slow);

  const std::string path = temp.file("pkg.part");
  testsupport::write_file(path, "");
  File file(platform::file_open(path.c_str(), platform::kFileWrite, platform::FileCreation::kOpenExisting));
  FileDownloadTaskPtr toFile = FileDownloadTask::create();
  toFile->setUrl(u16(server.url("/pkg.exe")));
  std::vector<Report> reports = run(
      *toFile, [&] { toFile->startToFile(file, true); }, [](FileDownloadTask &t) { t.cancel(); });
  ASSERT_EQ(reports.size(), 1u) << "the chunk after the cancel is not reported";
  EXPECT_EQ(toFile->getResult(), FileDownloadTask::kAborted);
  EXPECT_GE(toFile->getDownloadedBytes(), reports[0].received) << "the refused chunk is counted";
  EXPECT_EQ(static_cast<std::int64_t>(testsupport::read_file(path).size()), toFile->getDownloadedBytes());

  FileDownloadTaskPtr toMemory = FileDownloadTask::create();
  toMemory->setUrl(u16(server.url("/pkg.exe")));
  reports = run(
      *toMemory, [&] { toMemory->startToMemory(); }, [](FileDownloadTask &t) { t.cancel(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(toMemory->getResult(), FileDownloadTask::kAborted);
  EXPECT_EQ(toMemory->getDownloadedBytes(), reports[0].received) << "the refused chunk is not counted";
  EXPECT_EQ(toMemory->getData().size(), 0u) << "an aborted memory transfer keeps nothing";
  EXPECT_EQ(toMemory->getInfoFlags() & FileDownloadTask::kMemoryComplete, 0);
}

} // namespace
