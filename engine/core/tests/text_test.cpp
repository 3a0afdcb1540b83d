// String and number helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tavro/core/heap.h"
#include "tavro/core/text.h"

namespace {

std::string take(char *p) {
  std::string s = p != nullptr ? p : "<null>";
  heap_free(p);
  return s;
}

// Each row pairs a parser with its text and suffix; the value is compared only when ok is 1, so a
// failing row's value is never checked (the "1.5s" with "ms" row holds 1.5 but only its 0 return
// counts). The signed parser needs an explicit sign, so "10%" fails; the unsigned one rejects
// "-10%".
TEST(TextParse, FloatsWithUnits) {
  struct Case {
    int (*fn)(const char *, const char *, float *);
    const char *text, *suffix;
    int ok;
    float value;
  } cases[] = {
      {text_parse_signed_float_unit, "+10%", "%", 1, 10.0f},
      {text_parse_signed_float_unit, "10%", "%", 0, 0.0f},
      {text_parse_unsigned_float_unit, "10%", "%", 1, 10.0f},
      {text_parse_unsigned_float_unit, "-10%", "%", 0, 0.0f},
      {text_parse_unsigned_float_unit, "", "", 0, 0.0f},
      {text_parse_float_unit, "1.5s", "s", 1, 1.5f},
      {text_parse_float_unit, "1.5s", "ms", 0, 1.5f},
      {text_parse_float_unit, ".", "", 0, 0.0f},
      {text_parse_float_unit, "5.", "", 1, 5.0f},
      {text_parse_float_unit, ".5", "", 1, 0.5f},
      {text_parse_float_unit, "-0.25", "", 1, -0.25f},
      {text_parse_float_unit, "3 ", "", 0, 3.0f}, // the blank is left over
  };
  for (const Case &c : cases) {
    float out = 0;
    EXPECT_EQ(c.fn(c.text, c.suffix, &out), c.ok) << c.text << " / " << c.suffix;
    if (c.ok) {
      EXPECT_FLOAT_EQ(out, c.value) << c.text;
    }
  }
}

// The German locale writes a comma as the decimal separator, so passing these checks shows the
// parsers and printf_dup always use a point. If the ASSERT fails, setlocale changed nothing and
// the test stops before any reset is needed.
TEST(TextParse, IgnoresTheProcessLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup generates this locale";
  float f = 0;
  EXPECT_EQ(text_parse_float("2.5", &f), 1);
  EXPECT_FLOAT_EQ(f, 2.5f);
  EXPECT_DOUBLE_EQ(text_to_double("0.125"), 0.125);
  EXPECT_EQ(take(text_printf_dup("%.2f", 1.5)), "1.50");
  // The process locale is shared by later tests, so it goes back to "C" here. EXPECT failures do
  // not return early, so this line always runs.
  std::setlocale(LC_ALL, "C");
}

// The parsers take a pointer and an explicit length, so std::string holds the bytes. "FFFFFFFF"
// fills 32 bits and reads back as -1 in an int. "4294967296" is 2^32, one past that range, and is
// rejected.
TEST(TextParse, HexAndDecimal) {
  struct Case {
    int (*fn)(const char *, std::int64_t, int *);
    std::string bytes;
    int ok;
    int value;
  } cases[] = {
      {text_parse_hex_n, "0041", 1, 65},
      {text_parse_hex_n, std::string(40, '0') + "1", 1, 1}, // zeros skipped before the length test
      {text_parse_hex_n, "1G", 0, 0},
      {text_parse_hex_n, "", 0, 0},
      {text_parse_hex_n, "FFFFFFFF", 1, -1},
      {text_parse_dec_n, "4294967296", 0, 0},
      {text_parse_dec_n, "0", 1, 0},
      {text_parse_dec_n, "123", 1, 123},
      {text_parse_dec_n, std::string(33, '1'), 0, 0},
  };
  for (const Case &c : cases) {
    // -7 is a marker value, and out is compared only when the parser reports success.
    int out = -7;
    EXPECT_EQ(c.fn(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), &out), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.bytes;
    }
  }
}

TEST(TextRoman, ValuesWithoutValidityRules) {
  struct Case {
    const char *roman, *decimal;
  } cases[] = {{"MCMXCIV", "1994"}, {"xiv", "14"}, {"IIII", "4"}, {"IL", "51"}, {"", "0"}, {"M-M", "2000"}};
  for (const Case &c : cases)
    EXPECT_EQ(take(roman_to_decimal_text(c.roman)), c.decimal) << c.roman;
}

// rstrip_dup returns null when there is nothing to strip ("abc", ""). Text that is all blanks
// becomes an empty copy. replace_all scans left to right without overlap, so "aaa" gives "ba".
// dup_range clamps a length past the end. Lowering touches only ASCII and leaves the two UTF-8
// bytes as they are. printf_dup cuts its 3000-character result to 1024.
TEST(TextCopies, Variants) {
  EXPECT_EQ(take(text_rstrip_dup("abc \n")), "abc");
  EXPECT_EQ(take(text_rstrip_dup("abc")), "<null>");
  EXPECT_EQ(take(text_rstrip_dup("")), "<null>");
  EXPECT_EQ(take(text_rstrip_dup(" \t")), "");
  EXPECT_EQ(take(text_replace_all_dup("aa", "b", "aaa")), "ba");
  EXPECT_EQ(take(text_replace_all_dup("x", "yz", "axbx")), "ayzbyz");
  EXPECT_EQ(take(text_replace_all_dup("x", "y", nullptr)), "<null>");
  EXPECT_EQ(take(text_dup_range("abcdef", 2, 3)), "cde");
  EXPECT_EQ(take(text_dup_range("abc", 1, 10)), "bc");
  EXPECT_EQ(take(text_dup_before("key=value", "=")), "key");
  EXPECT_EQ(take(text_concat3("a", "bc", "d")), "abcd");
  EXPECT_EQ(take(text_lower_dup("MiXeD\xC3\x84")), "mixed\xC3\x84");
  EXPECT_EQ(take(text_dup(nullptr)), "<null>");
  std::string big(3000, 'q');
  EXPECT_EQ(take(text_printf_dup("%s", big.c_str())).size(), 1024u);
}

// strbuf_append is handed a record whose first field is a heap string. It grows that field in
// place and returns it; the int after it keeps its value 5.
TEST(TextCopies, StrbufAppendGrowsTheFirstField) {
  struct {
    char *text;
    int other;
  } rec{text_dup("ab"), 5};
  EXPECT_STREQ(strbuf_append(&rec, "cd"), "abcd");
  EXPECT_EQ(rec.other, 5);
  heap_free(rec.text);
  EXPECT_EQ(strbuf_append(nullptr, "x"), nullptr);
}

TEST(TextTests, PrefixesSuffixesLists) {
  EXPECT_EQ(text_has_prefix("interpret-as", "interpret"), 1);
  EXPECT_EQ(text_has_prefix("inter", "interpret"), 0);
  EXPECT_EQ(text_has_prefix_nocase("HTTP://x", "http://"), 1);
  EXPECT_EQ(text_has_suffix("file.vox", ".vox"), 1);
  EXPECT_EQ(text_has_suffix("x", ".vox"), 0);
  EXPECT_EQ(text_has_suffix_nocase("FILE.VOX", ".vox"), 1);
  const char *list[] = {"a", "b", nullptr};
  EXPECT_EQ(text_in_list("b", list), 1);
  EXPECT_EQ(text_in_list("c", list), 0);
  // The span is bounded by the length given, so "   " counted over 2 gives 2.
  EXPECT_EQ(text_span_in_set("  \tx", 4, " \t"), 3);
  EXPECT_EQ(text_span_in_set("   ", 2, " "), 2);
  EXPECT_STREQ(text_skip_space(" \r\n x"), "x");
  // '/' | 0x100 still matches '/', so only the low byte of the character is compared.
  EXPECT_STREQ(text_rchr("a/b/c", '/' | 0x100), "/c");
  char t[] = "a-b-c";
  text_replace_char(t, '-', '_');
  EXPECT_STREQ(t, "a_b_c");
}

} // namespace
