// The public key of the build's voice-data key pair, compiled in from a
// source the build generates (big-endian modulus and exponent).
#pragma once

extern const unsigned char kVoicePublicModulus[512];
extern const unsigned char kVoicePublicExponent[4];
