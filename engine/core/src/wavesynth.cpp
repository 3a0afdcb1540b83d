// Wave synthesis: Unit items per word group, rendering of the selected units,
// silences and audio tokens, and handing out samples with boundary records.
#include "tavro/core/wavesynth.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/pitchperiod.h"
#include "tavro/core/unitsel.h"
#include "tavro/core/utterance.h"
#include "tavro/core/voxdb.h"
#include "tavro/core/wave.h"

#include "synth_internal.h"

namespace {

// Audio clips outside these rates are not inserted.
constexpr int kMinClipRate = 1000;
constexpr int kMaxClipRate = 192000;
// Upper bound of one computed sample count, so that the conversion from
// seconds is defined; larger requests end in the heap's failure anyway.
constexpr double kMaxCount = INT32_MAX / 4;

int to_count(double samples) {
  if (!(samples > 0.0))
    return 0;
  return static_cast<int>(std::min(samples, kMaxCount));
}

float feature_or_one(const features *f, const char *name) { return feats_param_float(f, name, 1.0f); }

// The pitch, duration and volume factors a set gives a unit, 1 where absent:
// what three lookups give (each name's newest entry), in one walk of a set
// that is mostly other names.
struct ProsodyFactors {
  float pitch = 1.0f;
  float stretch = 1.0f;
  float volume = 1.0f;
};

ProsodyFactors prosody_factors(const features *f) {
  ProsodyFactors out;
  if (f == nullptr)
    return out;
  bool pitch = false, stretch = false, volume = false;
  auto take = [](const feat_pair *p, bool &seen, float &x) {
    seen = true;
    if (p->value != nullptr)
      x = tval_to_float(p->value);
  };
  for (const feat_pair *p = f->head; p != nullptr && !(pitch && stretch && volume); p = p->next) {
    const char *name = p->name;
    switch (name[0]) {
    case 'p':
      if (!pitch && std::strcmp(name, "pitch_stretch") == 0)
        take(p, pitch, out.pitch);
      break;
    case 'd':
      if (!stretch && std::strcmp(name, "duration_stretch") == 0)
        take(p, stretch, out.stretch);
      break;
    case 'a':
      if (!volume && std::strcmp(name, "amplify") == 0)
        take(p, volume, out.volume);
      break;
    default:
      break;
    }
  }
  return out;
}

const dpdb_candidate *unit_candidate(const item *unit) {
  val *v = unit != nullptr ? itm_feat(unit, "diphone") : nullptr;
  return v != nullptr ? static_cast<const dpdb_candidate *>(tval_as_userdata(v)) : nullptr;
}

bool waits_for_selection(const item *unit) {
  return itm_has_feature(unit, "diphoneset_num") && !itm_has_feature(unit, "diphone");
}

bool is_token_unit(const item *unit) {
  const item *d = itm_first_child(unit);
  return d != nullptr && (itm_has_feature(d, "silence") || itm_has_feature(d, "wave"));
}

bool nothing_left_to_prepare(const wavesynth *ws) { return ws->token == nullptr && ws->lattice == nullptr; }

// Whether the unit after a diphone unit is settled: whether the two continue
// one recording decides what becomes of the unit's last frame.
bool successor_known(const wavesynth *ws, const item *unit) {
  const item *next = itm_next(unit);
  if (next != nullptr)
    return !waits_for_selection(next);
  return nothing_left_to_prepare(ws);
}

bool renderable(const wavesynth *ws, const item *unit) {
  if (unit == nullptr)
    return false;
  if (is_token_unit(unit))
    return true;
  return itm_has_feature(unit, "diphone") && successor_known(ws, unit);
}

// -- Preparing units ----------------------------------------------------------------------

item *append_unit(utterance *u, wavesynth *ws) {
  item *unit = rel_append(utt_relation_get(u, "Unit"), nullptr);
  if (ws->render == nullptr)
    ws->render = unit;
  return unit;
}

// Appends a Unit item per pair of neighbouring segments, from the segment
// before the token's first word on, up to the first pair that ends in a
// pause (or the last segment). Returns the token that holds the last word the
// group reaches, or null when none.
item *append_group(utterance *u, wavesynth *ws, const item *token) {
  item *d = group_start_segment(token);
  if (d == nullptr)
    return nullptr;
  const diphonedb *db = tval_as_diphonedb(feats_get(u->feats, "diphonedb"));
  if (ws->diphones.db != db)
    ws->diphones = dpdb_lookup_for(db);
  item *holder = nullptr;
  for (item *c = itm_next(d); c != nullptr; d = c, c = itm_next(c)) {
    char name[kDiphoneNameSize];
    dpdb_diphone_name(name, segment_name(d), segment_name(c));
    item *unit = append_unit(u, ws);
    itm_put_string(unit, "name", name);
    int row = dpdb_lookup_find(ws->diphones, name);
    if (row >= 0)
      itm_put_int(unit, "diphoneset_num", row);
    itm_append_daughter(unit, d);
    itm_append_daughter(unit, c);
    item *t = segment_token(c);
    if (t == nullptr)
      t = segment_token(d);
    if (t != nullptr)
      holder = t;
    if (std::strcmp(segment_name(c), "pau") == 0)
      break;
  }
  return holder;
}

bool at_or_after(const item *from, const item *target) {
  for (const item *t = from; t != nullptr; t = itm_next(t))
    if (t == target)
      return true;
  return false;
}

// Makes units and runs selection steps until the render cursor has something
// to render or samples are ready (budget < 0: until everything is made).
void prepare_units(utterance *u, wavesynth *ws, int budget) {
  while ((ws->ready == 0 && !renderable(ws, ws->render)) || budget < 0) {
    if (nothing_left_to_prepare(ws))
      break;
    if (ws->lattice != nullptr) {
      utt_select_units(u);
      continue;
    }
    item *token = ws->token;
    if (itm_has_feature(token, "silence") || itm_has_feature(token, "wave")) {
      itm_append_daughter(append_unit(u, ws), token);
      ws->token = itm_next(token);
      continue;
    }
    const item *last_unit = rel_tail(utt_relation_get(u, "Unit"));
    item *holder = append_group(u, ws, token);
    if (rel_tail(utt_relation_get(u, "Unit")) != last_unit)
      utt_select_units(u);
    // Tokens whose words the group took are done.
    ws->token = itm_next(holder != nullptr && at_or_after(token, holder) ? holder : token);
  }
}

// -- Rendering ----------------------------------------------------------------------------

// The samples of w after the phone boundary of a unit whose halves last left
// and right seconds: the boundary falls at the share left / (left + right).
int phone_share(int w, float left, float right) {
  if (w <= 0 || !(left > 0.0f))
    return 0;
  float q = right / left + 1.0f;
  if (!(q > 0.0f))
    return 0;
  float s = static_cast<float>(w) / q;
  if (!(s >= 0.0f))
    return 0;
  return s >= static_cast<float>(w) ? w : static_cast<int>(s);
}

// Splits the track at the phone boundary of a unit whose left phone lasts
// duration seconds, and renders each half for its segment.
void render_halves(track *t, float duration, item *first, item *last) {
  int rate = t->sample_rate;
  if (rate <= 0)
    return;
  double at = static_cast<double>(rate) * duration * 0.5;
  int c = track_frame_at(t, to_count(at));
  if (c <= 0)
    return;
  double e = t->ends[c - 1] / static_cast<double>(rate);
  double g = t->ends[c] / static_cast<double>(rate);
  if (!(duration * 0.5 > (e + g) / 2))
    --c;
  int before = t->num_frames;
  unit_render_half(first, t, 0, c);
  c = std::max(c + t->num_frames - before, 0);
  int last_frame = t->num_frames - 1;
  unit_render_half(last, t, std::min(c + 1, last_frame), last_frame);
}

// Renders a unit with a selected diphone; false when its audio cannot be read
// (the SDK error recorded).
bool render_diphone(wavesynth *ws, item *unit) {
  const dpdb_candidate *candidate = unit_candidate(unit);
  const std::uint8_t *d = dpdb_descriptor(ws->diphones.db, candidate);
  if (d == nullptr)
    return true;
  track *t = voxdb_read_unit(ws->stream, candidate->unit);
  if (t == nullptr)
    return false;
  float duration = dpdb_unit_duration(d);
  item *first = itm_first_child(unit);
  item *last = itm_last_child(unit);
  render_halves(t, duration, first, last);

  const dpdb_candidate *next = unit_candidate(itm_next(unit));
  bool continues = dpdb_descriptor(ws->diphones.db, next) == d + kDescriptorSize;
  int before = ws->total;
  wavesynth_add_track(ws, t, continues ? 0 : 1);
  track_free(t);

  int w = ws->total - before;
  if (item *left = itm_in_relation(first, "Segment"); left != nullptr)
    wavesynth_record_boundary(
        ws, left, ws->total - w + phone_share(w, duration, dpdb_unit_duration(d + kDescriptorSize)));
  if (item *right = itm_in_relation(last, "Segment"); right != nullptr && itm_next(right) == nullptr)
    wavesynth_record_boundary(ws, right, ws->total);
  return true;
}

// A mono copy of a clip at a rate the converter takes, or null.
wave *mono_clip(const wave *source) {
  if (source == nullptr || source->samples == nullptr || source->num_samples <= 0 ||
      source->num_channels <= 0 || source->sample_rate < kMinClipRate || source->sample_rate > kMaxClipRate)
    return nullptr;
  wave *clip = wave_create();
  clip->type = source->type;
  clip->sample_rate = source->sample_rate;
  wave_resize_uninit(clip, source->num_samples, 1);
  int channels = source->num_channels;
  for (int i = 0; i < source->num_samples; ++i) {
    const std::int16_t *frame = source->samples + static_cast<std::int64_t>(i) * channels;
    int sum = 0;
    for (int c = 0; c < channels; ++c)
      sum += frame[c];
    clip->samples[i] = static_cast<std::int16_t>(sum / channels);
  }
  return clip;
}

void append_clip(wavesynth *ws, item *daughter) {
  val *v = itm_feat(daughter, "wave");
  const wave *source =
      tval_type(v) == VAL_USERDATA ? static_cast<const wave *>(tval_as_userdata(v)) : tval_as_wave(v);
  // Always a copy: the token's own audio stays as it is for a second rendering.
  wave *clip = mono_clip(source);
  if (clip == nullptr)
    return;
  int rate = ws->output->sample_rate;
  if (rate != 0 && clip->sample_rate != rate && wave_resample(clip, rate) != 0) {
    wave_free(clip);
    return;
  }
  float gain = feature_or_one(itm_features(daughter), "amplify") *
               feature_or_one(itm_utterance(daughter)->feats, "amplify");
  if (gain != 1.0f)
    wave_scale(clip, gain);
  wavesynth_append(ws, clip->samples, clip->num_samples);
  wave_free(clip);
}

void render_token(wavesynth *ws, item *unit) {
  item *daughter = itm_first_child(unit);
  item *token = itm_in_relation(daughter, "Token");
  int start = ws->total;
  if (itm_has_feature(daughter, "silence"))
    wavesynth_append(
        ws, nullptr,
        to_count(static_cast<double>(feats_param_float(itm_features(daughter), "silence", 0.0f)) *
                 ws->output->sample_rate));
  else
    append_clip(ws, daughter);
  wavesynth_record_span(ws, token != nullptr ? token : daughter, start, ws->total);
}

// Makes room for count more samples after the ready ones.
void ensure_room(wavesynth *ws, int count) {
  wave *out = ws->output;
  if (static_cast<std::int64_t>(out->num_samples) - ws->ready >= count)
    return;
  // At least five seconds, and at least half again the current size, so a
  // long utterance rendered whole is not copied over and over.
  std::int64_t grow = std::max<std::int64_t>({5LL * out->sample_rate, count, out->num_samples / 2LL});
  std::int64_t size = out->num_samples + grow;
  if (size > INT32_MAX / 2)
    heap_fatal();
  // Nothing reads past the ready samples and the pending tail before it is
  // written.
  wave_resize_uninit(out, static_cast<int>(size), 1);
}

void free_record_chain(wavesynth_record *r) {
  while (r != nullptr) {
    wavesynth_record *next = r->next;
    heap_free(r);
    r = next;
  }
}

void add_record(wavesynth *ws, item *segment, item *token, int start, int sample) {
  auto *r = static_cast<wavesynth_record *>(heap_alloc(sizeof(wavesynth_record)));
  r->segment = segment;
  r->token = token;
  r->start = start;
  r->sample = sample;
  *(ws->records_end != nullptr ? ws->records_end : &ws->records) = r;
  ws->records_end = &r->next;
}

// Moves the records that lie inside the samples just handed out (k of them)
// to *out, with positions relative to the handed-out wave.
void hand_out_records(wavesynth *ws, int k, wavesynth_record **out) {
  int done = ws->total - ws->ready;
  int shift = k + ws->ready - ws->total;
  wavesynth_record *head = nullptr;
  wavesynth_record **tail = &head;
  while (ws->records != nullptr && ws->records->sample <= done) {
    wavesynth_record *r = ws->records;
    ws->records = r->next;
    r->next = nullptr;
    r->sample += shift;
    if (r->token != nullptr)
      r->start += shift;
    *tail = r;
    tail = &r->next;
  }
  if (ws->records == nullptr)
    ws->records_end = nullptr;
  if (out != nullptr)
    *out = head;
  else
    free_record_chain(head);
}

void resample_output(utterance *u, wave *w, wavesynth_record *records) {
  int rate = feats_param_int(u->feats, "resample_wave", 0);
  if (w == nullptr || rate <= 0 || w->sample_rate == rate)
    return;
  std::int64_t before = w->num_samples;
  if (wave_resample(w, rate) != 0 || before <= 0)
    return;
  for (wavesynth_record *r = records; r != nullptr; r = r->next) {
    r->sample = static_cast<std::int32_t>(r->sample * static_cast<std::int64_t>(w->num_samples) / before);
    if (r->token != nullptr)
      r->start = static_cast<std::int32_t>(r->start * static_cast<std::int64_t>(w->num_samples) / before);
  }
}

} // namespace

// -- State ----------------------------------------------------------------------------------

wavesynth *wavesynth_get(utterance *u) {
  if (u == nullptr)
    return nullptr;
  if (val *v = feats_get(u->feats, "streamer"); v != nullptr)
    return tval_as_wavesynth(v);
  val *db_value = feats_get(u->feats, "voxdb");
  if (db_value == nullptr)
    return nullptr;
  voxdb *db = tval_as_voxdb(db_value);
  VoxStream *stream = voxdb_stream_open(db);
  if (stream == nullptr)
    return nullptr;
  auto *ws = static_cast<wavesynth *>(heap_alloc(sizeof(wavesynth)));
  ws->stream = stream;
  ws->output = wave_create();
  ws->output->sample_rate = db->sample_rate;
  ws->output->num_channels = 1;
  if (utt_relation_has(u, "Token"))
    ws->token = rel_head(utt_relation_get(u, "Token"));
  feats_put(u->feats, "streamer", tval_from_wavesynth(ws));
  return ws;
}

void wavesynth_free(wavesynth *ws) {
  if (ws == nullptr)
    return;
  lattice_free(ws->lattice);
  voxdb_stream_close(ws->stream);
  wave_free(ws->output);
  free_record_chain(ws->records);
  heap_free(ws);
}

void wavesynth_records_free(wavesynth_record *records) { free_record_chain(records); }

void wavesynth_record_boundary(wavesynth *ws, item *segment, int sample) {
  if (ws != nullptr)
    add_record(ws, segment, nullptr, 0, sample);
}

void wavesynth_record_span(wavesynth *ws, item *token, int start, int end) {
  if (ws != nullptr)
    add_record(ws, nullptr, token, start, end);
}

// -- Output buffer ---------------------------------------------------------------------------

void wavesynth_append(wavesynth *ws, const std::int16_t *samples, int count) {
  if (ws == nullptr)
    return;
  ws->pending = 0;
  if (count <= 0)
    return;
  ensure_room(ws, count);
  std::int16_t *at = ws->output->samples + ws->ready;
  if (samples != nullptr)
    std::memcpy(at, samples, static_cast<std::size_t>(count) * sizeof(std::int16_t));
  else
    std::memset(at, 0, static_cast<std::size_t>(count) * sizeof(std::int16_t));
  ws->ready += count;
  ws->total += count;
}

void wavesynth_add_track(wavesynth *ws, const track *t, int keep_tail) {
  if (ws == nullptr || t == nullptr || t->num_frames <= 0)
    return;
  int n = t->num_frames;
  ensure_room(ws, track_length(t));
  std::int16_t *out = ws->output->samples;
  int pos = ws->ready;
  for (int i = 0; i < n - 1; ++i) {
    int len = track_frame_len(t, i);
    if (len <= 0)
      continue;
    const std::int16_t *frame = t->frames[i];
    if (i == 0 && ws->pending > 0) {
      if (frame != nullptr) {
        pos += crossfade_into(out + pos, ws->pending, frame, len);
      } else {
        auto *zeros =
            static_cast<std::int16_t *>(heap_alloc(len * static_cast<std::int32_t>(sizeof(std::int16_t))));
        pos += crossfade_into(out + pos, ws->pending, zeros, len);
        heap_free(zeros);
      }
      continue;
    }
    if (frame != nullptr)
      std::memcpy(out + pos, frame, static_cast<std::size_t>(len) * sizeof(std::int16_t));
    else
      std::memset(out + pos, 0, static_cast<std::size_t>(len) * sizeof(std::int16_t));
    pos += len;
  }
  ws->total += pos - ws->ready;
  ws->ready = pos;

  int tail = keep_tail ? std::max(track_frame_len(t, n - 1), 0) : 0;
  if (tail > 0) {
    const std::int16_t *frame = t->frames[n - 1];
    if (frame != nullptr)
      std::memcpy(out + pos, frame, static_cast<std::size_t>(tail) * sizeof(std::int16_t));
    else
      std::memset(out + pos, 0, static_cast<std::size_t>(tail) * sizeof(std::int16_t));
  }
  ws->pending = tail;
}

wave *wavesynth_cut(wavesynth *ws, int budget, wavesynth_record **records) {
  if (records != nullptr)
    *records = nullptr;
  if (ws == nullptr || ws->ready <= 0)
    return nullptr;
  int k = (budget > 0 && budget < ws->ready) ? budget : ws->ready;
  wave *w = wave_create();
  w->sample_rate = ws->output->sample_rate;
  wave *out = ws->output;
  if (k == ws->ready && 2LL * k >= out->num_samples) {
    // Everything ready goes and fills most of the buffer (a whole utterance
    // rendered at once): the buffer itself becomes the wave, cut down to the
    // samples handed out, instead of being copied; a pending tail moves to a
    // buffer of its own.
    w->num_channels = 1;
    w->num_samples = out->num_samples;
    w->samples = out->samples;
    out->samples = nullptr;
    out->num_samples = 0;
    if (ws->pending > 0) {
      wave_resize_uninit(out, ws->pending, 1);
      std::memcpy(out->samples, w->samples + k, static_cast<std::size_t>(ws->pending) * sizeof(std::int16_t));
    }
    wave_resize(w, k, 1);
    ws->ready = 0;
    hand_out_records(ws, k, records);
    return w;
  }
  wave_resize_uninit(w, k, 1);
  std::int16_t *buffer = ws->output->samples;
  std::memcpy(w->samples, buffer, static_cast<std::size_t>(k) * sizeof(std::int16_t));
  int rest = ws->ready - k + ws->pending;
  if (rest > 0)
    std::memmove(buffer, buffer + k, static_cast<std::size_t>(rest) * sizeof(std::int16_t));
  ws->ready -= k;
  hand_out_records(ws, k, records);
  return w;
}

// -- Rendering ---------------------------------------------------------------------------------

track *unit_render_half(item *daughter, track *t, int a, int b) {
  if (daughter == nullptr || t == nullptr || t->num_frames <= 0)
    return t;
  a = std::max(a, 0);
  b = std::min(b, t->num_frames - 1);
  if (a > b)
    return t;
  item *segment = itm_in_relation(daughter, "Segment");
  if (segment == nullptr)
    segment = daughter;

  if (std::strcmp(segment_name(segment), "pau") == 0) {
    int rate = t->sample_rate;
    if (rate <= 0)
      return t;
    const item *prev = itm_prev(segment);
    float end = feats_param_float(itm_features(segment), "end", 0.0f);
    float p = prev != nullptr ? end - feats_param_float(itm_features(prev), "end", 0.0f) : end;
    if (prev != nullptr && itm_next(segment) != nullptr)
      p *= 0.5f;
    float recorded = static_cast<float>(track_span_len(t, a, b)) / static_cast<float>(rate);
    if (p > recorded)
      track_insert_silence(t, (a + b) / 2, to_count(static_cast<double>(p - recorded) * rate));
    else
      track_fit_len(t, a, b, to_count(static_cast<double>(p) * rate));
    return t;
  }

  const item *token = segment_token(segment);
  ProsodyFactors of_token = prosody_factors(token != nullptr ? itm_features(token) : nullptr);
  ProsodyFactors of_utterance = prosody_factors(itm_utterance(segment)->feats);
  float pitch = of_token.pitch * of_utterance.pitch;
  float stretch = of_token.stretch * of_utterance.stretch;
  float volume = of_token.volume * of_utterance.volume;
  if (pitch != 1.0f) {
    // Keep the duration: longer periods need fewer of them.
    float ratio = track_pitch_scale(t, a, b, pitch);
    if (ratio > 0.0f && std::isfinite(ratio))
      stretch /= ratio;
  }
  if (stretch != 1.0f) {
    int before = t->num_frames;
    track_duration_stretch(t, a, b, stretch);
    b = std::max(b + t->num_frames - before, a);
  }
  if (volume != 1.0f)
    track_amplify(t, a, b, volume);
  return t;
}

int wavesynth_render(wavesynth *ws, int budget) {
  if (ws == nullptr)
    return 1;
  while (budget < 0 || ws->ready < budget) {
    item *unit = ws->render;
    if (unit == nullptr || waits_for_selection(unit))
      break;
    if (itm_has_feature(unit, "diphone")) {
      if (!successor_known(ws, unit))
        break;
      if (!render_diphone(ws, unit))
        return 0;
    } else if (is_token_unit(unit)) {
      render_token(ws, unit);
    }
    ws->render = itm_next(unit);
  }
  return 1;
}

int utt_synth_pull(utterance *u, int budget, wave **out, wavesynth_record **records) {
  *out = nullptr;
  if (records != nullptr)
    *records = nullptr;
  if (u == nullptr || !feats_has(u->feats, "diphonedb"))
    return SYNTH_DONE;
  if (!utt_relation_has(u, "Unit"))
    utt_relation_add(u, "Unit");
  wavesynth *ws = wavesynth_get(u);
  // With a unit database, no state means its stream could not be opened.
  if (ws == nullptr)
    return feats_has(u->feats, "voxdb") ? SYNTH_FAILED : SYNTH_DONE;
  // A pass may end with nothing ready (empty clips); go on while there is
  // more to make, so that SYNTH_DONE means the end.
  for (;;) {
    prepare_units(u, ws, budget);
    if (!wavesynth_render(ws, budget))
      return SYNTH_FAILED;
    if (budget == 0 || ws->ready > 0 || nothing_left_to_prepare(ws))
      break;
  }
  wavesynth_record *handed = nullptr;
  wave *w = wavesynth_cut(ws, budget, &handed);
  resample_output(u, w, handed);
  if (records != nullptr)
    *records = handed;
  else
    free_record_chain(handed);
  *out = w;
  return w != nullptr ? SYNTH_SAMPLES : SYNTH_DONE;
}

wave *utt_synth_wave(utterance *u, int budget, wavesynth_record **records) {
  wave *w = nullptr;
  utt_synth_pull(u, budget, &w, records);
  return w;
}
