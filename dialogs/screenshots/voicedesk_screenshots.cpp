// Pictures of the settings dialog for people to look at: every page, and
// every tab of the Lexicon page, in each language, as PNG files in the
// folder given. The dialog works on a voice key of its own (a temporary
// registry) over the build's voice, with a few rules, PLS locations and
// settings to show.
//
//   voicedesk_screenshots OUT_DIR
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dict_dlg.h"
#include "hosting.h"
#include "tavro/platform/program.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/lexicon_text.h"
#include "tavro/sapi/voice_settings.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/picture_folder.h"
#include "tavro/testsupport/widget_boxes.h"
#include "tavro/tools/files.h"

namespace fs = std::filesystem;

namespace {

constexpr char kProduct[] = "TAVRO SAPI OEM Acme Demo";

struct Language {
  std::uint32_t id;
  const char *code;
};
constexpr Language kLanguages[] = {{1033, "en"}, {1031, "de"}, {1034, "es"}, {1036, "fr"}, {1045, "pl"}};

struct Shot {
  int page;
  int tab; // Lexicon page only
  const char *name;
};
constexpr Shot kShots[] = {
    {CDictDlg::kLexiconPage, CDictDlg::kWordTab, "lexicon_exceptions"},
    {CDictDlg::kLexiconPage, CDictDlg::kIgnoreTab, "lexicon_ignored"},
    {CDictDlg::kLexiconPage, CDictDlg::kAdvancedTab, "lexicon_advanced"},
    {CDictDlg::kLexiconPage, CDictDlg::kPlsTab, "lexicon_pls"},
    {CDictDlg::kSettingsPage, 0, "settings"},
    {CDictDlg::kAboutPage, 0, "about"},
};

// A lexicon file's line of a word rule; a replacement with blanks is quoted.
std::string line(const std::u16string &word, const std::u16string &replacement) {
  LexiconEntry entry = makeSimpleRule(word, replacement);
  return platform::utf16_to_utf8(entry.first) + " \"" + platform::utf16_to_utf8(entry.second) + "\"\n";
}

// The voice key and the user's lexicon the pictures show.
void prepare(const std::string &scratch) {
  std::string voice = TAVRO_BUILD_VOICE_DIR;
  std::string key = std::string("HKEY_LOCAL_MACHINE\\Software\\TAVRO\\") + kProduct + "\\brena22";
  std::string text =
      std::string(platform::kRegTextHeader) + "\n\n[" + key + "]\n" + "\"InstallDir\"=\"" + voice + "\"\n" +
      "\"VoiceLib64\"=\"" + voice + "/libvoice_en_us_brena.so\"\n" + "\"VoiceData\"=\"" + voice +
      "/vox_en_us_brena\"\n" + "\"LexiconData\"=\"brena22.lex\"\n\"Name\"=\"TAVRO 2 Brena\"\n" +
      "\"IntegratorDesc\"=\"Acme\"\n\"IntegrationDesc\"=\"Demo\"\n" +
      "\"SkipChars\"=dword:00000006\n\"SentenceBreakRadio\"=dword:00000003\n" +
      "\"SentenceBreakMs\"=dword:00000384\n" +
      "\"GlobalPLS\"=multi:\"/home/user/lexicons/names.pls\",\"https://www.example.com/lexicons/"
      "places.pls\"\n";
  platform::RegTextError error;
  if (platform::reg_import(text, platform::kKeyWow64_32Key, &error) != 0)
    throw std::runtime_error("cannot write the voice key: " + error.message);
  fs::create_directories(scratch + "/data/" + kProduct);
  tools::write_file(scratch + "/data/" + kProduct + "/brena22.lex",
                    "#& encoding=UTF-8\n" + line(u"Dr.", u"Doctor") + line(u"ASAP", u"as soon as possible") +
                        line(u"Grüße", u"greetings") + line(u"etc.", u"et cetera") + "colou?r color\n" +
                        "\"[0-9]+ ?km\" \"kilometres\"\n");
}

bool waitUntil(const std::function<bool()> &done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

constexpr char kUsage[] = "usage: voicedesk_screenshots OUT_DIR\n";

// Every picture is staged first, and put in place once all are drawn and
// the summary is out: a failure leaves the folder as it was. The registry
// and the user's data are in a scratch folder, removed on every way out.
int run(int argc, char **argv) {
  std::vector<std::string> words;
  if (int status = platform::read_fixed_words(argc, argv, 1, kUsage, words); status >= 0)
    return status;
  try {
    const std::string &out = words[0];
    testsupport::TempDir scratchFolder;
    const std::string scratch = scratchFolder.path().string();
    ::setenv("TAVRO_REGISTRY_DIR", scratch.c_str(), 1);
    ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_VOICE_DIR, 1);
    ::setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
    prepare(scratch);
    // Made when missing, and removed again by a run that fails.
    tools::OutputFolder outFolder(out);

    QApplication app(argc, argv);
    SdkApi api{};
    sdk_api_fill(&api);
    VoiceSettings settings;
    settings.open((std::string("Software\\Tavro\\") + kProduct).c_str(), "brena22", kProduct,
                  u"TAVRO 2 Brena");
    testsupport::PictureFolder pictures(out);
    int written = 0;
    for (const Language &language : kLanguages) {
      QTranslator translator;
      QString translation = translationFor(language.id);
      if (!translation.isEmpty() &&
          (!translator.load(translation) || !QApplication::installTranslator(&translator)))
        throw std::runtime_error("no translation for " + std::string(language.code));
      for (const Shot &shot : kShots) {
        CDictDlg dialog(shot.page, &api, &settings, "SAPI5 1.6.39 (Apr 18 2012)", language.id, nullptr);
        dialog.resize(dialog.size().expandedTo(dialog.minimumSizeHint()));
        dialog.show();
        if (!waitUntil([&] { return !dialog.loadPending() && dialog.isVisible(); }))
          throw std::runtime_error("the dialog did not load its lexicon");
        if (shot.page == CDictDlg::kLexiconPage)
          dialog.findChild<QTabWidget *>("c_twLexicon")->setCurrentIndex(shot.tab);
        QApplication::processEvents();
        std::string file = "voicedesk_" + std::string(language.code) + "_" + shot.name + ".png";
        pictures.addPicture(file, dialog.grab().toImage());
        pictures.add(file + ".widgets", testsupport::widgetBoxesText(testsupport::widgetBoxes(dialog)));
        dialog.reject();
        ++written;
      }
      QApplication::removeTranslator(&translator);
    }
    std::printf("voicedesk_screenshots: %d pictures in %s\n", written, out.c_str());
    pictures.commit();
    outFolder.keep();
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "voicedesk_screenshots: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("voicedesk_screenshots");
  return platform::finish_program(run(argc, argv));
}
