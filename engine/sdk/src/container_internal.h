// What only the voice-data container's tests use.
#pragma once

#include "tavro/sdk/container.h"

// The body length the writer declared in the header (not checked).
std::uint32_t container_declared_length(const VoiceDataContainer *container);
