// Fuzz target: SSML attribute values. The input is split at line feeds into
// values; each is read as every kind of attribute (times, prosody and
// emphasis values, say-as names and formats, audio clip attributes) on an
// element, as SSML 1.0 and 1.1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "docin.h"
#include "ssml_values.h"
#include "tavro/core/wave.h"

namespace {

// A short clip at a rate far below any real one, so that even the longest
// repetition stays small.
wave *clip() {
  wave *w = wave_create();
  w->sample_rate = 100;
  wave_resize(w, 50, 1);
  for (int i = 0; i < 50; ++i)
    w->samples[i] = static_cast<std::int16_t>(i * 600 - 15000);
  return w;
}

void apply_audio(DocumentInput *d, const std::vector<std::pair<const char *, std::string>> &attributes) {
  DocNode *e = doc_element_new("audio", DOC_AUDIO);
  for (const auto &[name, value] : attributes)
    doc_set_attr(e, name, value.c_str());
  wave *w = clip();
  audio_apply_attributes(d, e, w);
  wave_free(w);
  doc_node_free(e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> values;
  std::string current;
  for (std::size_t i = 0; i < size && values.size() < 8; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      values.push_back(current);
      current.clear();
    } else if (c != '\0') {
      current += c;
    }
  }
  values.push_back(current);
  while (values.size() < 3)
    values.push_back(values.back());

  DocumentInput *d = docin_new();
  DocNode *e = doc_element_new("x", DOC_PROSODY);
  doc_set_attr(e, "time", values[0].c_str());
  doc_set_attr(e, "pitch", values[0].c_str());
  doc_set_attr(e, "rate", values[1].c_str());
  doc_set_attr(e, "volume", values[2].c_str());
  doc_set_attr(e, "level", values[1].c_str());
  doc_set_attr(e, "interpret-as", values[0].c_str());
  doc_set_attr(e, "format", values[1].c_str());
  doc_set_attr(e, "type", values[2].c_str());
  ssml_time_value(d, e, "time");
  for (int version : {0, 10, 11})
    prosody_apply_element(d, e, {1.0f, 1.0f, 1.0f}, version);
  emphasis_apply_element(d, e, {1.0f, 1.0f, 1.0f});
  sayas_lookup(e);
  doc_node_free(e);

  // The speed on its own (it may raise the rate a lot), then the other
  // attributes at the clip's own rate.
  apply_audio(d, {{"speed", values[0]}, {"clipBegin", values[1]}, {"soundLevel", values[2]}});
  apply_audio(d, {{"clipEnd", values[0]}, {"repeatDur", values[1]}, {"repeatCount", values[2]}});
  apply_audio(d, {{"clipBegin", values[2]}, {"repeatCount", values[0]}, {"soundLevel", values[1]}});
  docin_free(d);
  return 0;
}
