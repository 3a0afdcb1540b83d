// Text rewrite rules: template expansion, rewriting, splitting, offsets and
// the match limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "otext_helpers.h"
#include "tavro/sdk/rewrite_rules.h"

namespace {

struct Rule {
  pcre2_code *code = nullptr;
  pcre2_match_context *study = nullptr;

  explicit Rule(const char *pattern,
                std::uint32_t options = RULE_PCRE_UTF8 | RULE_PCRE_NO_UTF8_CHECK | RULE_PCRE_UCP) {
    int offset = 0;
    char message[256] = {};
    code = rule_compile(pattern, options, &offset, message, sizeof message);
    EXPECT_NE(code, nullptr) << pattern << ": " << message;
    study = rule_study(code);
  }
  ~Rule() {
    rule_study_free(study);
    pcre2_code_free(code);
  }
  Rule(const Rule &) = delete;
  Rule &operator=(const Rule &) = delete;
};

struct Log {
  std::vector<std::string> messages;
  struct Match {
    std::int64_t start, length;
    std::string replacement;
    bool operator==(const Match &) const = default;
  };
  std::vector<Match> matches;
};

void sink(void *user, const char *message) { static_cast<Log *>(user)->messages.emplace_back(message); }

void observer(void *user, std::int64_t start, std::int64_t length, const char *bytes, std::int64_t n) {
  static_cast<Log *>(user)->matches.push_back({start, length, n > 0 ? std::string(bytes, n) : ""});
}

// The rewritten text (the input when nothing changed) and its ranges.
struct Rewrite {
  std::string text;
  Ranges ranges;
  bool changed;
};

Rewrite rewrite(const Rule &rule, const char *tmpl, const std::string &input, Log *log, int base = 0) {
  OtextPtr src(otext_from_bytes(base, input.data(), static_cast<std::int64_t>(input.size())));
  OtextPtr out(rules_rewrite_text(rule.code, rule.study, tmpl, src.get(), sink, observer, log));
  const OffsetText *t = out != nullptr ? out.get() : src.get();
  return {otext_string(t), otext_ranges(t), out != nullptr};
}

} // namespace

TEST(RewriteRules, TemplateForms) {
  // Pattern "b(c)(d)?" over "abce": the match "bc" at 1..3, group 1 "c".
  Rule rule("b(c)(d)?");
  struct Case {
    const char *tmpl;
    const char *text;
    const char *why;
  } cases[] = {
      {"[\\1]", "a[c]e", "a group"},
      {"\\0\\0", "abcbce", "group 0 is the whole match"},
      {"\\{1}!", "ac!e", "braced group number"},
      {"\\{01}", "ace", "braced number with a leading zero"},
      {"\\x{41}\\x{e9}",
       "aA\xC3\xA9"
       "e",
       "hexadecimal code points"},
      {"\\x{D800}",
       "a\xEF\xBF\xBD"
       "e",
       "a surrogate becomes U+FFFD"},
      {"\\x{110000}",
       "a\xEF\xBF\xBD"
       "e",
       "above U+10FFFF becomes U+FFFD"},
      {"\\x{FFFFFFFFFFFF}",
       "a\xEF\xBF\xBD"
       "e",
       "an overflowing value becomes U+FFFD"},
      {"\\a\\b\\e\\f\\n\\r\\t\\v", "a\a\b\x1B\f\n\r\t\ve", "control characters"},
      {"\\\\\\&", "a\\&e", "backslash and ampersand"},
      {"\\q", "a\\qe", "an unknown escape keeps its backslash"},
      {"x\\", "ax\\e", "a trailing backslash"},
      {"\\{}\\{1", "a\\{}\\{1e", "malformed braced groups"},
      {"\\x{zz}\\x41", "a\\x{zz}\\x41e", "malformed hexadecimal forms"},
      {"", "ae", "an empty template deletes"},
  };
  for (const Case &c : cases) {
    Log log;
    Rewrite r = rewrite(rule, c.tmpl, "abce", &log);
    EXPECT_EQ(r.text, c.text) << c.why;
    EXPECT_TRUE(log.messages.empty()) << c.why;
  }
}

TEST(RewriteRules, MissingGroupsReportAndInsertNothing) {
  Rule rule("b(c)");
  Log log;
  Rewrite r = rewrite(rule, "<\\3\\{12}\\2>", "abc", &log);
  EXPECT_EQ(r.text, "a<>");
  EXPECT_EQ(log.messages,
            (std::vector<std::string>{"Group \\3 does not exist\n", "Group \\12 does not exist\n",
                                      "Group \\2 does not exist\n"}));
  // A group that exists but did not take part inserts nothing, silently.
  Rule optional("b(x)?(c)");
  Log quiet;
  EXPECT_EQ(rewrite(optional, "[\\1\\2]", "abc", &quiet).text, "a[c]");
  EXPECT_TRUE(quiet.messages.empty());
}

TEST(RewriteRules, OffsetsMapBackThroughRewrites) {
  // "Dr. Smith" at offsets 100.. : "Dr." becomes "Doctor" (all six bytes
  // carry the range of "Dr."), the name keeps its own ranges through \1.
  Rule rule("Dr\\. (\\w+)");
  Log log;
  Rewrite r = rewrite(rule, "Doctor \\1", "see Dr. Smith", &log, 100);
  EXPECT_EQ(r.text, "see Doctor Smith");
  Ranges want = concat(concat(byte_ranges(100, 4), repeat_range(104, 113, 7)), byte_ranges(108, 5));
  EXPECT_EQ(r.ranges, want);
  EXPECT_EQ(log.matches, (std::vector<Log::Match>{{4, 9, "Doctor Smith"}}));

  // \x{41} takes the range of its match.
  Rule x("b");
  Log xl;
  Rewrite h = rewrite(x, "\\x{41}", "abc", &xl, 10);
  EXPECT_EQ(h.text, "aAc");
  EXPECT_EQ(h.ranges, (Ranges{{10, 11}, {11, 12}, {12, 13}}));
}

TEST(RewriteRules, EmptyMatchesAdvanceByCharacter) {
  Rule rule("x*");
  Log log;
  // Multi-byte characters are stepped over whole; the text is unchanged.
  Rewrite r = rewrite(rule, "", "a\xC3\xA9\xE2\x82\xAC", &log);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.text, "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(log.matches.size(), 4u); // before each character and at the end
  EXPECT_TRUE(log.messages.empty());

  // Insertions at empty matches map to the point between characters.
  Log ins;
  Rewrite marked = rewrite(rule, "|", "ab", &ins, 50);
  EXPECT_EQ(marked.text, "|a|b|");
  EXPECT_EQ(marked.ranges, (Ranges{{50, 50}, {50, 51}, {51, 51}, {51, 52}, {52, 52}}));

  // A non-empty match followed by an empty one: the insertion after "xx"
  // does not take the range of the bytes dropped before.
  Log mix;
  Rewrite m = rewrite(rule, "-", "xxa", &mix, 0);
  EXPECT_EQ(m.text, "--a-");
  EXPECT_EQ(m.ranges, (Ranges{{0, 2}, {2, 2}, {2, 3}, {3, 3}}));
}

TEST(RewriteRules, CaselessUnicodeMatching) {
  Rule rule("\xC3\xA9t\xC3\xA9", RULE_PCRE_CASELESS | RULE_PCRE_UTF8 | RULE_PCRE_UCP);
  Log log;
  EXPECT_EQ(rewrite(rule, "summer", "\xC3\x89T\xC3\x89!", &log).text, "summer!");
  Rule word("\\w+", RULE_PCRE_UTF8 | RULE_PCRE_UCP);
  EXPECT_EQ(rewrite(word, "w", "\xC3\xA9l\xC3\xA8ve 1", &log).text, "w w");
}

TEST(RewriteRules, HostilePatternsHitTheLimits) {
  // Catastrophic backtracking stops at the match limit; the text is kept.
  Rule rule("(a+)+$");
  Log log;
  std::string input = std::string(40, 'a') + "b";
  Rewrite r = rewrite(rule, "X", input, &log);
  EXPECT_EQ(r.text, input);
  EXPECT_EQ(log.messages, (std::vector<std::string>{"Error matching rule: pcre_exec returned -8\n"}));

  // Deep nesting stops at the depth limit.
  Rule deep("(?:(a)|b)+c");
  Log dl;
  std::string long_input = std::string(100000, 'a') + "c";
  Rewrite d = rewrite(deep, "X", long_input, &dl);
  EXPECT_EQ(d.text, long_input);
  ASSERT_EQ(dl.messages.size(), 1u);
  EXPECT_EQ(dl.messages[0], "Error matching rule: pcre_exec returned -21\n");
}

TEST(RewriteRules, InvalidUtf8InputIsReportedNotMatched) {
  Rule rule("a");
  Log log;
  Rewrite r = rewrite(rule, "b", "xa\xFFz", &log);
  EXPECT_EQ(r.text, "xa\xFFz");
  EXPECT_EQ(log.messages, (std::vector<std::string>{"Error matching rule: pcre_exec returned -10\n"}));
}

TEST(RewriteRules, Split) {
  Rule rule("[0-9]+");
  Log log;
  OtextPtr src(otext_from_bytes(0, "ab 12 cd", 8));
  darray *pieces = rules_split_text(rule.code, rule.study, "<n>", src.get(), sink, observer, &log);
  ASSERT_NE(pieces, nullptr);
  ASSERT_EQ(darray_count(pieces), 3u);
  struct Want {
    const char *text;
    int flag;
    Ranges ranges;
  } want[] = {
      {"ab ", 0, byte_ranges(0, 3)},
      {"<n>", 1, repeat_range(3, 5, 3)},
      {" cd", 0, byte_ranges(5, 3)},
  };
  for (int i = 0; i < 3; ++i) {
    auto *p = darray_get<RuleSplitPiece>(pieces, i);
    EXPECT_EQ(otext_string(p->text), want[i].text);
    EXPECT_EQ(p->flag, want[i].flag);
    EXPECT_EQ(otext_ranges(p->text), want[i].ranges);
  }
  darray_free(pieces);

  // No match: null. An empty expansion adds no piece.
  OtextPtr letters(otext_from_bytes(0, "abc", 3));
  EXPECT_EQ(rules_split_text(rule.code, rule.study, "x", letters.get(), sink, observer, &log), nullptr);
  darray *dropped = rules_split_text(rule.code, rule.study, "", src.get(), sink, observer, &log);
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(darray_count(dropped), 2u);
  darray_free(dropped);

  // Empty matches: the stepped-over characters are copied pieces.
  Rule empty("x*");
  OtextPtr two(otext_from_bytes(0, "ab", 2));
  darray *steps = rules_split_text(empty.code, nullptr, "|", two.get(), sink, observer, &log);
  ASSERT_NE(steps, nullptr);
  std::string joined;
  std::vector<int> flags;
  for (std::uint64_t i = 0; i < darray_count(steps); ++i) {
    auto *p = darray_get<RuleSplitPiece>(steps, static_cast<int>(i));
    joined += otext_string(p->text);
    flags.push_back(p->flag);
  }
  EXPECT_EQ(joined, "|a|b|");
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 1, 0, 1}));
  darray_free(steps);
}

// Split expansions are SSML fragments: text a group copies from the document
// is escaped (each entity keeps the range of its character), the template's
// own markup is not.
TEST(RewriteRules, SplitEscapesCopiedGroups) {
  Rule rule("x(.)y");
  Log log;
  OtextPtr src(otext_from_bytes(10, "x<y", 3));
  darray *pieces =
      rules_split_text(rule.code, rule.study, "<speak>\\1</speak>", src.get(), sink, observer, &log);
  ASSERT_NE(pieces, nullptr);
  ASSERT_EQ(darray_count(pieces), 1u);
  auto *p = darray_get<RuleSplitPiece>(pieces, 0);
  EXPECT_EQ(otext_string(p->text), "<speak>&lt;</speak>");
  Ranges ranges = otext_ranges(p->text);
  ASSERT_EQ(ranges.size(), 19u);
  for (int i = 7; i < 11; ++i)
    EXPECT_EQ(ranges[static_cast<std::size_t>(i)], (std::pair<int, int>{11, 12})) << i;
  darray_free(pieces);
  // A rewrite in place copies the group as it stands.
  EXPECT_EQ(rewrite(rule, "[\\1]", "x<y", &log).text, "[<]");
}

TEST(RewriteRules, OptionsErrorsAndCompileMessages) {
  EXPECT_EQ(rule_map_options(RULE_PCRE_CASELESS | RULE_PCRE_UTF8 | RULE_PCRE_UCP),
            static_cast<std::uint32_t>(PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP));
  EXPECT_EQ(rule_map_options(RULE_PCRE_NO_UTF8_CHECK), static_cast<std::uint32_t>(PCRE2_NO_UTF_CHECK));
  struct Case {
    int pcre2, legacy;
  } cases[] = {
      {PCRE2_ERROR_NOMATCH, -1},    {PCRE2_ERROR_MATCHLIMIT, -8}, {PCRE2_ERROR_DEPTHLIMIT, -21},
      {PCRE2_ERROR_HEAPLIMIT, -8},  {PCRE2_ERROR_UTF8_ERR1, -10}, {PCRE2_ERROR_UTF8_ERR21, -10},
      {PCRE2_ERROR_BADOFFSET, -24}, {PCRE2_ERROR_NOMEMORY, -6},   {PCRE2_ERROR_PARTIAL, -12},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rule_map_match_error(c.pcre2), c.legacy) << c.pcre2;

  int offset = -1;
  char message[128] = {};
  EXPECT_EQ(rule_compile("ab(c", RULE_PCRE_UTF8, &offset, message, sizeof message), nullptr);
  EXPECT_EQ(offset, 4);
  EXPECT_STRNE(message, "");
  // Invalid UTF-8 in a pattern is refused even when the caller asks for no check.
  EXPECT_EQ(rule_compile("a\xFF", RULE_PCRE_UTF8 | RULE_PCRE_NO_UTF8_CHECK, &offset, message, sizeof message),
            nullptr);
}
