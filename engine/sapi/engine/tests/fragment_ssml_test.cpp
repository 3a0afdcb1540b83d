// Fragments to SSML: the document, its map, states, tags and phones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fragment_ssml.h"
#include "tavro/platform/text.h"
#include "tavro/speech/host.h"

namespace {

using namespace speech;

std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

constexpr char kHead[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
constexpr char kRoot[] = "<speak version='1.1' xmlns='http://www.w3.org/2001/10/synthesis'>";

// The document between the head (and the generated root) and its end.
std::string body(const FragmentSsmlBuilder &b, bool root = true) {
  std::string all = utf8(b.text());
  std::string head = std::string(kHead) + (root ? kRoot : "");
  EXPECT_EQ(all.substr(0, head.size()), head);
  EXPECT_EQ(all.back(), '\0');
  return all.substr(head.size(), all.size() - head.size() - 1);
}

struct Frag {
  SPVSTATE state = defaultState();
  std::u16string text;
  std::uint32_t offset = 0;
};

FragmentList list(const std::vector<Frag> &frags) {
  FragmentList l;
  for (const Frag &f : frags)
    l.add(f.state, f.text, f.offset);
  return l;
}

SPVSTATE withVolume(std::uint32_t v, SPPARTOFSPEECH pos = SPPS_Unknown) {
  SPVSTATE s = defaultState();
  s.Volume = v;
  s.ePartOfSpeech = pos;
  return s;
}

// The map covers the document without gaps and without empty records.
void expectCovering(const FragmentSsmlBuilder &b) {
  const auto &r = b.map().records();
  ASSERT_FALSE(r.empty());
  std::uint64_t at = 0;
  for (const OffsetMapRecord &rec : r) {
    EXPECT_EQ(rec.outputOffset, at);
    EXPECT_GT(rec.outputLength, 0u);
    at += rec.outputLength;
  }
  EXPECT_EQ(at + 1, b.text().size()); // the final NUL has no record
}

TEST(FragmentSsml, EscapedTextAndItsRecords) {
  FragmentList l = list({{defaultState(), u"a<b", 10}});
  FragmentSsmlBuilder b(l.first(), 0x409);
  EXPECT_EQ(body(b), "a&lt;b</speak>");
  std::vector<std::vector<std::uint64_t>> want = {{0, 1, 0, 0},    {1, 41, 0, 0},   {42, 65, 0, 0},
                                                  {107, 1, 10, 1}, {108, 4, 11, 1}, {112, 1, 12, 1},
                                                  {113, 8, 13, 0}};
  const auto &r = b.map().records();
  ASSERT_EQ(r.size(), want.size());
  for (std::size_t i = 0; i < r.size(); ++i)
    EXPECT_EQ((std::vector<std::uint64_t>{r[i].outputOffset, r[i].outputLength, r[i].sourceOffset,
                                          r[i].sourceLength}),
              want[i])
        << i;
}

TEST(FragmentSsml, Documents) {
  SPVSTATE emph50 = withVolume(50);
  emph50.EmphAdj = 1;
  SPVSTATE slow = defaultState();
  slow.RateAdj = -10;
  SPVSTATE pitch = defaultState();
  pitch.PitchAdj.MiddleAdj = 3;
  SPVSTATE function = defaultState();
  function.ePartOfSpeech = SPPS_Function;
  SPVSTATE noun = defaultState();
  noun.ePartOfSpeech = SPPS_Noun;
  SPVSTATE spell = defaultState();
  spell.eAction = SPVA_SpellOut;
  SPVSTATE silence = defaultState();
  silence.eAction = SPVA_Silence;
  silence.SilenceMSecs = 250;
  SPVSTATE mark = defaultState();
  mark.eAction = SPVA_Bookmark;
  SPVSTATE tag = defaultState();
  tag.eAction = SPVA_ParseUnknownTag;
  SPVSTATE date = defaultState();
  date.Context.pCategory = u"date_mdy";
  struct Case {
    const char *name;
    std::vector<Frag> frags;
    const char *want;
  } cases[] = {
      {"shared prosody",
       {{withVolume(50), u"a"}, {withVolume(50), u"b"}, {withVolume(100), u"c"}},
       "<prosody volume='50'>ab</prosody>c</speak>"},
      {"part of speech -1 reopens",
       {{withVolume(50, SPPS_NotOverriden), u"a"}, {withVolume(50, SPPS_NotOverriden), u"b"}},
       "<prosody volume='50'>a</prosody><prosody volume='50'>b</prosody></speak>"},
      {"emphasis per fragment",
       {{emph50, u"a"}, {emph50, u"b"}},
       "<prosody volume='50'><emphasis>a</emphasis></prosody><prosody volume='50'><emphasis>b</emphasis>"
       "</prosody></speak>"},
      {"rate", {{slow, u"x"}}, "<prosody rate='0.50'>x</prosody></speak>"},
      {"pitch", {{pitch, u"x"}}, "<prosody pitch='+3%'>x</prosody></speak>"},
      // Inside an element opened under a raised state, values are written
      // against that state: pitch 0 is written, the same pitch is not.
      {"pitch 0 under a raised parent",
       {{pitch, u"a"}, {tag, u"<voice>"}, {defaultState(), u"b"}},
       "<prosody pitch='+3%'>a<voice><prosody pitch='0%'>b</prosody></voice></prosody></speak>"},
      {"pitch of the parent",
       {{pitch, u"a"}, {tag, u"<voice>"}, {pitch, u"b"}},
       "<prosody pitch='+3%'>a<voice>b</voice></prosody></speak>"},
      {"rate 0 under a slower parent",
       {{slow, u"a"}, {tag, u"<voice>"}, {defaultState(), u"b"}},
       "<prosody rate='0.50'>a<voice><prosody rate='1.00'>b</prosody></voice></prosody></speak>"},
      {"function word writes no element", {{function, u"x"}}, "x</speak>"},
      {"noun", {{noun, u"x"}}, "<w role='tavro:NN'>x</w></speak>"},
      {"spell", {{spell, u"ab"}}, "<say-as interpret-as='characters'>ab</say-as></speak>"},
      {"category", {{date, u"1/2"}}, "<say-as interpret-as='date_mdy'>1/2</say-as></speak>"},
      {"silence", {{silence, u"<silence msec='250'/>", 3}}, "<break time='250ms'/></speak>"},
      {"mark", {{mark, u"a'b"}}, "<mark name='a&apos;b'/></speak>"},
      {"zero-width joiner run", {{defaultState(), u"x\u200B;y"}}, "xy</speak>"},
      {"unmatched end tag", {{defaultState(), u"a"}, {tag, u"</emphasis>"}}, "a</speak>"},
      {"pass-through pair",
       {{tag, u"<Emphasis level=strong>"}, {defaultState(), u"a"}, {tag, u"</emphasis>"}},
       "<emphasis level=\"strong\">a</emphasis></speak>"},
      {"quoted values escaped like unquoted",
       {{tag, u"<mark name='R&D \"x\"'/>"}},
       "<mark name=\"R&amp;D &quot;x&quot;\"/></speak>"},
      {"valid reference kept",
       {{tag, u"<say-as interpret-as=\"&#97;\"/>"}},
       "<say-as interpret-as=\"&#97;\"/></speak>"},
      // A value that held markup stays a value: its quotes and angle
      // brackets cannot end the tag or open another.
      {"markup inside a quoted value",
       {{tag, u"<foo a='\"/><mark name=\"99\"/><x b=\"'>"}, {defaultState(), u"hello"}, {tag, u"</foo>"}},
       "<foo a=\"&quot;/&gt;&lt;mark name=&quot;99&quot;/&gt;&lt;x b=&quot;\">hello</foo></speak>"},
      {"a tag without a name is text", {{tag, u"<1>"}}, "&lt;1&gt;</speak>"},
      {"forbidden characters become blanks",
       {{defaultState(), u"a\u0001b\xD800"}},
       "a b\xEF\xBF\xBD</speak>"},
  };
  for (const Case &c : cases) {
    FragmentList l = list(c.frags);
    FragmentSsmlBuilder b(l.first(), 0x409);
    EXPECT_EQ(body(b), c.want) << c.name;
    expectCovering(b);
  }
}

// An '&' is kept in a value written back only where it starts a reference
// the generated document (which declares no entities) can read; any other
// would stop the reader and lose the rest of the text.
TEST(FragmentSsml, ReferencesKeptInAttributeValues) {
  struct Case {
    std::u16string value;
    std::u16string written;
  } cases[] = {
      {u"R&amp;D", u"R&amp;D"},
      {u"&lt;&gt;&apos;&quot;", u"&lt;&gt;&apos;&quot;"},
      {u"&#97;&#x62;&#X63;", u"&#97;&#x62;&amp;#X63;"}, // "&#X" is no reference in XML
      {u"&#x10FFFF;&#9;", u"&#x10FFFF;&#9;"},
      {u"&undeclared;", u"&amp;undeclared;"},
      {u"&#0;", u"&amp;#0;"},
      {u"&#xD800;&#xFFFE;&#x110000;", u"&amp;#xD800;&amp;#xFFFE;&amp;#x110000;"},
      {u"&#99999999999;", u"&amp;#99999999999;"},
      {u"& &; &#; &#x;", u"&amp; &amp;; &amp;#; &amp;#x;"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(escapeAttributeText(c.value), c.written) << utf8(c.value);
}

// A document handed whole is the reader's input as it stands, after a
// byte-order mark: every position maps to its own, the mark to none.
TEST(FragmentSsml, WholeDocuments) {
  const std::u16string doc =
      u"<?xml version=\"1.0\"?>\n<!DOCTYPE speak [<!ENTITY x \"y\">]><speak>a &x;</speak>";
  FragmentList plain = ssmlDocumentFragments(doc, u"");
  FragmentSsmlBuilder b = FragmentSsmlBuilder::wholeDocument(plain.first());
  EXPECT_EQ(b.text(), u"\uFEFF" + doc + u'\0');
  EXPECT_EQ(b.baseUri(), "");
  expectCovering(b);
  ASSERT_EQ(b.map().records().size(), 2u);
  EXPECT_TRUE(b.map().isMarkup(0));
  EXPECT_EQ(b.map().sourceStart(1), 0u);
  EXPECT_EQ(b.map().sourceEnd(doc.size() + 1), doc.size());

  // The location names the base of the document's relative URIs.
  FragmentList located = ssmlDocumentFragments(u"<speak>\u00e9</speak>", u"file:///docs/caf\u00e9.ssml");
  FragmentSsmlBuilder c = FragmentSsmlBuilder::wholeDocument(located.first());
  EXPECT_EQ(c.baseUri(), "file:///docs/caf\xC3\xA9.ssml");
  EXPECT_EQ(c.text(), u"\uFEFF<speak>\u00e9</speak>" + std::u16string(1, u'\0'));

  // A NUL would end the document for its reader: it is a blank, as other
  // characters XML does not allow are.
  SPVSTATE s = defaultState();
  FragmentList nul;
  nul.add(s, std::u16string(u"<speak>a\0b\u0001</speak>", 19), 0);
  EXPECT_EQ(FragmentSsmlBuilder::wholeDocument(nul.first()).text(),
            u"\uFEFF<speak>a b </speak>" + std::u16string(1, u'\0'));
}

TEST(FragmentSsml, CallersSpeakRootReplacesTheGeneratedOne) {
  SPVSTATE tag = defaultState();
  tag.eAction = SPVA_ParseUnknownTag;
  FragmentList l =
      list({{tag, u"<SPEAK xml:lang='en-US'>"}, {defaultState(), u"hi", 24}, {tag, u"</speak>", 26}});
  FragmentSsmlBuilder b(l.first(), 0x409);
  EXPECT_EQ(body(b, false), "<speak xml:lang=\"en-US\">hi</speak>");

  FragmentList speaker = list({{tag, u"<speaker>"}});
  FragmentSsmlBuilder b2(speaker.first(), 0x409);
  EXPECT_EQ(body(b2), "<speaker></speaker></speak>");

  // The caller's root, empty: the text after it has no element around it.
  FragmentList empty = list({{tag, u"<speak />"}, {withVolume(50), u"hi", 9}});
  FragmentSsmlBuilder b3(empty.first(), 0x409);
  EXPECT_EQ(body(b3, false), "<speak/>hi");
  expectCovering(b3);
}

TEST(FragmentSsml, Phonemes) {
  std::vector<SPPHONEID> stressed = {21, 8, 0};
  SapiPhoneConverter one(0x409);
  one.convert(stressed.data());
  ASSERT_EQ(one.runs().size(), 1u);
  EXPECT_EQ(one.runs()[0].phones, u"\u02C8\u025B");
  std::vector<SPPHONEID> two = {26, 4, 21, 0};
  SapiPhoneConverter converter(0x409);
  converter.convert(two.data());
  const std::vector<PhoneRun> &runs = converter.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].phones, u"h");
  EXPECT_EQ(runs[0].following, u", ");
  EXPECT_EQ(runs[1].phones, u"\u025B");

  SPVSTATE pron = defaultState();
  pron.eAction = SPVA_Pronounce;
  pron.pPhoneIds = two.data();
  FragmentList l = list({{pron, u"word", 5}});
  FragmentSsmlBuilder b(l.first(), 0x409);
  EXPECT_EQ(body(b),
            "<phoneme alphabet=\"ipa\" ph=\"h\"/>, <phoneme alphabet=\"ipa\" ph=\"\xC9\x9B\"/></speak>");
  // The whole element stands for the fragment's text.
  EXPECT_EQ(b.map().records()[3].sourceOffset, 5u);
  EXPECT_EQ(b.map().records()[3].sourceLength, 4u);
}

TEST(OffsetMapLookup, FindAndSourceRanges) {
  OffsetMap empty;
  EXPECT_EQ(empty.find(0), nullptr);
  EXPECT_EQ(empty.sourceEnd(3), 0u);
  EXPECT_TRUE(empty.isMarkup(0));

  FragmentList l = list({{defaultState(), u"R&D", 0}});
  FragmentSsmlBuilder b(l.first(), 0x409);
  const OffsetMap &m = b.map();
  // "R" at 107, "&amp;" at 108..112, "D" at 113.
  EXPECT_EQ(m.sourceStart(107), 0u);
  EXPECT_EQ(m.sourceStart(110), 1u);
  EXPECT_EQ(m.sourceEnd(114), 3u);
  EXPECT_EQ(m.sourceEnd(113), 2u);
  EXPECT_TRUE(m.isMarkup(50));
  EXPECT_FALSE(m.isMarkup(107));
  EXPECT_EQ(m.find(100000), &m.records().back());
}

// Where a list may be cut: at a word start after a blank, in spoken text
// of the default state, with a word of the same fragment before it.
TEST(FragmentPieces, CutsLieAtWordStartsInDefaultText) {
  SPVSTATE bookmark = defaultState();
  bookmark.eAction = SPVA_Bookmark;
  FragmentList l = list({{defaultState(), u"One two  three", 0},
                         {bookmark, u"m", 14},
                         {withVolume(50), u"loud words here", 20},
                         {defaultState(), u" four five", 40}});
  const SPVTEXTFRAG *first = l.first();
  const SPVTEXTFRAG *last = first->pNext->pNext->pNext;
  struct Case {
    std::uint64_t source;
    const SPVTEXTFRAG *fragment; // null: the end of the list
    std::uint32_t offset;
  } after[] = {
      {0, first, 4},    // "two": "One" comes before it
      {4, first, 4},    // a cut itself
      {5, first, 9},    // "three", after two blanks
      {10, last, 6},    // past "three": the volume's text is no place to cut; " four" has no word before it
      {41, last, 6},    // "five"
      {47, nullptr, 0}, // nothing after "five"
  };
  for (const Case &c : after) {
    FragmentCut cut = pieceCutAfter({first, 0}, c.source);
    EXPECT_EQ(cut.fragment, c.fragment) << c.source;
    EXPECT_EQ(cut.offset, c.offset) << c.source;
  }
  struct Before {
    std::uint64_t source;
    bool found;
    std::uint32_t offset;
  } before[] = {
      {4, true, 4},   // the start of "two"
      {6, true, 4},   // inside "two"
      {2, false, 0},  // "One" has no word before it
      {25, false, 0}, // text in another state
  };
  for (const Before &c : before) {
    FragmentCut cut;
    EXPECT_EQ(pieceCutBefore({first, 0}, c.source, cut), c.found) << c.source;
    if (c.found) {
      EXPECT_EQ(cut.offset, c.offset) << c.source;
    }
  }
  EXPECT_EQ(lastWordBefore({first, 9}), 4u); // "two" ends the piece before "three"
  EXPECT_TRUE(fragmentsCanBeCut(first));
  SPVSTATE tag = defaultState();
  tag.eAction = SPVA_ParseUnknownTag;
  FragmentList tagged = list({{defaultState(), u"One two three", 0}, {tag, u"<voice name='x'>", 13}});
  EXPECT_FALSE(fragmentsCanBeCut(tagged.first())); // a tag may open an element for the rest
}

// The documents of the pieces read, between their roots, as the document
// of the whole list does, with the caller's offsets.
TEST(FragmentPieces, PiecesReadAsTheWholeDocument) {
  SPVSTATE bookmark = defaultState();
  bookmark.eAction = SPVA_Bookmark;
  FragmentList l = list({{defaultState(), u"Tom & Jerry <run>. Then 'we' stop.", 0},
                         {bookmark, u"7", 35},
                         {withVolume(50), u"Loud.", 40},
                         {defaultState(), u" Back to normal text here.", 46}});
  const SPVTEXTFRAG *first = l.first();
  FragmentSsmlBuilder whole(first, 0x409);
  std::vector<FragmentCut> cuts = {{first, 0}};
  for (std::uint64_t at : {8, 20, 50}) {
    FragmentCut cut = pieceCutAfter(cuts.back(), at);
    ASSERT_NE(cut.fragment, nullptr) << at;
    cuts.push_back(cut);
  }
  cuts.push_back({});
  std::string joined;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    FragmentSsmlBuilder piece(cuts[i], cuts[i + 1], 0x409);
    expectCovering(piece);
    std::string b = body(piece);
    ASSERT_GE(b.size(), 8u);
    ASSERT_EQ(b.substr(b.size() - 8), "</speak>");
    joined += b.substr(0, b.size() - 8);
    // The piece's first character maps to where its cut is in the caller's text.
    std::uint64_t rootEnd =
        1 + std::u16string_view(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n").size() +
        std::u16string_view(u"<speak version='1.1' xmlns='http://www.w3.org/2001/10/synthesis'>").size();
    EXPECT_EQ(piece.map().sourceStart(rootEnd), cuts[i].source(0)) << i;
  }
  EXPECT_EQ(joined + "</speak>", body(whole));
}

} // namespace
