// The command line of tavro-speak.
#include "speak_options.h"

#include "tavro/platform/numbers.h"
#include "tavro/platform/program.h"
#include "tavro/speak/input_text.h"

namespace speak {

namespace {

// Parses into 64 bits first so the range is checked before narrowing; out is written only on
// success, so "-s 11" fails with the rate left as it was.
bool parseNumber(const std::string &text, std::int32_t lo, std::int32_t hi, std::int32_t &out) {
  std::int64_t v = 0;
  if (!platform::parse_int64(text, v) || v < lo || v > hi)
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

} // namespace

std::optional<std::string> parseSpeakOptions(const std::vector<std::string> &args, SpeakOptions &o) {
  bool ssml = false;
  bool markup = false;
  bool textOnly = false;
  std::optional<std::string> other; // the first word or option besides --voices and --help
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Text words and "--" count too, so "--voices hello" and "--voices --" are both refused at the
    // end.
    if (!other && a != "--voices" && a != "-h" && a != "--help")
      other = a;
    // Takes the next argument as the option's value and steps past it; an empty value passes here,
    // so only -f and -w refuse it themselves.
    auto value = [&](std::string &out) -> bool {
      if (i + 1 >= args.size())
        return false;
      out = args[++i];
      return true;
    };
    std::string v;
    // After "--" every argument is text, as is "-", an empty argument or any word not starting
    // with '-'; words join with one blank, so "hi" "there" gives "hi there".
    if (textOnly || a == "-" || a.empty() || a[0] != '-') {
      o.text += (o.haveText ? " " : "") + a;
      o.haveText = true;
    } else if (a == "--") {
      textOnly = true;
    } else if (a == "-v" || a == "--voice") {
      if (!value(o.voice))
        return "-v needs a voice";
    } else if (a == "-s" || a == "--rate") {
      if (!value(v) || !parseNumber(v, -10, 10, o.rate))
        return "-s needs a rate from -10 to 10";
      o.haveRate = true;
    } else if (a == "-a" || a == "--volume") {
      if (!value(v) || !parseNumber(v, 0, 100, o.volume))
        return "-a needs a volume from 0 to 100";
      o.haveVolume = true;
    } else if (a == "--ssml") {
      ssml = true;
    } else if (a == "--markup") {
      markup = true;
    } else if (a == "-f" || a == "--file") {
      if (!value(o.file))
        return "-f needs a file";
      if (o.file.empty())
        return "-f: " + std::string(platform::kEmptyWord);
    } else if (a == "-w" || a == "--wav") {
      if (!value(o.out))
        return "-w needs a file";
      if (o.out.empty())
        return "-w: " + std::string(platform::kEmptyWord);
    } else if (a == "--stdout") {
      o.toStdout = true;
    } else if (a == "--events") {
      o.events = true;
    } else if (a == "--voices") {
      o.voices = true;
    } else if (a == "--schedule") {
      if (!value(o.schedule))
        return "--schedule needs a list of requests";
    } else if (a == "--encoding") {
      if (!value(o.encoding))
        return "--encoding needs an encoding tavro-speak knows (see --help)";
      if (!input_encoding_supported(o.encoding))
        return "--encoding needs an encoding tavro-speak knows (see --help), not \"" + o.encoding + "\"";
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      return "unknown option " + a;
    }
  }
  // Checked after the loop, so either order of --ssml and --markup fails alike.
  if (ssml && markup)
    return "--ssml and --markup exclude each other";
  o.input = ssml     ? SpeakOptions::Input::kSsml
            : markup ? SpeakOptions::Input::kMarkup
                     : SpeakOptions::Input::kText;
  // Help skips every later check, so "--voices --help extra" is not refused.
  if (o.help)
    return std::nullopt;
  if (o.voices && other)
    return "--voices stands alone: it takes no " + (other->empty() ? std::string("\"\"") : *other);
  if (o.voices || o.version)
    return std::nullopt;
  // Exactly one output must be named: with out "a.wav" and --stdout both sides are false, with
  // neither both are true, and each pair fails.
  if (o.out.empty() == !o.toStdout)
    return "give one of -w FILE and --stdout";
  // "-f -" counts as a file here, so text arguments with it are refused too.
  if (o.haveText && !o.file.empty())
    return "give the text either as arguments or with -f";
  return std::nullopt;
}

} // namespace speak
