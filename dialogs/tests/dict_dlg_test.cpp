// The settings dialog on a temporary hive with the fixture voice: loading
// and applying each page, the rule and PLS editing, the failures it lists,
// and a rule heard through the voice after Apply.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "dialog_fixture.h"
#include "dict_dlg.h"
#include "hosting.h"
#include "own_voice.h"
#include "tavro/sapi/lexicon_text.h"
#include "tavro/sdk/session.h"

namespace {

using namespace dialogtest;
using testsupport::read_file;
using testsupport::write_file;

// A user-lexicon line of a word rule.
std::string wordLine(const std::u16string &word, const std::u16string &replacement) {
  // Each half of the rule's pair is converted from UTF-16 to UTF-8, joined by one space and ended
  // with a newline, so the result can be concatenated into a lexicon file or searched for in a
  // saved one.
  LexiconEntry entry = makeSimpleRule(word, replacement);
  return platform::utf16_to_utf8(entry.first) + " " + platform::utf16_to_utf8(entry.second) + "\n";
}

// What a drag inside the list ends with: a drop on it. (Qt hands a drop only
// to the target of a drag it runs itself, so the test calls the handler.)
void dropOn(QPLSListCtrl *list) {
  // Deriving from the list lets the test name its protected dropEvent; the member pointer taken
  // here is then called on the real list object, so the list's own override runs.
  struct Access : QPLSListCtrl {
    static auto handler() { return &Access::dropEvent; }
  };
  // The drop carries no payload: the test reorders the items itself before calling this, so the
  // handler only reacts to the order the list already has.
  QMimeData nothing;
  // A move at a point inside the list with the left button, the shape of an internal drag's end.
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &nothing, Qt::LeftButton, Qt::NoModifier);
  (list->*Access::handler())(&drop);
}

// Slots of the engine's table that a test holds or breaks: slot 11 waits
// while `holding`; slot 10 fails as a write to a folder that is not there.
struct TableSlots {
  // The engine's original table, so the replacement slots below can forward to the real load and
  // save after holding or redirecting them.
  static inline SdkApi real{};
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  // While true, heldLoad blocks; hold sets it and release clears it.
  static inline bool holding = false;
  // Set by heldLoad once the loader is inside the slot; hold clears it, so waitEntered waits for a
  // fresh entry and not an old one.
  static inline bool entered = false;

  // Marks the entry and wakes waitEntered, then blocks until release. The lock is dropped before
  // the real load runs, so the main thread can take it again while the load proceeds.
  static int heldLoad(VoiceHandle *voice, const char *source) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [] { return !holding; });
    }
    return real.userlex_load(voice, source);
  }
  // Ignores the path the dialog asks for and saves to a folder that does not exist, so the real
  // save fails with its own error text while the filter is passed on unchanged.
  static int failingSave(VoiceHandle *voice, const char *, const char *filter) {
    return real.userlex_save(voice, "/nonexistent-folder/user.lex", filter);
  }
  // Does not notify: heldLoad only has to see the flag when it arrives later.
  static void hold() {
    std::lock_guard<std::mutex> lock(mutex);
    holding = true;
    entered = false;
  }
  static void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return entered; });
  }
  // notify_all wakes heldLoad, which may be blocked in wait, so the load it holds continues.
  static void release() {
    std::lock_guard<std::mutex> lock(mutex);
    holding = false;
    changed.notify_all();
  }
};

// The fixture supplies the engine table api, the settings object, the temporary hive and the file
// paths these tests use.
class Dialog : public DialogTest {
protected:
  // Each dialog gets a fixed version string (the About test looks for it in the label) and a null
  // parent, and is shown so that visibility and focus checks hold.
  std::unique_ptr<CDictDlg> open(int page, std::uint32_t language = 1033) {
    auto dlg =
        std::make_unique<CDictDlg>(page, &api, &settings, "SAPI5 1.6.39 (Apr 18 2012)", language, nullptr);
    dlg->show();
    return dlg;
  }
  // Opens on the Lexicon page and waits until its rules are shown.
  std::unique_ptr<CDictDlg> openLexicon() {
    std::unique_ptr<CDictDlg> dlg = open(CDictDlg::kLexiconPage);
    // Page loads can finish on another thread; waitUntil polls until the dialog reports no pending
    // load, and the EXPECT records a timeout without stopping the test.
    EXPECT_TRUE(waitUntil([&] { return !dlg->loadPending(); }));
    return dlg;
  }

  // Looks the widget up by object name; a miss is recorded with the name, and the null pointer is
  // returned to the caller.
  template <class T> static T *child(CDictDlg &dlg, const char *name) {
    T *widget = dlg.findChild<T *>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QPushButton *button(CDictDlg &dlg, const char *name) { return child<QPushButton>(dlg, name); }

  // The first column of a rule view, as shown.
  static QStringList shown(CDictDlg &dlg, const char *view, int column = 0) {
    // Rows are read through the view's model, whose order follows the view's sorting (the sort
    // test reads column 1 in To order); a view without a model gives an empty list.
    QStringList out;
    QAbstractItemModel *model = child<QDictView>(dlg, view)->model();
    for (int row = 0; model != nullptr && row < model->rowCount(); ++row)
      out << model->index(row, column).data().toString();
    return out;
  }

  static void type(CDictDlg &dlg, const char *edit, const QString &text) {
    // setText emits textChanged, so the dialog updates its buttons as if the user had typed,
    // without any key events.
    child<QLineEdit>(dlg, edit)->setText(text);
  }

  // Selects one row of a rule view, both columns.
  static void selectRow(CDictDlg &dlg, const char *view, int row) {
    QDictView *v = child<QDictView>(dlg, view);
    // setCurrentIndex moves the current row that fills the edits; the explicit Rows selection then
    // makes sure both columns are selected, whatever the view's selection behaviour.
    v->setCurrentIndex(v->model()->index(row, 0));
    v->selectionModel()->select(v->model()->index(row, 0),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  static QTreeWidgetItem *skipBox(CDictDlg &dlg, int k) {
    // The seven check boxes hang under the single top-level item; box k stands for bit k+1 of
    // SkipChars, so box 0 is 0x2 and box 6 is 0x80.
    return child<QTreeWidget>(dlg, "c_twSkipChars")->topLevelItem(0)->child(k);
  }
};

TEST_F(Dialog, ShowsTheShippedLexiconUntilTheUserHasACopy) {
  // A plain text without boundaries ("a b") is a word rule too.
  write_file(shippedLexicon(), "#& encoding=UTF-8\n" + wordLine(u"Zeta", u"zeta") + wordLine(u"alpha", u"a") +
                                   "colou?r color\n" + wordLine(u"Beta", u"b") + "\"a b\" ab\n[ck]at cat\n");
  // No user copy exists yet, so the rules come from the shipped lexicon.
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  // "a b" sorts first: the comparison ignores case, so "alpha" comes before "Beta" and "Zeta"
  // comes last.
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"),
            QStringList({"a b", "alpha", "Beta", "Zeta"}));                        // case ignored
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsAdv"), QStringList({"colou?r", "[ck]at"})); // file order
  // The wait cursor shown during the load must be taken down once the rules are shown.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The first row of each list is current and fills the edits.
  EXPECT_EQ(child<QLineEdit>(*dlg, "c_leFromSimple")->text(), "a b");
  EXPECT_EQ(child<QLineEdit>(*dlg, "c_leToAdv")->text(), "color");
  // The first dialog is destroyed before the user copy is written, so the second load sees the
  // copy.
  dlg.reset();

  // Once a user copy exists, it alone is shown and the shipped rules are not merged into it.
  fs::create_directories(fs::path(userCopy()).parent_path());
  write_file(userCopy(), wordLine(u"mine", u"yours"));
  dlg = openLexicon();
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"), QStringList({"mine"}));
  EXPECT_TRUE(shown(*dlg, "c_tvExceptionsAdv").isEmpty());
  // An empty list has no current row and fills nothing.
  EXPECT_FALSE(child<QDictView>(*dlg, "c_tvExceptionsAdv")->currentIndex().isValid());
  EXPECT_TRUE(child<QLineEdit>(*dlg, "c_leFromAdv")->text().isEmpty());
}

// Loading never shows a box: broken input results in fewer or no rules, not a message.
TEST_F(Dialog, LoadingShowsWhatItCanAndSaysNothing) {
  struct Case {
    const char *why;
    const char *lexicon; // null: no file
    bool badLibrary;
    QStringList words;
  } cases[] = {
      {"bad lines are dropped",
       "one\n"
       "x\tAlpha a\n"
       "a b c\n",
       false,
       {}},
      {"no lexicon file is an empty lexicon", nullptr, false, {}},
      {"a voice library that does not load shows empty lists", "x y\n", true, {}},
  };
  for (const Case &c : cases) {
    // Each case starts without a shipped file; only a case with text writes one.
    fs::remove(shippedLexicon());
    if (c.lexicon != nullptr)
      write_file(shippedLexicon(), wordLine(u"good", u"fine") + c.lexicon);
    // The voice's library value is switched for each case; a library path that does not exist
    // stands for a voice that cannot be loaded.
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "VoiceLib64",
              c.badLibrary ? voices + "/missing.so" : voices + "/libvoice_en_us_brena.so");
    // Answers any message box with Ok and records it, so an empty record proves no box appeared
    // during the load.
    MessageBoxAnswerer answer(QMessageBox::Ok);
    std::unique_ptr<CDictDlg> dlg = openLexicon();
    // "good" is expected only when a file exists and the library loads; the missing-library case
    // shows nothing even though its file has a valid line.
    QStringList words = c.lexicon != nullptr && !c.badLibrary ? QStringList({"good"}) : QStringList();
    EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"), words) << c.why;
    EXPECT_TRUE(answer.boxes.empty()) << c.why;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.why;
  }
}

TEST_F(Dialog, ApplyAfterAFailedLoadWritesTheValuesButNoRules) {
  write_file(shippedLexicon(), wordLine(u"good", u"fine"));
  setString(kHkeyLocalMachine, sapitest::kVoiceKey, "VoiceLib64", voices + "/missing.so");
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  // Box 0 is bit 1, so the value below is 0x2.
  skipBox(*dlg, 0)->setCheckState(0, Qt::Checked);
  MessageBoxAnswerer answer(QMessageBox::Ok);
  // OK after a failed load still writes the registry values but refuses to write rules it never
  // read, and stays open to report that.
  button(*dlg, "c_btOK")->click();
  ASSERT_EQ(answer.boxes.size(), 1u);
  EXPECT_EQ(answer.boxes[0].title, "Warning!");
  EXPECT_TRUE(answer.boxes[0].text.contains("The rules were not saved: the lexicon could not be loaded."))
      << answer.boxes[0].text.toStdString();
  EXPECT_TRUE(dlg->isVisible()); // OK stays open after a failure
  EXPECT_EQ(exportedValue("SkipChars"), "dword:00000002");
  // No user copy is created from a lexicon that was never read.
  EXPECT_FALSE(fs::exists(userCopy()));
}

TEST_F(Dialog, CancelDuringALoadStopsItAndWritesNothing) {
  write_file(shippedLexicon(), wordLine(u"good", u"fine"));
  // The held slot forwards to the real load later, so the original table is kept before the slot
  // is replaced.
  TableSlots::real = api;
  api.userlex_load = &TableSlots::heldLoad;
  // Arm the hold before the dialog starts its load, so the loader thread stops inside
  // userlex_load.
  TableSlots::hold();
  std::unique_ptr<CDictDlg> dlg = open(CDictDlg::kLexiconPage);
  // The loader is a child of the dialog, so the spy can be attached before the held load ends.
  auto *loader = dlg->findChild<QLoadDictThread *>();
  ASSERT_NE(loader, nullptr);
  QSignalSpy loaded(loader, &QLoadDictThread::loaded);
  // Only after this is the load known to be in progress, with the wait cursor shown.
  TableSlots::waitEntered();
  EXPECT_NE(QApplication::overrideCursor(), nullptr); // the wait cursor is up
  std::atomic<bool> cancelling{false};
  // The release comes from another thread once cancelling is set, at any point from just before
  // the click on. Cancel therefore meets a load that may still be held, and the main thread never
  // has to release the slot itself.
  std::thread releaser([&] {
    while (!cancelling.load())
      std::this_thread::yield();
    TableSlots::release();
  });
  cancelling = true;
  button(*dlg, "c_btCancel")->click();
  releaser.join();
  // Cancel closes the dialog and leaves the loader stopped; the spy shows that no result was
  // delivered and the outcome records the cancellation.
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(loader->isRunning());
  EXPECT_EQ(loaded.count(), 0);
  EXPECT_EQ(loader->outcome(), QLoadDictThread::Outcome::kCancelled);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // An empty export means Cancel wrote no value, and no user copy exists.
  EXPECT_EQ(exportedValue("SkipChars"), "");
  EXPECT_FALSE(fs::exists(userCopy()));
}

TEST_F(Dialog, ApplyDuringALoadWaitsForItAndSavesEveryRule) {
  std::string lexicon;
  // Forty word rules and one advanced rule make a load large enough to show that Apply saves all
  // of it, not just the part loaded when it was pressed.
  for (int i = 0; i < 40; ++i)
    lexicon += wordLine(u"word" + platform::utf8_to_utf16(std::to_string(i)), u"w");
  lexicon += "colou?r color\n";
  write_file(shippedLexicon(), lexicon);
  TableSlots::real = api;
  api.userlex_load = &TableSlots::heldLoad;
  TableSlots::hold();
  std::unique_ptr<CDictDlg> dlg = open(CDictDlg::kLexiconPage);
  TableSlots::waitEntered();
  std::atomic<bool> applying{false};
  std::thread releaser([&] {
    while (!applying.load())
      std::this_thread::yield();
    TableSlots::release();
  });
  MessageBoxAnswerer answer(QMessageBox::Ok);
  applying = true;
  // Apply is called while the load is still held; the releaser lets it go once applying is set, so
  // Apply has to wait for the load and then save the complete set.
  dlg->OnBtApply();
  releaser.join();
  EXPECT_TRUE(answer.boxes.empty());
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple").size(), 40);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  std::string saved = read_file(userCopy());
  // word39 is the last word written, so finding it shows the save did not stop partway.
  EXPECT_NE(saved.find(wordLine(u"word39", u"w")), std::string::npos) << saved;
  EXPECT_NE(saved.find("colou?r color\n"), std::string::npos) << saved;
  // The queued end of the load changes nothing afterwards.
  QApplication::processEvents();
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple").size(), 40);
}

TEST_F(Dialog, SettingsPageReadsAndWritesThePauses) {
  struct Case {
    const char *why;
    std::vector<std::pair<const char *, std::uint32_t>> stored;
    const char *checked[2]; // the sentence and paragraph buttons shown
    int ms[2];
    const char *written[4]; // SentenceBreakRadio, SentenceBreakMs, ParagraphBreakRadio, ParagraphBreakMs
  } cases[] = {
      {"nothing stored: the dialog's defaults",
       {},
       {"c_rdBtnSentNormal", "c_rdBtnSectNormal"},
       {400, 700},
       {"dword:00000001", "dword:00000190", "dword:00000001", "dword:000002bc"}},
      {"custom values",
       {{"SentenceBreakRadio", 3},
        {"SentenceBreakMs", 900},
        {"ParagraphBreakRadio", 2},
        {"ParagraphBreakMs", 20000}},
       {"c_rdBtnSentUser", "c_rdBtnSectLong"},
       {900, 10000}, // the spin box stops at 10000
       {"dword:00000003", "dword:00000384", "dword:00000002", "dword:00002710"}},
      {"a radio value of 5 leaves Normal, and Apply writes 1",
       {{"SentenceBreakRadio", 5}},
       {"c_rdBtnSentNormal", "c_rdBtnSectNormal"},
       {400, 700},
       {"dword:00000001", "dword:00000190", "dword:00000001", "dword:000002bc"}},
  };
  // Same order as the written column of each case.
  const char *names[] = {"SentenceBreakRadio", "SentenceBreakMs", "ParagraphBreakRadio", "ParagraphBreakMs"};
  write_file(shippedLexicon(), wordLine(u"good", u"fine"));
  for (const Case &c : cases) {
    // Every value the dialog can write is removed before a case, so an empty export later means
    // that case wrote nothing.
    deleteValues({"SentenceBreakRadio", "SentenceBreakMs", "ParagraphBreakRadio", "ParagraphBreakMs",
                  "SkipChars", "GlobalPLS"});
    for (const auto &[name, value] : c.stored)
      setDword(kHkeyLocalMachine, sapitest::kVoiceKey, name, value);
    std::unique_ptr<CDictDlg> dlg = open(CDictDlg::kSettingsPage);
    EXPECT_TRUE(child<QRadioButton>(*dlg, c.checked[0])->isChecked()) << c.why;
    EXPECT_TRUE(child<QRadioButton>(*dlg, c.checked[1])->isChecked()) << c.why;
    EXPECT_EQ(child<QSpinBox>(*dlg, "c_sbSentTime")->value(), c.ms[0]) << c.why;
    EXPECT_EQ(child<QSpinBox>(*dlg, "c_sbSectTime")->value(), c.ms[1]) << c.why;
    // Filling the page from stored values must not count as a change.
    EXPECT_FALSE(button(*dlg, "c_btApply")->isEnabled()) << c.why; // loading is no change
    // OK writes the Settings page's four values and closes the dialog.
    button(*dlg, "c_btOK")->click();
    EXPECT_FALSE(dlg->isVisible()) << c.why;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(exportedValue(names[i]), c.written[i]) << c.why << ": " << names[i];
    // Only the Settings page was loaded: nothing of the Lexicon page.
    EXPECT_EQ(exportedValue("SkipChars"), "") << c.why;
    EXPECT_EQ(exportedValue("GlobalPLS"), "") << c.why;
    EXPECT_FALSE(fs::exists(userCopy())) << c.why;
  }
}

TEST_F(Dialog, CustomEnablesItsSpinBoxWithinItsRange) {
  std::unique_ptr<CDictDlg> dlg = open(CDictDlg::kSettingsPage);
  QSpinBox *spin = child<QSpinBox>(*dlg, "c_sbSentTime");
  // Normal is checked at start, so the spin box is disabled until User is chosen.
  EXPECT_FALSE(spin->isEnabled());
  child<QRadioButton>(*dlg, "c_rdBtnSentUser")->click();
  EXPECT_TRUE(spin->isEnabled());
  EXPECT_TRUE(button(*dlg, "c_btApply")->isEnabled()); // a user's click
  child<QRadioButton>(*dlg, "c_rdBtnSentLong")->click();
  EXPECT_FALSE(spin->isEnabled());
  child<QRadioButton>(*dlg, "c_rdBtnSectUser")->click();
  EXPECT_TRUE(child<QSpinBox>(*dlg, "c_sbSectTime")->isEnabled());
  child<QRadioButton>(*dlg, "c_rdBtnSectNormal")->click();
  EXPECT_FALSE(child<QSpinBox>(*dlg, "c_sbSectTime")->isEnabled());
  EXPECT_EQ(spin->minimum(), 0);
  EXPECT_EQ(spin->maximum(), 10000);
  EXPECT_EQ(spin->singleStep(), 10);
  spin->setValue(400);
  // One step is 10 ms, so 400 becomes 410.
  spin->stepUp();
  EXPECT_EQ(spin->value(), 410);
  // Values outside 0..10000 are clamped: 10010 becomes 10000 and -5 becomes 0.
  spin->setValue(10010);
  EXPECT_EQ(spin->value(), 10000);
  spin->setValue(-5);
  EXPECT_EQ(spin->value(), 0);
}

// The dialog shows 400 and 700 until the page loads: a stored 450 is a
// change when the Settings page loads after the dialog opened.
TEST_F(Dialog, AStoredPauseEnablesApplyOnlyWhenItsPageLoadsLater) {
  setDword(kHkeyLocalMachine, sapitest::kVoiceKey, "SentenceBreakMs", 450);
  // Opened on the Settings page, the stored value fills the spin box during the load, which counts
  // as no change.
  std::unique_ptr<CDictDlg> direct = open(CDictDlg::kSettingsPage);
  EXPECT_EQ(child<QSpinBox>(*direct, "c_sbSentTime")->value(), 450);
  EXPECT_FALSE(button(*direct, "c_btApply")->isEnabled());
  // Opened on the Lexicon page, the Settings page has not loaded and still shows 400.
  std::unique_ptr<CDictDlg> later = openLexicon();
  EXPECT_FALSE(button(*later, "c_btApply")->isEnabled());
  // Switching pages loads the Settings page; the spin box moves from 400 to 450 after the dialog
  // opened, and that counts as a change.
  child<QListWidget>(*later, "c_lwMenu")->setCurrentRow(CDictDlg::kSettingsPage);
  EXPECT_TRUE(later->pageLoaded(CDictDlg::kSettingsPage));
  EXPECT_TRUE(button(*later, "c_btApply")->isEnabled());
}

TEST_F(Dialog, IgnoredCharactersAreBitsOneToSeven) {
  struct Case {
    std::uint32_t stored;
    int checked;       // the boxes shown checked, as a bit set of boxes
    int click;         // a box the user clicks, or -1
    const char *saved; // SkipChars after Apply
  } cases[] = {
      {0x81, 1 << 6, -1, "dword:00000080"}, // bit 0 has no box and is written as 0
      {0x06, 0x3, 0, "dword:00000004"},     // unchecking the dash box
      {0x00, 0, 6, "dword:00000080"},       // checking the slashes
  };
  write_file(shippedLexicon(), wordLine(u"good", u"fine"));
  for (const Case &c : cases) {
    setDword(kHkeyLocalMachine, sapitest::kVoiceKey, "SkipChars", c.stored);
    std::unique_ptr<CDictDlg> dlg = openLexicon();
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(skipBox(*dlg, k)->checkState(0) == Qt::Checked, ((c.checked >> k) & 1) != 0)
          << c.stored << " " << k;
    // The group is shown expanded so the boxes are visible without a click.
    EXPECT_TRUE(child<QTreeWidget>(*dlg, "c_twSkipChars")->topLevelItem(0)->isExpanded());
    EXPECT_FALSE(button(*dlg, "c_btApply")->isEnabled());
    if (c.click >= 0) {
      QTreeWidgetItem *box = skipBox(*dlg, c.click);
      // Toggles whichever state the box has; setCheckState alone is enough to enable Apply.
      box->setCheckState(0, box->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
      EXPECT_TRUE(button(*dlg, "c_btApply")->isEnabled());
    }
    dlg->OnBtApply();
    // A successful Apply disables Apply again.
    EXPECT_FALSE(button(*dlg, "c_btApply")->isEnabled());
    EXPECT_EQ(exportedValue("SkipChars"), c.saved) << c.stored;
  }
}

TEST_F(Dialog, AboutPageNamesTheVoiceAndItsIntegrator) {
  struct Case {
    const char *product;
    const char *integrator;
    bool row;
    const char *shown; // in the label's text
  } cases[] = {
      {"TAVRO 2 Voice", "Acme", false, nullptr},
      {"tavro 2 telecom", "Acme", false, nullptr},
      {"TAVRO SAPI OEM acme app", "Acme <Labs> & Co", true, "Acme &lt;Labs&gt; &amp; Co"},
  };
  // The same voice name and integration text are used in every case; only the product and
  // integrator change.
  setString(kHkeyLocalMachine, sapitest::kVoiceKey, "IntegrationDesc", "App");
  setString(kHkeyLocalMachine, sapitest::kVoiceKey, "Name", "Brena <b>bold</b>");
  for (const Case &c : cases) {
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "IntegratorDesc", c.integrator);
    // The settings object is reopened with each case's product name, which decides whether the OEM
    // row appears.
    settings.open(sapitest::kProductKey, sapitest::kVoice, c.product, nullptr);
    std::unique_ptr<CDictDlg> dlg = open(CDictDlg::kAboutPage);
    QLabel *params = child<QLabel>(*dlg, "c_lVoiceParams");
    QString text = params->text();
    // Of the three products, only the OEM case shows an OEM row, and its integrator appears with
    // <, > and & escaped as markup.
    EXPECT_EQ(text.contains("OEM:"), c.row) << c.product;
    if (c.shown != nullptr) {
      EXPECT_TRUE(text.contains(c.shown)) << text.toStdString();
    }
    // The voice's name and the version enter the markup escaped.
    EXPECT_TRUE(text.contains(" Brena &lt;b&gt;bold&lt;/b&gt;")) << text.toStdString();
    EXPECT_TRUE(text.contains(" SAPI5 1.6.39 (Apr 18 2012)"));
    // Every placeholder of the label's text is filled.
    EXPECT_FALSE(text.contains("%1"));
    EXPECT_EQ(params->accessibleName().startsWith("Voice: Brena &lt;b&gt;bold&lt;/b&gt;, "), true);
    EXPECT_EQ(params->accessibleName().contains("OEM: Acme"), c.row);
    // The window title is plain text, so the name appears there unescaped.
    EXPECT_EQ(dlg->windowTitle(), "Brena <b>bold</b>");
    // On the About page, Restore defaults and Help are disabled.
    EXPECT_FALSE(button(*dlg, "c_btRestoreDefaults")->isEnabled());
    EXPECT_FALSE(button(*dlg, "c_btHelp")->isEnabled());
  }
}

TEST_F(Dialog, PagesOpenAsAskedAndLoadOnce) {
  struct Case {
    int page;
    int shown;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}};
  for (const Case &c : cases) {
    std::unique_ptr<CDictDlg> dlg = open(c.page);
    EXPECT_EQ(child<QStackedWidget>(*dlg, "c_swMainPanels")->currentIndex(), c.shown);
    EXPECT_EQ(child<QListWidget>(*dlg, "c_lwMenu")->currentRow(), c.shown);
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(dlg->pageLoaded(p), p == c.shown) << c.page << " " << p;
    EXPECT_EQ(child<QListWidget>(*dlg, "c_lwMenu")->maximumWidth(), 90);
    // Waiting for the Lexicon page's load lets each dialog be destroyed without a load still
    // running.
    EXPECT_TRUE(waitUntil([&] { return !dlg->loadPending(); }));
  }
  // German and Spanish page names need more room.
  for (std::uint32_t language : {1031u, 1034u})
    EXPECT_EQ(child<QListWidget>(*open(2, language), "c_lwMenu")->maximumWidth(), 110);
}

// Each translation's page names fit the page list: it is at least 90
// pixels wide (110 for German and Spanish) and wider where a name needs it,
// and never scrolls sideways.
TEST_F(Dialog, ThePageListFitsEveryTranslation) {
  struct Case {
    std::uint32_t language;
    int least;
  } cases[] = {{1033, 90}, {1031, 110}, {1034, 110}, {1036, 90}, {1045, 90}};
  for (const Case &c : cases) {
    QTranslator translator;
    // An empty name means no translation file, and the untranslated texts are used.
    QString file = translationFor(c.language);
    if (!file.isEmpty()) {
      ASSERT_TRUE(translator.load(file)) << c.language;
      QApplication::installTranslator(&translator);
    }
    std::unique_ptr<CDictDlg> dlg = open(2, c.language);
    // Lets the layout settle so the widths read below are the final ones.
    QApplication::processEvents();
    QListWidget *pages = child<QListWidget>(*dlg, "c_lwMenu");
    EXPECT_GE(pages->width(), c.least) << c.language;
    // The viewport must hold the widest page name plus the spacing on both sides.
    EXPECT_GE(pages->viewport()->width(), pages->sizeHintForColumn(0) + 2 * pages->spacing()) << c.language;
    EXPECT_EQ(pages->horizontalScrollBar()->maximum(), 0) << c.language;
    // Removed before the translator is destroyed at the end of the iteration, so the next language
    // starts from none.
    QApplication::removeTranslator(&translator);
  }
}

// Every button of every translation leaves at least 10 pixels beside its
// text (German and Polish texts filled their buttons to the edges).
TEST_F(Dialog, ButtonsLeaveRoomBesideTheirTextsInEveryTranslation) {
  for (std::uint32_t language : {1033u, 1031u, 1034u, 1036u, 1045u}) {
    QTranslator translator;
    QString file = translationFor(language);
    if (!file.isEmpty()) {
      ASSERT_TRUE(translator.load(file)) << language;
      QApplication::installTranslator(&translator);
    }
    std::unique_ptr<CDictDlg> dlg = open(0, language);
    dlg->show();
    QApplication::processEvents();
    QList<QPushButton *> buttons = dlg->findChildren<QPushButton *>();
    // At least ten buttons make sure the dialog's buttons were found at all.
    ASSERT_GE(buttons.size(), 10) << language;
    for (QPushButton *button : buttons) {
      QString text = button->text();
      // Removes each mnemonic & but keeps one of a doubled pair, so "&Restore defaults..." becomes
      // "Restore defaults..." and "&&" becomes "&".
      text.remove(QRegularExpression("&(?!&)"));
      // Trimming removes the spaces the form pads into texts (Restore defaults has two on each
      // side), so only the text's own width is counted.
      int room = button->width() - button->fontMetrics().horizontalAdvance(text.trimmed());
      if (!button->icon().isNull())
        room -= button->iconSize().width();
      // At least 20 pixels in total leaves 10 on each side of the text.
      EXPECT_GE(room, 20) << language << " " << button->objectName().toStdString();
    }
    // Closes the dialog before the translator is removed.
    dlg->reject();
    QApplication::removeTranslator(&translator);
  }
}

TEST_F(Dialog, TheManagersProfileNoneHidesTheContactSentence) {
  struct Case {
    const char *profile; // null: none stored
    std::uint32_t view;
    bool shown;
  } cases[] = {
      {nullptr, platform::kKeyWow64_32Key, true},
      {"None", platform::kKeyWow64_32Key, false},
      {"none", platform::kKeyWow64_64Key, true}, // the manager writes the 32-bit view
      {"Acme", platform::kKeyWow64_32Key, true},
  };
  for (const Case &c : cases) {
    // Any profile left from an earlier case is removed from both registry views first, so each
    // case sees only its own value.
    for (std::uint32_t view : {platform::kKeyWow64_32Key, platform::kKeyWow64_64Key}) {
      platform::RegKey *key = nullptr;
      // A zero result means the key opened; a key that is not there has no value to delete.
      if (platform::reg_open_key(kHkeyLocalMachine, "Software\\TAVRO\\TAVRO Pilothub",
                                 platform::kKeyAllAccess | view, &key) == 0) {
        platform::reg_delete_value(key, "profile");
        platform::reg_close_key(key);
      }
    }
    if (c.profile != nullptr)
      setString(kHkeyLocalMachine, "Software\\TAVRO\\TAVRO Pilothub", "profile", c.profile, c.view);
    std::unique_ptr<CDictDlg> dlg = open(CDictDlg::kAboutPage);
    // Only "None" in the 32-bit view hides the sentence; the same word in lowercase in the 64-bit
    // view does not.
    EXPECT_EQ(child<QLabel>(*dlg, "c_lDescription")->isVisible(), c.shown)
        << (c.profile ? c.profile : "none");
  }
}

TEST_F(Dialog, RestoreDefaultsShowsTheShippedSettingsAndWritesOnlyOnApply) {
  write_file(shippedLexicon(), wordLine(u"shipped", u"s"));
  fs::create_directories(fs::path(userCopy()).parent_path());
  write_file(userCopy(), wordLine(u"mine", u"m"));
  setDword(kHkeyLocalMachine, sapitest::kVoiceKey, "SkipChars", 0x6);
  setDword(kHkeyLocalMachine, sapitest::kVoiceKey, "SentenceBreakRadio", 3);
  settings.writeGlobalPls({u"a.pls"});
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  // Switching to the Settings page loads it, so Restore defaults acts on both pages.
  child<QListWidget>(*dlg, "c_lwMenu")->setCurrentRow(CDictDlg::kSettingsPage);
  // A snapshot of the stored values, compared after Cancel to show that restoring wrote nothing.
  std::string before = exportedValue("SkipChars") + exportedValue("SentenceBreakRadio");
  {
    // Answering No must leave every page as it was.
    MessageBoxAnswerer no(QMessageBox::No);
    button(*dlg, "c_btRestoreDefaults")->click();
    ASSERT_EQ(no.boxes.size(), 1u);
    EXPECT_EQ(no.boxes[0].title, "Warning!");
    EXPECT_EQ(
        no.boxes[0].text,
        "Are you sure you want to restore default settings?\nAll your changes in lexicons will be lost.");
  }
  EXPECT_TRUE(child<QRadioButton>(*dlg, "c_rdBtnSentUser")->isChecked());
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"), QStringList({"mine"}));
  {
    MessageBoxAnswerer yes(QMessageBox::Yes);
    button(*dlg, "c_btRestoreDefaults")->click();
    EXPECT_EQ(yes.boxes.size(), 1u);
  }
  // Restoring reloads the shipped lexicon in the background, so the test waits for that load
  // before reading the list.
  EXPECT_TRUE(waitUntil([&] { return !dlg->loadPending(); }));
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"), QStringList({"shipped"}));
  EXPECT_EQ(skipBox(*dlg, 0)->checkState(0), Qt::Unchecked);
  // The PLS list is not reset by Restore defaults.
  EXPECT_EQ(child<QListWidget>(*dlg, "c_twPLS")->count(), 1); // the stored list stays
  EXPECT_TRUE(child<QRadioButton>(*dlg, "c_rdBtnSentNormal")->isChecked());
  EXPECT_EQ(child<QSpinBox>(*dlg, "c_sbSentTime")->value(), 400);
  EXPECT_EQ(child<QSpinBox>(*dlg, "c_sbSectTime")->value(), 700);
  // Still on the Settings page: its buttons stay usable.
  EXPECT_TRUE(button(*dlg, "c_btRestoreDefaults")->isEnabled());
  EXPECT_TRUE(button(*dlg, "c_btHelp")->isEnabled());
  // Cancel after restoring leaves the registry and the user copy untouched: the defaults are
  // written only on Apply.
  button(*dlg, "c_btCancel")->click();
  EXPECT_EQ(exportedValue("SkipChars") + exportedValue("SentenceBreakRadio"), before);
  EXPECT_EQ(read_file(userCopy()), wordLine(u"mine", u"m"));
}

TEST_F(Dialog, WordRulesAreAddedChangedAndDeleted) {
  write_file(shippedLexicon(), wordLine(u"word", u"w") + wordLine(u"zebra", u"z"));
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  QPushButton *add = button(*dlg, "c_btEvAddSimple");
  QPushButton *change = button(*dlg, "c_btEvChangeSimple");

  // Add and Change stay disabled while From is empty; an empty To is allowed.
  child<QDictView>(*dlg, "c_tvExceptionsSimple")->clearSelection();
  type(*dlg, "c_leFromSimple", "");
  type(*dlg, "c_leToSimple", "x");
  EXPECT_FALSE(add->isEnabled());
  EXPECT_FALSE(change->isEnabled());
  type(*dlg, "c_leFromSimple", "new");
  EXPECT_TRUE(add->isEnabled());
  type(*dlg, "c_leToSimple", ""); // emptying To disables Add, typing enables it again
  EXPECT_FALSE(add->isEnabled());
  type(*dlg, "c_leToSimple", "n");
  EXPECT_TRUE(add->isEnabled());
  type(*dlg, "c_leToSimple", "");
  type(*dlg, "c_leFromSimple", "");
  type(*dlg, "c_leFromSimple", "new"); // From typed after emptying To: Add again
  EXPECT_TRUE(add->isEnabled());
  // To is empty here, so "new" is added with an empty replacement; it sorts first in the To order
  // below.
  add->click();
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"), QStringList({"new", "word", "zebra"}));
  // The added rule becomes the current row.
  EXPECT_EQ(child<QDictView>(*dlg, "c_tvExceptionsSimple")->currentIndex().row(), 0); // the new rule
  EXPECT_TRUE(button(*dlg, "c_btApply")->isEnabled());

  // 'Word' is already on the list as 'word': selected, a warning, nothing added.
  {
    MessageBoxAnswerer ok(QMessageBox::Ok);
    type(*dlg, "c_leFromSimple", "Word");
    // The duplicate check ignores case; the existing rule is selected and the list is unchanged.
    add->click();
    ASSERT_EQ(ok.boxes.size(), 1u);
    EXPECT_EQ(ok.boxes[0].title, "Warning!");
    EXPECT_EQ(ok.boxes[0].text, "The entered rule is already on the list!");
  }
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple").size(), 3);
  EXPECT_EQ(child<QDictView>(*dlg, "c_tvExceptionsSimple")->currentIndex().data().toString(), "word");

  // Change: another rule's From is accepted; an empty From is not.
  selectRow(*dlg, "c_tvExceptionsSimple", 2); // zebra
  type(*dlg, "c_leFromSimple", "word");
  type(*dlg, "c_leToSimple", "again");
  EXPECT_TRUE(change->isEnabled());
  // Change accepts a From equal to another rule's, so "word" now appears twice.
  change->click();
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple").count("word"), 2);
  type(*dlg, "c_leFromSimple", "");
  EXPECT_FALSE(change->isEnabled());
  // Calling the handler directly bypasses the disabled button; it still adds no rule with an empty
  // From.
  dlg->OnBtChangeSimpleClick();
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple").count(""), 0);

  // Sorted by To, a block of adjacent rows goes, wherever it sits in the model.
  QDictView *view = child<QDictView>(*dlg, "c_tvExceptionsSimple");
  view->sortByColumn(1, Qt::AscendingOrder);
  // The To column in order: "" (new), "again" (the changed zebra), "w" (word).
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple", 1), QStringList({"", "again", "w"}));
  // Rows 1 and 2, both columns, are the two "word" rules; they are adjacent in this order,
  // wherever they sit in the model.
  view->selectionModel()->select(QItemSelection(view->model()->index(1, 0), view->model()->index(2, 1)),
                                 QItemSelectionModel::ClearAndSelect);
  button(*dlg, "c_btEvDeleteSimple")->click();
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"), QStringList({"new"}));
  EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1); // the row above the block

  // The last rule: the list is empty, and Apply is left as it was.
  dlg->OnBtApply();
  EXPECT_FALSE(button(*dlg, "c_btApply")->isEnabled());
  selectRow(*dlg, "c_tvExceptionsSimple", 0);
  // The Delete key acts like the Delete button on the selected row.
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_TRUE(shown(*dlg, "c_tvExceptionsSimple").isEmpty());
  EXPECT_FALSE(button(*dlg, "c_btApply")->isEnabled());
  // Insert empties the edits for a new rule.
  type(*dlg, "c_leFromSimple", "x");
  // Insert clears the edits for a new rule.
  QTest::keyClick(view, Qt::Key_Insert);
  EXPECT_TRUE(child<QLineEdit>(*dlg, "c_leFromSimple")->text().isEmpty());
}

TEST_F(Dialog, AdvancedRulesKeepTheirOrderAndRefuseDuplicates) {
  write_file(shippedLexicon(), "colou?r color\nz+ zz\n");
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  type(*dlg, "c_leFromAdv", "a.c");
  type(*dlg, "c_leToAdv", "abc");
  button(*dlg, "c_btEvAddAdv")->click();
  // Advanced rules are not sorted: the new one is appended after those loaded.
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsAdv"), QStringList({"colou?r", "z+", "a.c"}));
  MessageBoxAnswerer ok(QMessageBox::Ok);
  type(*dlg, "c_leFromAdv", "Z+");
  button(*dlg, "c_btEvAddAdv")->click();
  EXPECT_EQ(ok.boxes.size(), 1u);
  // The duplicate check ignores case: "Z+" matches z+, which is row 1 and is selected.
  EXPECT_EQ(child<QDictView>(*dlg, "c_tvExceptionsAdv")->currentIndex().row(), 1);
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsAdv").size(), 3);
  dlg->OnBtApply();
  // The save writes the encoding line, then the rules in list order.
  EXPECT_EQ(read_file(userCopy()), "#& encoding=UTF-8\ncolou?r color\nz+ zz\na.c abc\n");
}

TEST_F(Dialog, RulesThatCannotBeSavedAreListedAndTheOldFileStays) {
  write_file(shippedLexicon(), wordLine(u"shipped", u"s"));
  fs::create_directories(fs::path(userCopy()).parent_path());
  std::string old = wordLine(u"mine", u"m");
  write_file(userCopy(), old);
  struct Case {
    const char *why;
    bool failingSave;
    const char *advanced; // an advanced rule added, or null
    const char *message;
  } cases[] = {
      {"an advanced rule that does not compile", false, "(abc", "Regex compilation error"},
      {"the save itself fails", true, nullptr, "Cannot open file for writing"},
  };
  for (const Case &c : cases) {
    // Each case works on its own copy of the table, so the failing slot does not reach the
    // fixture's table.
    SdkApi table = api;
    // failingSave forwards to the real save, so the original table is kept here.
    TableSlots::real = api;
    if (c.failingSave)
      table.userlex_save = &TableSlots::failingSave;
    auto dlg = std::make_unique<CDictDlg>(0, &table, &settings, "v", 1033, nullptr);
    dlg->show();
    ASSERT_TRUE(waitUntil([&] { return !dlg->loadPending(); }));
    if (c.advanced != nullptr) {
      type(*dlg, "c_leFromAdv", c.advanced);
      type(*dlg, "c_leToAdv", "x");
      button(*dlg, "c_btEvAddAdv")->click();
    }
    // Counts only the boxes of OK, not any that adding the rule may show.
    MessageBoxAnswerer ok(QMessageBox::Ok);
    button(*dlg, "c_btOK")->click();
    ASSERT_EQ(ok.boxes.size(), 1u) << c.why;
    EXPECT_EQ(ok.boxes[0].title, "Warning!");
    EXPECT_TRUE(ok.boxes[0].text.contains("The rules were not saved: ")) << ok.boxes[0].text.toStdString();
    EXPECT_TRUE(ok.boxes[0].text.contains(c.message)) << ok.boxes[0].text.toStdString();
    EXPECT_TRUE(dlg->isVisible()) << c.why;
    // A failed save leaves the earlier user copy exactly as it was.
    EXPECT_EQ(read_file(userCopy()), old) << c.why;                   // byte for byte
    // The registry values are written even though the rules are not.
    EXPECT_EQ(exportedValue("SkipChars"), "dword:00000000") << c.why; // the values are written
  }
}

TEST_F(Dialog, ValuesThatCannotBeWrittenAreNamed) {
  write_file(shippedLexicon(), wordLine(u"good", u"fine"));
  // The key opens, but without the right to set values.
  settings.voiceKeyWritable.assign(sapitest::kVoiceKey, kVoiceKeyRead, false);
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  // Loading the Settings page makes its four values part of Apply, so the message names all six.
  child<QListWidget>(*dlg, "c_lwMenu")->setCurrentRow(CDictDlg::kSettingsPage);
  MessageBoxAnswerer ok(QMessageBox::Ok);
  dlg->OnBtApply();
  ASSERT_EQ(ok.boxes.size(), 1u);
  EXPECT_TRUE(ok.boxes[0].text.contains("These values could not be written: SkipChars, GlobalPLS, "
                                        "SentenceBreakRadio, SentenceBreakMs, ParagraphBreakRadio, "
                                        "ParagraphBreakMs."))
      << ok.boxes[0].text.toStdString();
  EXPECT_EQ(exportedValue("SkipChars"), "");
  // The rules file is written even though every value fails.
  EXPECT_TRUE(fs::exists(userCopy())); // the rules have their own place
}

TEST_F(Dialog, PlsLocationsAreWrittenInListOrder) {
  settings.writeGlobalPls({u"a.pls", u"b.pls"});
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  QListWidget *list = child<QListWidget>(*dlg, "c_twPLS");
  ASSERT_EQ(list->count(), 2);
  // Add starts disabled, with the edit empty.
  EXPECT_FALSE(button(*dlg, "c_btAddPLS")->isEnabled());
  // Insert empties the edit; typing enables Add.
  QTest::keyClick(list, Qt::Key_Insert);
  type(*dlg, "c_lePLS", "https://example.com/c.pls");
  EXPECT_TRUE(button(*dlg, "c_btAddPLS")->isEnabled());
  // Add appends the new location, making c.pls the last of three.
  button(*dlg, "c_btAddPLS")->click();
  // Selecting a row copies it into the edit; Change replaces it.
  list->setCurrentRow(0);
  EXPECT_EQ(child<QLineEdit>(*dlg, "c_lePLS")->text(), "a.pls");
  EXPECT_TRUE(button(*dlg, "c_btChangePLS")->isEnabled());
  EXPECT_TRUE(button(*dlg, "c_btDelPLS")->isEnabled());
  type(*dlg, "c_lePLS", "/tmp/Grüße.pls");
  // a.pls is replaced by a path with non-ASCII letters, which must survive as UTF-16 in the
  // registry.
  button(*dlg, "c_btChangePLS")->click();
  // Delete the second one.
  list->setCurrentRow(1);
  // Deleting row 1 removes b.pls, which leaves the Grüße path and c.pls.
  button(*dlg, "c_btDelPLS")->click();
  // A drag moves the last to the top; every drop enables Apply.
  dlg->OnBtApply();
  // The test moves the last item to the top itself, as a drag would, and then delivers the drop.
  list->insertItem(0, list->takeItem(1));
  dropOn(static_cast<QPLSListCtrl *>(list));
  EXPECT_TRUE(button(*dlg, "c_btApply")->isEnabled());
  dlg->OnBtApply();
  // Each location and a NUL, then two more NULs.
  EXPECT_EQ(exportedValue("GlobalPLS"), "multi:\"https://example.com/c.pls\",\"/tmp/Grüße.pls\",\"\",\"\"");
  // Read back in list order, the two locations without their terminators.
  EXPECT_EQ(settings.readGlobalPlsW(),
            (std::vector<std::u16string>{u"https://example.com/c.pls", u"/tmp/Grüße.pls"}));
  // All gone: an empty list.
  list->clear();
  // An empty list is written too, and reads back as no locations.
  dlg->OnBtApply();
  EXPECT_TRUE(settings.readGlobalPlsW().empty());
}

TEST_F(Dialog, EditsOfALexiconGoToTheUsersCopy) {
  struct Case {
    std::string lexicon;
    std::string shipped;
    std::string copy; // empty: none, Apply says so
  } cases[] = {
      {"lex/user.lex", installDir + "/lex/user.lex",
       (appData.path() / sapitest::kProductName / "user.lex").string()},
      {"brena22.lex", installDir + "/brena22.lex", userCopy()},
      // A lexicon shared by every user: each edits a copy of his own.
      {root.path().string() + "/shared/shared.lex", root.path().string() + "/shared/shared.lex",
       (appData.path() / sapitest::kProductName / "shared.lex").string()},
      {"lex/", "", ""},
  };
  for (const Case &c : cases) {
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "LexiconData", c.lexicon);
    // A case with a shipped path gets a file with one rule written there.
    if (!c.shipped.empty()) {
      fs::create_directories(fs::path(c.shipped).parent_path());
      write_file(c.shipped, wordLine(u"shipped", u"s"));
    }
    std::unique_ptr<CDictDlg> dlg = openLexicon();
    type(*dlg, "c_leFromSimple", "added");
    type(*dlg, "c_leToSimple", "a");
    button(*dlg, "c_btEvAddSimple")->click();
    // Created after the rule was added, so only Apply's boxes are counted.
    MessageBoxAnswerer ok(QMessageBox::Ok);
    dlg->OnBtApply();
    if (c.copy.empty()) {
      ASSERT_EQ(ok.boxes.size(), 1u) << c.lexicon;
      EXPECT_TRUE(ok.boxes[0].text.contains("The rules were not saved")) << ok.boxes[0].text.toStdString();
      // The failing case has no copy to read, so the file checks are skipped.
      continue;
    }
    EXPECT_TRUE(ok.boxes.empty()) << c.lexicon;
    // Model order: the loaded rules sorted, the added one after them.
    EXPECT_EQ(read_file(c.copy),
              "#& encoding=UTF-8\n" + wordLine(u"shipped", u"s") + wordLine(u"added", u"a"))
        << c.lexicon;
    // The shipped file is never overwritten.
    EXPECT_EQ(read_file(c.shipped), wordLine(u"shipped", u"s")) << c.lexicon;
    std::u16string read;
    ASSERT_TRUE(settings.lexiconFilePath(read));
    // After Apply, the settings point the engine at the user's copy.
    EXPECT_EQ(platform::utf16_to_utf8(read), c.copy); // where the engine reads next
  }
}

// The samples of one text spoken by the fixture voice with the user lexicon
// the engine would load.
std::vector<std::int16_t> speak(SdkApi &api, VoiceSettings &settings, const std::u16string &text) {
  std::vector<std::int16_t> samples;
  // The voice is built from the library and data the settings name, as the engine would load it.
  OwnVoice own(&api, settings.readStringA("VoiceLib64"), settings.readStringA("VoiceData"));
  std::u16string lexicon;
  // A lexicon path is loaded only if the file exists; an empty return from loadLexicon means it
  // loaded without error.
  if (settings.lexiconFilePath(lexicon) && fs::exists(platform::utf16_to_utf8(lexicon))) {
    EXPECT_EQ(own.voice().loadLexicon(lexicon), "");
  }
  EngineSession session(own.voice(), text.c_str());
  // Chunks of up to 2205 samples are pulled until none is left, and each is freed after its
  // samples are copied.
  for (AudioChunk *chunk; (chunk = session.synthChunk(2205)) != nullptr;) {
    samples.insert(samples.end(), chunk->samples, chunk->samples + chunk->sample_count);
    session.freeChunk(chunk);
  }
  // Releases the session before the samples are returned.
  session.release();
  return samples;
}

// The fixture voice knows few words ("hello" is one; it says nothing for
// "zebra"), so the rule's replacement is one it speaks.
TEST_F(Dialog, ARuleAppliedIsHeardAtTheNextSpeak) {
  std::vector<std::int16_t> hello = speak(api, settings, u"hello.");
  std::vector<std::int16_t> before = speak(api, settings, u"Zyx.");
  ASSERT_FALSE(hello.empty());
  // Before the rule, the made-up word must not sound like "hello", or the final check would prove
  // nothing.
  EXPECT_NE(before, hello);
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  type(*dlg, "c_leFromSimple", "Zyx");
  type(*dlg, "c_leToSimple", "hello");
  button(*dlg, "c_btEvAddSimple")->click();
  // OK saves the rule and closes; the next voice built by speak reads the saved copy.
  button(*dlg, "c_btOK")->click();
  EXPECT_FALSE(dlg->isVisible());
  // The exact same samples as "hello" show the rule was applied.
  EXPECT_EQ(speak(api, settings, u"Zyx."), hello);
}

// A shared absolute lexicon: OK saves the user's copy and closes, with or
// without a change, and the next Speak reads the copy.
TEST_F(Dialog, OkWithASharedLexiconSavesTheUsersCopyAndCloses) {
  std::string shared = root.path().string() + "/shared/brena22.lex";
  fs::create_directories(fs::path(shared).parent_path());
  write_file(shared, wordLine(u"shipped", u"s"));
  setString(kHkeyLocalMachine, sapitest::kVoiceKey, "LexiconData", shared);
  std::vector<std::int16_t> hello = speak(api, settings, u"hello.");
  ASSERT_FALSE(hello.empty());
  EXPECT_NE(speak(api, settings, u"Zyx."), hello);
  MessageBoxAnswerer answer(QMessageBox::Ok);
  {
    // OK without a change still writes a user copy of the shared lexicon and closes.
    std::unique_ptr<CDictDlg> unchanged = openLexicon();
    button(*unchanged, "c_btOK")->click();
    EXPECT_FALSE(unchanged->isVisible());
  }
  // The copy is the shared file's rules behind the encoding line.
  EXPECT_EQ(read_file(userCopy()), "#& encoding=UTF-8\n" + wordLine(u"shipped", u"s"));
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  type(*dlg, "c_leFromSimple", "Zyx");
  type(*dlg, "c_leToSimple", "hello");
  button(*dlg, "c_btEvAddSimple")->click();
  button(*dlg, "c_btOK")->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_TRUE(answer.boxes.empty());
  // Only the user's copy changes; the shared file keeps its single rule.
  EXPECT_EQ(read_file(shared), wordLine(u"shipped", u"s")); // the shared file stays as it was
  EXPECT_EQ(speak(api, settings, u"Zyx."), hello);
}

// A copy that cannot be saved keeps the dialog open with its warning, so no
// edit is lost.
TEST_F(Dialog, OkWhoseCopyCannotBeSavedStaysOpen) {
  std::string shared = root.path().string() + "/shared/brena22.lex";
  fs::create_directories(fs::path(shared).parent_path());
  write_file(shared, wordLine(u"shipped", u"s"));
  setString(kHkeyLocalMachine, sapitest::kVoiceKey, "LexiconData", shared);
  // A plain file where the copy's folder must be.
  fs::create_directories(appData.path());
  // A plain file with the folder's name prevents the copy's folder from being created.
  write_file((appData.path() / sapitest::kProductName).string(), "not a folder");
  std::unique_ptr<CDictDlg> dlg = openLexicon();
  type(*dlg, "c_leFromSimple", "Zyx");
  type(*dlg, "c_leToSimple", "hello");
  button(*dlg, "c_btEvAddSimple")->click();
  MessageBoxAnswerer answer(QMessageBox::Ok);
  button(*dlg, "c_btOK")->click();
  ASSERT_EQ(answer.boxes.size(), 1u);
  EXPECT_TRUE(answer.boxes[0].text.contains("The rules were not saved"))
      << answer.boxes[0].text.toStdString();
  EXPECT_TRUE(dlg->isVisible());
  // The edit is kept in the list after the failed save, sorted with the loaded rule.
  EXPECT_EQ(shown(*dlg, "c_tvExceptionsSimple"), QStringList({"shipped", "Zyx"}));
}

TEST(DictForm, NamesStatesConnectionsAndFocusOrder) {
  // The bare form without the dialog's logic: these states are what the form itself sets before
  // CDictDlg changes anything.
  QDialog dialog;
  Ui::dictDlg form;
  form.setupUi(&dialog);
  EXPECT_EQ(dialog.objectName(), "dictDlg");
  EXPECT_EQ(dialog.size(), QSize(626, 484));
  EXPECT_EQ(dialog.minimumSize(), QSize(510, 400));
  EXPECT_TRUE(dialog.isSizeGripEnabled());
  EXPECT_EQ(dialog.windowTitle(), "TAVRO");
  EXPECT_FALSE(dialog.windowIcon().isNull());
  // Without the dialog's logic, no page is chosen and the stack shows About voice.
  EXPECT_EQ(form.c_swMainPanels->currentIndex(), 2); // About voice until a page is chosen
  EXPECT_EQ(form.c_lwMenu->currentRow(), -1);
  EXPECT_EQ(form.c_twLexicon->currentIndex(), 0);
  ASSERT_EQ(form.c_lwMenu->count(), 3);
  EXPECT_EQ(form.c_lwMenu->item(0)->text(), "Lexicon");
  EXPECT_EQ(form.c_lwMenu->item(2)->text(), "About voice");
  EXPECT_FALSE(form.c_lwMenu->item(1)->icon().isNull());
  EXPECT_EQ(form.c_twLexicon->tabText(1), "&Ignored expressions");
  EXPECT_FALSE(form.c_twLexicon->tabIcon(3).isNull());
  EXPECT_FALSE(form.c_btApply->isEnabled());
  EXPECT_TRUE(form.c_btOK->isDefault());
  EXPECT_EQ(form.c_btRestoreDefaults->text(), "  &Restore defaults...  ");
  for (QPushButton *b : {form.c_btAddPLS, form.c_btDelPLS, form.c_btChangePLS})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  // The form enables these buttons; it is the dialog that disables them until the edits allow
  // them.
  for (QPushButton *b : {form.c_btEvAddSimple, form.c_btEvDeleteAdv, form.c_btEvChangeSimple})
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_TRUE(form.c_tvExceptionsSimple->isSortingEnabled());
  EXPECT_FALSE(form.c_tvExceptionsAdv->isSortingEnabled());
  // Internal moves are what make a drag reorder the PLS locations.
  EXPECT_EQ(form.c_twPLS->dragDropMode(), QAbstractItemView::InternalMove);
  QTreeWidgetItem *top = form.c_twSkipChars->topLevelItem(0);
  ASSERT_EQ(top->childCount(), 7);
  EXPECT_EQ(top->text(0), "Characters to ignore");
  EXPECT_EQ(top->child(0)->text(0), "-    Dash");
  EXPECT_EQ(top->child(6)->text(0), "\\/   Slashes");
  EXPECT_TRUE(top->child(3)->flags() & Qt::ItemIsUserCheckable);
  EXPECT_EQ(form.c_sbSentTime->value(), 400);
  EXPECT_EQ(form.c_sbSectTime->value(), 700);
  EXPECT_FALSE(form.c_sbSectTime->isEnabled());
  EXPECT_TRUE(form.c_rdBtnSentNormal->isChecked());
  // The page list drives the stack.
  form.c_lwMenu->setCurrentRow(1);
  EXPECT_EQ(form.c_swMainPanels->currentIndex(), 1);
  // Focus order.
  const char *order[] = {"c_lwMenu",
                         "c_twLexicon",
                         "c_tvExceptionsSimple",
                         "c_leFromSimple",
                         "c_leToSimple",
                         "c_btEvAddSimple",
                         "c_btEvDeleteSimple",
                         "c_btEvChangeSimple",
                         "c_tvExceptionsAdv",
                         "c_leFromAdv",
                         "c_leToAdv",
                         "c_btEvAddAdv",
                         "c_btEvDeleteAdv",
                         "c_btEvChangeAdv",
                         "c_rdBtnSentNormal",
                         "c_rdBtnSentLong",
                         "c_rdBtnSentUser",
                         "c_sbSentTime",
                         "c_rdBtnSectNormal",
                         "c_rdBtnSectLong",
                         "c_rdBtnSectUser",
                         "c_sbSectTime",
                         "c_twSkipChars",
                         "c_twPLS",
                         "c_lePLS",
                         "c_btAddPLS",
                         "c_btDelPLS",
                         "c_btChangePLS",
                         "c_btHelp",
                         "c_btOK",
                         "c_btCancel",
                         "c_btApply"};
  // The named widgets met along the focus chain, from the page list round.
  QStringList wanted;
  for (const char *name : order)
    wanted << name;
  QStringList met;
  QWidget *first = form.c_lwMenu;
  QWidget *widget = first;
  // Follows nextInFocusChain from the page list until it comes back round to it, or the chain
  // ends.
  do {
    if (wanted.contains(widget->objectName()) && !met.contains(widget->objectName()))
      met << widget->objectName();
    widget = widget->nextInFocusChain();
  } while (widget != nullptr && widget != first);
  // Equal lists mean every named widget is on the chain, in exactly this order.
  EXPECT_EQ(met, wanted);
}

} // namespace
