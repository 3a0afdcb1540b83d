// The recording speaker: our label lines in the speaker's phone names, and
// hts_engine speaking a hand-made label file of a few phones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>

#include "record_pitchmarks.h"
#include "tavro/testsupport/files.h"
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
  testsupport::TempDir tmp;
  const std::string work = tmp.file("work");
  // A folder of the job's name from an earlier run is not the job's.
  std::filesystem::create_directories(work + "/hair");
  testsupport::write_file(work + "/hair/in.lab", "earlier");
  const std::string before = testsupport::folder_listing(work);
  Recording r = speaker.speak(s, work, "hair");
  EXPECT_EQ(testsupport::folder_listing(work), before); // the job's own folder is gone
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
  EXPECT_EQ(testsupport::folder_listing(work), before);
}

// A speaker that fails is named with why: its exit status and what it
// printed, or the signal that ended it; one that the file-size limit ended
// (it starts with SIGXFSZ's default action, whatever this process ignores)
// failed for "File too large". Its folder goes either way, and nothing else
// in the work folder is touched.
TEST(RecordSpeaker, ReportsAFailingProgram) {
  testsupport::TempDir tmp;
  const std::string voice = tmp.file("voice.htsvoice");
  testsupport::write_file(voice, "[GLOBAL]\nSAMPLING_FREQUENCY:32000\nFRAME_PERIOD:160\n");
  auto stand_in = [&](const std::string &name, const std::string &body) {
    std::string path = tmp.file(name);
    testsupport::write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  const struct {
    const char *what;
    std::string program;
    std::uint64_t file_size_limit; // 0: none
    std::string said;              // after the program's name
  } cases[] = {
      {"a program that fails", "false", 0, " failed on x: status 1"},
      {"a program that says why it fails", stand_in("says", "echo 'no voice here' >&2\nexit 3\n"), 0,
       " failed on x: status 3: no voice here\n"},
      {"a program ended by a signal", stand_in("killed", "kill -TERM $$\nexit 0\n"), 0,
       " failed on x: ended by SIGTERM"},
      // It writes on past the limit and ends well, as a speaker that does
      // not check its writes would if the signal were ignored.
      {"a program ended by the file-size limit",
       stand_in("big", "i=0\nwhile [ $i -lt 64 ]; do printf '%01024d' 0; i=$((i+1)); done >\"$4\" "
                       "2>/dev/null\nexit 0\n"),
       16384, " failed on x: File too large"},
  };
  SpeakerScript s = speaker_script(parse_all({line("0", "0", "pau", "0", "0", 0)}));
  const std::string work = tmp.file("work");
  std::filesystem::create_directories(work + "/x");
  testsupport::write_file(work + "/x/log.txt", "earlier");
  const std::string before = testsupport::folder_listing(work);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Speaker speaker(c.program, voice);
    std::string said;
    {
      std::optional<testsupport::FileSizeLimit> limit;
      if (c.file_size_limit > 0) {
        limit.emplace(c.file_size_limit);
        ASSERT_TRUE(limit->set());
      }
      try {
        speaker.speak(s, work, "x");
      } catch (const std::runtime_error &e) {
        said = e.what();
      }
    }
    EXPECT_EQ(said, c.program + c.said);
    EXPECT_EQ(testsupport::folder_listing(work), before);
  }
  EXPECT_THROW(Speaker("tavro-no-such-speaker", voice), std::runtime_error);
  EXPECT_THROW(Speaker("false", "/nonexistent.htsvoice"), std::runtime_error);
}

} // namespace
} // namespace voicebuild
