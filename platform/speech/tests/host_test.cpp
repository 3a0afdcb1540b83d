// The speech host: the tag cutter, phone names, schedules, the output site
// and voice tokens in a temporary registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/speech/host.h"
#include "tavro/testsupport/files.h"

namespace {

using namespace speech;

// Converts a UTF-16 view to UTF-8 so the expectations can be written as narrow literals and
// failures print readable text.
std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

// The parts of one cut fragment that the tag-cutter tests compare: its action, its text, and where
// that text starts in the input, counted in UTF-16 units.
struct Frag {
  SPVACTIONS action;
  std::string text;
  std::uint32_t offset;
};

// Copies each fragment's text out through pTextStart and ulTextLen while the list is still alive,
// so the comparisons hold plain strings.
std::vector<Frag> frags(FragmentList &l) {
  std::vector<Frag> out;
  for (std::size_t i = 0; i < l.size(); ++i)
    out.push_back({l[i].State.eAction, utf8(std::u16string_view(l[i].pTextStart, l[i].ulTextLen)),
                   l[i].ulTextSrcOffset});
  return out;
}

// Cuts the UTF-8 input as UTF-16 and checks the count before the fields. On a count mismatch the
// ASSERT returns early, so the loop never indexes past want. Each failure names the input and the
// fragment's index.
void expectFrags(const char *input, const std::vector<Frag> &want) {
  FragmentList l = cutTags(platform::utf8_to_utf16(input));
  std::vector<Frag> got = frags(l);
  ASSERT_EQ(got.size(), want.size()) << input;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].action, want[i].action) << input << " #" << i;
    EXPECT_EQ(got[i].text, want[i].text) << input << " #" << i;
    EXPECT_EQ(got[i].offset, want[i].offset) << input << " #" << i;
  }
}

// The declaration, doctype and comment make no fragments, so the first offset is their length: 21
// + 16 + 10 = 47. Each reference is a run of its own and advances the offset by its source length:
// "&amp;" starts at 55, so "D " starts at 55 + 5 = 60.
TEST(TagCutter, SsmlTagsPassThroughAndReferencesSplitRuns) {
  expectFrags("<?xml version='1.0'?><!DOCTYPE speak><!-- c --><speak>R&amp;D <mark name='m'/>x</speak>",
              {{SPVA_ParseUnknownTag, "<speak>", 47},
               {SPVA_Speak, "R", 54},
               {SPVA_Speak, "&", 55},
               {SPVA_Speak, "D ", 60},
               {SPVA_ParseUnknownTag, "<mark name='m'/>", 62},
               {SPVA_Speak, "x", 78},
               {SPVA_ParseUnknownTag, "</speak>", 79}});
  // A '<' that opens nothing and a bad reference are text.
  expectFrags("<speak>a < b &bogus c</speak>", {{SPVA_ParseUnknownTag, "<speak>", 0},
                                                {SPVA_Speak, "a < b &bogus c", 7},
                                                {SPVA_ParseUnknownTag, "</speak>", 21}});
  // A reference beyond the basic plane decodes to one character of four UTF-8 bytes. The end tag's
  // offset still counts the nine source characters of the reference: 7 + 9 = 16.
  expectFrags("<speak>&#x1F600;</speak>", {{SPVA_ParseUnknownTag, "<speak>", 0},
                                           {SPVA_Speak, "\xF0\x9F\x98\x80", 7},
                                           {SPVA_ParseUnknownTag, "</speak>", 16}});
}

// A tag ends at its first '>' outside quoted values, as an XML reader ends
// it, so that a value cannot be read as tags of its own.
TEST(TagCutter, QuotedValuesHoldAnyCharacter) {
  // The single-quoted value holds double quotes and '>' characters. Everything up to the '>' after
  // the closing single quote is therefore one unknown tag of 36 characters, and the mark inside it
  // makes no bookmark.
  expectFrags("<foo a='\"/><mark name=\"99\"/><x b=\"'>hello</foo>",
              {{SPVA_ParseUnknownTag, "<foo a='\"/><mark name=\"99\"/><x b=\"'>", 0},
               {SPVA_Speak, "hello", 36},
               {SPVA_ParseUnknownTag, "</foo>", 41}});
  // A known tag with a '>' in its value still ends after the quote. The bookmark's text is the
  // value alone, and its offset 16 is where the value starts, just past "<bookmark mark='".
  FragmentList l = cutTags(u"<bookmark mark='a>b'/>x");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].State.eAction, SPVA_Bookmark);
  EXPECT_EQ(utf8(std::u16string_view(l[0].pTextStart, l[0].ulTextLen)), "a>b");
  EXPECT_EQ(l[0].ulTextSrcOffset, 16u);
  // A quote that never closes makes no tag: the text is spoken as written.
  expectFrags("a <foo b='c>d", {{SPVA_Speak, "a <foo b='c>d", 0}});
  // An end tag has no values.
  expectFrags("<rate speed='2'>a</rate b='>'>c", {{SPVA_Speak, "a", 16}, {SPVA_Speak, "'>c", 28}});
}

// The text of a CDATA section is spoken as it stands, at its own offset.
TEST(TagCutter, CdataSectionsAreText) {
  // Inside CDATA, '<' and '&' are not markup. The text starts after the nine characters of
  // "<![CDATA[", at 1 + 9 = 10, and "b" follows the three characters of "]]>", at 19 + 3 = 22.
  expectFrags("a<![CDATA[x < y & z]]>b",
              {{SPVA_Speak, "a", 0}, {SPVA_Speak, "x < y & z", 10}, {SPVA_Speak, "b", 22}});
  // A CDATA section that never closes runs as text to the end of the input.
  expectFrags("a<![CDATA[open", {{SPVA_Speak, "a", 0}, {SPVA_Speak, "open", 10}});
  // An empty section makes no fragment at all, not an empty one.
  expectFrags("<![CDATA[]]>", {});
}

// An SSML document handed whole: one fragment, and its location after it.
TEST(TagCutter, WholeSsmlDocuments) {
  // Without a location the document is not cut: its declaration and tags stay in the one fragment,
  // at offset 0.
  FragmentList plain = ssmlDocumentFragments(u"<?xml version='1.0'?><speak>x</speak>", u"");
  std::vector<Frag> got = frags(plain);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "<?xml version='1.0'?><speak>x</speak>");
  EXPECT_EQ(got[0].offset, 0u);
  // A location adds a second fragment, a section action whose text is the location as given.
  FragmentList located = ssmlDocumentFragments(u"<speak>x</speak>", u"file:///a/b.ssml");
  got = frags(located);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].action, SPVA_Section);
  EXPECT_EQ(got[1].text, "file:///a/b.ssml");
}

// The nine fragments come from the text runs, the silence, the bookmark and the unknown <foo/>.
// The volume and emph tags make no fragment of their own but set the state of the text inside
// them. Each end tag restores the state from before, so the silence after </volume> is back at
// volume 100.
TEST(TagCutter, MarkupSetsStatesAndActions) {
  FragmentList l = cutTags(u"<volume level='50'>a<emph>b</emph></volume><silence msec='300'/>"
                           u"<bookmark mark='end'/><spell>ab</spell><pron sym='h eh 1 l ow'>hello</pron>"
                           u"<partofsp part='noun'>c</partofsp><context id='date_mdy'>d</context><foo/>");
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[0].State.Volume, 50u);
  EXPECT_EQ(l[0].State.EmphAdj, 0);
  EXPECT_EQ(l[1].State.EmphAdj, 1);
  EXPECT_EQ(l[1].State.Volume, 50u);
  EXPECT_EQ(l[2].State.eAction, SPVA_Silence);
  EXPECT_EQ(l[2].State.SilenceMSecs, 300u);
  EXPECT_EQ(l[2].State.Volume, 100u);
  EXPECT_EQ(l[3].State.eAction, SPVA_Bookmark);
  EXPECT_EQ(utf8(std::u16string_view(l[3].pTextStart, l[3].ulTextLen)), "end");
  EXPECT_EQ(l[4].State.eAction, SPVA_SpellOut);
  EXPECT_EQ(l[5].State.eAction, SPVA_Pronounce);
  // The phone ids of a pron tag end with a zero, which is also what phoneIdOf returns for an
  // unknown name. The five blank-separated names give five ids.
  std::vector<SPPHONEID> ids;
  for (const SPPHONEID *p = l[5].State.pPhoneIds; *p != 0; ++p)
    ids.push_back(*p);
  EXPECT_EQ(ids, (std::vector<SPPHONEID>{26, 21, 8, 31, 35}));
  EXPECT_EQ(l[6].State.ePartOfSpeech, SPPS_Noun);
  // The context id is handed on as a zero-terminated category string.
  EXPECT_EQ(std::u16string(l[7].State.Context.pCategory), u"date_mdy");
  EXPECT_EQ(l[8].State.eAction, SPVA_ParseUnknownTag);
}

// Names are matched without regard to case, as "ZH" and "aa" show, and an unknown name gives 0.
TEST(TagCutter, PhoneNames) {
  EXPECT_EQ(phoneIdOf(u"-"), 1);
  EXPECT_EQ(phoneIdOf(u"aa"), 10);
  EXPECT_EQ(phoneIdOf(u"ZH"), 49);
  EXPECT_EQ(phoneIdOf(u"xx"), 0);
}

// A schedule is a comma-separated list of "milliseconds:request" entries. They come back ordered
// by time, so the 0 ms volume entry is first and the 900 ms abort is last of the six.
TEST(Schedule, RequestLists) {
  std::vector<ScheduleEntry> s;
  std::string error;
  ASSERT_TRUE(
      parseSchedule("500:rate=-10,0:volume=50,100:skip=1,200:skip-other=1,900:abort,300:stopped", s, error));
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].ms, 0u);
  EXPECT_EQ(s[0].kind, ScheduleEntry::Kind::kVolume);
  EXPECT_EQ(s[5].kind, ScheduleEntry::Kind::kAbort);
  // Each string breaks one rule: no entries, no time, a time that is no number, a rate of 11
  // (where -10 passed), a negative volume, a skip without its value, an abort with one, an unknown
  // request, and a number with trailing letters. Every refusal also sets error.
  for (const char *bad : {"", "abort", "x:abort", "10:rate=11", "10:volume=-1", "10:skip", "10:abort=1",
                          "10:jump", "10:rate=1x"}) {
    EXPECT_FALSE(parseSchedule(bad, s, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// The writer callback records each count it is given and succeeds unless fail is set.
TEST(Site, ScheduleByAudioTimeAndFailedWrites) {
  std::vector<std::size_t> writes;
  bool fail = false;
  std::vector<ScheduleEntry> schedule;
  std::string error;
  ASSERT_TRUE(parseSchedule("0:rate=5,100:abort", schedule, error));
  OutputSite site(
      [&](const std::int16_t *, std::size_t n) {
        writes.push_back(n);
        return !fail;
      },
      1000, schedule);
  // The 0 ms entry is due before any audio, so the first poll reports a rate change and GetRate
  // gives its value.
  EXPECT_EQ(site.GetActions(), SPVES_RATE);
  std::int32_t rate = 0;
  site.GetRate(&rate);
  EXPECT_EQ(rate, 5);
  std::int16_t samples[100] = {};
  std::uint32_t written = 0;
  EXPECT_EQ(site.Write(samples, 100, &written), platform::S_OK);
  EXPECT_EQ(written, 100u);
  // The rate change is reported only once, and the 100 ms abort is not yet due after the first
  // write.
  EXPECT_EQ(site.GetActions(), 0u); // 50 ms
  site.Write(samples, 100, &written);
  // The second write carries the audio time past 100 ms, so the abort is now reported.
  EXPECT_EQ(site.GetActions(), SPVES_ABORT);

  // A writer that refuses makes Write fail. The failure is remembered in writeFailed, and the next
  // poll includes the abort flag.
  OutputSite failing([](const std::int16_t *, std::size_t) { return false; }, 1000);
  EXPECT_EQ(failing.Write(samples, 4, &written), platform::E_FAIL);
  EXPECT_TRUE(failing.writeFailed());
  EXPECT_EQ(failing.GetActions() & SPVES_ABORT, SPVES_ABORT);
}

// The stopped entry at 0 ms takes effect only when polled, so GetActions comes first. After it,
// Write reports SP_AUDIO_STOPPED and sets written to 0, which is why written starts at 1.
TEST(Site, StoppedOutputAndStringEvents) {
  std::vector<ScheduleEntry> schedule = {{0, ScheduleEntry::Kind::kStopped, 0}};
  OutputSite site([](const std::int16_t *, std::size_t) { return true; }, 1000, schedule);
  site.GetActions();
  std::int16_t s[2] = {};
  std::uint32_t written = 1;
  EXPECT_EQ(site.Write(s, 4, &written), SP_AUDIO_STOPPED);
  EXPECT_EQ(written, 0u);
  // The bookmark's string goes in lParam as a pointer, allocated with CoTaskMemAlloc and flagged
  // SPET_LPARAM_IS_STRING. The site keeps its text as a u16string.
  auto *text = static_cast<char16_t *>(platform::CoTaskMemAlloc(8));
  text[0] = u'h';
  text[1] = u'i';
  SPEVENT e{SPEI_TTS_BOOKMARK,
            SPET_LPARAM_IS_STRING,
            0,
            0,
            0,
            static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(text))};
  site.AddEvents(&e, 1);
  ASSERT_EQ(site.events().size(), 1u);
  EXPECT_EQ(site.events()[0].text, u"hi");
}

// With a handler, events are handed on as they come and none is kept, so
// memory does not grow with the text; a handler that throws fails the call
// without leaking the strings of the batch.
TEST(Site, EventHandlerTakesEventsAsTheyComeAndNoneIsKept) {
  OutputSite site([](const std::int16_t *, std::size_t) { return true; }, 1000);
  std::vector<std::u16string> seen;
  // The handler refuses visemes by throwing and records the text of every other event.
  site.setEventHandler([&](const SiteEvent &e) {
    if (e.event.eEventId == SPEI_VISEME)
      throw std::runtime_error("refused");
    seen.push_back(e.text);
  });
  // Builds a bookmark event whose lParam points at a CoTaskMemAlloc copy of the name, terminator
  // included, since n is the length plus one.
  auto stringEvent = [](const char16_t *name) {
    std::size_t n = std::char_traits<char16_t>::length(name) + 1;
    auto *text = static_cast<char16_t *>(platform::CoTaskMemAlloc(n * sizeof(char16_t)));
    std::char_traits<char16_t>::copy(text, name, n);
    return SPEVENT{SPEI_TTS_BOOKMARK,
                   SPET_LPARAM_IS_STRING,
                   0,
                   0,
                   0,
                   static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(text))};
  };
  for (const char16_t *name : {u"one", u"two", u"three"}) {
    SPEVENT e = stringEvent(name);
    EXPECT_EQ(site.AddEvents(&e, 1), platform::S_OK);
  }
  // Each event reached the handler in order, and none was kept in events().
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"two", u"three"}));
  EXPECT_TRUE(site.events().empty());
  // In this batch "four" passes and the viseme throws, so "five" is never handed on. The exception
  // does not escape AddEvents, which returns a failure instead.
  SPEVENT batch[3] = {
      stringEvent(u"four"), {SPEI_VISEME, SPET_LPARAM_IS_UNDEFINED, 0, 0, 0, 0}, stringEvent(u"five")};
  EXPECT_TRUE(platform::FAILED(site.AddEvents(batch, 3)));
  EXPECT_EQ(seen.back(), u"four");
  EXPECT_TRUE(site.events().empty());
  // Without a handler the events are kept again.
  site.setEventHandler(nullptr);
  SPEVENT kept = stringEvent(u"six");
  site.AddEvents(&kept, 1);
  ASSERT_EQ(site.events().size(), 1u);
  EXPECT_EQ(site.events()[0].text, u"six");
}

// The registry lives in a temporary folder named by the environment variable, so the voices added
// here are the only ones.
TEST(Tokens, ListFindAndOpen) {
  testsupport::TempDir dir;
  ::setenv("TAVRO_REGISTRY_DIR", dir.path().c_str(), 1);
  // Adds a voice token under kVoiceTokensKey with an Attributes subkey. Its Name value is UTF-16
  // with its terminator, (size + 1) * 2 bytes.
  auto add = [](const std::string &token, const char *display) {
    platform::RegKey *k = nullptr;
    std::string path = std::string(kVoiceTokensKey) + "\\" + token + "\\Attributes";
    ASSERT_EQ(platform::reg_create_key(platform::kHkeyLocalMachine, path.c_str(), platform::kKeyAllAccess, &k,
                                       nullptr),
              0u);
    std::u16string name = platform::utf8_to_utf16(display);
    platform::reg_set_value(k, u"Name", platform::kRegSz, name.c_str(),
                            static_cast<std::uint32_t>((name.size() + 1) * 2));
    platform::reg_close_key(k);
  };
  // With no tokens nothing is listed, and even the empty name, which otherwise picks the first
  // voice, reports a problem.
  EXPECT_TRUE(listVoices().empty());
  EXPECT_EQ(chooseVoice("").problem, "no voice is installed");
  add("TAVRO SAPI OEM a b brena", "TAVRO 2 Brena");
  add("TAVRO SAPI OEM a b anna", "TAVRO 2 Anna");
  std::vector<VoiceInfo> voices = listVoices();
  ASSERT_EQ(voices.size(), 2u);
  // Only one of the two display names holds the word "brena".
  EXPECT_EQ(findVoices("brena").size(), 1u);
  // The same voice installed a second time under another product, and
  // voices whose names meet other voices' names.
  add("TAVRO SAPI OEM c d brena22", "TAVRO 2 Brena");
  add("Kim", "TAVRO 2 Lee");
  add("TAVRO SAPI OEM e f kim", "Kim");
  add("TAVRO SAPI OEM e f lee", "Lee");
  add("TAVRO SAPI OEM e f kimlee", "Kim Lee");
  add("Zed", "TAVRO 2 Zed");
  add("TAVRO SAPI OEM g h zed", "Zed"); // before "Zed" in the registry's order
  // Each case gives a name, the token expected (or null) and the exact problem text. Together they
  // show the precedence: an exact token name wins over a display name, and a display name over a
  // single word, all compared without regard to case. Two voices on the same footing are refused
  // with both listed, and a name matching nothing says so.
  struct Case {
    const char *name;
    const char *voice; // the token chosen; null: none
    const char *problem;
  } cases[] = {
      {"", "Kim", ""}, // the first in the registry's order
      {"tavro 2 anna", "TAVRO SAPI OEM a b anna", ""},
      {"ANNA", "TAVRO SAPI OEM a b anna", ""}, // a word only one voice has
      {"tavro sapi oem c d brena22", "TAVRO SAPI OEM c d brena22", ""},
      // A token name, though it is another voice's name and a word of a third's.
      {"kim", "Kim", ""},
      {"zed", "Zed", ""}, // ... though a voice before it has it as its name
      // A display name, though two others have it as a word.
      {"lee", "TAVRO SAPI OEM e f lee", ""},
      {"brena", nullptr,
       "several voices are named brena: TAVRO SAPI OEM a b brena (TAVRO 2 Brena), TAVRO SAPI OEM c d brena22 "
       "(TAVRO 2 Brena); name one by its token name"},
      {"TAVRO 2 Brena", nullptr,
       "several voices are named TAVRO 2 Brena: TAVRO SAPI OEM a b brena (TAVRO 2 Brena), TAVRO SAPI OEM c d "
       "brena22 (TAVRO 2 Brena); name one by its token name"},
      {"nobody", nullptr, "no voice named nobody"},
  };
  // The token name is compared only when both sides have one, since the has_value check already
  // catches a mismatch.
  for (const Case &c : cases) {
    VoiceChoice choice = chooseVoice(c.name);
    EXPECT_EQ(choice.voice.has_value(), c.voice != nullptr) << c.name;
    if (choice.voice && c.voice != nullptr) {
      EXPECT_EQ(choice.voice->tokenName, c.voice) << c.name;
    }
    EXPECT_EQ(choice.problem, c.problem) << c.name;
  }

  // The token's id is its full key path from the machine root. The id and string values are
  // allocated for the caller, who frees them with CoTaskMemFree, and each interface is released.
  ISpObjectToken *token = nullptr;
  ASSERT_EQ(openVoiceToken("TAVRO SAPI OEM a b brena", &token), platform::S_OK);
  char16_t *id = nullptr;
  ASSERT_EQ(token->GetId(&id), platform::S_OK);
  EXPECT_EQ(std::u16string(id),
            u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\TAVRO SAPI OEM a b brena");
  platform::CoTaskMemFree(id);
  ISpDataKey *attributes = nullptr;
  ASSERT_EQ(token->OpenKey(u"Attributes", &attributes), platform::S_OK);
  char16_t *name = nullptr;
  ASSERT_EQ(attributes->GetStringValue(u"Name", &name), platform::S_OK);
  EXPECT_EQ(std::u16string(name), u"TAVRO 2 Brena");
  platform::CoTaskMemFree(name);
  // A value that is not there fails rather than giving an empty string.
  EXPECT_TRUE(platform::FAILED(attributes->GetStringValue(u"Missing", &name)));
  attributes->Release();
  token->Release();
  // An unknown voice name fails with E_INVALIDARG.
  EXPECT_EQ(openVoiceToken("nobody", &token), platform::E_INVALIDARG);
  ::unsetenv("TAVRO_REGISTRY_DIR");
}

} // namespace
