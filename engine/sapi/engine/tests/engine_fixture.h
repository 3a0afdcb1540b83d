// The engine object's tests: a voice key on temporary hives whose voice is
// the SDK's test voice, its token, and engine objects made through the
// class object.
#pragma once

#include <filesystem>
#include <string>

#include "tavro/sapi_engine/engine_exports.h"
#include "tavro/speech/host.h"
#include "tavro/testsupport/sapi_fixture.h"
#include "tavro/voicekeys/voicepack.h"
#include "tts_engine.h"

namespace enginetest {

namespace fs = std::filesystem;
using namespace speech;
using namespace platform;
using sapitest::kVoiceKey;

// Token keys are made under the local machine hive by appending a token name to this prefix; the
// trailing backslash lets addToken join the two directly.
constexpr char kTokens[] = "SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\";
// The default token's id. Its last blank splits it into the product part "TAVRO SAPI OEM acme app"
// and the voice part "brena22", and a successful bind makes this id the engine name.
constexpr char kToken[] = "TAVRO SAPI OEM acme app brena22";

class Engine : public sapitest::SapiTest {
protected:
  // Builds a voices folder below the temporary install root with the test voice library, a voice
  // data file and a packed .dat whose body holds a prm_lexicon. The voice key points InstallDir at
  // the root, so VoiceLib64 and VoiceData both lie below it and pass the install-root check.
  void SetUp() override {
    SapiTest::SetUp();
    voices = root.path().string() + "/voices";
    fs::create_directories(voices);
    fs::copy_file(TAVRO_TEST_VOICE, voices + "/testvoice_good.so");
    testsupport::write_file(voices + "/voice.vox", "vox");
    std::string body = voicekeys::build_body({{"prm_lexicon", "hello hi\n"}});
    testsupport::write_file(voices + "/lang_xx_tv_test_voice.dat",
                            voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, body));
    setString(kHkeyLocalMachine, kVoiceKey, "InstallDir", root.path().string());
    setString(kHkeyLocalMachine, kVoiceKey, "VoiceLib64", voices + "/testvoice_good.so");
    setString(kHkeyLocalMachine, kVoiceKey, "VoiceData", voices + "/voice.vox");
    // The display name's third word, "Testa", begins with the test voice's name, so binding kToken
    // succeeds unless a test rewrites the display.
    addToken(kToken, "TAVRO 2 Testa");
    // The settings change time is process-wide, so it is reset on both ends; otherwise one test's
    // refresh timing would carry into the next.
    setSettingsChangeTime(0);
  }
  void TearDown() override {
    setSettingsChangeTime(0);
    SapiTest::TearDown();
  }

  // Writes the token key's default value and Attributes\Name. Calling it again for the same name
  // overwrites both, which is how tests change one token's display name.
  void addToken(const std::string &name, const std::string &display) {
    std::string key = kTokens + name;
    setString(kHkeyLocalMachine, key.c_str(), "", display, 0);
    setString(kHkeyLocalMachine, (key + "\\Attributes").c_str(), "Name", display, 0);
  }

  // A new engine object through the class object of clsid.
  TavroTTSEngine *create(const GUID &clsid = CLSID_TavroTTSEngine) {
    // Goes through the class object, as a client would. The caller owns the one reference returned
    // and releases it with Release; null comes back when no factory is given.
    IClassFactory *factory = nullptr;
    EXPECT_EQ(engineGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    if (factory == nullptr)
      return nullptr;
    ISpTTSEngine *engine = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ISpTTSEngine, reinterpret_cast<void **>(&engine)), S_OK);
    factory->Release();
    return static_cast<TavroTTSEngine *>(engine);
  }

  ISpObjectToken *token(const std::string &name = kToken) {
    ISpObjectToken *t = nullptr;
    EXPECT_EQ(openVoiceToken(name, &t), S_OK) << name;
    return t;
  }

  std::string log() { return testsupport::read_log(eventLog()); }

  // True when the log holds an entry with the event id.
  bool logged(std::uint32_t id) {
    // Matches the id only when a tab or newline follows it, so 4107 does not match inside a longer
    // number such as 41070.
    std::string text = log();
    std::string field = "\t" + std::to_string(id);
    return text.find(field + "\t") != std::string::npos || text.find(field + "\n") != std::string::npos;
  }

  std::string voices;
};

} // namespace enginetest
