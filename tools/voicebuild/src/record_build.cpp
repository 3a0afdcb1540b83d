// The voice build, recording stages: corpus, recordings, units, tables, duration model.
#include "record_build.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "record_acoustics.h"
#include "record_corpus.h"
#include "record_duration.h"
#include "record_pitchmarks.h"
#include "record_tables.h"
#include "record_units.h"
#include "tavro/lexwriter/cart_writer.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/program.h"
#include "tavro/tools/clock.h"
#include "tavro/tools/files.h"
#include "tavro/tools/fnv1a.h"
#include "tavro/voiceio/audio.h"
#include "tavro/voiceio/front_end.h"
#include "tavro/voiceio/speaker.h"
#include "tavro/voxwriter/voxwriter.h"

namespace voicebuild {

using voiceio::Audio;
using voiceio::FrontEnd;
using voiceio::LabelledSegment;
using voiceio::parse_segment_label;
using voiceio::Recording;
using voiceio::Resampler;
using voiceio::segment_times;
using voiceio::SegmentLabel;
using voiceio::Speaker;
using voiceio::speaker_script;
using voiceio::SpeakerScript;

const std::vector<std::string> kRecordOutputs = {"brena_diphones.cpp", "brena_duration.cpp",
                                                 "brena_voxlex.cpp",   "vox_en_us_brena",
                                                 "corpus.txt",         "record_report.txt"};

namespace {

namespace fs = std::filesystem;

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  platform::c_vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

std::vector<std::string> read_lines(const std::string &path) {
  std::istringstream in(tools::read_file(path));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Words of the "combilex" listing: its [combilex] section, one entry a
// line, the key a part-of-speech character and the word.
std::vector<std::string> lexicon_words(const std::string &path) {
  std::vector<std::string> out;
  bool in_blob = false;
  for (const std::string &line : read_lines(path)) {
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      in_blob = line == "[combilex]";
      continue;
    }
    if (!in_blob)
      continue;
    std::string key = line.substr(0, line.find(' '));
    if (key.size() > 1)
      out.push_back(key.substr(1));
  }
  return out;
}

bool is_pau(const UnitDescriptor &d) { return std::strcmp(d.phone, "pau") == 0; }
bool is_vowel(const UnitDescriptor &d) { return d.ph_vc != nullptr && std::strcmp(d.ph_vc, "+") == 0; }

CandidateSentence candidate_of(const std::vector<LabelledSegment> &segs) {
  CandidateSentence c;
  c.segments = static_cast<int>(segs.size());
  auto code = [](const UnitDescriptor &d) {
    return is_pau(d) ? 'P' : is_vowel(d) ? (d.syl_stress > 0 ? 'S' : 'U') : 'C';
  };
  for (std::size_t k = 0; k + 1 < segs.size(); k++) {
    const UnitDescriptor &a = segs[k].record;
    const UnitDescriptor &b = segs[k + 1].record;
    std::string d = std::string(a.phone) + "-" + b.phone;
    bool cross = is_pau(a) || is_pau(b) ||
                 (a.pos_in_syl_back == 1 && a.syl_pos_in_word_back == 1 && b.pos_in_syl == 1 &&
                  b.syl_pos_in_word == 1);
    bool final = !is_pau(a) && a.syl_out == 1;
    std::string ctx = d + "|" + code(a) + code(b) + (cross ? "w" : "") + (final ? "f" : "");
    c.diphones.push_back(d);
    c.contexts.push_back(ctx);
  }
  return c;
}

struct Take {
  std::string text;
  SpeakerScript script;
  // Filled by the recording threads:
  Audio audio; // at the voice's rate
  std::vector<float> lf0;
  double frame_period = 0.0;
  std::vector<std::pair<double, double>> times;
  std::vector<int> marks;
  std::string error;
};

// Join-cost parts as the voice computes them, for the build report.
struct JoinTerms {
  int dur, voi, bdiff, cdiff, ddiff, spectral;
};

JoinTerms join_terms(float left_duration, const Acoustics &l, float right_duration, const Acoustics &r) {
  JoinTerms t{};
  float e = right_duration;
  float f = left_duration;
  if (e + f <= 0) {
    t.dur = 100;
  } else {
    int h = std::abs(static_cast<int>((f - e) * 50 / (e + f)));
    t.dur = h > 8 ? 5 * h - 32 : h >= 6 ? 3 * h - 10 : h;
  }
  if ((l.a < 3 && r.a >= 20) || (l.a >= 20 && r.a < 3)) {
    t.voi = 1000000;
  } else {
    t.voi = std::abs(l.a - r.a) / 5 + (((l.a <= 0 && r.a > 1) || (l.a > 1 && r.a <= 0)) ? 200 : 0);
  }
  int d = 2 * std::abs(static_cast<int>(l.b) - static_cast<int>(r.b));
  t.bdiff = d < 5 ? 0 : 20 * d - 50;
  int c = std::abs(l.c - r.c);
  t.cdiff = c < 10 ? 0 : c < 16 ? c / 3 : c <= 23 ? c : c < 48 ? 2 * c : 4 * c;
  int dd = 2 * std::abs(l.d - r.d);
  t.ddiff = dd >= 16 ? 20 * dd : dd >= 4 ? 10 * dd - 9 : dd >= 1 ? 3 * dd - 3 : 0;
  auto dl = [&](int k) { return static_cast<float>(std::abs(l.spectral[k - 28] - r.spectral[k - 28])); };
  float s1 = 0.75f * (dl(31) + dl(32) + dl(33)) + dl(28) + dl(29) + dl(30);
  int s1i = static_cast<int>(s1);
  int s2 = static_cast<int>(static_cast<float>(s1i) + 0.5f * (dl(34) + dl(35) + dl(36)));
  float rest = 0.0f;
  for (int k = 37; k <= 43; k++)
    rest += dl(k);
  int s3 = static_cast<int>(static_cast<float>(s2) + 0.25f * rest);
  t.spectral = static_cast<int>(1.5f * static_cast<float>(s3));
  return t;
}

struct TermStats {
  std::vector<int> dur, voi, bdiff, cdiff, ddiff, spectral;
  void add(const JoinTerms &t) {
    dur.push_back(t.dur);
    voi.push_back(t.voi);
    bdiff.push_back(t.bdiff);
    cdiff.push_back(t.cdiff);
    ddiff.push_back(t.ddiff);
    spectral.push_back(t.spectral);
  }
};

std::string term_summary(std::vector<int> v) {
  if (v.empty())
    return "-";
  std::sort(v.begin(), v.end());
  long forbidden = std::count(v.begin(), v.end(), 1000000);
  double sum = 0.0;
  for (int x : v)
    sum += x == 1000000 ? 0 : x;
  double n = static_cast<double>(v.size() - static_cast<std::size_t>(forbidden));
  std::string s =
      fmt("median %d, mean %.1f, 90%% %d", v[v.size() / 2], n > 0 ? sum / n : 0.0, v[v.size() * 9 / 10]);
  if (forbidden > 0)
    s += fmt(", refused %.1f%%", 100.0 * static_cast<double>(forbidden) / static_cast<double>(v.size()));
  return s;
}

// The build report: each line printed at once and kept for the report file.
class Report {
public:
  void say(const std::string &line) {
    text_ << line << "\n";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // A failed write's reason is taken now, before later calls replace it.
    platform::standard_streams_failed();
  }
  std::string text() const { return text_.str(); }

private:
  std::ostringstream text_;
};

// -- 1. Corpus --------------------------------------------------------------------

// Sentences generated from the lexicon's and the word list's words, labelled
// by the front end and chosen for diphone coverage; returns the chosen texts.
std::vector<std::string> choose_corpus(const RecordOptions &o, FrontEnd &fe, Report &report) {
  std::vector<std::string> vocabulary = corpus_vocabulary(lexicon_words(o.lexicon), read_lines(o.word_list));
  std::vector<std::string> pool = generate_sentences(vocabulary, o.pool, o.seed);
  std::vector<CandidateSentence> candidates;
  std::vector<std::string> candidate_texts;
  for (const std::string &text : pool) {
    try {
      std::vector<LabelledSegment> segs = fe.segments(text);
      if (segs.size() < 3)
        continue;
      candidates.push_back(candidate_of(segs));
      candidate_texts.push_back(text);
    } catch (const std::runtime_error &) {
      // A sentence the front end cannot speak is not a candidate.
    }
  }
  SelectionOptions so;
  so.max_segments = o.max_segments;
  Selection sel = select_sentences(candidates, so);
  std::vector<std::string> chosen;
  for (int i : sel.chosen)
    chosen.push_back(candidate_texts[static_cast<std::size_t>(i)]);
  report.say("Voice build: recordings, units, diphone table and duration model");
  report.say(
      fmt("corpus: vocabulary %zu words; %zu of %d generated sentences labelled; %zu chosen, %d segments",
          vocabulary.size(), candidates.size(), o.pool, sel.chosen.size(), sel.segments));
  report.say(fmt("corpus coverage: %d of %d diphones of the pool (%d at least %d times), %d of %d contexts",
                 sel.diphones_covered, sel.diphones_in_pool, sel.diphones_at_min, so.min_count,
                 sel.contexts_covered, sel.contexts_in_pool));
  return chosen;
}

// -- 2 and 3. Recordings and pitch marks ----------------------------------------------

// Every corpus sentence spoken by the speaker (o.jobs at once), resampled to
// the voice's rate, with its segment times and pitch marks.
std::vector<Take> record_takes(const RecordOptions &o, FrontEnd &fe, const std::vector<std::string> &texts,
                               Report &report) {
  std::vector<Take> takes;
  for (const std::string &text : texts) {
    Take t;
    t.text = text;
    std::vector<SegmentLabel> labels;
    for (const LabelledSegment &s : fe.segments(t.text))
      labels.push_back(parse_segment_label(s.label));
    t.script = speaker_script(labels);
    takes.push_back(std::move(t));
  }
  Speaker speaker(o.speaker, o.speaker_voice);
  Resampler resampler(speaker.sample_rate(), o.rate);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < takes.size();) {
      Take &t = takes[i];
      try {
        Recording r = speaker.speak(t.script, o.work_dir, "take" + std::to_string(i));
        t.audio.sample_rate = o.rate;
        t.audio.samples = resampler.run(r.audio.samples);
        t.lf0 = std::move(r.lf0);
        t.frame_period = r.frame_period;
        t.times = segment_times(t.script, r.phone_ends);
        t.marks = pitch_marks(t.audio.samples, o.rate, t.lf0, t.frame_period);
      } catch (const std::exception &e) {
        t.error = e.what();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < std::max(1, o.jobs); j++)
    threads.emplace_back(worker);
  for (std::thread &th : threads)
    th.join();
  double seconds = 0.0;
  long marks = 0;
  for (const Take &t : takes) {
    if (!t.error.empty())
      throw std::runtime_error("recording \"" + t.text + "\": " + t.error);
    seconds += static_cast<double>(t.audio.samples.size()) / o.rate;
    marks += static_cast<long>(t.marks.size());
  }
  report.say(fmt("recordings: %zu sentences, %.1f minutes at %d Hz, %ld pitch marks", takes.size(),
                 seconds / 60.0, o.rate, marks));
  return takes;
}

// -- 4. Units and descriptors ---------------------------------------------------------

// What cutting the recordings gives: the descriptors (in tables), the units
// (in writer), the recorded diphones and the duration samples, and for the
// report the join terms one pitch period apart and each descriptor's phone
// and recording.
struct Units {
  std::map<std::string, std::vector<DiphoneCandidate>> recorded;
  std::vector<DurationSample> durations;
  std::map<std::string, TermStats> neighbours;
  std::vector<std::string> phone_of;
  std::vector<std::size_t> recording_of;
  int count = 0;
};

const char *group_of(const UnitDescriptor &d) {
  return is_pau(d)                                                  ? "pause"
         : is_vowel(d)                                              ? "vowel"
         : d.ph_cvox != nullptr && std::strcmp(d.ph_cvox, "-") == 0 ? "voiceless"
                                                                    : "voiced consonant";
}

// Cuts every take into units (one per recorded phone) with their
// descriptors; the takes' audio is released as it goes.
Units cut_units(const RecordOptions &o, FrontEnd &fe, std::vector<Take> &takes, DiphoneTables &tables,
                voxwriter::VoxWriter &writer) {
  DescriptorPacker packer(tables);
  AcousticAnalyser analyser(o.rate);
  const std::vector<std::string> &paths = duration_feature_paths();
  Units units;
  for (std::size_t r = 0; r < takes.size(); r++) {
    Take &t = takes[r];
    std::vector<double> ends;
    for (const auto &se : t.times)
      ends.push_back(se.second);
    std::vector<LabelledSegment> segs = fe.segments(t.text, &ends, &paths);
    std::vector<int> cuts = cut_marks(t.marks, t.times, o.rate);
    std::vector<UnitAudio> audio;
    int first = -1;
    for (std::size_t k = 0; k < segs.size(); k++) {
      long at = t.marks[static_cast<std::size_t>(cuts[k])];
      Acoustics a = analyser.measure(t.audio.samples, t.lf0, t.frame_period, at);
      // Unit and descriptor numbers are one and the same.
      int unit = packer.add(segs[k].record, a);
      if (first < 0)
        first = unit;
      units.phone_of.push_back(segs[k].record.phone);
      units.recording_of.push_back(r);
      audio.push_back(cut_unit(t.audio.samples, t.marks, cuts, k));
      if (k + 1 < segs.size())
        units.recorded[std::string(segs[k].record.phone) + "-" + segs[k + 1].record.phone].push_back(
            {unit, unit});
      // A join one pitch period further on in the same phone: what a
      // seamless join measures.
      std::size_t next_mark = static_cast<std::size_t>(cuts[k]) + 1;
      if (next_mark + 1 < t.marks.size()) {
        Acoustics b = analyser.measure(t.audio.samples, t.lf0, t.frame_period, t.marks[next_mark]);
        units.neighbours[group_of(segs[k].record)].add(
            join_terms(segs[k].record.duration, a, segs[k].record.duration, b));
      }
      if (!is_pau(segs[k].record))
        units.durations.push_back({segs[k].record.phone, segs[k].record.duration, segs[k].features});
    }
    std::vector<voxwriter::VoxWriter::UnitInput> inputs;
    for (const UnitAudio &u : audio)
      inputs.push_back({u.samples, u.ends});
    if (!inputs.empty() && writer.add_units(inputs, o.jobs) != first)
      throw std::runtime_error("recording \"" + t.text + "\": " + writer.error());
    t.audio.samples.clear();
    t.audio.samples.shrink_to_fit();
  }
  units.count = static_cast<int>(tables.descriptors.size() / kDescriptorSize);
  // One more descriptor after the last recording's last phone.
  tables.descriptors.insert(tables.descriptors.end(), kDescriptorSize, 0);
  return units;
}

// Reports the join terms where units meet inside a phone, beside those of
// random pairs of the same phone from different recordings.
void report_join_terms(const RecordOptions &o, FrontEnd &fe, const Units &units, const DiphoneTables &tables,
                       Report &report) {
  std::map<std::string, TermStats> randoms;
  std::map<std::string, std::vector<int>> by_phone;
  for (int i = 0; i < units.count; i++)
    by_phone[units.phone_of[static_cast<std::size_t>(i)]].push_back(i);
  Random rnd(o.seed + 1);
  for (const auto &[phone, list] : by_phone) {
    if (list.size() < 2)
      continue;
    for (int n = 0; n < 200; n++) {
      int x = list[rnd.below(list.size())];
      int y = list[rnd.below(list.size())];
      if (units.recording_of[static_cast<std::size_t>(x)] == units.recording_of[static_cast<std::size_t>(y)])
        continue;
      UnitDescriptor dx = unpack_descriptor(tables, x);
      dx.ph_vc = fe.texts().intern(fe.phone_feature(phone, "vc").c_str());
      dx.ph_cvox = fe.texts().intern(fe.phone_feature(phone, "cvox").c_str());
      randoms[group_of(dx)].add(join_terms(descriptor_duration(tables, x), descriptor_acoustics(tables, x),
                                           descriptor_duration(tables, y), descriptor_acoustics(tables, y)));
    }
  }
  report.say(fmt("units: %d, one per recorded phone", units.count));
  report.say("join-cost terms where units meet inside a phone (A voicing %, B level dB, C F0 Hz, D F0 slope, "
             "spectral "
             "mel cepstrum):");
  for (const auto &[g, stats] : units.neighbours) {
    report.say("  " + g + ", true neighbours (one pitch period apart):");
    report.say("    voi(A) " + term_summary(stats.voi) + "; bdiff(B) " + term_summary(stats.bdiff));
    report.say("    cdiff(C) " + term_summary(stats.cdiff) + "; ddiff(D) " + term_summary(stats.ddiff));
    report.say("    spectral " + term_summary(stats.spectral));
    auto it = randoms.find(g);
    if (it == randoms.end())
      continue;
    const TermStats &rs = it->second;
    report.say("  " + g + ", random pairs of the same phone:");
    report.say("    voi(A) " + term_summary(rs.voi) + "; bdiff(B) " + term_summary(rs.bdiff));
    report.say("    cdiff(C) " + term_summary(rs.cdiff) + "; ddiff(D) " + term_summary(rs.ddiff));
    report.say("    spectral " + term_summary(rs.spectral) + "; dur " + term_summary(rs.dur));
  }
}

// -- 5. Diphone table and unit database -----------------------------------------------

// A row for every pair of the phone set's phones, sorted by name: the
// recorded units of the diphone, or else those of the nearest recorded
// diphones (by phone features).
void fill_diphone_rows(FrontEnd &fe, Units &units, DiphoneTables &tables, Report &report) {
  std::vector<std::string> phones = fe.phones();
  static const char *const kFeatures[] = {"vc",     "cvox", "vlng",  "vheight",
                                          "vfront", "vrnd", "ctype", "cplace"};
  std::map<std::pair<std::string, std::string>, double> distance;
  for (const std::string &a : phones) {
    for (const std::string &b : phones) {
      double d = a == b ? 0.0 : 0.5;
      for (const char *f : kFeatures)
        d += fe.phone_feature(a, f) != fe.phone_feature(b, f) ? 1.0 : 0.0;
      distance[{a, b}] = d;
    }
  }
  int fallback_rows = 0;
  for (const std::string &a : phones) {
    for (const std::string &b : phones) {
      DiphoneRow row{a + "-" + b, {}};
      auto it = units.recorded.find(row.name);
      if (it != units.recorded.end()) {
        row.candidates = it->second;
      } else {
        // Units of the nearest recorded diphones stand in.
        std::vector<std::pair<double, std::string>> near;
        for (const auto &[name, list] : units.recorded) {
          std::string x = name.substr(0, name.find('-'));
          std::string y = name.substr(name.find('-') + 1);
          near.push_back({distance[{a, x}] + distance[{b, y}], name});
        }
        std::sort(near.begin(), near.end());
        for (const auto &[d, name] : near) {
          for (const DiphoneCandidate &c : units.recorded[name])
            row.candidates.push_back(c);
          if (row.candidates.size() >= 10)
            break;
        }
        fallback_rows++;
      }
      tables.rows.push_back(std::move(row));
    }
  }
  std::sort(tables.rows.begin(), tables.rows.end(),
            [](const DiphoneRow &x, const DiphoneRow &y) { return x.name < y.name; });
  report.say(fmt(
      "diphone table: %zu rows (every pair of the %zu phones); %d recorded, %d stood in for by the nearest "
      "recorded diphones",
      tables.rows.size(), phones.size(), static_cast<int>(tables.rows.size()) - fallback_rows,
      fallback_rows));
}

// Stages the unit database (every unit read back by the engine's reader).
tools::StagedFile stage_unit_database(const RecordOptions &o, voxwriter::VoxWriter &writer,
                                      std::int32_t identifier, Report &report) {
  std::string vox_path = o.out_dir + "/vox_en_us_brena";
  std::optional<tools::StagedFile> staged = writer.stage(vox_path);
  if (!staged)
    throw std::runtime_error("unit database: " + writer.error());
  double worst = 1e9;
  for (const voxwriter::UnitCheck &c : writer.checks())
    worst = std::min(worst, c.snr_db);
  report.say(fmt(
      "unit database: %d units, %.1f MB (Vorbis quality %.2f, identifier %d); every unit read back, worst "
      "signal-to-noise %.1f dB",
      writer.unit_count(), static_cast<double>(fs::file_size(staged->written())) / 1e6, o.vorbis_quality,
      identifier, worst));
  return std::move(*staged);
}

// -- 6. Duration model ----------------------------------------------------------------

// The duration tree and statistics of every recorded duration, reported with
// the error of a trial model on every tenth sample held out.
DurationModel train_durations(const std::vector<DurationSample> &durations, Report &report) {
  const std::vector<std::string> &paths = duration_feature_paths();
  std::vector<DurationSample> train;
  std::vector<DurationSample> held;
  for (std::size_t i = 0; i < durations.size(); i++)
    (i % 10 == 9 ? held : train).push_back(durations[i]);
  DurationModel trial = train_duration_model(paths, train);
  double err = 0.0;
  double base = 0.0;
  for (const DurationSample &s : held) {
    double p = predict_duration(trial, paths, s);
    err += (p - s.seconds) * (p - s.seconds);
    auto st = std::find_if(trial.stats.begin(), trial.stats.end(),
                           [&](const lexwriter::DurStat &x) { return x.phone == s.phone; });
    double m = st != trial.stats.end() ? st->mean : trial.stats.front().mean;
    base += (m - s.seconds) * (m - s.seconds);
  }
  DurationModel model = train_duration_model(paths, durations);
  report.say(fmt(
      "duration model: %zu segments, %zu phones, tree of %d leaves; held-out RMS error %.1f ms (phone means "
      "alone %.1f ms)",
      durations.size(), model.stats.size(), model.leaves,
      1000.0 * std::sqrt(err / static_cast<double>(held.size())),
      1000.0 * std::sqrt(base / static_cast<double>(held.size()))));
  return model;
}

// -- Sources ------------------------------------------------------------------------------

// The voice's data sources (diphone table, duration model, empty
// "vox_lexicon") and the corpus text, staged in that order.
std::vector<tools::StagedFile> stage_sources(const RecordOptions &o, const DiphoneTables &tables,
                                             const DurationModel &model, const std::string &corpus) {
  const std::string head = "// written by the voice build (tavro-voicebuild record); do not edit.\n"
                           "#include \"brena_data.h\"\n\n";
  std::ostringstream dp;
  dp << "// The voice's diphone table, " << head;
  write_diphone_source(dp, tables);
  std::ostringstream dur;
  dur << "// The voice's duration model, " << head;
  lexwriter::write_cart_source(dur, lexwriter::compile_cart(model.tree), "brena_dur_cart");
  lexwriter::write_dur_stats_source(dur, model.stats, "brena_dur_stats");
  std::ostringstream vl;
  vl << "// The voice's \"vox_lexicon\" (empty), " << head;
  write_empty_voxlex_source(vl);
  std::vector<tools::StagedFile> staged;
  staged.emplace_back(o.out_dir + "/brena_diphones.cpp", dp.str());
  staged.emplace_back(o.out_dir + "/brena_duration.cpp", dur.str());
  staged.emplace_back(o.out_dir + "/brena_voxlex.cpp", vl.str());
  staged.emplace_back(o.out_dir + "/corpus.txt", corpus);
  return staged;
}

} // namespace

std::vector<tools::StagedFile> build_recorded_voice(const RecordOptions &o) {
  tools::Clock clock;
  Report report;
  FrontEnd fe(o.voice_library, o.voice_vox);

  std::vector<std::string> texts = choose_corpus(o, fe, report);
  std::string corpus;
  for (const std::string &t : texts)
    corpus += t + "\n";
  double corpus_time = clock.seconds();

  std::vector<Take> takes = record_takes(o, fe, texts, report);
  double record_time = clock.seconds() - corpus_time;

  DiphoneTables tables;
  tables.identifier = static_cast<std::int32_t>(
      tools::fnv1a(corpus, tools::fnv1a(fmt("%d %.3f", o.rate, o.vorbis_quality))) & 0x7FFFFFFF);
  voxwriter::Options vo;
  vo.codec = voxwriter::Codec::kVorbis;
  vo.sample_rate = o.rate;
  vo.identifier = tables.identifier;
  vo.quality = o.vorbis_quality;
  // Noise-like units (fricatives, breath) keep their sound but not their
  // waveform; a wrong unit measures 0 dB or less.
  vo.min_snr_db = 2.0;
  voxwriter::VoxWriter writer(vo);
  Units units = cut_units(o, fe, takes, tables, writer);
  report_join_terms(o, fe, units, tables, report);

  fill_diphone_rows(fe, units, tables, report);
  tools::StagedFile vox = stage_unit_database(o, writer, tables.identifier, report);

  DurationModel model = train_durations(units.durations, report);

  // Every output whole, in the order of kRecordOutputs, before the first
  // takes its place.
  std::vector<tools::StagedFile> sources = stage_sources(o, tables, model, corpus);
  std::vector<tools::StagedFile> staged;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i == 3)
      staged.push_back(std::move(vox));
    staged.push_back(std::move(sources[i]));
  }
  report.say(fmt("times: corpus %.1f s, recordings %.1f s (%d at once), units and tables %.1f s", corpus_time,
                 record_time, o.jobs, clock.seconds() - corpus_time - record_time));
  staged.emplace_back(o.out_dir + "/record_report.txt", report.text());
  return staged;
}

} // namespace voicebuild
