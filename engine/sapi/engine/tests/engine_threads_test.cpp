// Engine objects on several threads at once, as a client's threads call
// them (the class is registered with threading model Both): objects of one
// voice speak as one object does alone, a dialog closed on another thread
// makes each object's next Speak reload, and the class objects and module
// locks come out even.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "site_events.h"
#include "tavro/platform/library.h"
#include "tavro/sapi/event_log.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using enginetest::Engine;
using enginetest::Event;
using namespace platform;
using namespace speech;
using sapitest::kVoiceKey;

// Arrivals that threads wait for. The wait has a deadline, so a thread that
// never arrives fails the test instead of hanging it.
class Gate {
public:
  explicit Gate(int arrivals) : left_(arrivals) {}
  void arrive() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (left_ > 0 && --left_ == 0)
      opened_.notify_all();
  }
  // True when every arrival came within a minute (stretched).
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, testsupport::run_limit(std::chrono::minutes(1)),
                            [this] { return left_ == 0; });
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int left_;
};

struct Spoken {
  HRESULT result = E_FAIL;
  std::vector<std::int16_t> samples;
  std::vector<Event> events;
};

// Two sentences, so the sentence pause is heard, and a word the user
// lexicon's rule rewrites.
constexpr char16_t kText[] = u"We want coffee. You are going to read a book.";

class EngineThreads : public Engine {
protected:
  void SetUp() override {
    Engine::SetUp();
    // The test voice cannot speak: the voice built on the fixture data, with
    // its unit database and language lexicon, installed below the install
    // root as the installer lays it out.
    TAVRO_REQUIRE(fs::exists(TAVRO_BRENA_FIXTURE_VOX), TAVRO_BRENA_FIXTURE_VOX);
    fs::copy_file(TAVRO_BRENA_LIBRARY, voices + "/brena.so");
    fs::copy_file(TAVRO_BRENA_FIXTURE_VOX, voices + "/brena.vox");
    testsupport::write_file(
        voices + "/lang_en_us.dat",
        voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, voicekeys::build_body({{"prm_lexicon", ""}})));
    setString(kHkeyLocalMachine, kVoiceKey, "VoiceLib64", voices + "/brena.so");
    setString(kHkeyLocalMachine, kVoiceKey, "VoiceData", voices + "/brena.vox");
    // Held open while the threads bind and release objects, so the library
    // is loaded once: ThreadSanitizer does not see the loader's own lock,
    // which orders its unloading on one thread before its loading again on
    // another, and takes the new copy's first writes to its statics for
    // races with the old copy's.
    voiceLibrary = library_load((voices + "/brena.so").c_str());
    ASSERT_NE(voiceLibrary, nullptr) << library_error_text();
    addToken(enginetest::kToken, "TAVRO 2 Brena");
    lexicon = root.file("user.lex");
    setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", lexicon);
    // The settings dialog: the stand-in library, which notes each showing.
    fs::create_directories(root.path() / "x64");
    fs::copy_file(TAVRO_FAKE_VOICEDESK, root.file("x64/libvoicedesk.so"));
    fs::permissions(root.file("x64/libvoicedesk.so"), fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
    dialogLog = logs.file("dialog.log");
    ::setenv("TAVRO_FAKE_DIALOG_LOG", dialogLog.c_str(), 1);
    getVersionAndGuiLanguage(); // the engine library's load does this
    setSettings(false);
  }
  void TearDown() override {
    if (voiceLibrary != nullptr)
      library_free(voiceLibrary);
    ::unsetenv("TAVRO_FAKE_DIALOG_LOG");
    Engine::TearDown();
  }

  // What the dialog writes: a long sentence pause and a rule that reads
  // "coffee" as "tea"; or the normal pause and no rule.
  void setSettings(bool changed) {
    setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakRadio", changed ? 2 : 1);
    testsupport::write_file(lexicon, changed ? "coffee tea\n" : "");
  }

  // The settings dialog shown and closed through an engine object of its
  // own, as a control panel shows it. The dialog library is loaded once per
  // process: no other case of this program shows it in its own process.
  void showDialog() {
    TavroTTSEngine *e = create();
    ISpObjectToken *t = token();
    EXPECT_EQ(e->DisplayUI(nullptr, u"", u"EngineProperties", nullptr, 0, t, nullptr), S_OK);
    t->Release();
    e->Release();
  }

  // A new engine object bound to the voice's token.
  TavroTTSEngine *bound() {
    TavroTTSEngine *e = create();
    ISpObjectToken *t = token();
    EXPECT_EQ(e->SetObjectToken(t), S_OK);
    t->Release();
    return e;
  }

  // One Speak of the text; whenWriting runs at its first audio, which comes
  // after the Speak has brought lexicons and settings up to date.
  static Spoken speak(TavroTTSEngine &e, const std::function<void()> &whenWriting = {}) {
    Spoken r;
    if (e.voice() == nullptr)
      return r;
    FragmentList list = plainTextFragments(kText);
    OutputSite site(
        [&](const std::int16_t *s, std::size_t n) {
          if (r.samples.empty() && n > 0 && whenWriting)
            whenWriting();
          r.samples.insert(r.samples.end(), s, s + n);
          return true;
        },
        static_cast<std::uint32_t>(e.voice()->voice().sampleRate()));
    r.result = e.Speak(0, SPDFID_WaveFormatEx, nullptr, list.first(), &site);
    r.events = enginetest::siteEvents(site);
    return r;
  }

  std::string lexicon;
  std::string dialogLog;
  Library *voiceLibrary = nullptr;
};

// Objects of the same token speak the same text at once while a dialog
// closes on another thread. Each gives the audio and events one object
// gives alone: with the settings its first Speak found, and after the
// dialog closed with the new ones. The early objects' first Speak is held
// at its first audio until the dialog closed, so the change comes while
// they speak and reaches only their next Speak; the late objects start
// their first Speak as the dialog closes.
TEST_F(EngineThreads, ObjectsSpeakingAtOnceGiveWhatOneGivesAlone) {
  // One object alone, before and after a dialog.
  TavroTTSEngine *alone = bound();
  ASSERT_NE(alone->voice(), nullptr);
  const Spoken before = speak(*alone);
  EXPECT_EQ(before.result, S_OK);
  ASSERT_GT(before.samples.size(), 8000u);
  ASSERT_FALSE(before.events.empty());
  setSettings(true);
  showDialog();
  const Spoken after = speak(*alone);
  EXPECT_EQ(after.result, S_OK);
  ASSERT_FALSE(after.events.empty());
  ASSERT_FALSE(after.samples == before.samples) << "the dialog's change is not heard";
  alone->Release();
  setSettings(false);

  struct Speaker {
    bool early = false;
    Spoken first;
    Spoken second;
    bool sawDialog = false;
    int rules = -1;
    std::int32_t sentenceBreak = -1;
  };
  constexpr int kEarly = 3;
  std::vector<Speaker> speakers(kEarly + 2);
  for (int i = 0; i < kEarly; ++i)
    speakers[static_cast<std::size_t>(i)].early = true;
  Gate ready(static_cast<int>(speakers.size())); // every object bound
  Gate refreshed(kEarly);                        // every early object writing audio
  Gate written(1);                               // the dialog's settings written
  Gate closed(1);                                // the dialog closed
  bool dialogSawRefresh = false;
  std::vector<std::thread> threads;
  for (Speaker &s : speakers)
    threads.emplace_back([&, &s = s] {
      TavroTTSEngine *e = bound();
      ready.arrive();
      ready.wait();
      if (s.early) {
        bool held = false;
        s.first = speak(*e, [&] {
          held = true;
          refreshed.arrive();
          s.sawDialog = closed.wait();
        });
        if (!held)
          refreshed.arrive(); // nothing spoken: the dialog waits no longer
      } else {
        written.wait();
        s.first = speak(*e);
      }
      closed.wait();
      s.second = speak(*e);
      if (e->voice() != nullptr) {
        s.rules = e->voice()->voice().ruleCount();
        s.sentenceBreak = e->voice()->voice().getParameter("sentence_break");
      }
      e->Release();
    });
  threads.emplace_back([&] {
    dialogSawRefresh = refreshed.wait();
    setSettings(true);
    written.arrive();
    showDialog();
    closed.arrive();
  });
  for (std::thread &t : threads)
    t.join();

  EXPECT_TRUE(dialogSawRefresh) << "an early object never spoke";
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    const Speaker &s = speakers[i];
    SCOPED_TRACE(std::string(s.early ? "early" : "late") + " object " + std::to_string(i));
    // Before the dialog closed, an early object speaks with the settings it
    // started with; a late one with the settings the dialog wrote.
    const Spoken &firstWant = s.early ? before : after;
    EXPECT_EQ(s.first.result, S_OK);
    EXPECT_TRUE(s.first.samples == firstWant.samples)
        << s.first.samples.size() << " samples, alone " << firstWant.samples.size();
    EXPECT_EQ(s.first.events, firstWant.events);
    if (s.early) {
      EXPECT_TRUE(s.sawDialog) << "the dialog did not close while the object spoke";
    }
    EXPECT_EQ(s.second.result, S_OK);
    EXPECT_TRUE(s.second.samples == after.samples)
        << s.second.samples.size() << " samples, alone " << after.samples.size();
    EXPECT_EQ(s.second.events, after.events);
    EXPECT_EQ(s.rules, 1);
    EXPECT_EQ(s.sentenceBreak, 650);
  }
  // The dialog was shown twice, both times at its settings page.
  std::string shown = testsupport::read_file(dialogLog);
  std::size_t showings = 0;
  for (std::size_t at = 0; (at = shown.find("show page=1 ", at)) != std::string::npos; ++at)
    ++showings;
  EXPECT_EQ(showings, 2u) << shown;
}

// Class objects asked for, and engine objects made, bound and released, on
// several threads at once: every thread gets the one class object of each
// class, objects keep the registry mode of their class, and the module lock
// count, above zero while objects or server locks live, comes back to zero.
TEST_F(EngineThreads, ClassObjectsAndModuleLocksComeOutEven) {
  const GUID userClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x77}};
  std::string key = "CLSID\\" + guid_to_string(userClass);
  setString(kHkeyClassesRoot, key.c_str(), "interface", "oem", 0);
  setString(kHkeyClassesRoot, key.c_str(), "regmode", "user", 0);
  ASSERT_EQ(engineCanUnloadNow(), S_OK);

  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  struct Worker {
    std::set<void *> machineFactories;
    std::set<void *> userFactories;
    int made = 0;
    bool perUserKept = true;
  };
  std::vector<Worker> workers(kThreads);
  Gate holding(kThreads); // every thread holds an object and a server lock
  Gate checked(1);        // the lock count was read
  bool workersHeld = false;
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w)
    threads.emplace_back([&, w] {
      Worker &worker = workers[static_cast<std::size_t>(w)];
      ISpObjectToken *t = token();
      IClassFactory *kept = nullptr;
      ISpTTSEngine *keptEngine = nullptr;
      for (int round = 0; round < kRounds; ++round) {
        // Workers start on different classes, so both class objects are
        // first asked for at once.
        bool perUser = (round + w) % 2 == 1;
        IClassFactory *factory = nullptr;
        if (engineGetClassObject(perUser ? userClass : CLSID_TavroTTSEngine, IID_IClassFactory,
                                 reinterpret_cast<void **>(&factory)) != S_OK ||
            factory == nullptr)
          continue;
        (perUser ? worker.userFactories : worker.machineFactories).insert(factory);
        factory->LockServer(1);
        ISpTTSEngine *engine = nullptr;
        if (factory->CreateInstance(nullptr, IID_ISpTTSEngine, reinterpret_cast<void **>(&engine)) == S_OK &&
            engine != nullptr) {
          ++worker.made;
          auto *object = static_cast<TavroTTSEngine *>(engine);
          // Bound or not (the per-user keys do not exist), the object's
          // keys follow its class.
          object->SetObjectToken(t);
          if (object->settings().voiceKey.perUser() != perUser)
            worker.perUserKept = false;
          if (round == kRounds - 1) {
            kept = factory;
            keptEngine = engine;
            break;
          }
          engine->Release();
        }
        factory->LockServer(0);
        factory->Release();
      }
      holding.arrive();
      checked.wait();
      if (keptEngine != nullptr)
        keptEngine->Release();
      if (kept != nullptr) {
        kept->LockServer(0);
        kept->Release();
      }
      t->Release();
    });
  workersHeld = holding.wait();
  EXPECT_EQ(engineCanUnloadNow(), S_FALSE);
  checked.arrive();
  for (std::thread &t : threads)
    t.join();

  EXPECT_TRUE(workersHeld);
  EXPECT_EQ(engineCanUnloadNow(), S_OK);
  std::set<void *> machine;
  std::set<void *> user;
  for (const Worker &worker : workers) {
    EXPECT_EQ(worker.made, kRounds);
    EXPECT_TRUE(worker.perUserKept);
    machine.insert(worker.machineFactories.begin(), worker.machineFactories.end());
    user.insert(worker.userFactories.begin(), worker.userFactories.end());
  }
  ASSERT_EQ(machine.size(), 1u);
  ASSERT_EQ(user.size(), 1u);
  EXPECT_NE(*machine.begin(), *user.begin());
}

} // namespace
