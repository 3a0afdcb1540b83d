// End to end: the build installed under a prefix, the shipped voice
// registered there by the installer, a host that speaks with it, and the
// voice's settings dialog shown through its token's engine and driven by
// the widgets' names. The speaking engine object hears the changes at its
// next Speak.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeView>
#include <QTreeWidget>

#include <cmath>

#include "dialog_fixture.h"
#include "tavro/speech/host.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/install_tree.h"

namespace {

using namespace dialogtest;
using testsupport::RunResult;

constexpr char kToken[] = "TAVRO SAPI OEM Acme Demo brena22";
constexpr char kVoiceKey[] = "HKLM\\Software\\TAVRO\\TAVRO SAPI OEM Acme Demo\\brena22";

// The samples of one text spoken by the voice object.
std::vector<std::int16_t> spoken(speech::Voice &voice, const std::u16string &text) {
  std::vector<std::int16_t> samples;
  speech::OutputSite site(
      [&](const std::int16_t *s, std::size_t n) {
        samples.insert(samples.end(), s, s + n);
        return true;
      },
      voice.format().nSamplesPerSec);
  voice.setOutput(&site);
  EXPECT_EQ(voice.Speak(text.c_str(), speech::SPF_IS_NOT_XML, nullptr), platform::S_OK) << voice.lastError();
  voice.setOutput(nullptr);
  return samples;
}

// Runs steps on the settings dialog once it shows with its rules loaded;
// the last step closes it.
class DialogDriver {
public:
  explicit DialogDriver(std::function<void(QDialog &)> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(10);
  }
  bool ran = false;

private:
  void poll() {
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (ran || dialog == nullptr || dialog->objectName() != "dictDlg")
      return;
    // The library's own classes are not this program's: Qt's base classes
    // find its widgets.
    auto *words = dialog->findChild<QTreeView *>("c_tvExceptionsSimple");
    if (words == nullptr || words->model() == nullptr)
      return; // the Lexicon page is still loading
    ran = true;
    steps_(*dialog);
  }

  std::function<void(QDialog &)> steps_;
  QTimer timer_;
};

TEST(InstalledDialog, ChangesMadeInTheDialogAreHeardAtTheNextSpeak) {
  TAVRO_REQUIRE(TAVRO_SHIPPED_VOICE_BUILT, "the shipped voice (built by the full and sanitizer builds)");
  testsupport::TempDir root;
  testsupport::TempDir registry;
  testsupport::TempDir work;
  const testsupport::InstallTree tree{root.file("tavro")};
  testsupport::ScopedEnvironment environment({{"TAVRO_REGISTRY_DIR", registry.path().string()},
                                              {"TAVRO_INSTALL_ROOT", tree.prefix},
                                              {"XDG_DATA_HOME", work.file("data")},
                                              {"TAVRO_EVENTLOG", work.file("events.log")}});
  RunResult installed = testsupport::install_build(TAVRO_CMAKE_COMMAND, TAVRO_BUILD_DIR, tree);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  RunResult registered = testsupport::install_shipped_voice(tree, work.file("install.log"));
  ASSERT_EQ(registered.status, 0) << registered.err;
  auto exported = [&] {
    RunResult r = testsupport::run_program(tree.program("tavro-reg"), {"--view", "32", "export", kVoiceKey});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  std::string pls = work.file("fruit.pls");
  testsupport::write_file(
      pls, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<lexicon version=\"1.0\" xmlns=\"http://www.w3.org/2005/01/pronunciation-lexicon\" "
           "alphabet=\"ipa\" xml:lang=\"en-US\">"
           "<lexeme><grapheme>Qwp</grapheme><alias>kiwi</alias></lexeme></lexicon>\n");

  // The host speaks once.
  speech::ISpObjectToken *token = nullptr;
  ASSERT_EQ(speech::openVoiceToken(kToken, &token), platform::S_OK);
  speech::Voice voice;
  ASSERT_EQ(voice.SetVoice(token), platform::S_OK)
      << voice.lastError() << testsupport::read_log(work.file("events.log"));
  const double rate = voice.format().nSamplesPerSec;
  std::size_t twoSentences = spoken(voice, u"One. Two.").size();
  ASSERT_GT(twoSentences, 0u);

  // The dialog, as a client's "add or remove words" asks for it.
  DialogDriver driver([&](QDialog &dialog) {
    dialog.findChild<QLineEdit *>("c_leFromSimple")->setText("Zyx");
    dialog.findChild<QLineEdit *>("c_leToSimple")->setText("zebra");
    dialog.findChild<QPushButton *>("c_btEvAddSimple")->click();
    QTreeWidgetItem *dash = dialog.findChild<QTreeWidget *>("c_twSkipChars")->topLevelItem(0)->child(0);
    ASSERT_EQ(dash->text(0), "-    Dash");
    dash->setCheckState(0, Qt::Checked);
    dialog.findChild<QLineEdit *>("c_lePLS")->setText(QString::fromStdString(pls));
    dialog.findChild<QPushButton *>("c_btAddPLS")->click();
    dialog.findChild<QListWidget *>("c_lwMenu")->setCurrentRow(1);
    dialog.findChild<QRadioButton *>("c_rdBtnSentUser")->click();
    dialog.findChild<QSpinBox *>("c_sbSentTime")->setValue(900);
    dialog.findChild<QPushButton *>("c_btOK")->click();
  });
  EXPECT_EQ(speech::displayTokenUI(token, u"AddRemoveWord", nullptr), platform::S_OK);
  EXPECT_TRUE(driver.ran) << testsupport::read_log(work.file("events.log"));

  // The speaking engine object's next Speak has all of it.
  EXPECT_EQ(spoken(voice, u"Zyx."), spoken(voice, u"zebra."));
  EXPECT_EQ(spoken(voice, u"well-known"), spoken(voice, u"wellknown"));
  EXPECT_EQ(spoken(voice, u"Qwp."), spoken(voice, u"kiwi."));
  double longer = (static_cast<double>(spoken(voice, u"One. Two.").size()) - twoSentences) / rate;
  EXPECT_NEAR(longer, 0.450, 0.010);

  // Cancel writes nothing, yet the next Speak reloads what the key holds.
  RunResult set = testsupport::run_program(tree.program("tavro-reg"),
                                           {"--view", "32", "add", kVoiceKey, "--value", "SentenceBreakMs",
                                            "--type", "REG_DWORD", "--data", "1300"});
  ASSERT_EQ(set.status, 0) << set.err;
  std::string before = exported();
  DialogDriver canceller([](QDialog &dialog) {
    dialog.findChild<QTreeWidget *>("c_twSkipChars")
        ->topLevelItem(0)
        ->child(3)
        ->setCheckState(0, Qt::Checked);
    dialog.findChild<QPushButton *>("c_btCancel")->click();
  });
  EXPECT_EQ(speech::displayTokenUI(token, u"AddRemoveWord", nullptr), platform::S_OK);
  EXPECT_TRUE(canceller.ran);
  EXPECT_EQ(exported(), before);
  longer = (static_cast<double>(spoken(voice, u"One. Two.").size()) - twoSentences) / rate;
  EXPECT_NEAR(longer, 0.850, 0.010);
  token->Release();
}

} // namespace
