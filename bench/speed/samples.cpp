// tavro-bench-samples: whether the shipped voice still gives the same
// samples for the speed benchmarks' texts. Each text is spoken streamed (in
// chunks of a tenth of a second) and, unless it is one of the very long
// ones, also whole; the SHA-256 of its samples and their count are compared
// with those recorded in sample_hashes.txt, and the two ways of speaking must
// agree. Changes that only make synthesis faster keep every line identical.
//
//   tavro-bench-samples            compare; exit status 1 when any differs
//   tavro-bench-samples --record   write the current audio's hashes
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench_voice.h"
#include "tavro/tools/files.h"
#include "tavro/tools/sha256.h"
#include "texts.h"

namespace {

struct Recorded {
  std::string unit_database;               // SHA-256 of the unit database file
  std::map<std::string, std::string> hash; // text name -> "sha256 count"
};

Recorded read_recorded(const std::string &path) {
  Recorded r;
  std::ifstream in(path); // none yet: nothing recorded
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::string hash, count;
    fields >> hash >> count;
    std::string name;
    std::getline(fields >> std::ws, name);
    if (hash == "unit-database")
      r.unit_database = count;
    else
      r.hash[name] = hash + " " + count;
  }
  return r;
}

} // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a pipe
  bool record = argc > 1 && std::string(argv[1]) == "--record";
  if (argc > 2 || (argc == 2 && !record)) {
    std::fputs("usage: tavro-bench-samples [--record]\n", stderr);
    return 2;
  }
  try {
    speedbench::CoreVoice v(TAVRO_SHIPPED_VOICE, TAVRO_SHIPPED_VOX);
    std::string database = tools::sha256_hex(tools::read_file(TAVRO_SHIPPED_VOX));
    Recorded recorded = read_recorded(TAVRO_SAMPLE_HASHES);
    std::ostringstream out;
    out << "# The speed benchmarks' audio: SHA-256 of each text's 16-bit samples, their count and the\n"
           "# text's name; the first line names the unit database the voice spoke with. Written by\n"
           "# tavro-bench-samples --record.\n";
    out << "unit-database " << database << "\n";
    int same = 0;
    int total = 0;
    bool whole_agrees = true;
    for (const speedtexts::NamedText &t : speedtexts::sample_texts(TAVRO_MIXED_TEXT)) {
      std::string encoded = v.encode(t.text);
      speedbench::Spoken streamed = v.stream(encoded, true);
      std::string now = streamed.sha256 + " " + std::to_string(streamed.samples);
      out << streamed.sha256 << " " << streamed.samples << " " << t.name << "\n";
      ++total;
      // The whole audio of the longest texts would not fit comfortably in
      // memory; the others are also spoken whole, which must agree.
      if (t.text.size() < 50000) {
        speedbench::Spoken whole = v.speak(encoded, true);
        if (whole.sha256 != streamed.sha256 || whole.samples != streamed.samples) {
          whole_agrees = false;
          std::printf("samples: %s: spoken whole differs from spoken streamed\n", t.name.c_str());
        }
      }
      if (record)
        continue;
      auto was = recorded.hash.find(t.name);
      if (was != recorded.hash.end() && was->second == now) {
        ++same;
        std::printf("samples: %s: identical (%lld samples)\n", t.name.c_str(), streamed.samples);
      } else {
        std::printf("samples: %s: DIFFERS: %s (recorded: %s)\n", t.name.c_str(), now.c_str(),
                    was != recorded.hash.end() ? was->second.c_str() : "none");
      }
    }
    if (record) {
      tools::write_file(TAVRO_SAMPLE_HASHES, out.str());
      std::printf("samples: recorded the audio of %d texts in %s\n", total, TAVRO_SAMPLE_HASHES);
      return whole_agrees ? 0 : 1;
    }
    if (!recorded.unit_database.empty() && recorded.unit_database != database)
      std::printf("samples: the unit database is not the one the hashes were recorded with: the voice data "
                  "changed\n");
    std::printf("samples: %d of %d texts identical to the recorded audio (aim: all)\n", same, total);
    return same == total && whole_agrees ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-samples: %s\n", e.what());
    return 1;
  }
}
