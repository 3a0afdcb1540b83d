// Commands of the program's own command line and of later starts.
#include <algorithm>

#include "app_fixture.h"
#include "tavro/common/command_line.h"
#include "tavro/common/xml_object_reader.h"
#include "tavro/testsupport/link_recorder.h"

namespace apptest {
namespace {

// What the start command left: the program's result and what stands.
TEST_F(AppTest, StartCommands) {
  // False and True give the value start() must return; Fails means start() must throw
  // ApplicationRunException instead, and that row's state checks are skipped.
  enum Result { False, True, Fails };
  // One start: the default profile's kind, the options, and what must stand afterwards. Per the
  // rows, "Tavro" with no options shows the full form at level 7, "Oska" shows only the icon at
  // level 5, and "Acme" runs nothing at level 0.
  struct Case {
    const char16_t *profile; // the default profile's "Profile" value
    const char *options;
    Result result;
    bool icon;
    // The form the headless UI shows after the start; None wherever the start opens no form.
    HeadlessUIManager::Form form;
    std::int32_t level; // the highest live level after the start
    const char *why;
  } cases[] = {
      {u"Tavro", "", True, true, HeadlessUIManager::Form::PilothubForm, 7, "kind 0 runs full"},
      {u"Oska", "", True, true, HeadlessUIManager::Form::None, 5, "kind 2: the icon only"},
      {u"Acme", "", False, false, HeadlessUIManager::Form::None, 0, "kind 1 runs nothing"},
      {u"Tavro", "--action=run-silent", True, true, HeadlessUIManager::Form::None, 5, "the icon"},
      {u"Acme", "--action=run-silent", False, false, HeadlessUIManager::Form::None, 0,
       "not offered to kind 1"},
      {u"Acme", "--action=run-full --foo=1", False, false, HeadlessUIManager::Form::None, 0,
       "not offered, so no option is checked"},
      {u"Tavro", "--action=run-stealth", True, false, HeadlessUIManager::Form::None, 5, "resident, no icon"},
      {u"Tavro", "--action=Run-Full", False, false, HeadlessUIManager::Form::None, 0, "actions are exact"},
      {u"Tavro", "--action=none --foo=1", False, false, HeadlessUIManager::Form::None, 0,
       "none checks nothing"},
      {u"Tavro", "/ACTION=quit", False, false, HeadlessUIManager::Form::None, 0, "quit; any option form"},
      {u"Tavro", "--action=run-full --foo=1", Fails, false, HeadlessUIManager::Form::None, 0,
       "an unread option"},
      {u"Tavro", "--action=run-stealth --vendor=x", Fails, false, HeadlessUIManager::Form::None, 0,
       "only check-updates reads a vendor"},
      {u"Tavro", "--action=check-updates --vendor=Nobody --integration=Here", False, false,
       HeadlessUIManager::Form::None, 0, "an unregistered profile is not checked"},
      {u"Tavro", "--action=check-updates --update-check-feedback-mode=loud", Fails, false,
       HeadlessUIManager::Form::None, 0, "a bad mode"},
      {u"Tavro", "--=x", Fails, false, HeadlessUIManager::Form::None, 0,
       "a command line that does not parse"},
  };
  // The profile is written before each start, so each row runs under its own kind.
  for (const Case &c : cases) {
    // Every expectation that fails in this pass carries the options and the row's reason.
    SCOPED_TRACE(std::string(c.options) + ": " + c.why);
    setMachineString(registry::kManagerKey, u"Profile", c.profile);
    if (c.result == Fails) {
      // The failure carries its reason, for the message on standard error.
      try {
        // Any return from start(), true or false, fails a Fails row, so the result is not looked
        // at.
        start(c.options);
        ADD_FAILURE() << "started";
      } catch (const ApplicationRunException &e) {
        // The reason must not be empty, because it becomes the message on standard error.
        EXPECT_FALSE(e.reason().empty());
      }
      // A thrown start leaves no result, icon or level to compare, so the state checks are
      // skipped.
      continue;
    }
    // For example, "--action=run-stealth" under Tavro returns true with no icon, no form and level
    // 5, while "--action=Run-Full" returns false because action names are compared exactly.
    EXPECT_EQ(start(c.options), c.result == True);
    EXPECT_EQ(tray().isIconShown(), c.icon);
    EXPECT_EQ(ui().currentForm(), c.form);
    // The rows expect 7 with the full form, 5 when the program only stays resident, and 0 when
    // nothing runs.
    EXPECT_EQ(highestLevel(), c.level);
  }
}

// A quit on the very first start returns false and shuts down at level 7. The install mutex is
// never made, so start-up stops before that step.
TEST_F(AppTest, QuitAtTheFirstStartEndsAtOnce) {
  EXPECT_FALSE(start("--action=quit"));
  EXPECT_EQ(app().shutdownLevel(), 7);
  EXPECT_EQ(products_->installMutexCreated, 0) << "start-up stopped at the command";
}

// The options of "show-baloon": the balloon queued, or the error raised
// (and nothing queued). Empty values cannot pass the command-line parser;
// the nodes here carry them anyway.
TEST_F(AppTest, ShowBalloonOptions) {
  // The balloon commands need a running resident program; run-stealth gives one with no icon, so
  // the queue starts empty.
  ASSERT_TRUE(start("--action=run-stealth"));
  using Options = std::vector<std::pair<const char16_t *, const char16_t *>>;
  // Builds the node the command-line parser would otherwise produce: the action is always
  // show-baloon, and each given pair is set as a property. This is how empty values get through.
  auto command = [](const Options &options) {
    XmlObjectPtr node = XmlObject::create(u"CommandLine");
    node->setProperty(u"action", u"show-baloon");
    for (const auto &[name, value] : options)
      node->setProperty(name, value);
    return node;
  };
  // Finishes each queued balloon unclicked until none is left. Clearing before every case makes
  // the size check below count only that case's balloon.
  auto clearTray = [&] {
    while (!tray().queue().empty())
      tray().finishBalloon(false);
  };
  // The translated "Common.Tavro" text is the title expected whenever a case gives no
  // baloon-title.
  const std::u16string common = translate(u"Common.Tavro", u"");
  // A command that must queue exactly one balloon. Per the rows, no icon option gives kind 1,
  // "none" 0, "information" 2, "warning" 3 and "error" 4.
  struct Shown {
    Options options;
    std::u16string title;
    const char16_t *text;
    std::int32_t icon;
  } shown[] = {
      {{{u"baloon-text", u"Hi"}}, common, u"Hi", 1},
      {{{u"baloon-text", u"Two words"}, {u"baloon-title", u"T"}, {u"baloon-icon", u"error"}},
       u"T",
       u"Two words",
       4},
      {{{u"baloon-text", u"a"}, {u"baloon-icon", u"none"}}, common, u"a", 0},
      {{{u"baloon-text", u"b"}, {u"baloon-icon", u"information"}}, common, u"b", 2},
      {{{u"baloon-text", u"c"}, {u"baloon-icon", u"warning"}, {u"baloon-click-action", u"none"}},
       common,
       u"c",
       3},
      {{{u"baloon-text", u"d"},
        {u"baloon-click-action", u"navigate"},
        {u"baloon-click-link", u"https://x.example/"}},
       common,
       u"d",
       1},
  };
  for (const Shown &c : shown) {
    SCOPED_TRACE(utf8(c.text));
    clearTray();
    XmlObjectReader reader(command(c.options));
    // Each accepted command returns true and queues its balloon at once.
    EXPECT_TRUE(app().executeCommand(reader));
    ASSERT_EQ(tray().queue().size(), 1u);
    const TrayBaloon &b = *tray().queue().front();
    EXPECT_EQ(b.title, c.title);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.iconKind, c.icon);
    // Every shown case expects 15 seconds and no message box, whatever its options.
    EXPECT_EQ(b.displaySeconds, 15);
    EXPECT_FALSE(b.alsoMessageBox);
  }
  // A command that must throw XmlObjectException with this object code. Per the rows: an empty
  // title or text is refused; a missing text gives PropertyNotFound; icon names are case-sensitive
  // ("Error" is refused); navigate with an empty link and an unknown click action are refused; a
  // link without the navigate action is left unread, giving PartialRead.
  struct Refused {
    Options options;
    const char *error;
    const char16_t *detail; // null: not checked
  } refused[] = {
      {{{u"baloon-text", u"x"}, {u"baloon-title", u""}}, "InvalidBaloonTitle", u"baloon-title"},
      {{{u"baloon-text", u""}}, "InvalidBaloonText", u"baloon-text"},
      {{{u"baloon-title", u"T"}}, "PropertyNotFound", u"baloon-text"},
      {{{u"baloon-text", u"x"}, {u"baloon-icon", u"bogus"}}, "InvalidBaloonIcon", u"baloon-icon"},
      {{{u"baloon-text", u"x"}, {u"baloon-icon", u"Error"}}, "InvalidBaloonIcon", u"baloon-icon"},
      {{{u"baloon-text", u"x"}, {u"baloon-click-action", u"navigate"}, {u"baloon-click-link", u""}},
       "InvalidBaloonClickLink",
       u"baloon-click-link"},
      {{{u"baloon-text", u"x"}, {u"baloon-click-action", u"open"}},
       "InvalidBaloonClickAction",
       u"baloon-click-action"},
      {{{u"baloon-text", u"x"}, {u"baloon-click-link", u"https://x.example/"}}, "PartialRead", nullptr},
  };
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.error);
    clearTray();
    XmlObjectReader reader(command(c.options));
    try {
      // The return value is ignored here; only the exception counts.
      app().executeCommand(reader);
      ADD_FAILURE() << "no error";
    } catch (const XmlObjectException &e) {
      EXPECT_EQ(e.objectCode(), c.error);
      if (c.detail != nullptr) {
        EXPECT_EQ(e.detail(), c.detail);
      }
    }
    // The tray was cleared before this case, so any balloon left here came from the refused
    // command.
    EXPECT_TRUE(tray().queue().empty()) << "nothing is queued after an error";
  }
}

// A clicked "navigate" balloon opens its link (the brand's "Links.Tavro" when
// none is given) on a thread of its own; a link that is no web link is
// dropped; an unclicked balloon opens nothing.
TEST_F(AppTest, NavigateBalloonsOpenWebLinksWhenClicked) {
  // "file" is passed to the recorder as well, so the file link that goes missing from the result
  // below is dropped by the program itself.
  testsupport::LinkRecorder opened({"http", "https", "file"});
  setMachineString(registry::kManagerKey, u"Profile", u"Oska");
  ASSERT_TRUE(start("--action=run-stealth"));
  // executeCommandLine takes a whole command line, so each one starts with the program word "p".
  app().executeCommandLine(u"p --action=show-baloon --baloon-text=1 --baloon-click-action=navigate");
  app().executeCommandLine(u"p --action=show-baloon --baloon-text=2 --baloon-click-action=navigate "
                           u"--baloon-click-link=file:///etc/passwd");
  app().executeCommandLine(u"p --action=show-baloon --baloon-text=3 --baloon-click-action=navigate "
                           u"--baloon-click-link=https://three.example/");
  app().executeCommandLine(u"p --action=show-baloon --baloon-text=4 --baloon-click-action=navigate "
                           u"--baloon-click-link=https://four.example/");
  // All four are queued, the file link included: that link is not refused when the balloon is
  // queued.
  ASSERT_EQ(tray().queue().size(), 4u);
  // Front to back: 1 is clicked and opens the default link, 2 is clicked but its file link is
  // dropped, 3 is not clicked and opens nothing, 4 is clicked and opens four.example.
  tray().finishBalloon(true);
  tray().finishBalloon(true);
  tray().finishBalloon(false);
  tray().finishBalloon(true);
  // Links open on threads of their own, so the test runs the loop until two are recorded instead
  // of checking at once.
  EXPECT_EQ(runUntil([&] { return opened.links().size() == 2; }), kPredicateHeld);
  std::vector<std::string> urls = opened.links();
  // Sorted because the two opening threads may finish in either order.
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"https://four.example/", "https://www.oska.example/"}));
}

TEST_F(AppTest, AUdoneTellsThatUpdatesWereInstalled) {
  // The start returns true: the program stays up to show the message.
  ASSERT_TRUE(start("--action=AUdone"));
  ASSERT_EQ(tray().queue().size(), 1u);
  const TrayBaloon &b = *tray().queue().front();
  EXPECT_EQ(b.title, translate(u"Tray.Tooltip", u""));
  EXPECT_EQ(b.text, translate(u"ProductUpdatesForm.UpdateStatus.Done", u""));
  // Kind 2 is the same kind that the "information" icon option gives.
  EXPECT_EQ(b.iconKind, 2);
  EXPECT_EQ(highestLevel(), 5) << "the icon stays while the message shows";
  // With no predicate, runUntil returns 0 once the program ends, here after the balloon is done.
  EXPECT_EQ(runUntil(), 0) << "then the program ends";
}

// Later starts' commands: failures change nothing and raise nothing; the
// hand-over's terminating NUL and other roles are handled.
TEST_F(AppTest, ForwardedCommands) {
  ASSERT_TRUE(start("--action=run-stealth"));
  // Each of these fails in its own way: a bad icon, a vendor that run-silent does not read, a line
  // that does not parse, and an unregistered vendor. A forwarded failure must not throw out of
  // executeCommandLine, and it queues nothing and shows no icon.
  for (const char16_t *text :
       {u"p --action=show-baloon --baloon-text=x --baloon-icon=bogus", u"p --action=run-silent --vendor=v",
        u"p --=x", u"p --action=check-updates --vendor=Nobody"}) {
    app().executeCommandLine(text);
    EXPECT_TRUE(tray().queue().empty()) << utf8(text);
    EXPECT_FALSE(tray().isIconShown()) << utf8(text);
  }
  // The one backend is the default profile's, so the unregistered vendor's check-updates made no
  // profile.
  EXPECT_EQ(products_->backends.size(), 1u) << "no profile was made";

  const std::u16string silent = u"p --action=run-silent";
  // The byte length is the UTF-16 character count times 2. Role 1000 is not one this program
  // handles, so the command inside it must be ignored.
  app().onCopyData(static_cast<CopyDataRole>(1000), MemoryView(silent.c_str(), silent.size() * 2));
  EXPECT_FALSE(tray().isIconShown()) << "the launcher's role is not ours";
  // This length counts the terminating NUL, (size + 1) * 2; the command must still parse and show
  // the icon.
  app().onCopyData(CopyDataRole::CommandLine, MemoryView(silent.c_str(), (silent.size() + 1) * 2));
  EXPECT_TRUE(tray().isIconShown());

  // The slash form with an upper-case name is accepted, as in the start cases.
  const std::u16string quit = u"p /ACTION=quit";
  app().onCopyData(CopyDataRole::CommandLine, MemoryView(quit.c_str(), (quit.size() + 1) * 2));
  // runUntil returns 0 only because the quit ends the program while the icon is still showing.
  EXPECT_EQ(runUntil(), 0) << "a forwarded quit ends the program, icon and all";
}

// "check-updates" for a registered vendor: the profile is made, checked in
// the command's mode, the result presented, and then the program ends.
TEST_F(AppTest, CheckUpdatesCommand) {
  // Registers Acme/Demo and gives that profile its own Profile value, Acme, whose texts appear in
  // the balloon checked below.
  registerProfile(u"Acme", u"Demo");
  setMachineString(registry::kManagerKey, u"Profile-Acme-Demo", u"Acme");
  ASSERT_TRUE(start("--action=check-updates --vendor=Acme --integration=Demo"));
  // The same key selects the profile, its backend and its tray in the calls below.
  const std::u16string key = makeProfileKey(u"Acme", u"Demo");
  ASSERT_TRUE(app().hasProfile(key));
  // With no feedback-mode option the check runs in mode 2; compare mode 1 for non-invasive in the
  // next test.
  EXPECT_EQ(backend(key).checks, std::vector<std::int32_t>{2});
  // The default profile, keyed by the empty string, must not check at all.
  EXPECT_TRUE(backend(u"").checks.empty());
  // The result finished here is the one the balloon below reports as "cannot connect".
  backend(key).finishCheck(checkResult(1));
  // The level stays 5 after the check is finished, because the command still holds its own reason
  // to run.
  EXPECT_EQ(highestLevel(), 5) << "the command's own reason outlives the check";
  EXPECT_EQ(runUntil(), 0);
  // The call log, not a poll of the queue: a loaded machine may show and
  // time out the balloon between two polls.
  const std::vector<std::string> &calls = tray(key).calls();
  ASSERT_FALSE(calls.empty());
  // The first call queues an icon of kind 3 with the title ACME and the vendor's text.
  EXPECT_EQ(calls.front(), "queueBalloon 3 ACME \"Acme cannot connect\" \"\"") << "the vendor profile's own texts";
  // "finishBalloon 0" means the balloon was finished unclicked before the loop ended.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "finishBalloon 0"), calls.end())
      << "the balloon was shown out before the program ended";
}

TEST_F(AppTest, NonInvasiveCheckUpdatesCommandOfTheDefaultProfile) {
  // There is no --vendor option, so the check goes to the default profile's backend, keyed by the
  // empty string.
  registerProfile(u"TAVRO", u"TAVRO");
  ASSERT_TRUE(start("--action=check-updates --update-check-feedback-mode=non-invasive"));
  // Mode 1 is what non-invasive maps to; the plain command gives 2.
  EXPECT_EQ(backend(u"").checks, std::vector<std::int32_t>{1});
  backend(u"").finishCheck(checkResult(1));
  EXPECT_EQ(runUntil(), 0) << "an automatic-style failure shows nothing and ends";
  // rfind with position 0 is a prefix test, so this counts every queueBalloon call; none may
  // occur.
  EXPECT_EQ(std::count_if(tray().calls().begin(), tray().calls().end(),
                          [](const std::string &call) { return call.rfind("queueBalloon", 0) == 0; }),
            0);
}

} // namespace
} // namespace apptest
