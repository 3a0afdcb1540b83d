// The pattern list reader, the generated program data and its agreement with
// the compiler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/core/heap.h"
#include "tavro/core/regex.h"
#include "tavro/lexwriter/regex_source.h"
#include "tavro/lexwriter/writer_error.h"
#include "tavro/testsupport/files.h"
#include "test_patterns.h"

using testsupport::read_file;

namespace {

// Reads patterns.txt, compiles each pattern afresh and checks that every field matches the
// generated program at the same index.
TEST(RegexSource, GeneratedProgramsEqualCompiledOnes) {
  // TAVRO_TEST_SOURCE_DIR supplies the directory of the pattern list.
  std::string path = std::string(TAVRO_TEST_SOURCE_DIR) + "/patterns.txt";
  std::vector<lexwriter::PatternEntry> entries = lexwriter::parse_pattern_list(read_file(path), path);
  // A non-empty generated list keeps the loop from passing with nothing compared.
  ASSERT_GT(test_patterns_count, 0);
  ASSERT_EQ(static_cast<int>(entries.size()), test_patterns_count);
  for (int i = 0; i < test_patterns_count; i++) {
    const regex *stored = test_patterns[i];
    regex *fresh = regex_compile(entries[i].pattern.c_str());
    // ASSERT first, since the comparison below builds each vector from its own size.
    ASSERT_EQ(stored->program_size, fresh->program_size) << entries[i].name;
    EXPECT_EQ(std::vector<unsigned char>(stored->program, stored->program + stored->program_size),
              std::vector<unsigned char>(fresh->program, fresh->program + fresh->program_size))
        << entries[i].name;
    EXPECT_EQ(stored->first_char, fresh->first_char) << entries[i].name;
    EXPECT_EQ(stored->anchored, fresh->anchored) << entries[i].name;
    EXPECT_EQ(stored->required_len, fresh->required_len) << entries[i].name;
    // required points into the program, so it is compared as an offset from the program start,
    // with -1 for null, because the two programs sit at different addresses.
    EXPECT_EQ(
        stored->required == nullptr ? -1 : stored->required - reinterpret_cast<const char *>(stored->program),
        fresh->required == nullptr ? -1 : fresh->required - reinterpret_cast<const char *>(fresh->program))
        << entries[i].name;
    // Only the freshly compiled program is freed.
    regex_free(fresh);
  }
}

// Runs the generated programs directly; regex_matches gives 1 on a match and 0 otherwise.
TEST(RegexSource, StoredProgramsMatch) {
  struct Case {
    const regex *r;
    const char *text;
    int matches;
  } cases[] = {
      {&letters, "Word", 1},
      {&letters, "W0rd", 0},
      {&number, "-1024.5", 1},
      {&number, "007", 0},
      {&dotted, "u.s.a", 1},
      {&dotted, "u.s.", 0},
      {&required, "zzabc-def", 1},
      {&required, "abc-deg", 0},
      {&word, "this is", 1},
      {&brace, "a{2}", 1}, // braces are ordinary characters
      {&comment_close, "aaa/b", 1},
      {&backslash, "a\\", 1},
      {&latin_letters, "caf\xE9", 1},     // Latin-1 e acute
      {&latin_letters, "caf\xC3\xA9", 0}, // the UTF-8 form is not letters here
      {&latin_letters, "\xD7", 0},        // multiplication sign
  };
  for (const Case &c : cases)
    EXPECT_EQ(regex_matches(c.r, c.text), c.matches) << c.text;
}

// Traced: B expands to "({A})z" and then "(x|y)z", so "first" becomes "^(x|y)z$" with the "\r"
// dropped; its line is 5, counting the comment and blank lines.
TEST(PatternList, DefinesEncodingAndComments) {
  std::string text = "# comment\n"
                     "\n"
                     "%define A x|y\n"
                     "%define B ({A})z\n"
                     "first  ^{B}$\r\n"
                     "%encoding latin1\n"
                     "second \xC3\x80-\xC3\xBF\n"
                     "%encoding bytes\n"
                     "third \xC3\x80\n";
  std::vector<lexwriter::PatternEntry> e = lexwriter::parse_pattern_list(text, "list");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].name, "first");
  EXPECT_EQ(e[0].pattern, "^(x|y)z$");
  EXPECT_EQ(e[0].line, 5);
  // Under latin1 the UTF-8 pairs C3 80 and C3 BF become the single bytes C0 and FF.
  EXPECT_EQ(e[1].pattern, "\xC0-\xFF");
  // Under bytes the input bytes pass through unchanged.
  EXPECT_EQ(e[2].pattern, "\xC3\x80");
}

// Every message starts with the source name and the 1-based line number.
TEST(PatternList, ErrorsNameTheLine) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"a x\na y\n", "list:2: duplicate pattern name a"},
      {"9a x\n", "list:1: pattern name is not an identifier"},
      {"a\n", "list:1: pattern missing"},
      {"a {NOPE}\n", "list:1: unknown define {NOPE}"},
      {"%encoding utf16\n", "list:1: unknown encoding (latin1 or bytes)"},
      {"%encoding latin1\na \xE2\x82\xAC\n", "list:2: character outside Latin-1 (or not UTF-8)"},
      {"%define 1 x\n", "list:1: bad define name"},
  };
  // Each text must be refused with exactly its message.
  for (const Case &c : cases) {
    try {
      lexwriter::parse_pattern_list(c.text, "list");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const lexwriter::WriterError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

} // namespace
