// The recording speaker of the voice build and the intelligibility benchmark: the hts_engine program with one
// HTS voice file. It reads full-context label lines (those of our label printer, turned into the speaker's
// phone names) and gives the audio, the phone durations it used and its log-F0 track.
#pragma once

#include <string>
#include <vector>

#include "tavro/voiceio/audio.h"

namespace voiceio {

// One line of our label printer: the phone, its position in the syllable and
// everything from the "@" after the five phone names on.
struct SegmentLabel {
  std::string phone;
  int pos_in_syl = 0;
  std::string context; // "@a_b/A:.../J:.../"
};

// Parses a line written by descriptor_print_label (leading duration, then
// "pp^p-c+n=nn@..."); throws std::runtime_error on another shape.
SegmentLabel parse_segment_label(const std::string &line);

// Where one of our segments lies in the speaker's phones: from fraction
// `from` of speaker phone `first` to fraction `to` of speaker phone `last`.
struct SegmentSpan {
  int first = 0;
  double from = 0.0;
  int last = 0;
  double to = 1.0;
};

// Our segments as the speaker's label lines, and where each segment lies.
struct SpeakerScript {
  std::vector<std::string> lines;
  std::vector<SegmentSpan> spans;
};

// The speaker's phones for our phones. Most are the same; "j" is "y", the
// dark "ll" is "l", the syllabic "lx", "mx", "nx" are "el", "em", "en"; the
// r-coloured "eax", "iax", "uax" are spoken as two phones ("eh r", "ih r",
// "uh r"); the "r" that follows "er" inside its syllable (the voice's units
// carry it) is the second part of the speaker's one "er" phone. The end
// tones and the last two parts take the speaker's forms ("/I:a=b", and
// "/J:" with the utterance's syllable, word and phrase counts).
SpeakerScript speaker_script(const std::vector<SegmentLabel> &segments);

// The speaker's name for the end tone of our labels.
std::string speaker_end_tone(const std::string &ours);

// What the speaker gave for one script.
struct Recording {
  Audio audio;                    // at the speaker's rate
  std::vector<double> phone_ends; // seconds, one per speaker phone
  std::vector<float> lf0;         // natural log of F0 in Hz; <= -1e9 unvoiced
  double frame_period = 0.0;      // seconds per log-F0 frame
};

// Our segments' start and end times (seconds) in a recording of the script.
std::vector<std::pair<double, double>> segment_times(const SpeakerScript &script,
                                                     const std::vector<double> &phone_ends);

// Runs hts_engine. Each speak() call uses files in its own folder under
// work_dir, so several threads may speak at once.
class Speaker {
public:
  // program: the hts_engine program; voice: the .htsvoice file (its header
  // gives the sample rate and the frame period). Throws std::runtime_error
  // when the voice file cannot be read.
  Speaker(std::string program, std::string voice);

  // Speaks the script's lines; job names the work folder (work_dir/job),
  // which is removed afterwards. Throws std::runtime_error when the program
  // fails or its outputs do not match the script.
  Recording speak(const SpeakerScript &script, const std::string &work_dir, const std::string &job) const;

  int sample_rate() const { return rate_; }
  double frame_period() const { return frame_period_; }

private:
  std::string program_;
  std::string voice_;
  int rate_ = 0;
  double frame_period_ = 0.0;
};

// Runs a program with arguments and waits for it; its standard output and
// error go to log_file (or are discarded when empty). Returns its exit
// status, or -1 when it could not be started or was killed.
int run_program(const std::vector<std::string> &argv, const std::string &log_file);

} // namespace voiceio
