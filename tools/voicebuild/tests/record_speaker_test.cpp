// The recording speaker: our label lines in the speaker's phone names, and
// hts_engine speaking a hand-made label file of a few phones.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "record_pitchmarks.h"
#include "tavro/testsupport/programs.h"
#include "tavro/voiceio/speaker.h"

namespace voicebuild {

using voiceio::parse_segment_label;
using voiceio::Recording;
using voiceio::segment_times;
using voiceio::SegmentLabel;
using voiceio::Speaker;
using voiceio::speaker_script;
using voiceio::SpeakerScript;
namespace {

// A label line in our printer's shape: duration, five phones, then a context
// with the position in the syllable, the syllable vowel and the end tone.
std::string line(const char *pp, const char *p, const char *c, const char *n, const char *nn, int pos,
                 const char *vowel = "0", const char *tone = "0") {
  return std::string("0.100000  ") + pp + "^" + p + "-" + c + "+" + n + "=" + nn + "@" + std::to_string(pos) +
         "_1/A:0_0_0/B:1-0-2@1-1&1-1#0-0$0-0!0-0;0-0|" + vowel +
         "/C:0+0+0/D:0_0/E:content+1@1+1&0+0#0+0/F:0_0/" + "G:0_0/H:1=1@1=1|" + tone + "/I:0_0/J:0+0-0/";
}

std::vector<SegmentLabel> parse_all(const std::vector<std::string> &lines) {
  std::vector<SegmentLabel> out;
  for (const std::string &l : lines)
    out.push_back(parse_segment_label(l));
  return out;
}

TEST(RecordSpeaker, ParsesOurLabelLines) {
  SegmentLabel s = parse_segment_label(line("0", "pau", "hh", "ax", "l", 1, "ax", "L"));
  EXPECT_EQ(s.phone, "hh");
  EXPECT_EQ(s.pos_in_syl, 1);
  EXPECT_EQ(s.context.substr(0, 5), "@1_1/");
  EXPECT_EQ(s.context.back(), '/');
  const char *bad[] = {"", "0.1", "0.1  pau", "0.1  a^b-c+d=e@x_1/"};
  for (const char *b : bad)
    EXPECT_THROW(parse_segment_label(b), std::runtime_error) << b;
}

TEST(RecordSpeaker, MapsPhonesToTheSpeakers) {
  struct Case {
    std::vector<const char *> ours;
    std::vector<int> pos;
    std::vector<const char *> theirs; // the centre phones of the speaker's lines
  };
  const Case cases[] = {
      {{"pau", "j", "eh", "ll", "pau"}, {0, 1, 2, 3, 0}, {"pau", "y", "eh", "l", "pau"}},
      {{"b", "lx", "mx", "nx"}, {1, 1, 1, 1}, {"b", "el", "em", "en"}},
      // r-coloured vowels are two of the speaker's phones.
      {{"hh", "eax", "pau"}, {1, 2, 0}, {"hh", "eh", "r", "pau"}},
      {{"iax", "uax"}, {1, 1}, {"ih", "r", "uh", "r"}},
      // The r after er in its syllable is the rest of the speaker's "er";
      // the r that starts the next syllable is a phone of its own.
      {{"b", "er", "r", "d"}, {1, 2, 3, 4}, {"b", "er", "d"}},
      {{"er", "r", "ow"}, {1, 1, 2}, {"er", "r", "ow"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < c.ours.size(); i++)
      lines.push_back(line("0", "0", c.ours[i], "0", "0", c.pos[i]));
    SpeakerScript s = speaker_script(parse_all(lines));
    ASSERT_EQ(s.lines.size(), c.theirs.size()) << c.ours[0];
    for (std::size_t i = 0; i < c.theirs.size(); i++) {
      std::string centre = s.lines[i].substr(s.lines[i].find('-') + 1);
      centre = centre.substr(0, centre.find('+'));
      EXPECT_EQ(centre, c.theirs[i]) << "line " << i << " of a case starting " << c.ours[0];
    }
  }
}

TEST(RecordSpeaker, LinesCarryNeighboursVowelAndTone) {
  SpeakerScript s = speaker_script(
      parse_all({line("0", "0", "pau", "hh", "eax", 0), line("0", "pau", "hh", "eax", "pau", 1, "eax", "L"),
                 line("pau", "hh", "eax", "pau", "0", 2, "eax", "H"),
                 line("hh", "eax", "pau", "0", "0", 0, "0", "L*")}));
  ASSERT_EQ(s.lines.size(), 5u);
  EXPECT_EQ(s.lines[0].substr(0, s.lines[0].find('@')), "x^x-pau+hh=eh");
  EXPECT_EQ(s.lines[3].substr(0, s.lines[3].find('@')), "hh^eh-r+pau=x");
  EXPECT_NE(s.lines[1].find("|eh/C:"), std::string::npos) << s.lines[1];
  EXPECT_NE(s.lines[1].find("|L-L%/I:"), std::string::npos) << s.lines[1];
  EXPECT_NE(s.lines[2].find("|H-H%/I:"), std::string::npos);
  EXPECT_NE(s.lines[4].find("|L-H%/I:"), std::string::npos);
  EXPECT_NE(s.lines[0].find("|NONE/I:"), std::string::npos);
  // One phrase of one word and one syllable in the utterance.
  EXPECT_EQ(s.lines[1].substr(s.lines[1].find("/I:")), "/I:0=0/J:1+1-1");
  // Our "eax" covers both of the speaker's phones.
  ASSERT_EQ(s.spans.size(), 4u);
  EXPECT_EQ(s.spans[2].first, 2);
  EXPECT_EQ(s.spans[2].last, 3);
}

TEST(RecordSpeaker, SegmentTimesFollowTheSpans) {
  SpeakerScript s =
      speaker_script(parse_all({line("0", "0", "pau", "0", "0", 0), line("0", "0", "er", "0", "0", 1),
                                line("0", "0", "r", "0", "0", 2), line("0", "0", "iax", "0", "0", 1)}));
  // Speaker phones: pau 0-0.1, er 0.1-0.2, ih 0.2-0.3, r 0.3-0.35.
  std::vector<std::pair<double, double>> t = segment_times(s, {0.1, 0.2, 0.3, 0.35});
  ASSERT_EQ(t.size(), 4u);
  EXPECT_DOUBLE_EQ(t[0].second, 0.1);
  EXPECT_NEAR(t[1].second, 0.16, 1e-12); // our er takes 60% of the speaker's
  EXPECT_NEAR(t[2].first, 0.16, 1e-12);
  EXPECT_DOUBLE_EQ(t[2].second, 0.2);
  EXPECT_DOUBLE_EQ(t[3].first, 0.2);
  EXPECT_DOUBLE_EQ(t[3].second, 0.35);
}

TEST(RecordSpeaker, SpeaksAHandMadeLabelFile) {
  TAVRO_REQUIRE_PROGRAM("hts_engine");
  TAVRO_REQUIRE(std::filesystem::exists(TAVRO_SPEAKER_VOICE),
                std::string("voice file ") + TAVRO_SPEAKER_VOICE);
  // "hair": pau hh eax pau, in our phone names.
  SpeakerScript s = speaker_script(parse_all(
      {line("0", "0", "pau", "hh", "eax", 0), line("0", "pau", "hh", "eax", "pau", 1, "eax", "L"),
       line("pau", "hh", "eax", "pau", "0", 2, "eax", "L"), line("hh", "eax", "pau", "0", "0", 0)}));
  Speaker speaker("hts_engine", TAVRO_SPEAKER_VOICE);
  EXPECT_EQ(speaker.sample_rate(), 32000);
  EXPECT_DOUBLE_EQ(speaker.frame_period(), 0.005);
  std::string work = (std::filesystem::temp_directory_path() / "record_speaker_test").string();
  Recording r = speaker.speak(s, work, "hair");
  EXPECT_FALSE(std::filesystem::exists(work + "/hair")); // the job's files are gone
  ASSERT_EQ(r.phone_ends.size(), 5u);
  double seconds = static_cast<double>(r.audio.samples.size()) / r.audio.sample_rate;
  EXPECT_NEAR(r.phone_ends.back(), seconds, 0.006);
  for (std::size_t i = 1; i < r.phone_ends.size(); i++)
    EXPECT_GT(r.phone_ends[i], r.phone_ends[i - 1]);
  EXPECT_NEAR(static_cast<double>(r.lf0.size()), seconds / 0.005, 1.0);

  // Our segments: each has a positive duration and the vowel is voiced.
  std::vector<std::pair<double, double>> t = segment_times(s, r.phone_ends);
  ASSERT_EQ(t.size(), 4u);
  for (const auto &[start, end] : t)
    EXPECT_GT(end, start);
  double mid = (t[2].first + t[2].second) / 2;
  EXPECT_GT(f0_at(r.lf0, r.frame_period, r.audio.sample_rate, std::lround(mid * r.audio.sample_rate)), 80.0);
  double energy = 0.0;
  for (std::int16_t v : r.audio.samples)
    energy += static_cast<double>(v) * v;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(r.audio.samples.size())), 300.0); // speech, not silence

  // The same labels give the same recording.
  Recording again = speaker.speak(s, work, "hair");
  EXPECT_EQ(again.audio.samples, r.audio.samples);
  std::filesystem::remove_all(work);
}

TEST(RecordSpeaker, ReportsAFailingProgram) {
  TAVRO_REQUIRE_PROGRAM("hts_engine");
  TAVRO_REQUIRE(std::filesystem::exists(TAVRO_SPEAKER_VOICE),
                std::string("voice file ") + TAVRO_SPEAKER_VOICE);
  Speaker speaker("false", TAVRO_SPEAKER_VOICE);
  SpeakerScript s = speaker_script(parse_all({line("0", "0", "pau", "0", "0", 0)}));
  std::string work = (std::filesystem::temp_directory_path() / "record_speaker_fail").string();
  EXPECT_THROW(speaker.speak(s, work, "x"), std::runtime_error);
  std::filesystem::remove_all(work);
  EXPECT_THROW(Speaker("hts_engine", "/nonexistent.htsvoice"), std::runtime_error);
}

} // namespace
} // namespace voicebuild
