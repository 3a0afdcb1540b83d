// The form manager: one form per profile, brought forward when shown again,
// rebuilt on a language change, closed at quit, and the level-7 task held
// until the closed form's release has run on the main loop.
#include <QWidget>
#include <cstdlib>

#include "tavro/app/task_tracker.h"
#include "tavro/testsupport/fontconfig_leaks.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

// The updates dialog as the form manager sees it; its window is a plain
// widget.
class FakeUpdatesForm : public QWidget, public UpdatesForm {
public:
  explicit FakeUpdatesForm(std::u16string profileKey) : UpdatesForm(std::move(profileKey)) {}
  void destroyWindow() override {
    if (gone)
      return;
    gone = true;
    hide();
    notifyClosed();
  }
  QWidget *formWindow() override { return this; }
  bool gone = false;
};

class FormManager : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    start();
    ui().setUpdatesFormMaker([this](const std::u16string &key) {
      auto form = std::make_shared<FakeUpdatesForm>(key);
      form->show();
      updatesForm = form;
      return form;
    });
  }
  std::int32_t highestLevel() { return app().getTaskTracker()->getHighestLevel(); }
  // A marker on the page's root: a reloaded page has none.
  void markPage() { form().page().root().setAttribute(u"marked", u"1"); }
  bool pageMarked() { return form().page().root().attribute(u"marked").has_value(); }

  std::weak_ptr<FakeUpdatesForm> updatesForm;
};

TEST_F(FormManager, ShowingTheOpenMainWindowBringsItForward) {
  PilothubForm &shown = openForm();
  TrackedTaskHandle task = ui().uiTask();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(highestLevel(), 7) << "an open form holds level 7 over the resident start's 5";
  shown.showMinimized();
  ASSERT_TRUE(shown.isMinimized());

  EXPECT_EQ(ui().openPilothubForm(u""), &shown) << "no second window";
  EXPECT_FALSE(shown.isMinimized());
  EXPECT_TRUE(shown.isVisible());
  EXPECT_EQ(ui().uiTask(), task) << "the task is not renewed";
}

TEST_F(FormManager, ClosingTheFormEndsTheTaskOnlyOnceTheReleaseHasRun) {
  PilothubForm &shown = openForm();
  click("closeButton");
  EXPECT_TRUE(shown.isWindowDestroyed());
  EXPECT_EQ(ui().getPilothubForm(), nullptr) << "no longer current";
  EXPECT_EQ(highestLevel(), 7) << "held until the posted release runs";
  settle();
  EXPECT_EQ(ui().uiTask(), nullptr);
  EXPECT_EQ(highestLevel(), 5) << "the resident start's level is left";
}

TEST_F(FormManager, LanguageChangeReloadsTheMainWindowOnly) {
  openForm();
  markPage();
  ui().setLanguage(1033);
  EXPECT_TRUE(pageMarked()) << "the language already applied: nothing happens";

  ui().setLanguage(1031);
  EXPECT_FALSE(pageMarked()) << "the page was loaded again";
  EXPECT_EQ(ui().language(), 1031);

  bool created = false;
  ASSERT_NE(ui().openProductUpdatesForm(u"", &created), nullptr);
  EXPECT_TRUE(created);
  std::shared_ptr<FakeUpdatesForm> dialog = updatesForm.lock();
  ASSERT_NE(dialog, nullptr);
  ui().setLanguage(1033);
  EXPECT_FALSE(dialog->gone) << "the updates dialog is not reloadable and stays as it is";
  EXPECT_EQ(ui().getProductUpdatesForm(), dialog.get());
}

// Showing one kind of form while the other is current closes the current
// one first: its object stays until its release, then goes.
TEST_F(FormManager, AFormOfTheOtherKindClosesTheCurrentOne) {
  PilothubForm &main = openForm();
  bool created = false;
  UpdatesForm *dialog = ui().openProductUpdatesForm(u"", &created);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(created);
  EXPECT_TRUE(main.isWindowDestroyed());
  EXPECT_EQ(ui().getPilothubForm(), nullptr);

  EXPECT_EQ(ui().openProductUpdatesForm(u"", &created), dialog);
  EXPECT_FALSE(created) << "the open dialog is brought forward";

  TrackedTaskHandle task = ui().uiTask();
  PilothubForm *again = ui().openPilothubForm(u"");
  ASSERT_NE(again, nullptr);
  std::shared_ptr<FakeUpdatesForm> old = updatesForm.lock();
  ASSERT_NE(old, nullptr) << "kept until its release";
  EXPECT_TRUE(old->gone);
  old.reset();
  settle();
  EXPECT_TRUE(updatesForm.expired()) << "released on the main loop";
  EXPECT_NE(ui().uiTask(), nullptr) << "a form is open: the task stays";
  EXPECT_EQ(highestLevel(), 7);
}

TEST_F(FormManager, AuxiliaryWindowsAndStaleNotices) {
  openForm();
  QWidget extra;
  extra.show();
  QPointer<QWidget> handle(&extra);
  ui().addWindow(&handle);

  QPointer<QWidget> unknown;
  TrackedTaskHandle task = ui().uiTask();
  ui().removeWindow(&unknown);
  EXPECT_EQ(ui().uiTask(), task) << "a window not in the list changes nothing";

  // A language change destroys the windows and clears their pointers; the
  // objects stay their owners'.
  ui().setLanguage(1031);
  EXPECT_TRUE(handle.isNull());
  EXPECT_FALSE(extra.isVisible());

  // The closed form's release leaves the task while a window is listed.
  click("closeButton");
  settle();
  EXPECT_NE(ui().uiTask(), nullptr) << "the auxiliary window is still listed";
  ui().removeWindow(&handle);
  EXPECT_EQ(ui().uiTask(), nullptr) << "nothing is left open";
}

TEST_F(FormManager, ANoticeFromAFormThatIsNotCurrentIsIgnored) {
  PilothubForm &main = openForm();
  bool created = false;
  ui().openProductUpdatesForm(u"", &created);
  UpdatesForm *dialog = ui().getProductUpdatesForm();
  ASSERT_NE(dialog, nullptr);
  // The old main window (alive until its release) reports its end again.
  ui().onFormClosed(&main);
  EXPECT_EQ(ui().getProductUpdatesForm(), dialog);
  settle();
  EXPECT_EQ(ui().getProductUpdatesForm(), dialog);
  EXPECT_NE(ui().uiTask(), nullptr);
}

TEST_F(FormManager, CloseAllClosesTheFormAndTheReleaseEndsTheTask) {
  PilothubForm &main = openForm();
  ui().closeAll();
  EXPECT_TRUE(main.isWindowDestroyed());
  EXPECT_FALSE(main.isVisible());
  EXPECT_EQ(ui().getPilothubForm(), nullptr);
  EXPECT_EQ(highestLevel(), 7) << "the task goes with the release";
  settle();
  EXPECT_EQ(highestLevel(), 5);
}

// The real form manager writes the headless one's trace lines.
TEST_F(FormManager, TracesItsCallsAsTheHeadlessOne) {
  testsupport::TempDir dir;
  std::string trace = dir.file("trace");
  ::setenv("TAVRO_UI_TRACE", trace.c_str(), 1);
  ui().showPilothubForm(u"");
  ui().selectPanel(3);
  ui().refreshAll();
  ui().setLanguage(1031);
  ui().closeAll();
  ::unsetenv("TAVRO_UI_TRACE");
  EXPECT_EQ(testsupport::read_file(trace), "ui \"\" showPilothubForm \"\"\n"
                                           "ui \"\" selectPanel 3\n"
                                           "ui \"\" refreshAll\n"
                                           "ui \"\" setLanguage 1031\n"
                                           "ui \"\" closeAll\n");
}

TEST(Window, RestoreAndActivate) {
  testsupport::testApplication();
  restoreAndActivateWindow(nullptr);
  QWidget window;
  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  restoreAndActivateWindow(&window);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
  QWidget hidden;
  restoreAndActivateWindow(&hidden);
  EXPECT_TRUE(hidden.isVisible());
}

} // namespace
} // namespace uitest
