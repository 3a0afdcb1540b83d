// Offset-mapped text, the editor, plain-text block decoding and string lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "otext_helpers.h"
#include "tavro/sdk/otext.h"

TEST(Otext, FromBytesGivesEachByteItsOwnRange) {
  // from_bytes gives byte i the range {base + i, base + i + 1}. With base 100 and three bytes, the
  // bounds are 100 and 103.
  OtextPtr t(otext_from_bytes(100, "abc", 3));
  EXPECT_EQ(otext_string(t.get()), "abc");
  EXPECT_EQ(otext_ranges(t.get()), byte_ranges(100, 3));
  EXPECT_EQ(t->lowest_start, 100);
  EXPECT_EQ(t->highest_end, 103);
  EXPECT_EQ(t->capacity, 3);
  // The capacity counts only text bytes; a terminating zero follows them.
  EXPECT_EQ(t->data[3], 0);
}

TEST(Otext, WithRangeCopyAndClear) {
  // Every byte gets the same range {9, 4}, even though its start is larger than its end.
  OtextPtr t(otext_with_range("xy", 2, {9, 4}));
  EXPECT_EQ(otext_ranges(t.get()), repeat_range(9, 4, 2));
  EXPECT_EQ(t->lowest_start, 9);
  EXPECT_EQ(t->highest_end, 9); // the larger of start and end
  EXPECT_EQ(t->capacity, 4);
  OtextPtr c(otext_copy(t.get()));
  EXPECT_EQ(otext_string(c.get()), "xy");
  EXPECT_EQ(otext_ranges(c.get()), otext_ranges(t.get()));
  // Copying null yields null.
  EXPECT_EQ(otext_copy(nullptr), nullptr);
  // clear empties the text and writes a terminating zero, but keeps the bounds.
  otext_clear(t.get());
  EXPECT_EQ(t->length, 0);
  EXPECT_EQ(t->data[0], 0);
  EXPECT_EQ(t->lowest_start, 9);
}

TEST(Otext, AppendsWidenTheBoundsAndGrowByDoubling) {
  OtextPtr t(otext_from_bytes(10, "ab", 2));
  // The bounds widen to the smallest start and the largest end seen: min(10, 3) = 3 and max(12,
  // 30) = 30.
  otext_append(t.get(), "cd", 2, {3, 30});
  EXPECT_EQ(t->capacity, 8); // 2 x (2 + 2)
  EXPECT_EQ(t->lowest_start, 3);
  EXPECT_EQ(t->highest_end, 30);
  // U+20AC is appended as three UTF-8 bytes, each mapped to {40, 41}.
  otext_append_char(t.get(), 0x20AC, {40, 41});
  EXPECT_EQ(otext_string(t.get()), "abcd\xE2\x82\xAC");
  EXPECT_EQ(otext_ranges(t.get()),
            concat(concat(byte_ranges(10, 2), repeat_range(3, 30, 2)), repeat_range(40, 41, 3)));
  OtextPtr u(otext_from_bytes(0, "", 0));
  // Copies bytes 1..2 with their own ranges. u's bounds start from its own base 0, so lowest_start
  // stays 0 although the copied ranges begin at 11.
  otext_append_range(u.get(), t.get(), 1, 2);
  EXPECT_EQ(otext_string(u.get()), "bc");
  EXPECT_EQ(otext_ranges(u.get()), (Ranges{{11, 12}, {3, 30}}));
  EXPECT_EQ(u->lowest_start, 0);
  EXPECT_EQ(u->highest_end, 30);
}

// range_offsets spans n bytes from index; with n = 0 it gives the point before that byte, or the
// end of the text when index is the length.
TEST(Otext, RangeOffsets) {
  OtextPtr t(otext_from_bytes(10, "abcd", 4));
  struct Case {
    std::int64_t index, n;
    int start, end;
    const char *why;
  } cases[] = {
      {1, 2, 11, 13, "bytes 1..2"},
      {0, 0, 10, 10, "the point before byte 0"},
      {2, 0, 12, 12, "the point between bytes 1 and 2"},
      {4, 0, 14, 14, "the point after the last byte"},
  };
  for (const Case &c : cases) {
    OtextRange r = otext_range_offsets(t.get(), c.index, c.n);
    EXPECT_EQ(r.start, c.start) << c.why;
    EXPECT_EQ(r.end, c.end) << c.why;
  }
  OtextPtr empty(otext_from_bytes(5, "", 0));
  // The bounds are set inverted to show that the result puts them in order.
  empty->lowest_start = 9;
  empty->highest_end = 4;
  OtextRange r = otext_range_offsets(empty.get(), 0, 0);
  EXPECT_EQ(r.start, 4); // exchanged
  EXPECT_EQ(r.end, 9);
}

TEST(OtextEditor, ReplacementTakesTheSkippedRange) {
  // "&amp;" at offsets 10..15 becomes "&" with the range {10, 15}.
  OtextPtr src(otext_from_bytes(8, "a &amp; b", 9));
  OtextEditor e;
  otext_editor_init(&e, src.get());
  otext_editor_keep(&e, 2);
  // The output is made only at the first change; until then a keep just advances through the
  // source.
  EXPECT_EQ(e.output, nullptr); // nothing copied before the first change
  otext_editor_skip(&e, 5);
  otext_editor_insert(&e, "&", 1);
  otext_editor_keep(&e, 2);
  OtextPtr out(otext_editor_result(&e));
  EXPECT_EQ(otext_string(out.get()), "a & b");
  EXPECT_EQ(otext_ranges(out.get()), (Ranges{{8, 9}, {9, 10}, {10, 15}, {15, 16}, {16, 17}}));
}

TEST(OtextEditor, InsertionWithoutSkipMapsToThePoint) {
  OtextPtr src(otext_from_bytes(20, "xyz", 3));
  OtextEditor e;
  otext_editor_init(&e, src.get());
  // With nothing skipped, each inserted byte maps to the empty point {20, 20} before the next
  // source byte.
  otext_editor_insert_text(&e, "<<");
  otext_editor_keep(&e, 3);
  OtextPtr out(otext_editor_result(&e));
  EXPECT_EQ(otext_string(out.get()), "<<xyz");
  EXPECT_EQ(otext_ranges(out.get()), concat(repeat_range(20, 20, 2), byte_ranges(20, 3)));
}

TEST(OtextEditor, InsertionIntoEmptySourceTakesTheBounds) {
  OtextPtr src(otext_from_bytes(5, "", 0));
  src->lowest_start = 9;
  src->highest_end = 4;
  OtextEditor e;
  otext_editor_init(&e, src.get());
  // In an empty source the insertion takes the text's bounds, put in order as {4, 9}.
  otext_editor_insert_char(&e, 'q');
  OtextPtr out(otext_editor_result(&e));
  EXPECT_EQ(otext_ranges(out.get()), (Ranges{{4, 9}}));
}

TEST(OtextEditor, LastDroppedLengthStaysUntilTheNextSkip) {
  // Trace: skip drops offsets 0..2, keep maps "c" to {2,3}, "!" maps to {1,3} (the skip's length
  // of 2 back from position 3), and copy takes "ef" with {4,5}, {5,6}.
  OtextPtr src(otext_from_bytes(0, "abcdef", 6));
  OtextEditor e;
  otext_editor_init(&e, src.get());
  otext_editor_skip(&e, 2);        // drops "ab"
  otext_editor_keep(&e, 1);        // keeps "c"
  otext_editor_insert(&e, "!", 1); // maps to the two bytes before the position: "bc"
  otext_editor_copy(&e, 4, 2);     // "ef" with their own ranges
  OtextPtr out(otext_editor_result(&e));
  EXPECT_EQ(otext_string(out.get()), "c!ef");
  EXPECT_EQ(otext_ranges(out.get()), (Ranges{{2, 3}, {1, 3}, {4, 5}, {5, 6}}));
}

TEST(OtextEditor, UnchangedTextGivesNullOrThePrefix) {
  OtextPtr src(otext_from_bytes(0, "hello", 5));
  OtextEditor e;
  otext_editor_init(&e, src.get());
  // Keeping the whole source is no change, so the result is null and the caller keeps the source.
  otext_editor_keep(&e, 5);
  EXPECT_EQ(otext_editor_result(&e), nullptr);

  otext_editor_init(&e, src.get());
  // Keeping only a prefix is a change: the result is "hel" with its own ranges.
  otext_editor_keep(&e, 3);
  OtextPtr prefix(otext_editor_result(&e));
  EXPECT_EQ(otext_string(prefix.get()), "hel");
  EXPECT_EQ(otext_ranges(prefix.get()), byte_ranges(0, 3));
}

namespace {

// One decoded block: its text, the cut returned through the pointer, and the mode as updated by
// the call.
struct Block {
  std::string text;
  std::int64_t cut;
  std::int32_t mode;
};

// The cut starts at -1, so a call that never sets it is visible. The mode is passed by value, and
// the copy the call updated is returned.
Block decode_block(const OffsetText *src, const char *encoding, std::int32_t mode) {
  std::int64_t cut = -1;
  OtextPtr out(text_block_decode(src, encoding, &mode, &cut));
  EXPECT_NE(out, nullptr);
  return {otext_string(out.get()), cut, mode};
}

} // namespace

// In mode 2 a block ends after a blank line: "a b\n\n" is cut at 5 and "c" waits for the next
// call.
TEST(TextBlockDecode, ParagraphEndsAtBlankLine) {
  OtextPtr src(otext_from_bytes(0, "a b\n\nc", 6));
  std::int32_t mode = 2;
  std::int64_t cut = 0;
  OtextPtr first(text_block_decode(src.get(), "UTF-8", &mode, &cut));
  EXPECT_EQ(otext_string(first.get()), "a b\n\n");
  EXPECT_EQ(cut, 5);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(otext_ranges(first.get()), byte_ranges(0, 5));

  // The caller moves the rest into a text of its own, offsets kept.
  OtextPtr rest(otext_from_bytes(0, "", 0));
  // append_range keeps the source's offsets, so the second block maps "c" to {5, 6}, not {0, 1}.
  otext_append_range(rest.get(), src.get(), cut, src->length - cut);
  OtextPtr second(text_block_decode(rest.get(), "UTF-8", &mode, &cut));
  EXPECT_EQ(otext_string(second.get()), "c");
  EXPECT_EQ(otext_ranges(second.get()), (Ranges{{5, 6}}));
  // The cut counts from the start of the text passed in, here rest.
  EXPECT_EQ(cut, 1);
}

TEST(TextBlockDecode, LongFirstLineSwitchesToOneBlockPerLine) {
  struct Case {
    int first_line;
    std::int32_t mode;
    std::int64_t cut;
  } cases[] = {{140, 1, 141}, {139, 2, 139 + 5}};
  for (const Case &c : cases) {
    std::string text = std::string(c.first_line, 'x') + "\nabc\n";
    OtextPtr src(otext_from_bytes(0, text.data(), static_cast<std::int64_t>(text.size())));
    Block b = decode_block(src.get(), "UTF-8", 2);
    EXPECT_EQ(b.mode, c.mode) << c.first_line;
    EXPECT_EQ(b.cut, c.cut) << c.first_line;
    // The text is ASCII, so the block's length equals the cut.
    EXPECT_EQ(static_cast<std::int64_t>(b.text.size()), c.cut) << c.first_line;
  }
  // In mode 1 every line break ends a block.
  OtextPtr src(otext_from_bytes(0, "ab\ncd\n", 6));
  Block b = decode_block(src.get(), "UTF-8", 1);
  EXPECT_EQ(b.text, "ab\n");
  EXPECT_EQ(b.cut, 3);
}

TEST(TextBlockDecode, LongParagraphIsCutAtItsLastLineBreak) {
  // 8001 bytes whose only break is at index 100: the block ends after that break, at 101.
  std::string text = std::string(100, 'a') + "\n" + std::string(7900, 'b');
  OtextPtr src(otext_from_bytes(0, text.data(), static_cast<std::int64_t>(text.size())));
  Block b = decode_block(src.get(), "UTF-8", 2);
  EXPECT_EQ(b.cut, 101);
  EXPECT_EQ(b.text, text.substr(0, 101));

  // 8000 bytes with no break are taken whole.
  std::string whole(8000, 'c');
  OtextPtr src2(otext_from_bytes(0, whole.data(), 8000));
  Block w = decode_block(src2.get(), "UTF-8", 2);
  EXPECT_EQ(w.cut, 8000);
  EXPECT_EQ(w.text.size(), 8000u);
}

TEST(TextBlockDecode, CarriageReturnsAndOtherBreaks) {
  struct Case {
    const char *input;
    const char *block;
    std::int64_t cut;
    const char *why;
  } cases[] = {
      {"a\r\rb", "a\r\r", 3, "two CRs make a blank line; b stays unread"},
      {"a\r\n\r\nb", "a\r\n\r\n", 5, "CR LF pairs count once"},
      {"a\xE2\x80\xA9"
       "b",
       "a\xE2\x80\xA9", 4, "a paragraph separator ends the block"},
      {"a\n \t\nb", "a\n \t\n", 5, "a line of white space is blank"},
      {"a\nb\nc", "a\nb\nc", 5, "single line breaks do not end a paragraph"},
  };
  // Each input is decoded in paragraph mode; "why" says which break rule the case checks.
  for (const Case &c : cases) {
    OtextPtr src(otext_from_bytes(0, c.input, static_cast<std::int64_t>(std::strlen(c.input))));
    Block b = decode_block(src.get(), "UTF-8", 2);
    EXPECT_EQ(b.text, c.block) << c.why;
    EXPECT_EQ(b.cut, c.cut) << c.why;
  }
}

TEST(TextBlockDecode, Utf16WithByteOrderMarkAndOffsets) {
  // A byte-order mark, then "A" and U+00E9 as little-endian UTF-16 units.
  const char bytes[] = "\xFF\xFE"
                       "A\0\xE9\0";
  OtextPtr src(otext_from_bytes(0, bytes, 6));
  std::int32_t mode = 2;
  std::int64_t cut = 0;
  OtextPtr out(text_block_decode(src.get(), "UTF-16", &mode, &cut));
  EXPECT_EQ(otext_string(out.get()), "A\xC3\xA9");
  // The mark yields no output. "A" maps to its unit {2,4}; U+00E9 becomes two UTF-8 bytes, both
  // mapped to its unit {4,6}.
  EXPECT_EQ(otext_ranges(out.get()), (Ranges{{2, 4}, {4, 6}, {4, 6}}));
  EXPECT_EQ(cut, 6);
  // An encoding the decoder does not know gives null.
  EXPECT_EQ(text_block_decode(src.get(), "EBCDIC", &mode, &cut), nullptr);
}

// String lists.

namespace {

struct ListDeleter {
  void operator()(StringList *l) const { strlist_free(l); }
};
using ListPtr = std::unique_ptr<StringList, ListDeleter>;

// Null items are shown as "<null>" so they can be compared with empty strings.
std::vector<std::string> items(const StringList *l) {
  std::vector<std::string> v;
  for (std::int64_t i = 0; i < l->count; ++i)
    v.push_back(l->items[i] != nullptr ? l->items[i] : "<null>");
  return v;
}

} // namespace

TEST(StringList, SplitsAtSeparatorBytes) {
  // Space, tab, CR, LF and the byte A0 all separate words; runs of separators and separators at
  // either end produce no empty items.
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {" a\tb\r\n", {"a", "b"}},
      {"", {}},
      {"x\xA0y", {"x", "y"}},
      {"one", {"one"}},
      {"  two  words  ", {"two", "words"}},
  };
  for (const Case &c : cases) {
    ListPtr l(strlist_new(c.text));
    EXPECT_EQ(items(l.get()), c.words) << c.text;
  }
  EXPECT_STREQ(text_skip_blanks(" \t x y"), "x y");
  // skip_word returns the position of the first blank after the word.
  EXPECT_STREQ(text_skip_word("xy z"), " z");
}

TEST(StringList, GrowthAndEditing) {
  ListPtr l(strlist_alloc());
  std::vector<std::int64_t> capacities;
  // Eleven appends move the capacity through 2, 5, 10 and 17.
  for (int i = 0; i < 11; ++i) {
    strlist_append(l.get(), "w");
    if (capacities.empty() || capacities.back() != l->capacity)
      capacities.push_back(l->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<std::int64_t>{2, 5, 10, 17}));
  strlist_clear(l.get());
  EXPECT_EQ(l->count, 0);
  // clear drops the items but keeps the storage.
  EXPECT_EQ(l->capacity, 17);

  // append_bytes copies only 2 bytes ("ab"). The zero-length append and the null append both store
  // a null item.
  strlist_append_bytes(l.get(), "abc", 2);
  strlist_append_bytes(l.get(), "zzz", 0);
  strlist_append(l.get(), nullptr);
  strlist_append(l.get(), "Last");
  EXPECT_EQ(items(l.get()), (std::vector<std::string>{"ab", "<null>", "<null>", "Last"}));
  EXPECT_EQ(strlist_contains(l.get(), "ab"), 1);
  // contains is case-sensitive; contains_nocase finds "Last" for "last".
  EXPECT_EQ(strlist_contains(l.get(), "last"), 0);
  EXPECT_EQ(strlist_contains_nocase(l.get(), "last"), 1);
  // remove_at(1) removes the first null item and pop removes "Last", leaving "ab" and a null item.
  strlist_remove_at(l.get(), 1);
  strlist_pop(l.get());
  EXPECT_EQ(items(l.get()), (std::vector<std::string>{"ab", "<null>"}));
  strlist_reserve(l.get(), 40);
  EXPECT_EQ(l->capacity, 61);

  ListPtr copy(strlist_copy(l.get()));
  // A copy gets a capacity equal to the item count, 2, not the source's 61.
  EXPECT_EQ(copy->capacity, 2);
  EXPECT_EQ(items(copy.get()), items(l.get()));
  StringList *owned = strlist_new("a b");
  // free_ref frees the list and sets the caller's pointer to null.
  strlist_free_ref(&owned);
  EXPECT_EQ(owned, nullptr);
}

TEST(StringList, CompareAndPrint) {
  // Items are compared one by one, and a list that is a prefix of another is smaller. "b" against
  // "a z" gives 1 because the first item decides before the length does.
  struct Case {
    const char *a, *b;
    int result;
  } cases[] = {
      {"a b", "a b", 0}, {"a", "a b", -1}, {"a b", "a", 1}, {"a c", "a b", 1}, {"", "", 0}, {"b", "a z", 1},
  };
  for (const Case &c : cases) {
    ListPtr a(strlist_new(c.a));
    ListPtr b(strlist_new(c.b));
    EXPECT_EQ(strlist_compare(a.get(), b.get()), c.result) << c.a << " / " << c.b;
  }
  ListPtr l(strlist_new("x y z"));
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The separator goes only between items, with none after the last.
  strlist_print(l.get(), f, ", ");
  std::rewind(f);
  char buf[32] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "x, y, z");
}
