// The dialog's tests: one Qt application for the program, a voice key on
// temporary hives whose voice is the fixture voice installed under the
// install root, the engine's table, and helpers that wait for what the
// dialog does and answer its message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tavro/platform/text.h"
#include "tavro/sapi/voice_settings.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/sapi_fixture.h"
#include "tavro/testsupport/wait.h"
#include "tavro/voicekeys/voicepack.h"

namespace dialogtest {

namespace fs = std::filesystem;
using platform::kHkeyLocalMachine;

// Processes events until done() holds or ten seconds (stretched) pass;
// done()'s last answer.
inline bool waitUntil(const std::function<bool()> &done, int ms = 10000) {
  const qint64 limit = testsupport::run_limit(std::chrono::milliseconds(ms)).count();
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limit)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Answers every message box that opens while it lives with one button,
// keeping each box's title and text.
class MessageBoxAnswerer {
public:
  explicit MessageBoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }

  struct Box {
    QString title;
    QString text;
  };
  std::vector<Box> boxes;

private:
  void poll() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(widget);
      if (box == nullptr || !box->isVisible())
        continue;
      boxes.push_back({box->windowTitle(), box->text()});
      if (QAbstractButton *button = box->button(answer_))
        button->click();
    }
  }

  QMessageBox::StandardButton answer_;
  QTimer timer_;
};

// Hard-links a build output into the install tree (copies it across file
// systems): a regular file of its own, as the code-path check wants.
inline void placeFile(const std::string &from, const std::string &to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec)
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

class DialogTest : public sapitest::SapiTest {
protected:
  void SetUp() override {
    SapiTest::SetUp();
    installDir = root.path().string() + "/acme";
    voices = installDir + "/voices";
    fs::create_directories(voices);
    fs::permissions(installDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    placeFile(TAVRO_BRENA_LIBRARY, voices + "/libvoice_en_us_brena.so");
    placeFile(TAVRO_BRENA_FIXTURE_VOX, voices + "/vox_en_us_brena22v");
    testsupport::write_file(
        voices + "/lang_en_us.dat",
        voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, voicekeys::build_body({{"prm_lexicon", ""}})));
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "InstallDir", installDir);
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "VoiceLib64", voices + "/libvoice_en_us_brena.so");
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "VoiceData", voices + "/vox_en_us_brena22v");
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "LexiconData", "brena22.lex");
    setString(kHkeyLocalMachine, sapitest::kVoiceKey, "Name", "TAVRO 2 Brena");
    sdk_api_fill(&api);
    openVoice(settings);
  }

  // Removes values of the voice key.
  static void deleteValues(std::initializer_list<const char *> names) {
    platform::RegKey *key = nullptr;
    if (platform::reg_open_key(kHkeyLocalMachine, sapitest::kVoiceKey,
                               platform::kKeyAllAccess | platform::kKeyWow64_32Key, &key) != 0)
      return;
    for (const char *name : names)
      platform::reg_delete_value(key, name);
    platform::reg_close_key(key);
  }

  // The shipped lexicon and the user's copy.
  std::string shippedLexicon() const { return installDir + "/brena22.lex"; }
  std::string userCopy() const { return (appData.path() / sapitest::kProductName / "brena22.lex").string(); }

  // One value line of the voice key as tavro-reg exports it ("" when the
  // value is missing).
  std::string exportedValue(const std::string &name) {
    testsupport::RunResult r = testsupport::run_program(
        TAVRO_REG_TOOL, {"--view", "32", "export", std::string("HKLM\\") + sapitest::kVoiceKey});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string prefix = "\"" + name + "\"=";
    for (std::size_t at = 0; at < r.out.size();) {
      std::size_t end = r.out.find('\n', at);
      std::string line = r.out.substr(at, end - at);
      if (line.compare(0, prefix.size(), prefix) == 0)
        return line.substr(prefix.size());
      if (end == std::string::npos)
        break;
      at = end + 1;
    }
    return "";
  }

  SdkApi api{};
  VoiceSettings settings;
  std::string installDir;
  std::string voices;
};

} // namespace dialogtest
