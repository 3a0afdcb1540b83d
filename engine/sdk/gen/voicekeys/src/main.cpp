// tavro-voicekeys: makes the voice-data key pair and packs containers.
#include <cstdio>
#include <string>
#include <vector>

#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/tools/files.h"
#include "tavro/voicekeys/voicepack.h"

namespace {

constexpr char kUsage[] = "usage: tavro-voicekeys genkey PRIVATE.pem\n"
                          "       tavro-voicekeys pubkey KEY.pem OUT.pem\n"
                          "       tavro-voicekeys pubsrc KEY.pem OUT.cpp\n"
                          "       tavro-voicekeys pack PRIVATE.pem OUT.dat NAME=FILE...\n";

// Each verb with the words it takes after it: exactly that many, or at
// least that many for pack.
const struct Verb {
  const char *name;
  std::size_t words;
  bool more; // further words may follow
} kVerbs[] = {{"genkey", 1, false}, {"pubkey", 2, false}, {"pubsrc", 2, false}, {"pack", 3, true}};

// Checks the words against kVerbs before any key or container work, so a wrong verb or word count
// ends with a usage error; returns the exit status.
int run(int argc, char **argv) {
  std::vector<std::string> args;
  // A non-negative status from read_words ends the run with that status; only a negative one goes
  // on to the verb.
  if (int status = platform::read_words(argc, argv, kUsage, args); status >= 0)
    return status;
  if (args.empty())
    return platform::command_line_error("no command", kUsage);
  const Verb *verb = nullptr;
  for (const Verb &v : kVerbs)
    if (args[0] == v.name)
      verb = &v;
  if (verb == nullptr)
    return platform::command_line_error("unknown command " + args[0], kUsage);
  // args is not empty here, so size() - 1 cannot wrap; for example "pubkey a" gives 1 < 2 and
  // fails.
  if (args.size() - 1 < verb->words)
    return platform::command_line_error(args[0] + ": a word is missing", kUsage);
  // Only pack accepts extra words; for "genkey a b", args[2] is the first word too many.
  if (!verb->more && args.size() - 1 > verb->words)
    return platform::command_line_error(args[0] + " does not take a further word: " + args[1 + verb->words],
                                        kUsage);
  if (args[0] == "genkey") {
    voicekeys::generate_key(args[1]);
  } else if (args[0] == "pubkey") {
    voicekeys::write_public_pem(args[1], args[2]);
  } else if (args[0] == "pubsrc") {
    voicekeys::write_public_source(args[1], args[2]);
  } else {
    std::vector<voicekeys::Section> sections;
    // Words from the fourth on are NAME=FILE, split at the first '=', so a file name may hold '='
    // but a section name cannot.
    for (std::size_t i = 3; i < args.size(); ++i) {
      std::size_t eq = args[i].find('=');
      if (eq == std::string::npos)
        return platform::command_line_error("not NAME=FILE: " + args[i], kUsage);
      sections.push_back({args[i].substr(0, eq), tools::read_file(args[i].substr(eq + 1))});
    }
    // build_body throws on a bad section name before write_file runs, so no output is written
    // then.
    tools::write_file(args[2], voicekeys::pack_body(args[1], voicekeys::build_body(sections)));
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-voicekeys");
  // Stays 1 when run throws, so an exception leads to finish_program with status 1.
  int status = 1;
  try {
    status = run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-voicekeys: %s\n", platform::escape_controls(e.what()).c_str());
  }
  return platform::finish_program(status);
}
