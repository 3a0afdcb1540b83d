// The SSML reader: the conformance corpus in tests/ssml (documents and their
// expected rows), the fuzz seed corpus replayed, and the reader's pieces that
// the corpus does not show well (rewriting, the nesting table, references
// inside entity text, the limits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../fuzz/ssml_fuzz_body.h"
#include "ssml_dump.h"
#include "tavro/core/heap.h"
#include "tavro/sdk/encoding.h"
#include "tavro/testsupport/files.h"

namespace ssmltest {
namespace {

namespace fs = std::filesystem;

// Both corpus tests walk this folder: the conformance runner takes only its .ssml documents, while
// the fuzz replay takes every file in it.
const fs::path kCorpus = fs::path(TAVRO_TEST_SOURCE_DIR) / "ssml";

// Copies exactly length bytes, so embedded zero bytes stay in the string and the text needs no
// terminator.
std::string text_of(const OffsetText *t) { return std::string(t->data, static_cast<std::size_t>(t->length)); }

// -- The corpus ---------------------------------------------------------------------------

// How the runner reads a corpus document.
struct Directives {
  // Only "subdocument" and "strict" are tested for in run_reader; any other value reads the way
  // "document" does.
  std::string read = "document"; // document | strict | subdocument
  std::string encoding = "UTF-8";
  // When set, entity and character references are replaced after a successful read, before the
  // rows are taken, so the expected tree shows expanded text.
  bool references = false;
};

struct ExpectedFile {
  Directives directives;
  std::vector<std::string> reader_rows;
  // Counted only so that the corpus test can demand at least one row of some kind from each
  // expected file.
  int session_rows = 0; // rows of session runs, which this runner leaves alone
};

bool is_reader_row(const std::string &line, bool in_tree) {
  static const char *const kKeywords[] = {"version ", "base ", "entity ", "error ", "warning "};
  if (line == "tree")
    return true;
  if (in_tree && line.rfind("  ", 0) == 0)
    return true;
  return std::any_of(std::begin(kKeywords), std::end(kKeywords),
                     [&](const char *k) { return line.rfind(k, 0) == 0; });
}

ExpectedFile read_expected(const fs::path &path) {
  ExpectedFile out;
  std::istringstream in(testsupport::read_file(path.string()));
  std::string line;
  bool in_tree = false;
  // Blank and '#' lines skip the whole body, in_tree included, so a comment inside a tree does not
  // end it; directives and session rows fall through and close it.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    // The prefix "read " is five bytes long and "encoding " nine, hence the substr offsets.
    if (line.rfind("read ", 0) == 0) {
      out.directives.read = line.substr(5);
    } else if (line.rfind("encoding ", 0) == 0) {
      out.directives.encoding = line.substr(9);
    } else if (line == "references") {
      out.directives.references = true;
    } else if (is_reader_row(line, in_tree)) {
      // A keyword row such as "warning ..." ends a tree, because only "tree" or an indented row
      // inside a tree keeps in_tree true.
      in_tree = line == "tree" || (in_tree && line.rfind("  ", 0) == 0);
      out.reader_rows.push_back(line);
      continue;
    } else {
      out.session_rows++;
    }
    in_tree = false;
  }
  return out;
}

// Reads a corpus document the way its directives say; the reader's rows.
std::vector<std::string> run_reader(const std::string &bytes, const Directives &how) {
  // Decoding uses the directive's encoding; a null text fails the test with the encoding's name
  // and yields no rows.
  OffsetText *text =
      text_decode_bytes(bytes.data(), static_cast<std::int64_t>(bytes.size()), how.encoding.c_str());
  EXPECT_NE(text, nullptr) << how.encoding;
  if (text == nullptr)
    return {};
  DocumentInput *d = docin_new();
  // In the terms of Reading below, corpus documents are never read leniently, and rewriting is off
  // only for "strict".
  int result = how.read == "subdocument" ? ssml_read_subdocument(d, text, 1)
                                         : ssml_read(d, text, 0, how.read == "strict" ? 0 : 1);
  if (result == 0 && how.references)
    ssmlfuzz::replace_all_references(d);
  // Rows are built before d is freed; for a failed read reader_rows takes the code and message
  // from the error state instead of the document.
  std::vector<std::string> rows = reader_rows(d, result);
  docin_free(d);
  otext_free(text);
  return rows;
}

// Each row ends with a newline, so a missing last row still changes the string, and a mismatch
// prints both whole texts.
std::string joined(const std::vector<std::string> &rows) {
  std::string out;
  for (const std::string &r : rows)
    out += r + "\n";
  return out;
}

std::vector<fs::path> corpus_documents() {
  std::vector<fs::path> out;
  for (const auto &entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() == ".ssml")
      out.push_back(entry.path());
  }
  // directory_iterator gives no fixed order; sorting makes the documents run and fail in the same
  // order each time.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SsmlCorpus, EveryDocumentReadsAsExpected) {
  std::vector<fs::path> documents = corpus_documents();
  // A floor on the count, so a wrong folder or an empty corpus cannot pass with no checks.
  ASSERT_GE(documents.size(), 20u);
  for (const fs::path &doc : documents) {
    fs::path expected_path = fs::path(doc).replace_extension(".expected");
    ASSERT_TRUE(fs::exists(expected_path)) << expected_path;
    ExpectedFile expected = read_expected(expected_path);
    // Every document is checked by some runner.
    EXPECT_GT(expected.reader_rows.size() + static_cast<std::size_t>(expected.session_rows), 0u) << doc;
    // Documents whose expected file holds only session rows are skipped here; no reader runs on
    // them.
    if (expected.reader_rows.empty())
      continue;
    std::vector<std::string> actual = run_reader(testsupport::read_file(doc.string()), expected.directives);
    // For writing expected files: the actual rows go to a folder to review.
    if (const char *out = std::getenv("TAVRO_SSML_CORPUS_ROWS"))
      testsupport::write_file((fs::path(out) / doc.filename().replace_extension(".rows")).string(),
                              joined(actual));
    EXPECT_EQ(joined(actual), joined(expected.reader_rows)) << doc.filename();
  }
}

// The fuzz target's seed corpus is the conformance corpus: every file in it
// (documents and expected files alike) goes through what the target does.
TEST(SsmlCorpus, FuzzSeedsReplay) {
  int files = 0;
  for (const auto &entry : fs::directory_iterator(kCorpus)) {
    std::string bytes = testsupport::read_file(entry.path().string());
    // Nothing is checked on the result; the test passes as long as every file goes through each
    // way of reading without crashing.
    ssmlfuzz::read_all_ways(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    ++files;
  }
  // The floor counts every file, documents and expected files alike.
  EXPECT_GE(files, 80);
}

// -- Reading ------------------------------------------------------------------------------

struct Reading {
  // The document input is made before the constructor body runs and freed in the destructor;
  // copying is deleted so it is never freed twice.
  DocumentInput *d = docin_new();
  int result = 0;
  Reading(const std::string &text, int lenient, int rewrite) {
    // Offsets count from 0 here, so warning positions are plain byte indexes into the text.
    OffsetText *t = otext_from_bytes(0, text.data(), static_cast<std::int64_t>(text.size()));
    result = ssml_read(d, t, lenient, rewrite);
    otext_free(t);
  }
  ~Reading() { docin_free(d); }
  Reading(const Reading &) = delete;
  Reading &operator=(const Reading &) = delete;
  // Each warning as "code text", in the order of the list.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const Diagnostic *w = d->warnings; w != nullptr; w = w->next)
      out.push_back(std::to_string(w->code) + " " + w->text);
    return out;
  }
  // Null when the read produced no document.
  DocNode *root() const { return d->document != nullptr ? d->document->root : nullptr; }
};

TEST(SsmlReader, PlainTextIsRewrittenWithAStartTagOnTheDroppedBytes) {
  struct Case {
    const char *input;
    const char *expected; // null: unchanged
  } cases[] = {
      {"two words", "<speak>two words"},
      {"\xEF\xBB\xBF  <p>x</p>", "<speak><p>x</p>"},
      {"<speak>x</speak>", nullptr},
      {" \n<speak>x</speak>", nullptr},
      {"<?xml version=\"1.0\"?><speak/>", nullptr},
      {"<!DOCTYPE speak><speak/>", nullptr},
      // White space before a declaration goes, and nothing is put in front.
      {"  <?xml version=\"1.0\"?><speak/>", "<?xml version=\"1.0\"?><speak/>"},
  };
  for (const Case &c : cases) {
    // Offsets start at 100 so the test can tell input offsets from indexes into the output.
    OffsetText *in = otext_from_bytes(100, c.input, static_cast<std::int64_t>(std::strlen(c.input)));
    OffsetText *out = ssml_rewrite_plain(in);
    if (c.expected == nullptr) {
      EXPECT_EQ(out, nullptr) << c.input;
    } else {
      ASSERT_NE(out, nullptr) << c.input;
      EXPECT_EQ(text_of(out), c.expected);
    }
    otext_free(out);
    otext_free(in);
  }
  // The start tag stands on the bytes it replaced.
  OffsetText *in = otext_from_bytes(100, "\xEF\xBB\xBF x", 5);
  OffsetText *out = ssml_rewrite_plain(in);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->offsets[0].start, 100);
  EXPECT_EQ(out->offsets[6].end, 104);
  EXPECT_EQ(out->offsets[7].start, 104);
  otext_free(out);
  otext_free(in);
}

TEST(SsmlReader, TheNestingTable) {
  struct Case {
    std::int32_t parent;
    std::int32_t child;
    int allowed;
  } cases[] = {
      {DOC_SPEAK, DOC_TEXT, 1},    {DOC_PHONEME, DOC_TEXT, 2}, {DOC_DESC, DOC_TEXT, 2},
      {DOC_BREAK, DOC_TEXT, 0},    {DOC_S, DOC_P, 0},          {DOC_P, DOC_S, 1},
      {DOC_W, DOC_BREAK, 1},       {DOC_W, DOC_W, 0},          {DOC_EMPHASIS, DOC_W, 1},
      {DOC_SPEAK, DOC_LEXICON, 1}, {DOC_P, DOC_LEXICON, 0},    {DOC_AUDIO, DOC_DESC, 1},
      {DOC_SPEAK, DOC_DESC, 0},    {DOC_SPEAK, DOC_SPEAK, 0},  {DOC_SPEAK, DOC_INVALID, 0},
      {DOC_SPEAK, DOC_FOREIGN, 0}, {DOC_FOREIGN, DOC_P, 1},    {DOC_METADATA, DOC_SPEAK, 1},
      {DOC_INVALID, DOC_TEXT, 1},  {DOC_SUB, DOC_BREAK, 0},    {DOC_LOOKUP, DOC_P, 1},
  };
  // Compares ssml_child_allowed with the listed value for each parent and child kind, invalid and
  // foreign kinds included on both sides.
  for (const Case &c : cases)
    EXPECT_EQ(ssml_child_allowed(c.parent, c.child), c.allowed) << c.parent << " " << c.child;
}

TEST(SsmlReader, OnlyADocumentWithoutAnElementFails) {
  Reading declaration("<?xml version=\"1.0\"?>\n", 0, 1);
  EXPECT_EQ(declaration.result, 1);
  EXPECT_EQ(err_get_code(), ERR_FORMAT);
  EXPECT_STREQ(err_get_message(), "line 2 (byte 22..22): No element found");
  Reading skipped("<metadata><x/></metadata>junk", 0, 0);
  EXPECT_EQ(skipped.result, 1);
  // A broken document keeps what was read before the error.
  Reading broken("<speak>one <s>two</p> three</speak>", 1, 0);
  ASSERT_EQ(broken.result, 0);
  EXPECT_EQ(broken.warnings(),
            (std::vector<std::string>{
                "8 Mismatched tag. Stopped parsing at this point. All following input is ignored."}));
  ASSERT_NE(broken.root(), nullptr);
  ASSERT_NE(broken.root()->last_child, nullptr);
  EXPECT_EQ(text_of(broken.root()->last_child->first_child->text), "two");
}

TEST(SsmlReader, NestingPastTheLimitStopsTheParseWithoutRecursion) {
  const int levels = 100000;
  const std::string start =
      "<speak version=\"1.1\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"en\">";
  std::string doc = start;
  for (int i = 0; i < levels; ++i)
    doc += "<prosody>";
  doc += "deep";
  // No closing tags at all: the parse must stop at the depth limit instead of reading every level.
  Reading r(doc, 0, 0);
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.warnings().size(), 1u);
  EXPECT_EQ(r.warnings()[0], "8 Elements nested deeper than 1000 levels. Stopped parsing at this point. All "
                             "following input is ignored.");
  // "<prosody>" is 9 bytes; speak plus kSsmlMaxDepth - 1 prosody elements fill the limit, so the
  // warning stands at the start of the next tag.
  EXPECT_EQ(r.d->warnings->position, static_cast<int>(start.size()) + 9 * (kSsmlMaxDepth - 1));
  int depth = 0;
  // Follows first children down from the root; the chain ends at the deepest element kept, before
  // the text "deep".
  for (const DocNode *n = r.root(); n != nullptr; n = n->first_child) {
    ++depth;
    // Every open element was closed where the parse stopped.
    EXPECT_NE(n->closing_start, 0);
  }
  EXPECT_EQ(depth, kSsmlMaxDepth);
}

// -- References ---------------------------------------------------------------------------

struct Replaced {
  DocumentInput *d = docin_new();
  // An empty document is made up front so that entities can be set directly, without reading any
  // SSML.
  Replaced() { d->document = doc_alloc(); }
  ~Replaced() { docin_free(d); }
  Replaced(const Replaced &) = delete;
  Replaced &operator=(const Replaced &) = delete;
  // The text after replacement (the input itself when nothing changed).
  std::string replace(const std::string &input, std::vector<OtextRange> *offsets = nullptr) {
    // Offsets start at 10, so an output range of 13..17 means bytes 3..7 of the input.
    OffsetText *in = otext_from_bytes(10, input.data(), static_cast<std::int64_t>(input.size()));
    OffsetText *out = docin_replace_references(d, in, 1);
    const OffsetText *result = out != nullptr ? out : in;
    std::string text = text_of(result);
    if (offsets != nullptr)
      offsets->assign(result->offsets, result->offsets + result->length);
    otext_free(out);
    otext_free(in);
    return text;
  }
};

TEST(SsmlReferences, EntityTextIsExpandedWithTheOuterReferencesOffsets) {
  Replaced r;
  doc_set_entity(r.d->document, "co", "Acme &amp; &who;");
  doc_set_entity(r.d->document, "who", "Sons&#33;");
  doc_set_entity(r.d->document, "loop", "a&loop;b");
  doc_set_entity(r.d->document, "ping", "<&pong;>");
  doc_set_entity(r.d->document, "pong", "(&ping;)");
  struct Case {
    const char *input;
    const char *expected;
  } cases[] = {
      {"by &co;", "by Acme & Sons!"},
      // A reference to an entity being expanded is dropped.
      {"&loop;", "ab"},
      {"&ping;", "<()>"},
      {"&pong;&pong;", "(<>)(<>)"},
      // Character references XML does not allow become blanks.
      {"a&#0;b&#xD800;c&#x110000;d&#99999999999;e&#1;f", "a b c d e f"},
      {"&#xZZ; &#12 & ;", "&#xZZ; &#12 & ;"},
  };
  // "&ping;" gives "<()>": ping expands to "<&pong;>", pong to "(&ping;)", and the inner ping is
  // dropped because it is still being expanded.
  for (const Case &c : cases)
    EXPECT_EQ(r.replace(c.input), c.expected) << c.input;
  std::vector<OtextRange> offsets;
  // "&co;" covers input offsets 13..17, so all twelve bytes of "Acme & Sons!" (indexes 3 to 14)
  // map to 13..17, and the final "." at index 15 starts at 17.
  EXPECT_EQ(r.replace("by &co;.", &offsets), "by Acme & Sons!.");
  ASSERT_EQ(offsets.size(), 16u);
  for (std::size_t i = 3; i < 15; ++i) {
    EXPECT_EQ(offsets[i].start, 13) << i;
    EXPECT_EQ(offsets[i].end, 17) << i;
  }
  EXPECT_EQ(offsets[15].start, 17);
  // Dropped loops and character references that became blanks raise no warning.
  EXPECT_EQ(r.d->warnings, nullptr);
}

TEST(SsmlReferences, EntityTextStopsAtTheLimitWithOneWarning) {
  Replaced r;
  std::string kilo(1024, 'x');
  doc_set_entity(r.d->document, "k", kilo.c_str());
  doc_set_entity(r.d->document, "small", "s");
  std::string sixteen;
  for (int i = 0; i < 16; ++i)
    sixteen += "&k;";
  // Sixteen 1024-byte expansions, 16384 bytes, fit under the default limit without a warning.
  EXPECT_EQ(r.replace(sixteen).size(), 16u * 1024);
  EXPECT_EQ(r.d->warnings, nullptr);
  // The limit is the document's: the next text gets nothing more.
  EXPECT_EQ(r.replace("a&k;\nb&small;c&amp;&#65;"), "a\nbc&A");
  ASSERT_NE(r.d->warnings, nullptr);
  EXPECT_EQ(r.d->warnings->code, 8);
  EXPECT_EQ(r.d->warnings->position, 11);
  EXPECT_EQ(r.d->warnings->line, 1);
  EXPECT_STREQ(r.d->warnings->text, "Entity expansion limit exceeded");
  // A later refusal on the same document adds no second warning.
  EXPECT_EQ(r.replace("&k;"), "");
  EXPECT_EQ(r.d->warnings->next, nullptr);
  // A document longer than the limit may insert up to its own length.
  Replaced big;
  big.d->document->entity_text_limit = 20 * 1024;
  doc_set_entity(big.d->document, "k", kilo.c_str());
  std::string twenty;
  for (int i = 0; i < 21; ++i)
    twenty += "&k;";
  // Twenty references fill exactly 20480 bytes; the twenty-first is refused and raises the
  // warning.
  EXPECT_EQ(big.replace(twenty).size(), 20u * 1024);
  ASSERT_NE(big.d->warnings, nullptr);
}

TEST(SsmlReferences, ABillionLaughsStaysUnderTheLimit) {
  // Ten levels of ten references each: 10^10 bytes if expanded in full.
  Replaced r;
  doc_set_entity(r.d->document, "l0", "lol");
  for (int i = 1; i < 10; ++i) {
    std::string value;
    for (int k = 0; k < 10; ++k)
      value += "&l" + std::to_string(i - 1) + ";";
    doc_set_entity(r.d->document, ("l" + std::to_string(i)).c_str(), value.c_str());
  }
  // The nested references would expand far past any limit; the output stops at the limit, holds
  // only the letters of "lol", and exactly one warning is raised.
  std::string out = r.replace("&l9;");
  EXPECT_LE(out.size(), static_cast<std::size_t>(kEntityTextLimit));
  EXPECT_GT(out.size(), 1000u);
  EXPECT_EQ(out.find_first_not_of("lo"), std::string::npos);
  ASSERT_NE(r.d->warnings, nullptr);
  EXPECT_EQ(r.d->warnings->next, nullptr);
}

} // namespace
} // namespace ssmltest
