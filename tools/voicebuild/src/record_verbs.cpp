// The recording verbs of tavro-voicebuild.
#include "record_verbs.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cache.h"
#include "record_build.h"
#include "record_tables.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/staged.h"
#include "tavro/tools/files.h"
#include "tavro/voiceio/front_end.h"
#include "tavro/voiceio/speaker.h"
#include "tavro/voxwriter/voxwriter.h"

namespace voicebuild {

using voiceio::FrontEnd;
using voiceio::LabelledSegment;

namespace {

std::int32_t need_int(const Args &a, const std::string &name) {
  std::int64_t v = 0;
  std::string text = need(a, name);
  if (!platform::parse_int64(text, v, text.rfind("0x", 0) == 0 ? 16 : 10) &&
      !platform::parse_int64(text.substr(2), v, 16))
    throw std::runtime_error("--" + name + " is not a number");
  return static_cast<std::int32_t>(v);
}

// tavro-voicebuild placeholder-vox --out FILE --identifier N --rate HZ
// A unit database of one silent unit: what a voice library whose diphone
// table is still a placeholder registers with.
int placeholder_vox(const Args &a) {
  voxwriter::Options o;
  o.codec = voxwriter::Codec::kRaw;
  o.identifier = need_int(a, "identifier");
  o.sample_rate = need_int(a, "rate");
  voxwriter::VoxWriter w(o);
  std::vector<std::int16_t> samples(16, 0);
  std::vector<std::uint32_t> ends{16};
  if (w.add_unit(samples, ends) < 0 || !w.write(need(a, "out")))
    throw std::runtime_error(w.error());
  return 0;
}

// tavro-voicebuild labels --voice LIBRARY --vox FILE TEXT...
// Prints the label line of every segment of each text.
int labels(const Args &a) {
  FrontEnd fe(need(a, "voice"), need(a, "vox"));
  for (const std::string &text : a.words) {
    for (const LabelledSegment &s : fe.segments(text))
      std::printf("%s\n", s.label.c_str());
  }
  return 0;
}

// tavro-voicebuild placeholder-data --out FILE.cpp --identifier N
// The diphone and duration sources of a voice that only labels text.
int placeholder_data(const Args &a) {
  std::ostringstream s;
  s << "// Placeholder diphone table and duration model of the front-end voice, written by the voice build "
       "(tavro-voicebuild); do not edit.\n#include \"brena_data.h\"\n\n";
  write_placeholder_source(s, need_int(a, "identifier"));
  tools::write_file(need(a, "out"), s.str());
  return 0;
}

// The program's file, or a failure that names it.
std::string program_file(const std::string &name) {
  std::string file = voiceio::program_file(name);
  if (file.empty())
    throw std::runtime_error(name + " is not on the PATH");
  return file;
}

// The run's own work folder: made new inside the work place (the folders
// on the way made when missing), under a name no one else has, and removed
// with all in it however the run ends, a stop included (a scratch folder,
// tavro/platform/staged.h). The folders the run made on the way
// go too, each only when that leaves nothing in it; what was there before
// keeps all it held.
class RunFolder {
public:
  explicit RunFolder(const std::string &place) {
    std::string why;
    if (!platform::folders_make(place, made_, &why))
      throw std::runtime_error(place + ": cannot be made: " + why);
    if (!folder_.make(place, "record-")) {
      std::string reason = platform::system_error_reason(platform::get_last_error());
      platform::folders_remove_made(made_);
      throw std::runtime_error(place + ": a work folder cannot be made in it: " + reason);
    }
  }
  ~RunFolder() {
    folder_.remove(); // before the folders it is in
    platform::folders_remove_made(made_);
  }
  RunFolder(const RunFolder &) = delete;
  RunFolder &operator=(const RunFolder &) = delete;

  const std::string &path() const { return folder_.path(); }

private:
  std::vector<std::string> made_;
  platform::ScratchFolder folder_;
};

// The hash of everything the recorded voice depends on: inputs, options,
// the speaker program and the sources and notes of the identity file.
std::string record_hash(const Args &a, const RecordOptions &o,
                        const std::vector<std::string> &lexicon_sources) {
  ContentHash h;
  std::string outputs;
  for (const std::string &n : kRecordOutputs)
    outputs += n + " ";
  h.add("outputs", outputs);
  h.add("options", std::to_string(o.pool) + " " + std::to_string(o.max_segments) + " " +
                       std::to_string(o.seed) + " " + std::to_string(o.rate) + " " +
                       std::to_string(static_cast<int>(o.vorbis_quality * 1000)));
  h.add("lexicon", tools::read_file(o.lexicon));
  for (const std::string &s : lexicon_sources)
    h.add("lexicon source", tools::read_file(s));
  h.add("words", tools::read_file(o.word_list));
  h.add("speaker", tools::read_file(program_file(o.speaker)));
  h.add("speaker voice", tools::read_file(o.speaker_voice));
  add_identity(h, a);
  return h.hex();
}

// tavro-voicebuild record --voice LIBRARY --vox FILE --lexicon combilex.lex
//                  [--lexicon-sources "A.cpp;B.cpp"] --words FILE --speaker PROGRAM
//                  --speaker-voice FILE --out DIR [--work DIR] [--jobs N] [--pool N]
//                  [--segments N] [--identity FILE --source-root DIR] [--cache DIR | --no-cache]
int record(const Args &a) {
  RecordOptions o;
  o.voice_library = need(a, "voice");
  o.voice_vox = need(a, "vox");
  o.lexicon = need(a, "lexicon");
  o.word_list = need(a, "words");
  o.speaker = need(a, "speaker");
  o.speaker_voice = need(a, "speaker-voice");
  o.out_dir = need(a, "out");
  o.work_dir = a.values.count("work") ? a.values.at("work") : o.out_dir + "/work";
  if (a.values.count("jobs"))
    o.jobs = need_int(a, "jobs");
  if (a.values.count("pool"))
    o.pool = need_int(a, "pool");
  if (a.values.count("segments"))
    o.max_segments = need_int(a, "segments");
  if (o.jobs <= 0) {
    // The processors this process may run on.
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    o.jobs = std::max(2, n);
  }
  std::vector<std::string> lexicon_sources;
  if (a.values.count("lexicon-sources")) {
    std::istringstream list(a.values.at("lexicon-sources"));
    for (std::string s; std::getline(list, s, ';');) {
      if (!s.empty())
        lexicon_sources.push_back(s);
    }
  }
  auto build = [&] {
    RunFolder work(o.work_dir);
    RecordOptions in_work = o;
    in_work.work_dir = work.path();
    return build_recorded_voice(in_work);
  };
  cached_step(cache_root(a), record_hash(a, o, lexicon_sources), kRecordOutputs, o.out_dir,
              "record_report.txt", build);
  return 0;
}

} // namespace

bool is_record_verb(const std::string &verb) {
  return verb == "labels" || verb == "placeholder-vox" || verb == "placeholder-data" || verb == "record";
}

int run_record_verb(const Args &a) {
  if (a.verb == "labels")
    return labels(a);
  if (a.verb == "placeholder-vox")
    return placeholder_vox(a);
  if (a.verb == "placeholder-data")
    return placeholder_data(a);
  return record(a);
}

} // namespace voicebuild
