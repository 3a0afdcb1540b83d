// SSML attribute values.
#include "ssml_values.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "docin.h"
#include "ssmlint.h"
#include "tavro/core/text.h"
#include "tavro/core/wave.h"
#include "tavro/platform/numbers.h"

namespace {

// Format for the warning given when a length or repetition is held to the 120-second limit; the %s
// receives the attribute name.
constexpr const char *kCutTo120 =
    "Value of attribute \"%s\" gives more than 120 seconds of audio. Cut to 120 "
    "seconds.";

// Reports the warning at the element's start tag position and line, passing one string argument to
// the format.
void warn(DocumentInput *d, const DocNode *element, int code, const char *format, const char *arg) {
  docin_warn(d, element->start, element->line, code, format, arg);
}

// -- Prosody ---------------------------------------------------------------------------

struct NamedFactor {
  const char *name;
  float factor;
};

// Each table maps a case-insensitive name to a factor; "medium" is the neutral 1.0. Lookups scan
// in table order and take the first match.
constexpr NamedFactor kPitchNames[] = {{"x-low", 0.907029569f},
                                       {"low", 0.952381015f},
                                       {"medium", 1.0f},
                                       {"high", 1.05f},
                                       {"x-high", 1.10249984f}};
constexpr NamedFactor kRateNames[] = {{"x-slow", 0.591715991f},
                                      {"slow", 0.769230783f},
                                      {"medium", 1.0f},
                                      {"fast", 1.3f},
                                      {"x-fast", 1.68999982f}};
// Volume adds "silent", whose factor 0 mutes; the other rows work like those of pitch and rate.
constexpr NamedFactor kVolumeNames[] = {{"silent", 0.0f}, {"x-soft", 0.390625f}, {"soft", 0.625f},
                                        {"medium", 1.0f}, {"loud", 1.6f},        {"x-loud", 2.56000018f}};

// Returns a pointer into the static table, so it stays valid after the call; null when no name
// matches.
template <std::size_t N> const float *named_factor(const NamedFactor (&table)[N], const char *value) {
  for (const NamedFactor &row : table) {
    if (text_icmp(row.name, value) == 0)
      return &row.factor;
  }
  return nullptr;
}

// "default" or a named value: sets *target and returns true.
template <std::size_t N> bool set_named(const NamedFactor (&table)[N], const char *value, float *target) {
  // "default" resets the factor to 1.0 whatever the current one is, unlike the percentage forms,
  // which scale it.
  if (text_icmp(value, "default") == 0) {
    *target = 1.0f;
    return true;
  }
  // Named values also replace the factor instead of scaling it, so "loud" nested inside "soft"
  // gives 1.6, not 1.0.
  if (const float *f = named_factor(table, value)) {
    *target = *f;
    return true;
  }
  return false;
}

// A number form that parsed to a finite value (digit runs past the float
// range read as infinity). The value is read through the pointer, after the
// parse has stored it.
bool parsed(int ok, const float *n) { return ok != 0 && std::isfinite(*n); }

// Stores a changed factor when it is finite.
int store(float *target, float value) {
  // A non-finite result, such as an overflow from a huge percentage, leaves the factor as it was
  // and reports failure, so the caller warns.
  if (!std::isfinite(value))
    return 0;
  *target = value;
  return 1;
}

// -- Say-as ----------------------------------------------------------------------------

struct SayAsFormat {
  // Up to eleven case-insensitive spellings of one format; unused slots are null and skipped by
  // names_hold.
  const char *names[11];
  SayAsReading reading;
};

// One interpret-as value: its spellings, the formats it accepts, and the reading used when the
// format is missing or unknown.
struct SayAsGroup {
  const char *names[10];
  const SayAsFormat *formats; // null-named row ends the list
  SayAsReading fallback;
};

// A list holding only the terminator, for groups that take no format, so sayas_pair returns their
// fallback.
constexpr SayAsFormat kNoFormats[] = {{{}, {}}};
constexpr SayAsFormat kAddressFormats[] = {
    {{"postal"}, {"characters", nullptr}}, {{"us-state"}, {"address", "us-state"}}, {{}, {}}};
constexpr SayAsFormat kNumberFormats[] = {
    {{"cardinal", "cardinals"}, {"cardinal", nullptr}}, {{"ordinal", "ordinals"}, {"ordinal", nullptr}},
    {{"telephone", "phone"}, {"telephone", nullptr}},   {{"digit", "digits"}, {"digits", nullptr}},
    {{"fraction", "fractions"}, {"fraction", nullptr}}, {{}, {}}};
constexpr SayAsFormat kDateFormats[] = {
    {{"mdy"}, {"date", "mdy"}}, {{"dmy"}, {"date", "dmy"}}, {{"ymd"}, {"date", "ymd"}},
    {{"md"}, {"date", "md"}},   {{"dm"}, {"date", "dm"}},   {{"ym"}, {"date", "ym"}},
    {{"my"}, {"date", "my"}},   {{"d"}, {"date", "d"}},     {{"m"}, {"date", "m"}},
    {{"y"}, {"date", "y"}},     {{"year"}, {"date", "y"}},  {{}, {}}};
// "hms" and "hm" both read as 24-hour time.
constexpr SayAsFormat kTimeFormats[] = {{{"hms24"}, {"time", "hms24"}},
                                        {{"hms12"}, {"time", "hms12"}},
                                        {{"hms", "hm"}, {"time", "hms24"}},
                                        {{}, {}}};

// Searched in order, and the first match wins. The currency, name, net, web, e-mail and duration
// group has a fallback with both fields null. Because that group is found, lookup yields a
// non-null reading whose fields are null, rather than null itself.
constexpr SayAsGroup kSayAsGroups[] = {
    {{"character", "characters", "spell-out", "spell", "acronym", "letter", "letters", "glyph", "glyphs"},
     kNoFormats,
     {"characters", nullptr}},
    {{"address"}, kAddressFormats, {"address", nullptr}},
    {{"currency", "name", "net", "web", "e-mail", "duration"}, kNoFormats, {nullptr, nullptr}},
    {{"number", "numbers"}, kNumberFormats, {"cardinal", nullptr}},
    {{"ordinal", "ordinals"}, kNoFormats, {"ordinal", nullptr}},
    {{"cardinal", "cardinals"}, kNoFormats, {"cardinal", nullptr}},
    {{"digit", "digits"}, kNoFormats, {"digits", nullptr}},
    {{"fraction", "fractions"}, kNoFormats, {"fraction", nullptr}},
    {{"unit", "units", "measure"}, kNoFormats, {"unit", nullptr}},
    {{"phone", "telephone"}, kNoFormats, {"telephone", nullptr}},
    {{"date"}, kDateFormats, {"date", nullptr}},
    {{"time"}, kTimeFormats, {"time", nullptr}},
};

// Null slots left by shorter spelling lists never match.
template <std::size_t N> bool names_hold(const char *const (&names)[N], const char *name) {
  for (const char *n : names) {
    if (n != nullptr && text_icmp(n, name) == 0)
      return true;
  }
  return false;
}

// Returns the first group whose spellings hold the name, or null.
const SayAsGroup *sayas_group(const char *name) {
  for (const SayAsGroup &g : kSayAsGroups) {
    if (names_hold(g.names, name))
      return &g;
  }
  return nullptr;
}

// A null format, or one the group doesn't list, gives the fallback, so a known group always yields
// a reading.
const SayAsReading *sayas_pair(const SayAsGroup *g, const char *format) {
  if (format != nullptr) {
    // The list ends at the first row whose first spelling is null.
    for (const SayAsFormat *f = g->formats; f->names[0] != nullptr; ++f) {
      if (names_hold(f->names, format))
        return &f->reading;
    }
  }
  return &g->fallback;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Steps 1 and 2 of the lookup for one attribute value.
const SayAsReading *sayas_from_value(const char *value, const char *format) {
  // The whole value is tried first. Only when it names no group is it split into a group and an
  // inline format, and then the separate format argument is not used.
  if (const SayAsGroup *g = sayas_group(value))
    return sayas_pair(g, format);
  // Separators are tried in this order, each at its first occurrence. For example, "date:dmy"
  // gives the reading {"date", "dmy"}, and "number_ordinal" gives {"ordinal", nullptr}.
  for (char separator : {':', ';', '_'}) {
    const char *at = std::strchr(value, separator);
    if (at == nullptr)
      continue;
    const char *end = at;
    // Blanks before the separator are dropped, so "date : ymd" still names "date"; of the rest,
    // only the leading blanks are skipped.
    while (end > value && is_blank(end[-1]))
      --end;
    // A separator at the very start leaves an empty name, so the next separator is tried instead.
    if (end == value)
      continue;
    // The name is copied so that it ends at the trimmed end for the comparison.
    std::string name(value, static_cast<std::size_t>(end - value));
    const char *rest = at + 1;
    while (is_blank(*rest))
      ++rest;
    // A name that is no group lets the next separator be tried.
    if (const SayAsGroup *g = sayas_group(name.c_str()))
      return sayas_pair(g, rest);
  }
  return nullptr;
}

// -- Audio -----------------------------------------------------------------------------

// Samples of t seconds at the rate, truncated, within 0..limit.
std::int64_t samples_of(double rate, double t, std::int64_t limit) {
  // Truncated toward zero, so 0.5 s at 22050 Hz is 11025 samples and 0.00001 s is 0.
  double n = std::trunc(rate * t);
  // The negated test also turns NaN into 0.
  if (!(n > 0))
    return 0;
  // Comparing in double before the cast keeps a huge product out of the integer conversion.
  return n >= static_cast<double>(limit) ? limit : static_cast<std::int64_t>(n);
}

// 120 seconds at the clip's current rate, e.g. 2,880,000 samples at 24000 Hz; a lower rate set by
// speed lowers this cap.
std::int64_t max_samples(const wave *clip) {
  return static_cast<std::int64_t>(kAudioMaxSeconds * clip->sample_rate);
}

// The count is narrowed to int for wave_resize; the channel count is kept.
void cut_to(wave *clip, std::int64_t n) { wave_resize(clip, static_cast<int>(n), clip->num_channels); }

// Holds the clip to 120 seconds at its rate; a warning names the attribute.
void limit_length(DocumentInput *d, const DocNode *element, wave *clip, const char *attribute) {
  // Only clips longer than the cap are cut and warned about; shorter ones are untouched.
  if (clip->num_samples > max_samples(clip)) {
    cut_to(clip, max_samples(clip));
    warn(d, element, DIAG_INVALID_VALUE, kCutTo120, attribute);
  }
}

// The rising half of a Hamming window over f samples.
std::vector<float> fade_curve(int f) {
  // Sample i gets 0.54 - 0.46 cos(2πi/(2f-1)), which rises from 0.08 at i = 0 to nearly 1 at i = f
  // - 1.
  std::vector<float> w(static_cast<std::size_t>(f));
  for (int i = 0; i < f; ++i)
    w[static_cast<std::size_t>(i)] =
        static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (2.0 * f - 1.0)));
  return w;
}

std::int16_t times(std::int16_t sample, float w) {
  // The product is truncated toward zero on conversion; the weights are at most 1, so the result
  // fits in 16 bits.
  return static_cast<std::int16_t>(static_cast<float>(sample) * w);
}

void fade_in(std::int16_t *s, std::int64_t n, const std::vector<float> &w) {
  // Fades at most the first n samples, so a clip shorter than the curve is faded only over its own
  // length.
  std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(w.size()), n);
  for (std::int64_t i = 0; i < m; ++i)
    s[i] = times(s[i], w[static_cast<std::size_t>(i)]);
}

void fade_out(std::int16_t *s, std::int64_t n, const std::vector<float> &w) {
  std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(w.size()), n);
  // The index counts back from the last sample, so the last sample gets the smallest weight,
  // mirroring fade_in.
  for (std::int64_t i = 0; i < m; ++i)
    s[n - 1 - i] = times(s[n - 1 - i], w[static_cast<std::size_t>(i)]);
}

std::int16_t saturated_sum(std::int16_t a, std::int16_t b) {
  // Summed in int and then clamped, so 30000 + 10000 gives 32767 instead of wrapping.
  return static_cast<std::int16_t>(std::clamp(static_cast<int>(a) + b, -32768, 32767));
}

// The repetition's target length in samples (the current length when no
// attribute gives a usable one).
std::int64_t audio_apply_repeat(DocumentInput *d, const DocNode *element, const wave *clip) {
  const std::int64_t limit = max_samples(clip);
  // Targets above 120 seconds at the clip's rate are held to that limit, with a warning naming the
  // attribute.
  auto limited = [&](double n, const char *attribute) {
    if (n > static_cast<double>(limit)) {
      warn(d, element, DIAG_INVALID_VALUE, kCutTo120, attribute);
      return limit;
    }
    return static_cast<std::int64_t>(n);
  };
  // repeatDur wins over repeatCount; repeatCount is tried only when repeatDur is absent or
  // unusable.
  if (doc_attr(element, "repeatDur") != nullptr) {
    // ssml_time_value gives -1 for a missing, bad or negative time, which falls through below.
    double t = ssml_time_value(d, element, "repeatDur");
    if (t >= 0)
      return limited(std::trunc(static_cast<double>(clip->sample_rate) * t), "repeatDur");
    docin_warn_invalid(d, element, "repeatDur");
  }
  if (const char *count = doc_attr(element, "repeatCount")) {
    float c = 0;
    // repeatCount multiplies the clip's current length: 16000 samples with "1.5" targets 24000,
    // and 0 targets an empty clip.
    if (parsed(text_parse_float(count, &c), &c) && c >= 0)
      return limited(std::trunc(static_cast<double>(clip->num_samples) * c), "repeatCount");
    docin_warn_invalid(d, element, "repeatCount");
  }
  // Without a usable attribute the length stays, so the loop step only fades the clip.
  return clip->num_samples;
}

} // namespace

// -- Times -------------------------------------------------------------------------------

double ssml_time_value(DocumentInput *d, const DocNode *element, const char *name) {
  const char *value = doc_attr(element, name);
  float number = 0;
  char unit[4] = {};
  // "%f%3s" reads a number and then up to three non-blank characters as the unit. So "250ms" gives
  // 250 and "ms", and "2 s" also reads its unit. A count below 1 covers sscanf's end-of-input
  // result too.
  int fields = value != nullptr ? platform::c_sscanf(value, "%f%3s", &number, unit) : 0;
  // A non-finite number is treated like a missing one.
  if (fields < 1 || !std::isfinite(number)) {
    docin_warn_invalid(d, element, name);
    return -1;
  }
  if (number < 0) {
    warn(d, element, DIAG_INVALID_VALUE, "Negative value not allowed for attribute \"%s\"", name);
    return -1;
  }
  // With no unit, the number is taken as seconds, with a warning.
  if (fields == 1) {
    warn(d, element, DIAG_INVALID_VALUE,
         "Missing unit \"s\" or \"ms\" in value of attribute \"%s\". Assuming seconds.", name);
    return number;
  }
  if (text_icmp(unit, "s") == 0)
    return number;
  // Units compare case-insensitively, so "250MS" is 0.25 s.
  if (text_icmp(unit, "ms") == 0)
    return number * 0.001;
  // A longer unit is read only to three characters, so "2sec" reads "sec" and lands here, giving 2
  // seconds with a warning.
  warn(d, element, DIAG_INVALID_VALUE, "Invalid unit in value of attribute \"%s\". Assuming seconds.", name);
  return number;
}

// -- Prosody ---------------------------------------------------------------------------

int prosody_parse_pitch(ProsodyFactors *f, const char *value, int version, const char **message) {
  *message = nullptr;
  // Named values and "default" replace the pitch and count as applied.
  if (set_named(kPitchNames, value, &f->pitch))
    return 1;
  float n = 0;
  // An unsigned percentage scales the current pitch: "10%" turns 1.0 into 1.1. Outside SSML 1.0 it
  // is still applied, but a deprecation message comes with it.
  if (parsed(text_parse_unsigned_float_unit(value, "%", &n), &n)) {
    if (version != 10)
      *message = "Unsigned percentage relative change of prosody pitch is deprecated in SSML 1.1";
    return store(&f->pitch, f->pitch * (1.0f + n / 100.0f));
  }
  // A signed percentage may lower the pitch down to -100%, which gives 0; anything below that is
  // rejected.
  if (parsed(text_parse_signed_float_unit(value, "%", &n), &n) && n >= -100.0f)
    return store(&f->pitch, f->pitch * (1.0f + n / 100.0f));
  // Hertz and semitone forms are recognised only to choose the message; they change nothing and
  // return 0. Because a message is set, prosody_apply_element reports it in place of the generic
  // invalid-value warning.
  if (text_parse_unsigned_float_unit(value, "Hz", &n))
    *message = "Absolute pitch value in Hertz is not supported";
  else if (text_parse_signed_float_unit(value, "Hz", &n))
    *message = "Relative pitch change in Hertz is not supported";
  else if (text_parse_signed_float_unit(value, "st", &n))
    *message = "Relative pitch change in semitones is not supported";
  return 0;
}

int prosody_parse_rate(ProsodyFactors *f, const char *value, int version, const char **message) {
  *message = nullptr;
  // Named rates replace the factor.
  if (set_named(kRateNames, value, &f->rate))
    return 1;
  float n = 0;
  // Outside SSML 1.0, an unsigned percentage is an absolute rate: "50%" sets 0.5 whatever the
  // current rate.
  if (version != 10 && parsed(text_parse_unsigned_float_unit(value, "%", &n), &n))
    return store(&f->rate, n / 100.0f);
  // Otherwise a percentage is a relative change: "+50%" turns 0.8 into 1.2. Under SSML 1.0 this
  // branch also takes unsigned percentages.
  if (parsed(text_parse_float_unit(value, "%", &n), &n) && n >= -100.0f) {
    if (version == 11)
      *message = "Percentage relative change of prosody rate is deprecated in SSML 1.1";
    return store(&f->rate, f->rate * (1.0f + n / 100.0f));
  }
  // A bare non-negative number is an absolute multiplier: "2" sets the rate to 2.
  if (parsed(text_parse_float(value, &n), &n) && n >= 0.0f) {
    if (version == 11)
      *message = "Multiplier relative change of prosody rate is deprecated in SSML 1.1";
    return store(&f->rate, n);
  }
  return 0;
}

int prosody_parse_volume(ProsodyFactors *f, const char *value, int version, const char **message) {
  *message = nullptr;
  if (set_named(kVolumeNames, value, &f->volume))
    return 1;
  float n = 0;
  // Decibels scale the volume by 10^(n/20): "+6dB" nearly doubles it, and "-6dB" roughly halves
  // it.
  if (parsed(text_parse_signed_float_unit(value, "dB", &n), &n))
    return store(&f->volume, f->volume * std::pow(10.0f, n / 20.0f));
  if (parsed(text_parse_float_unit(value, "%", &n), &n)) {
    // A percentage below -100% would make the volume negative, so it is rejected.
    if (n < -100.0f)
      return 0;
    if (version == 11)
      *message = "Percentage relative change of prosody volume is deprecated in SSML 1.1";
    return store(&f->volume, f->volume * (1.0f + n / 100.0f));
  }
  const char *single = "Single number as prosody volume is deprecated in SSML 1.1";
  // A signed bare number adds hundredths to the current volume and stops at 0: 1.0 with "-30"
  // gives 0.7, and with "-200" gives 0.
  if (parsed(text_parse_signed_float(value, &n), &n)) {
    if (version == 11)
      *message = single;
    return store(&f->volume, std::max(0.0f, f->volume + n / 100.0f));
  }
  // An unsigned number that reaches this point sets the volume outright: "50" gives 0.5.
  if (parsed(text_parse_unsigned_float_unit(value, "", &n), &n) && n >= 0.0f) {
    if (version == 11)
      *message = single;
    return store(&f->volume, n / 100.0f);
  }
  return 0;
}

ProsodyFactors prosody_apply_element(DocumentInput *d, const DocNode *element, ProsodyFactors current,
                                     int version) {
  using Parser = int (*)(ProsodyFactors *, const char *, int, const char **);
  struct Attribute {
    const char *name;
    Parser parse;
  };
  static constexpr Attribute kAttributes[] = {
      {"pitch", prosody_parse_pitch}, {"rate", prosody_parse_rate}, {"volume", prosody_parse_volume}};
  bool any = false;
  for (const Attribute &a : kAttributes) {
    const char *value = doc_attr(element, a.name);
    if (value == nullptr)
      continue;
    any = true;
    const char *message = nullptr;
    // Each parser changes only its own field of the local copy; a failed parse leaves the copy as
    // it was.
    int applied = a.parse(&current, value, version, &message);
    // A message, whether a deprecation or an unsupported form, is reported instead of the generic
    // invalid-value warning, even when the value was applied.
    if (message != nullptr)
      docin_warn(d, element->start, element->line, DIAG_INVALID_VALUE, "%s", message);
    else if (applied == 0)
      docin_warn_invalid(d, element, a.name);
  }
  // The warning is given only for a prosody element with none of the six attributes; contour,
  // duration and range count as present even though they are not applied here.
  if (!any && doc_attr(element, "contour") == nullptr && doc_attr(element, "duration") == nullptr &&
      doc_attr(element, "range") == nullptr)
    docin_warn(d, element->start, element->line, DIAG_MISSING_ATTRIBUTE,
               "It is an error if no attributes are specified for <prosody> element");
  return current;
}

ProsodyFactors emphasis_apply_element(DocumentInput *d, const DocNode *element, ProsodyFactors current) {
  const char *level = doc_attr(element, "level");
  // These are the factors of "moderate", which are also used when level is absent.
  float volume = 1.15f;
  float rate = 0.8f;
  if (level != nullptr && text_icmp(level, "reduced") == 0) {
    volume = 0.9f;
    rate = 1.1f;
  } else if (level != nullptr && text_icmp(level, "none") == 0) {
    volume = 1.0f;
    rate = 1.0f;
  } else if (level != nullptr && text_icmp(level, "strong") == 0) {
    volume = 1.3f;
    rate = 0.6f;
  } else if (level != nullptr && text_icmp(level, "moderate") != 0) {
    docin_warn_invalid(d, element, "level");
  }
  // The factors multiply onto the inherited ones, so nested strong emphasis compounds: two levels
  // give rate 0.36.
  current.volume *= volume;
  current.rate *= rate;
  return current;
}

// -- Say-as ----------------------------------------------------------------------------

const SayAsReading *sayas_lookup(const DocNode *element) {
  // interpret-as takes precedence, and "format" wins over "detail".
  if (const char *interpret_as = doc_attr(element, "interpret-as")) {
    const char *format = doc_attr(element, "format");
    if (format == nullptr)
      format = doc_attr(element, "detail");
    // When interpret-as names no group, the type attribute is tried next, without a format.
    if (const SayAsReading *r = sayas_from_value(interpret_as, format))
      return r;
  }
  if (const char *type = doc_attr(element, "type"))
    return sayas_from_value(type, nullptr);
  return nullptr;
}

// -- Audio -----------------------------------------------------------------------------

void audio_apply_attributes(DocumentInput *d, const DocNode *element, wave *clip) {
  // clipEnd is applied before clipBegin, so both times count from the original start: clipBegin 1
  // s and clipEnd 3 s at 8000 Hz keep samples 8000 to 23999.
  if (doc_attr(element, "clipEnd") != nullptr) {
    double t = ssml_time_value(d, element, "clipEnd");
    // A zero, negative or unparsable end leaves the clip whole.
    if (t > 0) {
      // samples_of holds the count to the clip's length, so an end past it changes nothing.
      std::int64_t n = samples_of(clip->sample_rate, t, clip->num_samples);
      if (n < clip->num_samples)
        cut_to(clip, n);
    }
  }
  if (doc_attr(element, "clipBegin") != nullptr) {
    double t = ssml_time_value(d, element, "clipBegin");
    // A begin past the end gives n equal to the length, which leaves an empty clip.
    std::int64_t n = t > 0 ? samples_of(clip->sample_rate, t, clip->num_samples) : 0;
    if (n > 0) {
      std::int64_t left = clip->num_samples - n;
      // memmove is used because the source and destination overlap; the kept samples move to the
      // front before the resize drops the tail.
      std::memmove(clip->samples, clip->samples + n * clip->num_channels,
                   static_cast<std::size_t>(left * clip->num_channels) * sizeof(std::int16_t));
      cut_to(clip, left);
    }
  }
  // The 120-second cap runs once after clipping, and names clipEnd when both attributes are given.
  if (doc_attr(element, "clipEnd") != nullptr)
    limit_length(d, element, clip, "clipEnd");
  else if (doc_attr(element, "clipBegin") != nullptr)
    limit_length(d, element, clip, "clipBegin");
  if (const char *level = doc_attr(element, "soundLevel")) {
    float n = 0;
    bool ok = parsed(text_parse_signed_float_unit(level, "dB", &n), &n);
    // "+6dB" scales by about 2; a factor that overflows to infinity is reported as invalid instead
    // of scaling.
    float factor = ok ? std::pow(10.0f, n / 20.0f) : 0.0f;
    if (ok && std::isfinite(factor))
      wave_scale(clip, factor);
    else
      docin_warn_invalid(d, element, "soundLevel");
  }
  if (const char *speed = doc_attr(element, "speed")) {
    float n = 0;
    // speed changes only the sample rate, not the samples: 22050 Hz at "50%" becomes 11025 Hz, so
    // the clip plays twice as long.
    if (parsed(text_parse_float_unit(speed, "%", &n), &n) && n > 0) {
      double rate = std::trunc(static_cast<double>(clip->sample_rate) * n / 100.0);
      if (rate < kAudioMinRate || rate > kAudioMaxRate) {
        // A rate outside 1000 to 192000 Hz is held to that range, with a warning.
        rate = std::clamp<double>(rate, kAudioMinRate, kAudioMaxRate);
        warn(d, element, DIAG_INVALID_VALUE,
             "Value of attribute \"%s\" is out of range. The sample rate is held within 1000 to 192000 Hz.",
             "speed");
      }
      clip->sample_rate = static_cast<std::int32_t>(rate);
      // A lower rate lowers the 120-second cap in samples, so the clip is checked again.
      limit_length(d, element, clip, "speed");
    } else {
      docin_warn_invalid(d, element, "speed");
    }
  }
  // The loop step runs for every clip, repeated or not, so each clip gets its start and end fades.
  audio_loop_to_length(clip, audio_apply_repeat(d, element, clip));
}

void audio_loop_to_length(wave *clip, std::int64_t a) {
  const std::int64_t n = clip->num_samples;
  // An empty clip, or one without samples, is left unchanged and gets no fades.
  if (n == 0 || clip->samples == nullptr)
    return;
  // The upper bound keeps the target within int range for wave_resize.
  a = std::clamp<std::int64_t>(a, 0, INT32_MAX / 2);
  // f is 20 ms of samples, e.g. 320 at 16000 Hz; it sets both the fade length and the cross-fade
  // overlap.
  const int f = static_cast<int>(clip->sample_rate * 0.02);
  const std::vector<float> w = fade_curve(f);
  // A target no longer than the clip just cuts it and fades its start; the end fade follows below.
  if (a <= n) {
    if (a < n)
      cut_to(clip, a);
    fade_in(clip->samples, a, w);
  } else if (n > 2 * f) {
    cut_to(clip, a);
    std::int16_t *s = clip->samples;
    // Each repeat adds period = n - f new samples. For n = 100, f = 20 and a = 300, this gives
    // period 80, k = 3 and r = 40.
    const std::int64_t period = n - f;
    const std::int64_t k = (a - f) / period;
    const std::int64_t r = (a - f) % period;
    // The remainder, r raw samples from index f, goes at f + k*period, the end of the target. It
    // is copied before the fades, so it holds unfaded audio. In the example, samples 20..59 land
    // at 260..299.
    std::memcpy(s + f + k * period, s + f, static_cast<std::size_t>(r) * sizeof(std::int16_t));
    fade_in(s, f, w);
    // After fading, the last f samples of the source hold its faded-out end.
    fade_out(s, n, w);
    // The faded-in start is added onto the faded-out end, with saturation, so the seam at period
    // is a cross-fade.
    for (std::int64_t i = 0; i < f; ++i)
      s[period + i] = saturated_sum(s[i], s[period + i]);
    // The remaining k - 1 repeats copy samples f..n-1, cross-faded end included, back to back from
    // n; in the example they fill 100..259.
    for (std::int64_t j = 1; j < k; ++j)
      std::memcpy(s + n + (j - 1) * period, s + f, static_cast<std::size_t>(period) * sizeof(std::int16_t));
  } else {
    // A clip of at most two fades is repeated sample by sample, without cross-fades, and faded in
    // once.
    cut_to(clip, a);
    std::int16_t *s = clip->samples;
    for (std::int64_t i = n; i < a; ++i)
      s[i] = s[i % n];
    fade_in(s, a, w);
  }
  // Every path ends with a fade-out over the last f samples of the target, or over the whole
  // target when it is shorter.
  fade_out(clip->samples, a, w);
}
