// When the program ends: the shutdown level asked for against the highest
// level of the live tasks, decided on the main thread.
#include <thread>

#include "app_fixture.h"
#include "tavro/platform/thread.h"

namespace apptest {
namespace {

// A task's handle released on another thread (as an update check ends on
// its worker) ends the program, and the decision is taken on the main
// thread.
TEST_F(AppTest, HandleReleasedOnAWorkerEndsTheProgramOnTheMainThread) {
  registerProfile(u"TAVRO", u"TAVRO");
  ASSERT_TRUE(start("--action=check-updates --update-check-feedback-mode=non-invasive"));
  TrackedTaskHandle handle = app().getTaskTracker()->track(5);
  backend().finishCheck(checkResult(4));
  EXPECT_EQ(runUntil([&] { return !backend().isChecking(); }), kPredicateHeld);
  EXPECT_EQ(highestLevel(), 5) << "the test's own task is left";

  const std::uint32_t mainThread = platform::thread_current_id();
  std::vector<std::uint32_t> decidedOn;
  app().getTaskTracker()->highestLevelLowered.connect(
      [&] { decidedOn.push_back(platform::thread_current_id()); });
  std::uint32_t releasedOn = 0;
  std::thread([&] {
    releasedOn = platform::thread_current_id();
    handle.reset();
  }).join();
  EXPECT_NE(releasedOn, mainThread);
  EXPECT_EQ(highestLevel(), 0);
  EXPECT_EQ(runUntil(), 0) << "the program ends";
  EXPECT_EQ(decidedOn, std::vector<std::uint32_t>{mainThread});
  EXPECT_EQ(products_->installMutexClosed, 1);
}

// Closing the main window of a full start leaves the program running while
// the icon shows; hiding the icon then ends it.
TEST_F(AppTest, ClosingTheWindowThenHidingTheIcon) {
  ASSERT_TRUE(start());
  EXPECT_EQ(highestLevel(), 7);
  ui().closeForm();
  EXPECT_EQ(highestLevel(), 7) << "the window's task goes with the posted release";
  EXPECT_EQ(runUntil([&] { return highestLevel() == 5; }), kPredicateHeld) << "and the program stays";
  tray().setIconWanted(false);
  EXPECT_EQ(runUntil(), 0);
}

// A running check keeps a program without forms alive, unless quit was
// asked for; quitting closes every profile's forms.
TEST_F(AppTest, QuitEndsWhateverIsOpen) {
  registerProfile(u"V", u"I");
  ASSERT_TRUE(start());
  app().executeCommandLine(u"p --action=check-updates --vendor=V --integration=I");
  const std::u16string key = makeProfileKey(u"V", u"I");
  app().showUpdates(u"V", u"I");
  ASSERT_EQ(ui(key).currentForm(), HeadlessUIManager::Form::PilothubForm);
  ui().closeForm();
  tray().setIconWanted(false);
  EXPECT_EQ(runUntil([&] { return highestLevel() == 7; }), kPredicateHeld);
  EXPECT_TRUE(backend(key).isChecking());
  app().executeCommandLine(u"p --action=quit");
  EXPECT_EQ(runUntil(), 0);
  EXPECT_EQ(ui(key).currentForm(), HeadlessUIManager::Form::None);
  EXPECT_EQ(ui(key).calls().back(), "closeAll");
  EXPECT_EQ(ui().calls().back(), "closeAll");
}

// A resident start requested to shut down at level 5 goes once nothing
// above 5 is open.
TEST_F(AppTest, ShutdownLevelsBelowSeven) {
  ASSERT_TRUE(start("--action=run-stealth"));
  app().onTrayCommand(12000);
  app().requestShutdown(5);
  EXPECT_EQ(app().shutdownLevel(), 5);
  app().requestShutdown(3);
  EXPECT_EQ(app().shutdownLevel(), 5) << "the level only rises";
  EXPECT_EQ(runUntil([&] { return highestLevel() == 7; }), kPredicateHeld) << "a form holds it";
  ui().closeForm();
  EXPECT_EQ(runUntil(), 0) << "the resident task alone does not";
}

} // namespace
} // namespace apptest
