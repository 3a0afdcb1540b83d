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

// Runs hts_engine. Each speak() call uses files in a folder of its own
// inside work_dir, so several threads may speak at once.
class Speaker {
public:
  // program: the hts_engine program (program_file finds it); voice: the
  // .htsvoice file (its header gives the sample rate and the frame period).
  // Throws std::runtime_error when the program is not found or the voice
  // file cannot be read.
  Speaker(std::string program, std::string voice);

  // Speaks the script's lines in a folder made new for the job inside
  // work_dir (which must exist), job + "-" + eight hexadecimal digits, and
  // removed with all in it however the call ends. Throws std::runtime_error
  // when the folder cannot be made, the program fails (run_program's reason
  // and the start of what it printed) or its outputs do not match the
  // script.
  Recording speak(const SpeakerScript &script, const std::string &work_dir, const std::string &job) const;

  int sample_rate() const { return rate_; }
  double frame_period() const { return frame_period_; }

private:
  std::string program_;
  std::string voice_;
  int rate_ = 0;
  double frame_period_ = 0.0;
};

// The program's file: the name itself when it holds a "/", else the first
// executable of the name on PATH; "" when there is none.
std::string program_file(const std::string &name);

// Runs a program (argv[0], found by program_file) with the arguments and
// waits for it, through the platform's process layer: it starts with every
// signal's default action (but those this program was started with
// ignored), its standard input empty, its standard output and error in
// log_file (or discarded when empty). Returns its exit status, or -1 when
// it could not be started or a signal ended it; why, when given and the
// status is not 0, then says why: "status N"; "File too large" when the
// file-size limit ended it (SIGXFSZ); "ended by SIGNAME"; or why it could
// not be started.
int run_program(const std::vector<std::string> &argv, const std::string &log_file,
                std::string *why = nullptr);

} // namespace voiceio
