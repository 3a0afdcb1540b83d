// A program's start and end: the signals of a failed write, and the checks
// of its standard streams.
#include "tavro/platform/program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "staged_list.h"
#include "tavro/platform/text.h"

namespace platform {
namespace {

const char *g_name = "";

// The signals ignored when start_program was called, set once before the
// program starts any thread.
sigset_t g_ignored_at_start;
bool g_started = false;

// The first failure of each stream: its errno (EIO when it could not be
// learnt), 0 while the stream has taken everything.
int g_output_error = 0;
int g_error_error = 0;

int &first_error(std::FILE *stream) { return stream == stdout ? g_output_error : g_error_error; }

// Notes a failure of the stream, flushing it first when asked. errno on
// entry is the reason of a write that has just failed, if one has.
void note(std::FILE *stream, bool flush) {
  const int earlier = errno;
  int &error = first_error(stream);
  if (flush) {
    errno = 0;
    if (std::fflush(stream) != 0 && error == 0)
      error = errno != 0 ? errno : EIO;
  }
  if (std::ferror(stream) != 0 && error == 0)
    error = earlier != 0 ? earlier : EIO;
  errno = earlier;
}

std::string reason(int error) {
  const char *text = ::strerrordesc_np(error);
  return text != nullptr ? text : "error " + std::to_string(error);
}

bool failure(std::string *why) {
  if (why != nullptr) {
    bool output = g_output_error != 0;
    *why = std::string(output ? "the standard output" : "the standard error") +
           " cannot be written: " + reason(output ? g_output_error : g_error_error);
  }
  return false;
}

} // namespace

void start_program(const char *name) noexcept {
  g_name = name != nullptr ? name : "";
  sigemptyset(&g_ignored_at_start);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now = {};
    if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
      sigaddset(&g_ignored_at_start, signal);
  }
  g_started = true;
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void start_writer(const char *name) noexcept {
  start_program(name);
  staged::take_stop_signals();
}

const char *program_name() noexcept { return g_name; }

bool ignored_at_start(int signal) noexcept {
  return g_started && signal > 0 && signal < NSIG && sigismember(&g_ignored_at_start, signal) == 1;
}

bool standard_streams_written(std::string *why) noexcept {
  note(stdout, true);
  note(stderr, true);
  return g_output_error == 0 && g_error_error == 0 ? true : failure(why);
}

bool standard_streams_failed() noexcept {
  note(stdout, false);
  note(stderr, false);
  return g_output_error != 0 || g_error_error != 0;
}

int finish_program(int status) noexcept {
  std::string why;
  bool written = standard_streams_written(&why);
  if (written) {
    // The last close, where a system may report a write it could not make
    // after all; a standard output the caller closed is no failure of ours.
    errno = 0;
    if (std::fclose(stdout) != 0 && errno != EBADF) {
      g_output_error = errno != 0 ? errno : EIO;
      written = failure(&why);
    }
  }
  if (written || status != 0)
    return status;
  if (g_output_error != 0) {
    std::fprintf(stderr, "%s: %s\n", g_name, why.c_str());
    std::fflush(stderr);
  }
  return 1;
}

int command_line_error(const std::string &message, const char *usage) {
  std::fprintf(stderr, "%s: %s\n%s", g_name, escape_controls(message).c_str(), usage);
  return kCommandLineError;
}

bool is_option(const std::string &word) noexcept { return word.size() > 1 && word[0] == '-'; }

int read_words(int argc, char **argv, const char *usage, std::vector<std::string> &words) {
  words.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  for (const std::string &word : words) {
    if (word == "--help" || word == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (const std::string &word : words) {
    if (is_option(word))
      return command_line_error("unknown option " + word, usage);
    if (word.empty())
      return command_line_error(kEmptyWord, usage);
  }
  return -1;
}

int read_fixed_words(int argc, char **argv, std::size_t count, const char *usage,
                     std::vector<std::string> &words) {
  if (int status = read_words(argc, argv, usage, words); status >= 0)
    return status;
  if (words.size() > count)
    return command_line_error("does not take a further word: " + words[count], usage);
  if (words.size() < count)
    return command_line_error("a word is missing", usage);
  return -1;
}

} // namespace platform
