// tavro-bench-intelligibility: speaks the benchmark sentences with our voice,
// once straight from the loaded voice and once with tavro-speak through the
// engine object and the build registry, and has hts_engine speak the same
// labels (those of our front end); then transcribes every column with
// pocketsphinx and reports the word error rates.
//
//   tavro-bench-intelligibility [--keep DIR] [--hts-only]
//
// With --keep the WAV files and transcripts stay in DIR; --hts-only measures
// the speaker alone.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/asr/asr.h"
#include "tavro/speak/speak.h"
#include "tavro/tools/files.h"
#include "tavro/voiceio/audio.h"
#include "tavro/voiceio/front_end.h"
#include "tavro/voiceio/speaker.h"

namespace {

std::vector<std::string> sentences() {
  std::ifstream in(TAVRO_BENCH_SENTENCES);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#')
      out.push_back(line);
  }
  return out;
}

// One way of speaking the sentences: its WAV files, in the sentences'
// order, what the recogniser heard in them, and the word errors summed.
struct Column {
  std::string label;  // as the report names it
  std::string suffix; // of its files
  std::vector<std::string> files;
  std::vector<std::string> heard;
  asr::WordErrors total;
};

// Speaks the text with tavro-speak into the WAV file; throws
// std::runtime_error with its messages when it fails.
void speakWithTavroSpeak(const std::string &text, const std::string &wav, const std::string &log) {
  int status = voiceio::run_program({TAVRO_SPEAK, "-w", wav, "--", text}, log);
  if (status == 0)
    return;
  std::string why;
  try {
    why = tools::read_file(log);
  } catch (const std::exception &) {
  }
  throw std::runtime_error("tavro-speak failed (status " + std::to_string(status) + ") on \"" + text +
                           "\": " + why.substr(0, 400));
}

} // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  std::string keep;
  bool hts_only = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--hts-only") {
      hts_only = true;
    } else {
      std::fprintf(stderr, "usage: tavro-bench-intelligibility [--keep DIR] [--hts-only]\n");
      return 2;
    }
  }
  if (!asr::recogniser_available()) {
    std::printf("intelligibility: pocketsphinx or its en-us model is missing; skipped\n");
    return 0;
  }
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  fs::path dir = keep.empty() ? fs::temp_directory_path() / "tavro-bench-intelligibility" : fs::path(keep);
  fs::create_directories(dir / "work"); // the speaker's folders go in it
  try {
    std::vector<std::string> texts = sentences();
    speak::Voice ours(TAVRO_SHIPPED_VOICE);
    voiceio::FrontEnd labels(TAVRO_SHIPPED_VOICE,
                             (fs::path(TAVRO_SHIPPED_VOICE).parent_path() / "vox_en_us_brena").string());
    voiceio::Speaker hts(TAVRO_SPEAKER, TAVRO_SPEAKER_VOICE);
    Column voice{"our voice", "ours", {}, {}, {}};
    Column engine{"tavro-speak (engine object)", "speak", {}, {}, {}};
    Column speaker{"hts_engine same labels", "hts", {}, {}, {}};
    std::vector<Column *> columns;
    if (!hts_only)
      columns = {&voice, &engine};
    columns.push_back(&speaker);
    for (std::size_t i = 0; i < texts.size(); i++) {
      std::string name = "s" + std::to_string(i);
      for (Column *c : columns)
        c->files.push_back((dir / (name + "-" + c->suffix + ".wav")).string());
      if (!hts_only) {
        voiceio::write_wav(voice.files.back(), ours.say(texts[i]));
        speakWithTavroSpeak(texts[i], engine.files.back(), (dir / "tavro-speak.log").string());
      }
      std::vector<voiceio::SegmentLabel> segs;
      for (const voiceio::LabelledSegment &s : labels.segments(texts[i]))
        segs.push_back(voiceio::parse_segment_label(s.label));
      voiceio::Recording r = hts.speak(voiceio::speaker_script(segs), (dir / "work").string(), name);
      voiceio::write_wav(speaker.files.back(), r.audio);
    }
    for (Column *c : columns) {
      c->heard = asr::transcribe(c->files, (dir / ("asr-" + c->suffix)).string());
      c->heard.resize(texts.size());
    }
    std::ofstream log(dir / "transcripts.txt");
    for (std::size_t i = 0; i < texts.size(); i++) {
      log << texts[i] << "\n";
      for (Column *c : columns) {
        asr::WordErrors e = asr::word_errors(texts[i], c->heard[i]);
        c->total += e;
        log << "  " << c->suffix << " (" << e.errors << "): " << c->heard[i] << "\n";
      }
    }
    std::printf("intelligibility: %zu sentences, %d words, pocketsphinx en-us\n", texts.size(),
                speaker.total.reference_words);
    for (const Column *c : columns)
      std::printf("  word error rate, %-28s %5.1f%%\n", (c->label + ":").c_str(), 100.0 * c->total.rate());
    if (!hts_only) {
      std::printf("  difference, our voice to hts_engine: %.1f points (aim: at most 5)\n",
                  100.0 * (voice.total.rate() - speaker.total.rate()));
      std::printf("  difference, tavro-speak to our voice: %.1f points (the same voice through the engine "
                  "object)\n",
                  100.0 * (engine.total.rate() - voice.total.rate()));
    }
    if (!keep.empty())
      std::printf("  transcripts: %s\n", (dir / "transcripts.txt").string().c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-intelligibility: %s\n", e.what());
    return 1;
  }
  if (keep.empty())
    fs::remove_all(dir);
  return 0;
}
