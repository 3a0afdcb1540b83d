// tavro-voicebuild: builds the voice's lexical data from the pronouncing
// dictionary.
//
//   tavro-voicebuild lexicon --dict FILE --homographs FILE --out DIR
//                    [--identity FILE --source-root DIR] [--cache DIR | --no-cache]
//       Stages 1 to 4: the "combilex" lexicon and letter-to-sound rules as the
//       voice's data sources, a listing of the entries and a report. The
//       outputs are cached under the hash of the inputs, of the sources named
//       in the identity file and of the notes in it.
//   tavro-voicebuild pack --key PRIVATE.pem --rules FILE --out FILE
//       Stage 5: the language lexicon container.
//   tavro-voicebuild record|labels|placeholder-data|placeholder-vox ...
//       The voice build, recording stages (recordings, units, diphone table, unit
//       database, duration model): see src/record_verbs.h.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "args.h"
#include "cache.h"
#include "cmudict.h"
#include "combilex.h"
#include "langpack.h"
#include "lts_train.h"
#include "readings.h"
#include "record_verbs.h"
#include "tavro/lexwriter/lexicon_writer.h"
#include "tavro/lexwriter/lts_writer.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/tools/clock.h"
#include "tavro/tools/files.h"

namespace {

using voicebuild::Args;
using voicebuild::BuildError;
using voicebuild::need;

// Output files of the lexicon stages, all cached together.
const std::vector<std::string> kOutputs = {"brena_combilex.cpp", "brena_combilex_lts.cpp", "combilex.lex",
                                           "voicebuild_report.txt"};

// Every 10th letter-to-sound word is held out of training and measured.
constexpr int kHoldOutEvery = 10;

std::string percent(double rate) {
  char buf[32];
  platform::c_snprintf(buf, sizeof buf, "%.2f%%", rate * 100.0);
  return buf;
}

std::string join(const std::vector<std::string> &phones) {
  std::string out;
  for (const std::string &p : phones)
    out += (out.empty() ? "" : " ") + p;
  return out;
}

// The hash of everything the lexicon outputs depend on.
std::string input_hash(const Args &a, const std::string &dict, const std::string &table) {
  voicebuild::ContentHash h;
  h.add("outputs", join(kOutputs));
  h.add("dictionary", dict);
  h.add("homographs", table);
  voicebuild::add_identity(h, a);
  return h.hex();
}

std::string generated_source(const std::string &what, const std::string &body) {
  return "// " + what + ", written by the voice build (tavro-voicebuild); do not edit.\n" +
         "#include \"brena_data.h\"\n\n" + body;
}

std::string lex_listing(const voicebuild::CombilexEntries &entries) {
  std::string out =
      "# The \"combilex\" entries: key (part of speech and word), then the phones.\n[combilex]\n";
  for (const lexwriter::LexEntry &e : entries.blob)
    out += e.key + " " + join(e.phones) + "\n";
  out += "\n[addenda]\n";
  for (const lexwriter::LexEntry &e : entries.addenda)
    out += e.key + " " + join(e.phones) + "\n";
  return out;
}

// Every entry must come back from the compiled tables exactly as written.
void verify_lookups(const voicebuild::CombilexEntries &entries, const lexwriter::CompiledLexicon &compiled) {
  lexwriter::LexiconImage image(compiled, "combilex");
  auto check = [&](const lexwriter::LexEntry &e) {
    auto got = voicebuild::combilex_lookup(image.record(), e.key.substr(1), e.key[0]);
    if (!got || *got != e.phones)
      throw BuildError("compiled lexicon does not give back \"" + e.key +
                       "\": " + (got ? join(*got) : "nothing"));
  };
  for (const lexwriter::LexEntry &e : entries.blob)
    check(e);
  for (const lexwriter::LexEntry &e : entries.addenda)
    check(e);
}

// Letter-to-sound words: each word of letters only, with its first reading.
std::vector<voicebuild::LtsWord> lts_words(const voicebuild::CombilexEntries &entries) {
  std::vector<voicebuild::LtsWord> out;
  std::string last;
  for (const lexwriter::LexEntry &e : entries.blob) {
    std::string word = e.key.substr(1);
    if (word == last || word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
      continue;
    last = word;
    voicebuild::LtsWord w{word, {}};
    for (const std::string &p : e.phones) {
      if (p != "-")
        w.phones.push_back(p);
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Stages 1 to 4 from the dictionary and homograph table texts: the outputs
// (kOutputs) staged in out_dir, in that order, the report also on the
// standard output.
std::vector<tools::StagedFile> build_lexicon(const std::string &dict_path, const std::string &dict_text,
                                             const std::string &table_path, const std::string &table_text,
                                             const std::string &out_dir) {
  tools::Clock clock;
  // Stages 1 and 2: readings and their phones.
  std::vector<voicebuild::DictEntry> dict = voicebuild::parse_dictionary(dict_text, dict_path);
  std::vector<voicebuild::HomographRow> table = voicebuild::parse_homograph_table(table_text, table_path);
  voicebuild::ReadingStats rstats;
  std::vector<voicebuild::Reading> readings = voicebuild::choose_readings(dict, table, &rstats);
  voicebuild::CombilexEntries entries = voicebuild::combilex_entries(readings, dict);

  // Stage 3: the compiled lexicon, checked entry by entry.
  lexwriter::CompiledLexicon compiled = voicebuild::compile_combilex(entries);
  verify_lookups(entries, compiled);
  double lexicon_time = clock.seconds();

  // Stage 4: letter-to-sound rules, measured on held-out words.
  std::vector<voicebuild::LtsWord> words = lts_words(entries);
  std::vector<voicebuild::LtsWord> train;
  std::vector<voicebuild::LtsWord> held_out;
  for (std::size_t i = 0; i < words.size(); i++)
    (i % kHoldOutEvery == kHoldOutEvery - 1 ? held_out : train).push_back(words[i]);
  voicebuild::LtsOptions options;
  voicebuild::LtsTrainStats lstats;
  lexwriter::CompiledLts lts = lexwriter::compile_lts_graph(voicebuild::train_lts(train, options, &lstats));
  lexwriter::LtsImage lts_image(lts);
  voicebuild::LtsAccuracy held = voicebuild::evaluate_lts(lts_image.record(), held_out);
  voicebuild::LtsAccuracy seen = voicebuild::evaluate_lts(lts_image.record(), train);

  std::ostringstream report;
  report << "Voice build: the \"combilex\" lexicon and letter-to-sound rules\n"
         << "dictionary: " << dict.size() << " pronunciations; " << rstats.words << " words taken, "
         << rstats.skipped_words << " left to the front end (not letters, apostrophes or hyphens)\n"
         << "readings: " << rstats.homographs << " homographs from the table, " << rstats.stress_shift
         << " stress-shift words with noun and verb readings, " << rstats.dropped_variants
         << " further pronunciations not compiled\n"
         << "lexicon: " << compiled.entry_count << " entries, blob " << compiled.blob.size() << " bytes, "
         << compiled.phone_table.size() << " phone codes, " << compiled.phone_groups.size() - 1
         << " phone groups, " << compiled.key_fragments.size() - 1 << " key fragments, "
         << entries.addenda.size() << " addenda (" << entries.shadowed
         << " readings answered by the addenda)\n"
         << "letter-to-sound: " << lstats.words << " training words (" << lstats.aligned_words
         << " aligned), " << lts.rules.size() / kLtsRuleBytes << " rules, " << lts.phones.size()
         << " phones (" << lstats.pair_labels << " joined pairs)\n"
         << "letter-to-sound trees: a forest of " << lstats.forest_trees << " trees voted on "
         << lstats.synthetic << " synthetic windows; " << lstats.questions
         << " questions grown, equal subtrees written once\n"
         << "letter-to-sound held-out words: " << held.words << "; words right " << percent(held.word_rate())
         << " (" << held.words_right << "; " << percent(held.unstressed_rate())
         << " ignoring stress), phones right " << percent(held.phone_rate()) << "\n"
         << "letter-to-sound training words: " << seen.words << "; words right " << percent(seen.word_rate())
         << ", phones right " << percent(seen.phone_rate()) << "\n";

  std::ostringstream lex_src;
  lexwriter::write_lexicon_source(lex_src, compiled, "brena_combilex");
  std::ostringstream lts_src;
  lexwriter::write_lts_source(lts_src, lts, "brena_combilex_lts");
  // Every output whole before the first takes its place (cached_step puts
  // them in place once the report is out).
  std::vector<tools::StagedFile> outputs;
  outputs.emplace_back(out_dir + "/brena_combilex.cpp",
                       generated_source("The voice's \"combilex\" lexicon", lex_src.str()));
  outputs.emplace_back(out_dir + "/brena_combilex_lts.cpp",
                       generated_source("The voice's \"combilex\" letter-to-sound rules", lts_src.str()));
  outputs.emplace_back(out_dir + "/combilex.lex", lex_listing(entries));
  outputs.emplace_back(out_dir + "/voicebuild_report.txt", report.str());

  std::fputs(report.str().c_str(), stdout);
  char timing[128];
  platform::c_snprintf(timing, sizeof timing, "(built in %.1f s: lexicon %.1f s, letter-to-sound %.1f s)\n",
                       clock.seconds(), lexicon_time, clock.seconds() - lexicon_time);
  std::fputs(timing, stdout);
  // A failed write's reason is taken now, before later calls replace it.
  platform::standard_streams_failed();
  return outputs;
}

int run_lexicon(const Args &a) {
  std::string dict_path = need(a, "dict");
  std::string table_path = need(a, "homographs");
  std::string out_dir = need(a, "out");
  std::string dict_text = tools::read_file(dict_path);
  std::string table_text = tools::read_file(table_path);
  voicebuild::cached_step(voicebuild::cache_root(a), input_hash(a, dict_text, table_text), kOutputs, out_dir,
                          "voicebuild_report.txt", [&] {
                            return build_lexicon(dict_path, dict_text, table_path, table_text, out_dir);
                          });
  return 0;
}

// The container is read back as the engine reads it before it takes the
// target's place, and the report is out before that too: a failure leaves
// the target as it was.
int run_pack(const Args &a) {
  std::string key = need(a, "key");
  std::string rules_path = need(a, "rules");
  std::string out = need(a, "out");
  std::string text = tools::read_file(rules_path);
  int rules = voicebuild::check_language_rules(text, rules_path);
  // Its folders are made when missing, and removed again by a run that
  // fails; a name with a "/" after it names a folder, none to make.
  std::filesystem::path folder = std::filesystem::path(out).parent_path();
  std::optional<tools::OutputFolder> made;
  if (!folder.empty() && std::filesystem::path(out).has_filename())
    made.emplace(folder.string());
  tools::StagedFile staged(out, voicebuild::pack_language_lexicon(key, text));
  int loaded = voicebuild::load_language_lexicon(staged.written(), out);
  if (loaded != rules)
    throw BuildError(out + ": the engine reads " + std::to_string(loaded) + " rules instead of " +
                     std::to_string(rules));
  std::printf("language lexicon: %d rules in %s\n", rules, out.c_str());
  std::string why;
  if (!platform::standard_streams_written(&why))
    throw BuildError(why);
  staged.commit();
  if (made)
    made->keep();
  return 0;
}

int run(int argc, char **argv) {
  try {
    Args args = voicebuild::parse_args(argc, argv);
    if (args.help) {
      std::fputs(voicebuild::kUsage, stdout);
      return 0;
    }
    if (voicebuild::is_record_verb(args.verb))
      return voicebuild::run_record_verb(args);
    if (args.verb == "lexicon")
      return run_lexicon(args);
    return run_pack(args);
  } catch (const voicebuild::UsageError &e) {
    return platform::command_line_error(e.what(), voicebuild::kUsage);
  } catch (const std::exception &e) { // BuildError, the writers' errors and the rest
    std::fprintf(stderr, "tavro-voicebuild: %s\n", platform::escape_controls(e.what()).c_str());
  }
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-voicebuild");
  return platform::finish_program(run(argc, argv));
}
