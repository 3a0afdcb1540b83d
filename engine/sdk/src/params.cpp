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

// --- float parameters (1..99 over the voice's range) ---

const param_range *float_range(VoiceHandle *voice, const char *feature) {
  static const char *const kNames[] = {"duration_stretch", "amplify", "pitch_stretch"};
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(feature, kNames[i]) == 0)
      return &voice->descriptor->ranges[i];
  return nullptr;
}

int param_set_float(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                    void *value) {
  const param_range *range = float_range(voice, feature);
  if (range == nullptr) {
    err_set_message(ERR_INTERNAL, "Invalid float param");
    return 0;
  }
  Suffix s = suffix_of(suffix);
  float pick = s == Suffix::kMin ? range->minimum : s == Suffix::kMax ? range->maximum : range->def;
  if (is_set(verb)) {
    if (s != Suffix::kNone) {
      feats_put_float(voice_features(voice), feature, pick);
      return 1;
    }
    if (!need_value(value))
      return 0;
    int n = *static_cast<std::int32_t *>(value);
    if (n < 1 || n > 99)
      return fail(ERR_RANGE);
    float v = static_cast<float>(n - 1) * (range->maximum - range->minimum) * (1.0f / 98.0f) + range->minimum;
    if (v < range->minimum || v > range->maximum)
      return fail(ERR_RANGE);
    feats_put_float(voice_features(voice), feature, v);
    return 1;
  }
  if (!need_value(value))
    return 0;
  float v = s == Suffix::kNone ? feats_param_float(voice_features(voice), feature, range->def) : pick;
  float width = range->maximum - range->minimum;
  int n = width > 0.0f ? round_half_up(static_cast<double>(v - range->minimum) * 98.0 / width + 1.0) : 1;
  *static_cast<std::int32_t *>(value) = n;
  return 1;
}

// --- pause lengths (milliseconds stored as float seconds) ---

struct BreakRow {
  const char *feature;
  float scale, minimum, maximum, def;
};
constexpr BreakRow kBreaks[] = {
    {"eng_sentence_break", 0.001f, 0.0f, 60.0004f, 0.4f},
    {"eng_paragraph_break", 0.001f, 0.0f, 60.0004f, 0.65f},
};

int param_set_break(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                    void *value) {
  const BreakRow *row = nullptr;
  for (const BreakRow &r : kBreaks)
    if (std::strcmp(r.feature, feature) == 0)
      row = &r;
  if (row == nullptr) {
    err_set_message(ERR_INTERNAL, "Invalid floatlength param");
    return 0;
  }
  Suffix s = suffix_of(suffix);
  float pick = s == Suffix::kMin ? row->minimum : s == Suffix::kMax ? row->maximum : row->def;
  if (is_set(verb)) {
    if (s != Suffix::kNone) {
      feats_put_float(voice_features(voice), feature, pick);
      return 1;
    }
    if (!need_value(value))
      return 0;
    float seconds = static_cast<float>(*static_cast<std::int32_t *>(value)) * row->scale;
    if (!(seconds >= row->minimum && seconds <= row->maximum))
      return fail(ERR_RANGE);
    feats_put_float(voice_features(voice), feature, seconds);
    return 1;
  }
  if (!need_value(value))
    return 0;
  float seconds = s == Suffix::kNone ? feats_param_float(voice_features(voice), feature, 0.0f) : pick;
  *static_cast<std::int32_t *>(value) =
      round_half_up(static_cast<double>(seconds) / static_cast<double>(row->scale));
  return 1;
}

// --- lengths ---

struct LengthRow {
  const char *feature;
  std::int32_t minimum, maximum, def;
};
constexpr LengthRow kLengths[] = {
    {"eng_max_sentence", 1, 2147483647, 1000},
    {"eng_max_word", 1, 2147483647, 100},
};

int param_set_length(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                     void *value) {
  const LengthRow *row = nullptr;
  for (const LengthRow &r : kLengths)
    if (std::strcmp(r.feature, feature) == 0)
      row = &r;
  if (row == nullptr) {
    err_set_message(ERR_INTERNAL, "Invalid length param");
    return 0;
  }
  Suffix s = suffix_of(suffix);
  std::int32_t pick = s == Suffix::kMin ? row->minimum : s == Suffix::kMax ? row->maximum : row->def;
  if (is_set(verb)) {
    if (s != Suffix::kNone) {
      feats_put_int(voice_features(voice), feature, pick);
      return 1;
    }
    if (!need_value(value))
      return 0;
    std::int32_t n = *static_cast<std::int32_t *>(value);
    if (n < row->minimum || n > row->maximum)
      return fail(ERR_RANGE);
    feats_put_int(voice_features(voice), feature, n);
    return 1;
  }
  if (!need_value(value))
    return 0;
  *static_cast<std::int32_t *>(value) =
      s == Suffix::kNone ? feats_param_int(voice_features(voice), feature, 0) : pick;
  return 1;
}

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

int param_set_base_uri(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                       void *value) {
  if (is_set(verb) && suffix == nullptr) {
    const char *uri = text_argument(value);
    if (uri != nullptr && uri[0] != 0 && !text_has_prefix_nocase(uri, "file://") &&
        !text_has_prefix_nocase(uri, "http://")) {
      err_set_message(ERR_RANGE, "Unsupported URI scheme; must be file:// or http://");
      return 0;
    }
  }
  return param_set_string(voice, verb, feature, suffix, value);
}

int param_set_input_type(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                         void *value) {
  if (is_set(verb) && suffix == nullptr) {
    const char *type = text_argument(value);
    if (type != nullptr && type[0] != 0 && text_icmp(type, "application/ssml+xml") != 0 &&
        text_icmp(type, "text/plain") != 0) {
      err_set_message(ERR_RANGE, "Unsupported MIME type");
      return 0;
    }
  }
  return param_set_string(voice, verb, feature, suffix, value);
}

int param_set_encoding(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                       void *value) {
  if (is_set(verb) && suffix == nullptr) {
    const char *name = text_argument(value);
    if (name == nullptr)
      return fail(ERR_INVALID_ARG);
    if (!encoding_supported(name)) {
      err_set_message(ERR_RANGE, "Invalid character encoding");
      return 0;
    }
  }
  return param_set_string(voice, verb, feature, suffix, value);
}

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

// --- quality (beam width) ---

int quality_of_beam(int beam, int base) {
  int half = base / 2;
  if (beam == -1 || beam > base)
    return 10;
  if (beam <= half)
    return 1;
  return ((beam - half) * 8 + 8) / (base - half) + 1;
}

int param_set_quality(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                      void *value) {
  const VoiceContext *c = voice->context;
  int base = c->quality_base;
  int half = base / 2;
  Suffix s = suffix_of(suffix);
  if (is_set(verb)) {
    int beam = 0;
    if (s == Suffix::kNone) {
      if (!need_value(value))
        return 0;
      int q = *static_cast<std::int32_t *>(value);
      if (q < 1 || q > 10)
        return fail(ERR_RANGE);
      beam = q == 10 ? -1 : half + ((q - 1) * (base - half)) / 8;
    } else {
      beam = s == Suffix::kMin ? half : s == Suffix::kMax ? -1 : c->beam_at_load;
    }
    feats_put_int(voice_features(voice), feature, beam);
    return 1;
  }
  if (!need_value(value))
    return 0;
  int q = 0;
  switch (s) {
  case Suffix::kNone:
    q = quality_of_beam(feats_param_int(voice_features(voice), feature, 0), base);
    break;
  case Suffix::kMin:
    q = 1;
    break;
  case Suffix::kMax:
    q = 10;
    break;
  case Suffix::kDef:
    q = quality_of_beam(c->beam_at_load, base);
    break;
  }
  *static_cast<std::int32_t *>(value) = q;
  return 1;
}

// --- responsiveness (the trace-back distance, 9 or -1) ---

constexpr int kResponsiveDistance = 9;

int param_set_responsiveness(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                             void *value) {
  Suffix s = suffix_of(suffix);
  if (is_set(verb)) {
    int stored = -1;
    if (s == Suffix::kNone) {
      if (!need_value(value))
        return 0;
      int r = *static_cast<std::int32_t *>(value);
      if (r != 0 && r != 1)
        return fail(ERR_RANGE);
      stored = r == 1 ? kResponsiveDistance : -1;
    } else if (s == Suffix::kMax) {
      stored = kResponsiveDistance;
    }
    feats_put_int(voice_features(voice), feature, stored);
    return 1;
  }
  if (!need_value(value))
    return 0;
  int r = 0;
  if (s == Suffix::kNone)
    r = feats_param_int(voice_features(voice), feature, -1) == kResponsiveDistance ? 1 : 0;
  else if (s == Suffix::kMax)
    r = 1;
  *static_cast<std::int32_t *>(value) = r;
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
