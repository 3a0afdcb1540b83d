// A download that fails says why, once nothing else is pending or running,
// and a new check queues it again: it then resumes where its record allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>

#include "tavro/platform/folders.h"
#include "tavro/products/download_record.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;
using testsupport::FaultRoute;
namespace fs = std::filesystem;

class DownloadFailures : public UpdateTest {
protected:
  // Waits until the entry has ended in a state other than pending or
  // downloading.
  static bool ended(const DownloadedProductPtr &entry) {
    return eventually(
        [&] { return hasEnded(entry); },
        std::chrono::seconds(30));
  }
};

// Each failure with its reason in the user's terms, and the way back: the
// entry added again is pending once more and ends whole, continuing the
// bytes its file kept.
TEST_F(DownloadFailures, EachFailureSaysWhyAndAddingItAgainResumesIt) {
  const std::string package = packageBytes(5000, 8);
  // Served with a strong ETag, which a resume needs.
  auto servePackage = [&] {
    FaultRoute route;
    route.body = package;
    route.etag = "\"eight\"";
    server.route("/pkg.exe", route);
  };
  struct Case {
    const char *why;
    std::function<void(ProductDownloadManager &)> breakIt; // before the attempt
    std::function<void(ProductDownloadManager &)> mendIt;  // after it
    int state;
    DownloadFailure failure;
    std::string continuedFrom; // the Range of the attempt after the mend
  } cases[] = {
      {"a package file past the file-size limit: no room (EFBIG)", [&](ProductDownloadManager &) {},
       [&](ProductDownloadManager &) {}, DownloadedProduct::kFileError, DownloadFailure::kNoRoom,
       "bytes=2000-"},
      {"a download folder that others may enter",
       [&](ProductDownloadManager &d) { ::chmod(d.getDownloadFolder().c_str(), 0755); },
       [&](ProductDownloadManager &d) { ::chmod(d.getDownloadFolder().c_str(), 0700); },
       DownloadedProduct::kFileError, DownloadFailure::kFolderUnusable, ""},
      {"a package the server does not have",
       [&](ProductDownloadManager &) {
         FaultRoute missing;
         missing.status = 404;
         missing.body = "missing";
         server.route("/pkg.exe", missing);
       },
       [&](ProductDownloadManager &) { servePackage(); }, DownloadedProduct::kFailed,
       DownloadFailure::kNotFetched, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(privateFolder());
    servePackage();
    auto downloads = downloadsWithFolder();
    c.breakIt(*downloads);
    DownloadedProductPtr entry;
    {
      std::unique_ptr<testsupport::FileSizeLimit> limit;
      if (c.failure == DownloadFailure::kNoRoom) {
        limit = std::make_unique<testsupport::FileSizeLimit>(2000);
        ASSERT_TRUE(limit->set());
      }
      entry = downloads->addProduct(u"PKG", Version(), u16(server.url("/pkg.exe")), u"");
      downloads->startDownloads();
      ASSERT_TRUE(ended(entry));
    }
    EXPECT_EQ(entry->getState(), c.state);
    EXPECT_EQ(entry->getFailure(), c.failure);
    EXPECT_EQ(downloads->getFailure(), c.failure);

    c.mendIt(*downloads);
    const std::size_t asked = gets("/pkg.exe").size();
    EXPECT_EQ(downloads->addProduct(u"PKG", Version(), u16(server.url("/pkg.exe")), u""), entry)
        << "the same entry, queued again";
    ASSERT_TRUE(ended(entry));
    EXPECT_EQ(entry->getState(), DownloadedProduct::kDownloaded);
    EXPECT_EQ(entry->getFailure(), DownloadFailure::kNone);
    EXPECT_EQ(downloads->getFailure(), DownloadFailure::kNone);
    ASSERT_GT(gets("/pkg.exe").size(), asked);
    EXPECT_EQ(gets("/pkg.exe").back().range, c.continuedFrom);
    EXPECT_TRUE(testsupport::read_file(u8(entry->getFilePath())) == package);
  }
}

// While another entry is pending or running, a failed one is not yet the
// downloads' failure.
TEST_F(DownloadFailures, NoFailureWhileAnotherDownloadRuns) {
  auto downloads = downloadsWithFolder();
  FaultRoute missing;
  missing.status = 404;
  server.route("/missing.exe", missing);
  FaultRoute held;
  held.body = packageBytes(20000, 9);
  held.stall_at = 10000;
  server.route("/held.exe", held);
  DownloadedProductPtr failing =
      downloads->addProduct(u"MISSING", Version(), u16(server.url("/missing.exe")), u"");
  DownloadedProductPtr running = downloads->addProduct(u"HELD", Version(), u16(server.url("/held.exe")), u"");
  downloads->startDownloads();
  ASSERT_TRUE(ended(failing));
  ASSERT_TRUE(eventually([&] {
    std::int64_t got = 0, total = 0;
    running->getSizes(got, total);
    return got == 10000;
  }));
  EXPECT_EQ(downloads->getFailure(), DownloadFailure::kNone) << "one is still downloading";
  downloads->stopDownloads();
  ASSERT_TRUE(eventually([&] { return running->getState() == DownloadedProduct::kPending; }));
  EXPECT_EQ(downloads->getFailure(), DownloadFailure::kNone) << "one is still pending";
}

// The communicator tells the failure (and fires stateChanged for it); a new
// check queues the failed download again, which resumes its file with the
// record's validator and ends whole.
TEST_F(DownloadFailures, ACheckQueuesTheFailedDownloadsAgain) {
  const std::string package = packageBytes(400000, 11);
  FaultRoute failing;
  failing.body = package;
  failing.etag = "\"eleven\"";
  failing.cuts = {150000};
  // After the cut the server answers 500 for good (until the test mends it).
  auto broken = std::make_shared<FaultRoute>();
  broken->status = 500;
  broken->body = "<html>down</html>";
  failing.then = broken;
  server.route("/pkg.exe", failing);
  server.serve("/update", updateReply({{"PKG", "1.0", server.url("/pkg.exe")}}));
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
  ASSERT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
  std::atomic<int> failuresSeen{0};
  boost::signals2::scoped_connection seen = communicator->stateChanged.connect([&] {
    if (communicator->getDownloadFailure() == DownloadFailure::kNotFetched)
      ++failuresSeen;
  });
  communicator->approveAllOffered(true);
  ASSERT_TRUE(eventually([&] { return failuresSeen > 0; }, std::chrono::seconds(30)))
      << "stateChanged told the failure";
  EXPECT_EQ(communicator->getDownloadState(), ServerCommunicator::kDownloading);
  EXPECT_EQ(communicator->getDownloadFailure(), DownloadFailure::kNotFetched);
  const std::string file = u8(communicator->getDownloadManager()->getProducts().at(0)->getFilePath());
  EXPECT_EQ(fs::file_size(file), 150000u);

  FaultRoute mended;
  mended.body = package;
  mended.etag = "\"eleven\"";
  server.route("/pkg.exe", mended);
  ASSERT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
  ASSERT_TRUE(waitForDownloadState(*communicator, ServerCommunicator::kAllDownloaded));
  EXPECT_EQ(communicator->getDownloadFailure(), DownloadFailure::kNone);
  const std::vector<testsupport::FaultRequest> asked = gets("/pkg.exe");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().range, "bytes=150000-");
  EXPECT_EQ(asked.back().header("If-Range"), "\"eleven\"");
  EXPECT_EQ(u8(communicator->getDownloadManager()->getProducts().at(0)->getFilePath()), file);
  EXPECT_TRUE(testsupport::read_file(file) == package);
}

} // namespace
