// Engine parameters: the command grammar, the parameter table and setters.
#include "tavro/sdk/params.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/voicelib.h"

namespace {

enum class Suffix { kNone, kMin, kMax, kDef };

Suffix suffix_of(const char *suffix) {
  if (suffix == nullptr)
    return Suffix::kNone;
  if (std::strcmp(suffix, "min") == 0)
    return Suffix::kMin;
  if (std::strcmp(suffix, "max") == 0)
    return Suffix::kMax;
  return Suffix::kDef; // any other suffix reads as "def"
}

bool is_set(const char *verb) { return std::strcmp(verb, "set") == 0; }

features *voice_features(VoiceHandle *voice) { return voice->context->voice_object->feats; }

// Int value pointers must be given where a value is read or written.
bool need_value(const void *value) {
  if (value != nullptr)
    return true;
  err_set_code(ERR_INVALID_ARG);
  return false;
}

int fail(int code) {
  err_set_code(code);
  return 0;
}

int round_half_up(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// --- numbers: one path for every parameter whose public value is an int ---

// A numeric parameter's values in stored units (float features widen to
// double exactly): the range a suffix picks from, and the value read when
// the voice has none. scale: seconds per public unit of a break; the quality
// base of "quality".
struct NumberRange {
  double minimum, maximum, def, absent;
  double scale;
};

// How one kind of numeric parameter is stored and shown.
struct NumberKind {
  bool stored_as_int;
  // Fills the feature's range; false when the kind has no such feature.
  bool (*range)(VoiceHandle *voice, const char *feature, NumberRange *out);
  const char *unknown_feature; // error 10 text when range() is false
  // The stored value of a public int; false when it is out of range.
  bool (*from_public)(std::int32_t n, const NumberRange &r, double *stored);
  std::int32_t (*to_public)(double stored, const NumberRange &r);
};

// set: a suffix stores the minimum, maximum or default, no suffix the
// stored form of the int at value. get: the public form of the stored value
// (no suffix) or of the minimum, maximum or default.
int set_number(const NumberKind &kind, VoiceHandle *voice, const char *verb, const char *feature,
               const char *suffix, void *value) {
  NumberRange r{};
  if (!kind.range(voice, feature, &r)) {
    err_set_message(ERR_INTERNAL, "%s", kind.unknown_feature);
    return 0;
  }
  Suffix s = suffix_of(suffix);
  double stored = s == Suffix::kMin ? r.minimum : s == Suffix::kMax ? r.maximum : r.def;
  features *f = voice_features(voice);
  if (is_set(verb)) {
    if (s == Suffix::kNone) {
      if (!need_value(value))
        return 0;
      if (!kind.from_public(*static_cast<std::int32_t *>(value), r, &stored))
        return fail(ERR_RANGE);
    }
    if (kind.stored_as_int)
      feats_put_int(f, feature, static_cast<std::int32_t>(stored));
    else
      feats_put_float(f, feature, static_cast<float>(stored));
    return 1;
  }
  if (!need_value(value))
    return 0;
  if (s == Suffix::kNone && kind.stored_as_int)
    stored = feats_param_int(f, feature, static_cast<std::int32_t>(r.absent));
  else if (s == Suffix::kNone)
    stored = feats_param_float(f, feature, static_cast<float>(r.absent));
  *static_cast<std::int32_t *>(value) = kind.to_public(stored, r);
  return 1;
}

// Float parameters: 1..99 over the voice's range, computed in single
// precision.
bool float_range(VoiceHandle *voice, const char *feature, NumberRange *out) {
  static const char *const kNames[] = {"duration_stretch", "amplify", "pitch_stretch"};
  for (int i = 0; i < 3; ++i) {
    if (std::strcmp(feature, kNames[i]) == 0) {
      const param_range &p = voice->descriptor->ranges[i];
      *out = {p.minimum, p.maximum, p.def, p.def, 1.0};
      return true;
    }
  }
  return false;
}

bool float_from_public(std::int32_t n, const NumberRange &r, double *stored) {
  if (n < 1 || n > 99)
    return false;
  float minimum = static_cast<float>(r.minimum);
  float maximum = static_cast<float>(r.maximum);
  float v = static_cast<float>(n - 1) * (maximum - minimum) * (1.0f / 98.0f) + minimum;
  if (v < minimum || v > maximum)
    return false;
  *stored = v;
  return true;
}

std::int32_t float_to_public(double stored, const NumberRange &r) {
  float minimum = static_cast<float>(r.minimum);
  float width = static_cast<float>(r.maximum) - minimum;
  float v = static_cast<float>(stored);
  return width > 0.0f ? round_half_up(static_cast<double>(v - minimum) * 98.0 / width + 1.0) : 1;
}

// Pause lengths: milliseconds stored as float seconds.
struct BreakRow {
  const char *feature;
  float scale, minimum, maximum, def;
};
constexpr BreakRow kBreaks[] = {
    {"eng_sentence_break", 0.001f, 0.0f, 60.0004f, 0.4f},
    {"eng_paragraph_break", 0.001f, 0.0f, 60.0004f, 0.65f},
};

bool break_range(VoiceHandle *, const char *feature, NumberRange *out) {
  for (const BreakRow &b : kBreaks) {
    if (std::strcmp(b.feature, feature) == 0) {
      *out = {b.minimum, b.maximum, b.def, 0.0, b.scale};
      return true;
    }
  }
  return false;
}

bool break_from_public(std::int32_t n, const NumberRange &r, double *stored) {
  float seconds = static_cast<float>(n) * static_cast<float>(r.scale);
  if (!(seconds >= static_cast<float>(r.minimum) && seconds <= static_cast<float>(r.maximum)))
    return false;
  *stored = seconds;
  return true;
}

std::int32_t break_to_public(double stored, const NumberRange &r) {
  return round_half_up(static_cast<double>(static_cast<float>(stored)) / r.scale);
}

// Lengths: integers within the table's range.
struct LengthRow {
  const char *feature;
  std::int32_t minimum, maximum, def;
};
constexpr LengthRow kLengths[] = {
    {"eng_max_sentence", 1, 2147483647, 1000},
    {"eng_max_word", 1, 2147483647, 100},
};

bool length_range(VoiceHandle *, const char *feature, NumberRange *out) {
  for (const LengthRow &l : kLengths) {
    if (std::strcmp(l.feature, feature) == 0) {
      *out = {static_cast<double>(l.minimum), static_cast<double>(l.maximum), static_cast<double>(l.def), 0.0,
              1.0};
      return true;
    }
  }
  return false;
}

bool length_from_public(std::int32_t n, const NumberRange &r, double *stored) {
  if (n < r.minimum || n > r.maximum)
    return false;
  *stored = n;
  return true;
}

std::int32_t length_to_public(double stored, const NumberRange &) {
  return static_cast<std::int32_t>(stored);
}

// Quality 1..10 as the beam width: half the quality base for 1 and the base
// for 9 (the minimum), no beam (-1) for 10 (the maximum); the default is
// the beam at load.
int quality_of_beam(int beam, int base) {
  int half = base / 2;
  if (beam == -1 || beam > base)
    return 10;
  if (beam <= half)
    return 1;
  return ((beam - half) * 8 + 8) / (base - half) + 1;
}

bool quality_range(VoiceHandle *voice, const char *, NumberRange *out) {
  const VoiceContext *c = voice->context;
  *out = {static_cast<double>(c->quality_base / 2), -1.0, static_cast<double>(c->beam_at_load), 0.0,
          static_cast<double>(c->quality_base)};
  return true;
}

bool quality_from_public(std::int32_t q, const NumberRange &r, double *stored) {
  if (q < 1 || q > 10)
    return false;
  int base = static_cast<int>(r.scale);
  int half = base / 2;
  *stored = q == 10 ? -1 : half + ((q - 1) * (base - half)) / 8;
  return true;
}

std::int32_t quality_to_public(double stored, const NumberRange &r) {
  return quality_of_beam(static_cast<int>(stored), static_cast<int>(r.scale));
}

// Responsiveness 0 or 1 as the trace-back distance: 9 for 1 (the maximum),
// -1 for 0 (the minimum and the default).
constexpr int kResponsiveDistance = 9;

bool responsiveness_range(VoiceHandle *, const char *, NumberRange *out) {
  *out = {-1.0, kResponsiveDistance, -1.0, -1.0, 1.0};
  return true;
}

bool responsiveness_from_public(std::int32_t r, const NumberRange &, double *stored) {
  if (r != 0 && r != 1)
    return false;
  *stored = r == 1 ? kResponsiveDistance : -1;
  return true;
}

std::int32_t responsiveness_to_public(double stored, const NumberRange &) {
  return static_cast<int>(stored) == kResponsiveDistance ? 1 : 0;
}

constexpr NumberKind kFloatKind = {false, float_range, "Invalid float param", float_from_public,
                                   float_to_public};
constexpr NumberKind kBreakKind = {false, break_range, "Invalid floatlength param", break_from_public,
                                   break_to_public};
constexpr NumberKind kLengthKind = {true, length_range, "Invalid length param", length_from_public,
                                    length_to_public};
constexpr NumberKind kQualityKind = {true, quality_range, "", quality_from_public, quality_to_public};
constexpr NumberKind kResponsivenessKind = {true, responsiveness_range, "", responsiveness_from_public,
                                            responsiveness_to_public};

// A table setter: a shared path with a fixed first argument.
template <auto Path, const auto &What>
int bound_setter(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix, void *value) {
  return Path(What, voice, verb, feature, suffix, value);
}

constexpr param_setter_fn param_set_float = bound_setter<set_number, kFloatKind>;
constexpr param_setter_fn param_set_break = bound_setter<set_number, kBreakKind>;
constexpr param_setter_fn param_set_length = bound_setter<set_number, kLengthKind>;
constexpr param_setter_fn param_set_quality = bound_setter<set_number, kQualityKind>;
constexpr param_setter_fn param_set_responsiveness = bound_setter<set_number, kResponsivenessKind>;

// --- texts ---

struct TextDefault {
  const char *feature;
  const char *text;
};
constexpr TextDefault kTextDefaults[] = {
    {"eng_ssml_base_uri", ""},
    {"eng_input_type", ""},
    {"eng_text_encoding", "UTF-8"},
    {"eng_dict_insert_id", ""},
};

const char *default_text(const char *feature) {
  for (const TextDefault &d : kTextDefaults)
    if (std::strcmp(d.feature, feature) == 0)
      return d.text;
  return nullptr;
}

// The text a set would store: the pointed-to text, or null.
const char *text_argument(void *value) {
  return value != nullptr ? *static_cast<const char **>(value) : nullptr;
}

int param_set_string(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                     void *value) {
  bool def = suffix != nullptr && std::strcmp(suffix, "def") == 0;
  if (suffix != nullptr && !def)
    return fail(ERR_INVALID_ARG);
  if (def && default_text(feature) == nullptr) {
    err_set_message(ERR_INTERNAL, "Default string missing");
    return 0;
  }
  if (is_set(verb)) {
    const char *text = def ? default_text(feature) : text_argument(value);
    feats_put_string(voice_features(voice), feature, text != nullptr ? text : "");
    return 1;
  }
  if (!need_value(value))
    return 0;
  *static_cast<const char **>(value) =
      def ? default_text(feature) : feats_param_string(voice_features(voice), feature, "");
  return 1;
}

// A text parameter whose set without suffix must pass a check first: check
// gives 0 for a text that may be stored, else the SDK error code, with
// *why set to the message (left null: the code's own text).
using TextCheck = int (*)(const char *text, const char **why);

int set_checked_text(TextCheck check, VoiceHandle *voice, const char *verb, const char *feature,
                     const char *suffix, void *value) {
  if (is_set(verb) && suffix == nullptr) {
    const char *why = nullptr;
    int code = check(text_argument(value), &why);
    if (code != 0) {
      if (why != nullptr)
        err_set_message(code, "%s", why);
      else
        err_set_code(code);
      return 0;
    }
  }
  return param_set_string(voice, verb, feature, suffix, value);
}

int check_base_uri(const char *uri, const char **why) {
  if (uri == nullptr || uri[0] == 0 || text_has_prefix_nocase(uri, "file://") ||
      text_has_prefix_nocase(uri, "http://"))
    return 0;
  *why = "Unsupported URI scheme; must be file:// or http://";
  return ERR_RANGE;
}

int check_input_type(const char *type, const char **why) {
  if (type == nullptr || type[0] == 0 || text_icmp(type, "application/ssml+xml") == 0 ||
      text_icmp(type, "text/plain") == 0)
    return 0;
  *why = "Unsupported MIME type";
  return ERR_RANGE;
}

int check_encoding(const char *name, const char **why) {
  if (name == nullptr)
    return ERR_INVALID_ARG;
  if (encoding_supported(name))
    return 0;
  *why = "Invalid character encoding";
  return ERR_RANGE;
}

constexpr TextCheck kBaseUriCheck = check_base_uri;
constexpr TextCheck kInputTypeCheck = check_input_type;
constexpr TextCheck kEncodingCheck = check_encoding;
constexpr param_setter_fn param_set_base_uri = bound_setter<set_checked_text, kBaseUriCheck>;
constexpr param_setter_fn param_set_input_type = bound_setter<set_checked_text, kInputTypeCheck>;
constexpr param_setter_fn param_set_encoding = bound_setter<set_checked_text, kEncodingCheck>;

// --- client pointers (stored as userdata values that do not own them) ---

int param_set_pointer(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                      void *value) {
  bool def = suffix != nullptr && std::strcmp(suffix, "def") == 0;
  if (suffix != nullptr && !def)
    return fail(ERR_INVALID_ARG);
  if (is_set(verb)) {
    void *pointer = nullptr;
    if (!def) {
      if (!need_value(value))
        return 0;
      pointer = *static_cast<void **>(value);
    }
    feats_put(voice_features(voice), feature, tval_from_userdata(pointer));
    return 1;
  }
  if (!need_value(value))
    return 0;
  val *stored = def ? nullptr : feats_get(voice_features(voice), feature);
  *static_cast<void **>(value) = stored != nullptr ? tval_as_userdata(stored) : nullptr;
  return 1;
}

constexpr EngineParameter kParameters[] = {
    {"volume", "amplify", param_set_float},
    {"dur_stretch", "duration_stretch", param_set_float},
    {"pitch_stretch", "pitch_stretch", param_set_float},
    {"sentence_break", "eng_sentence_break", param_set_break},
    {"paragraph_break", "eng_paragraph_break", param_set_break},
    {"text_encoding", "eng_text_encoding", param_set_encoding},
    {"base_uri", "eng_ssml_base_uri", param_set_base_uri},
    {"input_type", "eng_input_type", param_set_input_type},
    {"fetch_function", "eng_fetch_function", param_set_pointer},
    {"fetch_user_data", "eng_fetch_user_data", param_set_pointer},
    {"max_sentence_length", "eng_max_sentence", param_set_length},
    {"max_word_length", "eng_max_word", param_set_length},
    {"dict_insert_id", "eng_dict_insert_id", param_set_string},
    {"quality", "viterbi_beam", param_set_quality},
    {"responsiveness", "tb_min_distance", param_set_responsiveness},
    {nullptr, nullptr, nullptr},
};

} // namespace

const EngineParameter *engine_parameters() { return kParameters; }

int param_set_flag(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                   void *value) {
  if (suffix != nullptr)
    return fail(ERR_INVALID_ARG);
  if (!need_value(value))
    return 0;
  if (is_set(verb)) {
    int n = *static_cast<std::int32_t *>(value);
    if (n != 0 && n != 1)
      return fail(ERR_RANGE);
    feats_put_int(voice_features(voice), feature, n);
    return 1;
  }
  *static_cast<std::int32_t *>(value) = feats_param_int(voice_features(voice), feature, 0);
  return 1;
}

int sdk_voice_param(VoiceHandle *voice, char *command, void *value) {
  if (voice == nullptr || command == nullptr)
    return fail(ERR_INVALID_ARG);
  // Components: verb, public name, optional suffix; later ones are ignored.
  char *copy = text_dup(command);
  char *parts[3] = {copy, nullptr, nullptr};
  char *p = copy;
  for (int i = 1; i < 3; ++i) {
    p = std::strchr(p, ':');
    if (p == nullptr)
      break;
    *p++ = 0;
    parts[i] = p;
  }
  if (parts[2] != nullptr) {
    char *end = std::strchr(parts[2], ':');
    if (end != nullptr)
      *end = 0;
    if (parts[2][0] == 0)
      parts[2] = nullptr;
  }
  const EngineParameter *row = nullptr;
  if (parts[1] != nullptr && parts[1][0] != 0)
    for (const EngineParameter *r = kParameters; r->public_name != nullptr; ++r)
      if (std::strcmp(r->public_name, parts[1]) == 0)
        row = r;
  bool verb_ok = std::strcmp(parts[0], "set") == 0 || std::strcmp(parts[0], "get") == 0;
  bool suffix_ok = parts[2] == nullptr || std::strcmp(parts[2], "min") == 0 ||
                   std::strcmp(parts[2], "max") == 0 || std::strcmp(parts[2], "def") == 0;
  int result = 0;
  if (!verb_ok || row == nullptr || !suffix_ok)
    err_set_code(ERR_INVALID_ARG);
  else
    result = row->setter(voice, is_set(parts[0]) ? "set" : "get", row->feature, parts[2], value);
  heap_free(copy);
  return result;
}
