// Training the duration tree and statistics.
#include <gtest/gtest.h>

#include <cmath>

#include "record_duration.h"

namespace voicebuild {
namespace {

FeatureValue text(const std::string &t) {
  FeatureValue v;
  v.text = t;
  v.number = std::nan("");
  return v;
}

FeatureValue number(int n) {
  FeatureValue v;
  v.kind = FeatureValue::Kind::kInt;
  v.number = n;
  return v;
}

TEST(RecordDuration, LearnsWhatLengthensAPhone) {
  // Vowels last 80 ms, 40 ms more when stressed and 30 ms more at the end of a
  // phrase (syl_out 0); two phones, with a little variation.
  std::vector<std::string> paths{"R:SylStructure.parent.stress", "R:SylStructure.parent.syl_out"};
  std::vector<DurationSample> samples;
  for (int i = 0; i < 2000; i++) {
    bool stressed = i % 2 == 0;
    int out = i % 7;
    std::string phone = i % 3 == 0 ? "aa" : "iy";
    double d = 0.08 + (stressed ? 0.04 : 0.0) + (out == 0 ? 0.03 : 0.0) + 0.002 * (i % 5);
    samples.push_back({phone, d, {text(stressed ? "1" : "0"), number(out)}});
  }
  DurationModel m = train_duration_model(paths, samples);
  ASSERT_EQ(m.stats.size(), 2u);
  EXPECT_EQ(m.stats[0].phone, "aa"); // sorted by name
  EXPECT_GT(m.leaves, 3);
  EXPECT_NEAR(predict_duration(m, paths, {"iy", 0, {text("1"), number(0)}}), 0.154, 0.004);
  EXPECT_NEAR(predict_duration(m, paths, {"iy", 0, {text("0"), number(3)}}), 0.084, 0.004);
  // The tree asks with the engine's operators: the stress text with IS, the
  // syllable count with <.
  lexwriter::CompiledCart c = lexwriter::compile_cart(m.tree);
  bool is = false;
  bool less = false;
  for (const auto &n : c.nodes) {
    is = is || (n.op == CART_IS && n.value.kind == lexwriter::CartValue::Kind::kString);
    less = less || n.op == CART_LESS;
  }
  EXPECT_TRUE(is);
  EXPECT_TRUE(less);
  EXPECT_THROW(train_duration_model(paths, {}), std::runtime_error);
}

} // namespace
} // namespace voicebuild
