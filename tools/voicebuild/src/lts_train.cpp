// Letter-phone alignment, decision-tree training and evaluation of the
// letter-to-sound rules.
#include "lts_train.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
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

// -- Trees --------------------------------------------------------------------------

constexpr int kWindowChars = 29; // '0', '#', 'a'..'z', anything else

int char_index(char c) {
  if (c == '0')
    return 0;
  if (c == '#')
    return 1;
  if (c >= 'a' && c <= 'z')
    return 2 + (c - 'a');
  return kWindowChars - 1;
}

constexpr int kMaxWindow = 2 * kLtsMaxContext;

struct Sample {
  char window[kMaxWindow];
  int label; // local to the letter
};

struct TreeNode {
  int begin = 0;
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

struct LetterTree {
  std::vector<Sample> samples;
  std::vector<std::string> labels; // local label -> phone name
  std::vector<TreeNode> nodes;
};

// Finds the best question of a node: the one that most lowers the Gini
// impurity (summed over the node's samples).
class SplitFinder {
public:
  SplitFinder(int window, int min_leaf) : window_(window), min_leaf_(min_leaf) {}

  // Fills the node's majority label and best question.
  void examine(LetterTree &t, TreeNode &node) {
    int labels = static_cast<int>(t.labels.size());
    counts_.assign(static_cast<std::size_t>(window_ * kWindowChars * labels), 0);
    totals_.assign(static_cast<std::size_t>(labels), 0);
    for (int s = node.begin; s < node.end; s++) {
      const Sample &x = t.samples[static_cast<std::size_t>(s)];
      totals_[static_cast<std::size_t>(x.label)]++;
      for (int p = 0; p < window_; p++)
        counts_[static_cast<std::size_t>((p * kWindowChars + char_index(x.window[p])) * labels + x.label)]++;
    }
    node.majority = 0;
    for (int l = 1; l < labels; l++) {
      if (totals_[static_cast<std::size_t>(l)] > totals_[static_cast<std::size_t>(node.majority)])
        node.majority = l;
    }
    node.gain = 0;
    node.best_position = -1;
    int n = node.end - node.begin;
    if (n < 2 || totals_[static_cast<std::size_t>(node.majority)] == n)
      return;
    double parent = 0;
    for (int l = 0; l < labels; l++)
      parent += square(totals_[static_cast<std::size_t>(l)]);
    parent /= n;
    for (int p = 0; p < window_; p++) {
      for (int c = 0; c < kWindowChars; c++) {
        const int *row = &counts_[static_cast<std::size_t>((p * kWindowChars + c) * labels)];
        int yes = 0;
        double yes_sum = 0;
        double no_sum = 0;
        for (int l = 0; l < labels; l++) {
          yes += row[l];
          yes_sum += square(row[l]);
          no_sum += square(totals_[static_cast<std::size_t>(l)] - row[l]);
        }
        if (yes < min_leaf_ || n - yes < min_leaf_)
          continue;
        double gain = yes_sum / yes + no_sum / (n - yes) - parent;
        if (gain > node.gain + 1e-9) {
          node.gain = gain;
          node.best_position = p;
          node.best_value = window_char(c);
        }
      }
    }
  }

private:
  static double square(int x) { return static_cast<double>(x) * static_cast<double>(x); }

  static char window_char(int c) {
    if (c == 0)
      return '0';
    if (c == 1)
      return '#';
    return static_cast<char>('a' + (c - 2));
  }

  int window_;
  int min_leaf_;
  std::vector<int> counts_;
  std::vector<int> totals_;
};

struct Candidate {
  double gain;
  int letter;
  int node;
};

struct CandidateOrder {
  bool operator()(const Candidate &a, const Candidate &b) const {
    if (a.gain != b.gain)
      return a.gain < b.gain;
    if (a.letter != b.letter)
      return a.letter > b.letter;
    return a.node > b.node;
  }
};

lexwriter::LtsNode to_spec(const LetterTree &t, int index) {
  const TreeNode &n = t.nodes[static_cast<std::size_t>(index)];
  if (n.position < 0)
    return lexwriter::LtsNode::leaf(t.labels[static_cast<std::size_t>(n.majority)]);
  return lexwriter::LtsNode::ask(n.position, n.value, to_spec(t, n.equal), to_spec(t, n.other));
}

std::string padded(const std::string &word, int width) {
  return std::string(static_cast<std::size_t>(width - 1), '0') + "#" + word + "#" +
         std::string(static_cast<std::size_t>(width - 1), '0');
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

lexwriter::LtsSpec train_lts(const std::vector<LtsWord> &words, const LtsOptions &options,
                             LtsTrainStats *stats) {
  LtsTrainStats local;
  LtsTrainStats &st = stats != nullptr ? *stats : local;
  st = LtsTrainStats{};
  st.words = static_cast<int>(words.size());
  if (options.context_width < 1 || options.context_width > kLtsMaxContext)
    throw BuildError("letter-to-sound context width must be 1 to 9");
  int window = 2 * options.context_width;

  std::vector<std::vector<std::string>> labels = align_words(words, options.align_rounds);

  // Joined pairs seen too rarely are dropped with their words.
  std::map<std::string, int> pair_counts;
  for (const auto &ls : labels) {
    for (const std::string &l : ls) {
      if (l != "epsilon" && l.find('-') != std::string::npos)
        pair_counts[l]++;
    }
  }
  auto usable = [&](const std::vector<std::string> &ls) {
    if (ls.empty())
      return false;
    for (const std::string &l : ls) {
      auto it = pair_counts.find(l);
      if (it != pair_counts.end() && it->second < options.min_pair_count)
        return false;
    }
    return true;
  };
  for (const auto &[pair, count] : pair_counts)
    st.pair_labels += count >= options.min_pair_count;

  // Samples per letter.
  std::vector<LetterTree> trees(kLetters);
  std::vector<std::map<std::string, int>> label_ids(kLetters);
  for (std::size_t w = 0; w < words.size(); w++) {
    if (!usable(labels[w]))
      continue;
    st.aligned_words++;
    std::string pad = padded(words[w].word, options.context_width);
    for (std::size_t i = 0; i < words[w].word.size(); i++) {
      int letter = words[w].word[i] - 'a';
      LetterTree &t = trees[static_cast<std::size_t>(letter)];
      auto [it, fresh] = label_ids[static_cast<std::size_t>(letter)].emplace(
          labels[w][i], static_cast<int>(t.labels.size()));
      if (fresh)
        t.labels.push_back(labels[w][i]);
      Sample s{};
      std::size_t p = i + static_cast<std::size_t>(options.context_width);
      for (int k = 0; k < options.context_width; k++) {
        s.window[k] = pad[p - static_cast<std::size_t>(options.context_width) + static_cast<std::size_t>(k)];
        s.window[options.context_width + k] = pad[p + 1 + static_cast<std::size_t>(k)];
      }
      s.label = it->second;
      t.samples.push_back(s);
    }
  }

  SplitFinder finder(window, std::max(options.min_leaf, 1));
  std::priority_queue<Candidate, std::vector<Candidate>, CandidateOrder> queue;
  int rules = 1; // the writer's shared leaf for letters without a tree
  for (int l = 0; l < kLetters; l++) {
    LetterTree &t = trees[static_cast<std::size_t>(l)];
    if (t.samples.empty())
      continue;
    TreeNode root;
    root.end = static_cast<int>(t.samples.size());
    finder.examine(t, root);
    t.nodes.push_back(root);
    rules++;
    if (root.best_position >= 0)
      queue.push({root.gain, l, 0});
  }
  while (!queue.empty() && rules + 2 <= options.max_rules) {
    Candidate c = queue.top();
    queue.pop();
    LetterTree &t = trees[static_cast<std::size_t>(c.letter)];
    TreeNode node = t.nodes[static_cast<std::size_t>(c.node)];
    auto first = t.samples.begin() + node.begin;
    auto last = t.samples.begin() + node.end;
    int p = node.best_position;
    char v = node.best_value;
    auto mid = std::stable_partition(first, last, [p, v](const Sample &s) { return s.window[p] == v; });
    TreeNode yes;
    yes.begin = node.begin;
    yes.end = static_cast<int>(mid - t.samples.begin());
    TreeNode no;
    no.begin = yes.end;
    no.end = node.end;
    finder.examine(t, yes);
    finder.examine(t, no);
    int yes_index = static_cast<int>(t.nodes.size());
    t.nodes.push_back(yes);
    t.nodes.push_back(no);
    TreeNode &parent = t.nodes[static_cast<std::size_t>(c.node)];
    parent.position = p;
    parent.value = v;
    parent.equal = yes_index;
    parent.other = yes_index + 1;
    rules += 2;
    if (yes.best_position >= 0)
      queue.push({yes.gain, c.letter, yes_index});
    if (no.best_position >= 0)
      queue.push({no.gain, c.letter, yes_index + 1});
  }

  lexwriter::LtsSpec spec;
  spec.name = "combilex";
  spec.context_width = options.context_width;
  spec.feature_length = 1;
  for (int l = 0; l < kLetters; l++) {
    const LetterTree &t = trees[static_cast<std::size_t>(l)];
    if (t.nodes.empty())
      continue;
    spec.trees[static_cast<char>('a' + l)] = to_spec(t, 0);
  }
  st.rules = rules;
  return spec;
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
    acc.phones += static_cast<long>(w.phones.size());
    acc.phone_errors += static_cast<long>(d);
  }
  return acc;
}

} // namespace voicebuild
