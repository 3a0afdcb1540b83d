// Running the recording speaker (hts_engine) on our label lines.
#include "tavro/voiceio/speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/process.h"
#include "tavro/platform/staged.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/tools/files.h"

namespace voiceio {

namespace {

// Share of the speaker's "er" that our "er" takes when the "r" after it is
// the rest of the same phone.
constexpr double kErShare = 0.6;

// The message quotes at most 80 characters of the line.
std::runtime_error label_error(const std::string &line, const char *why) {
  return std::runtime_error(std::string("label line ") + why + ": \"" + line.substr(0, 80) + "\"");
}

// Maps our phone names to the speaker's. Three of ours become two of its phones, a vowel followed
// by "r"; any name not listed passes through unchanged. The result is never empty.
std::vector<std::string> phones_for(const std::string &ours) {
  if (ours == "j")
    return {"y"};
  if (ours == "ll")
    return {"l"};
  if (ours == "lx")
    return {"el"};
  if (ours == "mx")
    return {"em"};
  if (ours == "nx")
    return {"en"};
  if (ours == "eax")
    return {"eh", "r"};
  if (ours == "iax")
    return {"ih", "r"};
  if (ours == "uax")
    return {"uh", "r"};
  return {ours};
}

// Replaces the text between the last '|' before marker and the marker by
// map(text).
template <typename Map> std::string replace_field(const std::string &context, const char *marker, Map map) {
  // Finds the first occurrence of marker and the last '|' before it; either one missing leaves the
  // context as it is. Example: "/B:1|ah/C:2" with "/C:" maps "ah".
  std::size_t end = context.find(marker);
  if (end == std::string::npos)
    return context;
  std::size_t bar = context.rfind('|', end);
  if (bar == std::string::npos)
    return context;
  return context.substr(0, bar + 1) + map(context.substr(bar + 1, end - bar - 1)) + context.substr(end);
}

// The value of "KEY:value" in the voice file's header.
std::string header_value(const std::string &header, const std::string &key) {
  // The first line starting with "KEY:" wins; a missing key gives an empty text.
  std::istringstream lines(header);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + ":", 0) == 0)
      return line.substr(key.size() + 1);
  }
  return "";
}

// The four numbers of "/H:a=b@c=d|" (phrase syllables, words, position
// from the start and from the end); false when absent.
bool phrase_numbers(const std::string &context, int out[4]) {
  std::size_t at = context.find("/H:");
  if (at == std::string::npos)
    return false;
  // All four numbers must be read: "/H:5=3@1=2|" gives 5, 3, 1, 2.
  return platform::c_sscanf(context.c_str() + at, "/H:%d=%d@%d=%d|", &out[0], &out[1], &out[2], &out[3]) == 4;
}

// Our "/I:a_b/J:0+0-0/" in the speaker's form: "/I:a=b/J:s+w-p" with the
// utterance's syllables, words and phrases.
std::string speaker_tail(const std::string &context, int syls, int words, int phrases) {
  // Everything from "/I:" on is rebuilt, so text after "/J:" is dropped. Example:
  // "/I:4_2/J:0+0-0/" with 10 syllables, 6 words and 2 phrases gives "/I:4=2/J:10+6-2".
  std::size_t at = context.find("/I:");
  if (at == std::string::npos)
    return context;
  int a = 0;
  int b = 0;
  // A field that does not read as two numbers leaves the context unchanged.
  if (platform::c_sscanf(context.c_str() + at, "/I:%d_%d/", &a, &b) != 2)
    return context;
  return context.substr(0, at) + "/I:" + std::to_string(a) + "=" + std::to_string(b) +
         "/J:" + std::to_string(syls) + "+" + std::to_string(words) + "-" + std::to_string(phrases);
}

} // namespace

// The line is a duration, blanks, then a label "pp^p-c+n=nn@..." whose delimiters are each
// searched after the one before. The phone lies between '-' and '+', the position between '@' and
// the next '_', and the context runs from '@' to the end without trailing blanks. Example: "100
// a^b-c+d=e@2_1/X" gives phone "c", position 2 and context "@2_1/X".
SegmentLabel parse_segment_label(const std::string &line) {
  std::size_t at = line.find_first_of(" \t");
  if (at == std::string::npos)
    throw label_error(line, "without its duration");
  at = line.find_first_not_of(" \t", at);
  if (at == std::string::npos)
    throw label_error(line, "without a label");
  std::size_t caret = line.find('^', at);
  std::size_t dash = caret == std::string::npos ? caret : line.find('-', caret + 1);
  std::size_t plus = dash == std::string::npos ? dash : line.find('+', dash + 1);
  std::size_t equals = plus == std::string::npos ? plus : line.find('=', plus + 1);
  std::size_t atsign = equals == std::string::npos ? equals : line.find('@', equals + 1);
  if (atsign == std::string::npos)
    throw label_error(line, "without the five phones");
  SegmentLabel s;
  s.phone = line.substr(dash + 1, plus - dash - 1);
  std::size_t underscore = line.find('_', atsign);
  std::int64_t pos = 0;
  if (underscore == std::string::npos ||
      !platform::parse_int64(line.substr(atsign + 1, underscore - atsign - 1), pos))
    throw label_error(line, "without the position in the syllable");
  s.pos_in_syl = static_cast<int>(pos);
  // A label exists by this point, so a non-blank character is always found.
  std::size_t end = line.find_last_not_of(" \t\r\n");
  s.context = line.substr(atsign, end + 1 - atsign);
  return s;
}

// Any tone not listed, the empty one included, becomes "NONE".
std::string speaker_end_tone(const std::string &ours) {
  if (ours == "L")
    return "L-L%";
  if (ours == "H")
    return "H-H%";
  if (ours == "L*")
    return "L-H%";
  return "NONE";
}

// Builds one speaker phone list from all segments and, for each segment, a span naming its first
// and last phone and the fractions of them it covers. The speaker's label lines are then built
// from the phone list alone.
SpeakerScript speaker_script(const std::vector<SegmentLabel> &segments) {
  struct Phone {
    std::string name;
    std::size_t segment;
  };
  std::vector<Phone> phones;
  SpeakerScript script;
  script.spans.resize(segments.size());
  for (std::size_t i = 0; i < segments.size(); i++) {
    const SegmentLabel &s = segments[i];
    // An "r" that follows "er" and is not first in its syllable gets no phone of its own. It
    // shares the last phone of the "er": if that phone is 7, the "er" now ends at 0.6 of phone 7
    // and the "r" runs from 0.6 to the end of 7. It also adds no label line.
    if (s.phone == "r" && i > 0 && segments[i - 1].phone == "er" && s.pos_in_syl > 1) {
      SegmentSpan &er = script.spans[i - 1];
      er.to = kErShare;
      script.spans[i] = {er.last, kErShare, er.last, 1.0};
      continue;
    }
    std::vector<std::string> names = phones_for(s.phone);
    // With 5 phones so far, "eax" adds phones 5 and 6 and gets the span {5, 0.0, 6, 1.0}.
    int first = static_cast<int>(phones.size());
    for (const std::string &n : names)
      phones.push_back({n, i});
    script.spans[i] = {first, 0.0, static_cast<int>(phones.size()) - 1, 1.0};
  }
  // The utterance's totals, from the phrase numbers of its segments.
  std::map<int, std::pair<int, int>> phrases; // position -> syllables, words
  // Every segment repeats its phrase's numbers, so keying by position from the start counts each
  // phrase once; a later segment with the same position overwrites, and segments with no "/H:" or
  // a position of 0 or less are skipped.
  for (const SegmentLabel &seg : segments) {
    int h[4];
    if (phrase_numbers(seg.context, h) && h[2] > 0)
      phrases[h[2]] = {h[0], h[1]};
  }
  int syls = 0;
  int words = 0;
  for (const auto &[pos, counts] : phrases) {
    syls += counts.first;
    words += counts.second;
  }
  // Positions outside the list read "x", so the first phone's two left neighbours and the last
  // phone's two right neighbours are "x".
  auto name_at = [&](long j) -> std::string {
    return j < 0 || j >= static_cast<long>(phones.size()) ? "x" : phones[static_cast<std::size_t>(j)].name;
  };
  // Each phone takes its segment's context. The phone before "/C:" is mapped to the speaker's
  // first name for it, the tone before "/I:" is mapped, and the tail is rewritten with the
  // utterance totals. A segment expanded to two phones gives two lines with the same context.
  for (std::size_t j = 0; j < phones.size(); j++) {
    long k = static_cast<long>(j);
    std::string context = segments[phones[j].segment].context;
    context = replace_field(context, "/C:", [](const std::string &v) { return phones_for(v).front(); });
    context = replace_field(context, "/I:", speaker_end_tone);
    context = speaker_tail(context, syls, words, static_cast<int>(phrases.size()));
    script.lines.push_back(name_at(k - 2) + "^" + name_at(k - 1) + "-" + name_at(k) + "+" + name_at(k + 1) +
                           "=" + name_at(k + 2) + context);
  }
  return script;
}

// phone_ends are cumulative ends, so phone k runs from the end of k-1 (0 for phone 0) to its own
// end, and a fraction interpolates inside it. Example: ends {0.1, 0.3} and span {1, 0.6, 1, 1.0}
// give 0.22 to 0.3. Every phone index in the spans needs an entry.
std::vector<std::pair<double, double>> segment_times(const SpeakerScript &script,
                                                     const std::vector<double> &phone_ends) {
  auto at = [&](int phone, double fraction) {
    double start = phone == 0 ? 0.0 : phone_ends[static_cast<std::size_t>(phone) - 1];
    double end = phone_ends[static_cast<std::size_t>(phone)];
    return start + fraction * (end - start);
  };
  std::vector<std::pair<double, double>> out;
  for (const SegmentSpan &s : script.spans)
    out.emplace_back(at(s.first, s.from), at(s.last, s.to));
  return out;
}

// A name containing '/' is returned without any check. Otherwise the PATH entries are tried in
// order, an empty entry meaning the current folder, and the first executable match wins; none
// found, or PATH unset, gives an empty text.
std::string program_file(const std::string &name) {
  if (name.find('/') != std::string::npos)
    return name;
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string f = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(f.c_str(), X_OK) == 0)
      return f;
  }
  return "";
}

namespace {

// Why a program ended by the signal failed. The file-size limit ends a
// program that writes past it with SIGXFSZ: its write failed for that.
std::string ended_by(int signal) {
  // A file-size limit is reported as the reason its write failed; other signals are named, e.g.
  // "ended by SIGSEGV", or given by number when there is no name.
  if (signal == SIGXFSZ)
    return ::strerrordesc_np(EFBIG);
  const char *name = ::sigabbrev_np(signal);
  return name != nullptr ? "ended by SIG" + std::string(name) : "ended by signal " + std::to_string(signal);
}

} // namespace

// Returns the program's exit status when it exited, which is never negative, and -1 on any other
// ending. why is set on -1 and on a non-zero status and left untouched on 0. Output and errors
// share one truncated log, /dev/null when none is named, and input is empty.
int run_program(const std::vector<std::string> &argv, const std::string &log_file, std::string *why) {
  auto failed = [why](const std::string &reason) {
    if (why != nullptr)
      *why = reason;
    return -1;
  };
  if (argv.empty())
    return failed("no program named");
  std::string program = program_file(argv[0]);
  if (program.empty())
    return failed(argv[0] + " is not on the PATH");
  const std::string log_path = log_file.empty() ? "/dev/null" : log_file;
  platform::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log)
    return failed(log_path + ": " + ::strerrordesc_np(errno));
  platform::ProcessOptions options;
  options.input = std::string();
  options.output_fd = log.get();
  options.error_fd = log.get();
  platform::ProcessResult r =
      platform::process_run(program, std::vector<std::string>(argv.begin() + 1, argv.end()), options);
  switch (r.end) {
  case platform::ProcessEnd::kExited:
    if (r.exit_code != 0 && why != nullptr)
      *why = "status " + std::to_string(r.exit_code);
    return r.exit_code;
  case platform::ProcessEnd::kSignaled:
    return failed(ended_by(r.signal));
  case platform::ProcessEnd::kTimedOut:
    return failed("stopped at its time limit");
  case platform::ProcessEnd::kFailed:
    // A run that could not start falls through to report the system's reason.
    break;
  }
  return failed("cannot be started: " + platform::system_error_reason(r.error));
}

// At most the first 4096 bytes are read as the header, cut at "[DATA]"; SAMPLING_FREQUENCY and
// FRAME_PERIOD must both parse and be positive. The frame period becomes seconds: 80 at 16000
// gives 0.005.
Speaker::Speaker(std::string program, std::string voice)
    : program_(std::move(program)), voice_(std::move(voice)) {
  if (program_file(program_).empty())
    throw std::runtime_error(program_ + " is not on the PATH");
  std::ifstream in(voice_, std::ios::binary);
  if (!in)
    throw std::runtime_error(voice_ + ": cannot be read");
  std::string header(4096, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  // gcount is what was actually read, so a voice file shorter than 4096 bytes still works.
  header.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t data = header.find("[DATA]");
  if (data != std::string::npos)
    header.resize(data);
  std::int64_t rate = 0;
  std::int64_t period = 0;
  if (!platform::parse_int64(header_value(header, "SAMPLING_FREQUENCY"), rate) ||
      !platform::parse_int64(header_value(header, "FRAME_PERIOD"), period) || rate <= 0 || period <= 0)
    throw std::runtime_error(voice_ + ": no sampling frequency or frame period in its header");
  rate_ = static_cast<int>(rate);
  frame_period_ = static_cast<double>(period) / static_cast<double>(rate);
}

Recording Speaker::speak(const SpeakerScript &script, const std::string &work_dir,
                         const std::string &job) const {
  // A folder made new for the job, removed whatever the ending.
  platform::ScratchFolder folder;
  if (!folder.make(work_dir, (job + "-").c_str()))
    throw std::runtime_error(work_dir + ": the folder of " + job +
                             " cannot be made: " + platform::system_error_reason(platform::get_last_error()));
  const std::string dir = folder.path() + "/";
  std::string lab = dir + "in.lab";
  std::string lab_text;
  for (const std::string &l : script.lines)
    lab_text += l + "\n";
  tools::write_file(lab, lab_text);
  std::string wav = dir + "out.wav";
  std::string dur = dir + "out.dur";
  std::string lf0 = dir + "out.lf0";
  std::string log = dir + "log.txt";
  std::string failed;
  // The label file goes last, after the voice and the three outputs. On failure the message
  // carries why plus up to 400 characters of the log, and a log that cannot be read adds nothing.
  if (run_program({program_, "-m", voice_, "-ow", wav, "-od", dur, "-of", lf0, lab}, log, &failed) != 0) {
    std::string said;
    try {
      said = tools::read_file(log);
    } catch (const std::exception &) {
    }
    throw std::runtime_error(program_ + " failed on " + job + ": " + failed +
                             (said.empty() ? "" : ": " + said.substr(0, 400)));
  }
  Recording r;
  r.audio = read_wav(wav);
  // Audio at a rate other than the header's is refused.
  if (r.audio.sample_rate != rate_)
    throw std::runtime_error(wav + ": sample rate " + std::to_string(r.audio.sample_rate) + " instead of " +
                             std::to_string(rate_));
  // Durations: "start end label" in units of 100 ns.
  std::istringstream lines(tools::read_file(dur));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty())
      continue;
    std::istringstream words(line);
    std::string start;
    std::string end;
    std::int64_t e = 0;
    if (!(words >> start >> end) || !platform::parse_int64(end, e))
      throw std::runtime_error(dur + ": unreadable line \"" + line.substr(0, 60) + "\"");
    // The second field is the phone's end: 5000000 becomes 0.5 s. One entry per label line is
    // required below.
    r.phone_ends.push_back(static_cast<double>(e) * 1e-7);
  }
  if (r.phone_ends.size() != script.lines.size())
    throw std::runtime_error(dur + ": " + std::to_string(r.phone_ends.size()) + " phones for " +
                             std::to_string(script.lines.size()) + " label lines");
  std::string f0 = tools::read_file(lf0);
  // The file is raw floats as stored; trailing bytes short of a whole float are dropped.
  r.lf0.resize(f0.size() / sizeof(float));
  std::memcpy(r.lf0.data(), f0.data(), r.lf0.size() * sizeof(float));
  r.frame_period = frame_period_;
  // Expected frames are samples over samples per frame, e.g. 16000 samples at 80 per frame make
  // 200. lf0 must not be empty and must lie within 2 frames of that.
  double frames = static_cast<double>(r.audio.samples.size()) / (frame_period_ * rate_);
  if (r.lf0.empty() || std::abs(frames - static_cast<double>(r.lf0.size())) > 2.0)
    throw std::runtime_error(lf0 + ": " + std::to_string(r.lf0.size()) + " frames for " +
                             std::to_string(r.audio.samples.size()) + " samples");
  return r;
}

} // namespace voiceio
