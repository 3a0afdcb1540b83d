// The letter-to-sound rule writer: per-letter decision trees packed into the
// 6-byte rule records, the letter start table and the phone table.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tavro/core/lts.h"

namespace lexwriter {

// A tree node: a leaf naming a phone ("epsilon": none; "a-b": two phones),
// or a question "window[position] == value ?" with its two subtrees.
struct LtsNode {
  int position = -1; // -1: leaf
  char value = 0;
  std::string phone;
  std::vector<LtsNode> branches; // questions: {equal, not equal}

  static LtsNode leaf(std::string phone);
  static LtsNode ask(int position, char value, LtsNode equal, LtsNode other);
};

struct LtsSpec {
  std::string name;
  int context_width = 4;  // 1..9
  int feature_length = 1; // feature string room, terminator included
  // Letters with a letter table, or empty: letters "a" to "z", no table.
  std::vector<std::string> letters;
  std::map<char, LtsNode> trees; // letters without a tree produce nothing
};

struct CompiledLts {
  std::string name;
  std::vector<std::uint16_t> letter_index;
  std::vector<unsigned char> rules;
  std::vector<std::string> phones; // "epsilon" first
  int context_width = 0;
  int feature_length = 0;
  std::vector<std::string> letter_table; // empty without one
};

// Packs the trees. Throws WriterError for a context width outside 1..9, a
// negative feature length, a tree for a letter without a code, a question on
// a window position the window cannot have, more than 256 phones or 65536
// rules, or a malformed node.
CompiledLts compile_lts(const LtsSpec &spec);

// The same records from a rule graph: questions name the nodes they go to,
// so a subtree may be reached from many questions (and from several
// letters) and is written once.
struct LtsGraphNode {
  int position = -1; // -1: leaf
  char value = 0;
  std::string phone; // leaves
  int equal = -1;    // questions: node taken when window[position] == value
  int other = -1;    // and otherwise
};

struct LtsGraph {
  std::string name;
  int context_width = 4;
  int feature_length = 1;
  std::vector<std::string> letters; // as in LtsSpec
  std::vector<LtsGraphNode> nodes;
  std::map<char, int> roots; // letter -> node; letters without one produce nothing
};

// Packs the nodes reachable from the roots, each under one rule number. Equal
// leaves share one record and so do equal subtrees (same question, same
// targets); a question whose two targets are equal is left out. Throws
// WriterError as compile_lts does, and for a node index out of range or a
// cycle.
CompiledLts compile_lts_graph(const LtsGraph &graph);

// The number of rule records compile_lts_graph would write (which may exceed
// the limit); throws WriterError for a malformed graph.
int lts_graph_records(const LtsGraph &graph);

// A rule-set record over compiled data; it owns the tables it points to.
class LtsImage {
public:
  explicit LtsImage(CompiledLts data);
  LtsImage(const LtsImage &) = delete;
  LtsImage &operator=(const LtsImage &) = delete;
  LtsRuleSet *record() { return &record_; }

private:
  CompiledLts data_;
  std::vector<const char *> phones_;
  std::vector<const char *> letters_;
  LtsRuleSet record_{};
};

// C++ definitions with external linkage: `<prefix>_letter_index`,
// `<prefix>_rules`, `<prefix>_phones` (null-ended) and, with a letter table,
// `<prefix>_letters` (null-ended), plus the record `<prefix>` itself (an
// LtsRuleSet). write_lts_header declares them.
void write_lts_source(std::ostream &out, const CompiledLts &lts, const std::string &prefix);
void write_lts_header(std::ostream &out, const CompiledLts &lts, const std::string &prefix);

} // namespace lexwriter
