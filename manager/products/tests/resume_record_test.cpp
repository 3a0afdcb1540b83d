// A resumed download continues only the package it began: the record beside
// each package file, If-Range, the judgement of the resumed reply against
// the record, and what a package that changed on the server becomes.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>

#include "tavro/platform/file.h"
#include "tavro/platform/folders.h"
#include "tavro/products/download_record.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;
using testsupport::FaultRoute;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr char kDateA[] = "Tue, 15 Nov 1994 12:45:26 GMT";
constexpr char kDateB[] = "Wed, 16 Nov 1994 08:12:31 GMT";
// Date headers: a second after kDateA (which makes it a strong validator),
// the same second, and a day after kDateB.
constexpr char kSecondAfterA[] = "Date: Tue, 15 Nov 1994 12:45:27 GMT";
constexpr char kSameSecondAsA[] = "Date: Tue, 15 Nov 1994 12:45:26 GMT";
constexpr char kDayAfterB[] = "Date: Thu, 17 Nov 1994 08:12:31 GMT";

class ResumeRecords : public UpdateTest {
protected:
  // Downloads the package at path as product "PKG" until it is downloaded
  // (interrupted attempts are tried again at once); the entry.
  DownloadedProductPtr downloadWhole(ProductDownloadManager &downloads, const std::string &path,
                                     const std::u16string &file = u"") {
    std::promise<void> done;
    bool told = false;
    boost::signals2::scoped_connection connection =
        downloads.productDownloaded.connect([&](const DownloadedProductPtr &entry) {
          if (hasEnded(entry) && !std::exchange(told, true))
            done.set_value();
        });
    DownloadedProductPtr entry = downloads.addProduct(u"PKG", Version(), u16(server.url(path)), file);
    downloads.startDownloads();
    EXPECT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::seconds(30))),
              std::future_status::ready);
    EXPECT_EQ(entry->getState(), DownloadedProduct::kDownloaded);
    return entry;
  }

  // The GET requests of the path: their Range, and their If-Range or
  // "(none)".
  std::vector<std::pair<std::string, std::string>> asked(const std::string &path) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const testsupport::FaultRequest &r : gets(path))
      out.emplace_back(r.range, r.has_header("If-Range") ? r.header("If-Range") : "(none)");
    return out;
  }

  static DownloadRecord recordOf(const std::string &packageFile) {
    std::optional<DownloadRecord> record = readDownloadRecord(downloadRecordPath(packageFile));
    EXPECT_TRUE(record.has_value()) << packageFile;
    return record.value_or(DownloadRecord());
  }
};

// A package cut at 1,500,000 bytes and replaced on the server before the
// resume, as each kind of server tells it: the finished file is the new
// package, whole, never the old one's start and the new one's rest. Only a
// strong validator resumes (a strong ETag, or a Last-Modified a second or
// more before the reply's Date); without one the file begins again from 0
// in place.
TEST_F(ResumeRecords, APackageChangedBetweenTheCutAndTheResumeIsNeverSpliced) {
  constexpr std::int64_t kCut = 1500000;
  struct Case {
    const char *why;
    std::string etagA, dateA, sentA; // the validators of the package cut, and its Date header
    std::string etagB, dateB, sentB; // ... and of the one that replaced it
    std::size_t sizeB;
    bool honoursIfRange;
    std::string ifRange; // sent with the resume; "" when the file begins again
    bool newFile;        // the resume was refused: a new file from 0
    DownloadRecord::Validator kept;
  } cases[] = {
      {"the same size with a new ETag", "\"a-1\"", "", "", "\"b-1\"", "", "", 3001543, true, "\"a-1\"", false,
       DownloadRecord::Validator::kEntityTag},
      {"another size with a new ETag", "\"a-2\"", kDateA, "", "\"b-2\"", kDateB, "", 3301543, true, "\"a-2\"",
       false, DownloadRecord::Validator::kEntityTag},
      {"a new Last-Modified a second before the Date, no ETag", "", kDateA, kSecondAfterA, "", kDateB,
       kDayAfterB, 3001543, true, kDateA, false, DownloadRecord::Validator::kLastModified},
      // It answers the range with the new package's rest and its new ETag.
      {"a server that ignores If-Range", "\"a-3\"", "", "", "\"b-3\"", "", "", 3001543, false, "\"a-3\"",
       true, DownloadRecord::Validator::kEntityTag},
      {"only a weak ETag, with a strong date", "W/\"a-4\"", kDateA, kSecondAfterA, "W/\"b-4\"", kDateB,
       kDayAfterB, 3001543, true, kDateA, false, DownloadRecord::Validator::kLastModified},
      {"only a weak ETag, another size", "W/\"a-5\"", "", "", "W/\"b-5\"", "", "", 3301543, true, "", false,
       DownloadRecord::Validator::kNone},
      // Nothing tells the change: a resume would splice, whatever the
      // server does with If-Range.
      {"the same size with no validator", "", "", "", "", "", "", 3001543, false, "", false,
       DownloadRecord::Validator::kNone},
      {"the same size with only a weak ETag", "W/\"a-6\"", "", "", "W/\"b-6\"", "", "", 3001543, false, "",
       false, DownloadRecord::Validator::kNone},
      {"a Last-Modified with no Date", "", kDateA, "", "", kDateB, "", 3001543, false, "", false,
       DownloadRecord::Validator::kNone},
      {"a Last-Modified with a Date less than a second later", "", kDateA, kSameSecondAsA, "", kDateA,
       kSameSecondAsA, 3001543, false, "", false, DownloadRecord::Validator::kNone},
      {"a Last-Modified that is no date", "", "yesterday", kSecondAfterA, "", "today", kDayAfterB, 3001543,
       false, "", false, DownloadRecord::Validator::kNone},
  };
  auto downloads = downloadsWithFolder();
  int row = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = "/pkg-" + std::to_string(++row) + ".exe";
    const std::string packageA = packageBytes(3001543, 10 + row);
    const std::string packageB = packageBytes(c.sizeB, 20 + row);
    ASSERT_NE(packageA.substr(0, kCut), packageB.substr(0, kCut));
    auto replaced = std::make_shared<FaultRoute>();
    replaced->body = packageB;
    replaced->etag = c.etagB;
    replaced->last_modified = c.dateB;
    if (!c.sentB.empty())
      replaced->headers = {c.sentB};
    replaced->honour_if_range = c.honoursIfRange;
    FaultRoute original;
    original.body = packageA;
    original.etag = c.etagA;
    original.last_modified = c.dateA;
    if (!c.sentA.empty())
      original.headers = {c.sentA};
    original.cuts = {kCut};
    original.then = replaced;
    server.route(path, original);

    downloads->cancelAll();
    downloads->startDownloads();
    std::string cutFile;
    boost::signals2::scoped_connection connection =
        downloads->productDownloaded.connect([&](const DownloadedProductPtr &cut) {
          if (cutFile.empty())
            cutFile = u8(cut->getFilePath());
        });
    DownloadedProductPtr entry = downloadWhole(*downloads, path);
    const std::string file = u8(entry->getFilePath());
    const std::string bytes = testsupport::read_file(file);
    EXPECT_EQ(bytes.size(), packageB.size());
    EXPECT_TRUE(bytes == packageB) << "the new package, whole";

    std::vector<std::pair<std::string, std::string>> expected = {{"", "(none)"}};
    if (c.ifRange.empty())
      expected.push_back({"", "(none)"});
    else
      expected.push_back({"bytes=1500000-", c.ifRange});
    if (c.newFile)
      expected.push_back({"", "(none)"});
    EXPECT_EQ(asked(path), expected);
    EXPECT_EQ(file != cutFile, c.newFile) << "a refused range starts a new file, a 200 the same one again";
    // The record now tells the new package.
    DownloadRecord record = recordOf(file);
    EXPECT_EQ(record.kind, c.kept);
    EXPECT_EQ(record.validator, c.kept == DownloadRecord::Validator::kEntityTag      ? c.etagB
                                : c.kept == DownloadRecord::Validator::kLastModified ? c.dateB
                                                                                     : "");
    EXPECT_EQ(record.length, static_cast<std::int64_t>(c.sizeB));
  }
}

// The same package cut and then served on: a strong validator resumes it,
// with Range and If-Range, and the file continues where it ends.
TEST_F(ResumeRecords, AStrongValidatorResumesTheSamePackage) {
  constexpr std::int64_t kCut = 700000;
  const struct {
    const char *why;
    std::string etag, date, sent;
    std::string ifRange;
  } cases[] = {
      {"a strong ETag", "\"same-1\"", "", "", "\"same-1\""},
      {"a strong ETag beside a weak date", "\"same-2\"", kDateA, kSameSecondAsA, "\"same-2\""},
      {"a Last-Modified a second before the Date", "", kDateA, kSecondAfterA, kDateA},
      {"a Last-Modified a day before the Date, beside a weak ETag", "W/\"w\"", kDateB, kDayAfterB, kDateB},
  };
  auto downloads = downloadsWithFolder();
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = "/same-" + std::to_string(++row) + ".exe";
    const std::string package = packageBytes(2000000, 40 + row);
    FaultRoute route;
    route.body = package;
    route.etag = c.etag;
    route.last_modified = c.date;
    if (!c.sent.empty())
      route.headers = {c.sent};
    route.cuts = {kCut};
    server.route(path, route);
    downloads->cancelAll();
    downloads->startDownloads();
    DownloadedProductPtr entry = downloadWhole(*downloads, path);
    EXPECT_EQ(asked(path), (std::vector<std::pair<std::string, std::string>>{{"", "(none)"},
                                                                             {"bytes=700000-", c.ifRange}}));
    const std::string bytes = testsupport::read_file(u8(entry->getFilePath()));
    EXPECT_EQ(bytes.size(), package.size());
    EXPECT_TRUE(bytes == package);
  }
}

// A 206 of another resource whose connection closes after its headers,
// before any byte of its body, is a refused range all the same: the
// package begins again at once (no retry wait) in a new file, and the
// refused file goes with its record.
TEST_F(ResumeRecords, ARangeOfAnotherResourceCutBeforeItsBodyIsRefusedAtOnce) {
  UpdateSettings noRetry = settings;
  noRetry.retryWait = std::chrono::hours(1);
  auto downloads = downloadsWithFolder(noRetry);
  constexpr std::size_t kCut = 60000;
  const std::string packageA = packageBytes(200000, 51);
  const std::string packageB = packageBytes(200000, 52);
  const std::string cut = downloads->getDownloadFolder() + "/TCDcut.tmp";
  testsupport::write_file(cut, packageA.substr(0, kCut));
  DownloadRecord kept;
  kept.kind = DownloadRecord::Validator::kEntityTag;
  kept.validator = "\"a\"";
  kept.length = static_cast<std::int64_t>(packageA.size());
  ASSERT_TRUE(writeDownloadRecord(downloadRecordPath(cut), kept));
  // The package changed to B, whose server ignores If-Range and closes
  // the range reply after its headers.
  FaultRoute changed;
  changed.body = packageB;
  changed.etag = "\"b\"";
  changed.honour_if_range = false;
  changed.cuts = {kCut};
  server.route("/pkg.exe", changed);
  DownloadedProductPtr entry = downloadWhole(*downloads, "/pkg.exe", u16(cut));
  EXPECT_EQ(asked("/pkg.exe"),
            (std::vector<std::pair<std::string, std::string>>{{"bytes=60000-", "\"a\""}, {"", "(none)"}}));
  const std::string file = u8(entry->getFilePath());
  EXPECT_NE(file, cut);
  EXPECT_TRUE(testsupport::read_file(file) == packageB);
  EXPECT_FALSE(fs::exists(cut)) << "the refused file is removed when the new one begins";
  EXPECT_FALSE(fs::exists(downloadRecordPath(cut))) << "with its record";
}

// The same package across a restart of the manager between the cut and
// the resume: the record read back gives If-Range its strong ETag, and the
// file is continued where it ends.
TEST_F(ResumeRecords, TheSamePackageAcrossARestartIsContinued) {
  const std::string package = packageBytes(3 * kMiB, 3);
  FaultRoute route;
  route.body = package;
  route.etag = "\"pkg-3-v1\"";
  route.last_modified = kDateA;
  route.cuts = {kMiB};
  server.route("/pkg.exe", route);
  server.serve("/update", updateReply({{"PKG", "1.0", server.url("/pkg.exe")}}));
  std::string file;
  {
    UpdateSettings noRetry = settings;
    noRetry.retryWait = std::chrono::hours(1);
    ServerCommunicatorPtr first = makeServerCommunicator(u"", u"", noRetry);
    ASSERT_EQ(checkAndWait(*first), ServerCommunicator::kUpdatesOffered);
    std::promise<void> ended;
    bool told = false;
    first->getDownloadManager()->productDownloaded.connect([&](const DownloadedProductPtr &) {
      if (!std::exchange(told, true))
        ended.set_value();
    });
    first->approveAllOffered(true);
    ASSERT_EQ(ended.get_future().wait_for(testsupport::run_limit(std::chrono::seconds(30))),
              std::future_status::ready);
    file = u8(first->getDownloadManager()->getProducts().at(0)->getFilePath());
    EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(kMiB));
  } // the manager quits
  DownloadRecord kept;
  kept.kind = DownloadRecord::Validator::kEntityTag;
  kept.validator = "\"pkg-3-v1\"";
  kept.length = 3 * kMiB;
  EXPECT_EQ(recordOf(file), kept) << "written before the first byte, the strong ETag before the date";
  EXPECT_EQ(testsupport::read_file(downloadRecordPath(file)),
            "TAVRO download record 2\nETag: \"pkg-3-v1\"\nLength: 3145728\n");

  ServerCommunicatorPtr second = makeServerCommunicator(u"", u"", settings);
  ASSERT_EQ(checkAndWait(*second), ServerCommunicator::kUpdatesOffered);
  second->approveAllOffered(true);
  ASSERT_TRUE(waitForDownloadState(*second, ServerCommunicator::kAllDownloaded));
  EXPECT_EQ(u8(second->getDownloadManager()->getProducts().at(0)->getFilePath()), file);
  const std::vector<testsupport::FaultRequest> requests = gets("/pkg.exe");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=1048576-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"pkg-3-v1\"");
  const std::string bytes = testsupport::read_file(file);
  EXPECT_EQ(bytes.size(), package.size());
  EXPECT_TRUE(bytes == package);
}

// A 206 whose range starts at the file's end but whose total is another
// length is of another resource: refused, and the package begins again in
// a new file; the cut file is removed then.
TEST_F(ResumeRecords, A206WithAnotherTotalIsRefused) {
  auto downloads = downloadsWithFolder();
  const std::string package = packageBytes(200000, 4);
  FaultRoute route;
  route.body = package;
  route.etag = "\"four\"";
  route.cuts = {50000};
  route.content_range = "bytes 50000-199999/300000";
  server.route("/pkg.exe", route);
  std::string first;
  boost::signals2::scoped_connection connection =
      downloads->productDownloaded.connect([&](const DownloadedProductPtr &entry) {
        if (first.empty())
          first = u8(entry->getFilePath());
      });
  DownloadedProductPtr entry = downloadWhole(*downloads, "/pkg.exe");
  EXPECT_EQ(asked("/pkg.exe"), (std::vector<std::pair<std::string, std::string>>{
                                   {"", "(none)"}, {"bytes=50000-", "\"four\""}, {"", "(none)"}}));
  const std::string file = u8(entry->getFilePath());
  EXPECT_NE(file, first) << "a new file";
  EXPECT_TRUE(testsupport::read_file(file) == package);
  EXPECT_FALSE(fs::exists(first)) << "the refused file goes when the new one begins";
}

// A server that ignores If-Range and sends the new package's rest with a
// total of "*" and no validator: the range is judged by the kept date
// alone (a reply without one cannot differ) and kept, but the finished
// file is longer than the kept length, so it is refused and the new
// package begins in a new file.
TEST_F(ResumeRecords, AFinishedFileLongerThanTheKeptLengthStartsANewFile) {
  auto downloads = downloadsWithFolder();
  const std::string packageA = packageBytes(100000, 5);
  const std::string packageB = packageBytes(100500, 6);
  auto replaced = std::make_shared<FaultRoute>();
  replaced->body = packageB;
  replaced->content_range = "bytes 40000-100499/*";
  replaced->honour_if_range = false;
  FaultRoute route;
  route.body = packageA;
  route.last_modified = kDateA;
  route.headers = {kSecondAfterA};
  route.cuts = {40000};
  route.then = replaced;
  server.route("/pkg.exe", route);
  DownloadedProductPtr entry = downloadWhole(*downloads, "/pkg.exe");
  EXPECT_EQ(asked("/pkg.exe"), (std::vector<std::pair<std::string, std::string>>{
                                   {"", "(none)"}, {"bytes=40000-", kDateA}, {"", "(none)"}}));
  const std::string bytes = testsupport::read_file(u8(entry->getFilePath()));
  EXPECT_EQ(bytes.size(), packageB.size());
  EXPECT_TRUE(bytes == packageB);
}

// The record is in place before the file holds a byte; a record that cannot
// be written keeps every byte out of the file: a file error, or a refused
// range (so that the package goes to another file) when something other
// than a file holds the record's name, which is left as it is.
TEST_F(ResumeRecords, TheRecordComesBeforeTheFirstByte) {
  const std::string package = packageBytes(300000, 7);
  FaultRoute route;
  route.body = package;
  route.etag = "\"seven\"";
  server.route("/pkg.exe", route);
  enum class Place { kWritable, kFolder, kFifo, kLink, kTooLarge };
  struct Case {
    const char *why;
    Place place;
    int result;
  } cases[] = {
      {"a record that can be written", Place::kWritable, FileDownloadTask::kSucceeded},
      {"a folder where the record goes", Place::kFolder, FileDownloadTask::kRangeRefused},
      {"a named pipe where the record goes", Place::kFifo, FileDownloadTask::kRangeRefused},
      {"a link where the record goes", Place::kLink, FileDownloadTask::kRangeRefused},
      // Files may not grow past 10 bytes: the record's write fails.
      {"a record past the file-size limit", Place::kTooLarge, FileDownloadTask::kFileError},
  };
  int row = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string folder = temp.file("row" + std::to_string(++row));
    fs::create_directory(folder);
    const std::string path = folder + "/package.bin";
    const std::string recordFile = downloadRecordPath(path);
    const std::string target = temp.file("target" + std::to_string(row));
    testsupport::write_file(target, "not a record");
    if (c.place == Place::kFolder) {
      fs::create_directory(recordFile);
    } else if (c.place == Place::kFifo) {
      ASSERT_EQ(::mkfifo(recordFile.c_str(), 0600), 0);
    } else if (c.place == Place::kLink) {
      fs::create_symlink(target, recordFile);
    }
    File file(platform::file_open(path.c_str(), platform::kFileWrite, platform::FileCreation::kCreateAlways));
    ASSERT_TRUE(file.isOpen());
    FileDownloadTaskPtr task = FileDownloadTask::create();
    task->setUrl(u16(server.url("/pkg.exe")));
    task->setLimits(settings.limits);
    task->setRecord(DownloadRecord(), recordFile);
    std::optional<DownloadRecord> atFirstByte;
    bool first = true;
    task->progress.connect([&](FileDownloadTask &, std::int64_t, std::int64_t, const MemoryView &) {
      if (std::exchange(first, false))
        atFirstByte = readDownloadRecord(recordFile);
    });
    std::promise<void> done;
    task->finished.connect([&](FileDownloadTask &) { done.set_value(); });
    {
      std::unique_ptr<testsupport::FileSizeLimit> limit;
      if (c.place == Place::kTooLarge) {
        limit = std::make_unique<testsupport::FileSizeLimit>(10);
        ASSERT_TRUE(limit->set());
      }
      task->startToFile(file, true);
      file.close();
      ASSERT_EQ(done.get_future().wait_for(testsupport::run_limit(std::chrono::seconds(30))),
                std::future_status::ready);
    }
    EXPECT_EQ(task->getResult(), c.result);
    EXPECT_EQ(task->hasBegunAnew(), c.place == Place::kWritable);
    if (c.place == Place::kWritable) {
      ASSERT_TRUE(atFirstByte.has_value());
      EXPECT_EQ(atFirstByte->validator, "\"seven\"");
      EXPECT_EQ(atFirstByte->length, 300000);
      EXPECT_TRUE(testsupport::read_file(path) == package);
    } else {
      EXPECT_EQ(task->getFileError() != 0, c.result == FileDownloadTask::kFileError);
      EXPECT_EQ(fs::file_size(path), 0u) << "no byte without its record";
    }
    // Written through a temporary file: nothing else is left beside them,
    // and what held the record's name holds it still.
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(folder))
      left.push_back(e.path().string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = c.place == Place::kTooLarge
                                                  ? std::vector<std::string>{path}
                                                  : std::vector<std::string>{path, recordFile};
    EXPECT_EQ(left, expected);
    const fs::file_status at = fs::symlink_status(recordFile);
    if (c.place == Place::kFolder) {
      EXPECT_TRUE(fs::is_directory(at));
    } else if (c.place == Place::kFifo) {
      EXPECT_TRUE(fs::is_fifo(at));
    } else if (c.place == Place::kLink) {
      EXPECT_TRUE(fs::is_symlink(at));
      EXPECT_EQ(testsupport::read_file(target), "not a record");
    }
  }
}

// The record file's reader takes only what its writer writes; a damaged
// record is no record, and the file it belongs to begins again.
TEST_F(ResumeRecords, TheRecordReaderTakesOnlyWhatItsWriterWrites) {
  struct Case {
    const char *why;
    std::string text;
    bool read;
  } cases[] = {
      {"an entity tag and a length", "TAVRO download record 2\nETag: \"x\"\nLength: 12\n", true},
      {"a date alone", std::string("TAVRO download record 2\nLast-Modified: ") + kDateA + "\n", true},
      {"nothing known", "TAVRO download record 2\n", true},
      {"a length past 64 bits", "TAVRO download record 2\nLength: 9223372036854775808\n", false},
      {"a signed length", "TAVRO download record 2\nLength: -1\n", false},
      {"a leading zero", "TAVRO download record 2\nLength: 012\n", false},
      {"a weak tag", "TAVRO download record 2\nETag: W/\"x\"\n", false},
      {"a date that does not parse", "TAVRO download record 2\nLast-Modified: yesterday\n", false},
      {"two validators", std::string("TAVRO download record 2\nETag: \"x\"\nLast-Modified: ") + kDateA + "\n",
       false},
      {"the length first", "TAVRO download record 2\nLength: 12\nETag: \"x\"\n", false},
      {"a line break inside the tag", "TAVRO download record 2\nETag: \"x\r\"\n", false},
      {"no final line feed", "TAVRO download record 2\nLength: 12", false},
      // The first version kept any date, a weak one too.
      {"the first version", "TAVRO download record 1\nETag: \"x\"\nLength: 12\n", false},
      {"a later version", "TAVRO download record 3\n", false},
      {"an unknown line", "TAVRO download record 2\nSize: 12\n", false},
      {"empty", "", false},
  };
  for (const Case &c : cases) {
    std::optional<DownloadRecord> record = parseDownloadRecord(c.text);
    EXPECT_EQ(record.has_value(), c.read) << c.why;
    if (record) {
      EXPECT_EQ(formatDownloadRecord(*record), c.text) << c.why;
    }
  }

  // What a reply gives: a strong tag before a date; a date only when the
  // reply's Date is a second or more later.
  using V = DownloadRecord::Validator;
  const struct {
    const char *why;
    const char *etag, *modified, *date;
    V kind;
  } replies[] = {
      {"a strong tag", "\"s\"", kDateA, "", V::kEntityTag},
      {"a date a second before the Date", "W/\"w\"", kDateA, "Tue, 15 Nov 1994 12:45:27 GMT",
       V::kLastModified},
      {"a date a day before the Date", "", kDateA, "Wed, 16 Nov 1994 12:45:26 GMT", V::kLastModified},
      {"the Date in another of its forms", "", kDateA, "Tuesday, 15-Nov-94 12:45:27 GMT", V::kLastModified},
      {"the same second as the Date", "", kDateA, "Tue, 15 Nov 1994 12:45:26 GMT", V::kNone},
      {"a date after the Date", "", kDateB, "Tue, 15 Nov 1994 12:45:27 GMT", V::kNone},
      {"no Date", "W/\"w\"", kDateA, "", V::kNone},
      {"a Date that does not parse", "", kDateA, "later", V::kNone},
      {"a Last-Modified that does not parse", "", "earlier", "Tue, 15 Nov 1994 12:45:27 GMT", V::kNone},
      {"only a weak tag", "W/\"w\"", "", "Tue, 15 Nov 1994 12:45:27 GMT", V::kNone},
  };
  for (const auto &r : replies) {
    const DownloadRecord record = recordOfReply(r.etag, r.modified, r.date, 5);
    EXPECT_EQ(record.kind, r.kind) << r.why;
    EXPECT_EQ(record.isUsable(), r.kind != V::kNone) << r.why;
    EXPECT_EQ(record.validator, r.kind == V::kEntityTag      ? r.etag
                                : r.kind == V::kLastModified ? r.modified
                                                             : "")
        << r.why;
    EXPECT_EQ(record.length, 5) << r.why;
  }
  EXPECT_EQ(recordOfReply("W/\"w\"", "", "", -7), DownloadRecord());
  DownloadRecord lengthOnly;
  lengthOnly.length = 12;
  EXPECT_FALSE(lengthOnly.isUsable()) << "a length alone resumes nothing";

  // A link, a pipe or a big file at the record's place is no record.
  const std::string target = temp.file("target.rec");
  testsupport::write_file(target, "TAVRO download record 2\nLength: 12\n");
  ASSERT_TRUE(readDownloadRecord(target).has_value());
  fs::create_symlink(target, temp.file("link.rec"));
  EXPECT_FALSE(readDownloadRecord(temp.file("link.rec")).has_value()) << "a link";
  ASSERT_EQ(::mkfifo(temp.file("fifo.rec").c_str(), 0600), 0);
  EXPECT_FALSE(readDownloadRecord(temp.file("fifo.rec")).has_value()) << "a pipe";
  testsupport::write_file(temp.file("big.rec"), "TAVRO download record 2\n" + std::string(5000, '\n'));
  EXPECT_FALSE(readDownloadRecord(temp.file("big.rec")).has_value()) << "too big";
}

} // namespace
