// Loading a voice library through the SDK and running its front end.
#include "tavro/voiceio/front_end.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/phoneset.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/utterance.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/staged.h"
#include "tavro/sdk/voicelib.h"

namespace voiceio {

// Returns the pooled copy of text, found or added by emplace, so equal texts give the same
// pointer; null stays null and is not pooled.
const char *TextPool::intern(const char *text) {
  if (text == nullptr)
    return nullptr;
  return texts_.emplace(text).first->c_str();
}

// Null becomes the text "0", the same placeholder phone_feature gives for a feature the phoneset
// lacks.
std::string field_text(const char *text) { return text == nullptr ? "0" : text; }

namespace {

// Both files: the reason may be about either of them.
std::runtime_error not_loaded(const std::string &library, const char *vox, const std::string &reason) {
  // The unit database is named only when one was given: library "v.so" with vox "u.vox" gives
  // "\"v.so\" with the unit database \"u.vox\"", and with null vox just "\"v.so\"".
  std::string files =
      "\"" + library + "\"" + (vox != nullptr ? std::string(" with the unit database \"") + vox + "\"" : "");
  return std::runtime_error("the voice " + files + " cannot be loaded: " + reason);
}

} // namespace

// api_ is filled before either path is taken, because say() reads its error functions whichever
// way the voice was loaded. kOwn opens the library itself; any other setting makes an SDK instance
// and has the SDK load the voice into it.
LoadedVoice::LoadedVoice(const std::string &library, const char *vox, VoiceSettings settings) {
  sdk_api_fill(&api_);
  if (settings == VoiceSettings::kOwn) {
    register_own(library, vox);
    return;
  }
  instance_ = api_.instance_create(nullptr);
  if (instance_ == nullptr)
    throw std::runtime_error(api_.last_error_text());
  // The SDK loads libraries by absolute path only.
  std::string absolute = std::filesystem::absolute(library).string();
  // vox goes to the SDK as given, null included.
  handle_ = api_.voice_load(instance_, absolute.c_str(), vox);
  if (handle_ == nullptr) {
    // The reason is taken before the instance is freed, so the message carries the load's error;
    // the instance is freed here because a throwing constructor runs no destructor.
    std::string reason = api_.last_error_text();
    api_.instance_free(instance_);
    throw not_loaded(library, vox, reason);
  }
}

void LoadedVoice::register_own(const std::string &library, const char *vox) {
  library_ = platform::library_load(library.c_str());
  if (library_ == nullptr)
    throw not_loaded(library, vox, platform::library_error_text());
  // Both symbols must resolve and register_voice must return a voice; own_ is assigned only when
  // both lookups succeeded, by short-circuit. On any refusal the library is freed here, since no
  // destructor will run.
  auto reg = reinterpret_cast<register_voice_fn>(platform::library_symbol(library_, "register_voice"));
  unregister_ = reinterpret_cast<unregister_voice_fn>(platform::library_symbol(library_, "unregister_voice"));
  if (reg == nullptr || unregister_ == nullptr || (own_ = reg(vox)) == nullptr) {
    platform::library_free(library_);
    throw not_loaded(library, vox, "the voice does not register");
  }
}

// own_ is set only by register_own, so it tells which path built the object: the own path
// unregisters and closes the library, the SDK path unloads the voice and then frees its instance.
LoadedVoice::~LoadedVoice() {
  if (own_ != nullptr) {
    unregister_(own_);
    platform::library_free(library_);
    return;
  }
  api_.voice_unload(handle_);
  api_.instance_free(instance_);
}

// On the SDK path the voice object is reached through the loaded handle's context.
voice *LoadedVoice::object() const { return own_ != nullptr ? own_ : handle_->context->voice_object; }

int LoadedVoice::sample_rate() const {
  // On the own path the rate comes from the voice's features, 0 when it has no "sample_rate".
  return own_ != nullptr ? feats_param_int(own_->feats, "sample_rate", 0) : handle_->sample_rate;
}

Audio LoadedVoice::say(const std::string &text) const {
  wave *w = synth_text_to_wave(text.c_str(), object());
  // A null wave with an SDK error code set reports the SDK's text; a null wave without one names
  // at most 60 characters of the text.
  if (w == nullptr && api_.last_error_code() != 0)
    throw std::runtime_error(api_.last_error_text());
  if (w == nullptr)
    throw std::runtime_error("the voice gives no audio for \"" + text.substr(0, 60) + "\"");
  Audio a;
  a.sample_rate = w->sample_rate;
  // Samples are copied interleaved, frames times channels: 100 frames in stereo give 200 values.
  // The wave is then freed, so the Audio holds its own copy.
  a.samples.assign(w->samples, w->samples + static_cast<std::size_t>(w->num_samples) * w->num_channels);
  wave_free(w);
  return a;
}

// voice_ is read from loaded_, so loaded_ must be built first; members are built in declaration
// order, not list order.
FrontEnd::FrontEnd(const std::string &voice_library, const std::string &vox)
    : loaded_(voice_library, vox.c_str()), voice_(loaded_.object()) {}

FrontEnd::~FrontEnd() = default;

namespace {

// The file the label printer writes a text's labels to: made new in the
// temporary folder under a name no one can guess, never through a link, and
// removed when the object goes. Until then it is a temporary file of the
// program's that a stop removes.
class LabelFile {
public:
  LabelFile() {
    const std::string folder = std::filesystem::temp_directory_path().string();
    // file_create_unique also fills path_ with the name it made, which the destructor and error
    // messages use.
    file_ = platform::file_create_unique(folder, "tavro-voicebuild-labels-", path_);
    if (file_ == nullptr)
      throw std::runtime_error(folder + ": a file for the labels cannot be made in it: " +
                               platform::system_error_reason(platform::get_last_error()));
  }
  ~LabelFile() {
    // The file is closed before it is removed.
    platform::file_close(file_);
    platform::file_remove(path_.c_str());
    platform::file_unique_done(path_); // after the removal: a stop before it removes the file
  }
  LabelFile(const LabelFile &) = delete;
  LabelFile &operator=(const LabelFile &) = delete;

  platform::File *file() const { return file_; }

  // Everything written to it.
  std::string read_back() const {
    // Writes leave the position at the end, so the file is measured, rewound to its start and read
    // whole; a negative size or a short read throws. An empty file returns an empty text without a
    // read.
    std::int64_t size = platform::file_size(file_);
    std::string all(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    platform::file_seek(file_, 0, platform::SeekFrom::kBegin);
    std::int64_t got = all.empty() ? 0 : platform::file_read(file_, all.data(), all.size());
    if (size < 0 || got != static_cast<std::int64_t>(all.size()))
      throw std::runtime_error(path_ + ": the labels cannot be read back: " +
                               platform::system_error_reason(platform::get_last_error()));
    return all;
  }

private:
  std::string path_;
  platform::File *file_ = nullptr;
};

// Reads the feature at path from the item. Strings keep their text and also get a number when they
// parse, so "3.5" gives 3.5 and "stop" gives NaN; integers and floats fill only number; any other
// type gives text "?" and NaN.
FeatureValue feature_value(const item *i, const char *path) {
  val *v = path_value(i, path);
  FeatureValue f;
  switch (tval_type(v)) {
  case VAL_INT:
    f.kind = FeatureValue::Kind::kInt;
    f.number = tval_as_int(v);
    break;
  case VAL_FLOAT:
    f.kind = FeatureValue::Kind::kFloat;
    f.number = tval_as_float(v);
    break;
  case VAL_STRING: {
    f.text = tval_as_string(v);
    double d = 0.0;
    f.number = platform::parse_double(f.text, d) ? d : std::nan("");
    break;
  }
  default:
    f.text = "?";
    f.number = std::nan("");
    break;
  }
  tval_release(tval_ref(v));
  return f;
}

} // namespace

std::string FrontEnd::phone_feature(const std::string &phone, const std::string &feature) const {
  // A phone or feature the phoneset does not know gives "0", not an error.
  const phoneset *ps = tval_as_phoneset(feats_get(voice_->feats, "phoneset"));
  const char *v = phoneset_feature_string(ps, phone.c_str(), feature.c_str());
  return v == nullptr ? "0" : v;
}

std::vector<std::string> FrontEnd::phones() const {
  const phoneset *ps = tval_as_phoneset(feats_get(voice_->feats, "phoneset"));
  // Names come in the phoneset's own order.
  return {ps->phone_names, ps->phone_names + ps->num_phones};
}

std::vector<LabelledSegment> FrontEnd::segments(const std::string &text, const std::vector<double> *ends,
                                                const std::vector<std::string> *paths) {
  // Made before the utterance so the label printer has somewhere to write; it is removed when this
  // method returns or throws.
  LabelFile labels;
  utterance *u = utt_from_text(text.c_str(), voice_);
  if (u == nullptr)
    throw std::runtime_error("the front end gives nothing for \"" + text + "\"");
  std::vector<item *> items;
  // An utterance without a "Segment" relation yields no segments, and the result is empty.
  if (relation *r = utt_relation_get(u, "Segment")) {
    for (item *s = rel_head(r); s != nullptr; s = itm_next(s))
      items.push_back(s);
  }
  // Given ends must match the segments one for one; each is stored as the segment's "end" feature
  // before any descriptor is filled below.
  if (ends != nullptr) {
    if (ends->size() != items.size()) {
      // The utterance is destroyed before throwing, since nothing else frees it.
      utt_destroy(u);
      throw std::runtime_error("\"" + text + "\" has " + std::to_string(items.size()) + " segments, not " +
                               std::to_string(ends->size()));
    }
    for (std::size_t i = 0; i < items.size(); i++)
      itm_put_float(items[i], "end", static_cast<float>((*ends)[i]));
  }
  std::vector<LabelledSegment> out(items.size());
  for (std::size_t i = 0; i < items.size(); i++) {
    UnitDescriptor &d = out[i].record;
    descriptor_fill(items[i], &d);
    if (paths != nullptr) {
      for (const std::string &p : *paths)
        out[i].features.push_back(feature_value(items[i], p.c_str()));
    }
    // The label is printed from the descriptor as filled, before its texts are swapped for pooled
    // copies; each segment is expected to add one line.
    descriptor_print_label(labels.file(), &d);
    // Each text field of the descriptor is replaced by its copy in texts_, so the records refer to
    // the pool and not to what descriptor_fill pointed at, which may be the utterance destroyed
    // below.
    for (const char **t :
         {&d.phone_pp, &d.phone_p, &d.phone, &d.phone_n, &d.phone_nn, &d.syl_vowel, &d.prev_word_gpos,
          &d.word_gpos, &d.next_word_gpos, &d.phrase_endtone, &d.ph_vc, &d.ph_cvox, &d.ph_ctype})
      *t = texts_.intern(*t);
  }
  utt_destroy(u);
  // The file is split at newlines, line k becoming segment k's label: "a\nb\n" gives "a" and "b"
  // for two segments. Too few lines throw, and extra lines are ignored.
  const std::string all = labels.read_back();
  std::size_t at = 0;
  for (LabelledSegment &s : out) {
    std::size_t nl = all.find('\n', at);
    if (nl == std::string::npos)
      throw std::runtime_error("the label printer wrote fewer lines than segments");
    s.label = all.substr(at, nl - at);
    at = nl + 1;
  }
  return out;
}

} // namespace voiceio
