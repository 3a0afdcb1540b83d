// Feature sets: lookups with defaults, puts and their references, copies,
// printing, sets in private heaps and sets as values.
#include <gtest/gtest.h>

#include <string>

#include "core_test_util.h"
#include "tavro/core/features.h"
#include "tavro/platform/heap.h"

namespace {

using ::testing::ExitedWithCode;

// Absent names, a null set and mistyped numbers all fall back on the default here, but later cases
// show a param lookup still ends the process when the stored value has the wrong kind, such as a
// string asked of an int.
TEST(Features, ParamLookupsFallBackToTheDefault) {
  features *f = feats_create();
  feats_put_string(f, "n", "12");
  feats_put_float(f, "x", 2.5f);
  EXPECT_EQ(feats_param_int(f, "absent", 7), 7);
  EXPECT_EQ(feats_param_int(f, "n", 7), 12) << "a string is read through atoi";
  // A null set is read as empty, so the default comes back, while feats_get_string on a null set
  // ends the process.
  EXPECT_EQ(feats_param_int(nullptr, "n", 7), 7);
  // A stored float read as an int is truncated: 2.5 gives 2.
  EXPECT_EQ(feats_param_int(f, "x", 0), 2);
  EXPECT_FLOAT_EQ(feats_param_float(f, "x", 0.0f), 2.5f);
  EXPECT_FLOAT_EQ(feats_param_float(f, "absent", 1.25f), 1.25f);
  EXPECT_STREQ(feats_param_string(f, "n", "d"), "12");
  EXPECT_STREQ(feats_param_string(f, "absent", "d"), "d");
  val *def = tval_small_int(3);
  // With the name absent, the default pointer itself comes back, not a copy.
  EXPECT_EQ(feats_param_value(f, "absent", def), def);
  EXPECT_EQ(feats_param_value(f, "x", def), feats_get(f, "x"));
  EXPECT_EQ(feats_get_int(f, "n"), 12);
  EXPECT_FLOAT_EQ(feats_get_float(f, "x"), 2.5f);
  EXPECT_STREQ(feats_get_string(f, "n"), "12");
  // Two distinct names give a count of 2.
  EXPECT_EQ(feats_count(f), 2);
  EXPECT_EQ(feats_count(nullptr), 0);
  EXPECT_EQ(feats_has(f, "x"), 1);
  EXPECT_EQ(feats_has(f, "X"), 0) << "names are case-sensitive";
  EXPECT_EQ(feats_has(nullptr, "x"), 0);
  feats_free(f);
  // Freeing a null set is accepted and does nothing.
  feats_free(nullptr);
}

// What a set does to the count of a value put into it, and whether the
// value outlives the set.
TEST(Features, PutTakesOneReference) {
  // A count_in_set of -1 marks a value that is never counted. survives says whether the test still
  // holds a reference once the set is freed.
  struct Case {
    const char *why;
    val *(*make)();
    int count_in_set;
    bool survives;
  } cases[] = {
      {"fresh value passes to the set", [] { return tval_from_int(1); }, 1, false},
      {"shared value gains a holder", [] { return tval_ref(tval_from_int(1)); }, 2, true},
      {"static value is never counted", [] { return tval_small_string(4); }, -1, true},
      {"a list belongs to the set",
       [] { return tval_pair(tval_from_string("a"), tval_pair(tval_from_string("b"), nullptr)); }, 0, false},
  };
  for (const Case &c : cases) {
    features *f = feats_create();
    val *v = c.make();
    feats_put(f, "v", v);
    EXPECT_EQ(feats_get(f, "v"), v) << c.why;
    // The count is checked only for values whose tval_type is nonzero.
    if (tval_type(v) != 0) {
      EXPECT_EQ(v->atom.ref_count, c.count_in_set) << c.why;
    }
    // Storing it again under its own name keeps it and its count.
    feats_put(f, "v", v);
    EXPECT_EQ(feats_get(f, "v"), v) << c.why;
    if (tval_type(v) != 0) {
      EXPECT_EQ(v->atom.ref_count, c.count_in_set) << c.why;
    }
    // Freeing the set frees the values it alone held, so those cases must not be touched
    // afterwards.
    feats_free(f);
    if (!c.survives)
      continue;
    // Static values keep -1. A shared value falls back to 1, the test's own reference.
    if (v->atom.ref_count != -1) {
      EXPECT_EQ(v->atom.ref_count, 1) << c.why;
    }
    tval_release(v);
  }
}

TEST(Features, PutReplacesAndReleasesTheOldValue) {
  features *f = feats_create();
  // feats_put_int returns the stored value, so taking a reference to it brings the count to 2.
  val *first = tval_ref(feats_put_int(f, "a", 1)); // ours and the set's
  EXPECT_EQ(first->atom.ref_count, 2);
  // Replacing a name keeps a single entry rather than adding a second one.
  val *second = feats_put_int(f, "a", 2);
  EXPECT_EQ(feats_count(f), 1);
  EXPECT_EQ(feats_get(f, "a"), second);
  EXPECT_EQ(first->atom.ref_count, 1) << "the set released its reference";
  // This drops the last reference to the replaced value.
  tval_release(first);

  feats_put(f, "a", nullptr);
  EXPECT_EQ(feats_get_int(f, "a"), 2) << "a null value stores nothing";

  // feats_remove returns 1 only when it actually removed an entry.
  EXPECT_EQ(feats_remove(f, "absent"), 0);
  EXPECT_EQ(feats_count(f), 1);
  EXPECT_EQ(feats_remove(f, "a"), 1);
  EXPECT_EQ(feats_count(f), 0);
  EXPECT_EQ(feats_remove(nullptr, "a"), 0);
  feats_free(f);
}

// The print walk starts at the newest name. "a" is replaced rather than re-added, so it still
// prints last.
TEST(Features, NewestEntryComesFirst) {
  features *f = feats_create();
  feats_put_string(f, "a", "1");
  feats_put_string(f, "b", "2");
  feats_put_string(f, "c", "3");
  feats_put_string(f, "a", "4"); // replaced in place, keeps its position
  // capture_output collects what feats_print writes, and feats_print returns 0 when it succeeds.
  EXPECT_EQ(capture_output([&](file_ref out) { EXPECT_EQ(feats_print(out, f), 0); }), "c 3\nb 2\na 4\n");
  feats_free(f);
}

TEST(Features, CopyIntoSharesTheValues) {
  features *source = feats_create();
  features *dest = feats_create();
  val *x1 = feats_put_int(source, "x", 1);
  feats_put_int(dest, "x", 2);
  feats_put_int(dest, "y", 3);
  // The result is the number of source entries copied: here 1. The source's "x" overwrites dest's,
  // and dest's "y" stays.
  EXPECT_EQ(feats_copy_into(source, dest), 1);
  EXPECT_EQ(feats_get(dest, "x"), x1) << "the same value object as the source's";
  // The count of 2 comes from the source and dest each holding x1, since the object itself was
  // shared, not copied.
  EXPECT_EQ(x1->atom.ref_count, 2);
  EXPECT_EQ(feats_get_int(dest, "y"), 3);
  EXPECT_EQ(feats_count(dest), 2);

  // A value stored in two sets survives freeing one of them.
  feats_free(source);
  // Once the source is freed, only dest's reference is left.
  EXPECT_EQ(x1->atom.ref_count, 1);
  EXPECT_EQ(feats_get_int(dest, "x"), 1);
  feats_free(dest);
}

// The source walk yields b and then a. Each new name goes to dest's head, so "a", copied last,
// ends up first.
TEST(Features, CopyIntoAddsNewNamesInReverseOrder) {
  features *source = feats_create();
  feats_put_int(source, "a", 1);
  feats_put_int(source, "b", 2); // source walk: b, a
  features *dest = feats_create();
  EXPECT_EQ(feats_copy_into(source, dest), 2);
  ASSERT_NE(dest->head, nullptr);
  EXPECT_STREQ(dest->head->name, "a");
  EXPECT_EQ(dest->head->name, source->head->next->name) << "names are borrowed, not copied";
  // Copying a set into itself still reports all 2 entries, and its values stay readable.
  EXPECT_EQ(feats_copy_into(dest, dest), 2) << "copying a set into itself changes nothing";
  EXPECT_EQ(feats_get_int(dest, "b"), 2);
  feats_free(dest);
  feats_free(source);
}

TEST(Features, SetInAPrivateHeapKeepsItsEntriesThere) {
  heap_handle heap = heap_private_create(0x20000);
  ASSERT_NE(heap, nullptr);
  features *f = feats_create_in(heap);
  EXPECT_EQ(f->heap, heap);
  // The baseline is taken after the set record exists, so the growth checked below comes from the
  // entries and their values.
  std::size_t empty = platform::private_heap_used(heap);
  feats_put_string(f, "a", "text");
  feats_put_int(f, "b", 1);
  EXPECT_GT(platform::private_heap_used(heap), empty);
  feats_free(f);
  // Usage drops to 0, so freeing the set returns to the private heap everything it took there,
  // including the set record.
  EXPECT_EQ(platform::private_heap_used(heap), 0u);
  heap_private_destroy(heap);
}

TEST(Features, SetAsValueIsFreedWithItsLastRelease) {
  val *shared = tval_ref(tval_from_string("kept")); // ours
  features *inner = feats_create();
  feats_put(inner, "s", shared);
  features *outer = feats_create();
  // The wrapped set becomes a value owned by outer.
  feats_put(outer, "inner", tval_from_features(inner));
  EXPECT_EQ(tval_as_features(feats_get(outer, "inner")), inner);
  // shared is held by the test and by inner.
  EXPECT_EQ(shared->atom.ref_count, 2);
  feats_free(outer); // frees the value, whose delete function frees inner
  // Freeing inner released its hold on shared.
  EXPECT_EQ(shared->atom.ref_count, 1);
  tval_release(shared);
}

TEST(FeaturesDeath, MissingOrMistypedValuesEndTheProcess) {
  // f is static so the captureless lambdas below can reach it, since they must convert to plain
  // function pointers.
  static features *f = [] {
    features *s = feats_create();
    feats_put_int(s, "i", 1);
    // A userdata value stands as a non-numeric, non-string object.
    feats_put(s, "obj", tval_from_userdata(nullptr));
    return s;
  }();
  struct Case {
    const char *why;
    void (*run)();
  } cases[] = {
      {"absent float", [] { feats_get_float(f, "absent"); }},
      {"absent int", [] { feats_get_int(f, "absent"); }},
      {"null set", [] { feats_get_string(nullptr, "i"); }},
      {"string of an int", [] { feats_get_string(f, "i"); }},
      {"param string of an int", [] { feats_param_string(f, "i", "d"); }},
      {"int of an object", [] { feats_param_int(f, "obj", 0); }},
      {"print of a non-string", [] { feats_print(nullptr, f); }},
      {"put into a null set", [] { feats_put(nullptr, "a", tval_small_int(1)); }},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(c.run(), ExitedWithCode(255), "^$") << c.why;
  // The set is freed here in the parent, since the cases ran in child processes.
  feats_free(f);
}

} // namespace
