// The engine object and its class objects on real hives with the SDK's
// test voice: the token road, output format, class lookup, registration,
// module locks and the private lexicon commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_exports.h"
#include "fragment_ssml.h"
#include "lexicon_commands.h"
#include "tavro/sapi/lexicon_text.h"
#include "sapi_fixture.h"
#include "tavro/platform/library.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/speech/host.h"
#include "tts_engine.h"
#include "voicepack.h"

namespace {

namespace fs = std::filesystem;
using namespace speech;
using namespace platform;
using sapitest::kVoiceKey;

constexpr char kTokens[] = "SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\";
constexpr char kToken[] = "TAVRO SAPI OEM acme app brena22";

class Engine : public sapitest::SapiTest {
protected:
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
    addToken(kToken, "TAVRO 2 Testa");
  }

  void addToken(const std::string &name, const std::string &display) {
    std::string key = kTokens + name;
    setString(kHkeyLocalMachine, key.c_str(), "", display, 0);
    setString(kHkeyLocalMachine, (key + "\\Attributes").c_str(), "Name", display, 0);
  }

  // A new engine object through the class object of clsid.
  TavroTTSEngine *create(const GUID &clsid = CLSID_TavroTTSEngine) {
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

  std::string log() { return testsupport::read_file(eventLog()); }

  std::string voices;
};

TEST_F(Engine, BindsTheTokensVoice) {
  TavroTTSEngine *e = create();
  ASSERT_NE(e, nullptr);
  GUID id{};
  WAVEFORMATEX *wf = nullptr;
  EXPECT_EQ(e->GetOutputFormat(nullptr, nullptr, &id, &wf), E_ABORT);
  ISpObjectToken *t = token();
  EXPECT_EQ(e->SetObjectToken(t), S_OK);
  EXPECT_EQ(e->engineName(), "TAVRO SAPI OEM acme app brena22");
  ASSERT_EQ(e->GetOutputFormat(nullptr, nullptr, &id, &wf), S_OK);
  EXPECT_EQ(id, SPDFID_WaveFormatEx);
  EXPECT_EQ(wf->nSamplesPerSec, 16000u);
  EXPECT_EQ(wf->wBitsPerSample, 16);
  EXPECT_EQ(wf->nChannels, 1);
  CoTaskMemFree(wf);
  // The same token again reloads the voice.
  EXPECT_EQ(e->SetObjectToken(t), S_OK);
  EXPECT_NE(e->voice(), nullptr);
  t->Release();
  e->Release();
}

TEST_F(Engine, TokenFailuresAndTheirEvents) {
  addToken("nobl", "TAVRO 2 Testa");
  addToken("TAVRO SAPI OEM acme app other", "TAVRO 2 Brena");
  addToken("two words", "TAVRO Testa");
  struct Case {
    const char *token;
    const char *event;
  } cases[] = {
      {"nobl", "4098"},                          // no blank in the id
      {"TAVRO SAPI OEM acme app other", "4104"}, // Brena is not the loaded voice
      {"two words", "4104"},                     // a display name of two words
  };
  for (const Case &c : cases) {
    TavroTTSEngine *e = create();
    ISpObjectToken *t = token(c.token);
    if (std::string(c.token) == "TAVRO SAPI OEM acme app other") {
      std::string other = std::string(sapitest::kProductKey) + "\\other";
      setString(kHkeyLocalMachine, other.c_str(), "VoiceLib64", voices + "/testvoice_good.so");
      setString(kHkeyLocalMachine, other.c_str(), "VoiceData", voices + "/voice.vox");
      setString(kHkeyLocalMachine, other.c_str(), "InstallDir", root.path().string());
    }
    EXPECT_EQ(e->SetObjectToken(t), E_ABORT) << c.token;
    EXPECT_EQ(e->voice(), nullptr);
    EXPECT_NE(log().find(c.event), std::string::npos) << c.token << ": " << log();
    ISpObjectToken *back = nullptr;
    EXPECT_EQ(e->GetObjectToken(&back), S_OK);
    EXPECT_EQ(back, t);
    back->Release();
    t->Release();
    e->Release();
  }
}

TEST_F(Engine, VoiceLibraryOutsideTheInstallRootIsRefused) {
  testsupport::TempDir elsewhere;
  fs::copy_file(TAVRO_TEST_VOICE, elsewhere.path().string() + "/v.so");
  setString(kHkeyLocalMachine, kVoiceKey, "VoiceLib64", elsewhere.path().string() + "/v.so");
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  EXPECT_EQ(e->SetObjectToken(t), E_ABORT);
  EXPECT_NE(log().find("4612"), std::string::npos) << log();
  t->Release();
  e->Release();
}

TEST_F(Engine, AnotherTokenIsRefusedAndTheVoiceKept) {
  addToken("TAVRO SAPI OEM acme app brena23", "TAVRO 2 Testa");
  TavroTTSEngine *e = create();
  ISpObjectToken *first = token();
  ISpObjectToken *second = token("TAVRO SAPI OEM acme app brena23");
  ASSERT_EQ(e->SetObjectToken(first), S_OK);
  EXPECT_EQ(e->SetObjectToken(second), E_INVALIDARG);
  EXPECT_NE(e->voice(), nullptr);
  EXPECT_EQ(e->SetObjectToken(nullptr), S_OK); // the stored token is used
  first->Release();
  second->Release();
  e->Release();
}

TEST_F(Engine, SpeakWithoutVoiceOrForTextOutput) {
  TavroTTSEngine *e = create();
  std::size_t written = 0;
  OutputSite site([&](const std::int16_t *, std::size_t n) { return (written += n) > 0; }, 16000);
  FragmentList l = plainTextFragments(u"hello");
  EXPECT_EQ(e->Speak(0, SPDFID_Text, nullptr, l.first(), &site), S_OK);
  EXPECT_EQ(e->Speak(0, SPDFID_WaveFormatEx, nullptr, l.first(), &site), E_ABORT);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(site.events().empty());
  e->Release();
}

TEST_F(Engine, ClassLookupByClassKey) {
  const GUID voiceClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  std::string key = "CLSID\\" + guid_to_string(voiceClass);
  struct Case {
    std::uint32_t type;
    std::string data;
    HRESULT want;
  } cases[] = {
      {kRegSz, "OEM", S_OK},
      {kRegSz, "Oem", S_OK},
      {kRegExpandSz, "oem", S_OK},
      {kRegSz, "oem ", CLASS_E_CLASSNOTAVAILABLE},
      {kRegBinary, "oem", CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case &c : cases) {
    // The narrow calls take the string types' data as UTF-8.
    setValue(kHkeyClassesRoot, key.c_str(), "interface", c.type, c.data + '\0', 0);
    void *factory = nullptr;
    EXPECT_EQ(engineGetClassObject(voiceClass, IID_IClassFactory, &factory), c.want) << c.data;
    if (factory != nullptr)
      static_cast<IClassFactory *>(factory)->Release();
  }
  // The engine's own class needs no key; null out gives E_POINTER.
  void *factory = nullptr;
  EXPECT_EQ(engineGetClassObject(CLSID_TavroTTSEngine, IID_IClassFactory, &factory), S_OK);
  static_cast<IClassFactory *>(factory)->Release();
  EXPECT_EQ(engineGetClassObject(CLSID_TavroTTSEngine, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(Engine, PerUserModeBelongsToItsClassOnly) {
  const GUID userClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x66}};
  std::string key = "CLSID\\" + guid_to_string(userClass);
  setString(kHkeyClassesRoot, key.c_str(), "interface", "oem", 0);
  setString(kHkeyClassesRoot, key.c_str(), "regmode", "User", 0);
  TavroTTSEngine *user = create(userClass);
  TavroTTSEngine *machine = create();
  ISpObjectToken *t = token();
  user->SetObjectToken(t);
  machine->SetObjectToken(t);
  EXPECT_TRUE(user->settings().voiceKey.perUser());
  EXPECT_FALSE(machine->settings().voiceKey.perUser());
  EXPECT_EQ(perUserRegistryMode.load(), 0);
  t->Release();
  user->Release();
  machine->Release();
}

TEST_F(Engine, ModuleLocksFollowTheObjects) {
  EXPECT_EQ(engineCanUnloadNow(), S_OK);
  TavroTTSEngine *e = create();
  EXPECT_EQ(engineCanUnloadNow(), S_FALSE);
  e->Release();
  EXPECT_EQ(engineCanUnloadNow(), S_OK);
}

TEST_F(Engine, RegistrationWritesAndRemovesTheClassKeys) {
  std::string voiceClass = "CLSID\\{11111111-2222-3333-4444-555555555555}";
  setString(kHkeyClassesRoot, voiceClass.c_str(), "interface", "oem", 0);
  // Through the library itself, which registers its own file.
  Library *lib = library_load(TAVRO_ENGINE_LIBRARY);
  ASSERT_NE(lib, nullptr) << library_error_text();
  auto reg = reinterpret_cast<HRESULT (*)()>(library_symbol(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(library_symbol(lib, "DllUnregisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(unreg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  std::string clsid = "CLSID\\" + guid_to_string(CLSID_TavroTTSEngine);
  auto text = [](const std::string &path, const char *name) {
    RegKey *k = nullptr;
    std::string out;
    if (reg_open_key(kHkeyClassesRoot, path.c_str(), kKeyRead, &k) != 0)
      return std::string("<missing>");
    char buf[4096];
    std::uint32_t size = sizeof buf;
    std::uint32_t type = 0;
    if (reg_query_value(k, name, &type, buf, &size) == 0)
      out.assign(buf, size > 0 ? size - 1 : 0);
    reg_close_key(k);
    return out;
  };
  EXPECT_EQ(text("TtsEng.TavroTTSEngine.1\\CLSID", ""), guid_to_string(CLSID_TavroTTSEngine));
  EXPECT_EQ(text("TtsEng.TavroTTSEngine\\CurVer", ""), "TtsEng.TavroTTSEngine.1");
  EXPECT_EQ(text(clsid, ""), "TavroTTSEngine Class");
  EXPECT_EQ(text(clsid + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(fs::canonical(text(clsid + "\\InprocServer32", "")), fs::canonical(TAVRO_ENGINE_LIBRARY));
  EXPECT_EQ(text(clsid + "\\TypeLib", ""), "{5369886E-CC61-3F91-B9F2-42D97CD0F698}");
  ASSERT_EQ(unreg(), S_OK);
  library_free(lib);
  EXPECT_EQ(text(clsid, ""), "<missing>");
  EXPECT_EQ(text("TtsEng.TavroTTSEngine", ""), "<missing>");
  EXPECT_EQ(text(voiceClass, "interface"), "oem");
}

TEST_F(Engine, UiTypes) {
  TavroTTSEngine *e = create();
  std::int32_t supported = 0;
  EXPECT_EQ(e->IsUISupported(u"EngineProperties", nullptr, 0, nullptr, &supported), S_OK);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(e->IsUISupported(u"AddRemoveWord", nullptr, 0, nullptr, &supported), S_OK);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(e->IsUISupported(u"Other", nullptr, 0, nullptr, &supported), S_OK);
  EXPECT_EQ(supported, 0);
  std::uint8_t unknown[8] = {'L', 'X', 'S', 'Z', 1, 'a', 0, 9};
  EXPECT_EQ(e->IsUISupported(u"TAVRO Config", unknown, sizeof unknown, nullptr, &supported), S_FALSE);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(unknown[0], 0);
  std::uint8_t shortBuffer[2] = {'L', 'X'};
  EXPECT_EQ(e->IsUISupported(u"TAVRO Config", shortBuffer, sizeof shortBuffer, nullptr, &supported), S_FALSE);
  EXPECT_EQ(shortBuffer[0], 0);
  EXPECT_EQ(e->DisplayUI(nullptr, u"", u"EngineProperties", nullptr, 0, nullptr, nullptr), S_OK);
  e->Release();
}

// A command record: code, word, and for LXSA the replacement.
std::vector<std::uint8_t> command(const char *code, const std::u16string &word,
                                  const std::u16string *replacement = nullptr, std::size_t size = 0) {
  std::vector<std::uint8_t> b(code, code + 4);
  b.push_back(static_cast<std::uint8_t>(word.size()));
  for (char16_t c : word) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (replacement != nullptr) {
    b.push_back(static_cast<std::uint8_t>(replacement->size()));
    for (char16_t c : *replacement) {
      b.push_back(static_cast<std::uint8_t>(c & 0xFF));
      b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  if (b.size() < size)
    b.resize(size);
  return b;
}

std::u16string answerText(const std::vector<std::uint8_t> &b) {
  std::u16string s;
  for (std::size_t i = 0; i < b[1]; ++i)
    s.push_back(static_cast<char16_t>(b[2 + 2 * i] | (b[3 + 2 * i] << 8)));
  return s;
}

TEST_F(Engine, LexiconCommands) {
  std::string lexicon = root.path().string() + "/user.lex";
  testsupport::write_file(lexicon, "");
  setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", lexicon);
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  ASSERT_EQ(e->SetObjectToken(t), S_OK);
  auto run = [&](std::vector<std::uint8_t> b) {
    std::int32_t supported = 0;
    HRESULT hr = e->IsUISupported(u"TAVRO Config", b.data(), static_cast<std::uint32_t>(b.size()), nullptr,
                                  &supported);
    EXPECT_EQ(hr, S_OK);
    return b;
  };
  std::u16string doNot = u"do not";
  EXPECT_EQ(run(command("LXSA", u"don't", &doNot))[0], 'A');
  EXPECT_EQ(run(command("LXSA", u"don't", &doNot))[0], 'U');
  std::vector<std::uint8_t> got = run(command("LXSG", u"don't", nullptr, 40));
  EXPECT_EQ(got[0], 'Y');
  EXPECT_EQ(answerText(got), u"do not");
  EXPECT_EQ(run(command("LXSG", u"Don't", nullptr, 40))[0], 'N');

  std::u16string rd = u"R&D";
  EXPECT_EQ(run(command("LXSA", u"rnd", &rd))[0], 'A');
  EXPECT_NE(testsupport::read_file(lexicon).find("R\\&D"), std::string::npos);
  EXPECT_EQ(answerText(run(command("LXSG", u"rnd", nullptr, 20))), u"R&D");

  std::u16string seven = u"seventy";
  run(command("LXSA", u"sv", &seven));
  got = run(command("LXSG", u"sv", nullptr, 10));
  EXPECT_EQ(got[0], 'Y');
  EXPECT_EQ(got[1], 4);
  EXPECT_EQ(answerText(got), u"seve");

  EXPECT_EQ(run(command("LXSR", u"don't"))[0], 'Y');
  EXPECT_EQ(run(command("LXSR", u"don't"))[0], 'N');
  // Too short for the command: nothing written.
  std::vector<std::uint8_t> shortAdd = {'L', 'X', 'S', 'A', 2, 'a', 0};
  std::int32_t supported = 0;
  EXPECT_EQ(e->IsUISupported(u"TAVRO Config", shortAdd.data(), 7, nullptr, &supported), S_FALSE);
  EXPECT_EQ(shortAdd[0], 'L');
  t->Release();
  e->Release();
}

TEST_F(Engine, LexiconCommandsLoadTheVoiceThroughTheClientVoice) {
  std::string lexicon = root.path().string() + "/user.lex";
  testsupport::write_file(lexicon, "");
  setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", lexicon);
  const std::string clsid = "{11111111-2222-3333-4444-555555555577}";
  setString(kHkeyClassesRoot, ("CLSID\\" + clsid).c_str(), "interface", "oem", 0);
  setString(kHkeyClassesRoot, ("CLSID\\" + clsid + "\\InprocServer32").c_str(), "", TAVRO_ENGINE_LIBRARY, 0);
  setString(kHkeyLocalMachine, (std::string(kTokens) + kToken).c_str(), "CLSID", clsid, 0);
  Voice client;
  ISpObjectToken *t = token();
  ASSERT_EQ(client.SetVoice(t), S_OK) << client.lastError();
  t->Release();
  TavroTTSEngine *e = create();
  std::u16string word = u"hi";
  std::u16string hello = u"hello";
  std::vector<std::uint8_t> b = command("LXSA", word, &hello);
  std::int32_t supported = 0;
  EXPECT_EQ(e->IsUISupported(u"TAVRO Config", b.data(), static_cast<std::uint32_t>(b.size()), &client, &supported),
            S_OK);
  EXPECT_EQ(b[0], 'A');
  EXPECT_NE(e->voice(), nullptr);
  // Without a client or voice the command fails.
  TavroTTSEngine *bare = create();
  b = command("LXSG", word, nullptr, 20);
  EXPECT_EQ(bare->IsUISupported(u"TAVRO Config", b.data(), static_cast<std::uint32_t>(b.size()), nullptr, &supported),
            S_OK);
  EXPECT_EQ(b[0], 'E');
  bare->Release();
  e->Release();
}

// The voice key's lexicon and numeric settings applied to the bound voice.
TEST_F(Engine, RefreshTables) {
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  ASSERT_EQ(e->SetObjectToken(t), S_OK);
  VoiceBinding *v = e->voice();
  struct Skip {
    std::uint32_t bits;
    std::vector<std::u16string> patterns;
  } skips[] = {{0x81, {u"\"+", u"[\\\\/]+"}}, {0x100, {}}, {0x06, {u"-+", u"[()\\[\\]]+"}}};
  for (const Skip &s : skips) {
    setDword(kHkeyLocalMachine, kVoiceKey, "SkipChars", s.bits);
    v->voice().clearLexicon();
    v->applySkipChars();
    ASSERT_EQ(v->voice().ruleCount(), static_cast<int>(s.patterns.size())) << s.bits;
    for (std::size_t i = 0; i < s.patterns.size(); ++i) {
      EXPECT_EQ(v->voice().rule(static_cast<int>(i)).first, s.patterns[i]);
      EXPECT_EQ(v->voice().rule(static_cast<int>(i)).second, u"");
    }
  }
  struct Break {
    std::uint32_t radio; // 0: none written
    std::uint32_t custom; // 0: none written
    std::int32_t want;
  } breaks[] = {{2, 900, 650}, {3, 900, 900}, {3, 0, 450}, {7, 900, 450}, {0, 0, 450}};
  for (const Break &b : breaks) {
    RegKey *k = nullptr;
    ASSERT_EQ(reg_open_key(kHkeyLocalMachine, kVoiceKey, kKeyAllAccess | kKeyWow64_32Key, &k), 0u);
    reg_delete_value(k, "SentenceBreakRadio");
    reg_delete_value(k, "SentenceBreakMs");
    reg_close_key(k);
    if (b.radio != 0)
      setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakRadio", b.radio);
    if (b.custom != 0)
      setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakMs", b.custom);
    v->applySettings();
    EXPECT_EQ(v->voice().getParameter("sentence_break"), b.want) << b.radio << " " << b.custom;
    EXPECT_EQ(v->voice().getParameter("paragraph_break"), 700);
  }
  // An unchanged PLS list is not loaded again, a failed entry included.
  std::string pls = root.path().string() + "/missing.pls";
  setString(kHkeyLocalMachine, kVoiceKey, "GlobalPLS", pls);
  v->syncGlobalPls();
  ASSERT_EQ(v->plsList().size(), 1u);
  EXPECT_EQ(v->plsList()[0].id, -1);
  EXPECT_NE(log().find("4107"), std::string::npos);
  std::size_t logSize = log().size();
  v->syncGlobalPls();
  EXPECT_EQ(log().size(), logSize);
  t->Release();
  e->Release();
}

TEST(LastTextFile, WrittenSafely) {
  testsupport::TempDir dir;
  FragmentList l = plainTextFragments(u"a<b");
  FragmentSsmlBuilder doc(l.first(), 0x409);
  std::string dump = dir.file("last.txt");
  writeLastTextFile(dump, doc.text());
  std::string text = testsupport::read_file(dump);
  ASSERT_EQ(text.size(), 2 * (doc.text().size() - 1));
  EXPECT_EQ(text.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(text.find(std::string("a\0&\0l\0t\0;\0b\0", 12)), std::string::npos);
  EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A second call replaces the whole file.
  FragmentList shorter = plainTextFragments(u"x");
  writeLastTextFile(dump, FragmentSsmlBuilder(shorter.first(), 0x409).text());
  EXPECT_LT(testsupport::read_file(dump).size(), text.size());
  // Through a symbolic link: the target is left alone.
  std::string target = dir.file("target.txt");
  testsupport::write_file(target, "keep");
  fs::create_symlink(target, dir.file("link.txt"));
  writeLastTextFile(dir.file("link.txt"), doc.text());
  EXPECT_EQ(testsupport::read_file(target), "keep");
  // A folder, a relative path or nothing: nothing written.
  fs::create_directory(dir.file("folder"));
  writeLastTextFile(dir.file("folder"), doc.text());
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  writeLastTextFile("relative.txt", doc.text());
  EXPECT_FALSE(fs::exists("relative.txt"));
  writeLastTextFile("", doc.text());
}

TEST(SimpleRules, PatternsBothWays) {
  LexiconRule r = makeSimpleRule(u"etc.", u"et cetera");
  EXPECT_EQ(r.first, std::u16string(kWordBoundaryLeft) + u"etc\\.");
  auto back = parseSimpleRule(r.first, r.second);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first, u"etc.");
  LexiconRule dont = makeSimpleRule(u"don't", u"do not");
  EXPECT_EQ(dont.first, std::u16string(kWordBoundaryLeft) + u"don't" + kWordBoundaryRight);
  EXPECT_FALSE(parseSimpleRule(u"colou?r", u"color").has_value());
}

} // namespace
