// Enciphered voice-data containers (magic "ISEF"): a content key recovered
// with the engine's RSA public key, a body deciphered with AES-256-CBC, and
// named sections served from the deciphered body.
#pragma once

#include <cstdint>

// File layout (multi-byte integers big-endian): magic, version, declared body
// length, the 512-byte key block, then the enciphered body.
constexpr char kContainerMagic[4] = {'I', 'S', 'E', 'F'};
constexpr std::uint32_t kContainerVersion = 1;
constexpr int kContainerKeyBlockSize = 512;
constexpr int kContainerHeaderSize = 12 + kContainerKeyBlockSize;
// The key block's plaintext: AES key (32 bytes), IV (16 bytes), 16 unused bytes.
constexpr int kContainerKeyRecordSize = 64;
constexpr int kContainerAesKeySize = 32;
constexpr int kContainerIvSize = 16;
// A section: a zero-padded 16-byte name, a 4-byte length, the data.
constexpr int kContainerSectionNameSize = 16;
constexpr int kContainerSectionHeaderSize = kContainerSectionNameSize + 4;

// Environment setting naming a PEM file with the engine's public key; when it
// is unset or empty, the public key built into the engine is used.
constexpr const char *kVoicePublicKeyEnv = "TAVRO_VOICE_PUBLIC_KEY";

struct VoiceDataContainer;

// Opens and deciphers a container (path as in the input-stream path rules).
// Null on failure with the SDK error recorded: 4 "Opening file %s: ...",
// "Invalid file %s" or "Invalid version of file %s"; 10 "Load key" or
// "Broken file %s". A failed open leaves nothing behind.
VoiceDataContainer *container_open(const char *path);

// Finds a section by name. 1 with *data and *length set (pointing into the
// deciphered body, valid until container_close), else 0: a name longer than
// 16 characters, no such section, or a section list that runs past the body
// before the name is found.
int container_section(VoiceDataContainer *container, const char *name, const unsigned char **data,
                      std::int64_t *length);

// Releases the container; null is ignored.
void container_close(VoiceDataContainer *container);

// The deciphered body and its length.
const unsigned char *container_body(const VoiceDataContainer *container, std::int64_t *length);
