// The SDK's SSML conformance corpus spoken by both commands: tavro-speak
// --ssml hands each document whole to the engine, so it speaks the words and
// marks and reports the warnings that tavro-say --ssml does, at the same
// places of the input; and so it does with an XML declaration put before
// each document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tavro/platform/numbers.h"
#include "tavro/speak/input_text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/words.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

const fs::path kCorpus = TAVRO_SSML_CORPUS;

std::vector<std::string> corpusDocuments() {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry &e : fs::directory_iterator(kCorpus, error))
    if (e.path().extension() == ".ssml")
      names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The encoding a session reads the document in ("encoding NAME" among its
// expected rows), UTF-8 by default.
std::string encodingOf(const std::string &name) {
  std::string expected = testsupport::read_file((kCorpus / (name + ".expected")).string());
  std::size_t at = expected.find("\nencoding ");
  if (expected.rfind("encoding ", 0) == 0)
    at = 0;
  else if (at != std::string::npos)
    ++at;
  if (at == std::string::npos)
    return "UTF-8";
  std::size_t end = expected.find('\n', at);
  return expected.substr(at + 9, end - at - 9);
}

// The document with an XML declaration before it, after its byte order
// mark, in its own encoding.
std::string withDeclaration(const std::string &bytes, const std::string &encoding) {
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  bool utf16le = encoding == "UTF-16LE" || bytes.rfind("\xFF\xFE", 0) == 0;
  if (!utf16le) {
    std::size_t mark = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    return bytes.substr(0, mark) + declaration + bytes.substr(mark);
  }
  std::string wide;
  for (char c : declaration)
    wide += std::string{c, '\0'};
  std::size_t mark = bytes.rfind("\xFF\xFE", 0) == 0 ? 2 : 0;
  return bytes.substr(0, mark) + wide + bytes.substr(mark);
}

std::vector<std::string> fields(const std::string &line, std::size_t count) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < count) {
    std::size_t space = line.find(' ', at);
    if (space == std::string::npos)
      break;
    out.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  out.push_back(line.substr(at));
  return out;
}

// What a run spoke and reported, in the input's UTF-16 units: "word OFFSET
// LENGTH" and "sentence OFFSET LENGTH" in order, mark names in order, and
// "OFFSET TEXT" per warning.
struct Spoken {
  int status = -1;
  std::vector<std::string> spans;
  std::vector<std::string> marks;
  std::vector<std::string> warnings;
};

// UTF-16 units of the input before a byte offset of it.
std::size_t unitsBefore(const std::string &bytes, const std::string &encoding, std::uint64_t offset) {
  return speak::decode_input(std::string_view(bytes).substr(0, offset), encoding).size();
}

// tavro-say: "SAMPLE KIND START END [TEXT]" events with byte offsets, and
// "warning CODE at POS line LINE: TEXT".
Spoken saySpoke(const RunResult &r, const std::string &bytes, const std::string &encoding) {
  Spoken s{r.status, {}, {}, {}};
  for (const std::string &l : testsupport::lines(r.err)) {
    if (l.rfind("warning ", 0) == 0) {
      std::size_t at = l.find(" at ");
      std::size_t line = l.find(" line ");
      std::size_t colon = l.find(": ", line);
      std::uint64_t pos = 0;
      EXPECT_TRUE(platform::parse_uint64(l.substr(at + 4, line - at - 4), pos)) << l;
      s.warnings.push_back(std::to_string(unitsBefore(bytes, encoding, pos)) + " " + l.substr(colon + 2));
      continue;
    }
    std::vector<std::string> f = fields(l, 5);
    if (f.size() < 4)
      continue;
    if (f[1] == "mark") {
      s.marks.push_back(f.size() == 5 ? f[4] : "");
    } else if (f[1] == "word" || f[1] == "sentence") {
      std::uint64_t start = 0;
      std::uint64_t end = 0;
      EXPECT_TRUE(platform::parse_uint64(f[2], start) && platform::parse_uint64(f[3], end)) << l;
      std::size_t from = unitsBefore(bytes, encoding, start);
      s.spans.push_back(f[1] + " " + std::to_string(from) + " " +
                        std::to_string(unitsBefore(bytes, encoding, end) - from));
    }
  }
  return s;
}

// tavro-speak: "KIND AUDIO OFFSET LENGTH TEXT", "bookmark AUDIO NUMBER NAME"
// and "tavro-speak: WARNING char-offset:N char-length:1 TEXT".
Spoken speakSpoke(const RunResult &r) {
  Spoken s{r.status, {}, {}, {}};
  const std::string warning = "tavro-speak: WARNING char-offset:";
  for (const std::string &l : testsupport::lines(r.err)) {
    if (l.rfind(warning, 0) == 0) {
      std::size_t end = l.find(' ', warning.size());
      std::size_t text = l.find(' ', end + 1);
      s.warnings.push_back(l.substr(warning.size(), end - warning.size()) + l.substr(text));
      continue;
    }
    std::vector<std::string> f = fields(l, 5);
    if (f[0] == "bookmark" && f.size() >= 4)
      s.marks.push_back(l.substr(f[0].size() + f[1].size() + f[2].size() + 3));
    else if ((f[0] == "word" || f[0] == "sentence") && f.size() >= 4)
      s.spans.push_back(f[0] + " " + f[2] + " " + f[3]);
  }
  return s;
}

void expectSameSpeech(const std::string &path, const std::string &encoding, const std::string &variant) {
  const std::string bytes = testsupport::read_file(path);
  RunResult say =
      testsupport::run_program(TAVRO_SAY, {"--ssml", path, "--encoding", encoding, "--events", "--out", "-"});
  testsupport::RunOptions options;
  options.environment = {{"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY},
                         {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT}};
  RunResult speak = testsupport::run_program(
      TAVRO_SPEAK, {"--ssml", "-f", path, "--encoding", encoding, "--events", "--stdout"}, options);
  Spoken a = saySpoke(say, bytes, encoding);
  Spoken b = speakSpoke(speak);
  const std::string context = variant + "\ntavro-say:\n" + say.err + "\ntavro-speak:\n" + speak.err;
  EXPECT_EQ(b.status, a.status) << context;
  EXPECT_EQ(b.spans, a.spans) << context;
  EXPECT_EQ(b.marks, a.marks) << context;
  EXPECT_EQ(b.warnings, a.warnings) << context;
  // A document that speaks gives audio (its length follows the voice key's
  // pause settings, which only the engine applies).
  if (a.status == 0 && !a.spans.empty()) {
    EXPECT_FALSE(speak.out.empty()) << context;
  }
}

class SsmlCorpusSpoken : public testing::TestWithParam<std::string> {};

TEST_P(SsmlCorpusSpoken, AsTavroSayDoes) {
  const std::string name = GetParam();
  const std::string encoding = encodingOf(name);
  const fs::path document = kCorpus / (name + ".ssml");
  expectSameSpeech(document.string(), encoding, "as it stands");

  // Beside copies of the corpus's clips and lexicons, which it names.
  TempDir dir;
  for (const fs::directory_entry &e : fs::directory_iterator(kCorpus))
    if (e.path().extension() != ".ssml" && e.path().extension() != ".expected")
      fs::copy_file(e.path(), dir.file(e.path().filename().string()));
  const std::string declared = dir.file(name + ".ssml");
  testsupport::write_file(declared, withDeclaration(testsupport::read_file(document.string()), encoding));
  expectSameSpeech(declared, encoding, "with an XML declaration");
}

std::string testName(const testing::TestParamInfo<std::string> &info) {
  std::string n = info.param;
  for (char &c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Documents, SsmlCorpusSpoken, testing::ValuesIn(corpusDocuments()), testName);

TEST(SsmlCorpusSpoken, TheCorpusIsThere) { EXPECT_GT(corpusDocuments().size(), 40u); }

} // namespace
