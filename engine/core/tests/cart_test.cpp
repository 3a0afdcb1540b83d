// CART questions, the per-interpretation feature cache, and duration
// statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart_internal.h"
#include "tavro/core/cart.h"
#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/utterance.h"

namespace {

// Values a test tree uses; released with the fixture.
class Values {
public:
  // Releasing everything kept here makes the tree operands live exactly as long as the fixture.
  ~Values() {
    for (val *v : held_)
      tval_release(v);
  }
  val *keep(val *v) {
    held_.push_back(v);
    return v;
  }
  val *str(const char *s) { return keep(tval_from_string(s)); }
  val *num(int i) { return keep(tval_from_int(i)); }
  val *real(float f) { return keep(tval_from_float(f)); }
  // A list of fresh elements.
  val *list(std::vector<val *> elements) {
    val *l = nullptr;
    // Pairs are built from the last element backwards so the list reads in argument order; only
    // the finished list is kept for release.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
      l = tval_pair(*it, l);
    return keep(l);
  }

private:
  std::vector<val *> held_;
};

// Reset in SetUp, so each test can tell how many times a tree evaluated the "counted" feature.
int g_calls = 0;

val *counted(item *) {
  g_calls++;
  // Always 1, so any "counted IS 1" question in a test tree takes its yes branch.
  return tval_from_int(1);
}

class CartTest : public testing::Test {
protected:
  void SetUp() override {
    u_ = utt_create();
    seg_ = rel_append(utt_relation_add(u_, "Segment"), nullptr);
    // Registered under "counted" so a tree that names "counted" as a feature reaches this
    // function.
    feats_set_ffunc(u_->ffuncs, "counted", counted);
    g_calls = 0;
  }
  void TearDown() override { utt_destroy(u_); }

  // The leaf text of a one-question tree on the feature "f".
  const char *ask(val *feature, std::uint8_t op, val *operand) {
    // A null feature removes "f" so the case sees it absent.
    if (feature != nullptr)
      itm_put_feat(seg_, "f", feature);
    else
      itm_remove_feat(seg_, "f");
    // As the tests use them, a node holds the feature index, the operator, the node to go to when
    // the answer is no, and the operand; yes goes on to the next node, so node 0 leads to leaf 1
    // "yes" or leaf 2 "no".
    cart_node nodes[] = {{0, op, 2, operand}, {0, CART_LEAF, 0, yes_}, {0, CART_LEAF, 0, no_}};
    const char *names[] = {"f"};
    cart tree{nodes, names};
    return tval_to_string(cart_interpret(seg_, &tree));
  }

  // Declared before yes_ and no_ because their initializers call it, and members are built in
  // declaration order.
  Values v_;
  val *yes_ = v_.str("yes");
  val *no_ = v_.str("no");
  utterance *u_ = nullptr;
  item *seg_ = nullptr;
};

TEST_F(CartTest, Operators) {
  struct Case {
    val *feature; // null: absent, read as the text "0"
    std::uint8_t op;
    val *operand;
    const char *answer;
  } cases[] = {
      {tval_from_string("a"), CART_IS, v_.str("a"), "yes"},
      {tval_from_int(1), CART_IS, v_.str("1"), "no"}, // int and text never equal
      {tval_from_int(2), CART_IS, v_.real(2), "no"},  // nor int and float
      {tval_from_int(3), CART_IS, v_.num(3), "yes"},  //
      {nullptr, CART_IS, v_.str("0"), "yes"},         // a missing feature is "0"
      {tval_from_string("b"), CART_IN, v_.list({tval_from_string("a"), tval_from_string("b")}), "yes"},
      {tval_from_string("c"), CART_IN, v_.list({tval_from_string("a"), tval_from_string("b")}), "no"},
      {tval_from_int(1), CART_IN, v_.list({tval_from_int(2), tval_from_int(1)}), "yes"},
      {tval_from_int(3), CART_LESS, v_.real(3.5f), "yes"},
      {tval_from_string("4"), CART_LESS, v_.num(3), "no"},  // text read as a number
      {tval_from_float(2.5f), CART_LESS, v_.num(3), "yes"}, //
      {tval_from_string("10"), CART_GREATER, v_.num(9), "yes"},
      {tval_from_int(9), CART_GREATER, v_.num(9), "no"},     //
      {tval_from_item(nullptr), CART_LESS, v_.num(9), "no"}, // no number: false
      {tval_from_string("u.s.a"), CART_MATCHES, v_.num(0), "yes"},
      {tval_from_string("a"), CART_MATCHES, v_.num(0), "yes"},
      {tval_from_string("u.s."), CART_MATCHES, v_.num(0), "no"}, // ends in a full stop
      {tval_from_string("us"), CART_MATCHES, v_.num(0), "no"},   // two letters in a row
      {tval_from_string("a"), CART_MATCHES, v_.num(1), "no"},    // no pattern 1
  };
  // Counts cases so a failing expectation names the case it came from.
  int i = 0;
  for (const Case &c : cases)
    EXPECT_STREQ(ask(c.feature, c.op, c.operand), c.answer) << "case " << i++;
}

TEST_F(CartTest, FeaturesAreEvaluatedOncePerInterpretation) {
  // Nodes 0 to 2 all ask feature 0 ("counted") and are all true for its value 1, so the walk is 0,
  // 1, 2, 3; a single call across three questions shows the value is cached.
  cart_node nodes[] = {
      {0, CART_IS, 4, v_.num(1)},                   // 0
      {0, CART_LESS, 4, v_.num(5)},                 // 1
      {0, CART_IN, 4, v_.list({tval_from_int(1)})}, // 2
      {1, CART_LEAF, 0, v_.str("cached")},          // 3
      {1, CART_LEAF, 0, v_.str("wrong")},           // 4
  };
  const char *names[] = {"counted", "name"};
  cart tree{nodes, names};
  EXPECT_STREQ(tval_to_string(cart_interpret(seg_, &tree)), "cached");
  EXPECT_EQ(g_calls, 1);
  EXPECT_STREQ(tval_to_string(cart_interpret(seg_, &tree)), "cached");
  EXPECT_EQ(g_calls, 2); // a new cache per call
  // Starting at node 2 still evaluates the feature once with a cache of its own.
  EXPECT_STREQ(tval_to_string(cart_interpret_from(seg_, &tree, 2)), "cached");
  EXPECT_EQ(g_calls, 3);
}

TEST_F(CartTest, LeafAtTheRootEvaluatesNothing) {
  cart_node nodes[] = {{0, CART_LEAF, 0, v_.real(0.25f)}};
  const char *names[] = {"counted"};
  cart tree{nodes, names};
  EXPECT_FLOAT_EQ(tval_to_float(cart_interpret(seg_, &tree)), 0.25f);
  EXPECT_EQ(g_calls, 0);
}

TEST_F(CartTest, DurationStatistics) {
  const dur_stat aa{"aa", 0.1f, 0.02f};
  const dur_stat pau{"pau", 0.2f, 0.05f};
  // The table ends at a null record; an unknown name falls back to the first record, and an empty
  // table gives null.
  const dur_stats stats[] = {{&pau}, {&aa}, {nullptr}};
  EXPECT_EQ(dur_stats_find(stats, "aa"), &aa);
  EXPECT_EQ(dur_stats_find(stats, "zz"), &pau); // unknown: the first record
  const dur_stats empty[] = {{nullptr}};
  EXPECT_EQ(dur_stats_find(empty, "aa"), nullptr);

  cart_node nodes[] = {{0, CART_LEAF, 0, v_.real(1.5f)}};
  const char *names[] = {"name"};
  cart tree{nodes, names};
  itm_put_string(seg_, "name", "aa");
  // The leaf is read as a number of standard deviations from the mean: 1.5 × 0.02 + 0.1 = 0.13
  // seconds for "aa".
  EXPECT_FLOAT_EQ(cart_segment_duration(seg_, &tree, stats), 1.5f * 0.02f + 0.1f);
  itm_put_string(seg_, "name", "zz");
  EXPECT_FLOAT_EQ(cart_segment_duration(seg_, &tree, stats), 1.5f * 0.05f + 0.2f);
}

TEST_F(CartTest, NodePrinter) {
  cart_node nodes[] = {
      {0, CART_IS, 1, v_.str("pau")},
      {1, CART_IN, 2, v_.list({tval_from_string("a"), tval_from_int(2)})},
      {0, 9, 0, v_.num(7)},
  };
  const char *names[] = {"name", "p.name"};
  cart tree{nodes, names};
  testing::internal::CaptureStdout();
  cart_print_node(&tree, 0);
  cart_print_node(&tree, 1);
  cart_print_node(&tree, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "name IS pau\np.name IN (a 2)\nname *9* 7\n");
}

TEST_F(CartTest, CartValuesOwnNothing) {
  cart_node nodes[] = {{0, CART_LEAF, 0, v_.num(1)}};
  const char *names[] = {"name"};
  cart tree{nodes, names};
  // The tree lives on the stack, so releasing the wrapper must leave it alone.
  val *wrapped = tval_from_cart(&tree);
  EXPECT_EQ(tval_as_cart(wrapped), &tree);
  testing::internal::CaptureStderr();
  tval_release(wrapped); // frees nothing of the tree, and says nothing
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Interpreting after the release shows the tree is still intact.
  EXPECT_EQ(tval_to_int(cart_interpret(seg_, &tree)), 1);
}

using CartDeathTest = CartTest;

TEST_F(CartDeathTest, BadQuestionsEndTheProcess) {
  // Each EXPECT_EXIT runs in a child process: a MATCHES question on an int feature and the unknown
  // operator 7 both end it with code 255.
  EXPECT_EXIT(ask(tval_from_int(1), CART_MATCHES, v_.num(0)), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(ask(tval_from_int(1), 7, v_.num(0)), testing::ExitedWithCode(255), "");
}

} // namespace
