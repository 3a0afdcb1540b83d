// Training the duration tree and statistics.
#include "record_duration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

namespace voicebuild {

namespace {

// One yes/no test on a single feature; feature stays -1 when no split with positive gain was
// found, which grow treats as a leaf.
struct Question {
  int feature = -1;
  bool numeric = false;
  double threshold = 0.0; // numeric: value < threshold
  std::string value;      // categorical: value IS this text
  double gain = 0.0;
};

// samples and z share indices (z[s] is sample s's duration as a z-score of its phone's
// statistics), and the tree is grown over index lists into both; leaves counts the leaves made.
struct Trainer {
  const std::vector<DurationSample> &samples;
  const std::vector<double> &z;
  std::vector<bool> numeric; // per feature
  DurationOptions options;
  double total_variance = 0.0;
  int leaves = 0;

  // A sample whose value is not a string always answers no to a categorical question, the same
  // rule predict_duration applies.
  bool answers(const Question &q, std::size_t s) const {
    const FeatureValue &v = samples[s].features[static_cast<std::size_t>(q.feature)];
    if (q.numeric)
      return v.number < q.threshold;
    return v.kind == FeatureValue::Kind::kString && v.text == q.value;
  }

  // Sum of squared deviations from the mean, from the running sums: sum2 - sum^2 / n, and zero for
  // an empty side.
  static double sse(double sum, double sum2, double n) { return n <= 0 ? 0.0 : sum2 - sum * sum / n; }

  // Tries every feature and returns the split that most reduces the squared error of z over idx.
  // Only a strictly larger gain replaces the best, so among equal gains the earlier feature or
  // value wins.
  Question best_question(const std::vector<std::size_t> &idx) const {
    Question best;
    double n = static_cast<double>(idx.size());
    double sum = 0.0;
    double sum2 = 0.0;
    for (std::size_t s : idx) {
      sum += z[s];
      sum2 += z[s] * z[s];
    }
    double parent = sse(sum, sum2, n);
    std::size_t features = samples.front().features.size();
    for (std::size_t f = 0; f < features; f++) {
      if (numeric[f]) {
        std::vector<std::pair<double, double>> values; // feature value, z
        values.reserve(idx.size());
        for (std::size_t s : idx)
          values.push_back({samples[s].features[f].number, z[s]});
        std::sort(values.begin(), values.end());
        // A constant feature cannot split, and skipping it also keeps the cut list below from
        // being empty.
        if (values.front().first == values.back().first)
          continue;
        std::vector<std::size_t> cuts; // split before position i
        for (std::size_t i = 1; i < values.size(); i++) {
          if (values[i].first != values[i - 1].first)
            cuts.push_back(i);
        }
        std::size_t step =
            std::max<std::size_t>(1, cuts.size() / static_cast<std::size_t>(options.max_thresholds));
        double ls = 0.0;
        double ls2 = 0.0;
        std::size_t at = 0;
        for (std::size_t c = 0; c < cuts.size(); c += step) {
          std::size_t i = cuts[c];
          // Cuts ascend, so the left-side sums grow incrementally and each sample is added once
          // per feature.
          for (; at < i; at++) {
            ls += values[at].second;
            ls2 += values[at].second * values[at].second;
          }
          double ln = static_cast<double>(i);
          if (ln < options.min_leaf || n - ln < options.min_leaf)
            continue;
          double gain = parent - sse(ls, ls2, ln) - sse(sum - ls, sum2 - ls2, n - ln);
          if (gain > best.gain) {
            // The threshold lies midway between neighbouring distinct values, so "value <
            // threshold" sends exactly the first i sorted samples to the yes side.
            best = {static_cast<int>(f), true, (values[i - 1].first + values[i].first) / 2.0, "", gain};
          }
        }
      } else {
        // Each string value is tried against all the rest; samples without a string value are left
        // out of by_value but stay in n and the sums, so they fall on the rest side, as in
        // answers.
        std::map<std::string, std::array<double, 3>> by_value; // n, sum, sum2
        for (std::size_t s : idx) {
          const FeatureValue &v = samples[s].features[f];
          if (v.kind != FeatureValue::Kind::kString)
            continue;
          auto &acc = by_value[v.text];
          acc[0] += 1;
          acc[1] += z[s];
          acc[2] += z[s] * z[s];
        }
        if (by_value.size() < 2)
          continue;
        for (const auto &[value, acc] : by_value) {
          if (acc[0] < options.min_leaf || n - acc[0] < options.min_leaf)
            continue;
          double gain = parent - sse(acc[1], acc[2], acc[0]) - sse(sum - acc[1], sum2 - acc[2], n - acc[0]);
          if (gain > best.gain)
            best = {static_cast<int>(f), false, 0.0, value, gain};
        }
      }
    }
    return best;
  }

  lexwriter::CartNode grow(const std::vector<std::size_t> &idx, int depth,
                           const std::vector<std::string> &paths) {
    double mean = 0.0;
    for (std::size_t s : idx)
      mean += z[s];
    mean /= static_cast<double>(std::max<std::size_t>(1, idx.size()));
    auto leaf = [&] {
      leaves++;
      return lexwriter::CartNode::leaf(lexwriter::CartValue::of(static_cast<float>(mean)));
    };
    // Stops before searching when either side would have to hold fewer than min_leaf samples.
    if (depth >= options.max_depth || static_cast<int>(idx.size()) < 2 * options.min_leaf)
      return leaf();
    Question q = best_question(idx);
    // The gain must beat a share of the node's total error: with total_variance 1.0, 1000 samples
    // and min_gain 1e-3, a split must reduce the squared error by at least 1.0.
    if (q.feature < 0 || q.gain < options.min_gain * total_variance * static_cast<double>(idx.size()))
      return leaf();
    std::vector<std::size_t> yes;
    std::vector<std::size_t> no;
    for (std::size_t s : idx)
      (answers(q, s) ? yes : no).push_back(s);
    lexwriter::CartValue operand = q.numeric ? lexwriter::CartValue::of(static_cast<float>(q.threshold))
                                             : lexwriter::CartValue::of(q.value);
    std::uint8_t op = q.numeric ? CART_LESS : CART_IS;
    // The yes subtree is the first branch, which predict_duration follows when the question is
    // answered yes.
    return lexwriter::CartNode::ask(paths[static_cast<std::size_t>(q.feature)], op, operand,
                                    grow(yes, depth + 1, paths), grow(no, depth + 1, paths));
  }
};

// Binary search over stats sorted by phone; a phone not in the table gets the first entry's
// statistics.
const lexwriter::DurStat &stat_of(const DurationModel &m, const std::string &phone) {
  auto it = std::lower_bound(m.stats.begin(), m.stats.end(), phone,
                             [](const lexwriter::DurStat &s, const std::string &p) { return s.phone < p; });
  return it != m.stats.end() && it->phone == phone ? *it : m.stats.front();
}

} // namespace

// The order of this list fixes the position of each FeatureValue in a DurationSample's features.
const std::vector<std::string> &duration_feature_paths() {
  static const std::vector<std::string> paths = {
      "name",
      "p.name",
      "n.name",
      "pp.name",
      "nn.name",
      "ph_vc",
      "ph_vlng",
      "ph_vheight",
      "ph_vfront",
      "ph_vrnd",
      "ph_ctype",
      "ph_cplace",
      "ph_cvox",
      "p.ph_vc",
      "p.ph_ctype",
      "p.ph_cplace",
      "p.ph_cvox",
      "n.ph_vc",
      "n.ph_ctype",
      "n.ph_cplace",
      "n.ph_cvox",
      "n.ph_vheight",
      "seg_onsetcoda",
      "pos_in_syl",
      "R:SylStructure.parent.stress",
      "R:SylStructure.parent.accented",
      "R:SylStructure.parent.syl_break",
      "R:SylStructure.parent.syl_in",
      "R:SylStructure.parent.syl_out",
      "R:SylStructure.parent.ssyl_in",
      "R:SylStructure.parent.ssyl_out",
      "R:SylStructure.parent.position_type",
      "R:SylStructure.parent.syl_onsetsize",
      "R:SylStructure.parent.syl_codasize",
      "R:SylStructure.parent.syl_num_phones",
      "R:SylStructure.parent.pos_in_word",
      "R:SylStructure.parent.R:Syllable.p.stress",
      "R:SylStructure.parent.R:Syllable.n.stress",
      "R:SylStructure.parent.parent.word_break",
      "R:SylStructure.parent.parent.R:Word.gpos",
      "R:SylStructure.parent.parent.R:Word.word_num_syls",
      "R:SylStructure.parent.parent.R:Word.n.gpos",
      "R:SylStructure.parent.parent.R:Word.p.gpos",
  };
  return paths;
}

DurationModel train_duration_model(const std::vector<std::string> &paths,
                                   const std::vector<DurationSample> &samples,
                                   const DurationOptions &options) {
  if (samples.empty())
    throw std::runtime_error("no durations to train on");
  DurationModel m;
  std::map<std::string, std::array<double, 3>> acc;
  for (const DurationSample &s : samples) {
    auto &a = acc[s.phone];
    a[0] += 1;
    a[1] += s.seconds;
    a[2] += s.seconds * s.seconds;
  }
  for (const auto &[phone, a] : acc) {
    double mean = a[1] / a[0];
    // Sample variance, with n - 1 in the denominator, clamped at zero so that rounding in a2 - n *
    // mean^2 cannot make it negative; a phone seen once gets zero.
    double var = a[0] > 1 ? std::max(0.0, (a[2] - a[0] * mean * mean) / (a[0] - 1)) : 0.0;
    // The 0.005-second floor keeps each z-score's divisor above zero, even for a phone whose
    // durations are all equal.
    double sd = std::max(std::sqrt(var), 0.005);
    m.stats.push_back({phone, static_cast<float>(mean), static_cast<float>(sd)});
  }
  std::vector<double> z(samples.size());
  for (std::size_t i = 0; i < samples.size(); i++) {
    const lexwriter::DurStat &st = stat_of(m, samples[i].phone);
    z[i] = (samples[i].seconds - st.mean) / st.stddev;
  }
  // The per-feature numeric flags start empty and are filled below; options is copied into the
  // trainer.
  Trainer t{samples, z, {}, options};
  std::size_t features = samples.front().features.size();
  for (std::size_t f = 0; f < features; f++) {
    bool all_numbers = true;
    for (const DurationSample &s : samples) {
      const FeatureValue &v = s.features[f];
      // A feature is numeric unless some sample holds a string value whose number is not finite;
      // string values with finite numbers still count as numbers.
      if (v.kind == FeatureValue::Kind::kString && !std::isfinite(v.number)) {
        all_numbers = false;
        break;
      }
    }
    t.numeric.push_back(all_numbers);
  }
  // Population variance of all z-scores, used only to scale min_gain in grow.
  double mean = std::accumulate(z.begin(), z.end(), 0.0) / static_cast<double>(z.size());
  for (double v : z)
    t.total_variance += (v - mean) * (v - mean);
  t.total_variance /= static_cast<double>(z.size());
  std::vector<std::size_t> all(samples.size());
  std::iota(all.begin(), all.end(), 0);
  m.tree = t.grow(all, 0, paths);
  m.leaves = t.leaves;
  return m;
}

double predict_duration(const DurationModel &model, const std::vector<std::string> &paths,
                        const DurationSample &sample) {
  const lexwriter::CartNode *n = &model.tree;
  while (n->op != CART_LEAF) {
    // The node's feature path is found by linear search in paths; a path missing from paths gives
    // index paths.size(), and at() then throws std::out_of_range.
    std::size_t f =
        static_cast<std::size_t>(std::find(paths.begin(), paths.end(), n->feature) - paths.begin());
    const FeatureValue &v = sample.features.at(f);
    bool yes = n->op == CART_LESS ? v.number < n->value.f
                                  : v.kind == FeatureValue::Kind::kString && v.text == n->value.s;
    n = &n->branches[yes ? 0 : 1];
  }
  const lexwriter::DurStat &st = stat_of(model, sample.phone);
  // Converts the leaf's z-score back to seconds with the phone's statistics, e.g. z = 0.5 with
  // mean 0.08 and deviation 0.02 gives 0.09 s.
  return n->value.f * st.stddev + st.mean;
}

} // namespace voicebuild
