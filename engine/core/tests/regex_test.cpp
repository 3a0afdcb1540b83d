// The regular-expression compiler, matcher and source-syntax converter.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tavro/core/heap.h"
#include "tavro/core/regex.h"

namespace {

// Owns one compiled expression and frees it on scope exit. Copying is deleted so that regex_free
// runs exactly once for each regex_compile.
struct Compiled {
  regex *r;
  explicit Compiled(const char *pattern) : r(regex_compile(pattern)) {}
  ~Compiled() { regex_free(r); }
  Compiled(const Compiled &) = delete;
  Compiled &operator=(const Compiled &) = delete;
};

// Returns "<unset>" when either bound of group n is null; otherwise returns the text between start
// and end.
std::string group_text(const regex_match *m, int n) {
  if (m->start[n] == nullptr || m->end[n] == nullptr)
    return "<unset>";
  return std::string(m->start[n], m->end[n]);
}

// The exact compiled bytes of a pattern built from a list, a plus and both anchors.
TEST(RegexCompile, LetterWordProgramIsExact) {
  Compiled c("^[A-Za-z]+$");
  // The expected program is built up in pieces: opening bytes and opcodes, then every byte of the
  // list, then the list terminator and the closing opcodes.
  std::vector<unsigned char> want = {0x9C, REGEX_BRANCH, 0,           68, REGEX_BOL, 0, 3, REGEX_PLUS,
                                     0,    59,           REGEX_ANYOF, 0,  0};
  // A range in a list is stored expanded: each byte from A to Z, then from a to z, in pattern
  // order.
  for (char ch = 'A'; ch <= 'Z'; ch++)
    want.push_back(static_cast<unsigned char>(ch));
  for (char ch = 'a'; ch <= 'z'; ch++)
    want.push_back(static_cast<unsigned char>(ch));
  want.push_back(0);
  std::vector<unsigned char> tail = {REGEX_EOL, 0, 3, REGEX_END, 0, 0};
  want.insert(want.end(), tail.begin(), tail.end());

  // The size is checked first with ASSERT, so the byte comparison only runs on programs of equal
  // length.
  ASSERT_EQ(c.r->program_size, static_cast<int>(want.size()));
  EXPECT_EQ(std::vector<unsigned char>(c.r->program, c.r->program + c.r->program_size), want);
  // Because of "^" and "$" the program is anchored, and it gets no first-character hint and no
  // required text.
  EXPECT_EQ(c.r->anchored, 1);
  EXPECT_EQ(c.r->first_char, 0);
  EXPECT_EQ(c.r->required, nullptr);
  EXPECT_EQ(regex_matches(c.r, "Hello"), 1);
  EXPECT_EQ(regex_matches(c.r, "Hell0"), 0);
  // The plus needs at least one letter, so the empty string fails.
  EXPECT_EQ(regex_matches(c.r, ""), 0);
}

// first_char is set from a literal start. anchored stays 0 without "^".
TEST(RegexCompile, StartHints) {
  {
    Compiled c("abc");
    EXPECT_EQ(c.r->first_char, 'a');
    EXPECT_EQ(c.r->anchored, 0);
    EXPECT_EQ(c.r->required, nullptr); // no leading "*" or "?"
  }
  {
    // The later of two equally long runs is the required text.
    Compiled c("x*abc.def");
    ASSERT_NE(c.r->required, nullptr);
    EXPECT_EQ(std::string(c.r->required, c.r->required_len), "def");
    // Text lacking "def" fails even though "abc" is present.
    EXPECT_EQ(regex_matches(c.r, "xxabcZdef"), 1);
    EXPECT_EQ(regex_matches(c.r, "abcZdeg"), 0);
  }
  {
    Compiled c("a|b"); // two alternatives: no hints
    EXPECT_EQ(c.r->first_char, 0);
    EXPECT_EQ(c.r->anchored, 0);
  }
}

// A null whole means group 0 is not compared for that case.
struct MatchCase {
  const char *pattern;
  const char *text;
  int matches;
  const char *whole; // group 0 when it matches
};

// Every case goes through both regex_match_info and regex_matches, so the two entry points must
// agree on whether the text matches.
TEST(RegexMatch, Table) {
  const MatchCase cases[] = {
      {"abc*", "abccc", 1, "abccc"},     // the star takes only the c
      {"abc*", "ab", 1, "ab"},           //
      {"abc*", "abab", 1, "ab"},         //
      {"\\<is\\>", "is", 1, "is"},       // a word on its own
      {"\\<is\\>", "this", 0, nullptr},  // not inside another word
      {"\\<is\\>", "this is", 1, "is"},  //
      {"\\<is\\>", "isn't", 0, nullptr}, // followed by a letter
      {"\\<is\\>", "is.", 1, "is"},      //
      {"a.c", "xabcx", 1, "abc"},        //
      {"a.c", "ac", 0, nullptr},         //
      {"[^0-9]+", "12ab3", 1, "ab"},     //
      {"[]a]+", "x]a]y", 1, "]a]"},      // "]" first in a list is literal
      {"[a-]+", "-a-", 1, "-a-"},        // "-" before "]" is literal
      {"(ab)+c", "ababc", 1, "ababc"},   // complex plus
      {"(ab)*c", "c", 1, "c"},           // complex star, zero times
      {"(ab)*c", "xababc", 1, "ababc"},  //
      {"a|bc|d", "xxbc", 1, "bc"},       // alternation
      {"a\nb", "b", 1, "b"},             // newline separates branches
      {"^$", "", 1, ""},                 //
      {"x$", "xx", 1, "x"},              //
      {"\\.", "a.b", 1, "."},            // escaped metacharacter
      {"a\\*", "a*", 1, "a*"},           //
      {"a?b", "b", 1, "b"},              //
      {"colou?r", "color colour", 1, "color"},
      {"^([A-Za-z]\\.)*[A-Za-z]$", "u.s.a", 1, "u.s.a"},
      {"^([A-Za-z]\\.)*[A-Za-z]$", "u.s.", 0, nullptr},
      {"^([A-Za-z]\\.)*[A-Za-z]$", "us", 0, nullptr},
      {"^([A-Za-z]\\.)*[A-Za-z]$", "a", 1, "a"},
      {"\xC0-\xD6", "x\xC0-\xD6", 1, "\xC0-\xD6"},
      {"[\xC0-\xD6]+", "a\xC1\xD6z", 1, "\xC1\xD6"}, // Latin-1 bytes in ranges
  };
  for (const MatchCase &c : cases) {
    Compiled re(c.pattern);
    regex_match *m = regex_match_info(re.r, c.text);
    EXPECT_EQ(m != nullptr, c.matches == 1) << c.pattern << " on " << c.text;
    EXPECT_EQ(regex_matches(re.r, c.text), c.matches) << c.pattern << " on " << c.text;
    // Group 0 is compared only when a match was found and an expected text is given.
    if (m != nullptr && c.whole != nullptr) {
      EXPECT_EQ(group_text(m, 0), c.whole) << c.pattern << " on " << c.text;
    }
    heap_free(m);
  }
}

// When "(y)?" is skipped, both of group 1's pointers stay null.
TEST(RegexMatch, OptionalGroupIsUnsetWhenSkipped) {
  Compiled c("x(y)?z");
  regex_match *m = regex_match_info(c.r, "xz");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(group_text(m, 0), "xz");
  EXPECT_EQ(m->start[1], nullptr);
  EXPECT_EQ(m->end[1], nullptr);
  heap_free(m);

  m = regex_match_info(c.r, "xyz");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(group_text(m, 1), "y");
  // Here the match begins at the first character of the text, and bol equals start[0].
  EXPECT_EQ(m->bol, m->start[0]);
  heap_free(m);
}

// "(a|b)+" over "aba" leaves group 1 holding its last repetition, "a". The absent "(d)?" is left
// unset.
TEST(RegexMatch, GroupsRecordTheirLastRepetition) {
  Compiled c("^(a|b)+(c)(d)?$");
  regex_match *m = regex_match_info(c.r, "abac");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(group_text(m, 1), "a");
  EXPECT_EQ(group_text(m, 2), "c");
  EXPECT_EQ(group_text(m, 3), "<unset>");
  heap_free(m);
}

TEST(RegexMatch, NullExpressionGivesNoMatch) {
  EXPECT_EQ(regex_matches(nullptr, "text"), 0);
  EXPECT_EQ(regex_match_info(nullptr, "text"), nullptr);
  regex_free(nullptr);
}

// Nine groups compile and group 9 can be read; the death test below shows that ten groups fail.
TEST(RegexMatch, NineGroupsAreAllowed) {
  Compiled c("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
  regex_match *m = regex_match_info(c.r, "abcdefghi");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(group_text(m, 9), "i");
  heap_free(m);
}

// The reference programs are compiled on the main thread before any worker starts. Each worker
// then compiles all three patterns 200 times and compares every result with the reference bytes.
TEST(RegexMatch, ThreadsCompileAtOnce) {
  // Every thread compiles the same patterns; their programs must agree.
  const char *patterns[] = {"^((0)?[0-9]|1[0-2])(:[0-5][0-9](:[0-5][0-9])?)?[APap](\\.)?[Mm](\\.)?$",
                            "^([A-Za-z]\\.)+[A-Za-z](\\.)?$", "(ab)*c|d+e?"};
  std::vector<std::vector<unsigned char>> reference;
  for (const char *p : patterns) {
    Compiled c(p);
    reference.emplace_back(c.r->program, c.r->program + c.r->program_size);
  }
  // Each thread has its own counter slot, so the workers never write the same int.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // t is captured by value, so each thread keeps its own index while everything else is shared
    // by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; round++) {
        for (std::size_t i = 0; i < std::size(patterns); i++) {
          regex *r = regex_compile(patterns[i]);
          if (std::vector<unsigned char>(r->program, r->program + r->program_size) != reference[i])
            mismatches[t]++;
          regex_free(r);
        }
      }
    });
  }
  for (std::thread &th : threads)
    th.join();
  for (int n : mismatches)
    EXPECT_EQ(n, 0);
}

// reason is a death-test regular expression matched against standard error, which is why its
// metacharacters are escaped.
struct FailCase {
  const char *pattern;
  const char *reason;
};

// Every compile error ends the process with exit code 255 and prints "regexp failure: " followed
// by the reason.
TEST(RegexCompileDeathTest, ErrorsEndTheProcess) {
  const FailCase cases[] = {
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many \\(\\)"},
      {"(a*)*", "\\*\\+ operand could be empty"},
      {"(a", "unmatched \\(\\)"},
      {"a)", "unmatched \\(\\)"},
      {"a**", "nested \\*\\?\\+"},
      {"*a", "\\?\\+\\* follows nothing"},
      {"a|+", "\\?\\+\\* follows nothing"},
      {"[z-a]", "invalid \\[\\] range"},
      {"[abc", "unmatched \\[\\]"},
      {"ab\\", "trailing \\\\"},
  };
  for (const FailCase &c : cases) {
    std::string expect = std::string("regexp failure: ") + c.reason;
    EXPECT_EXIT(regex_compile(c.pattern), testing::ExitedWithCode(255), expect) << c.pattern;
  }
  EXPECT_EXIT(regex_compile(nullptr), testing::ExitedWithCode(255), "regexp failure: NULL argument");
  // The group around 12000 'a's is 12003 characters long. Three doublings give eight copies, 96024
  // characters, which is rejected as too big.
  std::string big(12000, 'a');
  big = "(" + big + ")*";
  for (int i = 0; i < 3; i++)
    big += big;
  EXPECT_EXIT(regex_compile(big.c_str()), testing::ExitedWithCode(255), "regexp failure: regexp too big");
}

// Programs are built by hand through aggregate initialisation, giving each one a program and its
// size of 4 or 10 bytes, so that each runtime check in regex_exec fires separately.
TEST(RegexExecDeathTest, BadArgumentsEndTheProcess) {
  Compiled c("a");
  EXPECT_EXIT(regex_exec(c.r, nullptr), testing::ExitedWithCode(255), "regexp failure: NULL parameter");
  // This program's first byte differs from the 0x9C that every compiled program checked in this
  // file begins with.
  unsigned char bad[] = {0x9B, REGEX_END, 0, 0};
  regex r{0, 0, nullptr, 0, 4, bad};
  EXPECT_EXIT(regex_exec(&r, "a"), testing::ExitedWithCode(255), "regexp failure: corrupted program");
  // The header is right but the opcode is not one the matcher knows.
  unsigned char unknown[] = {0x9C, 0x50, 0, 0};
  regex u{0, 0, nullptr, 0, 4, unknown};
  EXPECT_EXIT(regex_exec(&u, "a"), testing::ExitedWithCode(255), "regexp failure: memory corruption");
  unsigned char open_end[] = {0x9C, REGEX_NOTHING, 0, 0};
  regex o{0, 0, nullptr, 0, 4, open_end};
  EXPECT_EXIT(regex_exec(&o, "a"), testing::ExitedWithCode(255), "regexp failure: corrupted pointers");
  // A star applied to "^" is reported as an internal foulup.
  unsigned char star_any[] = {0x9C, REGEX_STAR, 0, 6, REGEX_BOL, 0, 0, REGEX_END, 0, 0};
  regex s{0, 0, nullptr, 0, 10, star_any};
  EXPECT_EXIT(regex_exec(&s, "a"), testing::ExitedWithCode(255), "regexp failure: internal foulup");
}

// anchor is the flag passed to regex_convert_syntax. engine is the expected converted pattern.
struct ConvertCase {
  const char *source;
  int anchor;
  const char *engine;
};

// In the source syntax, "\(", "\|" and "\)" become the bare operators, and bare parentheses and
// bars become escaped literals. An anchor of 1 adds "^" and "$" only where they are not already
// present.
TEST(RegexConvert, Table) {
  const ConvertCase cases[] = {
      {"a\\(b\\|c\\)", 1, "^a(b|c)$"},
      {"a(b)", 1, "^a\\(b\\)$"},
      {"a|b", 0, "a\\|b"},
      {"\\<the\\>", 0, "\\<the\\>"},
      {"^ab$", 1, "^ab$"},     // already anchored at both ends
      {"", 1, "^$"},           //
      {"[(|)]x", 0, "[(|)]x"}, // lists are copied as they are
      {"[]a]b", 0, "[]a]b"},   // "]" right after "[" stays inside the list
      {"a\\.b", 0, "a\\.b"},   // an escaped "." stays literal
      {"a\\\\b", 0, "a\\\\b"}, // an escaped backslash
      {"a.*b", 0, "a.*b"},     //
      {"a\\", 1, "^a\\$"},     // a lone trailing backslash
      {"x\ny", 0, "x\\\ny"},   // newline is literal in the source syntax
      {"a\\|b", 0, "a|b"},     //
      {"^a\\|b", 1, "^a|b$"},  // begins with "^": no alternation check
      {"a\\$", 1, "^a\\$"},    // ends in "$" (escaped): no anchor added
  };
  for (const ConvertCase &c : cases) {
    char *out = regex_convert_syntax(c.source, c.anchor);
    EXPECT_STREQ(out, c.engine) << c.source;
    heap_free(out);
  }
}

// Only a "\|" outside every "\(...\)" counts. A bare "|" does not count. In the last case, "\\" is
// read as one escaped backslash, so the "|" after it is bare.
TEST(RegexConvert, TopAlternation) {
  EXPECT_EQ(regex_has_top_alternation("a\\|b"), 1);
  EXPECT_EQ(regex_has_top_alternation("\\(a\\|b\\)"), 0);
  EXPECT_EQ(regex_has_top_alternation("\\(a\\)\\|b"), 1);
  EXPECT_EQ(regex_has_top_alternation("a|b"), 0);
  EXPECT_EQ(regex_has_top_alternation("a\\\\|b"), 0); // escaped backslash, then a bare "|"
}

// Through the conversion with anchoring, the pattern must match the whole text, so extra
// characters before or after make it fail.
TEST(RegexConvert, CompileAnchoredMatchesWholeTexts) {
  regex *r = regex_compile_anchored("\\(ab\\|cd\\)x");
  EXPECT_EQ(regex_matches(r, "abx"), 1);
  EXPECT_EQ(regex_matches(r, "cdx"), 1);
  EXPECT_EQ(regex_matches(r, "zabx"), 0);
  EXPECT_EQ(regex_matches(r, "abxy"), 0);
  regex_free(r);
}

// The death-test pattern "^$" expects the exit with nothing printed to standard error.
TEST(RegexConvertDeathTest, AnchoredTopAlternationEndsSilently) {
  EXPECT_EXIT(regex_convert_syntax("a\\|b", 1), testing::ExitedWithCode(255), "^$");
}

} // namespace

namespace {

// Group repetition recurses per repeat and backtracking can explode; both are
// bounded, so hostile text gives "no match" instead of a crash or a hang.
TEST(RegexLimits, HugeInputsGiveNoMatchInsteadOfCrashing) {
  // why is printed when a case fails.
  struct Case {
    const char *pattern;
    std::string text;
    int expected;
    const char *why;
  } cases[] = {
      {"^([A-Za-z]\\.)*$", "a.b.c.", 1, "short dotted text still matches"},
      {"^([A-Za-z]\\.)*$", [] {
         std::string t;
         for (int i = 0; i < 30000; i++)
           t += "a.";
         return t;
       }(), 0, "60000 characters would recurse 30000 times"},
      {"(a|aa)*b", std::string(40, 'a'), 0, "exponential backtracking is cut off"},
  };
  for (const Case &c : cases) {
    Compiled re(c.pattern);
    EXPECT_EQ(regex_matches(re.r, c.text.c_str()), c.expected) << c.why;
  }
}

} // namespace
