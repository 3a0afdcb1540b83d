// PLS lexicons: reading documents into the lexicon tree, and the voice's
// list behind SdkApi slots 13 and 14.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk_test_support.h"
#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/sdk/fetch.h"
#include "tavro/sdk/otext.h"
#include "tavro/sdk/pls.h"
#include "tavro/sdk/pls_match.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/sdk/voicelib.h"
#include "tavro/testsupport/fault_server.h"
#include "xml_front.h"

namespace {

// The start tag is left open so that pls() can add namespace declarations or other attributes
// before the closing bracket.
constexpr char kRoot[] = "<lexicon version=\"1.0\" xmlns=\"http://www.w3.org/2005/01/pronunciation-lexicon\" "
                         "alphabet=\"ipa\" xml:lang=\"en-US\"";

// A document with the usual root (extra text goes into its start tag).
std::string pls(const std::string &body, const std::string &root_extra = "") {
  // For example, pls("<lexeme/>", " xmlns:f=\"urn:f\"") gives kRoot, then the extra declaration,
  // then ">", the body and the closing tag.
  return std::string(kRoot) + root_extra + ">" + body + "</lexicon>";
}

// Collects what plslex_dump_to writes to a stream, returned as a string, so tests can compare the
// whole tree in one string.
std::string dump(const PronunciationLexicon *lexicon) {
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&buffer, &size);
  plslex_dump_to(lexicon, out);
  // The stream must be closed before buffer and size are read, because open_memstream sets them
  // only when the stream is flushed or closed. Then the copy is taken and the buffer freed.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// "code:text" of each diagnostic.
std::vector<std::string> texts(const Diagnostic *d) {
  std::vector<std::string> out;
  // The chain is walked in link order, so tests that compare these vectors check the order and
  // number of the diagnostics as well as their text.
  for (; d != nullptr; d = d->next)
    out.push_back(std::to_string(d->code) + ":" + d->text);
  return out;
}

// Owns one pls_parse result and its diagnostic chain, and hands both to their free functions when
// it goes out of scope, even when either is null. Copying is deleted so each pair is released
// once.
struct Parsed {
  PronunciationLexicon *lexicon = nullptr;
  Diagnostic *diagnostics = nullptr;
  explicit Parsed(const std::string &document, const char *language = "en-US") {
    // The length is passed explicitly because documents such as the UTF-16 case contain zero
    // bytes. The language argument is the fallback used when the root has no xml:lang.
    lexicon = pls_parse(document.data(), static_cast<std::int64_t>(document.size()), language, &diagnostics);
  }
  ~Parsed() {
    plslex_free(lexicon);
    diag_free_chain(diagnostics);
  }
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
};

// UTF-8 text (ASCII and two-byte sequences) as UTF-16LE with a byte-order mark.
std::string utf16le(const std::string &utf8) {
  // The bytes FF FE are the little-endian byte-order mark. They let the parser detect the encoding
  // before the XML declaration.
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned c = static_cast<unsigned char>(utf8[i]);
    // A lead byte of 0xC0 or above is joined with the next byte, which ++i consumes. For "é" (C3
    // A9): (0x03 << 6) | 0x29 = 0xE9, written as E9 00. Longer UTF-8 sequences are outside what
    // this helper handles.
    if (c >= 0xC0) {
      c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    }
    // Low byte first, then high byte, as UTF-16LE requires.
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

const std::string kPlsNs = PLS_NS;
// The sentence that ends every namespace warning, so that the expected diagnostics can be built
// from PLS_NS.
const std::string kAssumePls = " Assuming " + kPlsNs + " for all such elements.";

// One row of the parse table. The dump field is the exact plslex_dump_to text. Diagnostics are
// "code:text" strings in chain order.
struct ParseCase {
  const char *name;
  std::string document;
  std::string dump; // empty: pls_parse returns null
  std::vector<std::string> diagnostics;
};

TEST(PlsParse, DocumentsToTrees) {
  // Reading the expected dumps: "[key]" is a node and each level is indented four more blanks. A
  // phrase becomes alternating word and "[ ]" blank nodes. "!" marks a preferred pronunciation,
  // and "[ns^role]" is an expanded role. In the role case, p:noun uses the root's declaration,
  // q:verb uses the lexeme's own, which is the newer one. The unbound other:x is kept as written,
  // and the unprefixed plain falls back to PLS_NS. The first case also shows "color" listed before
  // "colour", although "colour" comes first in the document.
  const std::vector<ParseCase> cases = {
      {"two graphemes of one lexeme give two leaves",
       pls("<lexeme><grapheme>colour</grapheme><grapheme>color</grapheme><phoneme>k\xCA\x8Cl\xC9\x99</"
           "phoneme>"
           "</lexeme>"),
       "[color]\n    phoneme -> \"k\xCA\x8Cl\xC9\x99\"\n[colour]\n    phoneme -> \"k\xCA\x8Cl\xC9\x99\"\n",
       {}},
      {"a grapheme of two words gives a sub-node",
       pls("<lexeme><grapheme>New York</grapheme><phoneme>nu j\xC9\x94k</phoneme></lexeme>"),
       "[New]\n    [ ]\n        [York]\n            phoneme -> \"nu j\xC9\x94k\"\n",
       {}},
      {"roles are expanded through the declarations in scope, newest first",
       pls("<lexeme xmlns:q=\"urn:inner\" role=\"p:noun q:verb other:x plain\"><grapheme>read</grapheme>"
           "<phoneme>r</phoneme></lexeme>",
           " xmlns:p=\"urn:outer\" xmlns:q=\"urn:outer-q\""),
       "[read]\n    [urn:outer^noun] phoneme -> \"r\"\n    [urn:inner^verb] phoneme -> \"r\"\n"
       "    [other:x] phoneme -> \"r\"\n    [" +
           kPlsNs + "^plain] phoneme -> \"r\"\n",
       {}},
      {"a phoneme in an unsupported alphabet is skipped, its aliases count",
       pls("<lexeme><grapheme>a</grapheme><phoneme alphabet=\"klingon\">x</phoneme><alias>b</alias></lexeme>"
           "<lexeme><grapheme>c</grapheme><phoneme alphabet=\"klingon\">x</phoneme></lexeme>"),
       "[a]\n    alias -> \"b\"\n",
       {}},
      {"foreign elements are skipped silently with their content",
       pls("<f:note>hello<lexeme><grapheme>x</grapheme><alias>y</alias></lexeme></f:note>"
           "<lexeme><grapheme>a<f:b>x</f:b>b</grapheme><phoneme>p</phoneme><f:c/></lexeme>",
           " xmlns:f=\"urn:foreign\""),
       "[ab]\n    phoneme -> \"p\"\n",
       {}},
      {"an unbound prefix warns once",
       "<p:lexicon version=\"1.0\" alphabet=\"ipa\" xml:lang=\"en\"><p:lexeme><p:grapheme>a</p:grapheme>"
       "<p:phoneme>x</p:phoneme></p:lexeme></p:lexicon>",
       "[a]\n    phoneme -> \"x\"\n",
       {"7:Unbound XML namespace prefix for element \"lexicon\"." + kAssumePls}},
      {"elements without namespace warn once",
       "<lexicon version=\"1.0\" alphabet=\"ipa\" xml:lang=\"en\"><lexeme><grapheme>a</grapheme>"
       "<alias>b</alias></lexeme></lexicon>",
       "[a]\n    alias -> \"b\"\n",
       {"7:Element \"lexicon\" not placed in any namespace." + kAssumePls}},
      {"names in other cases are read, with a warning each time",
       "<Lexicon version=\"1.0\" xmlns=\"" + kPlsNs +
           "\" alphabet=\"ipa\" xml:lang=\"en\"><lexeme><Grapheme>a</Grapheme><alias>b</alias></lexeme>"
           "</Lexicon>",
       "[a]\n    alias -> \"b\"\n",
       {"7:PLS element names should be lowercase", "7:PLS element names should be lowercase"}},
      {"missing root attributes take defaults",
       "<lexicon xmlns=\"" + kPlsNs +
           "\"><lexeme><grapheme>a</grapheme><phoneme>x</phoneme></lexeme></lexicon>",
       "[a]\n    phoneme -> \"x\"\n",
       {"5:Missing attribute \"version\" in element \"lexicon\". Assuming \"1.0\".",
        "5:Missing attribute \"alphabet\" in element \"lexicon\". Assuming \"ipa\".",
        "5:Missing attribute \"xml:lang\" in element \"lexicon\". Assuming \"en-US\"."}},
      {"another version is read as 1.0",
       "<lexicon version=\"1.1\" xmlns=\"" + kPlsNs + "\" alphabet=\"ipa\" xml:lang=\"en\"/>",
       "Lexicon is empty\n",
       {"4:Unsupported PLS version \"1.1\". Assuming \"1.0\"."}},
      {"misplaced and invalid elements are skipped with their content; meta and example silently",
       pls("<meta name=\"a\"/><metadata><lexeme/></metadata><grapheme>x</grapheme><bogus/>"
           "<lexeme><example>ex</example><lexeme/><grapheme>a</grapheme><phoneme>p<alias>q</alias></phoneme>"
           "</lexeme>"),
       "[a]\n    phoneme -> \"p\"\n",
       {"7:Misplaced PLS element \"grapheme\"", "7:Invalid element \"bogus\"",
        "7:Misplaced PLS element \"lexeme\"", "7:Misplaced PLS element \"alias\""}},
      {"graphemes are trimmed and inner white space becomes one blank",
       pls("<lexeme><grapheme>\n   New\t York \xC2\xA0\n</grapheme><grapheme> New York</grapheme>"
           "<grapheme>\xE3\x80\x80</grapheme><phoneme>n</phoneme></lexeme>"),
       "[New]\n    [ ]\n        [York]\n            phoneme -> \"n\"\n",
       {}},
      {"preference is exactly \"true\"; every role of every grapheme of every pronunciation",
       pls("<lexeme role=\"a b\"><grapheme>x</grapheme><grapheme>y</grapheme><phoneme "
           "prefer=\"true\">p</phoneme>"
           "<alias prefer=\"yes\">q</alias></lexeme>",
           " xmlns:n=\"urn:n\""),
       "[x]\n    ! [" + kPlsNs + "^a] phoneme -> \"p\"\n    ! [" + kPlsNs + "^b] phoneme -> \"p\"\n    [" +
           kPlsNs + "^a] alias -> \"q\"\n    [" + kPlsNs + "^b] alias -> \"q\"\n[y]\n    ! [" + kPlsNs +
           "^a] phoneme -> \"p\"\n    ! [" + kPlsNs + "^b] phoneme -> \"p\"\n    [" + kPlsNs +
           "^a] alias -> \"q\"\n    [" + kPlsNs + "^b] alias -> \"q\"\n",
       {}},
      {"internal entities are expanded",
       "<!DOCTYPE lexicon [<!ENTITY ny \"New York\">]>" +
           pls("<lexeme><grapheme>&ny;</grapheme><alias>NY &amp; co"
               "</alias></lexeme>"),
       "[New]\n    [ ]\n        [York]\n            alias -> \"NY & co\"\n",
       {}},
      {"UTF-16 documents are read",
       utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
               pls("<lexeme><grapheme>caf\xC3\xA9</grapheme><alias>coffee</alias></lexeme>")),
       "[caf\xC3\xA9]\n    alias -> \"coffee\"\n",
       {}},
      {"ISO-8859-2 documents are read",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" +
           pls("<lexeme><grapheme>\xB1\xB6</grapheme><alias>a s</alias></lexeme>"),
       "[\xC4\x85\xC5\x9B]\n    alias -> \"a s\"\n",
       {}},
      {"an XML error keeps what was read before it",
       pls("<lexeme><grapheme>a</grapheme><alias>b</alias></lexeme><lexeme><grapheme>c</grapheme></lexem>"),
       "[a]\n    alias -> \"b\"\n",
       {"8:Mismatched tag"}},
      {"an XML error before any entry gives nothing",
       std::string(kRoot) + "><lexeme>",
       "",
       {"8:No element found"}},
      {"data after the root",
       pls("<lexeme><grapheme>a</grapheme><alias>b</alias></lexeme>") + "<more/>",
       "[a]\n    alias -> \"b\"\n",
       {"8:Unexpected data after document element"}},
      {"another root stops the parse",
       "<lex xmlns=\"" + kPlsNs + "\"><lexeme/></lex>",
       "",
       {"3:Invalid PLS root element"}},
      {"an empty document", "", "", {"8:No element found"}},
  };
  for (const ParseCase &c : cases) {
    // Labels every failure with the row name, since all rows share one test.
    SCOPED_TRACE(c.name);
    Parsed p(c.document);
    // An empty expected dump stands for a null lexicon.
    if (c.dump.empty()) {
      EXPECT_EQ(p.lexicon, nullptr);
    } else {
      // ASSERT_NE returns from the whole test on failure, so later rows are skipped once a lexicon
      // is unexpectedly missing.
      ASSERT_NE(p.lexicon, nullptr);
      EXPECT_EQ(dump(p.lexicon), c.dump);
    }
    EXPECT_EQ(texts(p.diagnostics), c.diagnostics);
  }
}

TEST(PlsParse, DiagnosticsCarryOffsetAndLine) {
  std::string document = pls("\n<lexeme>\n  <bogus/></lexeme>");
  Parsed p(document);
  ASSERT_NE(p.diagnostics, nullptr);
  EXPECT_EQ(p.diagnostics->position, static_cast<std::int32_t>(document.find("<bogus")));
  EXPECT_EQ(p.diagnostics->line, 3);
  EXPECT_EQ(p.diagnostics->next, nullptr);
}

TEST(PlsParse, LanguageFromTheRootOrTheDefault) {
  // This root carries xml:lang="en-US" from kRoot. The second document has no xml:lang, so the
  // "de-DE" passed to pls_parse becomes the language.
  Parsed own(pls(""));
  ASSERT_NE(own.lexicon, nullptr);
  EXPECT_STREQ(own.lexicon->language, "en-US");
  Parsed fallback("<lexicon xmlns=\"" + kPlsNs + "\" version=\"1.0\" alphabet=\"ipa\"/>", "de-DE");
  ASSERT_NE(fallback.lexicon, nullptr);
  EXPECT_STREQ(fallback.lexicon->language, "de-DE");
}

// Each phoneme leaf keeps the alphabet it is written in.
TEST(PlsParse, PhonemeLeavesKeepTheirAlphabet) {
  // The root alphabet is x-tavro. The first phoneme overrides it with x-sampa, the second inherits
  // the root's, and the alias gets no alphabet at all. The three leaves stay in document order
  // under the single node "a".
  Parsed p(
      "<lexicon version=\"1.0\" xmlns=\"" + kPlsNs +
      "\" alphabet=\"x-tavro\" xml:lang=\"en-US\"><lexeme><grapheme>a</grapheme>"
      "<phoneme alphabet=\"x-sampa\">{</phoneme><phoneme>ae1</phoneme><alias>b</alias></lexeme></lexicon>");
  ASSERT_NE(p.lexicon, nullptr);
  ASSERT_EQ(darray_count(p.lexicon->nodes), 1u);
  const darray *leaves = darray_get<PlsNode>(p.lexicon->nodes, 0)->children;
  ASSERT_EQ(darray_count(leaves), 3u);
  EXPECT_STREQ(darray_get<PlsChild>(leaves, 0)->alphabet, "x-sampa");
  EXPECT_STREQ(darray_get<PlsChild>(leaves, 1)->alphabet, "x-tavro");
  EXPECT_EQ(darray_get<PlsChild>(leaves, 2)->alphabet, nullptr);
}

// The capitalised root produces a warning with no chain to receive it. The parse must still return
// the lexicon.
TEST(PlsParse, DiagnosticsAreFreedWithoutAPlaceForThem) {
  std::string document = "<Lexicon xmlns=\"" + kPlsNs + "\"/>";
  PronunciationLexicon *lexicon =
      pls_parse(document.data(), static_cast<std::int64_t>(document.size()), "en", nullptr);
  ASSERT_NE(lexicon, nullptr);
  plslex_free(lexicon);
}

TEST(PlsLexicon, DumpOfAnEmptyTreeAndInsertOrder) {
  // plslex_insert takes the key words, a role or null, the kind, the value, a preference flag and
  // an alphabet. In the dump, role "r" shows as "[r]" and flag 1 as "!".
  PronunciationLexicon *lexicon = plslex_new();
  EXPECT_EQ(dump(lexicon), "Lexicon is empty\n");
  StringList *b = strlist_new("b");
  StringList *a_b = strlist_alloc();
  strlist_append(a_b, "a");
  strlist_append(a_b, " ");
  strlist_append(a_b, "b");
  plslex_insert(lexicon, b, nullptr, PLS_ALIAS, "bee", 0, nullptr);
  plslex_insert(lexicon, a_b, "r", PLS_PHONEME, "ab", 1, "ipa");
  // Chains are not merged: a second phrase gets a chain of its own.
  plslex_insert(lexicon, a_b, nullptr, PLS_PHONEME, "ab2", 0, "ipa");
  // The top-level "a" node is shared by both phrases, while each rest of the phrase hangs below it
  // as its own chain. "[a]" is printed before "[b]" although "b" was inserted first.
  EXPECT_EQ(dump(lexicon), "[a]\n    [ ]\n        [b]\n            ! [r] phoneme -> \"ab\"\n"
                           "    [ ]\n        [b]\n            phoneme -> \"ab2\"\n"
                           "[b]\n    alias -> \"bee\"\n");
  // The caller keeps its own string lists and frees them itself, apart from the lexicon.
  strlist_free(b);
  strlist_free(a_b);
  plslex_free(lexicon);
}

// Ten levels of entities, each ten references to the one below: 10^9
// copies of "lol" in the first grapheme.
std::string entity_bomb() {
  std::string doctype = "<!DOCTYPE lexicon [<!ENTITY a0 \"lol\">";
  // Entity a0 is "lol", and each later entity holds ten references to the one below. a9 therefore
  // expands to 10^9 copies, about 3 GB, from a document of well under a kilobyte.
  for (int i = 1; i < 10; ++i) {
    doctype += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      doctype += "&a" + std::to_string(i - 1) + ";";
    doctype += "\">";
  }
  return doctype + "]>" + pls("<lexeme><grapheme>&a9;</grapheme><alias>x</alias></lexeme>");
}

// Entity expansion is limited: a nested-entity bomb stops with code 8 as
// soon as the output outgrows the input tenfold past one MiB.
TEST(PlsParse, EntityBombFailsWithCode8) {
  Parsed p(entity_bomb());
  // The limit trips before any lexeme is complete, so there is no lexicon. The single diagnostic
  // must name the amplification.
  EXPECT_EQ(p.lexicon, nullptr);
  ASSERT_EQ(texts(p.diagnostics).size(), 1u);
  EXPECT_EQ(p.diagnostics->code, 8);
  EXPECT_NE(std::string(p.diagnostics->text).find("amplification"), std::string::npos) << p.diagnostics->text;
}

// A document whose 2 MiB of entity text come from input a twentieth that size
// fails, one whose input is a fifth of it reads: the limit is the factor 10.
TEST(PlsParse, AmplificationFactorTen) {
  auto document = [](int entity_bytes) {
    // The number of references is chosen so the expansion is about 2 MiB (2097152 bytes) either
    // way. Only the ratio to the input differs. With 60 bytes there are 34952 references of three
    // bytes each, about 105 KB of input, about 20 times. With 15 bytes there are 139810
    // references, about 419 KB, exactly 5 times. Both outputs pass one MiB, so the factor decides.
    int references = (2 << 20) / entity_bytes;
    std::string refs;
    for (int i = 0; i < references; ++i)
      refs += "&e;";
    // The grapheme becomes one long run of 'x' with no blanks, a single word.
    return "<!DOCTYPE lexicon [<!ENTITY e \"" + std::string(static_cast<std::size_t>(entity_bytes), 'x') +
           "\">]>" + pls("<lexeme><grapheme>" + refs + "</grapheme><alias>y</alias></lexeme>");
  };
  Parsed over(document(60)); // about 20 times its input
  EXPECT_EQ(over.lexicon, nullptr);
  ASSERT_NE(over.diagnostics, nullptr);
  EXPECT_EQ(over.diagnostics->code, 8);
  Parsed under(document(15)); // about 5 times its input
  EXPECT_NE(under.lexicon, nullptr);
  EXPECT_EQ(under.diagnostics, nullptr);
}

// Nothing outside the document is read.
TEST(PlsParse, ExternalEntitiesAreNotRead) {
  sdktest::TempDir dir;
  std::string secret = dir.file("secret.txt");
  sdktest::write_file(secret, "secret");
  Parsed p("<!DOCTYPE lexicon [<!ENTITY s SYSTEM \"file://" + secret + "\">]>" +
           pls("<lexeme><grapheme>a&s;</grapheme><alias>b</alias></lexeme>"));
  // The reference is left out and the lexeme stays, without the file's text.
  ASSERT_NE(p.lexicon, nullptr);
  EXPECT_EQ(dump(p.lexicon).find("secret"), std::string::npos);
  // The path itself contains "secret", so this also checks that no diagnostic quotes the file name
  // or its content.
  for (const std::string &t : texts(p.diagnostics))
    EXPECT_EQ(t.find("secret"), std::string::npos) << t;
}

// Runs f on a thread with a small stack, so recursion along a long chain
// would overflow it.
template <typename F> void on_small_stack(F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A 512 KiB stack is far smaller than a chain of hundreds of thousands of nodes would need if
  // each level took a stack frame.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create needs. f is
  // passed by address and stays alive because the join happens before this frame returns.
  auto run = [](void *p) -> void * {
    (*static_cast<F *>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string words(int n) {
  // n copies of "w" separated by single blanks, so words(3) is "w w w".
  std::string text = "w";
  for (int i = 1; i < n; ++i)
    text += " w";
  return text;
}

std::string grapheme_document(int n) {
  return pls("<lexeme><grapheme>" + words(n) + "</grapheme><phoneme>p</phoneme></lexeme>");
}

TEST(PlsParse, AGraphemeOf100000WordsLoadsMatchesAndFrees) {
  // 100000 words give a chain of 199999 nodes, words alternating with blanks. Parsing, matching
  // and freeing all run on the small stack.
  std::string document = grapheme_document(100000);
  std::string text = "say " + words(100000) + "!";
  std::vector<std::string> pieces;
  on_small_stack([&] {
    PronunciationLexicon *lexicon =
        pls_parse(document.data(), static_cast<std::int64_t>(document.size()), "en-US", nullptr);
    // If parsing fails, pieces stays empty and the expectation below fails instead of the thread
    // crashing.
    if (lexicon == nullptr)
      return;
    LexiconTokenizer *matcher = tokzr_new();
    tokzr_push(matcher, lexicon);
    OffsetText *source = otext_from_bytes(0, text.data(), static_cast<std::int64_t>(text.size()));
    darray *result = tokzr_apply(matcher, source, 1, "en-US");
    for (std::uint64_t i = 0; result != nullptr && i < darray_count(result); ++i) {
      const auto *piece = darray_get<PlsPiece>(result, static_cast<int>(i));
      // Each piece's text is copied out before the result is freed, because the expectation runs
      // after the thread has ended.
      pieces.push_back(std::string(piece->text->data, static_cast<std::size_t>(piece->text->length)));
    }
    darray_free(result);
    otext_free(source);
    tokzr_free(matcher);
    plslex_free(lexicon);
  });
  // The whole 100000-word phrase is replaced by its phoneme "p", and the text around it is kept as
  // separate pieces.
  EXPECT_EQ(pieces, (std::vector<std::string>{"say ", "p", "!"}));
}

// The dump of a long chain: its indentation grows by four blanks a level, so
// a thousand words are enough to show the shape.
TEST(PlsLexicon, DumpOfALongChain) {
  std::string document = grapheme_document(1000);
  std::string dumped;
  on_small_stack([&] {
    Parsed p(document);
    if (p.lexicon != nullptr)
      dumped = dump(p.lexicon);
  });
  // The top node, two lines per later word (the blank and the word), the leaf.
  EXPECT_EQ(std::count(dumped.begin(), dumped.end(), '\n'), 1 + 2 * 999 + 1);
  // Node k is indented 4k blanks. The last word is node 1998, so the leaf sits at 4 × 1999 = 7996
  // blanks.
  EXPECT_NE(dumped.find("\n" + std::string(4 * 1999, ' ') + "phoneme -> \"p\"\n"), std::string::npos);
}

// The voice's list through the table.

class PlsSlots : public sdktest::LoadedVoice {
protected:
  std::string write(const std::string &name, const std::string &bytes) {
    // Files go into the fixture's temporary directory, and the returned path is what load()
    // receives.
    std::string path = files.dir.file(name);
    sdktest::write_file(path, bytes);
    return path;
  }
  // Returns the slot's result: a positive id on success, -1 on failure.
  int load(const std::string &source) { return api.pls_load(voice, source.c_str()); }
  // Reads the voice's lexicon list directly, so tests see its real order and contents rather than
  // a summary.
  const darray *list() const { return voice->context->pls_lexicons; }
  std::vector<int> ids() const {
    std::vector<int> out;
    for (std::uint64_t i = 0; i < darray_count(list()); ++i)
      out.push_back(darray_get<PlsListEntry>(list(), static_cast<int>(i))->id);
    return out;
  }
};

const std::string kSmall = pls("<lexeme><grapheme>hello</grapheme><alias>hi</alias></lexeme>");

TEST_F(PlsSlots, SlotsAreFilled) {
  // The table slots are compared as addresses with the SDK functions they must hold.
  EXPECT_EQ(reinterpret_cast<void *>(api.pls_load), reinterpret_cast<void *>(sdk_pls_load));
  EXPECT_EQ(reinterpret_cast<void *>(api.pls_unload), reinterpret_cast<void *>(sdk_pls_unload));
}

TEST_F(PlsSlots, LoadFromAPathAFileUriAndAnHttpUri) {
  std::string path = write("lex.pls", kSmall);
  EXPECT_EQ(load(path), 1) << api.last_error_text();
  EXPECT_EQ(api.last_error_code(), ERR_SUCCESS);
  EXPECT_EQ(load("file://" + path), 2) << api.last_error_text();
  testsupport::FaultServer server;
  ASSERT_GT(server.port(), 0);
  server.serve("/lex.pls", kSmall);
  EXPECT_EQ(load(server.url("/lex.pls")), 3) << api.last_error_text();
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  // Index 2 is the third entry, the one fetched over HTTP.
  const auto *entry = darray_get<PlsListEntry>(list(), 2);
  EXPECT_EQ(dump(entry->lexicon), "[hello]\n    alias -> \"hi\"\n");
}

TEST_F(PlsSlots, IdsAreReusedAfterAnUnload) {
  std::string path = write("lex.pls", kSmall);
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(load(path), i);
  EXPECT_EQ(api.pls_unload(voice, 2), 1);
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  // The new load takes the free id 2 but is appended at the end, so the list follows load order,
  // not id order.
  EXPECT_EQ(load(path), 2);
  EXPECT_EQ(ids(), (std::vector<int>{1, 3, 2}));
  // Unloading returns 1 when an entry is removed and 0 for an id not in the list, including one
  // already removed. It returns -1 with ERR_INVALID_ARG for a null voice.
  EXPECT_EQ(api.pls_unload(voice, 7), 0);
  EXPECT_EQ(api.pls_unload(voice, 2), 1);
  EXPECT_EQ(api.pls_unload(voice, 2), 0);
  EXPECT_EQ(api.pls_unload(nullptr, 1), -1);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
}

// One load row. If loads is true, a positive id is expected, otherwise -1. code and text are the
// last error afterwards, which warnings set even on a successful load.
struct LoadCase {
  const char *name;
  std::string document;
  bool loads;
  int code;
  std::string text;
};

TEST_F(PlsSlots, FailureRows) {
  const std::vector<LoadCase> cases = {
      {"capital root", "<Lexicon version=\"1.0\" xmlns=\"" + kPlsNs + "\" alphabet=\"ipa\" xml:lang=\"en\"/>",
       true, ERR_FORMAT, "PLS element names should be lowercase"},
      {"missing version", "<lexicon xmlns=\"" + kPlsNs + "\" alphabet=\"ipa\" xml:lang=\"en\"/>", true,
       ERR_FORMAT, "Missing attribute \"version\" in element \"lexicon\". Assuming \"1.0\"."},
      {"warnings are joined by line feeds", "<lexicon xmlns=\"" + kPlsNs + "\" version=\"1.0\"/>", true,
       ERR_FORMAT,
       "Missing attribute \"alphabet\" in element \"lexicon\". Assuming \"ipa\".\n"
       "Missing attribute \"xml:lang\" in element \"lexicon\". Assuming \"xx-TV\"."},
      {"another root", "<speak xmlns=\"" + kPlsNs + "\"/>", false, ERR_FORMAT, "Invalid PLS root element"},
      {"not XML", "hello", false, ERR_FORMAT, "Syntax error"},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row overwrites the same file before loading it.
    int id = load(write("case.pls", c.document));
    if (c.loads)
      EXPECT_GT(id, 0);
    else
      EXPECT_EQ(id, -1);
    EXPECT_EQ(api.last_error_code(), c.code);
    EXPECT_EQ(api.last_error_text(), c.text);
  }
}

TEST_F(PlsSlots, FilesAndFetchesThatFail) {
  EXPECT_EQ(load(files.dir.file("missing.pls")), -1);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  // rfind with position 0 tests only for a prefix, since the rest of the text depends on the
  // system's error message.
  EXPECT_EQ(std::string(api.last_error_text()).rfind("file_open() failed: ", 0), 0u) << api.last_error_text();

  EXPECT_EQ(load("file://" + files.dir.file("missing.pls")), -1);
  EXPECT_EQ(api.last_error_code(), ERR_OS);

  testsupport::FaultServer server;
  ASSERT_GT(server.port(), 0);
  // The test server has no such path, and the failed fetch is reported as ERR_OS with some text.
  EXPECT_EQ(load(server.url("/missing")), -1);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  EXPECT_STRNE(api.last_error_text(), "");

  EXPECT_EQ(api.pls_load(voice, nullptr), -1);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.pls_load(nullptr, "x.pls"), -1);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  // None of the failed loads may leave an entry behind.
  EXPECT_TRUE(ids().empty());
}

// A bomb fails the load; the lexicons loaded before it stay.
TEST_F(PlsSlots, AnEntityBombFailsTheLoadOnly) {
  ASSERT_EQ(load(write("good.pls", kSmall)), 1);
  EXPECT_EQ(load(write("bomb.pls", entity_bomb())), -1);
  EXPECT_EQ(api.last_error_code(), ERR_FORMAT);
  EXPECT_NE(std::string(api.last_error_text()).find("amplification"), std::string::npos)
      << api.last_error_text();
  // The failed load adds nothing, and the earlier lexicon keeps id 1.
  EXPECT_EQ(ids(), (std::vector<int>{1}));
}

// The fetch function returns result. On FETCH_DONE it serves body, and it records the resolved URI
// it was asked for.
struct ServedDocument {
  std::string body;
  int result = FETCH_DONE;
  std::string seen_uri;
};

// Frees the heap copy handed out by serve_document once the loader is done with it.
void release_served(FetchedData *d) { heap_free(d->data); }

int serve_document(FetchInfo *info, FetchedData *out) {
  auto *served = static_cast<ServedDocument *>(info->user_data);
  served->seen_uri = info->resolved_uri != nullptr ? info->resolved_uri : "";
  if (served->result == FETCH_DONE) {
    // The loader gets its own heap copy, with release_served as the way to free it. Other results
    // return no data.
    out->data = text_dup_n(served->body.data(), static_cast<std::int64_t>(served->body.size()));
    out->length = static_cast<std::int32_t>(served->body.size());
    out->release = release_served;
  }
  return served->result;
}

// One set of fetch settings serves PLS and user lexicons alike.
TEST_F(PlsSlots, FetchesGoThroughTheApplicationsFetchFunction) {
  ServedDocument served;
  served.body = kSmall;
  void *fn = reinterpret_cast<void *>(&serve_document);
  void *user = &served;
  std::string set_fn = "set:fetch_function";
  std::string set_user = "set:fetch_user_data";
  // Each parameter is passed as the address of a variable holding the value.
  ASSERT_EQ(api.voice_param(voice, set_fn.data(), &fn), 1);
  ASSERT_EQ(api.voice_param(voice, set_user.data(), &user), 1);

  // A host under .invalid never resolves, so this load succeeds only if the application's function
  // served it.
  EXPECT_EQ(load("http://lexicons.invalid/a.pls"), 1) << api.last_error_text();
  EXPECT_EQ(served.seen_uri, "http://lexicons.invalid/a.pls");
  served.result = FETCH_ABORTED;
  // FETCH_ABORTED maps to ERR_ABORTED, and FETCH_FAILED maps to ERR_OS with a fixed text.
  EXPECT_EQ(load("http://lexicons.invalid/a.pls"), -1);
  EXPECT_EQ(api.last_error_code(), ERR_ABORTED);
  served.result = FETCH_FAILED;
  EXPECT_EQ(load("http://lexicons.invalid/a.pls"), -1);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  EXPECT_STREQ(api.last_error_text(), "External fetch function failed");

  served.result = FETCH_DONE;
  served.body = "hello hi\n";
  EXPECT_EQ(api.userlex_load(voice, "file://lexicons.invalid/user.txt"), 1) << api.last_error_text();
  EXPECT_EQ(served.seen_uri, "file://lexicons.invalid/user.txt");
}

TEST_F(PlsSlots, FetchSettingsTakeTheBaseUri) {
  const char *base = "http://lexicons.invalid/dir/";
  std::string set_base = "set:base_uri";
  ASSERT_EQ(api.voice_param(voice, set_base.data(), &base), 1);
  // The request is built from the voice's settings. No fetch function was set in this test, so its
  // function stays null.
  FetchRequest *request = fetch_settings_new(voice);
  ASSERT_NE(request->base_uri, nullptr);
  EXPECT_STREQ(request->base_uri, base);
  EXPECT_EQ(request->function, nullptr);
  fetch_request_free(request);
}

} // namespace
