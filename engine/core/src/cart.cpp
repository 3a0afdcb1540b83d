// CART interpretation and duration statistics.
#include "tavro/core/cart.h"

#include <cstring>
#include <vector>

#include "cart_internal.h"
#include "cart_patterns.h"
#include "core_internal.h"
#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/regex.h"
#include "tavro/core/utterance.h"
#include "tavro/platform/file.h"

namespace {

bool is_number_or_text(const val *v) {
  int t = tval_type(v);
  return t == VAL_INT || t == VAL_FLOAT || t == VAL_STRING;
}

// The operand is an index into cart_patterns, and an index outside the table answers no instead of
// reading past it. The value is tested through its string form, so a number matches as its text.
bool matches(const val *value, const val *operand) {
  const char *text = tval_to_string(value);
  int n = tval_to_int(operand);
  if (n < 0 || n >= cart_patterns_count)
    return false;
  return regex_matches(cart_patterns[n], text) != 0;
}

// A true answer sends the walk to the next node and a false one to the node's no_node. An operator
// outside the five known ones ends the process through core_exit.
bool ask(const cart_node &node, const val *value) {
  switch (node.op) {
  case CART_IS:
    return tval_equal(value, node.value) != 0;
  case CART_IN:
    return tval_member(value, node.value) != 0;
  case CART_LESS:
    // A value of any other type, such as a list, answers no whatever the operand.
    return is_number_or_text(value) && tval_to_float(value) < tval_to_float(node.value);
  case CART_GREATER:
    return is_number_or_text(value) && tval_to_float(value) > tval_to_float(node.value);
  case CART_MATCHES:
    return matches(value, node.value);
  default:
    core_exit();
  }
}

// The feature values a walk down a tree has asked of an item, each evaluated
// once and held until the walk ends (a value a feature function made is then
// freed).
class AskedFeatures {
public:
  explicit AskedFeatures(const item *i) : item_(i) {}
  ~AskedFeatures() {
    for (const Asked &a : asked_)
      tval_release(a.value);
  }
  AskedFeatures(const AskedFeatures &) = delete;
  AskedFeatures &operator=(const AskedFeatures &) = delete;

  // Names are compared by pointer first, then by first character and strcmp. A feature asked twice
  // along one walk is therefore evaluated once, and its reference is held until the destructor
  // releases it.
  val *value(const char *name) {
    for (const Asked &a : asked_)
      if (a.name == name || (a.name[0] == name[0] && std::strcmp(a.name, name) == 0))
        return a.value;
    val *v = tval_ref(path_value(item_, name));
    asked_.push_back({name, v});
    return v;
  }

private:
  struct Asked {
    const char *name;
    val *value;
  };
  const item *item_;
  std::vector<Asked> asked_;
};

} // namespace

// The walk starts at node start and stops at the first leaf, whose value belongs to the tree.
// Feature values asked on the way are released when asked goes out of scope, after the leaf's
// value has been taken.
val *cart_interpret_from(const item *i, const cart *tree, int start) {
  AskedFeatures asked(i);
  int n = start;
  while (tree->nodes[n].op != CART_LEAF) {
    const cart_node &node = tree->nodes[n];
    n = ask(node, asked.value(tree->features[node.feature])) ? n + 1 : node.no_node;
  }
  return tree->nodes[n].value;
}

val *cart_interpret(const item *i, const cart *tree) { return cart_interpret_from(i, tree, 0); }

// The table ends at an entry with a null record. An unknown or null phone falls back to the first
// record, and an empty or null table gives null.
const dur_stat *dur_stats_find(const dur_stats *stats, const char *phone) {
  if (stats == nullptr || stats[0].record == nullptr)
    return nullptr;
  for (const dur_stats *s = stats; s->record != nullptr; s++) {
    if (phone != nullptr && std::strcmp(s->record->phone, phone) == 0)
      return s->record;
  }
  return stats[0].record;
}

float cart_segment_duration(const item *segment, const cart *tree, const dur_stats *stats) {
  float z = tval_to_float(cart_interpret(segment, tree));
  const dur_stat *s = dur_stats_find(stats, itm_feat_string(segment, "name"));
  if (s == nullptr)
    return 0.0f;
  return z * s->stddev + s->mean;
}

// An unknown operator is printed as its number between asterisks.
void cart_print_node(const cart *tree, int node) {
  file_ref out = platform::file_stdout();
  const cart_node &n = tree->nodes[node];
  file_printf(out, "%s ", tree->features[n.feature]);
  switch (n.op) {
  case CART_IS:
    file_printf(out, "IS ");
    break;
  case CART_IN:
    file_printf(out, "IN ");
    break;
  case CART_LESS:
    file_printf(out, "< ");
    break;
  case CART_GREATER:
    file_printf(out, "> ");
    break;
  case CART_MATCHES:
    file_printf(out, "MATCHES ");
    break;
  default:
    file_printf(out, "*%d* ", n.op);
    break;
  }
  tval_print(out, n.value);
  file_printf(out, "\n");
}
