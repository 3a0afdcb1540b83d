// A long fragment list spoken in sections by the voice built on the fixture
// data: the same samples, events, skips and requests as the whole document.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "site_events.h"
#include "speak_job.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/speech/host.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/voicekeys/voicepack.h"
#include "tts_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace speech;
using enginetest::Event;

struct Spoken {
  std::vector<std::int16_t> samples;
  std::vector<Event> events;
  std::vector<std::int32_t> skips;
  int sessions = 0;
};

// A document of about 3,500 characters in the platform's markup:
// sentences, empty lines, quotes, bookmarks, silences, a faster run and a
// spelled word.
std::u16string markupDocument() {
  std::u16string doc;
  for (int i = 0; i < 12; ++i) {
    std::u16string n(1, static_cast<char16_t>(u'a' + i));
    doc += u"Paragraph " + n + u" begins here. It has a second sentence, with a comma; and a third one! ";
    doc += u"<bookmark mark=\"" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
           u"\"/>Marks sit between words. ";
    if (i % 3 == 0)
      doc += u"<silence msec=\"250\"/>A pause came before this. ";
    if (i % 4 == 1)
      doc += u"<rate speed=\"4\">Quicker words are spoken here.</rate> ";
    if (i % 4 == 2)
      doc += u"<spell>TAVRO</spell> is spelled out. ";
    doc += u"\"Quoted speech starts a sentence,\" she said.\n\n";
  }
  return doc;
}

class SpeakSections : public ::testing::Test {
protected:
  void SetUp() override {
    // The test voice cannot speak: the voice built on the fixture data,
    // from a folder with its unit database and language lexicon.
    TAVRO_REQUIRE(fs::exists(TAVRO_BRENA_FIXTURE_VOX), TAVRO_BRENA_FIXTURE_VOX);
    std::string vox = dir.file("brena_fixture.vox");
    fs::create_symlink(TAVRO_BRENA_FIXTURE_VOX, vox);
    testsupport::write_file(
        dir.file("lang_en_us.dat"),
        voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, voicekeys::build_body({{"prm_lexicon", ""}})));
    instance = std::make_unique<EngineInstance>(engineSdkApi(), "");
    voice = std::make_unique<EngineVoice>(*instance, TAVRO_BRENA_LIBRARY, vox.c_str());
  }
  void TearDown() override {
    if (voice != nullptr)
      voice->unload();
    if (instance != nullptr)
      instance->release();
  }

  // Speaks the list in sections of sectionLength characters (0: whole).
  Spoken speak(FragmentList &list, std::uint64_t sectionLength, std::vector<ScheduleEntry> schedule) {
    Spoken r;
    // Every request starts from the same voice settings.
    voice->setParameter("dur_stretch", voice->getParameter("dur_stretch:def"));
    voice->setParameter("volume", voice->getParameter("volume:def"));
    OutputSite site(
        [&](const std::int16_t *s, std::size_t n) {
          r.samples.insert(r.samples.end(), s, s + n);
          return true;
        },
        static_cast<std::uint32_t>(voice->sampleRate()), std::move(schedule));
    SiteWriter writer(&site);
    SpeakJob job(*voice, voice->sampleRate(), "test", list.first(), 0x409, sectionLength, writer);
    EXPECT_EQ(job.run(), SpeakJob::Result::kDone);
    r.sessions = job.sessionsStarted();
    r.events = enginetest::siteEvents(site);
    r.skips = site.completedSkips();
    return r;
  }

  testsupport::TempDir dir;
  std::unique_ptr<EngineInstance> instance;
  std::unique_ptr<EngineVoice> voice;
};

TEST_F(SpeakSections, SectionsGiveTheWholeDocumentsAudioAndEvents) {
  using Kind = ScheduleEntry::Kind;
  std::u16string doc = markupDocument();
  FragmentList list = cutTags(doc);
  ASSERT_TRUE(fragmentsCanBeCut(list.first()));
  struct Case {
    const char *what;
    std::vector<ScheduleEntry> schedule;
  } cases[] = {
      {"no requests", {}},
      // Skips forward and back, over the sections' borders.
      {"skips",
       {{2000, Kind::kSkip, 2}, {7000, Kind::kSkip, -5}, {12000, Kind::kSkip, 9}, {16000, Kind::kSkip, -1}}},
      // Far skips: back over several sections, and past the end.
      {"far skips", {{3000, Kind::kSkip, 15}, {9000, Kind::kSkip, -20}, {11000, Kind::kSkip, 40}}},
      {"rate and volume", {{1500, Kind::kRate, 6}, {6000, Kind::kVolume, 40}, {9000, Kind::kRate, -3}}},
      {"abort", {{8000, Kind::kAbort, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Spoken whole = speak(list, 0, c.schedule);
    Spoken sections = speak(list, 300, c.schedule);
    EXPECT_EQ(whole.sessions, 1);
    EXPECT_GT(sections.sessions, 2); // the list was spoken in sections
    ASSERT_GT(whole.samples.size(), 16000u);
    EXPECT_TRUE(whole.samples == sections.samples)
        << whole.samples.size() << " samples whole, " << sections.samples.size() << " in sections";
    ASSERT_FALSE(whole.events.empty());
    EXPECT_EQ(whole.events, sections.events);
    EXPECT_EQ(whole.skips, sections.skips);
  }
}

// A short list, and text with no blank to cut at, are spoken whole.
TEST_F(SpeakSections, ListsWithoutCutsAreSpokenWhole) {
  std::u16string joined;
  for (int i = 0; i < 20; ++i)
    joined += u"Marks-sit-between-words.";
  struct Case {
    std::u16string text;
  } cases[] = {{u"Paragraph a begins here."}, {joined}};
  for (const Case &c : cases) {
    FragmentList list = plainTextFragments(c.text);
    Spoken r = speak(list, 300, {});
    EXPECT_EQ(r.sessions, 1) << c.text.size();
    EXPECT_FALSE(r.samples.empty()) << c.text.size();
  }
}

} // namespace
