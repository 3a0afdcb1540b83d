// The update check: the query, the reading of the reply, joined requests,
// the sizing of offered packages and the approvals.
#include <gtest/gtest.h>

#include "tavro/app/environment.h"
#include "update_check_task.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;

// Adds nothing to UpdateTest, whose services, server, settings and helpers every test here uses.
class UpdateCheck : public UpdateTest {};

// The installed products of the registry lines, as the default profile's
// query reports them.
TEST_F(UpdateCheck, QueryParameters) {
  // Each case's registry text continues this key path; further keys within that text repeat the
  // prefix themselves.
  const std::string base = "[HKLM\\Software\\Tavro\\";
  struct Case {
    const char *why;
    const char *registry; // installed products
    bool automatic;
    const char16_t *vendor;
    const char16_t *integration;
    // The query is appended to the link as it stands, so each expected query begins with "&".
    const char *query; // after the link
  } cases[] = {
      {"the program itself is never a product parameter; AU=1 for an automatic check",
       "TAVRO Pilothub]\n\"Version\"=\"1.0.30\"\n", true, u"", u"",
       "&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&AU=1"},
      {"a check the user asked for", "TAVRO Reader]\n\"Version\"=\"2.1\"\n", false, u"", u"",
       "&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&PROD-TAVRO_READER-10=2.1.0&AU=0"},
      {"VOICE_...2 is sent without its 2; a listed product without version is in state 9",
       "TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\marek22]\n",
       true, u"", u"",
       "&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&PROD-VOICE_BRENA-10=1.6.39&PROD-VOICE_MAREK-9=0.0.0&AU=1"},
      {"the newest player goes last and replaces an older one before it",
       "TAVRO Lectino]\n\"Version\"=\"1.2\"\n[HKLM\\Software\\Tavro\\TAVRO Player]\n\"Version\"=\"2.0\"\n"
       "[HKLM\\Software\\Tavro\\TAVRO Reader]\n\"Version\"=\"3.0\"\n",
       true, u"", u"",
       "&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&PROD-TAVRO_READER-10=3.0.0&PROD-TAVRO_PLAYER-10=2.0.0&AU=1"},
      {"a player not newer than the pending one stays in its place",
       "TAVRO Lectino]\n\"Version\"=\"1.2\"\n[HKLM\\Software\\Tavro\\TAVRO Player]\n\"Version\"=\"1.0\"\n",
       true, u"", u"",
       "&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&PROD-TAVRO_PLAYER-10=1.0.0&PROD-TAVRO_PLAYER-10=1.2.0&AU=1"},
      {"a vendor profile names itself", "", true, u"Acme", u"Demo",
       "&vendor=Acme&integration=Demo&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&AU=1"},
      {"values are percent-encoded, so a & cannot start another parameter", "", false, u"a&b", u"x=y",
       "&vendor=a%26b&integration=x%3Dy&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&AU=0"},
      {"a vendor without integration is not sent", "", true, u"Acme", u"",
       "&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&AU=1"},
  };
  // Each case points TAVRO_REGISTRY_DIR at a subfolder named by its index (0, 1, 2, ...), so
  // products imported for one case never show up in a later one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    ::setenv("TAVRO_REGISTRY_DIR", (registryDir().path() / std::to_string(&c - cases)).c_str(), 1);
    if (c.registry[0] != '\0')
      import(base + c.registry);
    const std::u16string key = makeProfileKey(c.vendor, c.integration);
    // The default profile is added once per case; insert_or_assign replaces the earlier one, so
    // phrases do not carry over between cases.
    services.addProfile(c.vendor, c.integration, 1033);
    // Every expected URL begins with this link, followed by the case's query.
    services.setPhrase(key, u"Links.UpdateService", u"https://updates.test/u?client=t");
    ProductList list(u"", u"");
    // Only the default profile reports registry products; vendor profiles pass an empty list.
    // Their expected queries still carry PROD-TAVRO_CENTER-2=1.0.25, so that parameter does not
    // come from the list.
    ProductList::Products products = key.empty() ? list.getProductsForQuery() : ProductList::Products{};
    EXPECT_EQ(u8(buildUpdateQuery(products, c.automatic, c.vendor, c.integration)),
              std::string("https://updates.test/u?client=t") + c.query);
  }
}

// readUpdateReply gives a result code and sets the reply only for kept results. An error reply is
// kept with kErrorReply, while every unusable reply leaves it null.
TEST_F(UpdateCheck, ReplyResults) {
  const std::string offer = updateReply({{"VOICE_BRENA2", "1.6.40", "https://x/b.exe"}});
  struct Case {
    const char *why;
    std::string bytes;
    int result;
    // Case: whether readUpdateReply leaves a non-null reply.
    bool kept; // whether the reply is kept
  } cases[] = {
      {"an empty reply", "", ServerCommunicator::kUnusableReply, false},
      {"no XML", "<update", ServerCommunicator::kUnusableReply, false},
      {"a root no reader knows", "<content protocol=\"2\"/>", ServerCommunicator::kUnusableReply, false},
      {"a reader's error", "<update><products><prod label=\"X\"/></products></update>",
       ServerCommunicator::kUnusableReply, false},
      {"an error reply", "<error errno=\"5\" errmessage=\"Unknown vendor\"/>",
       ServerCommunicator::kErrorReply, true},
      {"nothing offered", updateReply({}), ServerCommunicator::kNoUpdates, true},
      {"an offer", offer, ServerCommunicator::kUpdatesOffered, true},
      {"an offer of a vendor",
       updateReply({{"VOICE_BRENA2", "1.6.40", "https://x/b.exe"}}, "Acme", "Demo_1.x-y"),
       ServerCommunicator::kUpdatesOffered, true},
      {"a vendor that would climb out of the folder",
       updateReply({{"VOICE_BRENA2", "1.6.40", "https://x/b.exe"}}, "../x", "Demo"),
       ServerCommunicator::kUnusableReply, false},
      {"an integration with a blank", updateReply({}, "Acme", "De mo"), ServerCommunicator::kUnusableReply,
       false},
      {"an integration of 65 characters", updateReply({}, "Acme", std::string(65, 'i')),
       ServerCommunicator::kUnusableReply, false},
      {"64 characters are allowed", updateReply({}, std::string(64, 'v'), "Demo"),
       ServerCommunicator::kNoUpdates, true},
  };
  // The reply pointer is null again for each case, so kept reflects this call alone. Vendor and
  // integration names are checked: 64 characters pass, while 65 characters, a blank or "../x" make
  // the reply unusable.
  for (const Case &c : cases) {
    ServiceUpdatePtr reply;
    EXPECT_EQ(readUpdateReply(c.bytes, reply), c.result) << c.why;
    EXPECT_EQ(reply != nullptr, c.kept) << c.why;
  }
}

// The values reach the service encoded, and the reply's vendor is checked
// on the way back.
TEST_F(UpdateCheck, QueryOnTheWireAndAnUnsafeReplyVendor) {
  // The "&" in the vendor shows the encoding on the wire: it must arrive as a%26b.
  services.addProfile(u"a&b", u"Demo", 1033);
  setUpdateService(makeProfileKey(u"a&b", u"Demo"), "/update-ab");
  // The reply offers a package, but its vendor "../x" makes it unusable.
  server.serve("/update-ab", updateReply({{"VOICE_BRENA2", "1.6.40", server.url("/b.exe")}}, "../x", "Demo"));
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"a&b", u"Demo", settings);
  EXPECT_EQ(checkAndWait(*communicator), ServerCommunicator::kUnusableReply);
  std::vector<testsupport::FaultRequest> requests = gets("/update-ab");
  ASSERT_EQ(requests.size(), 1u);
  // The link's own parameter comes first, then the parameters in the same order as in
  // QueryParameters.
  EXPECT_EQ(requests[0].query,
            "client=test&vendor=a%26b&integration=Demo&protocol=1.0&PROD-TAVRO_CENTER-2=1.0.25&AU=0");
  EXPECT_EQ(requests[0].user_agent, u8(getUserAgent()));
  int mode = 0;
  int result = 0;
  ServiceUpdatePtr reply;
  communicator->getLastCheckResult(mode, result, reply);
  EXPECT_EQ(reply, nullptr);
  // An unusable reply still ends the check in kChecked, with no reply kept.
  EXPECT_EQ(communicator->getCheckState(), ServerCommunicator::kChecked);
  // No request at all reaches the offered package, so sizing never starts for a rejected reply.
  EXPECT_TRUE(gets("/b.exe").empty()) << "nothing is sized for an unusable reply";
}

// A request during a running check joins it: one query, the highest mode
// reported, no signal for the join; each request postpones the automatic
// check; the check is a reason to stay alive while it runs.
TEST_F(UpdateCheck, ARequestJoinsTheRunningCheck) {
  testsupport::FaultRoute slow;
  slow.body = updateReply({});
  // The piece size is just over half the body, so the reply arrives in two pieces. The pause
  // between them keeps the check running while the second request joins it.
  slow.piece_bytes = slow.body.size() / 2 + 1;
  slow.pause_ms = 300;
  server.route("/update", slow);
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
  SignalCounter changed;
  changed.connect(communicator->stateChanged);
  SignalCounter finished;
  finished.connect(communicator->checkFinished);

  // The check starts at once: the state is kChecking, the tracker holds level 5, and one
  // stateChanged fires.
  communicator->checkForUpdates(ServerCommunicator::kNonInvasive);
  EXPECT_EQ(communicator->getCheckState(), ServerCommunicator::kChecking);
  EXPECT_EQ(services.tracker.getHighestLevel(), 5);
  EXPECT_EQ(changed.count(), 1);
  communicator->checkForUpdates(ServerCommunicator::kInvasive);
  EXPECT_EQ(changed.count(), 1) << "joining fires nothing";
  // Each of the two requests restarted the update timer, the joining one included.
  EXPECT_EQ(services.timerRestarts, 2);

  ASSERT_TRUE(finished.waitFor(1));
  int mode = 0;
  int result = 0;
  ServiceUpdatePtr reply;
  communicator->getLastCheckResult(mode, result, reply);
  // The reported mode is the higher kInvasive, although the query sent was the automatic one
  // (AU=1).
  EXPECT_EQ(mode, ServerCommunicator::kInvasive);
  EXPECT_EQ(result, ServerCommunicator::kNoUpdates);
  EXPECT_EQ(communicator->getCheckState(), ServerCommunicator::kChecked);
  EXPECT_EQ(changed.count(), 2);
  // Level 0 after the end: the check no longer keeps the process alive.
  EXPECT_EQ(services.tracker.getHighestLevel(), 0);
  std::vector<testsupport::FaultRequest> requests = gets("/update");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].query.ends_with("&AU=1")) << "the request that started the check was automatic";

  // The next check starts afresh with its own mode.
  EXPECT_EQ(checkAndWait(*communicator, ServerCommunicator::kInvasive), ServerCommunicator::kNoUpdates);
  // The second check sends its own query, with AU=0 for its invasive mode.
  ASSERT_EQ(gets("/update").size(), 2u);
  EXPECT_TRUE(gets("/update")[1].query.ends_with("&AU=0"));
}

// Offers of unknown size are sized one after the other by HEAD requests
// before the one end of the check; a size that stays unknown spoils the
// whole reply.
TEST_F(UpdateCheck, OffersAreSizedOneByOne) {
  // A and B are served with their lengths. C has close-delimited framing, so it has no length that
  // a HEAD request can report.
  server.serve("/a.exe", std::string(1234, 'a'));
  server.serve("/b.exe", std::string(5678, 'b'));
  testsupport::FaultRoute noLength;
  noLength.body = "ccc";
  noLength.framing = testsupport::FaultRoute::Framing::kClose;
  server.route("/c.exe", noLength);

  // The first reply offers only A and B, both sizable.
  server.serve("/update",
               updateReply({{"A", "1.0", server.url("/a.exe")}, {"B", "1.0", server.url("/b.exe")}}));
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
  SignalCounter finished;
  finished.connect(communicator->checkFinished);
  EXPECT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
  EXPECT_EQ(finished.count(), 1);
  int mode = 0;
  int result = 0;
  ServiceUpdatePtr reply;
  communicator->getLastCheckResult(mode, result, reply);
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->getProducts().size(), 2u);
  EXPECT_EQ(reply->getProducts()[0]->getSize(), 1234);
  EXPECT_EQ(reply->getProducts()[1]->getSize(), 5678);
  std::vector<std::string> order;
  for (const testsupport::FaultRequest &r : server.log())
    if (r.path != "/update")
      order.push_back(r.method + " " + r.path);
  // Only HEAD requests, in offer order, and no GET: sizing does not download.
  EXPECT_EQ(order, (std::vector<std::string>{"HEAD /a.exe", "HEAD /b.exe"}));

  // With C in the reply, the one unknown size spoils it all: the result is unusable and the reply
  // is null.
  server.serve("/update",
               updateReply({{"A", "1.0", server.url("/a.exe")}, {"C", "1.0", server.url("/c.exe")}}));
  EXPECT_EQ(checkAndWait(*communicator), ServerCommunicator::kUnusableReply);
  communicator->getLastCheckResult(mode, result, reply);
  EXPECT_EQ(reply, nullptr) << "a package of unknown size drops the reply";
  EXPECT_EQ(communicator->getCheckState(), ServerCommunicator::kChecked);
}

// Once packages are approved the offers are not sized again; an approval
// without an offer, or a refusal, changes nothing.
TEST_F(UpdateCheck, ApprovalsAndSizing) {
  // The package's download never gets a byte, so it stays approved and not
  // downloaded.
  testsupport::FaultRoute stalled;
  stalled.body = std::string(1234, 'a');
  // With the stall at 0, the download never gets a byte, so it stays approved.
  stalled.stall_at = 0;
  server.route("/a.exe", stalled);
  server.serve("/update", updateReply({{"A", "1.0", server.url("/a.exe")}}));
  ServerCommunicatorPtr communicator = makeServerCommunicator(u"", u"", settings);
  SignalCounter changed;
  changed.connect(communicator->stateChanged);

  // Approving before any check has nothing to approve, so the contract stays empty.
  communicator->approveAllOffered(true);
  EXPECT_TRUE(communicator->getUpdateContract()->empty()) << "no offer yet";
  ASSERT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
  const int afterCheck = changed.count();
  // A refusal leaves the contract empty and fires no stateChanged.
  communicator->approveAllOffered(false);
  EXPECT_TRUE(communicator->getUpdateContract()->empty());
  EXPECT_EQ(changed.count(), afterCheck) << "a refusal fires nothing";

  // Merging puts the offered A into the contract without approving it.
  communicator->mergeOfferedProducts();
  ASSERT_EQ(communicator->getUpdateContract()->size(), 1u);
  EXPECT_FALSE(communicator->getUpdateContract()->findProduct(u"A")->isApprovedForDownload());

  // The unknown name is ignored, and the contract keeps its single product. Approving A starts its
  // download.
  communicator->approveSelected({{u"A", true}, {u"unknown", true}});
  ASSERT_TRUE(eventually([&] { return gets("/a.exe").size() == 1; }));
  // Stopping the queue leaves the communicator's download state at kDownloading.
  communicator->getDownloadManager()->stopDownloads();
  EXPECT_EQ(communicator->getDownloadState(), ServerCommunicator::kDownloading);
  ASSERT_EQ(communicator->getUpdateContract()->size(), 1u);
  EXPECT_TRUE(communicator->getUpdateContract()->findProduct(u"A")->isApprovedForDownload());

  // Counts the HEAD requests for the package in the server log, the sizing requests only.
  auto heads = [&] {
    int n = 0;
    for (const testsupport::FaultRequest &r : server.log())
      n += r.method == "HEAD" && r.path == "/a.exe";
    return n;
  };
  const int sized = heads();
  ASSERT_EQ(checkAndWait(*communicator), ServerCommunicator::kUpdatesOffered);
  int mode = 0;
  int result = 0;
  ServiceUpdatePtr reply;
  communicator->getLastCheckResult(mode, result, reply);
  ASSERT_NE(reply, nullptr);
  // The size stays 0 and no HEAD is sent while a package is approved.
  EXPECT_EQ(reply->getProducts()[0]->getSize(), 0) << "not sized while packages are approved";
  EXPECT_EQ(heads(), sized);
  // Waits for the stopped entry to leave kDownloading before the test ends.
  EXPECT_TRUE(eventually([&] {
    return communicator->getDownloadManager()->getProducts()[0]->getState() !=
           DownloadedProduct::kDownloading;
  }));
}

} // namespace
