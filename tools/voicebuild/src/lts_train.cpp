// Letter-phone alignment, decision-tree training and evaluation of the
// letter-to-sound rules.
#include "lts_train.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <thread>
#include <unordered_map>

#include "cmudict.h"
#include "phonemap.h"
#include "tavro/core/val.h"

namespace voicebuild {

namespace {

constexpr int kLetters = 26;
constexpr double kNever = -std::numeric_limits<double>::infinity();

// -- Alignment ------------------------------------------------------------------

// A chunk of phones one letter gives: none, one or two base-phone ids.
int chunk_key(int a, int b) { return (a + 1) * 4096 + (b + 1); }
constexpr int kEpsilonKey = 0; // chunk_key(-1, -1)

class ChunkModel {
public:
  // Log probability of the chunk given the letter.
  double logp(int letter, int key) const {
    const auto &m = table_[static_cast<std::size_t>(letter)];
    auto it = m.find(key);
    if (it != m.end())
      return it->second;
    return floor_[static_cast<std::size_t>(letter)] + (key % 4096 != 0 ? std::log(0.01) : 0.0);
  }

  // Starting model: phones near a letter's proportional place in its word.
  void seed(const std::vector<std::vector<int>> &letters, const std::vector<std::vector<int>> &phones) {
    std::vector<std::map<int, double>> near(kLetters);
    for (std::size_t w = 0; w < letters.size(); w++) {
      double n = static_cast<double>(letters[w].size());
      double m = static_cast<double>(phones[w].size());
      for (std::size_t i = 0; i < letters[w].size(); i++) {
        for (std::size_t j = 0; j < phones[w].size(); j++) {
          if (std::fabs((static_cast<double>(i) + 0.5) * m / n - (static_cast<double>(j) + 0.5)) < 1.5)
            near[static_cast<std::size_t>(letters[w][i])][phones[w][j]] += 1.0;
        }
      }
    }
    for (int l = 0; l < kLetters; l++) {
      auto &m = table_[static_cast<std::size_t>(l)];
      m.clear();
      double total = 0;
      for (const auto &[p, c] : near[static_cast<std::size_t>(l)])
        total += c;
      m[kEpsilonKey] = std::log(0.15);
      std::map<int, double> single;
      for (const auto &[p, c] : near[static_cast<std::size_t>(l)]) {
        single[p] = std::log(0.85 * c / total);
        m[chunk_key(p, -1)] = single[p];
      }
      // Pairs: the two phones' chances, much reduced.
      for (const auto &[a, la] : single) {
        for (const auto &[b, lb] : single)
          m[chunk_key(a, b)] = la + lb + std::log(0.05);
      }
      floor_[static_cast<std::size_t>(l)] = std::log(1e-4);
    }
  }

  // The model the alignments imply (relative frequencies).
  void estimate(const std::vector<std::vector<int>> &letters, const std::vector<std::vector<int>> &keys) {
    std::vector<std::map<int, long>> counts(kLetters);
    std::vector<long> totals(kLetters, 0);
    for (std::size_t w = 0; w < letters.size(); w++) {
      if (keys[w].empty())
        continue;
      for (std::size_t i = 0; i < letters[w].size(); i++) {
        counts[static_cast<std::size_t>(letters[w][i])][keys[w][i]]++;
        totals[static_cast<std::size_t>(letters[w][i])]++;
      }
    }
    for (int l = 0; l < kLetters; l++) {
      auto &m = table_[static_cast<std::size_t>(l)];
      m.clear();
      double total = static_cast<double>(std::max(totals[static_cast<std::size_t>(l)], 1L));
      for (const auto &[k, c] : counts[static_cast<std::size_t>(l)])
        m[k] = std::log(static_cast<double>(c) / total);
      floor_[static_cast<std::size_t>(l)] = std::log(0.5 / total);
    }
  }

private:
  std::unordered_map<int, double> table_[kLetters];
  double floor_[kLetters] = {};
};

// Best-path alignment of one word: the chunk key of each letter, or empty
// when the phones cannot be spread over the letters.
std::vector<int> align_one(const ChunkModel &model, const std::vector<int> &letters,
                           const std::vector<int> &phones) {
  std::size_t n = letters.size();
  std::size_t m = phones.size();
  if (m > 2 * n)
    return {};
  std::vector<double> best((n + 1) * (m + 1), kNever);
  std::vector<unsigned char> step((n + 1) * (m + 1), 0);
  auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
  best[at(0, 0)] = 0;
  for (std::size_t i = 0; i < n; i++) {
    int l = letters[i];
    for (std::size_t j = 0; j <= m; j++) {
      double here = best[at(i, j)];
      if (here == kNever)
        continue;
      auto relax = [&](std::size_t j2, int key, unsigned char how) {
        double s = here + model.logp(l, key);
        if (s > best[at(i + 1, j2)] + 1e-9) {
          best[at(i + 1, j2)] = s;
          step[at(i + 1, j2)] = how;
        }
      };
      relax(j, kEpsilonKey, 0);
      if (j + 1 <= m)
        relax(j + 1, chunk_key(phones[j], -1), 1);
      if (j + 2 <= m)
        relax(j + 2, chunk_key(phones[j], phones[j + 1]), 2);
    }
  }
  if (best[at(n, m)] == kNever)
    return {};
  std::vector<int> keys(n);
  std::size_t j = m;
  for (std::size_t i = n; i > 0; i--) {
    unsigned char how = step[at(i, j)];
    if (how == 0) {
      keys[i - 1] = kEpsilonKey;
    } else if (how == 1) {
      keys[i - 1] = chunk_key(phones[j - 1], -1);
      j -= 1;
    } else {
      keys[i - 1] = chunk_key(phones[j - 2], phones[j - 1]);
      j -= 2;
    }
  }
  return keys;
}

// -- Windows and samples ------------------------------------------------------------

constexpr int kWindowChars = 29; // '0', '#', 'a'..'z', anything else
constexpr int kMaxWindow = 2 * kLtsMaxContext;
constexpr int kMaxNames = 256; // the phone table's limit

int char_index(char c) {
  if (c == '0')
    return 0;
  if (c == '#')
    return 1;
  if (c >= 'a' && c <= 'z')
    return 2 + (c - 'a');
  return kWindowChars - 1;
}

char window_char(int c) {
  if (c == 0)
    return '0';
  if (c == 1)
    return '#';
  return static_cast<char>('a' + (c - 2));
}

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

using Window = std::array<char, kMaxWindow>;

// One letter of a word as a tree sees it: its window, its label (local to
// the tree) and how much it counts.
struct Sample {
  Window window;
  std::uint16_t label;
  std::int32_t weight;
};

std::string padded(const std::string &word, int width) {
  return std::string(static_cast<std::size_t>(width - 1), '0') + "#" + word + "#" +
         std::string(static_cast<std::size_t>(width - 1), '0');
}

// The window of letter i of a padded word: the width letters before it, then
// the width letters after it.
Window word_window(const std::string &pad, std::size_t i, int width) {
  Window w{};
  auto n = static_cast<std::size_t>(width);
  for (std::size_t k = 0; k < n; k++) {
    w[k] = pad[i + k];
    w[n + k] = pad[i + n + 1 + k];
  }
  return w;
}

// A small deterministic generator (splitmix64), the same on every platform.
class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  Random(std::uint64_t seed, std::uint64_t a, std::uint64_t b)
      : state_(seed * 0x9E3779B97F4A7C15ULL ^ (a + 1) * 0xC2B2AE3D27D4EB4FULL ^
               (b + 1) * 0x165667B19E3779F9ULL) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // A draw from the Poisson distribution of mean 1 (the number of times a
  // word is picked when as many words are picked with replacement).
  int poisson1() {
    double u = static_cast<double>(next() >> 11) * 0x1.0p-53;
    double p = std::exp(-1.0);
    double sum = p;
    int k = 0;
    while (u > sum && k < 16) {
      k++;
      p /= k;
      sum += p;
    }
    return k;
  }

private:
  std::uint64_t state_;
};

// Runs fn(0) .. fn(n - 1) on up to `threads` threads.
template <typename Fn> void parallel_for(int n, int threads, Fn &&fn) {
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next++; i < n; i = next++)
      fn(i);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min(threads, n); t++)
    pool.emplace_back(work);
  work();
  for (std::thread &t : pool)
    t.join();
}

// -- Trees --------------------------------------------------------------------------

struct TreeNode {
  int begin = 0; // samples [begin, end)
  int end = 0;
  int majority = 0;
  int position = -1; // question, or -1 for a leaf
  char value = 0;
  int equal = -1;
  int other = -1;
  // The best question found for this node while it is a leaf.
  double gain = 0;
  int best_position = -1;
  char best_value = 0;
};

// One tree to grow: its samples, the names of its labels and its nodes.
struct TreeProblem {
  std::vector<Sample> samples;
  std::vector<std::string> labels;
  std::vector<TreeNode> nodes;
};

struct SplitSettings {
  int window = 8;
  int min_leaf = 1;
  double far_penalty = 0;
  int positions = 0; // > 0: each node may ask about this many positions, drawn at random
  std::uint64_t seed = 0;
};

// Finds the best question of a node: the one that most lowers the Gini
// impurity (summed over the node's weight), its gain reduced by
// far_penalty for each letter between the position and the letter.
class SplitFinder {
public:
  explicit SplitFinder(const SplitSettings &s) : s_(s) {
    // Nearest first, the letter before ahead of the letter after, so ties
    // go to the nearer position.
    int half = s.window / 2;
    for (int d = 0; d < half; d++) {
      order_.push_back(half - 1 - d);
      order_.push_back(half + d);
      factor_.push_back(std::max(0.0, 1.0 - s.far_penalty * d));
      factor_.push_back(std::max(0.0, 1.0 - s.far_penalty * d));
    }
  }

  // Fills the node's majority label and best question.
  void examine(const TreeProblem &t, int problem, int index, TreeNode &node) {
    int labels = static_cast<int>(t.labels.size());
    counts_.assign(static_cast<std::size_t>(s_.window * kWindowChars * labels), 0);
    totals_.assign(static_cast<std::size_t>(labels), 0);
    for (int i = node.begin; i < node.end; i++) {
      const Sample &x = t.samples[static_cast<std::size_t>(i)];
      totals_[x.label] += x.weight;
      for (int p = 0; p < s_.window; p++)
        counts_[static_cast<std::size_t>(
            (p * kWindowChars + char_index(x.window[static_cast<std::size_t>(p)])) * labels + x.label)] +=
            x.weight;
    }
    node.majority = 0;
    long n = 0;
    for (int l = 0; l < labels; l++) {
      n += totals_[static_cast<std::size_t>(l)];
      if (totals_[static_cast<std::size_t>(l)] > totals_[static_cast<std::size_t>(node.majority)])
        node.majority = l;
    }
    node.gain = 0;
    node.best_position = -1;
    if (node.end - node.begin < 2 || totals_[static_cast<std::size_t>(node.majority)] == n)
      return;
    present_.clear();
    double parent = 0;
    for (int l = 0; l < labels; l++) {
      if (totals_[static_cast<std::size_t>(l)] > 0) {
        present_.push_back(l);
        parent += square(totals_[static_cast<std::size_t>(l)]);
      }
    }
    parent /= static_cast<double>(n);
    for (std::size_t k = 0; k < order_.size(); k++) {
      if (!open(problem, index, k))
        continue;
      int p = order_[k];
      for (int c = 0; c < kWindowChars - 1; c++) { // no question about "anything else"
        const long *row = &counts_[static_cast<std::size_t>((p * kWindowChars + c) * labels)];
        long yes = 0;
        double yes_sum = 0;
        double no_sum = 0;
        for (int l : present_) {
          yes += row[l];
          yes_sum += square(row[l]);
          no_sum += square(totals_[static_cast<std::size_t>(l)] - row[l]);
        }
        if (yes == 0 || yes < s_.min_leaf || n - yes < s_.min_leaf)
          continue;
        double gain = (yes_sum / static_cast<double>(yes) + no_sum / static_cast<double>(n - yes) - parent) *
                      factor_[k];
        if (gain > node.gain + 1e-9) {
          node.gain = gain;
          node.best_position = p;
          node.best_value = window_char(c);
        }
      }
    }
  }

private:
  static double square(long x) { return static_cast<double>(x) * static_cast<double>(x); }

  // Whether the k-th position of the order is open to this node's question:
  // always, or for a forest tree when drawn for the node.
  bool open(int problem, int index, std::size_t k) {
    if (s_.positions <= 0 || s_.positions >= s_.window)
      return true;
    if (k == 0) {
      // Draw the node's positions: a partial shuffle of the order.
      Random r(s_.seed, static_cast<std::uint64_t>(problem), static_cast<std::uint64_t>(index));
      drawn_.assign(order_.size(), 0);
      std::vector<std::size_t> idx(order_.size());
      for (std::size_t i = 0; i < idx.size(); i++)
        idx[i] = i;
      for (int i = 0; i < s_.positions; i++) {
        std::size_t j = static_cast<std::size_t>(i) + r.below(idx.size() - static_cast<std::size_t>(i));
        std::swap(idx[static_cast<std::size_t>(i)], idx[j]);
        drawn_[idx[static_cast<std::size_t>(i)]] = 1;
      }
    }
    return drawn_[k] != 0;
  }

  SplitSettings s_;
  std::vector<int> order_;
  std::vector<double> factor_;
  std::vector<char> drawn_;
  std::vector<int> present_;
  std::vector<long> counts_;
  std::vector<long> totals_;
};

struct Candidate {
  double gain;
  int problem;
  int node;
};

struct CandidateOrder {
  bool operator()(const Candidate &a, const Candidate &b) const {
    if (a.gain != b.gain)
      return a.gain < b.gain;
    if (a.problem != b.problem)
      return a.problem > b.problem;
    return a.node > b.node;
  }
};

// Grows trees best question first, over all of them together; growing can
// go on with a larger budget.
class Grower {
public:
  Grower(std::vector<TreeProblem> &problems, const SplitSettings &settings)
      : problems_(problems), finder_(settings) {
    for (std::size_t i = 0; i < problems_.size(); i++) {
      TreeProblem &t = problems_[i];
      if (t.samples.empty())
        continue;
      TreeNode root;
      root.end = static_cast<int>(t.samples.size());
      finder_.examine(t, static_cast<int>(i), 0, root);
      t.nodes.push_back(root);
      if (root.best_position >= 0)
        queue_.push({root.gain, static_cast<int>(i), 0});
    }
  }

  int questions() const { return questions_; }
  bool done() const { return queue_.empty(); }

  // Splits leaves while there are questions with a gain and fewer than
  // `budget` questions in all.
  void grow(long budget) {
    while (!queue_.empty() && questions_ < budget) {
      Candidate c = queue_.top();
      queue_.pop();
      split(c.problem, c.node);
    }
  }

private:
  void split(int problem, int index) {
    TreeProblem &t = problems_[static_cast<std::size_t>(problem)];
    TreeNode node = t.nodes[static_cast<std::size_t>(index)];
    auto p = static_cast<std::size_t>(node.best_position);
    char v = node.best_value;
    auto mid = std::stable_partition(t.samples.begin() + node.begin, t.samples.begin() + node.end,
                                     [p, v](const Sample &s) { return s.window[p] == v; });
    TreeNode yes;
    yes.begin = node.begin;
    yes.end = static_cast<int>(mid - t.samples.begin());
    TreeNode no;
    no.begin = yes.end;
    no.end = node.end;
    int yes_index = static_cast<int>(t.nodes.size());
    finder_.examine(t, problem, yes_index, yes);
    finder_.examine(t, problem, yes_index + 1, no);
    t.nodes.push_back(yes);
    t.nodes.push_back(no);
    TreeNode &parent = t.nodes[static_cast<std::size_t>(index)];
    parent.position = node.best_position;
    parent.value = v;
    parent.equal = yes_index;
    parent.other = yes_index + 1;
    questions_++;
    if (yes.best_position >= 0)
      queue_.push({yes.gain, problem, yes_index});
    if (no.best_position >= 0)
      queue_.push({no.gain, problem, yes_index + 1});
  }

  std::vector<TreeProblem> &problems_;
  SplitFinder finder_;
  std::priority_queue<Candidate, std::vector<Candidate>, CandidateOrder> queue_;
  int questions_ = 0;
};

// A grown tree kept only for its answers.
struct FlatNode {
  std::int32_t equal; // -1: a leaf
  std::int32_t other;
  std::uint16_t label;
  std::uint8_t position;
  char value;
};

using FlatTree = std::vector<FlatNode>; // empty: no tree

FlatTree flatten(const TreeProblem &t) {
  FlatTree out;
  for (const TreeNode &n : t.nodes)
    out.push_back({n.position < 0 ? -1 : n.equal, n.other, static_cast<std::uint16_t>(n.majority),
                   static_cast<std::uint8_t>(std::max(n.position, 0)), n.value});
  return out;
}

int answer(const FlatTree &t, const Window &w) {
  std::size_t k = 0;
  for (;;) {
    const FlatNode &n = t[k];
    if (n.equal < 0)
      return n.label;
    k = static_cast<std::size_t>(w[n.position] == n.value ? n.equal : n.other);
  }
}

// -- The training set -----------------------------------------------------------------

// Problems 0 to 25 are the letters' phone trees (labels without stress);
// the others are the stress trees of one letter and one phone tree label
// with stress digits (labels with their digits).
struct TrainingSet {
  std::vector<TreeProblem> problems;
  std::vector<std::vector<int>> stress_of; // [letter][phone label]: its stress problem or -1

  int stress_problem(int letter, int label) const {
    const auto &s = stress_of[static_cast<std::size_t>(letter)];
    return static_cast<std::size_t>(label) < s.size() ? s[static_cast<std::size_t>(label)] : -1;
  }
};

// The problems of the words' letters, with the labels of the alignment.
TrainingSet training_set(const std::vector<LtsWord> &words,
                         const std::vector<std::vector<std::string>> &labels, const std::vector<bool> &usable,
                         int width) {
  TrainingSet set;
  set.problems.resize(kLetters);
  set.stress_of.resize(kLetters);
  std::vector<std::map<std::string, int>> ids(kLetters);
  auto label_id = [&](std::size_t problem, const std::string &name) {
    if (ids.size() <= problem)
      ids.resize(problem + 1);
    auto [it, fresh] = ids[problem].emplace(name, static_cast<int>(set.problems[problem].labels.size()));
    if (fresh)
      set.problems[problem].labels.push_back(name);
    return it->second;
  };
  for (std::size_t w = 0; w < words.size(); w++) {
    if (!usable[w])
      continue;
    std::string pad = padded(words[w].word, width);
    for (std::size_t i = 0; i < words[w].word.size(); i++) {
      auto letter = static_cast<std::size_t>(words[w].word[i] - 'a');
      std::string digits;
      std::string base = lts_label_base(labels[w][i], &digits);
      Sample s{word_window(pad, i, width), 0, 1};
      int id = label_id(letter, base);
      s.label = static_cast<std::uint16_t>(id);
      set.problems[letter].samples.push_back(s);
      if (digits.empty())
        continue;
      auto &stress = set.stress_of[letter];
      if (stress.size() <= static_cast<std::size_t>(id))
        stress.resize(static_cast<std::size_t>(id) + 1, -1);
      if (stress[static_cast<std::size_t>(id)] < 0) {
        stress[static_cast<std::size_t>(id)] = static_cast<int>(set.problems.size());
        set.problems.emplace_back();
      }
      auto sp = static_cast<std::size_t>(stress[static_cast<std::size_t>(id)]);
      s.label = static_cast<std::uint16_t>(label_id(sp, labels[w][i]));
      set.problems[sp].samples.push_back(s);
    }
  }
  return set;
}

// -- The forest ----------------------------------------------------------------------

class Forest {
public:
  // Grows `trees` trees, tree k on the words drawn by resampling k.
  Forest(const TrainingSet &set, const std::vector<LtsWord> &words, const std::vector<bool> &usable,
         const LtsOptions &options, int window)
      : set_(set), trees_(static_cast<std::size_t>(options.forest_trees)) {
    parallel_for(options.forest_trees, options.threads, [&](int k) {
      // Times each word is drawn, spread over its letters' samples in order.
      Random r(options.seed, 1, static_cast<std::uint64_t>(k));
      std::vector<int> times;
      for (std::size_t w = 0; w < words.size(); w++) {
        if (usable[w])
          times.push_back(r.poisson1());
      }
      std::vector<TreeProblem> problems(set.problems.size());
      // Samples of a problem are in word order; walk the words again to
      // know which word each sample came from.
      std::size_t u = 0;
      std::vector<std::size_t> cursor(set.problems.size(), 0);
      for (std::size_t w = 0; w < words.size(); w++) {
        if (!usable[w])
          continue;
        int t = times[u++];
        for (char c : words[w].word) {
          auto letter = static_cast<std::size_t>(c - 'a');
          const Sample &s = set.problems[letter].samples[cursor[letter]++];
          if (t > 0)
            problems[letter].samples.push_back({s.window, s.label, s.weight * t});
          int sp = set.stress_problem(static_cast<int>(letter), s.label);
          if (sp < 0)
            continue;
          const Sample &ss =
              set.problems[static_cast<std::size_t>(sp)].samples[cursor[static_cast<std::size_t>(sp)]++];
          if (t > 0)
            problems[static_cast<std::size_t>(sp)].samples.push_back({ss.window, ss.label, ss.weight * t});
        }
      }
      for (std::size_t i = 0; i < problems.size(); i++)
        problems[i].labels = set.problems[i].labels;
      SplitSettings settings;
      settings.window = window;
      settings.min_leaf = std::max(options.min_leaf, 1);
      settings.far_penalty = options.far_penalty;
      settings.positions = options.forest_positions;
      settings.seed = options.seed * 1000 + static_cast<std::uint64_t>(k);
      Grower grower(problems, settings);
      grower.grow(std::numeric_limits<long>::max());
      auto &out = trees_[static_cast<std::size_t>(k)];
      for (const TreeProblem &t : problems)
        out.push_back(flatten(t));
    });
    // A stress problem no tree could learn falls back on its commonest label.
    for (const TreeProblem &t : set.problems) {
      std::vector<long> totals(t.labels.size(), 0);
      for (const Sample &s : t.samples)
        totals[s.label] += s.weight;
      fallback_.push_back(static_cast<int>(std::max_element(totals.begin(), totals.end()) - totals.begin()));
    }
  }

  int size() const { return static_cast<int>(trees_.size()); }

  // The votes of the trees on windows of a letter: for each window its phone
  // label, and its stress label (-1 when the phone has no stress).
  std::vector<std::pair<int, int>> vote(int letter, const std::vector<const Window *> &windows) const {
    std::vector<int> phones = vote_in(static_cast<std::size_t>(letter), windows);
    std::vector<std::pair<int, int>> out(windows.size(), {0, -1});
    // The windows of each stress problem, voted on together.
    std::map<int, std::vector<std::size_t>> by_stress;
    for (std::size_t i = 0; i < windows.size(); i++) {
      out[i].first = phones[i];
      int sp = set_.stress_problem(letter, phones[i]);
      if (sp >= 0)
        by_stress[sp].push_back(i);
    }
    for (const auto &[sp, which] : by_stress) {
      std::vector<const Window *> group;
      group.reserve(which.size());
      for (std::size_t i : which)
        group.push_back(windows[i]);
      std::vector<int> stress = vote_in(static_cast<std::size_t>(sp), group);
      for (std::size_t j = 0; j < which.size(); j++)
        out[which[j]].second = stress[j];
    }
    return out;
  }

private:
  // The commonest answer of the trees on each window (the lowest label on a
  // tie). One tree answers every window before the next tree is asked, so
  // that a tree stays in the cache while it is walked.
  std::vector<int> vote_in(std::size_t problem, const std::vector<const Window *> &windows) const {
    std::size_t labels = set_.problems[problem].labels.size();
    std::vector<int> out(windows.size(), fallback_[problem]);
    std::vector<std::uint8_t> votes(windows.size() * labels, 0); // fewer than 256 trees
    bool any = false;
    for (const auto &forest_tree : trees_) {
      const FlatTree &t = forest_tree[problem];
      if (t.empty())
        continue;
      any = true;
      for (std::size_t i = 0; i < windows.size(); i++)
        votes[i * labels + static_cast<std::size_t>(answer(t, *windows[i]))]++;
    }
    if (!any)
      return out;
    for (std::size_t i = 0; i < windows.size(); i++) {
      const std::uint8_t *row = &votes[i * labels];
      out[i] = static_cast<int>(std::max_element(row, row + labels) - row);
    }
    return out;
  }

  const TrainingSet &set_;
  std::vector<std::vector<FlatTree>> trees_; // [tree][problem]
  std::vector<int> fallback_;
};

// -- Synthetic windows -------------------------------------------------------------

// Windows near the given ones, each at most once, with how often it was made.
// Half change one letter to one seen in another window between the same
// neighbours; half keep 1 to 3 near letters on one side and take the letters
// beyond them from another window with the same near letters. Either way the
// word edges stay consistent.
std::vector<std::pair<Window, int>> synthetic_windows(const std::vector<Sample> &samples, int width,
                                                      int per_window, Random &r) {
  std::size_t n = samples.size();
  int window = 2 * width;
  // Windows grouped by a key: sorted indices and, per window, its group's
  // range in them.
  struct Grouping {
    std::vector<std::size_t> order;
    std::vector<std::size_t> begin;
    std::vector<std::size_t> end;
  };
  std::vector<std::uint64_t> keys(n);
  auto group_by = [&](auto key) {
    for (std::size_t i = 0; i < n; i++)
      keys[i] = key(samples[i].window);
    Grouping g;
    g.order.resize(n);
    for (std::size_t i = 0; i < n; i++)
      g.order[i] = i;
    std::stable_sort(g.order.begin(), g.order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    g.begin.resize(n);
    g.end.resize(n);
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i;
      while (j < n && keys[g.order[j]] == keys[g.order[i]])
        j++;
      for (std::size_t k = i; k < j; k++) {
        g.begin[g.order[k]] = i;
        g.end[g.order[k]] = j;
      }
      i = j;
    }
    return g;
  };
  // Characters from..to-1 of a window as one number (and one more for "none").
  auto code = [](const Window &w, int from, int to) {
    std::uint64_t k = 1;
    for (int p = from; p < to; p++)
      k = k * 32 + static_cast<std::uint64_t>(char_index(w[static_cast<std::size_t>(p)]));
    return k;
  };
  // Each position's neighbours (the letter itself is the same in all).
  std::vector<Grouping> neighbours;
  for (int p = 0; p < window; p++) {
    int lo = p == 0 || p == width ? p : p - 1;
    int hi = p == window - 1 || p == width - 1 ? p + 1 : p + 2;
    neighbours.push_back(
        group_by([&, p, lo, hi](const Window &w) { return code(w, lo, p) * 64 + code(w, p + 1, hi); }));
  }
  // The near `keep` letters of each side.
  std::vector<Grouping> near[2];
  for (int keep = 1; keep < width; keep++) {
    near[0].push_back(group_by([&, keep](const Window &w) { return code(w, width - keep, width); }));
    near[1].push_back(group_by([&, keep](const Window &w) { return code(w, width, width + keep); }));
  }

  std::vector<Window> made;
  for (std::size_t i = 0; i < n; i++) {
    for (int m = 0; m < per_window; m++) {
      Window w = samples[i].window;
      auto pick = [&](const Grouping &g) { return g.order[g.begin[i] + r.below(g.end[i] - g.begin[i])]; };
      if (width < 2 || (r.next() & 1) != 0) {
        auto p = static_cast<std::size_t>(r.below(static_cast<std::size_t>(window)));
        if (!is_letter(w[p]))
          continue;
        w[p] = samples[pick(neighbours[p])].window[p];
      } else {
        std::size_t side = r.next() & 1;
        int keep = 1 + static_cast<int>(r.below(static_cast<std::size_t>(width - 1)));
        const Window &from = samples[pick(near[side][static_cast<std::size_t>(keep - 1)])].window;
        int lo = side == 0 ? 0 : width + keep;
        int hi = side == 0 ? width - keep : window;
        for (int k = lo; k < hi; k++)
          w[static_cast<std::size_t>(k)] = from[static_cast<std::size_t>(k)];
      }
      if (w != samples[i].window)
        made.push_back(w);
    }
  }
  std::sort(made.begin(), made.end());
  std::vector<std::pair<Window, int>> out;
  for (std::size_t i = 0; i < made.size();) {
    std::size_t j = i;
    while (j < made.size() && made[j] == made[i])
      j++;
    out.push_back({made[i], static_cast<int>(j - i)});
    i = j;
  }
  return out;
}

// -- The rule graph ----------------------------------------------------------------

class GraphBuilder {
public:
  explicit GraphBuilder(lexwriter::LtsGraph &g) : g_(g) {}

  int leaf(const std::string &name) {
    auto [it, fresh] = leaves_.emplace(name, static_cast<int>(g_.nodes.size()));
    if (fresh) {
      lexwriter::LtsGraphNode n;
      n.phone = name;
      g_.nodes.push_back(n);
    }
    return it->second;
  }

  // The tree's nodes; a leaf becomes the node leaf_of(label) gives.
  template <typename LeafOf> int tree(const TreeProblem &t, LeafOf &&leaf_of) {
    std::vector<int> at(t.nodes.size(), -1);
    // Children have higher indices than their parent: build from the last.
    for (std::size_t k = t.nodes.size(); k-- > 0;) {
      const TreeNode &n = t.nodes[k];
      if (n.position < 0) {
        at[k] = leaf_of(n.majority);
        continue;
      }
      lexwriter::LtsGraphNode q;
      q.position = n.position;
      q.value = n.value;
      q.equal = at[static_cast<std::size_t>(n.equal)];
      q.other = at[static_cast<std::size_t>(n.other)];
      at[k] = static_cast<int>(g_.nodes.size());
      g_.nodes.push_back(q);
    }
    return at[0];
  }

private:
  lexwriter::LtsGraph &g_;
  std::map<std::string, int> leaves_;
};

lexwriter::LtsGraph rule_graph(const TrainingSet &set, int width) {
  lexwriter::LtsGraph graph;
  graph.name = "combilex";
  graph.context_width = width;
  graph.feature_length = 1;
  GraphBuilder builder(graph);
  std::vector<int> roots(set.problems.size(), -1);
  for (std::size_t i = kLetters; i < set.problems.size(); i++) {
    const TreeProblem &t = set.problems[i];
    if (t.nodes.empty())
      continue;
    roots[i] =
        builder.tree(t, [&](int label) { return builder.leaf(t.labels[static_cast<std::size_t>(label)]); });
  }
  for (int l = 0; l < kLetters; l++) {
    const TreeProblem &t = set.problems[static_cast<std::size_t>(l)];
    if (t.nodes.empty())
      continue;
    graph.roots[static_cast<char>('a' + l)] = builder.tree(t, [&](int label) {
      int sp = set.stress_problem(l, label);
      if (sp >= 0 && roots[static_cast<std::size_t>(sp)] >= 0)
        return roots[static_cast<std::size_t>(sp)];
      return builder.leaf(t.labels[static_cast<std::size_t>(label)]);
    });
  }
  return graph;
}

std::size_t edit_distance(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); j++)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); i++) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); j++) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

} // namespace

std::string lts_phone_name(const std::string &p) {
  if (is_stress_bearing(p))
    return p + "0";
  return p;
}

std::string lts_label_base(const std::string &label, std::string *digits) {
  std::string base;
  for (char c : label) {
    if (c >= '0' && c <= '9') {
      if (digits != nullptr)
        *digits += c;
    } else {
      base += c;
    }
  }
  return base;
}

std::vector<std::pair<std::string, int>> lts_synthetic_windows(const std::vector<std::string> &windows,
                                                               int width, int per_window,
                                                               std::uint64_t seed) {
  if (width < 1 || width > kLtsMaxContext)
    throw BuildError("letter-to-sound context width must be 1 to 9");
  std::vector<Sample> samples;
  for (const std::string &w : windows) {
    if (w.size() != static_cast<std::size_t>(2 * width))
      throw BuildError("window \"" + w + "\" is not " + std::to_string(2 * width) + " characters");
    Sample s{};
    std::copy(w.begin(), w.end(), s.window.begin());
    samples.push_back(s);
  }
  Random r(seed);
  std::vector<std::pair<std::string, int>> out;
  for (const auto &[w, count] : synthetic_windows(samples, width, per_window, r))
    out.push_back({std::string(w.begin(), w.begin() + 2 * width), count});
  return out;
}

std::vector<std::vector<std::string>> align_words(const std::vector<LtsWord> &words, int rounds) {
  std::map<std::string, int> base_ids;
  std::vector<std::vector<int>> letters(words.size());
  std::vector<std::vector<int>> phones(words.size());
  for (std::size_t w = 0; w < words.size(); w++) {
    for (char c : words[w].word) {
      if (c < 'a' || c > 'z')
        throw BuildError("letter-to-sound word \"" + words[w].word + "\" has a character outside a to z");
      letters[w].push_back(c - 'a');
    }
    for (const std::string &p : words[w].phones) {
      auto [it, fresh] = base_ids.emplace(strip_stress(p), static_cast<int>(base_ids.size()));
      (void)fresh;
      phones[w].push_back(it->second);
    }
  }
  if (base_ids.size() >= 4095)
    throw BuildError("too many distinct phones to align");

  ChunkModel model;
  model.seed(letters, phones);
  std::vector<std::vector<int>> keys(words.size());
  for (int r = 0; r < std::max(rounds, 1); r++) {
    for (std::size_t w = 0; w < words.size(); w++)
      keys[w] = align_one(model, letters[w], phones[w]);
    model.estimate(letters, keys);
  }

  std::vector<std::vector<std::string>> out(words.size());
  for (std::size_t w = 0; w < words.size(); w++) {
    if (keys[w].empty())
      continue;
    std::size_t j = 0;
    for (int key : keys[w]) {
      int count = key == kEpsilonKey ? 0 : key % 4096 == 0 ? 1 : 2;
      if (count == 0) {
        out[w].push_back("epsilon");
      } else if (count == 1) {
        out[w].push_back(lts_phone_name(words[w].phones[j]));
      } else {
        out[w].push_back(lts_phone_name(words[w].phones[j]) + "-" + lts_phone_name(words[w].phones[j + 1]));
      }
      j += static_cast<std::size_t>(count);
    }
  }
  return out;
}

namespace {

void check_options(const LtsOptions &options) {
  if (options.context_width < 1 || options.context_width > kLtsMaxContext)
    throw BuildError("letter-to-sound context width must be 1 to 9");
  if (options.max_rules < 1 || options.max_rules > 65536)
    throw BuildError("letter-to-sound rule limit must be 1 to 65536");
  if (options.forest_trees < 0 || options.forest_trees > 255)
    throw BuildError("letter-to-sound forest must have 0 to 255 trees");
}

// The words whose alignment is kept: joined pairs seen too rarely are
// dropped with their words.
std::vector<bool> usable_words(const std::vector<std::vector<std::string>> &labels, int min_pair_count,
                               LtsTrainStats &st) {
  std::map<std::string, int> pair_counts;
  for (const auto &ls : labels) {
    for (const std::string &l : ls) {
      if (l.find('-') != std::string::npos)
        pair_counts[l]++;
    }
  }
  std::vector<bool> usable(labels.size(), false);
  for (std::size_t w = 0; w < labels.size(); w++) {
    usable[w] =
        !labels[w].empty() && std::all_of(labels[w].begin(), labels[w].end(), [&](const std::string &l) {
          auto it = pair_counts.find(l);
          return it == pair_counts.end() || it->second >= min_pair_count;
        });
    st.aligned_words += usable[w];
  }
  for (const auto &[pair, count] : pair_counts)
    st.pair_labels += count >= min_pair_count;
  return usable;
}

// Weighs the words' own samples of the rules' training set and adds
// synthetic windows with the forest's answers.
void add_forest_windows(const TrainingSet &set, TrainingSet &rules, const std::vector<LtsWord> &words,
                        const std::vector<bool> &usable, const LtsOptions &options, LtsTrainStats &st) {
  const int width = options.context_width;
  Forest forest(set, words, usable, options, 2 * width);
  st.forest_trees = forest.size();
  for (TreeProblem &t : rules.problems) {
    for (Sample &s : t.samples)
      s.weight = options.word_weight;
  }
  struct Made {
    std::vector<std::pair<Window, int>> windows;
    std::vector<std::pair<int, int>> votes;
  };
  std::vector<Made> made(kLetters);
  parallel_for(kLetters, options.threads, [&](int l) {
    Random r(options.seed, 2, static_cast<std::uint64_t>(l));
    Made &m = made[static_cast<std::size_t>(l)];
    m.windows = synthetic_windows(set.problems[static_cast<std::size_t>(l)].samples, width,
                                  options.synthetic_per_window, r);
    std::vector<const Window *> windows;
    windows.reserve(m.windows.size());
    for (const auto &[w, count] : m.windows)
      windows.push_back(&w);
    m.votes = forest.vote(l, windows);
  });
  for (int l = 0; l < kLetters; l++) {
    Made &m = made[static_cast<std::size_t>(l)];
    for (std::size_t i = 0; i < m.windows.size(); i++) {
      const auto &[w, count] = m.windows[i];
      auto [phone, stress] = m.votes[i];
      rules.problems[static_cast<std::size_t>(l)].samples.push_back(
          {w, static_cast<std::uint16_t>(phone), count});
      if (stress >= 0)
        rules.problems[static_cast<std::size_t>(rules.stress_problem(l, phone))].samples.push_back(
            {w, static_cast<std::uint16_t>(stress), count});
    }
    st.synthetic += static_cast<long>(m.windows.size());
    m = Made{};
  }
}

// The records the questions may not take: leaves are shared, one record per
// name, and the writer's shared leaf.
long leaf_records(const TrainingSet &rules) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < rules.problems.size(); i++) {
    for (std::size_t label = 0; label < rules.problems[i].labels.size(); label++) {
      if (i >= kLetters || rules.stress_problem(static_cast<int>(i), static_cast<int>(label)) < 0)
        names.insert(rules.problems[i].labels[label]);
    }
  }
  names.insert("epsilon");
  if (names.size() > static_cast<std::size_t>(kMaxNames))
    throw BuildError("more than 256 letter-to-sound phones");
  return 1 + static_cast<long>(names.size());
}

// Grows the trees as far as the record limit allows. Equal subtrees are
// merged when the graph is written, which frees records for more questions;
// a split inside a merged subtree can part it from its twins, so each round
// takes half the records left and a round that overshoots is dropped.
lexwriter::LtsGraph grow_rules(TrainingSet &rules, const LtsOptions &options, long reserve,
                               LtsTrainStats &st) {
  const int width = options.context_width;
  SplitSettings settings;
  settings.window = 2 * width;
  settings.min_leaf = std::max(options.min_leaf, 1);
  settings.far_penalty = options.far_penalty;
  Grower grower(rules.problems, settings);
  grower.grow(options.max_rules - reserve);
  lexwriter::LtsGraph graph = rule_graph(rules, width);
  int records = lexwriter::lts_graph_records(graph);
  st.questions = grower.questions();
  while (!grower.done() && options.max_rules - records - reserve > 32) {
    grower.grow(grower.questions() + (options.max_rules - records - reserve) / 2);
    lexwriter::LtsGraph more = rule_graph(rules, width);
    int more_records = lexwriter::lts_graph_records(more);
    if (more_records > options.max_rules)
      break;
    graph = std::move(more);
    records = more_records;
    st.questions = grower.questions();
  }
  if (records > options.max_rules)
    throw BuildError("letter-to-sound rules need " + std::to_string(records) +
                     " records, more than the limit " + std::to_string(options.max_rules));
  st.rules = records;
  return graph;
}

} // namespace

lexwriter::LtsGraph train_lts(const std::vector<LtsWord> &words, const LtsOptions &options,
                              LtsTrainStats *stats) {
  LtsTrainStats local;
  LtsTrainStats &st = stats != nullptr ? *stats : local;
  st = LtsTrainStats{};
  st.words = static_cast<int>(words.size());
  check_options(options);
  std::vector<std::vector<std::string>> labels = align_words(words, options.align_rounds);
  std::vector<bool> usable = usable_words(labels, options.min_pair_count, st);
  TrainingSet set = training_set(words, labels, usable, options.context_width);
  // The rules' own training set: the words' windows with their labels and,
  // with a forest, synthetic windows with the forest's answers.
  TrainingSet rules = set;
  if (options.forest_trees > 0)
    add_forest_windows(set, rules, words, usable, options, st);
  return grow_rules(rules, options, leaf_records(rules), st);
}

LtsAccuracy evaluate_lts(const LtsRuleSet *rules, const std::vector<LtsWord> &words) {
  LtsAccuracy acc;
  for (const LtsWord &w : words) {
    std::vector<std::string> got;
    val *list = lts_apply_rules(w.word.c_str(), "", rules);
    for (const val *p = list; p != nullptr; p = p->pair.tail)
      got.push_back(tval_to_string(p->pair.head));
    tval_release(list);
    std::size_t d = edit_distance(got, w.phones);
    acc.words++;
    acc.words_right += d == 0;
    acc.phones_right +=
        got.size() == w.phones.size() &&
        std::equal(got.begin(), got.end(), w.phones.begin(), [](const std::string &a, const std::string &b) {
          return strip_stress(a) == strip_stress(b);
        });
    acc.phones += static_cast<long>(w.phones.size());
    acc.phone_errors += static_cast<long>(d);
  }
  return acc;
}

} // namespace voicebuild
