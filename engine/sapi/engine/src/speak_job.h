// One Speak call's synthesis: a session over the generated document pulled
// in chunks of 100 ms, the site's abort, skip, rate and volume requests
// applied between chunks, audio and events written to the site, and the
// SDK's diagnostics and failures reported as private events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fragment_ssml.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/speech/sapi.h"

// The site of one call and the audio bytes it accepted: the stream offset
// of every event.
class SiteWriter {
public:
  explicit SiteWriter(speech::ISpTTSEngineSite *site) : site_(site) {}
  // Writes n samples; the bytes the site reports written count whatever
  // the status.
  platform::HRESULT write(const std::int16_t *samples, std::uint32_t n);
  // Sends one event at the current audio offset.
  platform::HRESULT send(std::uint16_t id, std::uint16_t lParamType, std::uint64_t wParam,
                         std::int64_t lParam);
  speech::ISpTTSEngineSite *site() const { return site_; }
  std::uint64_t bytesWritten() const { return written_; }

private:
  speech::ISpTTSEngineSite *site_;
  std::uint64_t written_ = 0;
};

// The viseme of a phone code; 0 for an unknown code or none.
int visemeOf(const char *phone);

class SpeakJob {
public:
  SpeakJob(EngineVoice &voice, int sampleRate, const char *reporter, const FragmentSsmlBuilder &builder,
           SiteWriter &site);
  ~SpeakJob();

  enum class Result { kNotStarted, kFailed, kDone };
  // Starts the session and pulls it to the end, an abort, a stop or a
  // failure; every failure has been reported when it returns.
  Result run();

private:
  bool start();
  bool pollActions();
  void applyRate();
  void applyVolume();
  bool writeChunk(const AudioChunk &chunk);
  void reportMessages();
  void reportFailure(const tavro_sdk::Error &error);
  platform::HRESULT reportError(int code, const std::string &text);
  platform::HRESULT reportWarning(std::uint64_t sourceOffset, const std::u16string &text);
  void freeSession();

  EngineVoice &voice_;
  int sampleRate_;
  std::string reporter_;
  const FragmentSsmlBuilder &builder_;
  SiteWriter &site_;
  std::unique_ptr<EngineSession> session_;
  bool baseSet_ = false; // the voice holds the document's base URI
};
