// The PLS lexicon matcher: graphemes found in text, token by token.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/sdk/otext.h"
#include "tavro/sdk/pls.h"
#include "tavro/sdk/pls_match.h"
#include "xml_front.h"

namespace {

// A lexicon document in a language with the lexemes given.
std::string lexicon_document(const std::string &lexemes, const std::string &language = "en-US",
                             const std::string &alphabet = "ipa") {
  std::string lang = language.empty() ? "" : " xml:lang=\"" + language + "\"";
  return "<lexicon version=\"1.0\" xmlns=\"" + std::string(PLS_NS) + "\" xmlns:x=\"urn:x\" alphabet=\"" +
         alphabet + "\"" + lang + ">" + lexemes + "</lexicon>";
}

std::string phoneme(const std::string &grapheme, const std::string &ph, const std::string &extra = "") {
  return "<lexeme" + extra + "><grapheme>" + grapheme + "</grapheme><phoneme>" + ph + "</phoneme></lexeme>";
}

std::string alias(const std::string &grapheme, const std::string &text) {
  return "<lexeme><grapheme>" + grapheme + "</grapheme><alias>" + text + "</alias></lexeme>";
}

struct LexiconDeleter {
  void operator()(PronunciationLexicon *p) const { plslex_free(p); }
};
using LexiconPtr = std::unique_ptr<PronunciationLexicon, LexiconDeleter>;

LexiconPtr parse(const std::string &document) {
  // A lexicon without xml:lang keeps the empty default: it serves any text.
  return LexiconPtr(pls_parse(document.data(), static_cast<std::int64_t>(document.size()), "", nullptr));
}

// "T" or "P(alphabet)", the source range of the piece, and its text; or
// "null" when nothing was replaced.
std::vector<std::string> render(darray *pieces) {
  if (pieces == nullptr)
    return {"null"};
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < darray_count(pieces); ++i) {
    const auto *p = darray_get<PlsPiece>(pieces, static_cast<int>(i));
    OtextRange r = otext_range_offsets(p->text, 0, p->text->length);
    std::string kind =
        p->flag == PLS_PIECE_TEXT ? "T" : "P(" + std::string(p->alphabet ? p->alphabet : "") + ")";
    out.push_back(kind + "[" + std::to_string(r.start) + "," + std::to_string(r.end) +
                  "):" + std::string(p->text->data, static_cast<std::size_t>(p->text->length)));
  }
  darray_free(pieces);
  return out;
}

class Matcher : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(matcher = tokzr_new(), nullptr); }
  void TearDown() override { tokzr_free(matcher); }

  PronunciationLexicon *keep(const std::string &document) {
    lexicons.push_back(parse(document));
    EXPECT_NE(lexicons.back(), nullptr) << document;
    return lexicons.back().get();
  }
  void voice(const std::string &document) { tokzr_push(matcher, keep(document)); }
  void lookup(const std::string &document) { tokzr_push_lookup(matcher, keep(document)); }

  std::vector<std::string> apply(const std::string &text, const char *language = "en-US", int aliases = 1,
                                 std::int32_t base = 0) {
    OffsetText *source = otext_from_bytes(base, text.data(), static_cast<std::int64_t>(text.size()));
    std::vector<std::string> out = render(tokzr_apply(matcher, source, aliases, language));
    otext_free(source);
    return out;
  }

  LexiconTokenizer *matcher = nullptr;
  std::vector<LexiconPtr> lexicons;
};

using Pieces = std::vector<std::string>;

TEST_F(Matcher, LanguageOfTheLexicon) {
  struct Case {
    const char *lexicon_language;
    const char *text_language;
    bool used;
  };
  const Case cases[] = {
      {"en", "en-US", true},                          // a bare language serves its regional variants
      {"en-GB", "en-US", false},                      // another region does not
      {"EN-us", "en-US", true},                       // case is ignored
      {"en-US", "en", false},                         // a regional lexicon does not serve the bare language
      {"de", "en-US", false},    {"", "en-US", true}, // a lexicon without language serves any text
      {"en-GB", nullptr, true},                       // text without language is served by any lexicon
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.lexicon_language) + " for " + (c.text_language ? c.text_language : "(none)"));
    tokzr_clear(matcher);
    voice(lexicon_document(phoneme("Zyx", "zIks"), c.lexicon_language));
    Pieces expected = c.used ? Pieces{"T[0,4):say ", "P(ipa)[4,7):zIks", "T[7,11): now"} : Pieces{"null"};
    EXPECT_EQ(apply("say Zyx now", c.text_language), expected);
  }
}

TEST_F(Matcher, PhrasesMatchAcrossAnyWhiteSpace) {
  voice(lexicon_document(phoneme("New York", "nu jOk")));
  for (const std::string gap : {" ", "\t", "\n", "  \r\n\t ", "\xC2\xA0"}) {
    SCOPED_TRACE("gap of " + std::to_string(gap.size()) + " bytes");
    int end = static_cast<int>(7 + gap.size());
    EXPECT_EQ(apply("New" + gap + "York!"),
              (Pieces{"P(ipa)[0," + std::to_string(end) + "):nu jOk",
                      "T[" + std::to_string(end) + "," + std::to_string(end + 1) + "):!"}));
  }
  EXPECT_EQ(apply("NewYork"), Pieces{"null"});
  EXPECT_EQ(apply("New-York"), Pieces{"null"});
}

TEST_F(Matcher, MatchingIsCaseSensitive) {
  voice(lexicon_document(phoneme("Hello", "h@lo")));
  EXPECT_EQ(apply("hello"), Pieces{"null"});
  EXPECT_EQ(apply("HELLO"), Pieces{"null"});
  EXPECT_EQ(apply("Hello"), Pieces{"P(ipa)[0,5):h@lo"});
}

TEST_F(Matcher, AnEarlierSingleWordBeatsALaterPhrase) {
  voice(lexicon_document(phoneme("New", "nju") + phoneme("New York", "nu jOk")));
  EXPECT_EQ(apply("New York"), (Pieces{"P(ipa)[0,3):nju", "T[3,8): York"}));
  // The other way round the phrase comes first and wins.
  tokzr_clear(matcher);
  voice(lexicon_document(phoneme("New York", "nu jOk") + phoneme("New", "nju")));
  EXPECT_EQ(apply("New York"), Pieces{"P(ipa)[0,8):nu jOk"});
}

TEST_F(Matcher, PreferenceBeatsRoleAndRoleBeatsOrder) {
  voice(lexicon_document(phoneme("read", "ri:d") + phoneme("read", "rEd", " role=\"x:past\"") +
                         phoneme("read", "rId", " role=\"x:other\"")));
  // A leaf with a role counts only when the role is in force.
  EXPECT_EQ(apply("read"), Pieces{"P(ipa)[0,4):ri:d"});
  tokzr_push_roles(matcher, "urn:x^past");
  EXPECT_EQ(apply("read"), Pieces{"P(ipa)[0,4):rEd"});
  tokzr_push_roles(matcher, "urn:y^none");
  EXPECT_EQ(apply("read"), Pieces{"P(ipa)[0,4):ri:d"}); // only the innermost list counts
  tokzr_pop_roles(matcher);

  tokzr_clear(matcher);
  voice(
      lexicon_document(phoneme("read", "ri:d") + phoneme("read", "rEd", " role=\"x:past\"") +
                       "<lexeme><grapheme>read</grapheme><phoneme prefer=\"true\">rEEd</phoneme></lexeme>"));
  EXPECT_EQ(apply("read"), Pieces{"P(ipa)[0,4):rEEd"});
  tokzr_pop_roles(matcher);
  EXPECT_EQ(apply("read"), Pieces{"P(ipa)[0,4):rEEd"});
}

TEST_F(Matcher, AliasesExpandOnceForPhonemesOnly) {
  voice(lexicon_document(alias("A", "B C") + phoneme("B", "bi:") + alias("C", "D") + alias("D", "E")));
  // B in the alias becomes phonemes; C stays text; every piece maps to A.
  EXPECT_EQ(apply("A!"), (Pieces{"P(ipa)[0,1):bi:", "T[0,2): C!"}));
  // Without aliases only phonemes count.
  EXPECT_EQ(apply("A B", "en-US", 0), (Pieces{"T[0,2):A ", "P(ipa)[2,3):bi:"}));
  EXPECT_EQ(apply("C", "en-US", 0), Pieces{"null"});
  // An alias without phonemes inside is kept as text.
  EXPECT_EQ(apply("C and D"), Pieces{"T[0,7):D and E"});
}

TEST_F(Matcher, NoMatchGivesNull) {
  EXPECT_EQ(apply("anything"), Pieces{"null"}); // no lexicons at all
  voice(lexicon_document(phoneme("Zyx", "zIks")));
  EXPECT_EQ(apply("nothing to see"), Pieces{"null"});
  EXPECT_EQ(apply(""), Pieces{"null"});
  EXPECT_EQ(apply("Zy\xFFx Zyx"), Pieces{"null"}); // not UTF-8: left alone
}

TEST_F(Matcher, PiecesKeepTheReplacedSpansOffsets) {
  voice(lexicon_document(phoneme("New York", "nu jOk") + alias("NYC", "New York")));
  EXPECT_EQ(apply("I like New York a lot", "en-US", 1, 100),
            (Pieces{"T[100,107):I like ", "P(ipa)[107,115):nu jOk", "T[115,121): a lot"}));
  EXPECT_EQ(apply("NYC, NYC", "en-US", 1, 10),
            (Pieces{"P(ipa)[10,13):nu jOk", "T[13,15):, ", "P(ipa)[15,18):nu jOk"}));
}

TEST_F(Matcher, LookupsComeBeforeVoiceLexicons) {
  voice(lexicon_document(phoneme("x", "voice")));
  EXPECT_EQ(apply("x"), Pieces{"P(ipa)[0,1):voice"});
  lookup(lexicon_document(phoneme("x", "outer")));
  lookup(lexicon_document(phoneme("y", "inner")));
  EXPECT_EQ(apply("x y"), (Pieces{"P(ipa)[0,1):outer", "T[1,2): ", "P(ipa)[2,3):inner"}));
  tokzr_pop_lookup(matcher);
  tokzr_pop_lookup(matcher);
  tokzr_pop_lookup(matcher); // popping an empty stack does nothing
  EXPECT_EQ(apply("x y"), (Pieces{"P(ipa)[0,1):voice", "T[1,3): y"}));
}

TEST_F(Matcher, TheFirstLexiconWithACandidateDecides) {
  // Pushed from the voice's last lexicon to its first, as a voice change
  // refills them: the walk meets them in the voice's order.
  voice(lexicon_document(phoneme("x", "second", "") +
                         "<lexeme><grapheme>y</grapheme><phoneme prefer=\"true\">second</phoneme></lexeme>"));
  voice(lexicon_document(phoneme("y", "first")));
  EXPECT_EQ(apply("y x"), (Pieces{"P(ipa)[0,1):first", "T[1,2): ", "P(ipa)[2,3):second"}));
}

TEST_F(Matcher, PhonemePiecesCarryTheirAlphabet) {
  voice(lexicon_document(
      phoneme("Zyx", "hh ax - l ow1") +
          "<lexeme><grapheme>Qua</grapheme><phoneme alphabet=\"x-sampa\">kwA:</phoneme></lexeme>",
      "en-US", "x-tavro"));
  EXPECT_EQ(apply("Zyx Qua"), (Pieces{"P(x-tavro)[0,3):hh ax - l ow1", "T[3,4): ", "P(x-sampa)[4,7):kwA:"}));
}

TEST_F(Matcher, PaddedGraphemesAndSymbolsMatch) {
  voice(lexicon_document("<lexeme><grapheme>\n   C++   \n</grapheme><alias>C plus plus</alias></lexeme>"
                         "<lexeme><grapheme> New   York </grapheme><phoneme>ny</phoneme></lexeme>"));
  EXPECT_EQ(apply("I like C++. New York."),
            (Pieces{"T[0,12):I like C plus plus. ", "P(ipa)[12,20):ny", "T[20,21):."}));
}

} // namespace
