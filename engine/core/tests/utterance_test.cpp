// Utterances, relations and items: editing, shared contents, relation
// replacement and byte-exact dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core_test_util.h"
#include "tavro/core/utterance.h"

namespace {

using ::testing::ExitedWithCode;

// Puts the text under "name" and hands back the same item, so a creation call can be wrapped and
// its result still linked; chain_text reads this name back.
item *named(item *i, const char *name) {
  itm_put_string(i, "name", name);
  return i;
}

// With nullptr as the share, rel_append gives the new item contents of its own, so each named item
// carries an independent "name".
item *append_named(relation *r, const char *name) { return named(rel_append(r, nullptr), name); }

// "a(b c) d": the names of a chain and its daughters. Checks the links on
// the way: prev/next agree, every daughter finds its parent, a parent finds
// its last daughter, and the relation's tail is the last top-level item.
std::string chain_text(const item *first, const item *parent) {
  std::string s;
  const item *prev = nullptr;
  // The loop keeps the item it has just left in prev, so when it ends prev holds the last sibling
  // of the chain; the tail and last-child checks below compare against it.
  for (const item *i = first; i != nullptr; prev = i, i = i->next) {
    EXPECT_EQ(i->prev, prev);
    EXPECT_EQ(itm_parent(i), parent);
    if (i != first) {
      EXPECT_EQ(i->up, nullptr) << "only a first daughter carries the up link";
    }
    if (!s.empty())
      s += " ";
    // itm_has_feature is checked first because itm_feat_string ends the process on a missing
    // feature (see the death test); an unnamed item shows as "?", e.g. "a(?)".
    s += itm_has_feature(i, "name") ? itm_feat_string(i, "name") : "?";
    // Daughters are rendered by recursion with this item as their expected parent, so a down chain
    // d1, d2 under a gives "a(d1 d2)".
    if (i->down != nullptr)
      s += "(" + chain_text(i->down, i) + ")";
  }
  // Only a top-level chain is checked against the relation's tail, reached through the first
  // item's rel because the function is given no relation.
  if (parent == nullptr && first != nullptr) {
    EXPECT_EQ(first->rel->tail, prev);
  }
  // For a daughter chain, itm_last_child of the parent must be the last sibling walked.
  if (parent != nullptr) {
    EXPECT_EQ(itm_last_child(parent), prev);
  }
  return s;
}

// An empty relation has a null head, so the loop never runs and the text is "", which the last
// editing case expects.
std::string tree_text(const relation *r) { return chain_text(r->head, nullptr); }

// Each case edits a fresh "Word" relation and compares the rendered tree, so the link checks
// inside chain_text run on every shape the edits leave.
TEST(Relation, Editing) {
  struct Case {
    const char *why;
    std::function<void(relation *)> edit;
    const char *tree;
  } cases[] = {
      {"append keeps order",
       [](relation *r) {
         for (const char *n : {"a", "b", "c"})
           append_named(r, n);
       },
       "a b c"},
      {"prepend goes to the front",
       [](relation *r) {
         append_named(r, "a");
         named(rel_prepend(r, nullptr), "x");
       },
       "x a"},
      {"insert after the tail moves the tail",
       [](relation *r) {
         append_named(r, "a");
         // b is the tail when n goes in after it, so the tail must move to n; otherwise the next
         // append would give "a b z n" instead of "a b n z".
         named(itm_insert_after(append_named(r, "b"), nullptr), "n");
         append_named(r, "z");
       },
       "a b n z"},
      {"insert after in the middle",
       [](relation *r) {
         named(itm_insert_after(append_named(r, "a"), nullptr), "n");
         append_named(r, "b");
       },
       "a n b"},
      {"insert before the head moves the head",
       [](relation *r) {
         item *a = append_named(r, "a");
         append_named(r, "b");
         // Inserting before a, the head, must make n the new head, or chain_text's prev check on
         // the first item fails.
         named(itm_insert_before(a, nullptr), "n");
       },
       "n a b"},
      {"unlinking the head, a middle item and the tail",
       [](relation *r) {
         item *a = append_named(r, "a");
         append_named(r, "b");
         item *c = append_named(r, "c");
         append_named(r, "d");
         item *e = append_named(r, "e");
         // Removing a, c and e in this order covers the head, a middle item and the tail; "b d"
         // shows each gap was rejoined.
         itm_unlink_free(a);
         itm_unlink_free(c);
         itm_unlink_free(e);
       },
       "b d"},
      {"daughters in order",
       [](relation *r) {
         item *a = append_named(r, "a");
         for (const char *n : {"d1", "d2", "d3"})
           named(itm_append_daughter(a, nullptr), n);
         append_named(r, "b");
       },
       "a(d1 d2 d3) b"},
      {"unlinking a first daughter makes the second the first",
       [](relation *r) {
         item *a = append_named(r, "a");
         item *d1 = named(itm_append_daughter(a, nullptr), "d1");
         item *d2 = named(itm_append_daughter(a, nullptr), "d2");
         itm_unlink_free(d1);
         // With d1 gone, d2 must take over both a's down link and the up link, since chain_text
         // accepts up only on a first daughter.
         EXPECT_EQ(a->down, d2);
         EXPECT_EQ(d2->up, a);
       },
       "a(d2)"},
      {"insert before a first daughter takes over the up link",
       [](relation *r) {
         item *a = append_named(r, "a");
         item *d1 = named(itm_append_daughter(a, nullptr), "d1");
         named(itm_append_daughter(a, nullptr), "d2");
         item *n = named(itm_insert_before(d1, nullptr), "n");
         EXPECT_EQ(a->down, n);
       },
       "a(n d1 d2)"},
      {"daughters inserted after the last one and unlinked from the end",
       [](relation *r) {
         item *a = append_named(r, "a");
         item *d1 = named(itm_append_daughter(a, nullptr), "d1");
         // itm_insert_after on a daughter makes a sibling under the same parent, not a top-level
         // item, so d2 lands inside a.
         item *d2 = named(itm_insert_after(d1, nullptr), "d2");
         named(itm_insert_before(d2, nullptr), "m");
         named(itm_append_daughter(a, nullptr), "d3");
         // Trace: d1 d2, then d1 m d2, then d1 m d2 d3; freeing the last child leaves d1 m d2, and
         // inserting after the new last child gives d1 m d2 d4.
         itm_unlink_free(itm_last_child(a));
         named(itm_insert_after(itm_last_child(a), nullptr), "d4");
       },
       "a(d1 m d2 d4)"},
      {"unlinking the only daughter leaves none",
       [](relation *r) {
         item *a = append_named(r, "a");
         // The unnamed daughter is freed at once, so it never reaches chain_text's "?" case; a has
         // no children until d is appended.
         itm_unlink_free(itm_append_daughter(a, nullptr));
         EXPECT_EQ(itm_last_child(a), nullptr);
         named(itm_append_daughter(a, nullptr), "d");
       },
       "a(d)"},
      {"unlinking an item frees its daughters",
       [](relation *r) {
         item *a = append_named(r, "a");
         item *d = named(itm_append_daughter(a, nullptr), "d");
         named(itm_append_daughter(d, nullptr), "g");
         append_named(r, "b");
         // Freeing a also frees d and its own daughter g, so only b is left in the relation.
         itm_unlink_free(a);
       },
       "b"},
      {"unlinking every item empties the relation",
       [](relation *r) {
         itm_unlink_free(append_named(r, "a"));
         EXPECT_EQ(r->head, nullptr);
         EXPECT_EQ(r->tail, nullptr);
       },
       ""},
  };
  // Each case gets its own utterance, so items from one case cannot show up in the next;
  // utt_destroy frees the relation with it.
  for (const Case &c : cases) {
    utterance *u = utt_create();
    relation *r = utt_relation_add(u, "Word");
    c.edit(r);
    EXPECT_EQ(tree_text(r), c.tree) << c.why;
    utt_destroy(u);
  }
}

TEST(Relation, Navigation) {
  utterance *u = utt_create();
  relation *r = utt_relation_add(u, "SylStructure");
  item *w = append_named(r, "w");
  item *s[3];
  for (int k = 0; k < 3; ++k)
    s[k] = itm_append_daughter(w, nullptr);
  EXPECT_EQ(itm_parent(s[2]), w);
  EXPECT_EQ(itm_parent(w), nullptr);
  EXPECT_EQ(itm_first_child(w), s[0]);
  EXPECT_EQ(itm_last_child(w), s[2]);
  // itm_nth_child counts from zero: 1 is the second daughter, while 3 (one past the last) and -1
  // both give null.
  EXPECT_EQ(itm_nth_child(w, 1), s[1]);
  EXPECT_EQ(itm_nth_child(w, 3), nullptr);
  EXPECT_EQ(itm_nth_child(w, -1), nullptr);
  EXPECT_EQ(itm_next(s[0]), s[1]);
  EXPECT_EQ(itm_prev(s[1]), s[0]);
  EXPECT_EQ(itm_utterance(s[1]), u);
  EXPECT_EQ(rel_head(r), w);
  // w is the only top-level item, so it is both head and tail; its daughters do not count.
  EXPECT_EQ(rel_tail(r), w);
  // Each navigation function takes a const item and gives null when handed null.
  for (item *(*nav)(const item *) : {itm_next, itm_prev, itm_parent, itm_first_child, itm_last_child})
    EXPECT_EQ(nav(nullptr), nullptr);
  EXPECT_EQ(itm_utterance(nullptr), nullptr);
  EXPECT_EQ(rel_head(nullptr), nullptr);
  // rel_name of null gives the text "NoName" rather than null.
  EXPECT_STREQ(rel_name(nullptr), "NoName");
  EXPECT_STREQ(rel_name(r), "SylStructure");
  utt_destroy(u);
}

TEST(Relation, ItemsOfTwoRelationsShareContents) {
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  relation *words = utt_relation_add(u, "Word");
  item *t = append_named(tokens, "hello");
  // Handing t to rel_append makes the new "Word" item share t's contents instead of getting
  // contents of its own.
  item *w = rel_append(words, t);
  // The shared contents map each relation name to the item in that relation, so each item finds
  // the other through that name.
  EXPECT_EQ(itm_in_relation(w, "Token"), t);
  EXPECT_EQ(itm_in_relation(t, "Word"), w);
  EXPECT_EQ(itm_in_relation(t, "Segment"), nullptr);
  EXPECT_EQ(itm_in_relation(nullptr, "Token"), nullptr);
  // Both items return one and the same feature set, so a feature put through either shows on both.
  EXPECT_EQ(itm_features(w), itm_features(t));
  EXPECT_STREQ(itm_feat_string(w, "name"), "hello");
  EXPECT_EQ(itm_same_contents(t, w), 1);
  EXPECT_EQ(itm_same_contents(t, append_named(tokens, "x")), 0);
  EXPECT_EQ(itm_same_contents(t, nullptr), 0);

  // Sharing an item of the same relation inserts nothing.
  EXPECT_EQ(itm_insert_after(t, t->next), nullptr);
  EXPECT_EQ(itm_insert_before(t, t->next), nullptr);
  EXPECT_EQ(itm_append_daughter(t, t->next), nullptr);
  EXPECT_EQ(tree_text(tokens), "hello x");

  // Deleting "Word" leaves the tokens and their (formerly shared) features.
  val *kept = tval_ref(itm_put_string(w, "kept", "yes"));
  // utt_relation_drop gives 1 when it removed a relation and 0 when the name was not there.
  EXPECT_EQ(utt_relation_drop(u, "Word"), 1);
  EXPECT_EQ(utt_relation_drop(u, "Word"), 0);
  EXPECT_EQ(utt_relation_has(u, "Word"), 0);
  EXPECT_EQ(itm_in_relation(t, "Word"), nullptr);
  EXPECT_STREQ(itm_feat_string(t, "kept"), "yes");
  // Still 2: dropping "Word" freed w but not the contents, which t still holds along with the
  // value.
  EXPECT_EQ(kept->atom.ref_count, 2);

  // The contents go with their last item, releasing their values.
  itm_unlink_free(t);
  EXPECT_EQ(kept->atom.ref_count, 1);
  tval_release(kept);
  utt_destroy(u);
}

TEST(Relation, AttachAndDetachContents) {
  utterance *u = utt_create();
  relation *a = utt_relation_add(u, "A");
  relation *b = utt_relation_add(u, "B");
  item *x = append_named(a, "x");
  item *y = append_named(b, "y");
  itm_attach_contents(y, x); // y leaves its own contents (freed) for x's
  EXPECT_STREQ(itm_feat_string(y, "name"), "x");
  EXPECT_EQ(itm_in_relation(x, "B"), y);
  itm_attach_contents(y, x); // already attached: nothing changes
  EXPECT_EQ(itm_in_relation(x, "B"), y);
  // Detaching leaves y with null contents and removes its "B" entry from x's map; y then has no
  // features at all.
  itm_detach_contents(y);
  EXPECT_EQ(y->contents, nullptr);
  EXPECT_EQ(itm_in_relation(x, "B"), nullptr);
  EXPECT_EQ(itm_feat(y, "name"), nullptr);
  itm_attach_contents(y, nullptr); // fresh contents
  EXPECT_EQ(itm_feat(y, "name"), nullptr);
  // The fresh contents map "B" to y itself.
  EXPECT_EQ(itm_in_relation(y, "B"), y);
  // Contents made by itm_contents_create start with an empty feature set and belong to no item, so
  // the test frees both sets and the block in the utterance heap itself.
  item_contents *loose = itm_contents_create(x);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(feats_count(loose->feats), 0);
  feats_free(loose->feats);
  feats_free(loose->relations);
  heap_free_in(u->heap, loose);
  utt_destroy(u);
}

TEST(Relation, TwoItemsOfOneRelationOnOneContentsAreFreedSafely) {
  // rel_append accepts a share from its own relation; both items then hold
  // the contents, and they go with the last of them, whichever order.
  for (bool newer_first : {true, false}) {
    utterance *u = utt_create();
    relation *r = utt_relation_add(u, "Word");
    item *older = append_named(r, "w");
    item *newer = rel_append(r, older);
    // Both items are in "Word" and the map holds one entry per relation name, so the later
    // rel_append's item is the one found from older.
    EXPECT_EQ(itm_in_relation(older, "Word"), newer);
    itm_unlink_free(newer_first ? newer : older);
    // Whichever item was freed, the other is now the head; its name must still read "w", showing
    // the contents outlived the first free.
    item *left = r->head;
    EXPECT_STREQ(itm_feat_string(left, "name"), "w");
    itm_unlink_free(left);
    utt_destroy(u);
  }
}

TEST(Utterance, RelationReplacementAndLookup) {
  utterance *u = utt_create();
  relation *first = utt_relation_add(u, "Token");
  append_named(first, "old");
  char name[] = "Token";
  // Adding under a name already present replaces the relation: the old one and its item "old" are
  // freed, and the map still holds one entry.
  relation *second = utt_relation_add(u, name);
  name[0] = 'X'; // the map keeps its own copy of the name
  EXPECT_EQ(utt_relation_get(u, "Token"), second);
  EXPECT_EQ(second->head, nullptr) << "the old relation and its items are gone";
  EXPECT_EQ(feats_count(u->relations), 1);
  EXPECT_EQ(utt_relation_has(u, "Token"), 1);
  EXPECT_EQ(utt_relation_has(u, "Word"), 0);

  // After a null set, utt_input_text gives "" rather than ending the process, as it does on an
  // utterance with no input text (see the death test).
  EXPECT_EQ(utt_set_input_text(u, nullptr), 0);
  EXPECT_STREQ(utt_input_text(u), "");
  utt_set_input_text(u, "Hello.");
  EXPECT_STREQ(utt_input_text(u), "Hello.");
  utt_destroy(u);
  // utt_destroy accepts null.
  utt_destroy(nullptr);
}

TEST(Utterance, LivesInItsPrivateHeapAndAsAValue) {
  utterance *u = utt_create();
  ASSERT_NE(u->heap, nullptr);
  relation *r = utt_relation_add(u, "Token");
  item *t = append_named(r, "a");
  // tval_ref makes the count 1; the item's feature set and the utterance's features each add one,
  // giving 3.
  val *shared = tval_ref(tval_from_string("s"));
  itm_put_feat(t, "s", shared);
  feats_put(u->feats, "s", shared);
  EXPECT_EQ(shared->atom.ref_count, 3);
  // Releasing the only holder of the wrapping value destroys the utterance, which lets go of both
  // its holds on shared, leaving 1.
  val *holder = tval_from_utterance(u);
  EXPECT_EQ(tval_as_utterance(holder), u);
  tval_release(holder); // destroys the utterance
  EXPECT_EQ(shared->atom.ref_count, 1);
  tval_release(shared);
}

TEST(Utterance, DestroyReleasesEveryHeldValueOnce) {
  // One counted value held from every kind of place an utterance keeps
  // values: the destroy lets each holder go once, whatever the sharing.
  val *held = tval_ref(tval_from_string("held")); // the test's own reference: count 1
  struct Place {
    const char *why;
    std::function<void(utterance *, val *)> put;
    int holders; // references the place takes
  } places[] = {
      {"an item of one relation",
       [](utterance *u, val *v) { itm_put_feat(append_named(utt_relation_add(u, "A"), "a"), "v", v); }, 1},
      {"contents shared by items of two relations",
       [](utterance *u, val *v) {
         item *a = append_named(utt_relation_add(u, "A"), "a");
         item *b = rel_append(utt_relation_add(u, "B"), a);
         // Appending b as a daughter of a new "C" item shares the contents a third time, yet the
         // value put on b is held once, by the contents.
         itm_append_daughter(rel_append(utt_relation_add(u, "C"), nullptr), b);
         itm_put_feat(b, "v", v);
       },
       1},
      {"daughters two levels down",
       [](utterance *u, val *v) {
         item *top = append_named(utt_relation_add(u, "A"), "top");
         item *mid = itm_append_daughter(top, nullptr);
         itm_put_feat(itm_append_daughter(mid, nullptr), "v", v);
         itm_put_feat(itm_append_daughter(mid, nullptr), "v", v);
         // Each of the three items here has its own contents, so three puts make three holders.
         itm_put_feat(append_named(utt_relation_get(u, "A"), "after"), "v", v);
       },
       3},
      {"a relation's features",
       [](utterance *u, val *v) { feats_put(utt_relation_add(u, "A")->feats, "v", v); }, 1},
      {"the utterance's features and functions",
       [](utterance *u, val *v) {
         feats_put(u->feats, "v", v);
         // The feature functions are a set apart from the features, so putting the value in both
         // counts twice.
         feats_put(u->ffuncs, "v", v);
       },
       2},
      {"a relation replaced before the destroy",
       [](utterance *u, val *v) {
         itm_put_feat(append_named(utt_relation_add(u, "A"), "a"), "v", v);
         // The second add of "A" replaces the first relation, freeing its item and its hold before
         // the destroy, so one holder remains.
         itm_put_feat(append_named(utt_relation_add(u, "A"), "a"), "v", v);
       },
       1},
  };
  for (const Place &p : places) {
    utterance *u = utt_create();
    p.put(u, held);
    // Before the destroy the count is the test's 1 plus the place's holders; after it, 1 again.
    EXPECT_EQ(held->atom.ref_count, 1 + p.holders) << p.why;
    utt_destroy(u);
    EXPECT_EQ(held->atom.ref_count, 1) << p.why;
  }
  tval_release(held);
}

TEST(Utterance, RelationMapsHoldTheItemsOwnValues) {
  // An item's entry in its contents' map is a value of type "item" kept in
  // the item and never counted: attaching, detaching and the destroy never
  // allocate or free it.
  utterance *u = utt_create();
  item *a = append_named(utt_relation_add(u, "A"), "a");
  item *b = rel_append(utt_relation_add(u, "B"), a);
  // contents->relations maps relation names to values standing for the items that share these
  // contents.
  const val *in_a = feats_get(a->contents->relations, "A");
  const val *in_b = feats_get(a->contents->relations, "B");
  ASSERT_NE(in_a, nullptr);
  ASSERT_NE(in_b, nullptr);
  EXPECT_EQ(in_a, &a->self);
  EXPECT_EQ(in_b, &b->self);
  EXPECT_EQ(tval_type(in_b), VAL_ITEM);
  // -1 is the count the static small values carry, which tval_ref and tval_release leave
  // untouched.
  EXPECT_EQ(in_b->atom.ref_count, -1);
  EXPECT_EQ(tval_as_item(in_b), b);
  itm_detach_contents(b);
  EXPECT_EQ(feats_get(a->contents->relations, "B"), nullptr);
  itm_attach_contents(b, a);
  EXPECT_EQ(itm_in_relation(a, "B"), b);
  // Contents made for a new item hold their two sets in their own block;
  // contents made on request keep sets of their own, freed one by one.
  EXPECT_TRUE(a->contents->sets_inline);
  // Inline sets start right after the item_contents struct, so the feature set's address equals
  // a->contents + 1.
  EXPECT_EQ(static_cast<const void *>(a->contents->feats), static_cast<const void *>(a->contents + 1));
  item_contents *loose = itm_contents_create(a);
  EXPECT_FALSE(loose->sets_inline);
  feats_free(loose->feats);
  feats_free(loose->relations);
  heap_free_in(u->heap, loose);
  // A new value under a name the item has keeps its entry; the last item to
  // leave frees the block with the values.
  val *v = tval_ref(tval_from_int(1));
  itm_put_feat(a, "v", v);
  // a and b share contents, so putting 2 under "v" through b replaces v and drops the contents'
  // hold: the count is back to the test's 1.
  itm_put_feat(b, "v", tval_from_int(2));
  EXPECT_EQ(v->atom.ref_count, 1);
  itm_put_feat(a, "v", v);
  // Freeing a leaves the contents to b, so v keeps the hold from the second put on a, and the
  // count stays 2.
  itm_unlink_free(a);
  EXPECT_EQ(v->atom.ref_count, 2);
  // b is the last item on the contents, so its free releases v down to the test's hold.
  itm_unlink_free(b);
  EXPECT_EQ(v->atom.ref_count, 1);
  tval_release(v);
  utt_destroy(u);
}

TEST(Utterance, RememberedLookupsFollowTheSets) {
  utterance *u = utt_create();
  char asked[40]; // one buffer asked with different names
  // Every lookup through feat passes one pointer whose text changes, so each answer has to follow
  // the text, not the address.
  auto feat = [&](const char *name) {
    std::strcpy(asked, name);
    return utt_feat(u, asked);
  };
  EXPECT_EQ(feat("pitch"), nullptr);
  val *pitch = feats_put_float(u->feats, "pitch", 1.5f);
  EXPECT_EQ(feat("pitch"), pitch) << "a put after an answer of none";
  EXPECT_EQ(feat("rate"), nullptr) << "the same buffer, another name";
  val *rate = feats_put_int(u->feats, "rate", 2);
  EXPECT_EQ(feat("rate"), rate);
  EXPECT_EQ(utt_feat(u, "pitch"), pitch) << "another pointer to the same text";
  val *higher = feats_put_float(u->feats, "pitch", 2.5f);
  EXPECT_EQ(feat("pitch"), higher) << "a value replaced";
  feats_remove(u->feats, "rate");
  EXPECT_EQ(feat("rate"), nullptr) << "a name removed";
  std::string long_name(60, 'x');
  val *long_value = feats_put_int(u->feats, long_name.c_str(), 3);
  EXPECT_EQ(utt_feat(u, long_name.c_str()), long_value) << "too long to remember, found all the same";
  // The feature functions are a set of their own.
  EXPECT_EQ(utt_ffunc(u, "pitch"), nullptr);
  val *fn = feats_put_int(u->ffuncs, "pitch", 7);
  EXPECT_EQ(utt_ffunc(u, "pitch"), fn);
  // Putting "pitch" in the feature functions leaves the feature lookup of "pitch" giving higher.
  EXPECT_EQ(feat("pitch"), higher);
  utt_destroy(u);
}

TEST(Utterance, RememberedLookupsTellNamesApartAtEveryLength) {
  // Pairs of names of one length that differ in one byte: in the first or
  // last eight bytes, or only between them (the longest names remembered).
  struct Case {
    const char *a, *b;
  };
  const Case cases[] = {
      {"p", "q"},
      {"abcdefg", "abcdefh"},
      {"abcdefgh", "abcdefgi"},
      {"abcdefgh12345678", "abcdefgh12345679"},
      {"abcdefgh_x_12345678", "abcdefgh_y_12345678"},
      {"abcdefgh_0123456789abcd_2345678", "abcdefgh_0123456789abce_2345678"},
  };
  utterance *u = utt_create();
  char asked[40];
  auto feat = [&](const char *name) {
    std::strcpy(asked, name);
    return utt_feat(u, asked);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a);
    // The two names of a pair must be of equal length, so only the differing byte tells them
    // apart.
    ASSERT_EQ(std::strlen(c.a), std::strlen(c.b));
    val *va = feats_put_int(u->feats, c.a, 1);
    EXPECT_EQ(feat(c.a), va);
    // b must miss before it is put, although a, of the same length and one byte away, was just
    // found through the same buffer.
    EXPECT_EQ(feat(c.b), nullptr) << "same length, one byte apart";
    val *vb = feats_put_int(u->feats, c.b, 2);
    EXPECT_EQ(feat(c.b), vb);
    // a is asked again after b was found, so finding b must not have changed a's answer.
    EXPECT_EQ(feat(c.a), va);
  }
  utt_destroy(u);
}

TEST(Utterance, DumpIsByteExact) {
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  relation *syl = utt_relation_add(u, "SylStructure");
  item *t = append_named(tokens, "a");
  item *w = rel_append(syl, t);
  item *s = itm_append_daughter(w, nullptr);
  itm_put_int(s, "stress", 1);
  // pointer_hex writes an address in the form the dump prints, so the expected text can be built
  // from t, w and s.
  std::string pt = pointer_hex(t), pw = pointer_hex(w), ps = pointer_hex(s);

  // s alone dumps its features, a "---" line, then its relation map, which has only SylStructure
  // because s has contents of its own.
  EXPECT_EQ(capture_output([&](file_ref f) { itm_dump(f, s, ""); }),
            "ITEM " + ps + " {\n\tstress => 1\n\t---\n\tR:SylStructure => [Val item 0x" + ps + "]\n}\n");

  // w shares t's contents, so it shows name a and both relation entries, SylStructure before Token
  // though Token was added first; itm_dump_all adds a daughters block, one tab deeper.
  std::string syl_dump = "ITEM " + pw + " {\n\tname => a\n\t---\n\tR:SylStructure => [Val item 0x" + pw +
                         "]\n\tR:Token => [Val item 0x" + pt + "]\n\tdaughters {\n\t\tITEM " + ps +
                         " {\n\t\t\tstress => 1\n\t\t\t---\n\t\t\tR:SylStructure => [Val item 0x" + ps +
                         "]\n\t\t}\n\t}\n}\n";
  std::string token_dump = "ITEM " + pt + " {\n\tname => a\n\t---\n\tR:SylStructure => [Val item 0x" + pw +
                           "]\n\tR:Token => [Val item 0x" + pt + "]\n}\n";
  EXPECT_EQ(capture_output([&](file_ref f) { itm_dump_all(f, w); }), syl_dump);
  // Each relation gets a header and a blank line; Token's dump has no daughters block because the
  // daughter s belongs to w, not t.
  EXPECT_EQ(capture_output([&](file_ref f) { utt_dump_relations(f, u); }),
            "*** RELATION: SylStructure\n\n" + syl_dump + "\n*** RELATION: Token\n\n" + token_dump);
  utt_destroy(u);
}

TEST(UtteranceDeath, MissingRelationOrFeatureEndsTheProcess) {
  static utterance *u = [] {
    utterance *v = utt_create();
    append_named(utt_relation_add(v, "Token"), "a");
    // A small int goes under "Bad" in the item's relation map, so itm_in_relation finds a value
    // that is not an item.
    feats_put(rel_head(utt_relation_get(v, "Token"))->contents->relations, "Bad", tval_small_int(1));
    return v;
  }();
  static item *t = rel_head(utt_relation_get(u, "Token"));
  // A missing relation, input text or feature each exit with code 255 and print nothing; only the
  // bad "Bad" entry prints the value layer's type message, naming type 1.
  EXPECT_EXIT(utt_relation_get(u, "Word"), ExitedWithCode(255), "^$");
  EXPECT_EXIT(utt_input_text(u), ExitedWithCode(255), "^$");
  EXPECT_EXIT(itm_feat_int(t, "absent"), ExitedWithCode(255), "^$");
  EXPECT_EXIT(itm_feat_float(t, "absent"), ExitedWithCode(255), "^$");
  EXPECT_EXIT(itm_feat_string(t, "absent"), ExitedWithCode(255), "^$");
  EXPECT_EXIT(itm_in_relation(t, "Bad"), ExitedWithCode(255), "VAL: tried to access item in 1 type val\n");
  utt_destroy(u);
}

} // namespace
