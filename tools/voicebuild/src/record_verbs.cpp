// The recording verbs of tavro-voicebuild.
#include "record_verbs.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "record_build.h"
#include "record_frontend.h"
#include "record_tables.h"
#include "tavro/platform/numbers.h"
#include "tavro/voxwriter/voxwriter.h"

namespace voicebuild {

namespace {

struct Args {
  std::string verb;
  std::map<std::string, std::string> values;
  std::vector<std::string> words; // arguments that are not options
};

Args parse(int argc, char **argv) {
  Args a;
  a.verb = argv[1];
  for (int i = 2; i < argc; i++) {
    std::string s = argv[i];
    if (s.rfind("--", 0) == 0) {
      if (i + 1 >= argc)
        throw std::runtime_error("option " + s + " needs a value");
      a.values[s.substr(2)] = argv[++i];
    } else {
      a.words.push_back(s);
    }
  }
  return a;
}

std::string need(const Args &a, const std::string &name) {
  auto it = a.values.find(name);
  if (it == a.values.end() || it->second.empty())
    throw std::runtime_error("missing --" + name);
  return it->second;
}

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
  std::string out = need(a, "out");
  std::ofstream f(out + ".tmp", std::ios::binary);
  f << s.str();
  f.close();
  if (!f || std::rename((out + ".tmp").c_str(), out.c_str()) != 0)
    throw std::runtime_error(out + ": cannot be written");
  return 0;
}

// tavro-voicebuild record --voice LIBRARY --vox FILE --lexicon combilex.lex --words FILE
//                  --speaker PROGRAM --speaker-voice FILE --out DIR [--work DIR] [--jobs N]
//                  [--pool N] [--segments N]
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
  build_recorded_voice(o);
  return 0;
}

} // namespace

bool is_record_verb(const std::string &verb) {
  return verb == "labels" || verb == "placeholder-vox" || verb == "placeholder-data" || verb == "record";
}

int run_record_verb(int argc, char **argv) {
  try {
    Args a = parse(argc, argv);
    if (a.verb == "labels")
      return labels(a);
    if (a.verb == "placeholder-vox")
      return placeholder_vox(a);
    if (a.verb == "placeholder-data")
      return placeholder_data(a);
    if (a.verb == "record")
      return record(a);
    return 2;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-voicebuild %s: %s\n", argv[1], e.what());
  }
  return 1;
}

} // namespace voicebuild
