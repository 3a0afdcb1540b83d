// The meaning of SSML attribute values: times, prosody and emphasis
// factors, say-as readings, and the audio clip attributes with the fades
// every clip gets. Problems are reported as warnings of the document input,
// at the element's start tag.
#pragma once

#include <cstdint>

#include "txproc.h"

struct wave;
struct DocNode;
struct DocumentInput;

// Longest audio an element may produce: clips, repetitions and the sample
// rate the speed leaves are held to this many seconds.
constexpr double kAudioMaxSeconds = 120.0;
// Sample rates the renderer plays.
constexpr std::int32_t kAudioMinRate = 1000;
constexpr std::int32_t kAudioMaxRate = 192000;

// The element's time attribute in seconds ("250ms", "2s", a bare number
// with a warning), or -1 when it is missing a number, negative or not
// finite.
double ssml_time_value(DocumentInput *d, const DocNode *element, const char *name);

// Change the factors by one prosody value for SSML version 10, 11 or 0.
// Return 1 when applied, else 0; *message receives a text to report or
// null.
int prosody_parse_pitch(ProsodyFactors *f, const char *value, int version, const char **message);
int prosody_parse_rate(ProsodyFactors *f, const char *value, int version, const char **message);
int prosody_parse_volume(ProsodyFactors *f, const char *value, int version, const char **message);

// The factors of a prosody element ("pitch", "rate", "volume") applied to
// the current ones, with its warnings.
ProsodyFactors prosody_apply_element(DocumentInput *d, const DocNode *element, ProsodyFactors current,
                                     int version);
// The factors of an emphasis element's "level" applied to the current ones.
ProsodyFactors emphasis_apply_element(DocumentInput *d, const DocNode *element, ProsodyFactors current);

// The reading of a say-as element (from "interpret-as" with "format" or
// "detail", else "type"), or null when it names none.
const SayAsReading *sayas_lookup(const DocNode *element);

// Applies clipEnd, clipBegin, soundLevel, speed and the repetition
// (repeatDur, else repeatCount) to the clip, then fades it.
void audio_apply_attributes(DocumentInput *d, const DocNode *element, wave *clip);
// Loops or cuts a mono clip to target samples, cross-fading over 20 ms at
// every loop point, fading in its start and out its end. An empty clip
// stays empty.
void audio_loop_to_length(wave *clip, std::int64_t target);
