// Every fault of a service or package server, as the download task, the
// download queue and the update check each end it: one table.
#include <gtest/gtest.h>

#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tavro/platform/file.h"
#include "tavro/platform/folders.h"
#include "tavro/products/download_record.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;
using testsupport::FaultRoute;
using testsupport::FaultServer;

// Where a row's URL points.
enum class Where {
  kServer,        // the TLS server with the CA's certificate for 127.0.0.1
  kWrongName,     // a TLS server whose certificate names another host
  kUnknownIssuer, // ... signed by a CA nobody trusts
  kExpired,       // ... whose certificate has expired
  kTls11,         // ... that speaks TLS 1.1 and nothing newer
  kPlainHttp,     // the same route on a plain http server
  kClosedPort,    // a port where nothing listens
};

// The package file before the transfer, and what it holds after it.
enum class Before { kEmpty, kWhole, kPart, kForeign };
enum class After { kUntouched, kWhole, kPrefix };

struct Fault {
  const char *name;
  Where where;
  FaultRoute route; // served at "/pkg"; body empty: the resource
  Before before;
  int taskResult;
  After after;
  std::int64_t prefix; // with After::kPrefix
  int entryState;      // the queue's entry after the attempt
  int checkResult;     // the update check whose query meets the fault
  bool reachesServer;  // whether any request arrives
};

constexpr std::size_t kPartSize = 1000;
// The strong ETag of the resource, which a queued file's record keeps.
constexpr char kTag[] = "\"resource\"";

// A valid update reply without offers, padded to 200000 bytes, so that a
// whole transfer checks as "no updates".
std::string resource() {
  std::string reply = updateReply({});
  std::string padding(200000 - reply.size() - 9, 'p');
  return reply + "<!--" + padding + "-->\n";
}

FaultRoute route(std::function<void(FaultRoute &)> change = {}) {
  FaultRoute r;
  if (change)
    change(r);
  return r;
}

class TransferFaults : public UpdateTest {
protected:
  // The server of a row (started on first use).
  FaultServer &serverFor(Where where) {
    if (where == Where::kServer)
      return server;
    auto &slot = others_[where];
    if (!slot) {
      switch (where) {
      case Where::kWrongName:
        slot = std::make_unique<FaultServer>(testsupport::test_tls("wrong_name"));
        break;
      case Where::kUnknownIssuer:
        slot = std::make_unique<FaultServer>(testsupport::test_tls("unknown_issuer"));
        break;
      case Where::kExpired:
        slot = std::make_unique<FaultServer>(testsupport::test_tls("expired"));
        break;
      case Where::kTls11:
        slot = std::make_unique<FaultServer>(testsupport::test_tls("server", true));
        break;
      default:
        slot = std::make_unique<FaultServer>();
        break;
      }
    }
    return *slot;
  }

  // Serves the row's route afresh (its cuts are used up by each transfer)
  // and gives the URL of its package.
  std::string arm(const Fault &f) {
    FaultRoute r = f.route;
    if (r.body.empty() && r.status == 200)
      r.body = body_;
    if (r.etag.empty())
      r.etag = kTag;
    for (std::string &line : r.headers)
      if (line == "Location: http")
        line = "Location: " + serverFor(Where::kPlainHttp).url("/pkg");
      else if (line == "Location: https")
        line = "Location: " + server.url("/pkg-moved");
    if (f.where == Where::kClosedPort)
      return "https://127.0.0.1:" + std::to_string(closedPort()) + "/pkg";
    FaultServer &s = serverFor(f.where);
    s.route("/pkg", r);
    server.serve("/pkg-moved", body_);
    return s.url("/pkg");
  }

  // A port on which nothing listens.
  static int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

  // The package the row's route serves.
  const std::string &resourceOf(const Fault &f) const { return f.route.body.empty() ? body_ : f.route.body; }

  std::string startBytes(const Fault &f) const {
    switch (f.before) {
    case Before::kWhole:
      return resourceOf(f);
    case Before::kPart:
      return resourceOf(f).substr(0, kPartSize);
    case Before::kForeign:
      return std::string(kPartSize, 'z');
    default:
      return "";
    }
  }

  std::string expectedBytes(const Fault &f) const {
    switch (f.after) {
    case After::kWhole:
      return resourceOf(f);
    case After::kPrefix:
      return resourceOf(f).substr(0, static_cast<std::size_t>(f.prefix));
    default:
      return startBytes(f);
    }
  }

  // The task alone, into a file holding the row's start.
  void runTask(const Fault &f) {
    std::string path = temp.file("task.bin");
    testsupport::write_file(path, startBytes(f));
    File file(platform::file_open(path.c_str(), platform::kFileWrite, platform::FileCreation::kOpenExisting));
    ASSERT_TRUE(file.isOpen());
    FileDownloadTaskPtr task = FileDownloadTask::create();
    task->setUrl(u16(arm(f)));
    task->setLimits(settings.limits);
    std::promise<void> done;
    task->finished.connect([&](FileDownloadTask &) { done.set_value(); });
    task->startToFile(file, true);
    file.close();
    ASSERT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::minutes(1))),
              std::future_status::ready);
    EXPECT_EQ(task->getResult(), f.taskResult) << "task";
    EXPECT_EQ(task->getRunState(), FileDownloadTask::kFinished);
    std::string bytes = testsupport::read_file(path);
    EXPECT_EQ(bytes.size(), expectedBytes(f).size()) << "bytes";
    EXPECT_TRUE(bytes == expectedBytes(f)) << "the file's bytes";
  }

  // The queue, continuing a partial package file in the download folder; the
  // entry's state after the first attempt.
  void runQueue(const Fault &f) {
    UpdateSettings noRetry = settings;
    noRetry.retryWait = std::chrono::hours(1);
    auto downloads = ProductDownloadManager::create(u"", u"", noRetry);
    ASSERT_TRUE(platform::private_folder(privateFolder(), platform::PrivateFolderMode::kRefuse));
    ASSERT_TRUE(
        platform::private_folder(downloads->getDownloadFolder(), platform::PrivateFolderMode::kRefuse));
    std::string path = downloads->getDownloadFolder() + "/TCDstart.tmp";
    testsupport::write_file(path, startBytes(f));
    // A file of the resource's bytes, as its record says.
    if (f.before != Before::kEmpty) {
      DownloadRecord record;
      record.kind = DownloadRecord::Validator::kEntityTag;
      record.validator = kTag;
      record.length = static_cast<std::int64_t>(resourceOf(f).size());
      ASSERT_TRUE(writeDownloadRecord(downloadRecordPath(path), record));
    }
    std::promise<int> first;
    bool told = false;
    downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
      if (!std::exchange(told, true))
        first.set_value(entry->getState());
    });
    DownloadedProductPtr entry = downloads->addProduct(u"PKG", Version(1, 0, 0, 0), u16(arm(f)), u16(path));
    downloads->startDownloads();
    std::future<int> state = first.get_future();
    ASSERT_EQ(state.wait_for(testsupport::run_limit(std::chrono::minutes(1))), std::future_status::ready);
    EXPECT_EQ(state.get(), f.entryState) << "entry state";
    // A range refused starts again in a new file at once: let it end.
    downloads->cancelAll();
    EXPECT_TRUE(eventually([&] { return entry->getState() != DownloadedProduct::kDownloading; }));
  }

  // The update check whose query meets the fault.
  void runCheck(const Fault &f) {
    services.setPhrase(u"", u"Links.UpdateService", u16(arm(f) + "?client=test"));
    ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
    EXPECT_EQ(checkAndWait(*communicator), f.checkResult) << "check result";
  }

  void runRow(const Fault &f) {
    SCOPED_TRACE(f.name);
    runTask(f);
    runQueue(f);
    runCheck(f);
    if (f.where != Where::kClosedPort) {
      EXPECT_EQ(serverFor(f.where).requests() > 0, f.reachesServer) << "requests";
    }
    // Plain http is never spoken, not even after a redirect.
    if (others_.count(Where::kPlainHttp) != 0) {
      EXPECT_EQ(others_.at(Where::kPlainHttp)->requests(), 0) << "requests over plain http";
    }
  }

  std::string body_ = resource();
  std::map<Where, std::unique_ptr<FaultServer>> others_;
};

TEST_F(TransferFaults, EachFaultEndsInAClearState) {
  using R = FileDownloadTask;
  using E = DownloadedProduct;
  using C = ServerCommunicator;
  const Fault faults[] = {
      {"a whole transfer", Where::kServer, route(), Before::kEmpty, R::kSucceeded, After::kWhole, 0,
       E::kDownloaded, C::kNoUpdates, true},
      {"a redirect to https", Where::kServer, route([](FaultRoute &r) {
         r.status = 302;
         r.headers = {"Location: https"};
       }),
       Before::kEmpty, R::kSucceeded, After::kWhole, 0, E::kDownloaded, C::kNoUpdates, true},
      {"404: the page is kept nowhere", Where::kServer, route([](FaultRoute &r) {
         r.status = 404;
         r.body = "<html>missing</html>";
       }),
       Before::kEmpty, R::kFailed, After::kUntouched, 0, E::kFailed, C::kTransferFailed, true},
      {"500 and its page", Where::kServer, route([](FaultRoute &r) {
         r.status = 500;
         r.body = "<html>error</html>";
       }),
       Before::kPart, R::kFailed, After::kUntouched, 0, E::kFailed, C::kTransferFailed, true},
      {"416 at the known length: already whole", Where::kServer, route(), Before::kWhole, R::kSucceeded,
       After::kUntouched, 0, E::kDownloaded, C::kNoUpdates, true},
      {"416 short of the length: the range is refused", Where::kServer, route([](FaultRoute &r) {
         r.status = 416;
         r.headers = {"Content-Range: bytes */999999"};
       }),
       Before::kPart, R::kRangeRefused, After::kUntouched, 0, E::kPending, C::kTransferFailed, true},
      {"200 ignoring the range: the file starts again", Where::kServer,
       route([](FaultRoute &r) { r.ranges = false; }), Before::kForeign, R::kSucceeded, After::kWhole, 0,
       E::kDownloaded, C::kNoUpdates, true},
      {"no length: the body ends with the connection", Where::kServer,
       route([](FaultRoute &r) { r.framing = FaultRoute::Framing::kClose; }), Before::kEmpty, R::kSucceeded,
       After::kWhole, 0, E::kDownloaded, C::kNoUpdates, true},
      {"HEAD refused with 405", Where::kServer, route([](FaultRoute &r) { r.head_allowed = false; }),
       Before::kPart, R::kSucceeded, After::kWhole, 0, E::kDownloaded, C::kNoUpdates, true},
      {"a cut keeps the bytes before it", Where::kServer, route([](FaultRoute &r) { r.cuts = {150000}; }),
       Before::kPart, R::kInterrupted, After::kPrefix, 150000, E::kPending, C::kTransferFailed, true},
      // libcurl measures the speed over the last seconds: a stall right
      // after the headers ends soonest.
      {"a stall ends at the low-speed limit", Where::kServer, route([](FaultRoute &r) { r.stall_at = 0; }),
       Before::kEmpty, R::kInterrupted, After::kUntouched, 0, E::kPending, C::kTransferFailed, true},
      {"an oversized reply fails in memory only", Where::kServer,
       route([](FaultRoute &r) { r.body = packageBytes(5 * 1024 * 1024); }), Before::kEmpty, R::kSucceeded,
       After::kWhole, 0, E::kDownloaded, C::kTransferFailed, true},
      {"a certificate for another name", Where::kWrongName, route(), Before::kPart, R::kFailed,
       After::kUntouched, 0, E::kFailed, C::kTransferFailed, false},
      {"a certificate of an unknown issuer", Where::kUnknownIssuer, route(), Before::kPart, R::kFailed,
       After::kUntouched, 0, E::kFailed, C::kTransferFailed, false},
      {"an expired certificate", Where::kExpired, route(), Before::kPart, R::kFailed, After::kUntouched, 0,
       E::kFailed, C::kTransferFailed, false},
      {"a server of TLS 1.1 only", Where::kTls11, route(), Before::kPart, R::kFailed, After::kUntouched, 0,
       E::kFailed, C::kTransferFailed, false},
      {"a redirect to http", Where::kServer, route([](FaultRoute &r) {
         r.status = 302;
         r.headers = {"Location: http"};
       }),
       Before::kEmpty, R::kFailed, After::kUntouched, 0, E::kFailed, C::kTransferFailed, true},
      {"an http URL: no connection", Where::kPlainHttp, route(), Before::kPart, R::kFailed, After::kUntouched,
       0, E::kFailed, C::kTransferFailed, false},
      {"a refused connection", Where::kClosedPort, route(), Before::kPart, R::kInterrupted, After::kUntouched,
       0, E::kPending, C::kTransferFailed, false},
  };
  for (const Fault &f : faults)
    runRow(f);
}

// A package file past the file-size limit: its write fails, as on a full
// disk, in a process that ignores SIGXFSZ as the manager does. The task
// ends with a file error and the file holds the bytes up to the limit; the
// queue's entry fails with it. The update check reads into memory and is
// not touched.
TEST_F(TransferFaults, AWritePastTheFileSizeLimitFailsTheDownload) {
  const std::int64_t limit = 100000;
  ASSERT_LT(limit, static_cast<std::int64_t>(resource().size()));
  testsupport::FileSizeLimit limited(static_cast<std::uint64_t>(limit));
  ASSERT_TRUE(limited.set());
  runRow({"past the file-size limit", Where::kServer, route(), Before::kEmpty, FileDownloadTask::kFileError,
          After::kPrefix, limit, DownloadedProduct::kFileError, ServerCommunicator::kNoUpdates, true});
}

} // namespace
