// Text to tokens and sentences: the TextProcessor driven directly, as the
// interpreter drives it for text and for markup.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "session_test_support.h"
#include "tavro/core/heap.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wave.h"

namespace sessiontest {
namespace {

// Empty text range passed to txproc_break in the cases whose outcome does not depend on where the
// break sits.
constexpr OtextRange kSpan{0, 0};

// A processor over a sentence list, made once the voice's settings are in.
class Processor {
public:
  // The processor itself is created later, in tp(), over this sentence list and string pool.
  Processor() : pool_(strpool_create()), sentences_(toklist_array_new()) {}
  // The processor is freed before the sentence list and pool it was created over.
  ~Processor() {
    txproc_free(tp_);
    darray_free(sentences_);
    strpool_free(pool_);
  }
  FakeVoice &voice() { return voice_; }
  // Created on first use, which is why the cases call voice().set before any text or tp() call.
  TextProcessor *tp() {
    if (tp_ == nullptr)
      tp_ = txproc_new(sentences_, pool_, voice_.handle());
    return tp_;
  }
  // base is the document offset of the first byte. With base 40, "  Hello" gives Hello a start_pos
  // of 42.
  void text(const std::string &t, std::int32_t base = 0) {
    OffsetText *o = otext_from_bytes(base, t.data(), static_cast<std::int64_t>(t.size()));
    txproc_text(tp(), o, 0);
    otext_free(o);
  }
  // The pending sentence is closed first, so text with no final punctuation still yields a
  // sentence. The results compare as words, with silences shown as _seconds before or after them.
  std::vector<std::string> finish() {
    txproc_finish_sentence(tp());
    return describe(sentences_);
  }
  const token_list *sentence(int i) const { return darray_get<token_list>(sentences_, i); }

private:
  FakeVoice voice_;
  strpool *pool_;
  darray *sentences_;
  TextProcessor *tp_ = nullptr;
};

// what is printed when a case fails. run drives a fresh Processor, and expected is the result of
// finish().
struct Case {
  const char *what;
  std::function<void(Processor &)> run;
  std::vector<std::string> expected;
};

// In the expected strings, "_0.30" in front of a sentence is the silence that comes before it, and
// "_X" at the end is silence added after it.
TEST(TextProcessor, SentencesPausesAndPunctuation) {
  const Case cases[] = {
      {"every sentence after the first starts with 0.3 s of silence",
       [](Processor &p) { p.text("Hi. Yo."); },
       {"Hi.", "_0.30 Yo."}},
      {"a sentence break of 50 ms gives no sentence silence",
       [](Processor &p) {
         p.voice().set("sentence_break", 50);
         p.text("Hi. Yo.");
       },
       {"Hi.", "Yo."}},
      {"an empty line ends the sentence and the paragraph (0.65 - 0.4 s more)",
       [](Processor &p) { p.text("one\n\ntwo"); },
       {"one. _0.25", "_0.30 two"}},
      {"a paragraph break not above the sentence break adds no paragraph silence",
       [](Processor &p) {
         p.voice().set("paragraph_break", 400);
         p.text("one\n\ntwo");
       },
       {"one.", "_0.30 two"}},
      {"inside p an empty line ends only the sentence",
       [](Processor &p) {
         txproc_paragraph_start(p.tp());
         p.text("one\r\n\r\ntwo");
       },
       {"one.", "_0.30 two"}},
      {"one line break is no sentence end", [](Processor &p) { p.text("one\ntwo"); }, {"one two"}},
      {"U.S with a period ends no sentence", [](Processor &p) { p.text("U.S. Army"); }, {"U.S. Army"}},
      {"Dr with a period does", [](Processor &p) { p.text("Dr. Lee"); }, {"Dr.", "_0.30 Lee"}},
      {"so does a single letter", [](Processor &p) { p.text("A. Lee"); }, {"A.", "_0.30 Lee"}},
      {"a bare break after a word without punctuation gives it a comma",
       [](Processor &p) {
         p.text("one");
         txproc_break(p.tp(), kSpan, nullptr, -1.0f);
         p.text(" two");
       },
       {"one, two"}},
      {"a bare break after a sentence end adds 0.2 s of silence to that sentence",
       [](Processor &p) {
         p.text("one.");
         txproc_break(p.tp(), kSpan, nullptr, -1.0f);
         p.text(" two");
       },
       {"one. _0.20", "_0.30 two"}},
      {"strength none removes the comma",
       [](Processor &p) {
         p.text("one,");
         txproc_break(p.tp(), kSpan, "none", -1.0f);
         p.text(" two");
       },
       {"one two"}},
      {"strength none cancels a pending sentence end",
       [](Processor &p) {
         p.text("one.");
         txproc_break(p.tp(), kSpan, "none", -1.0f);
         p.text(" two");
       },
       {"one two"}},
      {"punctuation right after a break is dropped",
       [](Processor &p) {
         p.text("one");
         txproc_break(p.tp(), kSpan, "medium", -1.0f);
         EXPECT_EQ(txproc_attach_punctuation(p.tp(), ". two"), 1);
         p.text(" two");
       },
       {"one, two"}},
      {"punctuation after a word joins its punctuation and may end the sentence",
       [](Processor &p) {
         p.text("one");
         EXPECT_EQ(txproc_attach_punctuation(p.tp(), "!? two"), 2);
         p.text(" two");
       },
       {"one!?", "_0.30 two"}},
      {"a strong break ends the sentence and a timed one adds its silence",
       [](Processor &p) {
         p.text("one");
         txproc_break(p.tp(), kSpan, "strong", 0.5f);
         p.text(" two");
       },
       {"one. _0.50", "_0.30 two"}},
      {"inside s the sentence ends only with the element",
       [](Processor &p) {
         txproc_sentence_start(p.tp());
         p.text("one. two");
         txproc_sentence_end(p.tp());
         p.text("three");
       },
       {"one two.", "_0.30 three"}},
      {"a voice change closes the sentence with a comma",
       [](Processor &p) {
         // Static because the lambda returns before p.finish(); the processor keeps the handle, so
         // this voice has to outlive that call.
         static FakeVoice other;
         p.text("one");
         txproc_set_voice(p.tp(), other.handle());
         p.text(" two");
       },
       {"one,", "_0.30 two"}},
      {"a sentence over the length limit is split after its last punctuated token",
       [](Processor &p) {
         // With a limit of 20 the split falls after the second, punctuated token. The rest becomes
         // a sentence with no 0.3 s lead, unlike the split before a new token in the next case.
         p.voice().set("max_sentence_length", 20);
         p.text("aaa bbb, ccc ddd eee fff");
       },
       {"aaa bbb,", "ccc ddd eee fff"}},
      {"without punctuation it is closed before the new token",
       [](Processor &p) {
         p.voice().set("max_sentence_length", 20);
         p.text("aaa bbb ccc ddd eee fff");
       },
       {"aaa bbb ccc ddd eee", "_0.30 fff"}},
      {"say-as characters with one group size is one token",
       [](Processor &p) {
         // The reading is pushed and a group entered before the text, so the digits are read under
         // it.
         SayAsReading chars{"characters", nullptr};
         sayas_push(p.tp(), &chars, "3");
         group_enter(p.tp());
         p.text("12345 67");
       },
       {"12345 67"}},
      {"group sizes 3 3 4 cut ten digits; the last size marks the rest",
       [](Processor &p) {
         SayAsReading chars{"characters", nullptr};
         // Ten digits cut as 3 + 3 + 4 give "012, 345, 6789". Each group but the last ends with a
         // comma.
         sayas_push(p.tp(), &chars, "3 x 3 4");
         group_enter(p.tp());
         p.text("0123456789");
       },
       {"012, 345, 6789"}},
      {"phone and audio tokens; a word before the audio gets a comma",
       [](Processor &p) {
         p.text("one");
         // The phones take the text range 3 to 9 and the audio takes 10 to 20. Both follow the
         // word "one" in the same sentence.
         txproc_add_phones(p.tp(), {3, 9}, "hh ax", TOKREC_PHONES);
         txproc_add_audio(p.tp(), {10, 20}, wave_create());
       },
       {"one {hh ax} [audio]"}},
  };
  // A new Processor per case, so voice settings and state from one case cannot carry over to the
  // next.
  for (const Case &c : cases) {
    Processor p;
    c.run(p);
    EXPECT_EQ(p.finish(), c.expected) << c.what;
  }
}

// Worked numbers: "(" plus 250 x's plus ")." at base 100. The pieces are "(" with 99 x's (100
// bytes, 100-200), 100 x's (200-300) and 51 x's with ")" (52 bytes, 300-352). The "." is the last
// piece's punctuation.
TEST(TextProcessor, LongWordsAreCutAndOnlyTheLastPieceIsPunctuated) {
  Processor p;
  std::string word(250, 'x');
  p.text("(" + word + ").", 100);
  ASSERT_EQ(p.finish().size(), 1u);
  std::vector<std::string> pieces;
  for (const token_record *r = p.sentence(0)->first; r != nullptr; r = r->next)
    pieces.push_back(std::to_string(std::strlen(r->text)) + " " +
                     (r->prepunctuation ? r->prepunctuation : "-") + " " + r->punc + " " +
                     std::to_string(r->start_pos) + "-" + std::to_string(r->end_pos));
  // No pre- or post-punctuation class holds parentheses by default: they
  // belong to the first and the last piece. Only the first piece carries
  // the (empty) pre-punctuation.
  EXPECT_EQ(pieces, (std::vector<std::string>{"100   100-200", "100 -  200-300", "52 - . 300-352"}));
  // The sentence spans the words and their punctuation.
  EXPECT_EQ(p.sentence(0)->span_start, 100u);
  // 353 is one past the final "." at offset 352.
  EXPECT_EQ(p.sentence(0)->span_end, 353u);
}

// Offsets: base 40 plus two spaces puts Hello at 42-47. The comma at 47 and the tab at 48 put
// world at 49-54. end_pos is exclusive.
TEST(TextProcessor, TokensCarryOffsetsWhitespaceAndProsody) {
  Processor p;
  ProsodyFactors loud_fast_high{0.5f, 1.2f, 2.0f};
  prosody_push(p.tp(), loud_fast_high);
  p.text("  Hello,\tworld!", 40);
  ASSERT_EQ(p.finish().size(), 1u);
  const token_record *hello = p.sentence(0)->first;
  ASSERT_NE(hello, nullptr);
  const token_record *world = hello->next;
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(hello->start_pos, 42);
  EXPECT_EQ(hello->end_pos, 47);
  EXPECT_STREQ(hello->whitespace, "  ");
  EXPECT_EQ(world->start_pos, 49);
  EXPECT_EQ(world->end_pos, 54);
  EXPECT_STREQ(world->whitespace, "\t");
  EXPECT_FLOAT_EQ(world->factors.amplify, 0.5f);
  EXPECT_FLOAT_EQ(world->factors.duration_stretch, 0.5f);
  // The expected values show the factors as stored on the token, not as pushed. Only the pitch
  // entry is said to be limited.
  EXPECT_FLOAT_EQ(world->factors.pitch_stretch, 1.0f / 1.1f); // the pitch is limited to 1.1
}

// The default rule keeps "U.S. Army" as one sentence (see the cases above). This voice-level rule,
// which answers 1 for every token, splits it.
TEST(TextProcessor, TheVoicesRuleDecidesSentenceEnds) {
  Processor p;
  // A rule that ends a sentence after every token.
  feats_put(p.voice().feats(), "sentence_boundary_func",
            tval_from_itemfunc([](item *) -> val * { return tval_from_int(1); }));
  p.text("U.S. Army");
  EXPECT_EQ(p.finish(), (std::vector<std::string>{"U.S.", "_0.30 Army"}));
}

TEST(TextProcessor, TokenRecordsRoundTripThroughUtterances) {
  Processor p;
  p.text("Hello there,");
  // The phone token has no name or punctuation, and its start_pos 13 comes from the range given
  // here.
  txproc_add_phones(p.tp(), {13, 20}, "t ax", TOKREC_XSAMPA);
  p.finish();
  utterance *u = toklist_to_utterance(p.sentence(0));
  std::vector<std::string> names;
  for (item *t = rel_head(utt_relation_get(u, "Token")); t != nullptr; t = itm_next(t))
    names.push_back(std::string(itm_feat_string(t, "name")) + "|" + itm_feat_string(t, "punc") + "|" +
                    std::to_string(itm_feat_int(t, "start_pos")) +
                    (itm_has_feature(t, "xsampa") ? std::string("|") + itm_feat_string(t, "xsampa") : ""));
  // Each entry is name|punc|start_pos, plus |xsampa when the item has that feature. "there" starts
  // at offset 6 and keeps its comma as punc.
  EXPECT_EQ(names, (std::vector<std::string>{"Hello||0", "there|,|6", "||13|t ax"}));
  utt_destroy(u);
}

} // namespace
} // namespace sessiontest
