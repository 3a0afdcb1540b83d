// The CART and duration-statistics writer: trees of questions on feature
// paths flattened into node tables (the true branch right after its node),
// and per-phone statistics, either as records for tests or as C++ source
// with static values.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tavro/core/cart.h"

namespace lexwriter {

// A value of a tree: an int, a float, a text, or a list of values (the
// operand of IN).
struct CartValue {
  enum class Kind { kInt, kFloat, kString, kList };
  Kind kind = Kind::kInt;
  std::int32_t i = 0;
  float f = 0;
  std::string s;
  std::vector<CartValue> items;

  static CartValue of(std::int32_t i);
  static CartValue of(float f);
  static CartValue of(std::string s);
  static CartValue of(const char *s) { return of(std::string(s)); }
  static CartValue list(std::vector<CartValue> items);
};

struct CartNode {
  std::string feature; // questions only
  std::uint8_t op = CART_LEAF;
  CartValue value;                // operand, or the leaf's result
  std::vector<CartNode> branches; // questions: {true, false}

  static CartNode leaf(CartValue value);
  static CartNode ask(std::string feature, std::uint8_t op, CartValue operand, CartNode yes, CartNode no);
};

struct CompiledCart {
  struct Node {
    std::uint8_t feature;
    std::uint8_t op;
    std::uint16_t no_node;
    CartValue value;
  };
  std::vector<Node> nodes;
  std::vector<std::string> features;
};

// Flattens the tree. Throws WriterError for an unknown operator, a question
// without its two branches or feature, an IN operand that is no list, a
// MATCHES operand that is no int, a < or > operand that is no number, more
// than 256 feature paths, more than 65536 nodes, or a list as a leaf or as
// an element of a list.
CompiledCart compile_cart(const CartNode &root);

// A cart record over compiled data; it owns the node table, the names and
// the values (released with the image).
class CartImage {
public:
  explicit CartImage(CompiledCart data);
  ~CartImage();
  CartImage(const CartImage &) = delete;
  CartImage &operator=(const CartImage &) = delete;
  cart *record() { return &record_; }

private:
  CompiledCart data_;
  std::vector<cart_node> nodes_;
  std::vector<const char *> names_;
  std::vector<val *> values_;
  cart record_{};
};

// The tree as C++: static values (count -1), the node table, the feature
// names and the record `cart <name>` with external linkage.
void write_cart_source(std::ostream &out, const CompiledCart &tree, const std::string &name);

struct DurStat {
  std::string phone;
  float mean = 0;   // seconds
  float stddev = 0; // seconds
};

// Throws WriterError for an empty list, an empty or repeated phone name.
void check_dur_stats(const std::vector<DurStat> &stats);

// Statistics records over a list; the image owns them.
class DurStatsImage {
public:
  explicit DurStatsImage(std::vector<DurStat> stats);
  DurStatsImage(const DurStatsImage &) = delete;
  DurStatsImage &operator=(const DurStatsImage &) = delete;
  dur_stats *table() { return table_.data(); }

private:
  std::vector<DurStat> stats_;
  std::vector<dur_stat> records_;
  std::vector<dur_stats> table_;
};

// The statistics as C++: `dur_stats <name>[]` (ended by a null record) with
// external linkage.
void write_dur_stats_source(std::ostream &out, const std::vector<DurStat> &stats, const std::string &name);

// A float as an exact C++ literal (hexadecimal, "f" suffix).
std::string float_literal(float f);

} // namespace lexwriter
