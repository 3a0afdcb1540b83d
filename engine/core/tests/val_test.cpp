// Typed values: ownership, conversions, lists, equality, printing and the
// value-type table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "tavro/core/text.h"
#include "tavro/core/val.h"

namespace {

using ::testing::ExitedWithCode;

// Builds a list of fresh string values, in order.
val *string_list(const std::vector<const char *> &texts) {
  // The list is built from the back, each new pair's tail being the list so far, so the texts keep
  // their order: {"a", "b"} gives (a b).
  val *list = nullptr;
  for (auto it = texts.rbegin(); it != texts.rend(); ++it)
    list = tval_pair(tval_from_string(*it), list);
  return list;
}

TEST(ValTable, TypeNumbersAndNamesAreFixed) {
  struct Row {
    int type;
    const char *name; // null: the row has no name
    bool has_delete;
  } rows[] = {
      {1, "int", false},        {3, "float", false},
      {5, "string", false},     {7, "utterance", true},
      {9, "wave", true},        {11, "track", true},
      {13, "", false},          {15, "uttfunc", true},
      {17, "ffunc", true},      {19, "relation", true},
      {21, "item", true},       {23, "cart", true},
      {25, "phoneset", true},   {27, "lexicon", true},
      {29, "dur_stats", true},  {31, "diphonedb", true},
      {33, "voxdb", true},      {35, "wavesynth", true},
      {37, "audiotag", true},   {39, nullptr, false},
      {41, "userdata", true},   {43, "itemfunc", true},
      {45, "features", true},   {47, "phonefunc", true},
      {49, "xsampafunc", true}, {51, "allwordposfunc", true},
  };
  // One row of the table per odd type number listed here, kValTypeRows in all.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kValTypeRows));
  for (const Row &r : rows) {
    // Type numbers are odd, so the row index is type / 2: type 1 is row 0 and type 51 is row 25.
    const val_type_row &row = val_types[r.type / 2];
    if (r.name == nullptr)
      EXPECT_EQ(row.name, nullptr) << r.type;
    else
      EXPECT_STREQ(row.name, r.name) << r.type;
    EXPECT_EQ(row.free_payload != nullptr, r.has_delete) << r.type;
  }
  // Every payload-less row's delete function can be called and does nothing.
  int payload = 0;
  for (int type : {15, 17, 19, 21, 23, 25, 27, 29, 31, 41, 43, 47, 49, 51})
    val_types[type / 2].free_payload(&payload);
}

TEST(ValCount, ReleaseFreesAtTheReleaseThatFindsZeroOrOne) {
  struct Case {
    const char *why;
    int refs;
    int releases;
    int count_left; // -2: freed by the last release
  } cases[] = {
      {"a fresh value has one owner", 0, 1, -2},
      {"count 1 also means one owner", 1, 1, -2},
      {"two holders: the first release only counts down", 2, 1, 1},
      {"three holders, two releases", 3, 2, 1},
      {"three holders, three releases", 3, 3, -2},
  };
  // Trace of "three holders, two releases": a fresh value has count 0, three refs bring it to 3,
  // two releases leave 1.
  for (const Case &c : cases) {
    val *v = tval_from_string("x");
    for (int i = 0; i < c.refs; ++i)
      EXPECT_EQ(tval_ref(v), v);
    for (int i = 0; i < c.releases; ++i)
      tval_release(v);
    if (c.count_left == -2)
      continue; // the sanitizer build reports a leak or a double free here
    EXPECT_EQ(v->atom.ref_count, c.count_left) << c.why;
    tval_release(v);
  }
}

TEST(ValCount, StaticValuesAreNeverCountedOrFreed) {
  val *s = tval_small_string(7);
  val *i = tval_small_int(7);
  // Repeated refs and releases on the static values leave -1 and never free them, so they still
  // read "7" and 7 after the loop.
  for (int n = 0; n < 5; ++n) {
    tval_ref(s);
    tval_release(s);
    tval_release(i);
    // tval_unref gives the count it leaves, here the unchanged -1.
    EXPECT_EQ(tval_unref(i), -1);
  }
  EXPECT_EQ(s->atom.ref_count, -1);
  EXPECT_STREQ(tval_to_string(s), "7");
  EXPECT_EQ(tval_to_int(i), 7);
}

TEST(ValCount, SmallValuesStopAtNineteen) {
  // Small values stop at 19: any larger number gives the same shared value as 19.
  EXPECT_EQ(tval_small_int(25), tval_small_int(19));
  EXPECT_EQ(tval_to_int(tval_small_int(25)), 19);
  EXPECT_STREQ(tval_to_string(tval_small_string(100)), "19");
  EXPECT_STREQ(tval_to_string(tval_small_string(0)), "0");
  EXPECT_STREQ(tval_to_string(tval_small_string(12)), "12");
}

TEST(ValCount, UnrefNeverFrees) {
  val *fresh = tval_from_int(1);
  EXPECT_EQ(tval_unref(fresh), 0);
  tval_ref(fresh);
  tval_ref(fresh);
  EXPECT_EQ(tval_unref(fresh), 1);
  EXPECT_EQ(tval_unref(fresh), 0);
  // Unref stops at 0 instead of freeing, so the value is still there to put in a pair.
  EXPECT_EQ(tval_unref(fresh), 0);
  // The pair raises fresh from 0 to 1; releasing the pair lets that go and, as a release finding 1
  // frees, frees fresh as well.
  val *pair = tval_pair(fresh, nullptr);
  EXPECT_EQ(tval_unref(pair), 0);
  tval_release(pair);
}

TEST(ValCount, HoldersOnManyThreadsKeepTheCount) {
  // A voice's values are held and let go by the utterances of every thread
  // that speaks with it.
  val *shared = tval_ref(tval_from_string("shared")); // one holder: count 1
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([shared] {
      for (int k = 0; k < 20000; ++k) {
        val *pair = tval_pair(shared, nullptr); // holds it
        tval_release(pair);                     // lets it go
        tval_ref(shared);
        // tval_unref after tval_ref brings the count back without the free a release finding 1
        // could do.
        tval_unref(shared);
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(shared->atom.ref_count, 1);
  tval_release(shared);
}

// Values handed to a list: a fresh value passes to the list, a shared one
// gains a holder, a static one is left alone.
TEST(ValCount, ListsHoldTheirElements) {
  struct Case {
    const char *why;
    val *(*make)();
    int count_in_list; // count while the list holds it
    bool survives;     // still alive after the list is released
  } cases[] = {
      {"fresh value passes to the list", [] { return tval_from_string("a"); }, 1, false},
      {"shared value gains a holder", [] { return tval_ref(tval_from_string("a")); }, 2, true},
      {"static value is not counted", [] { return tval_small_int(3); }, -1, true},
  };
  for (const Case &c : cases) {
    val *v = c.make();
    val *list = tval_pair(v, nullptr);
    // Fresh goes from 0 to 1 in the list, shared from 1 to 2, and static stays at -1.
    EXPECT_EQ(v->atom.ref_count, c.count_in_list) << c.why;
    EXPECT_EQ(tval_head(list), v);
    tval_release(list);
    if (!c.survives)
      continue;
    // After the list's release the shared value is back to the test's single hold, and the static
    // one still at -1.
    EXPECT_EQ(v->atom.ref_count, c.count_in_list == -1 ? -1 : 1) << c.why;
    tval_release(v);
  }
}

TEST(ValCount, ReleasingAListReleasesNestedLists) {
  val *shared = tval_ref(tval_from_int(5)); // count 1: ours
  val *inner = tval_pair(shared, tval_pair(tval_from_string("b"), nullptr));
  val *outer = tval_pair(inner, tval_pair(tval_from_float(1.5f), nullptr));
  // inner's pair took a hold on shared, raising it from 1 to 2; releasing outer releases inner
  // with it and drops it back to 1.
  EXPECT_EQ(shared->atom.ref_count, 2);
  tval_release(outer);
  EXPECT_EQ(shared->atom.ref_count, 1);
  tval_release(shared);
}

TEST(ValCount, SpineReleaseLeavesTheElementsToTheCaller) {
  val *a = tval_from_string("a");
  val *b = tval_from_string("b");
  val *list = tval_pair(a, tval_pair(b, nullptr));
  // Only the pairs are freed: a and b keep the count 1 the pairs gave them, so the test releases
  // each itself.
  tval_release_spine(list);
  EXPECT_EQ(a->atom.ref_count, 1);
  EXPECT_STREQ(tval_to_string(b), "b");
  tval_release(a);
  tval_release(b);
}

TEST(ValCount, LongListsReleaseWithoutDeepRecursion) {
  val *list = nullptr;
  for (int i = 0; i < 200000; ++i)
    list = tval_pair(tval_small_int(static_cast<unsigned>(i % 20)), list);
  EXPECT_EQ(tval_list_length(list), 200000);
  tval_release(list);
}

TEST(ValPair, SetHeadAndTailMoveReferences) {
  val *a = tval_from_string("a");
  val *list = tval_pair(a, nullptr); // a: 1
  val *b = tval_from_string("b");
  // tval_set_head returns the list, takes a hold on b (0 to 1) and drops the list's hold on a from
  // 1 to 0 without freeing it.
  EXPECT_EQ(tval_set_head(list, b), list);
  EXPECT_EQ(b->atom.ref_count, 1);
  EXPECT_EQ(a->atom.ref_count, 0) << "the old head loses the list's reference but is not freed";
  tval_release(a);

  // Setting the same value again keeps it alive and its count unchanged.
  tval_set_head(list, b);
  EXPECT_EQ(b->atom.ref_count, 1);
  EXPECT_STREQ(tval_to_string(tval_head(list)), "b");

  val *rest = tval_pair(tval_from_int(2), nullptr);
  // The list now has two pairs, and its release frees rest with it.
  tval_set_tail(list, rest);
  EXPECT_EQ(tval_list_length(list), 2);
  tval_release(list);
}

TEST(ValList, LengthLastReverseConcat) {
  val *abc = string_list({"a", "b", "c"});
  EXPECT_EQ(tval_list_length(abc), 3);
  EXPECT_EQ(tval_list_length(nullptr), 0);
  EXPECT_STREQ(tval_to_string(tval_head(tval_list_last(abc))), "c");

  // tval_list_reverse returns the new head, the former last pair, so abc must be reassigned.
  abc = tval_list_reverse(abc);
  EXPECT_EQ(capture_output([&](file_ref f) { tval_print(f, abc); }), "(c b a)");
  EXPECT_EQ(tval_list_reverse(nullptr), nullptr);

  val *de = string_list({"d", "e"});
  EXPECT_EQ(tval_list_concat(nullptr, de), de);
  // Concat returns its first list with de joined at its end; a null first list gives the second.
  // Releasing abc then frees de's pairs too.
  EXPECT_EQ(tval_list_concat(abc, de), abc);
  EXPECT_EQ(capture_output([&](file_ref f) { tval_print(f, abc); }), "(c b a d e)");
  tval_release(abc);
}

TEST(ValList, MembershipAndAssociation) {
  val *numbers = string_list({"1", "3"});
  // tval_member_int reads the strings as numbers, so "3" matches 3, while tval_member compares
  // types and an int never matches a string.
  EXPECT_EQ(tval_member_int(3, numbers), 1);
  EXPECT_EQ(tval_member_int(2, numbers), 0);
  EXPECT_EQ(tval_member_string("1", numbers), 1);
  EXPECT_EQ(tval_member_string("2", numbers), 0);
  val *three = tval_from_string("3");
  EXPECT_EQ(tval_member(three, numbers), 1);
  tval_release(three);
  val *int3 = tval_from_int(3);
  EXPECT_EQ(tval_member(int3, numbers), 0) << "an int never equals a string";
  tval_release(int3);
  tval_release(numbers);

  // ((a . 1) (b . 2))
  val *alist = tval_pair(tval_pair(tval_from_string("a"), tval_from_int(1)),
                         tval_pair(tval_pair(tval_from_string("b"), tval_from_int(2)), nullptr));
  // tval_assoc_string gives the whole (b . 2) pair, so the associated value is its tail.
  val *entry = tval_assoc_string("b", alist);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(tval_to_int(tval_tail(entry)), 2);
  EXPECT_EQ(tval_assoc_string("c", alist), nullptr);
  tval_release(alist);
}

TEST(ValConvert, ToIntToFloatToString) {
  struct Case {
    const char *why;
    val *v;
    int as_int;
    float as_float;
  } cases[] = {
      {"string digits", tval_from_string("42"), 42, 42.0f},
      {"string with leading blanks and a tail", tval_from_string("  12abc"), 12, 12.0f},
      {"float truncates toward zero", tval_from_float(2.9f), 2, 2.9f},
      {"negative float truncates toward zero", tval_from_float(-2.9f), -2, -2.9f},
      {"decimal text", tval_from_string("2.5"), 2, 2.5f},
      {"int", tval_from_int(-7), -7, -7.0f},
      {"non-number text", tval_from_string("abc"), 0, 0.0f},
      {"leading zeros", tval_from_string("007"), 7, 7.0f},
      {"nine digits", tval_from_string("123456789"), 123456789, 123456789.0f},
      {"ten digits", tval_from_string("2147483647"), 2147483647, 2147483647.0f},
      {"past the int range", tval_from_string("99999999999"), 2147483647, 99999999999.0f},
      {"digits and a tail", tval_from_string("12abc"), 12, 12.0f},
      {"a sign", tval_from_string("-35"), -35, -35.0f},
      {"empty text", tval_from_string(""), 0, 0.0f},
  };
  // Text is read as a leading number: blanks are skipped, reading stops at the first other byte
  // ("12abc" gives 12), empty or non-number text gives 0, and past the int range the int stops at
  // 2147483647 while the float keeps 99999999999.
  for (const Case &c : cases) {
    EXPECT_EQ(tval_to_int(c.v), c.as_int) << c.why;
    EXPECT_FLOAT_EQ(tval_to_float(c.v), c.as_float) << c.why;
    tval_release(c.v);
  }
  // A null text makes a string value that reads as "".
  val *s = tval_from_string(nullptr);
  EXPECT_STREQ(tval_to_string(s), "");
  tval_release(s);
}

TEST(ValString, TextIsACopyThatLivesWithTheValue) {
  // A made string value holds its own copy of the text, however long, for as
  // long as any holder keeps the value; a text handed to tval_new is a block
  // of its own that the last release frees (the sanitizer build checks both).
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{4000}}) {
    std::string text(n, 'k');
    // Two tval_refs on a fresh value give count 2, two holders.
    val *v = tval_ref(tval_ref(tval_from_string(text.c_str()))); // two holders
    // Overwriting the source text checks that the value kept its own copy, at every length tried.
    text.assign(n, 'z');
    EXPECT_NE(tval_to_string(v), text.c_str());
    EXPECT_EQ(std::string(tval_to_string(v)), std::string(n, 'k')) << n;
    tval_release(v); // one holder left
    // After one release the text is still there through tval_payload too.
    EXPECT_EQ(std::string(static_cast<const char *>(tval_payload(v))), std::string(n, 'k')) << n;
    tval_release(v);
  }
  // tval_new takes text_dup's block as the payload, so releasing the list frees the block with the
  // value.
  val *own = tval_new(VAL_STRING, text_dup("own block"));
  val *list = tval_pair(own, nullptr);
  EXPECT_STREQ(tval_to_string(tval_head(list)), "own block");
  tval_release(list);
}

TEST(ValCompare, EqualityByType) {
  int object = 0;
  struct Case {
    const char *why;
    val *a;
    val *b;
    int equal;
  } cases[] = {
      {"two lists of the same texts", string_list({"x", "y"}), string_list({"x", "y"}), 1},
      {"lists of different length", string_list({"x"}), string_list({"x", "y"}), 0},
      {"int and float differ in type", tval_from_int(2), tval_from_float(2.0f), 0},
      {"ints by number", tval_from_int(2), tval_from_int(2), 1},
      {"strings by bytes", tval_from_string("a"), tval_from_string("b"), 0},
      {"a pair never equals an atom", string_list({"a"}), tval_from_string("a"), 0},
      {"objects by payload", tval_from_userdata(&object), tval_from_userdata(&object), 1},
      {"objects of different types", tval_from_userdata(&object), tval_new(VAL_CART, &object), 0},
      {"null and a value", nullptr, tval_from_int(0), 0},
  };
  // Each case runs in both argument orders, so equality must be symmetric, with null on either
  // side as well.
  for (const Case &c : cases) {
    EXPECT_EQ(tval_equal(c.a, c.b), c.equal) << c.why;
    EXPECT_EQ(tval_equal(c.b, c.a), c.equal) << c.why;
    tval_release(c.a);
    tval_release(c.b);
  }
  EXPECT_EQ(tval_equal(nullptr, nullptr), 1);
}

TEST(ValCompare, LessAndGreaterReadNumbers) {
  val *one = tval_from_int(1);
  val *half = tval_from_float(1.5f);
  val *two = tval_from_string("2");
  // Both compares read values as numbers across types: int 1 < float 1.5 < string "2".
  EXPECT_TRUE(tval_less(one, half));
  EXPECT_FALSE(tval_greater(one, half));
  EXPECT_TRUE(tval_greater(two, half));
  EXPECT_FALSE(tval_less(two, two));
  tval_release(one);
  tval_release(half);
  tval_release(two);
}

TEST(ValPrint, Forms) {
  int object = 0;
  struct Case {
    const char *why;
    val *v;
    std::string text;
  } cases[] = {
      {"empty list", nullptr, "[null]"},
      {"int and text", tval_pair(tval_from_int(1), tval_pair(tval_from_string("a"), nullptr)), "(1 a)"},
      {"float", tval_from_float(1.5f), "1.500000"},
      {"nested list", tval_pair(string_list({"p", "q"}), tval_pair(tval_from_int(3), nullptr)), "((p q) 3)"},
      {"null element", tval_pair(nullptr, nullptr), "([null])"},
      {"object", tval_from_userdata(&object), "[Val userdata 0x" + pointer_hex(&object) + "]"},
  };
  // Floats print with six decimals, null as [null], lists in parentheses, objects as "[Val"
  // followed by the type name and address.
  for (const Case &c : cases) {
    EXPECT_EQ(capture_output([&](file_ref f) { tval_print(f, c.v); }), c.text) << c.why;
    tval_release(c.v);
  }
}

TEST(ValDeath, WrongTypeAccessPrintsTheMessageAndExits) {
  EXPECT_EXIT(tval_as_wave(tval_small_int(1)), ExitedWithCode(255),
              "VAL: tried to access wave in 1 type val\n");
  // Null is reported as type -1.
  EXPECT_EXIT(tval_as_wave(nullptr), ExitedWithCode(255), "VAL: tried to access wave in -1 type val\n");
  EXPECT_EXIT(tval_as_item(tval_small_string(1)), ExitedWithCode(255),
              "VAL: tried to access item in 5 type val\n");
  EXPECT_EXIT(tval_as_string(tval_small_int(1)), ExitedWithCode(255),
              "VAL: tried to access string in 1 type val");
  // A zeroed val reads as type 0, which the message shows.
  static val pair{};
  EXPECT_EXIT(tval_as_ffunc(&pair), ExitedWithCode(255), "VAL: tried to access ffunc in 0 type val");
}

TEST(ValDeath, ConversionAndListMisuseExitSilently) {
  static int object;
  static val wave_value{};
  // A static wave value, count -1, with a payload pointing at a local object, so the conversion
  // meets a non-numeric type.
  wave_value.atom = val_atom{VAL_WAVE, -1, {0}};
  wave_value.atom.v.ptr = &object;
  static val improper{}; // (1 . 2)
  improper.pair.head = tval_small_int(1);
  improper.pair.tail = tval_small_int(2);

  struct Case {
    const char *why;
    void (*run)();
  } cases[] = {
      {"int of a wave", [] { tval_to_int(&wave_value); }},
      {"float of null", [] { tval_to_float(nullptr); }},
      {"string of an int", [] { tval_to_string(tval_small_int(1)); }},
      {"payload of an int", [] { tval_payload(tval_small_int(1)); }},
      {"head of an atom", [] { tval_head(tval_small_int(1)); }},
      {"last of an empty list", [] { tval_list_last(nullptr); }},
      {"length of an improper list", [] { tval_list_length(&improper); }},
      {"print of an improper list", [] { tval_print(nullptr, &improper); }},
      {"member_string over a non-string", [] { tval_member_string("1", &improper); }},
      {"value of an even type", [] { tval_new(4, nullptr); }},
  };
  // Each misuse exits with 255 and prints nothing, unlike the type-access errors above, which
  // print a VAL message.
  for (const Case &c : cases)
    EXPECT_EXIT(c.run(), ExitedWithCode(255), "^$") << c.why;
}

} // namespace
