// tavro-pkgsign: signed packages for the launcher.
//   tavro-pkgsign attach PAYLOAD SIGNATURE.der OUT   payload, signature, trailer
//   tavro-pkgsign detach PACKAGE PAYLOAD SIGNATURE.der
// The signature is a detached CMS over the payload in DER, as
//   openssl cms -sign -binary -outform DER -md sha256 -in PAYLOAD ...
// writes it. Exit status 0, 1 on failure, 2 for a wrong command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tavro/launcher/package_format.h"
#include "tavro/platform/file.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/tools/files.h"

namespace {

constexpr char kUsage[] = "usage: tavro-pkgsign attach PAYLOAD SIGNATURE.der OUT\n"
                          "       tavro-pkgsign detach PACKAGE PAYLOAD SIGNATURE.der\n";

int fail(const std::string &message) {
  std::fprintf(stderr, "tavro-pkgsign: %s\n", platform::escape_controls(message).c_str());
  return 1;
}

int run(int argc, char **argv) {
  std::vector<std::string> args;
  if (int status = platform::read_words(argc, argv, kUsage, args); status >= 0)
    return status;
  if (args.empty())
    return platform::command_line_error("no command", kUsage);
  const std::string &command = args[0];
  if (command != "attach" && command != "detach")
    return platform::command_line_error("unknown command " + command, kUsage);
  if (args.size() < 4)
    return platform::command_line_error(command + ": a word is missing", kUsage);
  if (args.size() > 4)
    return platform::command_line_error(command + " does not take a further word: " + args[4], kUsage);
  // Both files of detach in place together: one file named twice would
  // keep only the signature.
  if (command == "detach" && platform::file_paths_same_target(args[2].c_str(), args[3].c_str()))
    return platform::command_line_error("detach: " + args[2] + " and " + args[3] + " name one file", kUsage);
  if (command == "attach") {
    std::string signature = tools::read_file(args[2]);
    if (signature.empty())
      return fail(args[2] + ": the signature is empty");
    tools::write_file(args[3], launcher::joinPackage(tools::read_file(args[1]), signature));
    return 0;
  }
  std::string package = tools::read_file(args[1]);
  launcher::PackageParts parts = launcher::splitPackage(package);
  if (parts.layout != launcher::PackageLayout::kSigned)
    return fail(args[1] + ": " + launcher::packageLayoutText(parts.layout));
  // Both files whole before either takes its place, and in place together.
  tools::StagedFile payload(args[2], parts.payload);
  tools::StagedFile signature(args[3], parts.signature);
  tools::StagedFile::commit_all({&payload, &signature});
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-pkgsign");
  int status = 1;
  try {
    status = run(argc, argv);
  } catch (const std::exception &e) {
    status = fail(e.what());
  }
  return platform::finish_program(status);
}
