// CART decision trees over feature paths, and per-phone duration statistics.
// Both are usually static data of a voice; their value types own nothing.
#pragma once

#include <cstdint>

#include "tavro/core/plat.h"
#include "tavro/core/val.h"

struct item;

// Node operators.
enum : std::uint8_t {
  CART_IS = 0,      // typed equality
  CART_IN = 1,      // the operand is a list holding the value
  CART_LESS = 2,    // numeric <
  CART_GREATER = 3, // numeric >
  CART_MATCHES = 4, // the operand's int selects a pattern of the MATCHES table
  CART_LEAF = 255,
};

// The question's true branch is always the next node.
struct cart_node {
  std::uint8_t feature;  // index into the feature names
  std::uint8_t op;       // CART_IS ... CART_LEAF
  std::uint16_t no_node; // node taken when the question is false
  val *value;            // the operand, or a leaf's result
};

struct cart {
  const cart_node *nodes;
  const char *const *features; // feature paths by number
};

// One phone's duration statistics, in seconds.
struct dur_stat {
  const char *phone;
  float mean;
  float stddev;
};

// Duration statistics are an array of these, ended by one whose record is
// null; a dur_stats pointer points at the first.
struct dur_stats {
  const dur_stat *record;
};

// The leaf value reached from node 0 (from start): feature paths are
// evaluated on the item once per call (cached) and the questions applied.
// The value belongs to the tree. An unknown operator, or MATCHES on a value
// that is not a string, ends the process with status -1. < and > on a value
// that is no number or text are false, as is MATCHES with an operand that
// selects no pattern.
val *cart_interpret(const item *i, const cart *tree);
val *cart_interpret_from(const item *i, const cart *tree, int start);

// The record of the phone, or the first record when none has its name; null
// for empty statistics.
const dur_stat *dur_stats_find(const dur_stats *stats, const char *phone);

// A segment's duration in seconds: the tree's value for it (as a float)
// times the standard deviation plus the mean of its phone's record ("name").
float cart_segment_duration(const item *segment, const cart *tree, const dur_stats *stats);
