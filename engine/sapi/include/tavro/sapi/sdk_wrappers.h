// Owners of the SDK's objects, reached only through an SdkApi table: each
// keeps the table next to its handle and turns every failed call into a
// tavro_sdk::Error with the SDK's error code and text. The owner releases
// a handle explicitly (release, unload) before it deletes the wrapper. A
// slot the table does not fill fails with code 10 instead of being called.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tavro/sapi/lexicon_text.h"
#include "tavro/sdk/sdk_api.h"

namespace tavro_sdk {

// A failed SDK call: the SDK's error code (4 failed to load voice, 5 format
// error, 6 argument out of range, 7 aborted, 8 invalid argument, 9
// operating system error, 10 internal error) and its text.
class Error : public std::exception {
public:
  Error(int code, std::string text) : code(code), text(std::move(text)) {}
  const char *what() const noexcept override { return text.c_str(); }

  std::int32_t code;
  std::string text;
};

} // namespace tavro_sdk

// The SDK error code of a slot the table lacks.
constexpr int kSdkInternalError = 10;

class EngineInstance {
public:
  // Creates an instance (slot 0) with the configuration text.
  EngineInstance(SdkApi *api, const char *configuration);
  // Frees the instance (slot 1); the result is ignored.
  void release();

  SdkApi *api() const { return api_; }
  SdkInstance *handle() const { return handle_; }

private:
  SdkApi *api_;
  SdkInstance *handle_ = nullptr;
};

struct UserLexiconEntry;

// The pattern and replacement of every entry of a null-ended user-lexicon
// entry array, from UTF-8 to UTF-16, in entry order (a missing text is
// empty). Null gives no entries.
std::vector<LexiconEntry> lexiconEntriesOf(UserLexiconEntry *const *entries);

class EngineVoice {
public:
  // Loads the voice library and its unit database into the instance (slot 5).
  EngineVoice(EngineInstance &instance, const char *libraryPath, const char *voxPath);

  // The voice name of the library's voice_lib record.
  const char *name() const;
  int sampleRate() const;

  // Engine parameters through "get:" and "set:" commands (slot 7).
  std::int32_t getParameter(const char *name);
  void setParameter(const char *name, const char *text);
  void setParameter(const char *name, std::int32_t value);

  // PLS lexicons (slots 13 and 14): the lexicon id; true when one was
  // unloaded, false when the id is unknown.
  int loadPls(const char *source);
  bool unloadPls(int id);

  // The user lexicon (slots 8 to 12). addRule appends in UTF-8 (and leaves
  // the voice's text encoding at UTF-8); rule reads entry index directly,
  // below ruleCount; readLexiconEntries reads every entry of the voice's
  // entry array, in entry order. loadLexicon returns the SDK's text for a
  // file with bad lines (the good ones are loaded), else an empty text.
  int ruleCount();
  int addRule(const LexiconEntry &rule);
  int removeRule(int index);
  LexiconEntry rule(int index) const;
  std::vector<LexiconEntry> readLexiconEntries() const;
  void clearLexicon();
  void saveLexicon(const std::u16string &path);
  std::string loadLexicon(const std::u16string &path);

  // Unloads the voice (slot 6); the slot's result.
  int unload();

  SdkApi *api() const { return api_; }
  VoiceHandle *handle() const { return handle_; }

private:
  void command(const char *verb, const char *name, void *value);

  SdkApi *api_;
  VoiceHandle *handle_ = nullptr;
};

// One diagnostic of a session: code, line, position in the input and its
// text (owned by the session).
struct EngineMessage {
  std::int32_t code = 0;
  std::int32_t line = 0;
  std::int32_t position = 0;
  const char *text = nullptr;
};

class EngineSession {
public:
  // Sets the voice's text encoding to UTF-16 and creates a session over the
  // NUL-terminated document (slot 15).
  EngineSession(EngineVoice &voice, const char16_t *document);

  // The next chunk of at most count samples (slot 18); null at the end of
  // the document. freeChunk gives it back (slot 19).
  AudioChunk *synthChunk(int sampleCount);
  void freeChunk(AudioChunk *chunk);
  // Moves n sentences (slot 20); the number moved, 0 at the end.
  int skip(int sentences);
  // The next diagnostic (slot 21); false when there is none.
  bool nextMessage(EngineMessage &message);
  // Frees the session (slot 16); the slot's result.
  int release();

  SynthSession *handle() const { return handle_; }

private:
  SdkApi *api_;
  SynthSession *handle_ = nullptr;
};
