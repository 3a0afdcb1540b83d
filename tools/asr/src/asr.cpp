// pocketsphinx transcripts and word error rates.
#include "tavro/asr/asr.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tavro/platform/text.h"
#include "tavro/voiceio/audio.h"
#include "tavro/voiceio/speaker.h"

namespace asr {

namespace {

// Every WAV whose rate differs from this is resampled before it is written out for
// pocketsphinx_batch.
constexpr int kRecogniserRate = 16000;
// recogniser_available looks for the model's mdef file under this path.
const char *const kModel = "/usr/share/pocketsphinx/model/en-us/en-us";

} // namespace

// Builds each word from ASCII letters and digits, lower-cased, plus apostrophes that follow at
// least one of them; any other character, non-ASCII bytes included, ends the word. For "'Yes'" the
// leading apostrophe is dropped because the word is still empty, and flush strips the trailing
// one, giving "yes".
std::vector<std::string> normalised_words(const std::string &text) {
  std::vector<std::string> out;
  std::string word;
  // Strips trailing apostrophes, so "cats'" becomes "cats", and adds nothing for an empty word, so
  // runs of separators produce no words.
  auto flush = [&] {
    while (!word.empty() && word.back() == '\'')
      word.pop_back();
    if (!word.empty())
      out.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      word.push_back(platform::ascii_lower(c));
    else if (c == '\'' && !word.empty())
      word.push_back(c);
    else
      flush();
  }
  // Emits the word that runs to the end of the text.
  flush();
  return out;
}

// Word-level edit distance kept in a single row: after reference word i, row[j] is the cost of
// turning the first i reference words into the first j hypothesis words.
WordErrors word_errors(const std::string &reference, const std::string &hypothesis) {
  std::vector<std::string> r = normalised_words(reference);
  std::vector<std::string> h = normalised_words(hypothesis);
  // With no reference words, j hypothesis words cost j insertions.
  std::vector<int> row(h.size() + 1);
  for (std::size_t j = 0; j <= h.size(); j++)
    row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= r.size(); i++) {
    // Holds the previous row's row[j-1] before it is overwritten, for the match or substitution
    // step.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= h.size(); j++) {
      int up = row[j];
      // row[j]+1 is a deletion, row[j-1]+1 an insertion, and diagonal a match or substitution. For
      // "the cat sat" against "the sat", the last row is [3,2,1], giving 1 error.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (r[i - 1] == h[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  // An empty reference gives errors equal to the hypothesis's word count, while rate() stays 0.
  return {static_cast<int>(r.size()), row[h.size()]};
}

// A negative status from voiceio::run_program counts as the program not being runnable.
bool recogniser_available() {
  return std::filesystem::exists(std::string(kModel) + "/mdef") &&
         voiceio::run_program({"pocketsphinx_batch", "-h"}, "") >= 0;
}

std::string sentence_grammar(const std::vector<std::string> &sentences) {
  std::string g = "#JSGF V1.0;\ngrammar sentences;\npublic <sentence> =";
  for (std::size_t i = 0; i < sentences.size(); i++) {
    g += i == 0 ? " " : " | ";
    std::vector<std::string> words = normalised_words(sentences[i]);
    for (std::size_t w = 0; w < words.size(); w++)
      g += (w == 0 ? "" : " ") + words[w];
  }
  return g + ";\n";
}

std::vector<std::string> transcribe(const std::vector<std::string> &wav_files, const std::string &work_dir,
                                    const std::vector<std::string> &sentences) {
  namespace fs = std::filesystem;
  // The directory must exist before the control file and the resampled WAVs are written into it.
  fs::create_directories(work_dir);
  std::string ctl = work_dir + "/files.ctl";
  {
    std::ofstream out(ctl);
    for (std::size_t i = 0; i < wav_files.size(); i++) {
      voiceio::Audio a = voiceio::read_wav(wav_files[i]);
      if (a.sample_rate != kRecogniserRate) {
        voiceio::Resampler r(a.sample_rate, kRecogniserRate);
        a.samples = r.run(a.samples);
        a.sample_rate = kRecogniserRate;
      }
      // The id "u" plus the file's index is how hyp.txt lines are matched back to positions in
      // wav_files.
      std::string id = "u" + std::to_string(i);
      voiceio::write_wav(work_dir + "/" + id + ".wav", a);
      out << id << "\n";
    }
  }
  std::string hyp = work_dir + "/hyp.txt";
  // With -cepdir and -cepext, each control id resolves to work_dir/id.wav; -adchdr 44 skips that
  // file's 44-byte WAV header.
  std::vector<std::string> command{"pocketsphinx_batch",
                                   "-adcin",
                                   "yes",
                                   "-adchdr",
                                   "44",
                                   "-cepdir",
                                   work_dir,
                                   "-cepext",
                                   ".wav",
                                   "-ctl",
                                   ctl,
                                   "-hyp",
                                   hyp,
                                   "-logfn",
                                   work_dir + "/log.txt"};
  if (!sentences.empty()) {
    std::string grammar = work_dir + "/sentences.jsgf";
    // The temporary stream closes at the end of this statement, so the grammar is on disk before
    // the run.
    std::ofstream(grammar) << sentence_grammar(sentences);
    command.insert(command.end(), {"-jsgf", grammar});
  }
  int rc = voiceio::run_program(command, "");
  if (rc != 0)
    throw std::runtime_error("pocketsphinx_batch failed (status " + std::to_string(rc) + "), see " +
                             work_dir + "/log.txt");
  // Lines: "words (id score)".
  std::map<std::string, std::string> by_id;
  std::ifstream in(hyp);
  for (std::string line; std::getline(in, line);) {
    // The last '(' starts "id score"; everything before it is the transcript, and lines without
    // one are skipped.
    std::size_t open = line.rfind('(');
    if (open == std::string::npos)
      continue;
    std::istringstream tail(line.substr(open + 1));
    std::string id;
    tail >> id;
    by_id[id] = line.substr(0, open);
  }
  std::vector<std::string> out;
  // operator[] yields an empty transcript for any id the recogniser wrote no line for.
  for (std::size_t i = 0; i < wav_files.size(); i++)
    out.push_back(by_id["u" + std::to_string(i)]);
  return out;
}

} // namespace asr
