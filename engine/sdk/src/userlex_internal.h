// What only the user lexicon's tests use.
#pragma once

#include "tavro/sdk/userlex.h"

// Number of entries of the voice's user lexicon; -1 with error 8 for null.
int sdk_userlex_count(VoiceHandle *voice);
