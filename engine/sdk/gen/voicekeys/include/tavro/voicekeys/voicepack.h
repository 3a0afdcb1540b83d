// Voice-data key pairs and container packing: the producer's side of the
// enciphered voice-data containers the engine reads.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace voicekeys {

// Every failure is thrown as this, with a text that names the file or step.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates a new 4096-bit RSA key pair and writes it as a PEM private key,
// readable by the owner only. An existing file is replaced.
void generate_key(const std::string &private_key_path);

// Writes the public half of a key (private or public PEM) as a PEM public key.
void write_public_pem(const std::string &key_path, const std::string &out_path);

// Writes a C++ source that defines the public key as the engine stores it:
// kVoicePublicModulus (512 bytes) and kVoicePublicExponent (4 bytes),
// big-endian.
void write_public_source(const std::string &key_path, const std::string &out_path);

struct Section {
  std::string name; // at most 16 bytes
  std::string data;
};

// The plaintext body: each section as its zero-padded 16-byte name, a 4-byte
// big-endian length and the data.
std::string build_body(const std::vector<Section> &sections);

// Enciphers a body under a fresh content key and returns the whole container
// file: header, key block (the key record through the private key with
// PKCS #1 v1.5 padding) and the AES-256-CBC body.
std::string pack_body(const std::string &private_key_path, const std::string &body);

// The same with the content key derived from the private key and the body
// (HMAC-SHA-512), so that one key and one body always give the same file, as
// a repeatable build needs. Whoever holds the public key can recover the
// content key from any container anyway, so deriving it reveals nothing more.
std::string pack_body_repeatable(const std::string &private_key_path, const std::string &body);

} // namespace voicekeys
