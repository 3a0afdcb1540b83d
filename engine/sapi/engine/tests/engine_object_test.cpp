// The engine object and its class objects on real hives with the SDK's
// test voice: the token road, output format, class lookup, registration,
// module locks and the private lexicon commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "engine_fixture.h"
#include "fragment_ssml.h"
#include "lexicon_commands.h"
#include "tavro/platform/eventlog.h"
#include "tavro/platform/library.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/sapi_engine/engine_exports.h"
#include "tavro/sdk/voicelib.h"
#include "tavro/speech/host.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tts_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace speech;
using namespace platform;
using enginetest::Engine;
using enginetest::kToken;
using enginetest::kTokens;
using sapitest::kVoiceKey;

TEST_F(Engine, BindsTheTokensVoice) {
  TavroTTSEngine *e = create();
  ASSERT_NE(e, nullptr);
  GUID id{};
  WAVEFORMATEX *wf = nullptr;
  // With no voice bound there is no format to report, so the call answers E_ABORT.
  EXPECT_EQ(e->GetOutputFormat(nullptr, nullptr, &id, &wf), E_ABORT);
  ISpObjectToken *t = token();
  EXPECT_EQ(e->SetObjectToken(t), S_OK);
  // After a successful bind the engine name is the token id rather than the default "TAVRO 2
  // Voice".
  EXPECT_EQ(e->engineName(), "TAVRO SAPI OEM acme app brena22");
  ASSERT_EQ(e->GetOutputFormat(nullptr, nullptr, &id, &wf), S_OK);
  EXPECT_EQ(id, SPDFID_WaveFormatEx);
  EXPECT_EQ(wf->nSamplesPerSec, 16000u);
  EXPECT_EQ(wf->wBitsPerSample, 16);
  EXPECT_EQ(wf->nChannels, 1);
  // The format is allocated for the caller, which frees it with CoTaskMemFree.
  CoTaskMemFree(wf);
  // The same token again reloads the voice.
  EXPECT_EQ(e->SetObjectToken(t), S_OK);
  // Binding the same token a second time still leaves a voice in place.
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
    // Only the "other" token gets a voice key of its own, so its library and data load. Its
    // failure therefore comes from the name check ("Brena" is not the loaded "Testa"), not from
    // loading.
    if (std::string(c.token) == "TAVRO SAPI OEM acme app other") {
      std::string other = std::string(sapitest::kProductKey) + "\\other";
      setString(kHkeyLocalMachine, other.c_str(), "VoiceLib64", voices + "/testvoice_good.so");
      setString(kHkeyLocalMachine, other.c_str(), "VoiceData", voices + "/voice.vox");
      setString(kHkeyLocalMachine, other.c_str(), "InstallDir", root.path().string());
    }
    // Each case fails the bind with E_ABORT, leaves no voice and logs the case's event. The event
    // id is searched for as plain text anywhere in the log.
    EXPECT_EQ(e->SetObjectToken(t), E_ABORT) << c.token;
    EXPECT_EQ(e->voice(), nullptr);
    EXPECT_NE(log().find(c.event), std::string::npos) << c.token << ": " << log();
    ISpObjectToken *back = nullptr;
    // A refused bind still keeps the token: GetObjectToken returns the same pointer with a
    // reference of its own, released just below.
    EXPECT_EQ(e->GetObjectToken(&back), S_OK);
    EXPECT_EQ(back, t);
    back->Release();
    t->Release();
    e->Release();
  }
}

// The loaded library's voice name ("Testa") must begin the third word of
// the token's display name, or the fifth one after the product word
// "Studio". A refusal's event holds no reason; a host that captures the
// reports gets it: the display name and what it needs.
TEST_F(Engine, DisplayNameMustNameTheLoadedVoice) {
  // The two reason fragments. One is used when the name has too few words and the other when the
  // word that counts does not begin with the voice's name.
  const char *const kFewWords = "needs three or more words, the third beginning with";
  const char *const kThird = "needs its third word to begin with";
  struct Case {
    const char *display;
    const char *needs; // null when the name matches
  } cases[] = {
      {"TAVRO 2 Testa", nullptr},
      {"tavro 2 tESTA", nullptr},      // case is ignored
      {"TAVRO 2 Testarossa", nullptr}, // the name begins the word
      {"TAVRO\t2   Testa", nullptr},   // any white space parts words
      {"TAVRO 2 Test", kThird},        // the word is shorter than the name
      {"TAVRO Testa", kFewWords},      // two words
      {"", kFewWords},
      {"TAVRO 2 Anna Testa", kThird},          // only the third word counts
      {"TAVRO 2 Studio Voice Testa", nullptr}, // the fifth word after the product word
      {"tavro 2 STUDIOS voice testa", nullptr},
      {"TAVRO 2 Studio Voice Anna", "needs its fifth word to begin with"},
      {"TAVRO 2 Studio Testa", kThird}, // four words: the third word counts
      {"TAVRO 2 Testa Voice Anna", nullptr},
  };
  for (const Case &c : cases) {
    // A null needs marks a display name that binds.
    const bool matches = c.needs == nullptr;
    // Rewrites the display name of the same kToken for each case.
    addToken(kToken, c.display);
    // The log is removed so that each case's log can be compared whole.
    fs::remove(eventLog());
    TavroTTSEngine *e = create();
    ISpObjectToken *t = token();
    // The capture collects the reason text the refusal reports. It stays empty when the bind
    // succeeds.
    event_capture_begin();
    EXPECT_EQ(e->SetObjectToken(t), matches ? S_OK : E_ABORT) << c.display;
    std::string reason = event_capture_end();
    EXPECT_EQ(e->voice() != nullptr, matches) << c.display;
    EXPECT_EQ(reason, matches ? std::string()
                              : "its display name \"" + std::string(c.display) + "\" " + c.needs +
                                    " the voice's name \"Testa\"");
    // A refusal writes exactly one log line: the default engine name, 1, event 4104, then the
    // engine name and token id. The reason text appears only in the capture.
    EXPECT_EQ(log(),
              matches ? std::string() : "TAVRO 2 Voice\t1\t4104\tTAVRO 2 Voice " + std::string(kToken) + "\n")
        << c.display;
    t->Release();
    e->Release();
  }
}

// Product part and voice part of a token id: only its last blank splits.
TEST_F(Engine, TokenIdSplitsAtItsLastBlank) {
  // "two  blanks" shows that only the last blank splits, so the product part keeps the first blank
  // ("two ").
  struct Case {
    const char *token;
    const char *product;
    const char *voice;
  } cases[] = {
      {"TAVRO SAPI OEM acme app brena22", "TAVRO SAPI OEM acme app", "brena22"},
      {"one two", "one", "two"},
      {"two  blanks", "two ", "blanks"},
      {"Tavro Voice 2.0 Brena-22k", "Tavro Voice 2.0", "Brena-22k"},
  };
  for (const Case &c : cases) {
    addToken(c.token, "TAVRO 2 Testa");
    ISpObjectToken *t = token(c.token);
    // Starting both outputs at "?" shows that the call writes both of them.
    std::string voice = "?";
    std::string product = "?";
    std::u16string display;
    // The voice part is the second argument and the product part the third.
    EXPECT_TRUE(tokenKeyNames(t, voice, product, &display)) << c.token;
    EXPECT_EQ(product, c.product) << c.token;
    EXPECT_EQ(voice, c.voice) << c.token;
    EXPECT_EQ(display, u"TAVRO 2 Testa") << c.token;
    t->Release();
  }
  // No blank: nothing. No Attributes\Name: the display name stays.
  addToken("nobl", "TAVRO 2 Testa");
  // "bare token" gets a default value but no Attributes subkey.
  setString(kHkeyLocalMachine, (std::string(kTokens) + "bare token").c_str(), "", "TAVRO 2 Testa", 0);
  std::string voice;
  std::string product;
  // Preset so the check below can show that a missing Attributes\Name leaves the display argument
  // unchanged.
  std::u16string display = u"kept";
  ISpObjectToken *t = token("nobl");
  // An id with no blank gives false.
  EXPECT_FALSE(tokenKeyNames(t, voice, product, &display));
  t->Release();
  t = token("bare token");
  // "bare token" still splits, into "bare" and "token", while the display keeps "kept".
  EXPECT_TRUE(tokenKeyNames(t, voice, product, &display));
  EXPECT_EQ(voice, "token");
  EXPECT_EQ(display, u"kept");
  t->Release();
}

// The answer is the voice's own 16-bit mono format whatever the caller
// asks for; the voice's rate is set in its handle for the rates the test
// voice does not have.
TEST_F(Engine, OutputFormatIsTheVoicesOwnWhateverIsAsked) {
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  ASSERT_EQ(e->SetObjectToken(t), S_OK);
  // The test voice exposes its handle, so writing sample_rate directly makes the engine see rates
  // the voice does not have. The own rate is restored after the loop.
  VoiceHandle *handle = e->voice()->voice().handle();
  ASSERT_NE(handle, nullptr);
  const std::int32_t ownRate = handle->sample_rate;
  // Three requests that differ from the voice's format: 22050 Hz mono, 44100 Hz stereo, and 8-bit
  // 8000 Hz paired with the text format id.
  const WAVEFORMATEX asked[] = {{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0},
                                {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0},
                                {WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0}};
  const GUID *askedIds[] = {&SPDFID_WaveFormatEx, &SPDFID_WaveFormatEx, &SPDFID_Text};
  for (std::int32_t rate : {16000, 8000, 11025, 12000, 22050, 24000, 32000, 44100, 48000, 96000}) {
    handle->sample_rate = rate;
    // The loop runs one round past the array; that last round passes null for both the id and the
    // format.
    for (std::size_t i = 0; i <= std::size(asked); ++i) {
      GUID id{};
      WAVEFORMATEX *wf = nullptr;
      bool none = i == std::size(asked); // nothing asked
      ASSERT_EQ(e->GetOutputFormat(none ? nullptr : askedIds[i], none ? nullptr : &asked[i], &id, &wf), S_OK)
          << rate;
      ASSERT_NE(wf, nullptr);
      EXPECT_EQ(id, SPDFID_WaveFormatEx);
      EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
      EXPECT_EQ(wf->nChannels, 1);
      EXPECT_EQ(wf->nSamplesPerSec, static_cast<std::uint32_t>(rate)) << i;
      // Sixteen-bit mono gives a block align of 2, so the byte rate is twice the sample rate; for
      // example 22050 Hz gives 44100 bytes per second.
      EXPECT_EQ(wf->nAvgBytesPerSec, 2u * static_cast<std::uint32_t>(rate));
      EXPECT_EQ(wf->nBlockAlign, 2);
      EXPECT_EQ(wf->wBitsPerSample, 16);
      EXPECT_EQ(wf->cbSize, 0);
      CoTaskMemFree(wf);
    }
  }
  handle->sample_rate = ownRate;
  t->Release();
  e->Release();
}

// Lexicons and settings are applied by the first Speak and afterwards only
// when the settings changed (a dialog closed) at or after the second of the
// last refresh.
TEST_F(Engine, LexiconsRefreshAfterADialogOnly) {
  // SkipChars is set before the bind, so the first Speak applies 0x01, which gives one rule.
  setDword(kHkeyLocalMachine, kVoiceKey, "SkipChars", 0x01);
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  ASSERT_EQ(e->SetObjectToken(t), S_OK);
  EngineVoice &voice = e->voice()->voice();
  FragmentList text = plainTextFragments(u"hello");
  // Where the settings change time is placed relative to the second recorded after the last
  // refreshing Speak.
  enum class Change { kNone, kBeforeTheRefresh, kInItsSecond, kLater };
  struct Step {
    const char *what;
    Change change;
    std::uint32_t skipChars; // written before the Speak
    std::uint32_t breakRadio;
    bool refreshes;
    int rules;
    std::int32_t sentenceBreak;
  } steps[] = {
      {"the first Speak applies everything", Change::kNone, 0x01, 1, true, 1, 450},
      {"no change: nothing applied", Change::kNone, 0x03, 2, false, 1, 450},
      {"a change in the second of the last refresh", Change::kInItsSecond, 0x03, 2, true, 2, 650},
      {"a change before the last refresh", Change::kBeforeTheRefresh, 0x07, 3, false, 2, 650},
      {"a later change", Change::kLater, 0x07, 3, true, 3, 450},
  };
  // The second after the Speak that refreshed last returned: almost always
  // the second of the refresh itself.
  std::int64_t refreshed = 0;
  for (const Step &s : steps) {
    setDword(kHkeyLocalMachine, kVoiceKey, "SkipChars", s.skipChars);
    setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakRadio", s.breakRadio);
    // Worked trace of the steps. The first Speak refreshes because a change time of 0 is not
    // earlier than a last refresh of 0. Step two changes nothing, so 0x03 and radio 2 stay
    // unapplied (1 rule, 450 ms). Step three sets the change time to the refresh second, which is
    // not earlier, so two rules and 650 ms. Step four sets it 60 s earlier, so 0x07 waits. Step
    // five sets it 60 s later, giving three rules and radio 3 with no SentenceBreakMs, which is
    // 450.
    if (s.change == Change::kBeforeTheRefresh)
      setSettingsChangeTime(refreshed - 60);
    else if (s.change == Change::kInItsSecond)
      setSettingsChangeTime(refreshed);
    else if (s.change == Change::kLater)
      setSettingsChangeTime(refreshed + 60);
    // The test voice cannot speak: the site aborts at its first poll, after
    // the refresh.
    OutputSite site([](const std::int16_t *, std::size_t) { return true; }, 16000,
                    {{0, ScheduleEntry::Kind::kAbort, 0}});
    // Speak answers S_OK even though the site aborts the speech; the refresh has already happened
    // by then.
    EXPECT_EQ(e->Speak(0, SPDFID_WaveFormatEx, nullptr, text.first(), &site), S_OK) << s.what;
    // Recorded after Speak returns. It can fall one second after the engine's own refresh, but
    // then a change set to it is later still, so the step refreshes either way.
    if (s.refreshes)
      refreshed = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_EQ(voice.ruleCount(), s.rules) << s.what;
    EXPECT_EQ(voice.getParameter("sentence_break"), s.sentenceBreak) << s.what;
  }
  t->Release();
  e->Release();
}

// Every result is the same whether the event log takes the reports or
// TAVRO_EVENTLOG names a place that cannot be written.
TEST_F(Engine, AFailingEventLogChangesNoResult) {
  testsupport::TempDir elsewhere;
  fs::copy_file(TAVRO_TEST_VOICE, elsewhere.file("v.so"));
  // Writes a voice subkey under the product key, with InstallDir always at the temporary root.
  auto voiceKey = [&](const char *voice, const std::string &library, const std::string &data) {
    std::string key = std::string(sapitest::kProductKey) + "\\" + voice;
    setString(kHkeyLocalMachine, key.c_str(), "InstallDir", root.path().string());
    setString(kHkeyLocalMachine, key.c_str(), "VoiceLib64", library);
    setString(kHkeyLocalMachine, key.c_str(), "VoiceData", data);
  };
  addToken("nobl", "TAVRO 2 Testa");
  addToken("TAVRO SAPI OEM acme app anna", "TAVRO 2 Anna");
  voiceKey("anna", voices + "/testvoice_good.so", voices + "/voice.vox");
  addToken("TAVRO SAPI OEM acme app outside", "TAVRO 2 Testa");
  voiceKey("outside", elsewhere.file("v.so"), voices + "/voice.vox");
  addToken("TAVRO SAPI OEM acme app novox", "TAVRO 2 Testa");
  voiceKey("novox", voices + "/testvoice_good.so", voices + "/missing.vox");
  // The bound voice reports its missing PLS lexicon and user lexicon when
  // it speaks.
  setString(kHkeyLocalMachine, kVoiceKey, "GlobalPLS", root.path().string() + "/missing.pls");
  setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", root.path().string() + "/missing.lex");
  FragmentList text = plainTextFragments(u"hello");
  struct Case {
    const char *token;
    HRESULT bind;
    std::vector<std::uint32_t> events;
  } cases[] = {
      {"nobl", E_ABORT, {4098}},
      {"TAVRO SAPI OEM acme app anna", E_ABORT, {4104}},
      {"TAVRO SAPI OEM acme app outside", E_ABORT, {4612}}, // refused before loading
      {"TAVRO SAPI OEM acme app novox", E_ABORT, {4612}},   // the SDK's load failure
      {kToken, S_OK, {4107}},
  };
  // "plain" is a regular file, so "plain/events.log" cannot be created below it.
  testsupport::write_file(logs.file("plain"), "");
  // The working log, then three places that cannot take entries: a folder, a path under a missing
  // folder, and a path under a file.
  const std::string places[] = {eventLog(), logs.path().string(), logs.file("missing/events.log"),
                                logs.file("plain/events.log")};
  for (const std::string &place : places) {
    ::setenv("TAVRO_EVENTLOG", place.c_str(), 1);
    for (const Case &c : cases) {
      // Removed before each case so that logged() sees only that case's reports.
      fs::remove(eventLog());
      TavroTTSEngine *e = create();
      ISpObjectToken *t = token(c.token);
      EXPECT_EQ(e->SetObjectToken(t), c.bind) << c.token << " " << place;
      EXPECT_EQ(e->voice() != nullptr, c.bind == S_OK);
      if (e->voice() != nullptr) {
        OutputSite site([](const std::int16_t *, std::size_t) { return true; }, 16000,
                        {{0, ScheduleEntry::Kind::kAbort, 0}});
        EXPECT_EQ(e->Speak(0, SPDFID_WaveFormatEx, nullptr, text.first(), &site), S_OK) << place;
        // The missing GlobalPLS still makes one list entry; its id of -1 marks the failed load.
        ASSERT_EQ(e->voice()->plsList().size(), 1u);
        EXPECT_EQ(e->voice()->plsList()[0].id, -1);
      }
      // The working log shows that each case reports.
      for (std::uint32_t id : c.events)
        EXPECT_EQ(logged(id), place == eventLog()) << c.token << " " << id << " " << place;
      t->Release();
      e->Release();
    }
  }
}

TEST_F(Engine, VoiceLibraryOutsideTheInstallRootIsRefused) {
  testsupport::TempDir elsewhere;
  fs::copy_file(TAVRO_TEST_VOICE, elsewhere.path().string() + "/v.so");
  // InstallDir still names the temporary root, so a VoiceLib64 in another folder is refused with
  // 4612.
  setString(kHkeyLocalMachine, kVoiceKey, "VoiceLib64", elsewhere.path().string() + "/v.so");
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  EXPECT_EQ(e->SetObjectToken(t), E_ABORT);
  EXPECT_NE(log().find("4612"), std::string::npos) << log();
  t->Release();
  e->Release();
}

// Speaking as root loads no voice library another user (nobody) controls:
// the voice is refused (event 4612) with a text that names the file, and
// the library's code never runs.
TEST_F(Engine, VoiceLibraryAnotherUserControlsNeverLoads) {
  testsupport::TempDir attacker;
  // TAVRO_MARKER names a file that must not exist afterwards; its presence would show that the
  // library's code ran.
  std::string marker = logs.file("marker");
  ::setenv("TAVRO_MARKER", marker.c_str(), 1);
  std::string root_ = root.path().string();
  // Rows that hand files to user nobody need root and a temporary folder that other users can
  // reach.
  bool asRoot = ::geteuid() == 0 && testsupport::others_can_reach(root.path());
  struct Case {
    const char *why;
    std::function<std::string(Engine &)> prepare; // gives VoiceLib64
    std::string named;                            // the path the report names, below the install root
    const char *reason;
    bool needsRoot;
  } cases[] = {
      {"a link inside the install root to another user's library",
       [&](Engine &) {
         ::chmod(attacker.path().c_str(), 0755);
         ::chown(attacker.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
         // The library's bytes are written while running as nobody, so the file is owned by that
         // user; only the link to it lies inside the install root.
         std::string bytes = testsupport::read_file(TAVRO_MARKER_LIBRARY);
         EXPECT_TRUE(testsupport::run_as_nobody([&] {
           testsupport::write_file(attacker.file("evil.so"), bytes);
           return true;
         }));
         // The refusal names the link in the voices folder, with "is a symbolic link".
         fs::create_symlink(attacker.file("evil.so"), voices + "/link.so");
         return voices + "/link.so";
       },
       "/voices/link.so", "is a symbolic link", true},
      {"another user's 0755 folder inside the install root",
       [&](Engine &) {
         // A 0755 folder below the install root owned by nobody. The report names the folder, not
         // the library inside it.
         fs::create_directory(root_ + "/theirs");
         ::chmod((root_ + "/theirs").c_str(), 0755);
         ::chown((root_ + "/theirs").c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
         std::string bytes = testsupport::read_file(TAVRO_MARKER_LIBRARY);
         EXPECT_TRUE(testsupport::run_as_nobody([&] {
           testsupport::write_file(root_ + "/theirs/evil.so", bytes);
           return true;
         }));
         return root_ + "/theirs/evil.so";
       },
       "/theirs", "is owned by user 65534", true},
      {"a library others may write",
       [&](Engine &) {
         // Made by this user but with mode 0666, so it is refused as writable by group or others.
         // This row needs no root.
         fs::copy_file(TAVRO_MARKER_LIBRARY, voices + "/shared.so");
         ::chmod((voices + "/shared.so").c_str(), 0666);
         return voices + "/shared.so";
       },
       "/voices/shared.so", "is writable by group or others", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // Rows that need root are skipped when asRoot is false.
    TAVRO_REQUIRE_ROW(!c.needsRoot || asRoot, "root, and a temporary folder others can reach");
    ::chmod(root.path().c_str(), 0755);
    std::string library = c.prepare(*this);
    setString(kHkeyLocalMachine, kVoiceKey, "VoiceLib64", library);
    // Emptied so the search below finds only this row's report.
    testsupport::write_file(eventLog(), "");
    TavroTTSEngine *e = create();
    ISpObjectToken *t = token();
    EXPECT_EQ(e->SetObjectToken(t), E_ABORT);
    EXPECT_TRUE(logged(4612)) << log();
    // The report is the full path followed by its reason, for example the root plus
    // "/voices/shared.so is writable by group or others".
    EXPECT_NE(log().find(root_ + c.named + " " + c.reason), std::string::npos) << log();
    EXPECT_FALSE(fs::exists(marker)) << "the other user's library ran";
    t->Release();
    e->Release();
    ::chmod(root.path().c_str(), 0700);
  }
  ::unsetenv("TAVRO_MARKER");
}

TEST_F(Engine, AnotherTokenIsRefusedAndTheVoiceKept) {
  addToken("TAVRO SAPI OEM acme app brena23", "TAVRO 2 Testa");
  TavroTTSEngine *e = create();
  ISpObjectToken *first = token();
  ISpObjectToken *second = token("TAVRO SAPI OEM acme app brena23");
  ASSERT_EQ(e->SetObjectToken(first), S_OK);
  // A different token while one is bound answers E_INVALIDARG, and the bound voice stays.
  EXPECT_EQ(e->SetObjectToken(second), E_INVALIDARG);
  EXPECT_NE(e->voice(), nullptr);
  // A null token rebinds the stored one and answers S_OK.
  EXPECT_EQ(e->SetObjectToken(nullptr), S_OK); // the stored token is used
  first->Release();
  second->Release();
  e->Release();
}

TEST_F(Engine, SpeakWithoutVoiceOrForTextOutput) {
  TavroTTSEngine *e = create();
  std::size_t written = 0;
  // The callback adds each chunk's sample count to written, so any audio output would show as a
  // non-zero count.
  OutputSite site([&](const std::int16_t *, std::size_t n) { return (written += n) > 0; }, 16000);
  FragmentList l = plainTextFragments(u"hello");
  // Text output needs no voice and answers S_OK.
  EXPECT_EQ(e->Speak(0, SPDFID_Text, nullptr, l.first(), &site), S_OK);
  // Wave output with no voice bound answers E_ABORT.
  EXPECT_EQ(e->Speak(0, SPDFID_WaveFormatEx, nullptr, l.first(), &site), E_ABORT);
  EXPECT_EQ(written, 0u);
  // Neither call produced any audio or any event on the site.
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
  // The "interface" value is compared without regard to case and may be REG_SZ or REG_EXPAND_SZ. A
  // trailing blank or the binary type gives CLASS_E_CLASSNOTAVAILABLE.
  for (const Case &c : cases) {
    // The narrow calls take the string types' data as UTF-8.
    setValue(kHkeyClassesRoot, key.c_str(), "interface", c.type, c.data + '\0', 0);
    void *factory = nullptr;
    EXPECT_EQ(engineGetClassObject(voiceClass, IID_IClassFactory, &factory), c.want) << c.data;
    // A factory exists only when the lookup succeeded.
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
  // "regmode" set to "User" puts objects of this class in per-user mode.
  setString(kHkeyClassesRoot, key.c_str(), "interface", "oem", 0);
  setString(kHkeyClassesRoot, key.c_str(), "regmode", "User", 0);
  TavroTTSEngine *user = create(userClass);
  TavroTTSEngine *machine = create();
  ISpObjectToken *t = token();
  // The bind results are not checked here; only each object's settings are looked at.
  user->SetObjectToken(t);
  machine->SetObjectToken(t);
  EXPECT_TRUE(user->settings().voiceKey.perUser());
  EXPECT_FALSE(machine->settings().voiceKey.perUser());
  // The process-wide perUserRegistryMode stays 0, because the mode is held by each object's
  // settings.
  EXPECT_EQ(perUserRegistryMode.load(), 0);
  t->Release();
  user->Release();
  machine->Release();
}

TEST_F(Engine, ModuleLocksFollowTheObjects) {
  // Each live engine object keeps the module from unloading, so the answer is S_FALSE while it
  // exists and S_OK once it is released.
  EXPECT_EQ(engineCanUnloadNow(), S_OK);
  TavroTTSEngine *e = create();
  EXPECT_EQ(engineCanUnloadNow(), S_FALSE);
  e->Release();
  EXPECT_EQ(engineCanUnloadNow(), S_OK);
}

TEST_F(Engine, RegistrationWritesAndRemovesTheClassKeys) {
  std::string voiceClass = "CLSID\\{11111111-2222-3333-4444-555555555555}";
  // An existing voice class key, checked at the end to show that unregistering leaves it alone.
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
  // Reads one string value. The lambda returns "<missing>" when the key cannot be opened, "" when
  // the value cannot be read, and drops the stored NUL by taking size - 1.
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
  // Both paths are made canonical, so a different spelling of the same file still compares equal.
  EXPECT_EQ(fs::canonical(text(clsid + "\\InprocServer32", "")), fs::canonical(TAVRO_ENGINE_LIBRARY));
  EXPECT_EQ(text(clsid + "\\TypeLib", ""), "{5369886E-CC61-3F91-B9F2-42D97CD0F698}");
  ASSERT_EQ(unreg(), S_OK);
  library_free(lib);
  // After unregistering, the engine's class key and ProgID key are gone.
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
  // "LXSZ" is none of the commands answered elsewhere. The call gives S_FALSE with supported set
  // to 1 and zeroes the first byte.
  std::uint8_t unknown[8] = {'L', 'X', 'S', 'Z', 1, 'a', 0, 9};
  EXPECT_EQ(e->IsUISupported(u"TAVRO Config", unknown, sizeof unknown, nullptr, &supported), S_FALSE);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(unknown[0], 0);
  // Two bytes cannot hold a command code; the result is the same S_FALSE, and the first byte is
  // zeroed.
  std::uint8_t shortBuffer[2] = {'L', 'X'};
  EXPECT_EQ(e->IsUISupported(u"TAVRO Config", shortBuffer, sizeof shortBuffer, nullptr, &supported), S_FALSE);
  EXPECT_EQ(shortBuffer[0], 0);
  // The properties dialog opens with no token and no voice bound.
  EXPECT_EQ(e->DisplayUI(nullptr, u"", u"EngineProperties", nullptr, 0, nullptr, nullptr), S_OK);
  e->Release();
}

// A command record: code, word, and for LXSA the replacement.
std::vector<std::uint8_t> command(const char *code, const std::u16string &word,
                                  const std::u16string *replacement = nullptr, std::size_t size = 0) {
  // Record layout: four code bytes, one byte with the word's length in UTF-16 units, then the
  // units little-endian; LXSA adds the replacement the same way. For example, command("LXSR",
  // u"ab") gives 'L','X','S','R',2,'a',0,'b',0, nine bytes.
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
  // The zero padding gives LXSG room for its answer, which is written into the same buffer.
  if (b.size() < size)
    b.resize(size);
  return b;
}

// Answer layout: byte 0 the answer letter, byte 1 the length in UTF-16 units, then the units
// little-endian from byte 2.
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
  // The buffer is taken by value, answered in place, and returned, so each call reads its own
  // answer.
  auto run = [&](std::vector<std::uint8_t> b) {
    std::int32_t supported = 0;
    HRESULT hr = e->IsUISupported(u"TAVRO Config", b.data(), static_cast<std::uint32_t>(b.size()), nullptr,
                                  &supported);
    EXPECT_EQ(hr, S_OK);
    return b;
  };
  std::u16string doNot = u"do not";
  // Adding a word answers 'A'; adding the same word again answers 'U'.
  EXPECT_EQ(run(command("LXSA", u"don't", &doNot))[0], 'A');
  EXPECT_EQ(run(command("LXSA", u"don't", &doNot))[0], 'U');
  // A 40-byte buffer leaves room for the whole replacement.
  std::vector<std::uint8_t> got = run(command("LXSG", u"don't", nullptr, 40));
  EXPECT_EQ(got[0], 'Y');
  EXPECT_EQ(answerText(got), u"do not");
  // Lookup keeps case, so "Don't" is not found.
  EXPECT_EQ(run(command("LXSG", u"Don't", nullptr, 40))[0], 'N');

  std::u16string rd = u"R&D";
  EXPECT_EQ(run(command("LXSA", u"rnd", &rd))[0], 'A');
  // The file stores the replacement's '&' escaped as "\&", and a lookup returns it unescaped.
  EXPECT_NE(testsupport::read_file(lexicon).find("R\\&D"), std::string::npos);
  EXPECT_EQ(answerText(run(command("LXSG", u"rnd", nullptr, 20))), u"R&D");

  std::u16string seven = u"seventy";
  run(command("LXSA", u"sv", &seven));
  // Ten bytes leave 8 after the two header bytes, so 4 units fit: "seventy" comes back as "seve"
  // with a length byte of 4.
  got = run(command("LXSG", u"sv", nullptr, 10));
  EXPECT_EQ(got[0], 'Y');
  EXPECT_EQ(got[1], 4);
  EXPECT_EQ(answerText(got), u"seve");

  // Removing answers 'Y' the first time and 'N' once the word is gone.
  EXPECT_EQ(run(command("LXSR", u"don't"))[0], 'Y');
  EXPECT_EQ(run(command("LXSR", u"don't"))[0], 'N');
  // Too short for the command: nothing written.
  std::vector<std::uint8_t> shortAdd = {'L', 'X', 'S', 'A', 2, 'a', 0};
  std::int32_t supported = 0;
  // The record claims 2 units but holds 1, so the call answers S_FALSE and the buffer stays
  // untouched; its first byte is still 'L'.
  EXPECT_EQ(e->IsUISupported(u"TAVRO Config", shortAdd.data(), 7, nullptr, &supported), S_FALSE);
  EXPECT_EQ(shortAdd[0], 'L');
  t->Release();
  e->Release();
}

TEST_F(Engine, LexiconCommandsLoadTheVoiceThroughTheClientVoice) {
  std::string lexicon = root.path().string() + "/user.lex";
  testsupport::write_file(lexicon, "");
  setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", lexicon);
  // A class whose InprocServer32 is a copy of the engine below the install root; the token's CLSID
  // names it, so the client voice loads the engine through this class.
  const std::string clsid = "{11111111-2222-3333-4444-555555555577}";
  setString(kHkeyClassesRoot, ("CLSID\\" + clsid).c_str(), "interface", "oem", 0);
  // The engine installed below the install root, where root may load it.
  std::string engine = root.file("libtavro_sapi5.so");
  fs::copy_file(TAVRO_ENGINE_LIBRARY, engine);
  setString(kHkeyClassesRoot, ("CLSID\\" + clsid + "\\InprocServer32").c_str(), "", engine, 0);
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
  // e has no token of its own. Given the client as the object, it binds the voice through the
  // client before adding the word.
  EXPECT_EQ(
      e->IsUISupported(u"TAVRO Config", b.data(), static_cast<std::uint32_t>(b.size()), &client, &supported),
      S_OK);
  EXPECT_EQ(b[0], 'A');
  EXPECT_NE(e->voice(), nullptr);
  // Without a client or voice the command fails.
  TavroTTSEngine *bare = create();
  b = command("LXSG", word, nullptr, 20);
  EXPECT_EQ(bare->IsUISupported(u"TAVRO Config", b.data(), static_cast<std::uint32_t>(b.size()), nullptr,
                                &supported),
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
  // Each round clears the lexicon and applies only that round's bits. 0x81 gives rules for quotes
  // and for slashes, 0x100 gives none, and 0x06 gives rules for hyphens and brackets; every
  // replacement is empty.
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
    std::uint32_t radio;  // 0: none written
    std::uint32_t custom; // 0: none written
    std::int32_t want;
  } breaks[] = {{2, 900, 650}, {3, 900, 900}, {3, 0, 450}, {7, 900, 450}, {0, 0, 450}};
  for (const Break &b : breaks) {
    RegKey *k = nullptr;
    // Both values are deleted through the 32-bit view first, so the rows where nothing is written
    // really have no value.
    ASSERT_EQ(reg_open_key(kHkeyLocalMachine, kVoiceKey, kKeyAllAccess | kKeyWow64_32Key, &k), 0u);
    reg_delete_value(k, "SentenceBreakRadio");
    reg_delete_value(k, "SentenceBreakMs");
    reg_close_key(k);
    if (b.radio != 0)
      setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakRadio", b.radio);
    if (b.custom != 0)
      setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakMs", b.custom);
    // Radio 2 gives 650 ms and radio 3 takes SentenceBreakMs; radio 3 without it, radio 7 and no
    // radio all give 450. The paragraph break stays at 700.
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
  // The unchanged list is not loaded again, so no new 4107 report is written and the log size
  // stays the same.
  v->syncGlobalPls();
  EXPECT_EQ(log().size(), logSize);
  t->Release();
  e->Release();
}

// The PLS lexicons of "GlobalPLS" are reloaded, all of them and in the
// list's order, only when the list's items change. A new lexicon takes the
// smallest free id, so ids 1 and 2 show that the earlier ones were freed
// first; the missing file's report shows each reload.
TEST_F(Engine, GlobalPlsReloadsWhenItsItemsChange) {
  const std::string a = root.file("a.pls");
  const std::string b = root.file("b.pls");
  const std::string m = root.file("missing.pls");
  // a and b are valid PLS lexicons, and m is never written.
  for (const std::string &file : {a, b})
    testsupport::write_file(file,
                            "<?xml version=\"1.0\"?>\n<lexicon version=\"1.0\" "
                            "xmlns=\"http://www.w3.org/2005/01/pronunciation-lexicon\" alphabet=\"ipa\" "
                            "xml:lang=\"en-US\"><lexeme><grapheme>a</grapheme><alias>b</alias></lexeme>"
                            "</lexicon>\n");
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  ASSERT_EQ(e->SetObjectToken(t), S_OK);
  VoiceBinding *v = e->voice();
  struct Step {
    std::string value;
    std::vector<std::string> sources;
    std::vector<int> ids;
    bool reloads;
  } steps[] = {
      {a + ";" + m + ";" + b, {a, m, b}, {1, -1, 2}, true},
      {" " + a + " ; " + m + " ; " + b + ";", {a, m, b}, {1, -1, 2}, false}, // the same items
      {b + ";" + m + ";" + a, {b, m, a}, {1, -1, 2}, true},                  // reordered
      {b + ";" + m + ";" + a, {b, m, a}, {1, -1, 2}, false},
      {m + ";" + a, {m, a}, {-1, 1}, true},
  };
  // Counts the 4107 reports. Each reload reports the missing m once, so the count rises by one
  // exactly when a step reloads.
  auto reports = [&] {
    std::string text = log();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("\t4107\t", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  for (const Step &s : steps) {
    std::size_t before = reports();
    setString(kHkeyLocalMachine, kVoiceKey, "GlobalPLS", s.value);
    // Extra blanks and a trailing semicolon give the same items, so there is no reload. Reordering
    // reloads, and the ids are again 1 and 2 because the old ones were freed first. Dropping b
    // leaves a with id 1.
    v->syncGlobalPls();
    std::vector<std::string> sources;
    std::vector<int> ids;
    for (const PlsEntry &entry : v->plsList()) {
      sources.push_back(entry.source);
      ids.push_back(entry.id);
    }
    EXPECT_EQ(sources, s.sources) << s.value;
    EXPECT_EQ(ids, s.ids) << s.value;
    EXPECT_EQ(reports() - before, s.reloads ? 1u : 0u) << s.value;
  }
  t->Release();
  e->Release();
}

// LXSR removes every plain-word rule of the word (case kept) and saves the
// file; a word whose only rule is a regular expression answers 'N' and the
// file is left as it was.
TEST_F(Engine, LexiconRemoveTakesEveryPlainRuleOfTheWord) {
  const std::string lexicon = root.file("user.lex");
  // A plain-word rule is the word wrapped in these two lookarounds.
  const std::string left = "(?<=^|[[:punct:][:space:]])";
  const std::string right = "(?=[[:punct:][:space:]]|$)";
  // The file holds cat twice, dog, the expression colou?r, and a.m, whose unescaped dot makes it
  // no plain word.
  testsupport::write_file(lexicon, left + "cat" + right + " kitty\n" +      //
                                       left + "dog" + right + " hound\n" +  //
                                       left + "cat" + right + " feline\n" + //
                                       "colou?r color\n" +                  //
                                       left + "a.m" + right + " morning\n");
  setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", lexicon);
  TavroTTSEngine *e = create();
  ISpObjectToken *t = token();
  ASSERT_EQ(e->SetObjectToken(t), S_OK);
  const char *const replacements[] = {"kitty", "hound", "feline", "color", "morning"};
  struct Step {
    std::u16string word;
    char answer;
    std::vector<std::string> kept;
  } steps[] = {
      {u"Cat", 'N', {"kitty", "hound", "feline", "color", "morning"}},
      {u"cat", 'Y', {"hound", "color", "morning"}},
      {u"cat", 'N', {"hound", "color", "morning"}},
      {u"colou?r", 'N', {"hound", "color", "morning"}}, // a regular expression
      {u"colour", 'N', {"hound", "color", "morning"}},
      {u"a.m", 'N', {"hound", "color", "morning"}}, // "." unescaped: no plain word
      {u"dog", 'Y', {"color", "morning"}},
  };
  for (const Step &s : steps) {
    std::string before = testsupport::read_file(lexicon);
    std::vector<std::uint8_t> b = command("LXSR", s.word);
    std::int32_t supported = 0;
    EXPECT_EQ(e->IsUISupported(u"TAVRO Config", b.data(), static_cast<std::uint32_t>(b.size()), nullptr,
                               &supported),
              S_OK);
    EXPECT_EQ(b[0], s.answer) << platform::utf16_to_utf8(s.word);
    std::string after = testsupport::read_file(lexicon);
    // An 'N' answer leaves the file byte for byte as it was.
    if (s.answer == 'N') {
      EXPECT_EQ(after, before) << platform::utf16_to_utf8(s.word);
    }
    for (const char *r : replacements) {
      bool kept = std::find(s.kept.begin(), s.kept.end(), r) != s.kept.end();
      // A replacement is counted as kept while its " replacement\n" line is still in the file.
      EXPECT_EQ(after.find(std::string(" ") + r + "\n") != std::string::npos, kept)
          << platform::utf16_to_utf8(s.word) << " " << r << "\n"
          << after;
    }
  }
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
  // The file holds the text as UTF-16LE after a byte-order mark, with no NUL written.
  ASSERT_EQ(text.size(), 2 * (doc.text().size() - 1));
  EXPECT_EQ(text.substr(0, 2), "\xFF\xFE");
  // The '<' is written escaped as "&lt;", in UTF-16LE.
  EXPECT_NE(text.find(std::string("a\0&\0l\0t\0;\0b\0", 12)), std::string::npos);
  // A new file is created with mode 0600.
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
  // A folder, a relative path and an empty path are all skipped without writing.
  writeLastTextFile(dir.file("folder"), doc.text());
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  writeLastTextFile("relative.txt", doc.text());
  EXPECT_FALSE(fs::exists("relative.txt"));
  writeLastTextFile("", doc.text());
}

// "LastTextFile" written by root: no pipe holds Speak up, and no file or
// folder another user (nobody) controls receives the text. Each row ends
// within 2 s.
TEST(LastTextFile, RootWritesNothingAnotherUserControls) {
  // Each row needs root writing beside user nobody, in a temporary folder other users can reach.
  TAVRO_REQUIRE(::geteuid() == 0, "root, to speak beside another user");
  testsupport::TempDir dir;
  TAVRO_REQUIRE(testsupport::others_can_reach(dir.path()), "a temporary folder other users can reach");
  ::chmod(dir.path().c_str(), 0755);
  FragmentList l = plainTextFragments(u"secret");
  FragmentSsmlBuilder doc(l.first(), 0x409);
  struct Case {
    const char *why;
    std::function<std::string()> prepare; // gives LastTextFile
    std::function<void()> check;
  } cases[] = {
      {"a pipe waiting for a reader",
       [&] {
         ::mkfifo(dir.file("pipe").c_str(), 0666);
         return dir.file("pipe");
       },
       [&] { EXPECT_TRUE(fs::is_fifo(dir.file("pipe"))); }},
      {"a file another user made beforehand",
       [&] {
         testsupport::write_file(dir.file("theirs.txt"), "theirs");
         ::chown(dir.file("theirs.txt").c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
         return dir.file("theirs.txt");
       },
       [&] { EXPECT_EQ(testsupport::read_file(dir.file("theirs.txt")), "theirs"); }},
      {"the file that user's own speaking left in a folder all may write",
       [&] {
         // A sticky, world-writable folder holding nobody's 0666 file; the file keeps its
         // contents.
         fs::create_directory(dir.file("shared"));
         ::chmod(dir.file("shared").c_str(), 01777);
         EXPECT_TRUE(testsupport::run_as_nobody([&] {
           testsupport::write_file(dir.file("shared/last.txt"), "theirs");
           return ::chmod(dir.file("shared/last.txt").c_str(), 0666) == 0;
         }));
         return dir.file("shared/last.txt");
       },
       [&] { EXPECT_EQ(testsupport::read_file(dir.file("shared/last.txt")), "theirs"); }},
      {"a folder link in the path",
       [&] {
         fs::create_directory(dir.file("elsewhere"));
         // A folder link in the path leaves the linked folder empty.
         fs::create_directory_symlink(dir.file("elsewhere"), dir.file("linked"));
         return dir.file("linked") + "/last.txt";
       },
       [&] { EXPECT_TRUE(fs::is_empty(dir.file("elsewhere"))); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = c.prepare();
    // A write that blocks, for example on the pipe, fails the row after 10 s instead of stalling
    // the test.
    EXPECT_TRUE(testsupport::finishes_within(std::chrono::seconds(10),
                                             [&] {
                                               writeLastTextFile(path, doc.text());
                                               return true;
                                             }))
        << "writing " << path << " hung";
    c.check();
  }
}

} // namespace
