// The engine object a voice token's class creates: it binds the token's
// voice, keeps its lexicons and settings up to date, speaks fragment lists
// and answers the private lexicon commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/platform/com.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/sapi/voice_settings.h"
#include "tavro/speech/sapi.h"

constexpr platform::GUID CLSID_TavroTTSEngine = {
    0x5AAA2F9F, 0x5166, 0x3D12, {0xBC, 0xF3, 0x37, 0x6F, 0x0B, 0x50, 0xE4, 0xEE}};

// The engine's SdkApi table, filled once.
SdkApi *engineSdkApi();

// The process-wide time of the last settings change (seconds); the next
// Speak of every engine object refreshes when it is not earlier than its
// last refresh.
std::int64_t settingsChangeTime();
void setSettingsChangeTime(std::int64_t seconds);

// Writes the document (up to its NUL) as UTF-16LE with its byte-order mark
// to path: only an absolute path that file_open_outside opens for writing
// (a regular file or a new one made 0600, no symbolic link anywhere in the
// path, as root only root's file in root's folder); anything else is
// ignored.
void writeLastTextFile(const std::string &path, const std::u16string &document);

struct PlsEntry {
  std::string source;
  int id = -1;
  int errorCode = 0;
  std::string errorText;
};

// The voice an engine object loaded for its token.
class VoiceBinding {
public:
  // Loads the voice key's VoiceLib64 and VoiceData; tavro_sdk::Error when
  // they do not load.
  VoiceBinding(EngineInstance &instance, VoiceSettings *settings);
  ~VoiceBinding();
  VoiceBinding(const VoiceBinding &) = delete;
  VoiceBinding &operator=(const VoiceBinding &) = delete;

  // True when the loaded voice's name starts the voice word of the token's
  // display name.
  bool matchesToken() const;
  // Why it does not, in UTF-8: the display name as read and what it must
  // hold; "" when it matches.
  std::string tokenMismatch() const;

  void applySkipChars();
  bool addRule(const std::u16string &pattern, const std::u16string &replacement);
  void loadUserLexicon(const std::u16string &path);
  void syncGlobalPls();
  void loadPls(const std::string &source);
  void unloadAllPls();
  void applyNumericSettings();
  void applyBreakSettings();
  void applySettings();
  void reloadLexicons();

  EngineVoice &voice() { return voice_; }
  const std::string &voiceName() const { return voiceName_; }
  const std::vector<PlsEntry> &plsList() const { return pls_; }

private:
  VoiceSettings *settings_;
  std::string voiceName_;
  EngineVoice voice_;
  std::vector<PlsEntry> pls_;
};

// The voice and product parts of a token id ("...\PRODUCT PART VOICE"),
// and the token's Attributes\Name when display is given; false when the id
// cannot be read or has no blank.
bool tokenKeyNames(speech::ISpObjectToken *token, std::string &voicePart, std::string &productPart,
                   std::u16string *display);

class TavroTTSEngine final
    : public platform::ComObject<speech::ISpTTSEngine, speech::ISpObjectWithToken, speech::ISpTokenUI> {
public:
  // perUser: the object's class asked for per-user registry mode, so its
  // voice keys are read under HKEY_CURRENT_USER.
  TavroTTSEngine(platform::ComModule &module, platform::IUnknown *outer, bool perUser = false);
  ~TavroTTSEngine() override;

  // ISpTTSEngine. With SPF_PARSE_SSML in flags, the fragments hold an SSML
  // document to be read whole; otherwise they become one.
  platform::HRESULT Speak(std::uint32_t flags, const platform::GUID &formatId,
                          const speech::WAVEFORMATEX *waveFormat, const speech::SPVTEXTFRAG *fragments,
                          speech::ISpTTSEngineSite *site) override;
  platform::HRESULT GetOutputFormat(const platform::GUID *targetFormatId,
                                    const speech::WAVEFORMATEX *targetWaveFormat, platform::GUID *formatId,
                                    speech::WAVEFORMATEX **waveFormat) override;
  // ISpObjectWithToken
  platform::HRESULT SetObjectToken(speech::ISpObjectToken *token) override;
  platform::HRESULT GetObjectToken(speech::ISpObjectToken **token) override;
  // ISpTokenUI
  platform::HRESULT IsUISupported(const char16_t *type, void *extraData, std::uint32_t extraSize,
                                  platform::IUnknown *object, std::int32_t *supported) override;
  platform::HRESULT DisplayUI(void *parentWindow, const char16_t *title, const char16_t *type,
                              void *extraData, std::uint32_t extraSize, speech::ISpObjectToken *token,
                              platform::IUnknown *object) override;

  platform::HRESULT LoadFromToken(speech::ISpObjectToken *token);
  void RefreshLexicons();
  void RefreshSettings();
  void releaseVoice();

  VoiceBinding *voice() { return voice_.get(); }
  EngineInstance *instance() { return instance_.get(); }
  VoiceSettings &settings() { return settings_; }
  const std::string &engineName() const { return engineName_; }

  static platform::HRESULT create(platform::ComModule &module, platform::IUnknown *outer,
                                  const platform::GUID &iid, void **out);
  static platform::HRESULT createPerUser(platform::ComModule &module, platform::IUnknown *outer,
                                         const platform::GUID &iid, void **out);

protected:
  void *interface_for(const platform::GUID &iid) noexcept override;

private:
  // Opens settings on the token's product and voice keys (per user when
  // the object's class asks so) and takes the engine name from them.
  bool openVoiceKeys(speech::ISpObjectToken *token, VoiceSettings &settings);
  void dumpDocument(const std::u16string &document);

  bool perUser_;
  std::string engineName_ = "TAVRO 2 Voice";
  platform::ComRef<speech::ISpObjectToken> token_;
  std::u16string tokenId_;
  std::unique_ptr<EngineInstance> instance_;
  std::unique_ptr<VoiceBinding> voice_;
  std::int64_t lastLexiconRefresh_ = 0;
  std::int64_t lastSettingsRefresh_ = 0;
  VoiceSettings settings_;
};
