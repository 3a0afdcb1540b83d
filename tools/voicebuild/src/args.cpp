/*
 * Turns argv into an Args for one verb. parse_args first scans every argument for --help, then
 * finds argv[1] in kVerbs and checks each later argument against that verb's options, its
 * --no-cache flag and whether it takes words. need later reads one option's value.
 */
#include "args.h"

#include <algorithm>

#include "cmudict.h"
#include "tavro/platform/program.h"

namespace voicebuild {

const char kUsage[] =
    "usage: tavro-voicebuild lexicon --dict FILE --homographs FILE --out DIR\n"
    "                        [--identity FILE --source-root DIR] [--cache DIR | --no-cache]\n"
    "       tavro-voicebuild pack --key PRIVATE.pem --rules FILE --out FILE\n"
    "       tavro-voicebuild record --voice LIBRARY --vox FILE --lexicon FILE [--lexicon-sources \"A;B\"]\n"
    "                        --words FILE --speaker PROGRAM --speaker-voice FILE --out DIR [--work DIR]\n"
    "                        [--jobs N] [--pool N] [--segments N] [--identity FILE --source-root DIR]\n"
    "                        [--cache DIR | --no-cache]\n"
    "       tavro-voicebuild labels --voice LIBRARY --vox FILE TEXT...\n"
    "       tavro-voicebuild placeholder-vox --out FILE --identifier N --rate HZ\n"
    "       tavro-voicebuild placeholder-data --out FILE.cpp --identifier N\n";

namespace {

// Each verb with the options it takes (each with a value), whether it
// takes --no-cache and whether it takes words.
const struct Verb {
  const char *name;
  // Option names without their leading dashes; each consumes the next argument as its value.
  std::vector<std::string> options;
  bool cache;
  bool words;
} kVerbs[] = {
    {"lexicon", {"dict", "homographs", "out", "identity", "source-root", "cache"}, true, false},
    {"pack", {"key", "rules", "out"}, false, false},
    {"record",
     {"voice", "vox", "lexicon", "lexicon-sources", "words", "speaker", "speaker-voice", "out", "work",
      "jobs", "pool", "segments", "identity", "source-root", "cache"},
     true,
     false},
    {"labels", {"voice", "vox"}, false, true},
    {"placeholder-vox", {"out", "identifier", "rate"}, false, false},
    {"placeholder-data", {"out", "identifier"}, false, false},
};

} // namespace

Args parse_args(int argc, char **argv) {
  Args a;
  // Help is checked before the verb, so "bogus --help" still gives help rather than an
  // unknown-verb error.
  for (int i = 1; i < argc; i++) {
    std::string s = argv[i];
    if (s == "--help" || s == "-h") {
      a.help = true;
      return a;
    }
  }
  if (argc < 2)
    throw UsageError("no verb");
  a.verb = argv[1];
  const Verb *verb = nullptr;
  for (const Verb &v : kVerbs)
    if (a.verb == v.name)
      verb = &v;
  if (verb == nullptr)
    throw UsageError("unknown verb " + a.verb);
  for (int i = 2; i < argc; i++) {
    std::string s = argv[i];
    // For a verb without cache, --no-cache falls to the dash branch and is refused.
    if (s == "--no-cache" && verb->cache) {
      a.no_cache = true;
    } else if (s.rfind("--", 0) == 0 &&
               std::find(verb->options.begin(), verb->options.end(), s.substr(2)) != verb->options.end()) {
      // An option as the last argument, as in "pack --out", has no value to take.
      if (i + 1 >= argc)
        throw UsageError("option " + s + " needs a value");
      // Every option but the numbers and the list names a file or folder.
      static const std::vector<std::string> kNotFiles = {"jobs",       "pool", "segments",
                                                         "identifier", "rate", "lexicon-sources"};
      // Only options naming files or folders refuse an empty value, so `--dict ""` throws while
      // `--jobs ""` passes here.
      if (argv[i + 1][0] == '\0' &&
          std::find(kNotFiles.begin(), kNotFiles.end(), s.substr(2)) == kNotFiles.end())
        throw UsageError(s + ": " + platform::kEmptyWord);
      // The next argument is taken whatever it looks like, so "--out --dict" sets out to "--dict".
      // A repeated option keeps its last value.
      a.values[s.substr(2)] = argv[++i];
    } else if (s.size() > 1 && s[0] == '-') {
      throw UsageError(a.verb + " does not take " + s);
    } else if (!verb->words) {
      throw UsageError(a.verb + " does not take a word: " + s);
    } else {
      a.words.push_back(s);
    }
  }
  return a;
}

std::string need(const Args &a, const std::string &name) {
  auto it = a.values.find(name);
  // An empty value counts as missing, so `--jobs ""` parses but fails here.
  if (it == a.values.end() || it->second.empty())
    throw BuildError("missing --" + name);
  return it->second;
}

} // namespace voicebuild
