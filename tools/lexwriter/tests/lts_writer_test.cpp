// The letter-to-sound writer: packed records the engine walks, and the
// trees it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_specs.h"
#include "tavro/core/lts.h"
#include "tavro/lexwriter/lts_writer.h"
#include "tavro/lexwriter/writer_error.h"
#include "tavro/testsupport/val_text.h"

namespace {

using lexwriter::LtsNode;

// Applies the rules to a word and a feature string and returns the phones as one text.
std::string apply(LtsRuleSet *rules, const char *word, const char *feats = "") {
  return testsupport::take_list_text(lts_apply_rules(word, feats, rules));
}

// Traced: each record is six bytes, the window position asked about (255 for a leaf), the letter
// asked or the leaf's phone code, then two two-byte record indexes for the yes and no branch, here
// 2 and 3.
TEST(LtsWriter, RecordLayout) {
  lexwriter::LtsSpec s;
  s.name = "layout";
  s.context_width = 1;
  s.feature_length = 1;
  s.trees['b'] = LtsNode::ask(1, 'e', LtsNode::leaf("b"), LtsNode::leaf("p"));
  lexwriter::CompiledLts c = lexwriter::compile_lts(s);
  // "epsilon" takes phone code 0, and the other phones follow in the order they are met.
  EXPECT_EQ(c.phones, (std::vector<std::string>{"epsilon", "b", "p"}));
  std::vector<unsigned char> want = {
      255, 0,   0, 0, 0, 0, // 0: the tree of letters without one
      1,   'e', 2, 0, 3, 0, // 1: "b": the letter after is "e"?
      255, 1,   0, 0, 0, 0, // 2
      255, 2,   0, 0, 0, 0, // 3
  };
  EXPECT_EQ(c.rules, want);
  // One index per letter 'a' to 'z': 'b' starts at record 1, and 'a', with no tree, at record 0.
  ASSERT_EQ(c.letter_index.size(), 26u);
  EXPECT_EQ(c.letter_index[1], 1);
  EXPECT_EQ(c.letter_index[0], 0);
  EXPECT_TRUE(c.letter_table.empty());
}

TEST(LtsWriter, WrittenRulesApply) {
  lexwriter::LtsImage image(lexwriter::compile_lts(fixture::lts_spec()));
  struct Case {
    const char *word;
    const char *feats;
    const char *phones;
  } cases[] = {
      {"cen", "", "s eh1 n"},    //
      {"can", "", "k ey n"},     // without the feature "a" is "ey0", which loses its "0"
      {"can", "n", "k ae1 n"},   // feature string at window position 4
      {"knit", "", "n ih1"},     // silent word-initial "k"; "t" has no tree
      {"kick", "", "k ih1 k k"}, //
      {"ax", "n", "ae1 k s"},    // a joined pair gives two phones
      {"", "", ""},              //
  };
  // The fixture's word table covers a silent letter, a letter without a tree, a feature test and a
  // leaf giving two phones; the empty word gives no phones.
  for (const Case &c : cases)
    EXPECT_EQ(apply(image.record(), c.word, c.feats), c.phones) << c.word;
}

TEST(LtsWriter, LetterTable) {
  lexwriter::LtsSpec s;
  s.context_width = 1;
  s.letters = {"\xE9", "a"};
  s.trees['\xE9'] = LtsNode::leaf("ey1");
  s.trees['a'] = LtsNode::leaf("aa1");
  lexwriter::CompiledLts c = lexwriter::compile_lts(s);
  // Listed letters get codes from 3 upward in list order, with "" at codes 0 to 2.
  EXPECT_EQ(c.letter_table, (std::vector<std::string>{"", "", "", "\xE9", "a"}));
  lexwriter::LtsImage image(c);
  // "z" is not in the letter list, so it adds no phones.
  EXPECT_EQ(apply(image.record(), "a\xE9z"), "aa1 ey1"); // "z" has no letter code
}

TEST(LtsWriter, RefusedTrees) {
  // Builds a spec with one tree, for the given window sizes and letter.
  auto spec = [](int width, int feats, char letter, LtsNode tree) {
    lexwriter::LtsSpec s;
    s.context_width = width;
    s.feature_length = feats;
    s.trees[letter] = std::move(tree);
    return s;
  };
  // A default node has no phone, and removing one branch of a question leaves a question with a
  // single branch.
  LtsNode bad_leaf;
  LtsNode one_branch = LtsNode::ask(0, 'a', LtsNode::leaf("b"), LtsNode::leaf("c"));
  one_branch.branches.pop_back();
  struct Case {
    lexwriter::LtsSpec spec;
    const char *message;
  } cases[] = {
      {spec(0, 1, 'a', LtsNode::leaf("a")), "context width must be 1 to 9"},
      {spec(10, 1, 'a', LtsNode::leaf("a")), "context width must be 1 to 9"},
      {spec(1, -1, 'a', LtsNode::leaf("a")), "negative feature length"},
      {spec(1, 1, 'A', LtsNode::leaf("a")), "tree for letter 'A' without a letter code"},
      {spec(1, 1, 'a', LtsNode::ask(2, 'x', LtsNode::leaf("a"), LtsNode::leaf("b"))),
       "question on window position 2 of a window of 2"},
      {spec(1, 3, 'a', LtsNode::ask(4, 'x', LtsNode::leaf("a"), LtsNode::leaf("b"))),
       "question on window position 4 of a window of 4"},
      {spec(1, 1, 'a', bad_leaf), "a leaf needs a phone and no branches"},
      {spec(1, 1, 'a', one_branch), "a question needs two branches"},
  };
  // Each spec must be refused with exactly its message.
  for (const Case &c : cases) {
    try {
      lexwriter::compile_lts(c.spec);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const lexwriter::WriterError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  // 257 phones.
  LtsNode chain = LtsNode::leaf("p0");
  // Each question adds a leaf of a new phone, giving p0 to p256 plus "epsilon": 258 names, more
  // than the 256 values a one-byte phone code holds.
  for (int i = 1; i <= 256; i++)
    chain = LtsNode::ask(0, 'x', LtsNode::leaf("p" + std::to_string(i)), chain);
  EXPECT_THROW(lexwriter::compile_lts(spec(1, 1, 'a', chain)), lexwriter::WriterError);
}

// The graph of a tree: every node its own graph node.
int add_tree(lexwriter::LtsGraph &g, const LtsNode &n) {
  lexwriter::LtsGraphNode out;
  out.position = n.position;
  out.value = n.value;
  out.phone = n.phone;
  // A position of 0 or more marks a question; a leaf takes no branches.
  if (n.position >= 0) {
    out.equal = add_tree(g, n.branches[0]);
    out.other = add_tree(g, n.branches[1]);
  }
  g.nodes.push_back(out);
  return static_cast<int>(g.nodes.size()) - 1;
}

lexwriter::LtsGraphNode graph_leaf(const char *phone) {
  lexwriter::LtsGraphNode n;
  n.phone = phone;
  return n;
}

lexwriter::LtsGraphNode graph_ask(int position, char value, int equal, int other) {
  lexwriter::LtsGraphNode n;
  n.position = position;
  n.value = value;
  n.equal = equal;
  n.other = other;
  return n;
}

// Traced: node 3 equals node 0, so node 4 equals node 2; node 5 then asks one question with equal
// branches and is replaced by node 2, so 'a' and 'b' share record 1; node 7 is the only other
// question.
TEST(LtsWriter, GraphWritesEqualNodesOnce) {
  lexwriter::LtsGraph g;
  g.name = "graph";
  g.context_width = 1;
  g.nodes = {
      graph_leaf("k"),         // 0
      graph_leaf("s"),         // 1
      graph_ask(1, 'x', 0, 1), // 2: "k" before x, else "s"
      graph_leaf("k"),         // 3: equal to 0
      graph_ask(1, 'x', 3, 1), // 4: equal to 2
      graph_ask(0, '#', 2, 4), // 5: both ways the same question: left out
      graph_leaf("epsilon"),   // 6
      graph_ask(0, '#', 6, 0), // 7
  };
  g.roots = {{'a', 5}, {'b', 2}, {'c', 7}};
  lexwriter::CompiledLts c = lexwriter::compile_lts_graph(g);
  std::vector<unsigned char> want = {
      255, 0,   0, 0, 0, 0, // 0: "epsilon", shared by letters without a tree and by "c"
      1,   'x', 2, 0, 3, 0, // 1: the tree of "a" and "b"
      255, 1,   0, 0, 0, 0, // 2: "k"
      255, 2,   0, 0, 0, 0, // 3: "s"
      0,   '#', 0, 0, 2, 0, // 4: "c": silent at the start of a word, else "k"
  };
  EXPECT_EQ(c.rules, want);
  EXPECT_EQ(c.phones, (std::vector<std::string>{"epsilon", "k", "s"}));
  // Letter 'a' and 'b' start at record 1, 'c' at record 4, and 'd', with no root, at the shared
  // "epsilon" record 0.
  EXPECT_EQ(c.letter_index[0], 1);
  EXPECT_EQ(c.letter_index[1], 1);
  EXPECT_EQ(c.letter_index[2], 4);
  EXPECT_EQ(c.letter_index[3], 0);
  // lts_graph_records counts the records compile_lts_graph writes: the five six-byte records
  // above.
  EXPECT_EQ(lexwriter::lts_graph_records(g), 5);
  lexwriter::LtsImage image(c);
  // 'a' is followed by "x" and gives "k"; 'x' has no root and adds nothing.
  EXPECT_EQ(apply(image.record(), "ax"), "k");
  // 'a' before 'b' gives "s", 'b' before 'c' gives "s", and 'c' after 'b' is not at the word
  // start, so "k".
  EXPECT_EQ(apply(image.record(), "abc"), "s s k");
  // 'c' at the start of the word is silent, and 'b' before the end gives "s".
  EXPECT_EQ(apply(image.record(), "cb"), "s");
}

// Turns each fixture tree into a graph with one node per tree node, compiles both forms and checks
// they apply alike.
TEST(LtsWriter, GraphOfATreeAppliesAsTheTree) {
  lexwriter::LtsSpec spec = fixture::lts_spec();
  lexwriter::LtsGraph g;
  g.name = spec.name;
  g.context_width = spec.context_width;
  g.feature_length = spec.feature_length;
  for (const auto &[letter, tree] : spec.trees)
    g.roots[letter] = add_tree(g, tree);
  lexwriter::CompiledLts tree_rules = lexwriter::compile_lts(spec);
  lexwriter::CompiledLts graph_rules = lexwriter::compile_lts_graph(g);
  // Merging equal nodes must make the graph's rules shorter than the tree's.
  EXPECT_LT(graph_rules.rules.size(), tree_rules.rules.size()); // the leaves are shared
  lexwriter::LtsImage tree_image(tree_rules);
  lexwriter::LtsImage graph_image(graph_rules);
  // "acxk" is applied only here, in addition to the fixture words.
  for (const char *word : {"cen", "can", "knit", "kick", "ax", "acxk", ""}) {
    for (const char *feats : {"", "n"})
      EXPECT_EQ(apply(graph_image.record(), word, feats), apply(tree_image.record(), word, feats)) << word;
  }
}

// Each malformed graph is rooted at 'a' and must be refused both by compile_lts_graph and by
// lts_graph_records.
TEST(LtsWriter, RefusedGraphs) {
  struct Case {
    std::vector<lexwriter::LtsGraphNode> nodes;
    int root;
    const char *message;
  } cases[] = {
      {{graph_leaf("a")}, 1, "rule graph node 1 out of range"},
      {{graph_leaf("a"), graph_ask(0, 'x', 0, 5)}, 1, "rule graph node 5 out of range"},
      {{graph_leaf("a"), graph_ask(0, 'x', 0, -1)}, 1, "rule graph node -1 out of range"},
      {{graph_leaf("a"), graph_ask(0, 'x', 0, 2), graph_ask(1, 'y', 1, 0)}, 1, "rule graph has a cycle"},
      {{graph_ask(0, 'x', 0, 0)}, 0, "rule graph has a cycle"},
      {{graph_leaf("a"), graph_ask(2, 'x', 0, 0)}, 1, "question on window position 2 of a window of 2"},
      {{graph_leaf("")}, 0, "a leaf needs a phone and no branches"},
      {{graph_leaf("a"), graph_ask(-1, 'x', 0, 0)}, 1, "a leaf needs a phone and no branches"},
  };
  for (const Case &c : cases) {
    lexwriter::LtsGraph g;
    g.context_width = 1;
    g.nodes = c.nodes;
    g.roots['a'] = c.root;
    try {
      lexwriter::compile_lts_graph(g);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const lexwriter::WriterError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_THROW(lexwriter::lts_graph_records(g), lexwriter::WriterError) << c.message;
  }
  lexwriter::LtsGraph g;
  g.nodes = {graph_leaf("a")};
  g.roots['A'] = 0;
  EXPECT_THROW(lexwriter::compile_lts_graph(g), lexwriter::WriterError); // no letter code

  // 257 phones.
  g.roots.clear();
  // Each step pushes a leaf of a new phone and a question whose yes branch is that leaf and whose
  // no branch is the previous question, or p0 at first; the root is the last question.
  g.nodes = {graph_leaf("p0")};
  for (int i = 1; i <= 256; i++) {
    g.nodes.push_back(graph_leaf(("p" + std::to_string(i)).c_str()));
    g.nodes.push_back(
        graph_ask(0, 'x', static_cast<int>(g.nodes.size()) - 1, static_cast<int>(g.nodes.size()) - 2));
  }
  g.roots['a'] = static_cast<int>(g.nodes.size()) - 1;
  EXPECT_THROW(lexwriter::compile_lts_graph(g), lexwriter::WriterError);
}

} // namespace
