// The duration model: per-phone duration statistics and a regression tree
// (CART) that predicts each segment's duration as a z-score of its phone's
// statistics from feature paths the engine evaluates on the segment.
#pragma once

#include <string>
#include <vector>

#include "tavro/lexwriter/cart_writer.h"
#include "tavro/voiceio/front_end.h"

namespace voicebuild {

using voiceio::FeatureValue;

struct DurationSample {
  std::string phone;
  double seconds = 0.0;
  std::vector<FeatureValue> features; // one per feature path
};

struct DurationOptions {
  int min_leaf = 30; // samples in every leaf
  int max_depth = 14;
  double min_gain = 1e-3;  // least reduction of the squared error per sample, as a share of the variance
  int max_thresholds = 24; // numeric split points tried per feature
};

struct DurationModel {
  std::vector<lexwriter::DurStat> stats; // sorted by phone name
  lexwriter::CartNode tree;
  int leaves = 0;
};

// The feature paths the tree may ask.
const std::vector<std::string> &duration_feature_paths();

// Trains on the samples (all of one set of feature paths). Throws
// std::runtime_error when there are no samples.
DurationModel train_duration_model(const std::vector<std::string> &paths,
                                   const std::vector<DurationSample> &samples,
                                   const DurationOptions &options = {});

// The model's prediction in seconds for a sample (walks the tree like the
// engine: the leaf's z-score times the phone's deviation plus its mean).
double predict_duration(const DurationModel &model, const std::vector<std::string> &paths,
                        const DurationSample &sample);

} // namespace voicebuild
