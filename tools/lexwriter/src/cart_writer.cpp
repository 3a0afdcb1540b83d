// The CART and duration-statistics writer.
#include "tavro/lexwriter/cart_writer.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "tavro/lexwriter/source_writer.h"
#include "tavro/lexwriter/writer_error.h"

namespace lexwriter {

namespace {

// The limits follow the widths of the compiled node's fields: a feature number is stored in a
// uint8_t (0 to 255) and the false-branch index in a uint16_t, so node indices run from 0 to
// 65535.
constexpr std::size_t kMaxFeatures = 256;
constexpr std::size_t kMaxNodes = 65536;

bool is_number(const CartValue &v) {
  return v.kind == CartValue::Kind::kInt || v.kind == CartValue::Kind::kFloat;
}

// Only the direct operand of IN may be a list. Its elements are checked with lists forbidden, so a
// nested list throws, while an empty list passes.
void check_value(const CartValue &v, bool list_allowed) {
  if (v.kind != CartValue::Kind::kList)
    return;
  if (!list_allowed)
    throw WriterError("a list inside a list, or as a leaf");
  for (const CartValue &e : v.items)
    check_value(e, false);
}

// Lays the tree out in preorder into out.nodes. Feature paths are numbered in the order they are
// first met, and a path seen before reuses its number.
struct Flattener {
  CompiledCart out;
  std::map<std::string, int> feature_numbers;

  int feature_number(const std::string &name) {
    auto it = feature_numbers.find(name);
    if (it != feature_numbers.end())
      return it->second;
    // Checked only for a new path, so a tree may ask about the same path any number of times; the
    // 257th distinct path throws.
    if (out.features.size() >= kMaxFeatures)
      throw WriterError("more than 256 feature paths");
    int n = static_cast<int>(out.features.size());
    out.features.push_back(name);
    feature_numbers[name] = n;
    return n;
  }

  // Returns the node's index. A question's slot is pushed before its subtrees, so the true branch
  // lands at n + 1 and only the false branch's index is stored. Example: a question with two
  // leaves gives the question at 0, the true leaf at 1, the false leaf at 2, and no_node 2. Leaves
  // keep feature 0 and no_node 0.
  int add(const CartNode &node) {
    if (out.nodes.size() >= kMaxNodes)
      throw WriterError("more than 65536 nodes");
    int n = static_cast<int>(out.nodes.size());
    // The slot is reserved before validation so that its index comes before the children's. Later
    // writes go through out.nodes[n] rather than a held reference, because the recursive
    // push_backs may reallocate the vector.
    out.nodes.push_back({0, node.op, 0, node.value});
    if (node.op == CART_LEAF) {
      if (!node.branches.empty())
        throw WriterError("a leaf with branches");
      check_value(node.value, false);
      return n;
    }
    // Operator codes above CART_MATCHES are rejected; CART_LEAF was handled above.
    if (node.op > CART_MATCHES)
      throw WriterError("unknown operator " + std::to_string(node.op));
    if (node.branches.size() != 2)
      throw WriterError("a question needs two branches");
    if (node.feature.empty())
      throw WriterError("a question needs a feature path");
    if (node.op == CART_IN && node.value.kind != CartValue::Kind::kList)
      throw WriterError("IN needs a list");
    if (node.op == CART_MATCHES && node.value.kind != CartValue::Kind::kInt)
      throw WriterError("MATCHES needs a pattern number");
    if ((node.op == CART_LESS || node.op == CART_GREATER) && !is_number(node.value))
      throw WriterError("< and > need a number");
    // By now the operand's kind has been checked for IN, MATCHES, < and >; for any other operator
    // a list operand throws here.
    check_value(node.value, node.op == CART_IN);
    out.nodes[n].feature = static_cast<std::uint8_t>(feature_number(node.feature));
    add(node.branches[0]); // the true branch is the next node
    int no = add(node.branches[1]);
    if (no >= static_cast<int>(kMaxNodes))
      throw WriterError("more than 65536 nodes");
    out.nodes[n].no_node = static_cast<std::uint16_t>(no);
    return n;
  }
};

// Builds the runtime value for the image. A list becomes a chain of pairs built from its last
// element backwards, so the chain reads in item order; an empty list yields nullptr.
val *make_value(const CartValue &v) {
  switch (v.kind) {
  case CartValue::Kind::kInt:
    return tval_from_int(v.i);
  case CartValue::Kind::kFloat:
    return tval_from_float(v.f);
  case CartValue::Kind::kString:
    return tval_from_string(v.s.c_str());
  case CartValue::Kind::kList:
    break;
  }
  val *list = nullptr;
  for (auto it = v.items.rbegin(); it != v.items.rend(); ++it)
    list = tval_pair(make_value(*it), list);
  return list;
}

// Writes the static values of v (elements before the pairs that hold them)
// and returns the name of v's own.
std::string emit_value(std::ostream &out, const CartValue &v, const std::string &base, int &counter) {
  // The counter is taken before the elements take theirs, so a list's own name comes before its
  // elements' names and every name in one source is distinct.
  std::string name = base + "_v" + std::to_string(counter++);
  switch (v.kind) {
  case CartValue::Kind::kInt:
    out << "static val " << name << " = {.atom = {VAL_INT, -1, {.int_value = " << v.i << "}}};\n";
    return name;
  case CartValue::Kind::kFloat:
    out << "static val " << name << " = {.atom = {VAL_FLOAT, -1, {.float_value = " << float_literal(v.f)
        << "}}};\n";
    return name;
  case CartValue::Kind::kString:
    out << "static val " << name << " = {.atom = {VAL_STRING, -1, {.ptr = const_cast<char *>("
        << c_string_literal(v.s) << ")}}};\n";
    return name;
  case CartValue::Kind::kList:
    break;
  }
  // An empty list gets no static value, and the node table then writes nullptr for it.
  if (v.items.empty())
    return "";
  std::vector<std::string> heads;
  for (const CartValue &e : v.items)
    heads.push_back(emit_value(out, e, base, counter));
  std::string tail = "nullptr";
  // Pairs are written last to first because each one takes the address of the next, which must
  // already be defined. Example: base "t" and list [a, b] at counter 0 give elements t_v1 and
  // t_v2, then t_v0_p1 = {&t_v2, nullptr} and t_v0 = {&t_v1, &t_v0_p1}.
  for (std::size_t k = heads.size(); k-- > 0;) {
    std::string pair = k == 0 ? name : name + "_p" + std::to_string(k);
    out << "static val " << pair << " = {.pair = {&" << heads[k] << ", " << tail << "}};\n";
    tail = "&" + pair;
  }
  return name;
}

} // namespace

CartValue CartValue::of(std::int32_t i) {
  CartValue v;
  v.kind = Kind::kInt;
  v.i = i;
  return v;
}

CartValue CartValue::of(float f) {
  CartValue v;
  v.kind = Kind::kFloat;
  v.f = f;
  return v;
}

CartValue CartValue::of(std::string s) {
  CartValue v;
  v.kind = Kind::kString;
  v.s = std::move(s);
  return v;
}

CartValue CartValue::list(std::vector<CartValue> items) {
  CartValue v;
  v.kind = Kind::kList;
  v.items = std::move(items);
  return v;
}

CartNode CartNode::leaf(CartValue value) {
  CartNode n;
  n.value = std::move(value);
  return n;
}

CartNode CartNode::ask(std::string feature, std::uint8_t op, CartValue operand, CartNode yes, CartNode no) {
  CartNode n;
  n.feature = std::move(feature);
  n.op = op;
  n.value = std::move(operand);
  n.branches.push_back(std::move(yes));
  n.branches.push_back(std::move(no));
  return n;
}

CompiledCart compile_cart(const CartNode &root) {
  Flattener f;
  // The root is added first and so sits at index 0.
  f.add(root);
  if (f.out.features.empty())
    f.out.features.push_back(""); // leaves name feature 0
  return std::move(f.out);
}

// The names point into data_ and the values are made here, so both stay valid for the image's
// life. record_ takes data() only after both vectors have stopped growing.
CartImage::CartImage(CompiledCart data) : data_(std::move(data)) {
  for (const std::string &name : data_.features)
    names_.push_back(name.c_str());
  for (const CompiledCart::Node &n : data_.nodes) {
    val *v = make_value(n.value);
    values_.push_back(v);
    nodes_.push_back({n.feature, n.op, n.no_node, v});
  }
  record_.nodes = nodes_.data();
  record_.features = names_.data();
}

// Each node's value was made by make_value in the constructor and is released once here.
CartImage::~CartImage() {
  for (val *v : values_)
    tval_release(v);
}

void write_cart_source(std::ostream &out, const CompiledCart &tree, const std::string &name) {
  int counter = 0;
  std::vector<std::string> values;
  // All values are written before the node table because its entries take their addresses;
  // values[k] belongs to node k.
  for (const CompiledCart::Node &n : tree.nodes)
    values.push_back(emit_value(out, n.value, name, counter));
  out << "static const cart_node " << name << "_nodes[] = {\n";
  for (std::size_t k = 0; k < tree.nodes.size(); k++) {
    const CompiledCart::Node &n = tree.nodes[k];
    out << "    {" << static_cast<int>(n.feature) << ", " << static_cast<int>(n.op) << ", " << n.no_node
        << ", " << (values[k].empty() ? "nullptr" : "&" + values[k]) << "},\n";
  }
  out << "};\n";
  write_string_array(out, "static const char *const " + name + "_features[]", tree.features, false);
  out << "cart " << name << " = {" << name << "_nodes, " << name << "_features};\n";
}

void check_dur_stats(const std::vector<DurStat> &stats) {
  if (stats.empty())
    throw WriterError("no duration statistics");
  // A set of the names seen so far catches the second occurrence of a phone.
  std::set<std::string> seen;
  for (const DurStat &s : stats) {
    if (s.phone.empty())
      throw WriterError("duration statistics for an empty phone name");
    if (!seen.insert(s.phone).second)
      throw WriterError("duration statistics for \"" + s.phone + "\" given twice");
  }
}

// Each record points at a name in stats_, and the table points at the records. The table is filled
// in a second loop so that no later push into records_ can move records already pointed to.
DurStatsImage::DurStatsImage(std::vector<DurStat> stats) : stats_(std::move(stats)) {
  check_dur_stats(stats_);
  for (const DurStat &s : stats_)
    records_.push_back({s.phone.c_str(), s.mean, s.stddev});
  for (const dur_stat &r : records_)
    table_.push_back({&r});
  // The null record ends the table, as in write_dur_stats_source.
  table_.push_back({nullptr});
}

void write_dur_stats_source(std::ostream &out, const std::vector<DurStat> &stats, const std::string &name) {
  check_dur_stats(stats);
  out << "static const dur_stat " << name << "_records[] = {\n";
  for (const DurStat &s : stats)
    out << "    {" << c_string_literal(s.phone) << ", " << float_literal(s.mean) << ", "
        << float_literal(s.stddev) << "},\n";
  out << "};\n";
  out << "dur_stats " << name << "[] = {\n";
  for (std::size_t k = 0; k < stats.size(); k++)
    out << "    {&" << name << "_records[" << k << "]},\n";
  out << "    {nullptr},\n};\n";
}

// The hexadecimal floating form writes every finite float exactly. The magnitude is printed and
// the sign added apart, so -0.0 keeps its sign. Example: 1.5f prints as "1.8p+0" and becomes
// "0x1.8p+0f", and -0.0f becomes "-0x0p+0f". Infinities and NaN have no such literal and throw.
std::string float_literal(float f) {
  if (!std::isfinite(f))
    throw WriterError("a value that is not a finite number");
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::hex);
  std::string digits(buf, result.ptr);
  return (std::signbit(f) ? "-0x" : "0x") + digits + "f";
}

} // namespace lexwriter
