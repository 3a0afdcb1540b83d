// tavro-bench-speak-memory: the peak memory of `tavro-speak --stdout
// --events` speaking 2,000 and 200,000 words of bench/speed's paragraphs
// from its standard input (audio and events thrown away), and the same for
// tavro-say, which keeps nothing. The aim: under 80 MB for both lengths, so
// memory does not grow with the text. A word count on the command line
// replaces the two (a quick look: `tavro-bench-speak-memory 20000`).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "paragraphs.h"
#include "tavro/platform/numbers.h"
#include "tavro/testsupport/files.h"

namespace {

constexpr double kAimMegabytes = 80.0;

// At least the given number of words: the paragraphs again and again.
std::string textOf(std::size_t words) {
  std::string text;
  std::size_t count = 0;
  while (count < words) {
    for (std::size_t p = 0; p < bench::kParagraphCount && count < words; ++p) {
      std::string paragraph = bench::kParagraphs[p];
      text += paragraph + "\n";
      for (std::size_t i = 0; i < paragraph.size(); ++i)
        count += paragraph[i] != ' ' && (i == 0 || paragraph[i - 1] == ' ');
    }
  }
  return text;
}

struct Peak {
  double megabytes = 0;
  double seconds = 0;
};

// Runs the program with the file as its standard input and its output and
// error to /dev/null; its peak resident memory (from wait4) and its time.
Peak run(const std::vector<std::string> &argv, const std::string &input) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child < 0)
    throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0)
      ::_exit(127);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child)
    throw std::runtime_error("wait4 failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + ")");
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {static_cast<double>(usage.ru_maxrss) / 1024.0, took.count()};
}

} // namespace

int main(int argc, char **argv) {
  try {
    ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
    ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
    std::vector<std::size_t> lengths = {2000, 200000};
    if (argc == 2) {
      std::uint64_t words = 0;
      if (!platform::parse_uint64(argv[1], words) || words == 0)
        throw std::runtime_error("usage: tavro-bench-speak-memory [WORDS]");
      lengths = {static_cast<std::size_t>(words)};
    }
    testsupport::TempDir dir;
    bool met = true;
    std::printf("peak memory (aim: under %.0f MB at every length)\n", kAimMegabytes);
    for (std::size_t words : lengths) {
      const std::string input = dir.file("text.txt");
      testsupport::write_file(input, textOf(words));
      Peak speak = run({TAVRO_SPEAK, "--stdout", "--events"}, input);
      Peak say = run({TAVRO_SAY, "--events", "--out", "-"}, input);
      met = met && speak.megabytes < kAimMegabytes;
      std::printf(
          "  %7zu words: tavro-speak --stdout --events %6.1f MB (%.0f s), tavro-say --events %6.1f MB "
          "(%.0f s)\n",
          words, speak.megabytes, speak.seconds, say.megabytes, say.seconds);
      std::fflush(stdout);
    }
    // A benchmark reports; it does not fail the run that makes it.
    std::printf("aim %s\n", met ? "met" : "NOT met");
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-speak-memory: %s\n", e.what());
    return 1;
  }
}
