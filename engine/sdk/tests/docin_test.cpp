// Input documents: the tree, start and end marks, references, which reader
// a session's input goes to, block decoding, and the text stages of the
// interpreter (lexicon rules, punctuation across text nodes).
#include <gtest/gtest.h>

#include <cstring>

#include "session_test_support.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/sdk/fetch.h"
#include "tavro/sdk/pls.h"

namespace sessiontest {
namespace {

// -- Trees ------------------------------------------------------------------------------

DocNode *element(DocNode *parent, const char *name, std::int32_t code) {
  // Appends as the last child and returns the new element, so that calls can nest.
  DocNode *e = doc_element_new(name, code);
  doc_append_child(parent, e);
  return e;
}

// The text's offsets start at 0, so offsets in the tests equal byte indices in t.
DocNode *text(DocNode *parent, const char *t) {
  DocNode *n = doc_text_node_new();
  n->text = otext_from_bytes(0, t, static_cast<std::int64_t>(std::strlen(t)));
  doc_append_child(parent, n);
  return n;
}

DocNode *mark(DocNode *parent, const char *name) {
  DocNode *m = element(parent, "mark", DOC_MARK);
  doc_set_attr(m, "name", name);
  return m;
}

// The tree as text: elements as name(children), marks as [name], text in quotes.
std::string dump(const DocNode *n) {
  // Text and marks are tested before the element case. Text data is printed by its length because
  // it is not read as a C string.
  if (n->kind == DOC_TEXT)
    return "'" + std::string(n->text->data, static_cast<std::size_t>(n->text->length)) + "'";
  if (n->kind == DOC_MARK)
    return "[" + std::string(doc_attr(n, "name")) + "]";
  std::string out = n->name;
  out += "(";
  for (const DocNode *c = n->first_child; c != nullptr; c = c->next)
    out += (c == n->first_child ? "" : " ") + dump(c);
  return out + ")";
}

// speak(p('one') p('two') p('three' [m] 'four' [e] 'five') p([x]) s([x]))
SsmlDocument *three_paragraphs() {
  // Two marks named "x" sit in different branches, for the case where a name does not single out
  // one mark.
  SsmlDocument *doc = doc_alloc();
  doc->root = doc_element_new("speak", DOC_SPEAK);
  text(element(doc->root, "p", DOC_P), "one");
  text(element(doc->root, "p", DOC_P), "two");
  DocNode *third = element(doc->root, "p", DOC_P);
  text(third, "three");
  mark(third, "m");
  text(third, "four");
  mark(third, "e");
  text(third, "five");
  mark(element(doc->root, "p", DOC_P), "x");
  mark(element(doc->root, "s", DOC_S), "x");
  return doc;
}

// A start mark drops everything before it and an end mark drops everything after it, both keeping
// the mark itself. Paragraphs emptied by the cut disappear, as "p('one')" does. A name matching
// two marks, or no mark, leaves the tree whole.
TEST(DocumentTree, StartAndEndMarksCutTheDocument) {
  struct Case {
    const char *startmark;
    const char *endmark;
    const char *expected;
  } cases[] = {
      {nullptr, nullptr, "speak(p('one') p('two') p('three' [m] 'four' [e] 'five') p([x]) s([x]))"},
      // Everything before the mark goes, the mark itself stays.
      {"m", nullptr, "speak(p([m] 'four' [e] 'five') p([x]) s([x]))"},
      {nullptr, "e", "speak(p('one') p('two') p('three' [m] 'four' [e]))"},
      {"m", "e", "speak(p([m] 'four' [e]))"},
      // Two marks of one name in different branches: nothing is cut.
      {"x", "x", "speak(p('one') p('two') p('three' [m] 'four' [e] 'five') p([x]) s([x]))"},
      {"nothing", "nothing", "speak(p('one') p('two') p('three' [m] 'four' [e] 'five') p([x]) s([x]))"},
  };
  for (const Case &c : cases) {
    SsmlDocument *doc = three_paragraphs();
    if (c.startmark != nullptr)
      doc_set_attr(doc->root, "startmark", c.startmark);
    if (c.endmark != nullptr)
      doc_set_attr(doc->root, "endmark", c.endmark);
    doc_apply_start_end_marks(doc);
    EXPECT_EQ(dump(doc->root), c.expected)
        << (c.startmark ? c.startmark : "-") << (c.endmark ? c.endmark : "-");
    // The tree stays well formed: appending still lands at the end.
    text(doc->root, "end");
    EXPECT_EQ(doc_last_child(doc->root)->kind, DOC_TEXT);
    doc_free(doc);
  }
}

TEST(DocumentTree, AnElementAnswersOnlyForASingleMark) {
  SsmlDocument *doc = doc_alloc();
  doc->root = doc_element_new("speak", DOC_SPEAK);
  DocNode *twice = element(doc->root, "p", DOC_P);
  mark(twice, "a");
  mark(element(twice, "s", DOC_S), "a");
  DocNode *once = element(doc->root, "p", DOC_P);
  DocNode *deep = mark(element(element(once, "s", DOC_S), "prosody", DOC_PROSODY), "a");
  // The first paragraph holds two marks "a" and answers nothing, so the
  // root's only answer is the deep one.
  EXPECT_EQ(doc_find_mark(twice, "a"), nullptr);
  // The root finds the deep mark even though three marks named "a" lie below it. By contrast,
  // p([x]) and s([x]) in the previous test give no answer, so nothing is cut there.
  EXPECT_EQ(doc_find_mark(doc->root, "a"), deep);
  EXPECT_EQ(doc_find_mark(doc->root, "b"), nullptr);
  doc_free(doc);
}

TEST(DocumentTree, NavigationAndAttributes) {
  SsmlDocument *doc = doc_alloc();
  doc->root = doc_element_new("speak", DOC_SPEAK);
  doc_set_attr(doc->root, "version", "1.0");
  // Setting an attribute a second time replaces the value rather than adding another.
  doc_set_attr(doc->root, "version", "1.1");
  DocNode *p = element(doc->root, "p", DOC_P);
  doc_set_attr(p, kXmlLangName, "en-GB");
  DocNode *a = text(p, "a");
  DocNode *s = element(p, "s", DOC_S);
  DocNode *b = text(s, "b");
  DocNode *c = text(doc->root, "c");
  EXPECT_STREQ(doc_attr(doc->root, "version"), "1.1");
  EXPECT_STREQ(doc_inherited_attr(b, kXmlLangName), "en-GB");
  EXPECT_EQ(doc_attr(s, kXmlLangName), nullptr);
  // The kind-limited lookup stops at the nearest ancestor of that kind. The nearest P carries
  // xml:lang, while SPEAK has none.
  EXPECT_STREQ(doc_inherited_kind_attr(b, DOC_P, kXmlLangName), "en-GB");
  EXPECT_EQ(doc_inherited_kind_attr(b, DOC_SPEAK, kXmlLangName), nullptr);
  // doc_next_text_node walks in document order across element boundaries: from the root to a, down
  // into s for b, and back out to the root for c.
  EXPECT_EQ(doc_next_text_node(doc->root), a);
  EXPECT_EQ(doc_next_text_node(a), b);
  EXPECT_EQ(doc_next_text_node(b), c);
  EXPECT_EQ(doc_next_text_node(c), nullptr);
  DocNode *x = doc_text_node_new();
  doc_insert_after(a, x);
  EXPECT_EQ(doc_next_text_node(a), x);
  doc_text_unlink_free(x);
  // Freeing s also removes its child 'b' and unlinks s from p, as the dump shows.
  doc_node_free(s);
  EXPECT_EQ(dump(doc->root), "speak(p('a') 'c')");
  doc_remove_children(doc->root);
  EXPECT_EQ(dump(doc->root), "speak()");
  doc_set_entity(doc, "me", "Brena");
  // A second definition of the same entity replaces the first.
  doc_set_entity(doc, "me", "Tavro");
  EXPECT_STREQ(tval_to_string(feats_get(doc->entities, "me")), "Tavro");
  doc_free(doc);
}

// -- References -------------------------------------------------------------------------

TEST(DocumentText, ReferencesAreReplacedKeepingTheirOffsets) {
  DocumentInput *d = docin_new();
  d->document = doc_alloc();
  doc_set_entity(d->document, "co", "Company");
  // The cases cover numeric references turned into UTF-8 (&#x20AC; gives three bytes), named
  // references in any letter case, the document's own entities, and unknown entities, which are
  // dropped. Malformed references are left alone; when nothing changes, the result is null.
  struct Case {
    const char *input;
    const char *expected; // null: unchanged
  } cases[] = {
      {"fish &amp; chips", "fish & chips"},
      {"&#x41;&#66;&#x20AC;", "AB\xE2\x82\xAC"},
      {"&AMP; &Lt;", "& <"},
      {"Acme &co;", "Acme Company"},
      {"gone &unknown; here", "gone  here"},
      {"&#xZZ; &#12 & ; &", nullptr},
  };
  for (const Case &c : cases) {
    OffsetText *in = otext_from_bytes(10, c.input, static_cast<std::int64_t>(std::strlen(c.input)));
    OffsetText *out = docin_replace_references(d, in, 1);
    if (c.expected == nullptr) {
      EXPECT_EQ(out, nullptr) << c.input;
    } else {
      ASSERT_NE(out, nullptr) << c.input;
      EXPECT_EQ(std::string(out->data, static_cast<std::size_t>(out->length)), c.expected);
    }
    otext_free(out);
    otext_free(in);
  }
  // The replacement takes the offsets of the whole reference.
  OffsetText *in = otext_from_bytes(10, "a &amp; b", 9);
  OffsetText *out = docin_replace_references(d, in, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->offsets[2].start, 12);
  EXPECT_EQ(out->offsets[2].end, 17);
  EXPECT_EQ(out->offsets[4].start, 18);
  otext_free(out);
  otext_free(in);
  docin_free(d);
}

// -- Reading a session's input --------------------------------------------------------

class DocumentInputTest : public ::testing::Test {
protected:
  // A session on the bytes (two zero bytes end them), or null.
  SynthSession *open(const std::string &bytes) {
    // The two zero bytes end the input, as the fixture's comment states, so the string needs no
    // length of its own.
    std::string input = bytes + std::string(2, '\0');
    return sdk_session_create(voice.handle(), input.data(), -1.0f);
  }
  FakeVoice voice;
};

// The type is compared regardless of letter case. With an empty type the reader is guessed, and
// input that only looks like markup and fails to parse falls back to plain text.
TEST_F(DocumentInputTest, TheInputTypeChoosesTheReader) {
  struct Case {
    const char *type;
    const char *input;
    bool plain;                         // read as plain text, else as SSML
    std::vector<std::string> sentences; // empty: the session fails
  } cases[] = {
      {"text/plain", "fish &amp; chips", true, {"fish &amp; chips"}},
      {"TEXT/Plain", "a <b> c", true, {"a <b> c"}},
      {"application/ssml+xml", "words only", false, {"words only"}},
      {"application/ssml+xml", "<?xml version=\"1.0\"?>", false, {}},
      {"", "words only", true, {"words only"}},
      {"", "one < two", true, {"one < two"}},
      {"", "<speak>markup</speak>", false, {"markup"}},
      {"", "fish &amp; chips", false, {"fish & chips"}},
      // Markup that does not read falls back to plain text.
      {"", "<?xml version=\"1.0\"?>", true, {"<?xml version=\"1.0\"?>"}},
  };
  for (const Case &c : cases) {
    voice.set("input_type", c.type);
    SynthSession *s = open(c.input);
    if (c.sentences.empty()) {
      EXPECT_EQ(s, nullptr) << c.type << " " << c.input;
      EXPECT_EQ(err_get_code(), ERR_FORMAT);
      // The XML declaration is 21 bytes long, so the "No element found" error points at byte 21,
      // the end of the input.
      EXPECT_STREQ(err_get_message(), "line 1 (byte 21..21): No element found");
      continue;
    }
    ASSERT_NE(s, nullptr) << c.type << " " << c.input;
    const DocNode *root = s->state->input->document->root;
    EXPECT_STREQ(doc_attr(root, kXmlLangName), "en-US");
    // SSML input has its references replaced, while plain text keeps "&amp;" literally.
    EXPECT_EQ(s->state->input->entity_decoding, c.plain ? 0 : 1);
    if (c.plain) {
      EXPECT_STREQ(doc_attr(root, "version"), "1.1");
    }
    EXPECT_EQ(sentences_of(s), c.sentences) << c.type << " " << c.input;
    // Plain text has nothing to report.
    if (c.plain) {
      EXPECT_EQ(sdk_session_next_message(s, nullptr, nullptr, nullptr), 0);
    }
    sdk_session_free(s);
  }
}

// A leading FF FE selects little-endian and is not part of the text. Without a byte-order mark,
// UTF-16 is read as big-endian.
TEST_F(DocumentInputTest, Utf16ByteOrderAndLength) {
  voice.set("text_encoding", "UTF-16");
  struct Case {
    std::string input;
    const char *resolved;
    std::vector<std::string> sentences;
  } cases[] = {
      {std::string("\xFF\xFEh\0i\0", 6), "UTF-16LE", {"hi"}},
      {std::string("\0h\0i", 4), "UTF-16BE", {"hi"}},
      // The text ends at the first zero 16-bit unit.
      {std::string("\0h\0i\0\0\0x", 8), "UTF-16BE", {"hi"}},
  };
  for (const Case &c : cases) {
    SynthSession *s = open(c.input);
    ASSERT_NE(s, nullptr) << err_get_message();
    EXPECT_STREQ(s->state->input->encoding, c.resolved);
    EXPECT_EQ(sentences_of(s), c.sentences) << c.resolved;
    sdk_session_free(s);
  }
}

TEST_F(DocumentInputTest, PreparingTakesTheVoicesSettings) {
  voice.set("base_uri", "http://example.invalid/docs/");
  // The unary plus turns the captureless lambda into a plain function pointer, which can then be
  // passed as void*.
  void *function = reinterpret_cast<void *>(+[](FetchInfo *, FetchedData *) { return FETCH_FAILED; });
  std::string command = "set:fetch_function";
  ASSERT_EQ(sdk_voice_param(voice.handle(), command.data(), &function), 1);
  SynthSession *s = open("text");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->state->input->document->base_uri, "http://example.invalid/docs/");
  EXPECT_STREQ(s->state->input->fetch->base_uri, "http://example.invalid/docs/");
  EXPECT_EQ(reinterpret_cast<void *>(s->state->input->fetch->function), function);
  sdk_session_free(s);
  // A document's own base stays.
  DocumentInput *d = docin_new();
  d->document = doc_alloc();
  d->document->root = doc_element_new("speak", DOC_SPEAK);
  d->document->base_uri = text_dup("file:///own/");
  docin_prepare(d, voice.handle());
  EXPECT_STREQ(d->document->base_uri, "file:///own/");
  EXPECT_STREQ(doc_attr(d->document->root, kXmlLangName), "en-US");
  docin_free(d);
}

// Each call decodes one block ending in a blank line and hangs the rest on a new raw node after
// it.
TEST(DocumentText, PlainTextIsDecodedBlockByBlockWithoutCopyingTheRest) {
  DocumentInput *d = docin_new();
  docin_set_encoding(d, "UTF-8");
  d->document = doc_alloc();
  d->document->root = doc_element_new("speak", DOC_SPEAK);
  DocNode *node = text(d->document->root, "a b\n\nc\n\nd");
  const OffsetText *raw = node->text;
  docin_decode_text_node(d, node);
  // The dump prints the rest node's whole raw buffer because that node shares the original text.
  EXPECT_EQ(dump(d->document->root), "speak('a b\n\n' 'a b\n\nc\n\nd')");
  DocNode *rest = node->next;
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->stage, TEXT_RAW);
  EXPECT_EQ(rest->text, raw); // handed over, not copied
  // "a b\n\n" is 5 bytes, so the rest starts at 5. After "c\n\n" (3 bytes) the next node starts at
  // 5 + 3 = 8.
  EXPECT_EQ(rest->raw_start, 5);
  docin_decode_text_node(d, rest);
  EXPECT_EQ(std::string(rest->text->data, static_cast<std::size_t>(rest->text->length)), "c\n\n");
  EXPECT_EQ(rest->text->offsets[0].start, 5);
  DocNode *last = rest->next;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->raw_start, 8);
  docin_decode_text_node(d, last);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(std::string(last->text->data, static_cast<std::size_t>(last->text->length)), "d");
  docin_free(d);
}

// -- Text stages --------------------------------------------------------------------------

TEST_F(DocumentInputTest, LexiconRulesRewriteTheTextKeepingOffsets) {
  ASSERT_EQ(sdk_userlex_add(voice.handle(), "world", "earth", -1), 1);
  SynthSession *s = open("Hello world.");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sentences_of(s), (std::vector<std::string>{"Hello earth."}));
  const token_record *earth = darray_get<token_list>(s->state->sentences, 0)->first->next;
  // The rewritten token keeps the offsets of the original "world", bytes 6 to 11 of "Hello
  // world.".
  EXPECT_EQ(earth->start_pos, 6);
  EXPECT_EQ(earth->end_pos, 11);
  sdk_session_free(s);
}

TEST_F(DocumentInputTest, UserRulesComeBeforeLanguageRules) {
  FakeVoice language;
  ASSERT_EQ(sdk_userlex_add(language.handle(), "beta", "gamma", -1), 1);
  ASSERT_EQ(sdk_userlex_add(voice.handle(), "alpha", "beta", -1), 1);
  voice.handle()->context->language_lexicon = language.handle()->user_lexicon;
  SynthSession *s = open("alpha beta");
  ASSERT_NE(s, nullptr);
  // The user rule turns alpha into beta, and the language rule then turns both betas into gamma.
  // Language rules therefore see the output of the user rules.
  EXPECT_EQ(sentences_of(s), (std::vector<std::string>{"gamma gamma"}));
  sdk_session_free(s);
  // The lexicon belongs to language, so the voice's context is detached from it before the test
  // ends.
  voice.handle()->context->language_lexicon = nullptr;
}

TEST_F(DocumentInputTest, AnSsmlFragmentTakesThePlaceOfEachMatch) {
  ASSERT_EQ(sdk_userlex_add(voice.handle(), "world", "<speak><break/>&amp;</speak>", -1), 1);
  // The second rule returns 2 where the first returned 1.
  ASSERT_EQ(sdk_userlex_add(voice.handle(), "Hello|again", "Hi", -1), 2);
  SynthSession *s = open("Hello world again");
  ASSERT_NE(s, nullptr);
  // The pieces around the fragment still go through the later rule; the
  // fragment's text has its references replaced; its break is a comma.
  EXPECT_EQ(sentences_of(s), (std::vector<std::string>{"Hi, & Hi"}));
  EXPECT_EQ(sdk_session_next_message(s, nullptr, nullptr, nullptr), 0);
  sdk_session_free(s);
}

TEST_F(DocumentInputTest, AFragmentsWarningsAreReportedAtTheMatch) {
  ASSERT_EQ(sdk_userlex_add(voice.handle(), "world", "<speak><break>x</break></speak>", -1), 1);
  SynthSession *s = open("Hello world");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sentences_of(s), (std::vector<std::string>{"Hello,"}));
  int position = -1;
  int line = -1;
  const char *message = nullptr;
  // Message code 7 is reported at position 6, the start of "world" in the input, rather than at a
  // position inside the fragment.
  EXPECT_EQ(sdk_session_next_message(s, &position, &line, &message), 7);
  EXPECT_EQ(position, 6);
  EXPECT_STREQ(message, "Parsed subdocument: Text not allowed here");
  EXPECT_EQ(sdk_session_next_message(s, nullptr, nullptr, nullptr), 0);
  sdk_session_free(s);
}

// The punctuation joins the previous word only when the two text nodes touch and a space follows
// the mark. A mark followed directly by text, or a previous node ending in a space, gives a
// separate token.
TEST(DocumentText, PunctuationAfterATextNodeJoinsThePreviousWordOnlyBeforeWhiteSpace) {
  struct Case {
    const char *first;
    const char *second;
    std::vector<std::string> expected;
  } cases[] = {
      {"Hello", ", world", {"Hello, world"}},
      {"Hello", ",world", {"Hello ,world"}},
      {"Hello ", ", world", {"Hello , world"}},
  };
  for (const Case &c : cases) {
    FakeVoice voice;
    strpool *pool = strpool_create();
    darray *sentences = toklist_array_new();
    darray *voices = darray_create(sizeof(VoiceHandle *), nullptr, nullptr);
    VoiceHandle *h = voice.handle();
    darray_push(voices, &h);
    DocumentInput *d = docin_new();
    d->entity_decoding = 0;
    docin_set_encoding(d, "UTF-8");
    d->document = doc_alloc();
    d->document->root = doc_element_new("speak", DOC_SPEAK);
    text(d->document->root, c.first);
    text(element(d->document->root, "emphasis", DOC_EMPHASIS), c.second);
    SsmlInterpreter *in = ssmlint_new(d, voices, sentences, pool);
    // Parsing runs until ssmlint_parse_more reports nothing further (0 or less).
    while (ssmlint_parse_more(in) > 0) {
    }
    EXPECT_EQ(describe(sentences), c.expected) << c.first << "|" << c.second;
    EXPECT_EQ(d->document->root, nullptr); // consumed
    ssmlint_free(in);
    docin_free(d);
    darray_free(voices);
    darray_free(sentences);
    strpool_free(pool);
  }
}

// -- Lexicon declarations -----------------------------------------------------------------

LexiconDecl *declare(DocumentInput *d, const std::string &uri) {
  LexiconDecl decl{};
  decl.uri = text_dup(uri.c_str());
  decl.language = text_dup("en-US");
  decl.start = 40;
  decl.end = 60;
  decl.line = 3;
  decl.fetch_timeout = 5.0f;
  decl.maxage = -1;
  decl.maxstale = -1;
  return static_cast<LexiconDecl *>(darray_push(d->lexicons, &decl));
}

std::vector<std::string> warnings_of(const DocumentInput *d) {
  std::vector<std::string> out;
  for (const Diagnostic *w = d->warnings; w != nullptr; w = w->next)
    out.push_back(std::to_string(w->code) + " " + std::to_string(w->position) + ":" +
                  std::to_string(w->line) + " " + w->text);
  return out;
}

TEST(DocumentLexicons, ALexiconLoadsOnceThroughThePlsReader) {
  sdktest::TempDir dir;
  sdktest::write_file(dir.file("lex.pls"),
                      "<lexicon version=\"1.0\" xmlns=\"http://www.w3.org/2005/01/pronunciation-lexicon\" "
                      "alphabet=\"x-sampa\">\n<lexeme><grapheme>Zyx</grapheme><alias>zebra</alias></lexeme>"
                      "</lexicon>");
  DocumentInput *d = docin_new();
  LexiconDecl *decl = declare(d, "file://" + dir.file("lex.pls"));
  ASSERT_EQ(docin_load_lexicon(d, decl), 1);
  ASSERT_NE(decl->lexicon, nullptr);
  EXPECT_EQ(decl->loaded, 1);
  // The document's language stands in for the missing xml:lang.
  EXPECT_STREQ(decl->lexicon->language, "en-US");
  EXPECT_EQ(warnings_of(d),
            (std::vector<std::string>{
                "5 40:3 Warning in lexicon \"file://" + dir.file("lex.pls") +
                "\" in line 1: Missing attribute \"xml:lang\" in element \"lexicon\". Assuming "
                "\"en-US\"."}));
  // A second load does nothing; the declaration frees its lexicon.
  sdktest::write_file(dir.file("lex.pls"), "changed");
  PronunciationLexicon *loaded = decl->lexicon;
  EXPECT_EQ(docin_load_lexicon(d, decl), 1);
  EXPECT_EQ(decl->lexicon, loaded);
  docin_free(d);
}

TEST(DocumentLexicons, EachFailedFetchReportsItsOwnFailures) {
  sdktest::TempDir dir;
  DocumentInput *d = docin_new();
  std::string missing = "file://" + dir.file("missing.pls");
  std::string other = "file://" + dir.file("other.pls");
  // A failed fetch is not fatal: the load still returns 1, each URI gets its own warning with code
  // 9, and no lexicon is attached.
  EXPECT_EQ(docin_load_lexicon(d, declare(d, missing)), 1);
  EXPECT_EQ(docin_load_lexicon(d, declare(d, other)), 1);
  std::vector<std::string> w = warnings_of(d);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("9 40:3 Failed fetching lexicon file \"" + missing + "\": ", 0), 0u) << w[0];
  EXPECT_EQ(w[1].rfind("9 40:3 Failed fetching lexicon file \"" + other + "\": ", 0), 0u) << w[1];
  EXPECT_EQ(darray_get<LexiconDecl>(d->lexicons, 0)->lexicon, nullptr);
  docin_free(d);
}

TEST(DocumentLexicons, AnAbortedFetchStopsWithError7) {
  DocumentInput *d = docin_new();
  fetch_set_function(
      d->fetch, [](FetchInfo *, FetchedData *) -> int { return FETCH_ABORTED; }, nullptr);
  LexiconDecl *decl = declare(d, "http://example.invalid/lex.pls");
  // An aborted fetch returns 0 and sets ERR_ABORTED instead of adding a warning.
  EXPECT_EQ(docin_load_lexicon(d, decl), 0);
  EXPECT_EQ(err_get_code(), ERR_ABORTED);
  EXPECT_EQ(d->warnings, nullptr);
  docin_free(d);
}

} // namespace
} // namespace sessiontest
