// The SDK wrappers: every call through the table, every failure thrown as
// tavro_sdk::Error with the calling thread's SDK error code and text.
#include "tavro/sapi/sdk_wrappers.h"

#include <bit>

#include "tavro/core/voice_lib.h"
#include "tavro/sapi/text_conversions.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"

namespace {

// This is the SDK error code that loadLexicon reports as bad lines instead of throwing.
constexpr int kFormatError = 5;

// A slot of the table; a slot this build of the SDK does not fill fails
// as an internal error instead of being called.
template <class Fn> Fn slot(const SdkApi *api, Fn SdkApi::*member, int number) {
  // A null table counts the same as an empty slot; number appears only in the message.
  Fn fn = api != nullptr ? api->*member : nullptr;
  if (fn == nullptr)
    throw tavro_sdk::Error(kSdkInternalError,
                           "Internal error: SdkApi slot " + std::to_string(number) + " is not available");
  return fn;
}

// The calling thread's last SDK error, read through the table (slots 3, 4).
tavro_sdk::Error lastError(const SdkApi *api) {
  int code = slot(api, &SdkApi::last_error_code, 3)();
  const char *text = slot(api, &SdkApi::last_error_text, 4)();
  // Code and text are read through two more slots, so a missing slot 3 or 4 throws an internal
  // error in place of the SDK's error.
  return tavro_sdk::Error(code, text != nullptr ? text : "");
}

[[noreturn]] void throwLastError(const SdkApi *api) { throw lastError(api); }

// A UTF-16 path as the SDK takes it: a byte-order mark, the path and a
// terminator, handed over as bytes.
std::u16string markedPath(const std::u16string &path) { return u"\uFEFF" + path; }

// The pointer points into text, so the string passed must live until the SDK call returns, which
// is why the callers keep it in a local. The bytes are the UTF-16 units in native order, with the
// terminator from c_str.
const char *asBytes(const std::u16string &text) { return reinterpret_cast<const char *>(text.c_str()); }

} // namespace

EngineInstance::EngineInstance(SdkApi *api, const char *configuration) : api_(api) {
  // A null configuration is passed as an empty string; a null handle throws, so a constructed
  // instance always holds one.
  handle_ = slot(api_, &SdkApi::instance_create, 0)(configuration != nullptr ? configuration : "");
  if (handle_ == nullptr)
    throwLastError(api_);
}

void EngineInstance::release() { slot(api_, &SdkApi::instance_free, 1)(handle_); }

EngineVoice::EngineVoice(EngineInstance &instance, const char *libraryPath, const char *voxPath)
    : api_(instance.api()) {
  handle_ = slot(api_, &SdkApi::voice_load, 5)(instance.handle(), libraryPath, voxPath);
  if (handle_ == nullptr)
    throwLastError(api_);
}

const char *EngineVoice::name() const {
  return handle_ != nullptr && handle_->descriptor != nullptr ? handle_->descriptor->voice_name : nullptr;
}

int EngineVoice::sampleRate() const { return handle_ != nullptr ? handle_->sample_rate : 0; }

void EngineVoice::command(const char *verb, const char *name, void *value) {
  // The verb is prefixed to the name, as "set:" and "text_encoding" give "set:text_encoding"; a
  // zero result from slot 7 means failure.
  std::string text = std::string(verb) + name;
  if (slot(api_, &SdkApi::voice_param, 7)(handle_, text.data(), value) == 0)
    throwLastError(api_);
}

std::int32_t EngineVoice::getParameter(const char *name) {
  std::int32_t value = 0;
  command("get:", name, &value);
  return value;
}

// For text, the SDK receives the address of the pointer, not the characters.
void EngineVoice::setParameter(const char *name, const char *text) { command("set:", name, &text); }

void EngineVoice::setParameter(const char *name, std::int32_t value) { command("set:", name, &value); }

int EngineVoice::loadPls(const char *source) {
  int id = slot(api_, &SdkApi::pls_load, 13)(handle_, source);
  if (id < 0)
    throwLastError(api_);
  return id;
}

bool EngineVoice::unloadPls(int id) {
  int result = slot(api_, &SdkApi::pls_unload, 14)(handle_, id);
  if (result < 0)
    throwLastError(api_);
  return result > 0;
}

int EngineVoice::ruleCount() {
  // The count comes from slot 8 called with no pattern, no replacement and 0; a negative result
  // throws.
  int count = slot(api_, &SdkApi::userlex_add, 8)(handle_, nullptr, nullptr, 0);
  if (count < 0)
    throwLastError(api_);
  return count;
}

int EngineVoice::addRule(const LexiconEntry &rule) {
  // The encoding is set first so the SDK reads the UTF-8 conversions made below as UTF-8; the
  // returned count is slot 8's result.
  setParameter("text_encoding", "UTF-8");
  std::string pattern = utf8FromWide(rule.first);
  std::string replacement = utf8FromWide(rule.second);
  int count = slot(api_, &SdkApi::userlex_add, 8)(handle_, pattern.c_str(), replacement.c_str(), -1);
  if (count < 0)
    throwLastError(api_);
  return count;
}

int EngineVoice::removeRule(int index) {
  int count = slot(api_, &SdkApi::userlex_remove, 9)(handle_, index);
  if (count < 0)
    throwLastError(api_);
  return count;
}

namespace {

LexiconEntry entryTexts(const UserLexiconEntry *entry) {
  return {wideFromUtf8(entry->pattern != nullptr ? entry->pattern : ""),
          wideFromUtf8(entry->replacement != nullptr ? entry->replacement : "")};
}

} // namespace

// index must name an existing entry and handle_ must be set; neither is checked here.
LexiconEntry EngineVoice::rule(int index) const { return entryTexts(handle_->user_lexicon[index]); }

std::vector<LexiconEntry> lexiconEntriesOf(UserLexiconEntry *const *entries) {
  std::vector<LexiconEntry> out;
  // The array ends at its first null entry; a null array gives an empty list, and null texts
  // become empty strings.
  for (UserLexiconEntry *const *entry = entries; entry != nullptr && *entry != nullptr; ++entry)
    out.push_back(entryTexts(*entry));
  return out;
}

std::vector<LexiconEntry> EngineVoice::readLexiconEntries() const {
  return lexiconEntriesOf(handle_ != nullptr ? handle_->user_lexicon : nullptr);
}

void EngineVoice::clearLexicon() { slot(api_, &SdkApi::userlex_clear, 12)(handle_); }

void EngineVoice::saveLexicon(const std::u16string &path) {
  std::u16string marked = markedPath(path);
  // A negative result throws; the third argument is passed as null.
  if (slot(api_, &SdkApi::userlex_save, 10)(handle_, asBytes(marked), nullptr) < 0)
    throwLastError(api_);
}

// This returns an empty string on success and the SDK's error text when only some lines were bad;
// any other failure throws.
std::string EngineVoice::loadLexicon(const std::u16string &path) {
  setParameter("text_encoding", "UTF-8");
  std::u16string marked = markedPath(path);
  if (slot(api_, &SdkApi::userlex_load, 11)(handle_, asBytes(marked)) >= 0)
    return {};
  tavro_sdk::Error error = lastError(api_);
  // Bad lines: the good ones are loaded, and the caller reports the text.
  if (error.code == kFormatError)
    return error.text;
  throw error;
}

// Slot 6's result is returned as it is, and nothing is thrown here.
int EngineVoice::unload() { return slot(api_, &SdkApi::voice_unload, 6)(handle_); }

EngineSession::EngineSession(EngineVoice &voice, const char16_t *document) : api_(voice.api()) {
  // The text is char16_t in this process's byte order and carries no byte
  // order mark; a bare "UTF-16" would be read big-endian.
  voice.setParameter("text_encoding", std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE");
  // The document is handed over as bytes, so it must be char16_t text in the encoding set just
  // above.
  handle_ = slot(api_, &SdkApi::session_create, 15)(voice.handle(), reinterpret_cast<const char *>(document),
                                                    -1.0f);
  if (handle_ == nullptr)
    throwLastError(api_);
}

AudioChunk *EngineSession::synthChunk(int sampleCount) {
  AudioChunk *chunk = slot(api_, &SdkApi::synth_chunk, 18)(handle_, sampleCount);
  // A null chunk is an error only when the SDK's error code is nonzero; otherwise null is returned
  // to the caller.
  if (chunk == nullptr && slot(api_, &SdkApi::last_error_code, 3)() != 0)
    throwLastError(api_);
  return chunk;
}

void EngineSession::freeChunk(AudioChunk *chunk) { slot(api_, &SdkApi::chunk_free, 19)(chunk); }

int EngineSession::skip(int sentences) {
  int moved = slot(api_, &SdkApi::session_skip, 20)(handle_, sentences);
  // In the same way, a zero move with error code 0 is returned as 0.
  if (moved == 0 && slot(api_, &SdkApi::last_error_code, 3)() != 0)
    throwLastError(api_);
  return moved;
}

bool EngineSession::nextMessage(EngineMessage &message) {
  int code =
      slot(api_, &SdkApi::session_next_message, 21)(handle_, &message.position, &message.line, &message.text);
  // Code 0 means no message and leaves message.code as it was; the other fields are written by the
  // SDK through their addresses.
  if (code == 0)
    return false;
  message.code = code;
  return true;
}

int EngineSession::release() {
  int result = slot(api_, &SdkApi::session_free, 16)(handle_);
  // handle_ is cleared whatever the SDK returns, and the result is passed back unchecked.
  handle_ = nullptr;
  return result;
}
