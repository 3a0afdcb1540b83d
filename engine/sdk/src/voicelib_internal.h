// What only the voice library tests use.
#pragma once

#include "tavro/sdk/voicelib.h"

// The handle's sample rate; -1 with error 8 for a null handle.
int sdk_voice_sample_rate(VoiceHandle *voice);
