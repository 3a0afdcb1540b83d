// The letter-to-sound rule writer.
#include "tavro/lexwriter/lts_writer.h"

#include <set>
#include <tuple>

#include "tavro/lexwriter/source_writer.h"
#include "tavro/lexwriter/writer_error.h"

namespace lexwriter {

namespace {

// Rule numbers are stored in two bytes per branch and in the uint16 letter index, so 65536 is the
// most rules that can be addressed.
constexpr int kMaxRules = 65536;
// A leaf keeps its phone code in a single byte, so at most 256 distinct phones fit.
constexpr int kMaxPhones = 256;

// Rejects a context width outside 1..kLtsMaxContext and a negative feature length, before either
// is used to size the window.
void check_window(int context_width, int feature_length) {
  if (context_width < 1 || context_width > kLtsMaxContext)
    throw WriterError("context width must be 1 to 9");
  if (feature_length < 0)
    throw WriterError("negative feature length");
}

// The code of each letter: its index in the letter list, or a to z without
// one. Every letter with a tree must have a code.
template <typename Trees>
std::map<char, int> letter_codes(const std::vector<std::string> &letters, const Trees &trees) {
  std::map<char, int> codes;
  if (letters.empty()) {
    // With no letter list the codes are fixed: 'a' is 0 and 'z' is 25.
    for (char c = 'a'; c <= 'z'; c++)
      codes[c] = c - 'a';
  } else {
    for (std::size_t i = 0; i < letters.size(); i++) {
      const std::string &l = letters[i];
      if (l.empty())
        throw WriterError("empty letter");
      // Only a letter's first byte is keyed, and the first entry wins: with letters {"a", "ab"},
      // 'a' gets code 0 and "ab" adds no code.
      if (codes.count(l[0]) == 0)
        codes[l[0]] = static_cast<int>(i);
    }
  }
  // Checked here so that callers can index letter_index with codes[letter] without a lookup
  // failure.
  for (const auto &entry : trees) {
    if (codes.count(entry.first) == 0)
      throw WriterError(std::string("tree for letter '") + entry.first + "' without a letter code");
  }
  return codes;
}

// With a letter list, letter_table becomes three empty strings followed by the letters, so letter
// i sits at table index i + 3. Without one, the table stays empty and the image and source emit no
// letter table.
void finish(CompiledLts &out, int context_width, int feature_length,
            const std::vector<std::string> &letters) {
  out.context_width = context_width;
  out.feature_length = feature_length;
  if (!letters.empty()) {
    out.letter_table.assign(3, "");
    out.letter_table.insert(out.letter_table.end(), letters.begin(), letters.end());
  }
}

// Accumulates fixed-size rule records in one byte vector and interns phone names into one-byte
// codes in order of first use.
struct Packer {
  int window_size;
  std::map<std::string, int> phone_codes;
  std::vector<std::string> phones;
  std::vector<unsigned char> rules;

  // A repeated name returns its existing code. Callers intern "epsilon" before anything else, so
  // it always gets code 0.
  int phone_code(const std::string &name) {
    auto it = phone_codes.find(name);
    if (it != phone_codes.end())
      return it->second;
    if (phones.size() >= static_cast<std::size_t>(kMaxPhones))
      throw WriterError("more than 256 letter-to-sound phones");
    int code = static_cast<int>(phones.size());
    phones.push_back(name);
    phone_codes[name] = code;
    return code;
  }

  // The next rule number is the record count already written. The new record is zero-filled, which
  // is what the letter index's default rule 0 relies on before rule 0 is set.
  int new_rule() {
    int k = static_cast<int>(rules.size() / kLtsRuleBytes);
    if (k >= kMaxRules)
      throw WriterError("more than 65536 letter-to-sound rules");
    rules.resize(rules.size() + kLtsRuleBytes, 0);
    return k;
  }

  // Record layout: byte 0 is the window position or kLtsLeaf, and byte 1 is the compared value or
  // the leaf's phone code. Bytes 2–3 and 4–5 hold the equal and other rule numbers, low byte
  // first. For example, equal = 300 gives r[2] = 0x2C and r[3] = 0x01.
  void set_rule(int k, int b0, int b1, int equal, int other) {
    unsigned char *r = &rules[static_cast<std::size_t>(k) * kLtsRuleBytes];
    r[0] = static_cast<unsigned char>(b0);
    r[1] = static_cast<unsigned char>(b1);
    r[2] = static_cast<unsigned char>(equal & 0xFF);
    r[3] = static_cast<unsigned char>(equal >> 8);
    r[4] = static_cast<unsigned char>(other & 0xFF);
    r[5] = static_cast<unsigned char>(other >> 8);
  }

  // Writes the node and its subtrees (the equal branch right after it);
  // returns the node's rule number.
  int pack(const LtsNode &node) {
    // The rule number is reserved before recursing, so a node always comes before its subtrees.
    int k = new_rule();
    if (node.position < 0) {
      if (!node.branches.empty() || node.phone.empty())
        throw WriterError("a leaf needs a phone and no branches");
      set_rule(k, kLtsLeaf, phone_code(node.phone), 0, 0);
      return k;
    }
    if (node.branches.size() != 2)
      throw WriterError("a question needs two branches");
    // The position shares byte 0 with the leaf marker, so it must lie both inside the window and
    // below kLtsLeaf to stay distinguishable from a leaf.
    if (node.position >= window_size || node.position >= kLtsLeaf)
      throw WriterError("question on window position " + std::to_string(node.position) + " of a window of " +
                        std::to_string(window_size));
    // The equal subtree is packed first, so its root is always rule k + 1. The other subtree
    // starts after the whole equal subtree.
    int equal = pack(node.branches[0]);
    int other = pack(node.branches[1]);
    // Written last because the branch rule numbers are known only once both subtrees are packed.
    set_rule(k, node.position, static_cast<unsigned char>(node.value), equal, other);
    return k;
  }
};

} // namespace

LtsNode LtsNode::leaf(std::string phone) {
  LtsNode n;
  n.phone = std::move(phone);
  return n;
}

// The branch order is significant: pack reads branches[0] as the equal branch and branches[1] as
// the other branch.
LtsNode LtsNode::ask(int position, char value, LtsNode equal, LtsNode other) {
  LtsNode n;
  n.position = position;
  n.value = value;
  n.branches.push_back(std::move(equal));
  n.branches.push_back(std::move(other));
  return n;
}

CompiledLts compile_lts(const LtsSpec &spec) {
  check_window(spec.context_width, spec.feature_length);

  std::map<char, int> codes = letter_codes(spec.letters, spec.trees);

  // The window holds the context letters on both sides plus the extra feature slots. For example,
  // context 4 with feature length 3 gives 8 + 2 = 10 positions, 0..9.
  Packer packer{2 * spec.context_width + std::max(spec.feature_length - 1, 0), {}, {}, {}};
  // Interned first so that "epsilon" is phone code 0, matching the leaf written as rule 0.
  packer.phone_code("epsilon");
  // Rule 0 is the tree of letters without one.
  packer.pack(LtsNode::leaf("epsilon"));

  int letter_count = spec.letters.empty() ? 26 : static_cast<int>(spec.letters.size());
  CompiledLts out;
  // Zero means rule 0, so letters with no tree fall through to the epsilon leaf.
  out.letter_index.assign(static_cast<std::size_t>(letter_count), 0);
  // Each tree is packed separately, so identical subtrees in different trees are written once per
  // occurrence.
  for (const auto &[letter, tree] : spec.trees)
    out.letter_index[static_cast<std::size_t>(codes[letter])] = static_cast<std::uint16_t>(packer.pack(tree));

  out.name = spec.name;
  out.rules = std::move(packer.rules);
  out.phones = std::move(packer.phones);
  finish(out, spec.context_width, spec.feature_length, spec.letters);
  return out;
}

namespace {

// A rule graph with equal leaves and equal questions made one node each.
struct CanonicalGraph {
  // A canonical node, keyed by its content. The equal and other fields are indices into nodes, not
  // source node indices.
  struct Node {
    int position; // -1: leaf
    int value;    // question value, or the leaf's index in `names`
    int equal;
    int other;
  };
  std::vector<Node> nodes;
  std::vector<std::string> names;
  // Maps each root letter to the canonical node of its tree.
  std::map<char, int> roots;
  int epsilon = -1; // the "epsilon" leaf, when there is one

  // Records when written: every node, the "epsilon" leaf as the shared rule 0.
  int records() const { return static_cast<int>(nodes.size()) + (epsilon < 0 ? 1 : 0); }
};

// Resolves the nodes reachable from the roots, children first and without
// recursion (paths can be long).
CanonicalGraph canonical(const LtsGraph &graph) {
  check_window(graph.context_width, graph.feature_length);
  int window_size = 2 * graph.context_width + std::max(graph.feature_length - 1, 0);
  int node_count = static_cast<int>(graph.nodes.size());
  // Every index taken from the source graph is range-checked before it is used to index nodes or
  // state.
  auto check_index = [&](int index) {
    if (index < 0 || index >= node_count)
      throw WriterError("rule graph node " + std::to_string(index) + " out of range");
  };

  CanonicalGraph out;
  // Leaves with the same phone share one canonical node.
  std::map<std::string, int> leaf_ids;
  // Keys a question by its position, its unsigned value and its already-canonical children.
  // Identical subtrees therefore merge bottom-up, even when they come from different roots.
  std::map<std::tuple<int, int, int, int>, int> question_ids;
  // Maps each source node to its canonical node, or -1 while it is unresolved.
  std::vector<int> canon_of(static_cast<std::size_t>(node_count), -1);
  // The state survives across roots, so a node shared by several trees is resolved only once.
  std::vector<char> state(static_cast<std::size_t>(node_count), 0); // 1 open, 2 done
  std::vector<int> stack;
  for (const auto &[letter, root] : graph.roots) {
    check_index(root);
    stack.push_back(root);
    while (!stack.empty()) {
      int k = stack.back();
      const LtsGraphNode &n = graph.nodes[static_cast<std::size_t>(k)];
      char &st = state[static_cast<std::size_t>(k)];
      // A node can be pushed by two parents before it is resolved. The later copy is simply
      // dropped.
      if (st == 2) {
        stack.pop_back();
        continue;
      }
      if (n.position < 0) {
        if (n.phone.empty() || n.equal >= 0 || n.other >= 0)
          throw WriterError("a leaf needs a phone and no branches");
        auto [it, fresh] = leaf_ids.emplace(n.phone, static_cast<int>(out.nodes.size()));
        if (fresh) {
          out.nodes.push_back({-1, static_cast<int>(out.names.size()), -1, -1});
          out.names.push_back(n.phone);
        }
        canon_of[static_cast<std::size_t>(k)] = it->second;
        st = 2;
        stack.pop_back();
        continue;
      }
      // Same window and leaf-marker limits as in Packer::pack.
      if (n.position >= window_size || n.position >= kLtsLeaf)
        throw WriterError("question on window position " + std::to_string(n.position) + " of a window of " +
                          std::to_string(window_size));
      check_index(n.equal);
      check_index(n.other);
      // First visit: the children are pushed, and the node is revisited after they are done. The
      // other branch is pushed first so that the equal branch is resolved first.
      if (st == 0) {
        st = 1;
        for (int child : {n.other, n.equal}) {
          char child_state = state[static_cast<std::size_t>(child)];
          // An open node stays below its unfinished descendants on the stack. Reaching an open
          // node as a child therefore means the path loops back to itself; a node naming itself as
          // a child is caught the same way.
          if (child_state == 1)
            throw WriterError("rule graph has a cycle");
          if (child_state == 0)
            stack.push_back(child);
        }
        continue;
      }
      int equal = canon_of[static_cast<std::size_t>(n.equal)];
      int other = canon_of[static_cast<std::size_t>(n.other)];
      // A question whose branches resolve to the same node cannot change the result, so it
      // collapses into that child. For example, a question with both branches leading to leaf "p"
      // becomes leaf "p".
      if (equal == other) {
        canon_of[static_cast<std::size_t>(k)] = equal;
      } else {
        // The value is keyed as unsigned so that it matches the byte later stored in the rule.
        auto key =
            std::make_tuple(n.position, static_cast<int>(static_cast<unsigned char>(n.value)), equal, other);
        auto [it, fresh] = question_ids.emplace(key, static_cast<int>(out.nodes.size()));
        if (fresh)
          out.nodes.push_back({n.position, std::get<1>(key), equal, other});
        canon_of[static_cast<std::size_t>(k)] = it->second;
      }
      st = 2;
      stack.pop_back();
    }
    // After the loop the root's canonical node is always resolved.
    out.roots[letter] = canon_of[static_cast<std::size_t>(root)];
  }
  auto epsilon = leaf_ids.find("epsilon");
  if (epsilon != leaf_ids.end())
    out.epsilon = epsilon->second;
  return out;
}

} // namespace

// Counts the records compile_lts_graph writes: one per canonical node, plus rule 0 when no epsilon
// leaf is reachable to occupy it.
int lts_graph_records(const LtsGraph &graph) { return canonical(graph).records(); }

CompiledLts compile_lts_graph(const LtsGraph &graph) {
  std::map<char, int> codes = letter_codes(graph.letters, graph.roots);
  CanonicalGraph canon = canonical(graph);
  // Already validated by canonical.
  int window_size = 2 * graph.context_width + std::max(graph.feature_length - 1, 0);

  // Rule numbers in depth-first order from the roots, equal branch first;
  // rule 0 is the "epsilon" leaf that letters without a tree start at.
  Packer packer{window_size, {}, {}, {}};
  packer.phone_code("epsilon");
  // Rule 0 is written up front so that it exists even when the graph has no epsilon leaf.
  packer.set_rule(packer.new_rule(), kLtsLeaf, 0, 0, 0);
  std::vector<int> rule_of(canon.nodes.size(), -1);
  // A reachable epsilon leaf reuses rule 0 rather than getting a second record.
  if (canon.epsilon >= 0)
    rule_of[static_cast<std::size_t>(canon.epsilon)] = 0;
  int letter_count = graph.letters.empty() ? 26 : static_cast<int>(graph.letters.size());
  CompiledLts out;
  out.letter_index.assign(static_cast<std::size_t>(letter_count), 0);
  // Numbers are assigned in a first pass, and the records are filled in a second pass. A shared
  // node can be referenced before its own number is known.
  std::vector<int> order;
  std::vector<int> stack;
  for (const auto &[letter, root] : canon.roots) {
    stack.push_back(root);
    while (!stack.empty()) {
      int c = stack.back();
      stack.pop_back();
      // A canonical node shared between branches or letters gets one rule, and every later
      // reference reuses it.
      if (rule_of[static_cast<std::size_t>(c)] >= 0)
        continue;
      rule_of[static_cast<std::size_t>(c)] = packer.new_rule();
      order.push_back(c);
      const CanonicalGraph::Node &n = canon.nodes[static_cast<std::size_t>(c)];
      if (n.position >= 0) {
        // The equal branch is pushed last and popped next, so it gets the following rule number
        // unless it was already numbered.
        stack.push_back(n.other);
        stack.push_back(n.equal);
      }
    }
    out.letter_index[static_cast<std::size_t>(codes[letter])] =
        static_cast<std::uint16_t>(rule_of[static_cast<std::size_t>(root)]);
  }
  for (int c : order) {
    const CanonicalGraph::Node &n = canon.nodes[static_cast<std::size_t>(c)];
    int k = rule_of[static_cast<std::size_t>(c)];
    // Phones other than epsilon get codes in rule-number order.
    if (n.position < 0)
      packer.set_rule(k, kLtsLeaf, packer.phone_code(canon.names[static_cast<std::size_t>(n.value)]), 0, 0);
    else
      packer.set_rule(k, n.position, n.value, rule_of[static_cast<std::size_t>(n.equal)],
                      rule_of[static_cast<std::size_t>(n.other)]);
  }

  out.name = graph.name;
  out.rules = std::move(packer.rules);
  out.phones = std::move(packer.phones);
  finish(out, graph.context_width, graph.feature_length, graph.letters);
  return out;
}

// record_ and the phone and letter tables point into data_ and into the vectors this image owns.
// They stay valid only while this image lives and data_ is left unchanged.
LtsImage::LtsImage(CompiledLts data) : data_(std::move(data)) {
  for (const std::string &p : data_.phones)
    phones_.push_back(p.c_str());
  // The phone table ends with a null pointer. The letter table below gets one only when it exists.
  phones_.push_back(nullptr);
  record_.name = data_.name.c_str();
  record_.letter_index = data_.letter_index.data();
  record_.rules = data_.rules.data();
  record_.phone_table = phones_.data();
  record_.context_width = data_.context_width;
  record_.feature_length = data_.feature_length;
  if (!data_.letter_table.empty()) {
    for (const std::string &l : data_.letter_table)
      letters_.push_back(l.c_str());
    letters_.push_back(nullptr);
    record_.letter_table = letters_.data();
  }
}

// Declarations matching write_lts_source. The letter table is declared only when the compiled data
// has one.
void write_lts_header(std::ostream &out, const CompiledLts &lts, const std::string &prefix) {
  out << "extern const unsigned short " << prefix << "_letter_index[];\n";
  out << "extern const unsigned char " << prefix << "_rules[];\n";
  out << "extern const char *const " << prefix << "_phones[];\n";
  if (!lts.letter_table.empty())
    out << "extern const char *const " << prefix << "_letters[];\n";
  out << "extern const LtsRuleSet " << prefix << ";\n";
}

void write_lts_source(std::ostream &out, const CompiledLts &lts, const std::string &prefix) {
  // The definitions repeat "extern" because a const object at namespace scope would otherwise have
  // internal linkage, which the header's declarations could not reach.
  out << "extern const unsigned short " << prefix << "_letter_index[] = {";
  for (std::size_t i = 0; i < lts.letter_index.size(); i++)
    out << (i % 16 == 0 ? "\n    " : " ") << lts.letter_index[i] << ",";
  out << "\n};\n";
  write_byte_array(out, "extern const unsigned char " + prefix + "_rules[]", lts.rules.data(),
                   lts.rules.size());
  write_string_array(out, "extern const char *const " + prefix + "_phones[]", lts.phones, true);
  if (!lts.letter_table.empty())
    write_string_array(out, "extern const char *const " + prefix + "_letters[]", lts.letter_table, true);
  // The initializer order follows LtsImage's record: name, index, rules, phones, context width,
  // feature length and letters. Letters is nullptr when there is no letter table.
  out << "extern const LtsRuleSet " << prefix << " = {" << c_string_literal(lts.name) << ", " << prefix
      << "_letter_index, " << prefix << "_rules, " << prefix << "_phones, " << lts.context_width << ", "
      << lts.feature_length << ", " << (lts.letter_table.empty() ? "nullptr" : prefix + "_letters") << "};\n";
}

} // namespace lexwriter
