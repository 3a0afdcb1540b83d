// The product content: the cache holds the reply's very bytes, a failed
// fetch keeps what there is, a cache that does not read is fetched anew, and
// the content reaches the product list on the main thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "reply_text.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/wait.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;

class ContentManager : public UpdateTest {
protected:
  void SetUp() override {
    UpdateTest::SetUp();
    services.configuration = ApplicationConfiguration::load();
    services.setPhrase(u"", u"Links.ContentService", u16(server.url("/content") + "?client=test"));
    // Line feeds alone and after a carriage return: the cache keeps both.
    reply_ = replytest::sampleBytes("content/format2.xml");
    reply_.insert(reply_.find('\n'), "\r");
    server.serve("/content", reply_);
  }

  std::string cacheFile() const { return settings.contentCacheFolder + "/content.xml"; }

  // The product codes of a content, in document order.
  static std::string labels(const ServiceContent2Ptr &content) {
    if (!content)
      return "none";
    std::string out;
    for (const auto &product : content->getProducts())
      out += (out.empty() ? "" : " ") + u8(product->getLabel());
    return out;
  }

  std::string reply_;
};

TEST_F(ContentManager, AFetchedReplyIsCachedByteForByte) {
  auto content = ProductContentManager::create(settings);
  SignalCounter changed;
  changed.connect(content->changed);
  content->refresh();
  EXPECT_EQ(changed.count(), 0) << "no cache, nothing to announce yet";
  ASSERT_TRUE(changed.waitFor(1));
  EXPECT_EQ(labels(content->getContent()), "TAVRO_READER VOICE_DIEGO VOICE_SOFIA");
  EXPECT_TRUE(testsupport::read_file(cacheFile()) == reply_) << "the cache is the reply's bytes";
  std::vector<testsupport::FaultRequest> requests = gets("/content");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "client=test&ap=TPH&m=Tavro-");
  EXPECT_FALSE(ApplicationConfiguration::load(currentTime64() + 1)->contentCheckDue)
      << "the check time was stored";
}

// A readable cache that is not due: announced at once, not fetched.
TEST_F(ContentManager, ACacheThatIsNotDueIsNotFetched) {
  testsupport::write_file(cacheFile(), reply_);
  services.configuration->contentCheckDue = false;
  services.edition = u"A";
  auto content = ProductContentManager::create(settings);
  SignalCounter changed;
  changed.connect(content->changed);
  content->refresh();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(labels(content->getContent()), "TAVRO_READER VOICE_DIEGO VOICE_SOFIA");

  // Once due, the next refresh fetches; it is the only request there is.
  services.configuration->contentCheckDue = true;
  services.edition = u"B&C";
  content->refresh();
  ASSERT_TRUE(changed.waitFor(3));
  std::vector<testsupport::FaultRequest> requests = gets("/content");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "client=test&ap=TPH&m=Tavro-B%26C");
}

// A fetch that fails keeps the cached content, and the cache too.
TEST_F(ContentManager, AFailedFetchKeepsTheCachedContent) {
  testsupport::write_file(cacheFile(), reply_);
  testsupport::FaultRoute failing;
  failing.status = 500;
  failing.body = "<content protocol=\"2\"><prodgroup/></content>";
  server.route("/content", failing);
  auto content = ProductContentManager::create(settings);
  SignalCounter changed;
  changed.connect(content->changed);
  content->refresh();
  ASSERT_EQ(changed.count(), 1);
  // A refresh while the fetch runs does nothing; the first that fetches
  // again shows the failed fetch has ended.
  ASSERT_TRUE(eventually([&] {
    content->refresh();
    return gets("/content").size() >= 2;
  }));
  EXPECT_EQ(labels(content->getContent()), "TAVRO_READER VOICE_DIEGO VOICE_SOFIA");
  EXPECT_TRUE(testsupport::read_file(cacheFile()) == reply_);
  EXPECT_TRUE(ApplicationConfiguration::load(currentTime64() + 1)->contentCheckDue) << "no check time stored";
}

// A cache that does not read is as good as none: nothing is announced from
// it, and it is fetched anew even when no check is due.
TEST_F(ContentManager, ACorruptCacheIsFetchedAnew) {
  struct Case {
    const char *why;
    std::string cache;
  } cases[] = {
      {"not XML", "<content"},
      {"another document", "<update protocol=\"1.0\"><products/></update>"},
      {"a content the reader refuses", "<content protocol=\"2\"><prodgroup label=\"G\"/></content>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::write_file(cacheFile(), c.cache);
    services.configuration->contentCheckDue = false;
    auto content = ProductContentManager::create(settings);
    SignalCounter changed;
    changed.connect(content->changed);
    const std::size_t before = gets("/content").size();
    content->refresh();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(content->getContent(), nullptr);
    ASSERT_TRUE(changed.waitFor(1));
    EXPECT_EQ(gets("/content").size(), before + 1);
    EXPECT_EQ(labels(content->getContent()), "TAVRO_READER VOICE_DIEGO VOICE_SOFIA");
    EXPECT_TRUE(testsupport::read_file(cacheFile()) == reply_);
  }
}

// The child of AQuitDoesNotWaitForTheAnnouncement: a fetch whose content
// would be announced after a minute; once it is saved the child marks the
// quit, lets the manager go and ends.
TEST_F(ContentManager, DISABLED_QuitDuringTheWait) {
  settings.contentDelay = std::chrono::seconds(60);
  auto content = ProductContentManager::create(settings);
  content->refresh();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(cacheFile()); }, std::chrono::seconds(60)));
  testsupport::write_file(std::getenv("TAVRO_TEST_QUIT_MARK"), "quit");
  content.reset();
}

// The wait before a fetched content is announced ends with its manager: the
// process ends at once rather than after the wait (or the few seconds the
// exit gives transfers that still run).
TEST_F(ContentManager, AQuitDoesNotWaitForTheAnnouncement) {
  const std::string mark = temp.file("quit");
  ::setenv("TAVRO_TEST_QUIT_MARK", mark.c_str(), 1);
  const pid_t child = testsupport::start_self_test("ContentManager.DISABLED_QuitDuringTheWait");
  ::unsetenv("TAVRO_TEST_QUIT_MARK");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mark); }, std::chrono::seconds(60)));
  const auto quit = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(testsupport::wait_within(child, std::chrono::seconds(60), status));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit);
  EXPECT_LT(took, testsupport::run_limit(std::chrono::seconds(3)))
      << "a quit ends the process long before the 60 s wait";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The communicator hands a fetched content to the profile's product list on
// the main thread, and the list keeps it through a rebuild.
TEST_F(ContentManager, TheProductListGetsTheContentOnTheMainThread) {
  testsupport::testApplication();
  MessageLoop loop;
  services.lists[u""] = std::make_unique<ProductList>(u"", u"");
  ProductList &list = *services.lists[u""];
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
  std::vector<std::thread::id> threads;
  communicator->stateChanged.connect([&] { threads.push_back(std::this_thread::get_id()); });
  communicator->startContentRefresh();
  Timer poll;
  poll.elapsed.connect([&] {
    if (!threads.empty())
      loop.quit(0);
  });
  poll.startPeriodic(2);
  Timer limit;
  limit.elapsed.connect([&] { loop.quit(1); });
  limit.startOnce(testsupport::run_limit_ms(std::chrono::minutes(1)));
  ASSERT_EQ(loop.run(), 0);
  EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
  ASSERT_NE(list.findContentProduct(u"VOICE_DIEGO"), nullptr);
  EXPECT_EQ(list.findContentProduct(u"TAVRO_READER")->isNew(), true);
  list.refresh();
  EXPECT_NE(list.findContentProduct(u"VOICE_DIEGO"), nullptr) << "applied again after a rebuild";
}

} // namespace
