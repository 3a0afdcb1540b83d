// tavro-bench-intelligibility: speaks the benchmark sentences with our voice
// and has hts_engine speak the same labels (those of our front end), then
// transcribes both with pocketsphinx and reports the word error rates.
//
//   tavro-bench-intelligibility [--keep DIR] [--hts-only]
//
// With --keep the WAV files and transcripts stay in DIR; --hts-only measures
// the speaker alone.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asr.h"
#include "record_audio.h"
#include "record_frontend.h"
#include "record_speaker.h"
#include "speak.h"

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
  fs::path dir = keep.empty() ? fs::temp_directory_path() / "tavro-bench-intelligibility" : fs::path(keep);
  fs::create_directories(dir);
  try {
    std::vector<std::string> texts = sentences();
    speak::Voice ours(TAVRO_SHIPPED_VOICE);
    voicebuild::FrontEnd labels(TAVRO_SHIPPED_VOICE,
                                (fs::path(TAVRO_SHIPPED_VOICE).parent_path() / "vox_en_us_brena").string());
    voicebuild::Speaker hts(TAVRO_SPEAKER, TAVRO_SPEAKER_VOICE);
    std::vector<std::string> our_files;
    std::vector<std::string> hts_files;
    for (std::size_t i = 0; i < texts.size(); i++) {
      std::string name = "s" + std::to_string(i);
      if (!hts_only) {
        our_files.push_back((dir / (name + "-ours.wav")).string());
        voicebuild::write_wav(our_files.back(), ours.say(texts[i]));
      }
      std::vector<voicebuild::SegmentLabel> segs;
      for (const voicebuild::LabelledSegment &s : labels.segments(texts[i]))
        segs.push_back(voicebuild::parse_segment_label(s.label));
      voicebuild::Recording r = hts.speak(voicebuild::speaker_script(segs), (dir / "work").string(), name);
      hts_files.push_back((dir / (name + "-hts.wav")).string());
      voicebuild::write_wav(hts_files.back(), r.audio);
    }
    std::vector<std::string> our_text = asr::transcribe(our_files, (dir / "asr-ours").string());
    our_text.resize(texts.size());
    std::vector<std::string> hts_text = asr::transcribe(hts_files, (dir / "asr-hts").string());
    asr::WordErrors our_total;
    asr::WordErrors hts_total;
    std::ofstream log(dir / "transcripts.txt");
    for (std::size_t i = 0; i < texts.size(); i++) {
      asr::WordErrors a = asr::word_errors(texts[i], our_text[i]);
      asr::WordErrors b = asr::word_errors(texts[i], hts_text[i]);
      our_total.errors += a.errors;
      our_total.reference_words += a.reference_words;
      hts_total.errors += b.errors;
      hts_total.reference_words += b.reference_words;
      log << texts[i] << "\n  ours (" << a.errors << "): " << our_text[i] << "\n  hts  (" << b.errors
          << "): " << hts_text[i] << "\n";
    }
    std::printf("intelligibility: %zu sentences, %d words, pocketsphinx en-us\n", texts.size(),
                our_total.reference_words);
    if (!hts_only)
      std::printf("  word error rate, our voice:              %5.1f%%\n", 100.0 * our_total.rate());
    std::printf("  word error rate, hts_engine same labels: %5.1f%%\n", 100.0 * hts_total.rate());
    if (!hts_only)
      std::printf("  difference: %.1f points (aim: at most 5)\n",
                  100.0 * (our_total.rate() - hts_total.rate()));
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
