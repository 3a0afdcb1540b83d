// Package downloads: resumed byte-exact across cuts and restarts, retried
// with growing waits, one at a time, into the profile's private folder, and
// recorded in the update contract.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "profile_files.h"
#include "tavro/platform/folders.h"
#include "tavro/products/download_record.h"
#include "tavro/tools/sha256.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;
using testsupport::FaultRoute;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1024 * 1024;

class ProductDownloads : public UpdateTest {
protected:
  // Serves the package at path with the faults, and an update reply offering
  // it as product "PKG" 1.0 at the profile's update service.
  void offer(const std::string &path, FaultRoute route, const std::string &updatePath = "/update") {
    server.route(path, std::move(route));
    server.serve(updatePath, updateReply({{"PKG", "1.0", server.url(path)}}));
  }

  // The Range headers of the GET requests of a path, in order.
  std::vector<std::string> ranges(const std::string &path) const {
    std::vector<std::string> out;
    for (const testsupport::FaultRequest &r : gets(path))
      out.push_back(r.range);
    return out;
  }

  // The package file of the communicator's one download.
  static std::string packageFile(ServerCommunicator &communicator) {
    return u8(communicator.getDownloadManager()->getProducts().at(0)->getFilePath());
  }
};

// A 3 MiB package cut at 1 MiB in one run of the manager and at 2 MiB in
// the next ends with the source's bytes; each attempt asks for the rest from
// where the file ends.
TEST_F(ProductDownloads, CutsAndARestartResumeByteExact) {
  const std::string package = packageBytes(3 * kMiB);
  FaultRoute route;
  route.body = package;
  route.etag = "\"pkg-1\"";
  route.cuts = {1 * kMiB, 2 * kMiB};
  offer("/pkg.exe", route);
  {
    UpdateSettings noRetry = settings;
    noRetry.retryWait = std::chrono::hours(1);
    ServerCommunicatorPtr first = makeServerCommunicator(u"", u"", noRetry);
    ASSERT_EQ(checkAndWait(*first), ServerCommunicator::kUpdatesOffered);
    std::promise<int> ended;
    first->getDownloadManager()->productDownloaded.connect(
        [&](const DownloadedProductPtr &entry) { ended.set_value(entry->getState()); });
    first->approveAllOffered(true);
    std::future<int> state = ended.get_future();
    ASSERT_EQ(state.wait_for(testsupport::run_limit(std::chrono::minutes(1))), std::future_status::ready);
    EXPECT_EQ(state.get(), DownloadedProduct::kPending) << "an interrupted download waits to be tried again";
    EXPECT_EQ(first->getDownloadState(), ServerCommunicator::kDownloading);
    EXPECT_EQ(fs::file_size(packageFile(*first)), static_cast<std::uintmax_t>(kMiB));
  } // the manager quits

  ServerCommunicatorPtr second = makeServerCommunicator(u"", u"", settings);
  ASSERT_EQ(second->getUpdateContract()->size(), 1u) << "the contract survived";
  ASSERT_EQ(checkAndWait(*second), ServerCommunicator::kUpdatesOffered);
  second->approveAllOffered(true);
  ASSERT_TRUE(waitForDownloadState(*second, ServerCommunicator::kAllDownloaded));

  EXPECT_EQ(ranges("/pkg.exe"), (std::vector<std::string>{"", "bytes=1048576-", "bytes=2097152-"}));
  const std::string file = packageFile(*second);
  EXPECT_EQ(tools::sha256_hex(testsupport::read_file(file)), tools::sha256_hex(package));
  UpdateContractProductPtr entry = second->getUpdateContract()->findProduct(u"PKG");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isDownloaded());
  EXPECT_EQ(u8(entry->getDestinationFilePath()), file);
  const std::string saved = testsupport::read_file(second->getContractFile());
  EXPECT_NE(saved.find("DestinationFilePath=\"" + file + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("IsDownloaded=\"True\""), std::string::npos) << saved;
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  second->getDownloadManager()->getProgressTotals(downloaded, total);
  EXPECT_EQ(downloaded, 3 * kMiB);
  EXPECT_EQ(total, 3 * kMiB) << "the size the check learnt";
}

TEST_F(ProductDownloads, ASlowPackageArrivesWhole) {
  const std::string package = packageBytes(3 * kMiB, 2);
  FaultRoute route;
  route.body = package;
  route.piece_bytes = 128 * 1024;
  route.pause_ms = 5;
  offer("/slow.exe", route);
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
  ASSERT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
  communicator->approveAllOffered(true);
  ASSERT_TRUE(waitForDownloadState(*communicator, ServerCommunicator::kAllDownloaded));
  EXPECT_EQ(tools::sha256_hex(testsupport::read_file(packageFile(*communicator))),
            tools::sha256_hex(package));
  EXPECT_EQ(ranges("/slow.exe"), (std::vector<std::string>{""}));
}

// Attempts that keep no byte wait twice as long each time, and the fifth of
// them in a row fails the package; attempts that make the file longer
// never run out.
TEST_F(ProductDownloads, RetriesWaitLongerAndGiveUp) {
  auto downloads = downloadsWithFolder(settings);
  FaultRoute empty;
  empty.body = packageBytes(10000);
  empty.cuts = {0, 0, 0, 0, 0, 0};
  server.route("/empty.exe", empty);
  FaultRoute progressing;
  progressing.body = packageBytes(10000, 3);
  progressing.etag = "\"progress\"";
  progressing.cuts = {1000, 2000, 3000, 4000, 5000, 6000};
  server.route("/progress.exe", progressing);

  std::promise<void> emptyEnded;
  std::promise<void> progressEnded;
  downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
    if (!hasEnded(entry))
      return;
    (entry->getName() == u"EMPTY" ? emptyEnded : progressEnded).set_value();
  });
  DownloadedProductPtr failing =
      downloads->addProduct(u"EMPTY", Version(), u16(server.url("/empty.exe")), u"");
  DownloadedProductPtr resumed =
      downloads->addProduct(u"PROGRESS", Version(), u16(server.url("/progress.exe")), u"");
  downloads->startDownloads();
  ASSERT_EQ(emptyEnded.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
            std::future_status::ready);
  ASSERT_EQ(progressEnded.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
            std::future_status::ready);

  EXPECT_EQ(failing->getState(), DownloadedProduct::kFailed);
  std::vector<testsupport::FaultRequest> attempts = gets("/empty.exe");
  ASSERT_EQ(attempts.size(), 5u);
  for (std::size_t i = 1; i < attempts.size(); ++i)
    EXPECT_GE(attempts[i].at - attempts[i - 1].at, settings.retryWait * (1 << (i - 1))) << "wait " << i;

  EXPECT_EQ(resumed->getState(), DownloadedProduct::kDownloaded);
  EXPECT_EQ(gets("/progress.exe").size(), 7u);
  EXPECT_EQ(testsupport::read_file(u8(resumed->getFilePath())), progressing.body);
}

// A download that cannot progress ends as failed after as many attempts as
// one whose every reply is cut before its first byte: a server that cuts
// every reply at 1000 bytes and ignores Range (each resume starts the file
// again), the same server without a validator (each attempt begins the
// file again), and one whose every range is refused (each attempt after a
// refusal begins a new file, which the refused one makes way for).
TEST_F(ProductDownloads, ADownloadThatCannotProgressFails) {
  const std::string package = packageBytes(20000, 12);
  const std::deque<std::int64_t> cuts(8, 1000); // more than the attempts allowed
  const struct {
    const char *why;
    std::function<void(FaultRoute &)> fault;
    std::vector<std::string> ranges; // the GETs' ranges
  } cases[] = {
      {"a server that ignores Range",
       [](FaultRoute &r) {
         r.etag = "\"cut\"";
         r.ranges = false;
       },
       {"", "bytes=1000-", "bytes=1000-", "bytes=1000-", "bytes=1000-"}},
      {"a server that ignores Range, with no validator",
       [](FaultRoute &r) { r.ranges = false; },
       {"", "", "", "", ""}},
      // Each range is answered with another total and cut before its body.
      {"a server that refuses every range",
       [](FaultRoute &r) {
         r.etag = "\"cut\"";
         r.content_range = "bytes 1000-19999/30000";
       },
       {"", "bytes=1000-", "", "bytes=1000-", ""}},
  };
  ASSERT_EQ(settings.retryTries, 5);
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    auto downloads = downloadsWithFolder(settings);
    const std::string path = "/stuck-" + std::to_string(++row) + ".exe";
    FaultRoute route;
    route.body = package;
    route.cuts = cuts;
    c.fault(route);
    server.route(path, route);
    std::promise<void> ended;
    boost::signals2::scoped_connection connection =
        downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
          if (hasEnded(entry))
            ended.set_value();
        });
    DownloadedProductPtr entry = downloads->addProduct(u"STUCK", Version(), u16(server.url(path)), u"");
    downloads->startDownloads();
    ASSERT_EQ(ended.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
              std::future_status::ready);
    EXPECT_EQ(entry->getState(), DownloadedProduct::kFailed);
    EXPECT_EQ(entry->getFailure(), DownloadFailure::kNotFetched);
    EXPECT_EQ(ranges(path), c.ranges);
    // One package file is left, with its record: refused files went.
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(downloads->getDownloadFolder()))
      left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left[1], left[0] + ".rec");
    downloads->cancelAll();
    downloads->clearDownloadFolder();
  }
}

// A file that the server's range does not fit (an older, longer package,
// whose record says so) is refused, and the package starts again in a new
// private file; the refused file goes, with its record, when it begins.
TEST_F(ProductDownloads, ARefusedRangeStartsANewFile) {
  auto downloads = downloadsWithFolder(settings);
  const std::string package = packageBytes(200000);
  FaultRoute route;
  route.body = package;
  route.honour_if_range = false;
  server.route("/pkg.exe", route);
  const std::string stale = downloads->getDownloadFolder() + "/TCDold.tmp";
  testsupport::write_file(stale, packageBytes(300000, 9));
  DownloadRecord older;
  older.kind = DownloadRecord::Validator::kEntityTag;
  older.validator = "\"older\"";
  older.length = 300000;
  ASSERT_TRUE(writeDownloadRecord(downloadRecordPath(stale), older));
  std::promise<void> done;
  downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
    if (entry->getState() == DownloadedProduct::kDownloaded)
      done.set_value();
  });
  DownloadedProductPtr entry =
      downloads->addProduct(u"PKG", Version(), u16(server.url("/pkg.exe")), u16(stale));
  downloads->startDownloads();
  ASSERT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
            std::future_status::ready);

  EXPECT_EQ(ranges("/pkg.exe"), (std::vector<std::string>{"bytes=300000-", ""}));
  const std::string fresh = u8(entry->getFilePath());
  EXPECT_NE(fresh, stale);
  const std::string name = fs::path(fresh).filename().string();
  EXPECT_TRUE(name.starts_with("TCD") && name.ends_with(".tmp")) << name;
  EXPECT_EQ(fs::path(fresh).parent_path().string(), downloads->getDownloadFolder());
  struct stat st {};
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "package files are the user's alone";
  EXPECT_TRUE(testsupport::read_file(fresh) == package);
  EXPECT_FALSE(fs::exists(stale)) << "the refused file is removed";
  EXPECT_FALSE(fs::exists(downloadRecordPath(stale))) << "with its record";
}

// A pause leaves the package pending with its file; a resume continues it.
TEST_F(ProductDownloads, PauseAndResume) {
  auto downloads = downloadsWithFolder(settings);
  const std::string package = packageBytes(2 * kMiB, 4);
  FaultRoute slow;
  slow.body = package;
  slow.etag = "\"slow\"";
  slow.piece_bytes = 64 * 1024;
  slow.pause_ms = 20;
  server.route("/pkg.exe", slow);
  std::promise<void> paused;
  std::promise<void> done;
  downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
    (hasEnded(entry) ? done : paused).set_value();
  });
  DownloadedProductPtr entry = downloads->addProduct(u"PKG", Version(), u16(server.url("/pkg.exe")), u"");
  downloads->startDownloads();
  ASSERT_TRUE(eventually([&] {
    std::int64_t got = 0;
    std::int64_t total = 0;
    entry->getSizes(got, total);
    return got > 0;
  }));
  downloads->stopDownloads();
  ASSERT_EQ(paused.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
            std::future_status::ready);
  const std::string file = u8(entry->getFilePath());
  const std::uintmax_t kept = fs::file_size(file);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, package.size());

  downloads->startDownloads();
  ASSERT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
            std::future_status::ready);
  EXPECT_EQ(u8(entry->getFilePath()), file);
  EXPECT_EQ(ranges("/pkg.exe"), (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
  EXPECT_TRUE(testsupport::read_file(file) == package);
}

// A download held by a stalled server pauses each time it is stopped, as it
// starts, while the server holds its request or while its body stalls, and
// each start continues its one file; after many rounds it still ends whole.
TEST_F(ProductDownloads, StopAndStartAStalledDownloadAgainAndAgain) {
  UpdateSettings patient = settings;
  patient.limits.lowSpeedSeconds = 600; // only a stop ends an attempt
  auto downloads = downloadsWithFolder(patient);
  const std::string package = packageBytes(300000, 5);
  FaultRoute stalled;
  stalled.body = package;
  stalled.etag = "\"stalled\"";
  stalled.stall_at = 100000;
  server.route("/pkg.exe", stalled);
  SignalCounter paused;
  SignalCounter downloaded;
  boost::signals2::scoped_connection connection =
      downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
        (hasEnded(entry) ? downloaded : paused).bump();
      });
  DownloadedProductPtr entry = downloads->addProduct(u"PKG", Version(), u16(server.url("/pkg.exe")), u"");
  // The methods of the requests since the first n.
  auto since = [&](std::size_t n) {
    std::string methods;
    std::vector<testsupport::FaultRequest> log = server.log();
    for (std::size_t i = n; i < log.size(); ++i)
      methods += log[i].method + " ";
    return methods;
  };
  const struct {
    const char *when;
    std::function<bool(std::size_t logged)> reached;
  } stops[] = {
      {"as it starts", [](std::size_t) { return true; }},
      {"once the HEAD is asked", [&](std::size_t logged) { return since(logged) != ""; }},
      {"while the body stalls",
       [&](std::size_t logged) {
         std::int64_t got = 0;
         std::int64_t total = 0;
         entry->getSizes(got, total);
         return got == 100000 && since(logged) == "HEAD GET ";
       }},
  };
  int pauses = 0;
  for (int round = 0; round < 5; ++round) {
    for (const auto &stop : stops) {
      SCOPED_TRACE(std::string(stop.when) + ", round " + std::to_string(round));
      const std::size_t logged = server.log().size();
      downloads->startDownloads();
      ASSERT_TRUE(eventually([&] { return stop.reached(logged); }));
      downloads->stopDownloads();
      ASSERT_TRUE(paused.waitFor(++pauses)) << "the stop paused the download";
      EXPECT_EQ(entry->getState(), DownloadedProduct::kPending);
    }
  }
  const std::string file = u8(entry->getFilePath());
  EXPECT_EQ(fs::file_size(file), 100000u);

  stalled.stall_at = -1;
  server.route("/pkg.exe", stalled);
  downloads->startDownloads();
  ASSERT_TRUE(downloaded.waitFor(1));
  EXPECT_EQ(entry->getState(), DownloadedProduct::kDownloaded);
  EXPECT_EQ(paused.count(), pauses) << "one pause per stop";
  EXPECT_EQ(u8(entry->getFilePath()), file);
  EXPECT_TRUE(testsupport::read_file(file) == package);
  std::vector<std::string> asked = ranges("/pkg.exe");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), "bytes=100000-");
  for (const std::string &range : asked)
    EXPECT_TRUE(range.empty() || range == "bytes=100000-") << range;
}

// Packages download one at a time, the next when the last ended however it
// ended; a name already queued is not queued twice.
TEST_F(ProductDownloads, OneAtATime) {
  auto downloads = downloadsWithFolder(settings);
  server.serve("/b.exe", "bbb");
  server.serve("/c.exe", "ccc");
  std::atomic<int> ended{0};
  downloads->productDownloaded.connect([&](const DownloadedProductPtr &) { ++ended; });
  DownloadedProductPtr a = downloads->addProduct(u"A", Version(), u16(server.url("/missing-a.exe")), u"");
  DownloadedProductPtr b = downloads->addProduct(u"B", Version(), u16(server.url("/b.exe")), u"");
  DownloadedProductPtr c = downloads->addProduct(u"C", Version(), u16(server.url("/c.exe")), u"");
  EXPECT_EQ(downloads->addProduct(u"B", Version(), u16(server.url("/other.exe")), u""), b);
  EXPECT_EQ(downloads->getProducts().size(), 3u);
  EXPECT_TRUE(server.log().empty()) << "nothing starts before downloads are enabled";
  downloads->startDownloads();
  ASSERT_TRUE(eventually([&] { return ended == 3; }));
  EXPECT_EQ(a->getState(), DownloadedProduct::kFailed);
  EXPECT_EQ(b->getState(), DownloadedProduct::kDownloaded);
  EXPECT_EQ(c->getState(), DownloadedProduct::kDownloaded);
  std::vector<std::string> order;
  for (const testsupport::FaultRequest &r : server.log())
    order.push_back(r.method + " " + r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"HEAD /missing-a.exe", "GET /missing-a.exe", "HEAD /b.exe",
                                             "GET /b.exe", "HEAD /c.exe", "GET /c.exe"}));
}

// Withdrawing the last approval stops the downloads, empties the queue and
// deletes the package files.
TEST_F(ProductDownloads, WithdrawingTheLastApproval) {
  FaultRoute stalled;
  stalled.body = packageBytes(100000);
  stalled.stall_at = 50000;
  offer("/pkg.exe", stalled);
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
  ASSERT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
  communicator->approveAllOffered(true);
  DownloadedProductPtr entry = communicator->getDownloadManager()->getProducts().at(0);
  ASSERT_TRUE(eventually([&] { return fs::exists(u8(entry->getFilePath())); }));
  const std::string file = u8(entry->getFilePath());

  communicator->approveSelected({{u"PKG", false}});
  EXPECT_EQ(communicator->getDownloadState(), ServerCommunicator::kNothingApproved);
  EXPECT_TRUE(communicator->getDownloadManager()->getProducts().empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(communicator->getUpdateContract()->findProduct(u"PKG")->isApprovedForDownload());
  // The stalled transfer ends at the cancel.
  EXPECT_TRUE(eventually([&] { return entry->getState() != DownloadedProduct::kDownloading; }));
}

// The private folder is the user's alone: a link, another user's folder or
// one that others may enter is refused, never repaired; nothing is
// downloaded and the contract stays as it was.
TEST_F(ProductDownloads, APrivateFolderThatIsNotPrivateIsRefused) {
  struct Case {
    const char *why;
    std::function<bool(const std::string &folder, const std::string &elsewhere)> make; // false: skip
  } cases[] = {
      {"a symbolic link to a folder of the user's",
       [](const std::string &folder, const std::string &elsewhere) {
         fs::create_directories(elsewhere + "/Downloads");
         ::chmod(elsewhere.c_str(), 0700);
         ::chmod((elsewhere + "/Downloads").c_str(), 0700);
         testsupport::write_file(elsewhere + "/Downloads/keep.txt", "someone's file");
         fs::create_directory_symlink(elsewhere, folder);
         return true;
       }},
      {"another user's folder",
       [](const std::string &folder, const std::string &) {
         if (::geteuid() != 0)
           return false; // only root can give a folder away
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0700);
         return ::chown(folder.c_str(), 65534, 65534) == 0;
       }},
      {"a folder others may enter (0755)",
       [](const std::string &folder, const std::string &) {
         fs::create_directory(folder);
         return ::chmod(folder.c_str(), 0755) == 0;
       }},
  };
  server.serve("/pkg.exe", "package");
  server.serve("/update", updateReply({{"PKG", "1.0", server.url("/pkg.exe")}}));
  int ran = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(privateFolder());
    fs::remove_all(temp.file("elsewhere"));
    if (!c.make(privateFolder(), temp.file("elsewhere")))
      continue;
    ++ran;
    struct stat before {};
    ASSERT_EQ(::lstat(privateFolder().c_str(), &before), 0);
    ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
    ASSERT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
    communicator->approveAllOffered(true);
    ASSERT_EQ(communicator->getDownloadManager()->getProducts().size(), 1u);
    EXPECT_EQ(communicator->getDownloadManager()->getProducts()[0]->getState(),
              DownloadedProduct::kFileError);
    EXPECT_FALSE(communicator->saveUpdateContract());
    EXPECT_TRUE(gets("/pkg.exe").empty());
    struct stat after {};
    ASSERT_EQ(::lstat(privateFolder().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "never repaired";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_FALSE(fs::exists(privateFolder() + "/ProductUpdateContract.xml")) << "no contract written";
    // Withdrawing the approval empties no folder through the link.
    communicator->approveSelected({{u"PKG", false}});
    EXPECT_EQ(communicator->getDownloadState(), ServerCommunicator::kNothingApproved);
    if (fs::exists(temp.file("elsewhere"))) {
      EXPECT_EQ(testsupport::read_file(temp.file("elsewhere/Downloads/keep.txt")), "someone's file");
      EXPECT_EQ(std::distance(fs::directory_iterator(temp.file("elsewhere")), fs::directory_iterator()), 1);
    }
  }
  EXPECT_GT(ran, 0);
}

// Each profile has its own contract and download folder, named after its
// vendor and integration when they are safe names; otherwise it writes
// nothing.
TEST_F(ProductDownloads, ProfileFileNames) {
  const std::string folder = privateFolder();
  struct Case {
    const char16_t *vendor;
    const char16_t *integration;
    std::string contract; // "" when refused
    std::string downloads;
  } cases[] = {
      {u"", u"", folder + "/ProductUpdateContract.xml", folder + "/Downloads"},
      {u"Acme", u"Demo", folder + "/ProductUpdateContractAcme+Demo.xml", folder + "/DownloadsAcme+Demo"},
      {u"Ac.me-1", u"De_mo", folder + "/ProductUpdateContractAc.me-1+De_mo.xml",
       folder + "/DownloadsAc.me-1+De_mo"},
      {u"..", u"x", folder + "/ProductUpdateContract..+x.xml", folder + "/Downloads..+x"},
      {u"../x", u"Demo", "", ""},
      {u"Acme", u"", "", ""},
      {u"a+b", u"c", "", ""},
      {u"Acme", u"Demo\u00e9", "", ""},
  };
  for (const Case &c : cases) {
    ProfileFiles files = profileFiles(temp.path().string(), c.vendor, c.integration);
    EXPECT_EQ(files.privateFolder, folder);
    EXPECT_EQ(files.contractFile, c.contract) << u8(c.vendor) << "+" << u8(c.integration);
    EXPECT_EQ(files.downloadFolder, c.downloads) << u8(c.vendor) << "+" << u8(c.integration);
  }

  // A vendor profile saves to its own file, an unsafe one nowhere.
  ServerCommunicatorPtr acme = makeServerCommunicator(u"Acme", u"Demo", settings);
  EXPECT_TRUE(acme->saveUpdateContract());
  EXPECT_TRUE(fs::exists(folder + "/ProductUpdateContractAcme+Demo.xml"));
  EXPECT_FALSE(fs::exists(folder + "/ProductUpdateContract.xml"));
  ServerCommunicatorPtr unsafe = makeServerCommunicator(u"../x", u"Demo", settings);
  EXPECT_FALSE(unsafe->saveUpdateContract());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A package file from the contract is continued only when it is a regular
// file directly in the download folder whose record holds a strong
// validator; one without a record, or whose record holds none, starts
// again from 0 in place; anything else starts a new file and stays
// untouched.
TEST_F(ProductDownloads, OnlyFilesOfTheFolderAreContinued) {
  auto downloads = downloadsWithFolder(settings);
  const std::string folder = downloads->getDownloadFolder();
  const std::string package = packageBytes(5000);
  FaultRoute route;
  route.body = package;
  route.etag = "\"pkg\"";
  server.route("/pkg.exe", route);
  const std::string outside = temp.file("outside.tmp");
  testsupport::write_file(outside, package.substr(0, 100));
  fs::create_directory(folder + "/sub");
  testsupport::write_file(folder + "/sub/TCDsub.tmp", package.substr(0, 100));
  fs::create_symlink(outside, folder + "/TCDlink.tmp");
  testsupport::write_file(folder + "/TCDkept.tmp", package.substr(0, 100));
  DownloadRecord strong;
  strong.kind = DownloadRecord::Validator::kEntityTag;
  strong.validator = "\"pkg\"";
  strong.length = static_cast<std::int64_t>(package.size());
  DownloadRecord lengthOnly;
  lengthOnly.length = static_cast<std::int64_t>(package.size());
  enum class Record { kNone, kLengthOnly, kStrong };
  struct Case {
    const char *why;
    std::string given;
    std::string continued; // "" when a new file starts
    Record record;         // TCDkept.tmp's record
    bool resumed;
  } cases[] = {
      {"a file of the folder", folder + "/TCDkept.tmp", folder + "/TCDkept.tmp", Record::kStrong, true},
      {"a bare name is taken in the folder", "TCDkept.tmp", folder + "/TCDkept.tmp", Record::kStrong, true},
      {"a file of the folder without a record", folder + "/TCDkept.tmp", folder + "/TCDkept.tmp",
       Record::kNone, false},
      {"a file of the folder whose record has no validator", folder + "/TCDkept.tmp", folder + "/TCDkept.tmp",
       Record::kLengthOnly, false},
      {"a file elsewhere", outside, "", Record::kStrong, false},
      {"a file in a sub-folder", folder + "/sub/TCDsub.tmp", "", Record::kStrong, false},
      {"a link in the folder", folder + "/TCDlink.tmp", "", Record::kStrong, false},
      {"the folder itself", folder, "", Record::kStrong, false},
      {"a path that climbs out", folder + "/../outside.tmp", "", Record::kStrong, false},
  };
  downloads->startDownloads();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::write_file(folder + "/TCDkept.tmp", package.substr(0, 100));
    fs::remove(downloadRecordPath(folder + "/TCDkept.tmp"));
    if (c.record != Record::kNone) {
      ASSERT_TRUE(writeDownloadRecord(downloadRecordPath(folder + "/TCDkept.tmp"),
                                      c.record == Record::kStrong ? strong : lengthOnly));
    }
    std::promise<void> done;
    boost::signals2::scoped_connection connection =
        downloads->productDownloaded.connect([&](const DownloadedProductPtr &) { done.set_value(); });
    DownloadedProductPtr entry =
        downloads->addProduct(u16(c.why), Version(), u16(server.url("/pkg.exe")), u16(c.given));
    ASSERT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
              std::future_status::ready);
    EXPECT_EQ(entry->getState(), DownloadedProduct::kDownloaded);
    const std::string used = u8(entry->getFilePath());
    if (c.continued.empty()) {
      EXPECT_TRUE(fs::path(used).filename().string().starts_with("TCD") && used != folder + "/TCDkept.tmp" &&
                  fs::path(used).parent_path() == folder)
          << used;
    } else {
      EXPECT_EQ(used, c.continued);
    }
    EXPECT_TRUE(testsupport::read_file(used) == package);
    EXPECT_EQ(gets("/pkg.exe").back().range, c.resumed ? "bytes=100-" : "");
  }
  EXPECT_EQ(testsupport::read_file(outside), package.substr(0, 100));
  EXPECT_EQ(testsupport::read_file(folder + "/sub/TCDsub.tmp"), package.substr(0, 100));
}

// Something other than a file at a package file's record name (a link, a
// folder, a named pipe, a device; the user's own doing, as nobody else may
// enter the folder): the record cannot be written there, so the package
// goes to a new file and ends whole; nothing at the old name is removed.
TEST_F(ProductDownloads, ARecordNameHeldByAnotherKindTakesANewFile) {
  const std::string package = packageBytes(30000, 13);
  FaultRoute route;
  route.body = package;
  route.etag = "\"held\"";
  server.route("/pkg.exe", route);
  const std::string target = temp.file("target.txt");
  testsupport::write_file(target, "the user's file");
  const struct {
    const char *why;
    std::function<bool(const std::string &)> make; // false: cannot here
    fs::file_type kind;
  } cases[] = {
      {"a link", [&](const std::string &at) { return ::symlink(target.c_str(), at.c_str()) == 0; },
       fs::file_type::symlink},
      {"a folder", [](const std::string &at) { return ::mkdir(at.c_str(), 0700) == 0; },
       fs::file_type::directory},
      {"a named pipe", [](const std::string &at) { return ::mkfifo(at.c_str(), 0600) == 0; },
       fs::file_type::fifo},
      // The null device's numbers; only root may make a node.
      {"a character device",
       [](const std::string &at) { return ::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; },
       fs::file_type::character},
  };
  int ran = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    auto downloads = downloadsWithFolder(settings);
    const std::string partial = downloads->getDownloadFolder() + "/TCDheld.tmp";
    testsupport::write_file(partial, package.substr(0, 1000));
    const std::string held = downloadRecordPath(partial);
    if (!c.make(held)) {
      ASSERT_EQ(c.kind, fs::file_type::character) << "only a device node may be out of reach";
      continue;
    }
    ++ran;
    const std::size_t asked = gets("/pkg.exe").size();
    std::promise<void> done;
    boost::signals2::scoped_connection connection =
        downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
          if (hasEnded(entry))
            done.set_value();
        });
    DownloadedProductPtr entry =
        downloads->addProduct(u"PKG", Version(), u16(server.url("/pkg.exe")), u16(partial));
    downloads->startDownloads();
    ASSERT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
              std::future_status::ready);
    EXPECT_EQ(entry->getState(), DownloadedProduct::kDownloaded);
    const std::string file = u8(entry->getFilePath());
    EXPECT_NE(file, partial) << "a new name";
    EXPECT_TRUE(testsupport::read_file(file) == package);
    EXPECT_EQ(gets("/pkg.exe").size(), asked + 2) << "the refused attempt and the new file";
    EXPECT_EQ(fs::symlink_status(held).type(), c.kind) << "what held the name is there still";
    EXPECT_TRUE(fs::exists(fs::symlink_status(partial))) << "nothing at the old name is removed";
    EXPECT_EQ(testsupport::read_file(target), "the user's file");
    downloads->cancelAll();
    fs::remove_all(downloads->getDownloadFolder());
  }
  EXPECT_GE(ran, 3);
}

} // namespace
