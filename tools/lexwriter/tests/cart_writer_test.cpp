// The CART and duration-statistics writer: flattened trees the engine
// interprets, and the trees it refuses.
#include <gtest/gtest.h>

#include <string>

#include "fixture_specs.h"
#include "tavro/core/cart.h"
#include "tavro/core/featpath.h"
#include "tavro/core/utterance.h"
#include "tavro/lexwriter/cart_writer.h"
#include "tavro/lexwriter/writer_error.h"

namespace {

using lexwriter::CartNode;
using lexwriter::CartValue;

// Nodes are laid out in preorder: a question's true branch is the next node, and no_node gives the
// index of its false branch. For example, node 0 has no_node 2, so node 1 is its true leaf.
TEST(CartWriter, TrueBranchFollowsItsNode) {
  lexwriter::CompiledCart c = lexwriter::compile_cart(fixture::cart_tree());
  ASSERT_EQ(c.nodes.size(), 11u);
  EXPECT_EQ(c.features, (std::vector<std::string>{"name", "stress", "word", "p.name"}));
  struct Want {
    int feature, op, no;
  } want[] = {{0, CART_IS, 2},    {0, CART_LEAF, 0}, {0, CART_IN, 6},      {1, CART_GREATER, 5},
              {0, CART_LEAF, 0},  {0, CART_LEAF, 0}, {2, CART_MATCHES, 8}, {0, CART_LEAF, 0},
              {3, CART_LESS, 10}, {0, CART_LEAF, 0}, {0, CART_LEAF, 0}};
  for (std::size_t i = 0; i < c.nodes.size(); i++) {
    EXPECT_EQ(c.nodes[i].feature, want[i].feature) << i;
    EXPECT_EQ(c.nodes[i].op, want[i].op) << i;
    EXPECT_EQ(c.nodes[i].no_node, want[i].no) << i;
  }
}

class CartWriterTree : public testing::Test {
protected:
  void SetUp() override {
    // Each test gets its own utterance with a Segment relation for the items the tree reads.
    u_ = utt_create();
    rel_ = utt_relation_add(u_, "Segment");
  }
  void TearDown() override { utt_destroy(u_); }

  // The tree's answer for a segment after one named prev.
  std::string answer(const char *name, int stress, const char *word, const char *prev) {
    // The previous item is appended first so that the asked segment's "p.name" path reaches it.
    item *p = rel_append(rel_, nullptr);
    itm_put_string(p, "name", prev);
    item *s = rel_append(rel_, nullptr);
    itm_put_string(s, "name", name);
    itm_put_int(s, "stress", stress);
    itm_put_string(s, "word", word);
    // Built ints and floats are labelled with their type so that the test can tell int 2 apart
    // from the string "2". Strings are returned as they are.
    val *v = cart_interpret(s, image_.record());
    std::string out;
    switch (tval_type(v)) {
    case VAL_INT:
      out = "int " + std::to_string(tval_to_int(v));
      break;
    case VAL_FLOAT:
      out = "float " + std::to_string(tval_to_float(v));
      break;
    default:
      out = tval_to_string(v);
    }
    // Both items are removed so that the next call starts from an empty relation.
    itm_unlink_free(s);
    itm_unlink_free(p);
    return out;
  }

  // Compiled from the fixture tree for each test instance, before SetUp runs.
  lexwriter::CartImage image_{lexwriter::compile_cart(fixture::cart_tree())};
  utterance *u_ = nullptr;
  relation *rel_ = nullptr;
};

TEST_F(CartWriterTree, Answers) {
  // Floats are printed by std::to_string with six decimals, for example -0.5 as "float -0.500000".
  EXPECT_EQ(answer("pau", 0, "x", "aa"), "float -0.500000");
  EXPECT_EQ(answer("aa", 1, "x", "aa"), "float 1.250000");
  EXPECT_EQ(answer("iy", 0, "x", "aa"), "float 0.750000");
  EXPECT_EQ(answer("t", 0, "u.s.a", "aa"), "int 2");
  EXPECT_EQ(answer("t", 0, "usa", "1"), "low");
  EXPECT_EQ(answer("t", 0, "usa", "3"), "float 0.000000");
}

TEST(CartWriter, RefusedTrees) {
  CartNode yes = CartNode::leaf(CartValue::of(1));
  CartNode no = CartNode::leaf(CartValue::of(0));
  CartNode one_branch = CartNode::ask("f", CART_IS, CartValue::of(1), yes, no);
  // The branch is removed after construction, since ask always builds two.
  one_branch.branches.pop_back();
  CartNode leaf_with_branch = CartNode::leaf(CartValue::of(1));
  leaf_with_branch.branches.push_back(yes);
  struct Case {
    CartNode tree;
    const char *message;
  } cases[] = {
      {CartNode::ask("f", 5, CartValue::of(1), yes, no), "unknown operator 5"},
      {one_branch, "a question needs two branches"},
      {leaf_with_branch, "a leaf with branches"},
      {CartNode::ask("", CART_IS, CartValue::of(1), yes, no), "a question needs a feature path"},
      {CartNode::ask("f", CART_IN, CartValue::of(1), yes, no), "IN needs a list"},
      {CartNode::ask("f", CART_MATCHES, CartValue::of("x"), yes, no), "MATCHES needs a pattern number"},
      {CartNode::ask("f", CART_LESS, CartValue::of("3"), yes, no), "< and > need a number"},
      {CartNode::ask("f", CART_IN, CartValue::list({CartValue::list({})}), yes, no),
       "a list inside a list, or as a leaf"},
      {CartNode::leaf(CartValue::list({})), "a list inside a list, or as a leaf"},
  };
  // Each tree must be refused with exactly its listed message; acceptance counts as a failure.
  for (const Case &c : cases) {
    try {
      lexwriter::compile_cart(c.tree);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const lexwriter::WriterError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // 257 distinct feature paths.
  CartNode chain = no;
  for (int i = 0; i < 257; i++)
    chain = CartNode::ask("f" + std::to_string(i), CART_IS, CartValue::of(1), yes, chain);
  EXPECT_THROW(lexwriter::compile_cart(chain), lexwriter::WriterError);
}

TEST(DurStatsWriter, ImageAndChecks) {
  lexwriter::DurStatsImage image(fixture::dur_stats());
  const dur_stat *s = dur_stats_find(image.table(), "iy");
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->mean, 0.09f);
  // A phone absent from the table is answered with the "pau" entry.
  EXPECT_STREQ(dur_stats_find(image.table(), "zz")->phone, "pau");
  // The checks refuse an empty table, an empty phone name and a repeated phone.
  EXPECT_THROW(lexwriter::check_dur_stats({}), lexwriter::WriterError);
  EXPECT_THROW(lexwriter::check_dur_stats({{"", 1, 1}}), lexwriter::WriterError);
  EXPECT_THROW(lexwriter::check_dur_stats({{"a", 1, 1}, {"a", 2, 2}}), lexwriter::WriterError);
}

TEST(FloatLiteral, ExactText) {
  // Floats are written as hexadecimal literals, which give the exact float value back. Infinity
  // has no such literal and is refused.
  EXPECT_EQ(lexwriter::float_literal(1.5f), "0x1.8p+0f");
  EXPECT_EQ(lexwriter::float_literal(-0.5f), "-0x1p-1f");
  EXPECT_EQ(lexwriter::float_literal(0.0f), "0x0p+0f");
  EXPECT_THROW(lexwriter::float_literal(1.0f / 0.0f), lexwriter::WriterError);
}

} // namespace
