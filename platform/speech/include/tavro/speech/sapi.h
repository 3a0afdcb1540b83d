// The speech API's engine side, as our engine implements and calls it: text
// fragments and their states, the engine site (actions, rate, volume, skip,
// audio and events), event records, wave formats, object tokens and their
// data keys, and the interfaces of an engine object and of a voice.
#pragma once

#include <cstdint>

#include "tavro/platform/com.h"

namespace speech {

using platform::GUID;
using platform::HRESULT;
using platform::IUnknown;

// Text states' actions.
enum SPVACTIONS : std::int32_t {
  SPVA_Speak = 0,
  SPVA_Silence = 1,
  SPVA_Pronounce = 2,
  SPVA_Bookmark = 3,
  SPVA_SpellOut = 4,
  SPVA_Section = 5,
  SPVA_ParseUnknownTag = 6,
};

// Parts of speech.
enum SPPARTOFSPEECH : std::int32_t {
  SPPS_NotOverriden = -1,
  SPPS_Unknown = 0,
  SPPS_Noun = 0x1000,
  SPPS_Verb = 0x2000,
  SPPS_Modifier = 0x3000,
  SPPS_Function = 0x4000,
  SPPS_Interjection = 0x5000,
};

using SPPHONEID = std::uint16_t;

struct SPVPITCH {
  std::int32_t MiddleAdj;
  std::int32_t RangeAdj;
};

struct SPVCONTEXT {
  const char16_t *pCategory;
  const char16_t *pBefore;
  const char16_t *pAfter;
};

struct SPVSTATE {
  SPVACTIONS eAction;
  std::uint16_t LangID;
  std::uint16_t wReserved;
  std::int32_t EmphAdj;
  std::int32_t RateAdj;
  std::uint32_t Volume;
  SPVPITCH PitchAdj;
  std::uint32_t SilenceMSecs;
  SPPHONEID *pPhoneIds; // zero-terminated
  SPPARTOFSPEECH ePartOfSpeech;
  SPVCONTEXT Context;
};

struct SPVTEXTFRAG {
  SPVTEXTFRAG *pNext;
  SPVSTATE State;
  const char16_t *pTextStart; // not terminated
  std::uint32_t ulTextLen;    // UTF-16 units
  std::uint32_t ulTextSrcOffset;
};

// Actions an engine polls from its site.
enum : std::uint32_t { SPVES_ABORT = 1, SPVES_SKIP = 2, SPVES_RATE = 4, SPVES_VOLUME = 8 };
enum SPVSKIPTYPE : std::int32_t { SPVST_SENTENCE = 1 };

// Event ids and lParam types.
enum : std::uint16_t {
  SPEI_TTS_BOOKMARK = 4,
  SPEI_WORD_BOUNDARY = 5,
  SPEI_SENTENCE_BOUNDARY = 7,
  SPEI_VISEME = 8,
  SPEI_TTS_PRIVATE = 15,
};
enum : std::uint16_t { SPET_LPARAM_IS_UNDEFINED = 0, SPET_LPARAM_IS_STRING = 4 };

// One event: its id and lParam type, the stream number, the audio byte it
// belongs to and its two parameters. A string lParam is a CoTaskMemAlloc
// block handed over with the event.
struct SPEVENT {
  std::uint16_t eEventId;
  std::uint16_t elParamType;
  std::uint32_t ulStreamNum;
  std::uint64_t ullAudioStreamOffset;
  std::uint64_t wParam;
  std::int64_t lParam;
};

// The status a site's Write gives once its audio output has stopped.
constexpr HRESULT SP_AUDIO_STOPPED = 0x00045065;

struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// Output format ids: text output (engines write nothing) and wave formats.
constexpr GUID SPDFID_Text = {0x7CEEF9F9, 0x3D13, 0x11D2, {0x9E, 0xE7, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
constexpr GUID SPDFID_WaveFormatEx = {
    0x6D1F9C0E, 0x52A8, 0x4C37, {0x8B, 0x0A, 0x5E, 0x6E, 0x3F, 0x27, 0x91, 0x40}};

// 16-bit mono PCM stream formats by sample rate.
enum SPSTREAMFORMAT : std::int32_t {
  SPSF_8kHz16BitMono = 6,
  SPSF_11kHz16BitMono = 10,
  SPSF_12kHz16BitMono = 14,
  SPSF_16kHz16BitMono = 18,
  SPSF_22kHz16BitMono = 22,
  SPSF_24kHz16BitMono = 26,
  SPSF_32kHz16BitMono = 30,
  SPSF_44kHz16BitMono = 34,
  SPSF_48kHz16BitMono = 38,
};

// The wave format of a 16-bit mono stream format in a CoTaskMemAlloc block
// and its format id; E_INVALIDARG for any other value.
HRESULT SpConvertStreamFormatEnum(SPSTREAMFORMAT format, GUID *formatId, WAVEFORMATEX **waveFormat);

constexpr GUID IID_ISpDataKey = {
    0x3B7E2C41, 0x9A0D, 0x4E6B, {0xA1, 0x53, 0x2C, 0x7F, 0x90, 0x1D, 0x6E, 0x84}};
constexpr GUID IID_ISpObjectToken = {
    0x3B7E2C42, 0x9A0D, 0x4E6B, {0xA1, 0x53, 0x2C, 0x7F, 0x90, 0x1D, 0x6E, 0x84}};
constexpr GUID IID_ISpEventSink = {
    0x3B7E2C43, 0x9A0D, 0x4E6B, {0xA1, 0x53, 0x2C, 0x7F, 0x90, 0x1D, 0x6E, 0x84}};
constexpr GUID IID_ISpTTSEngineSite = {
    0x3B7E2C44, 0x9A0D, 0x4E6B, {0xA1, 0x53, 0x2C, 0x7F, 0x90, 0x1D, 0x6E, 0x84}};
constexpr GUID IID_ISpTTSEngine = {
    0xA74D7C8E, 0x4CC5, 0x4F2F, {0xA6, 0xEB, 0x80, 0x4D, 0xEE, 0x18, 0x50, 0x0E}};
constexpr GUID IID_ISpObjectWithToken = {
    0x5B559F40, 0xE952, 0x11D2, {0xBB, 0x91, 0x00, 0xC0, 0x4F, 0x8E, 0xE6, 0xC0}};
constexpr GUID IID_ISpTokenUI = {
    0xF8E690F0, 0x39CB, 0x4843, {0xB8, 0xD7, 0xC8, 0x46, 0x96, 0xE1, 0x11, 0x9D}};
constexpr GUID IID_ISpVoice = {0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};

// A key of a token's data: texts and sub-keys.
class ISpDataKey : public IUnknown {
public:
  // The REG_SZ value name (empty: the default) in a CoTaskMemAlloc block.
  virtual HRESULT GetStringValue(const char16_t *name, char16_t **value) = 0;
  virtual HRESULT OpenKey(const char16_t *subKey, ISpDataKey **key) = 0;

protected:
  ~ISpDataKey() = default;
};

class ISpObjectToken : public ISpDataKey {
public:
  // The token's id, its registry path, in a CoTaskMemAlloc block.
  virtual HRESULT GetId(char16_t **id) = 0;

protected:
  ~ISpObjectToken() = default;
};

class ISpEventSink : public IUnknown {
public:
  virtual HRESULT AddEvents(const SPEVENT *events, std::uint32_t count) = 0;
  virtual HRESULT GetEventInterest(std::uint64_t *interest) = 0;

protected:
  ~ISpEventSink() = default;
};

class ISpTTSEngineSite : public ISpEventSink {
public:
  virtual std::uint32_t GetActions() = 0;
  virtual HRESULT Write(const void *data, std::uint32_t bytes, std::uint32_t *written) = 0;
  virtual HRESULT GetRate(std::int32_t *rate) = 0;
  virtual HRESULT GetVolume(std::uint16_t *volume) = 0;
  virtual HRESULT GetSkipInfo(SPVSKIPTYPE *type, std::int32_t *count) = 0;
  virtual HRESULT CompleteSkip(std::int32_t skipped) = 0;

protected:
  ~ISpTTSEngineSite() = default;
};

class ISpTTSEngine : public IUnknown {
public:
  virtual HRESULT Speak(std::uint32_t flags, const GUID &formatId, const WAVEFORMATEX *waveFormat,
                        const SPVTEXTFRAG *fragments, ISpTTSEngineSite *site) = 0;
  virtual HRESULT GetOutputFormat(const GUID *targetFormatId, const WAVEFORMATEX *targetWaveFormat,
                                  GUID *formatId, WAVEFORMATEX **waveFormat) = 0;

protected:
  ~ISpTTSEngine() = default;
};

class ISpObjectWithToken : public IUnknown {
public:
  virtual HRESULT SetObjectToken(ISpObjectToken *token) = 0;
  virtual HRESULT GetObjectToken(ISpObjectToken **token) = 0;

protected:
  ~ISpObjectWithToken() = default;
};

class ISpTokenUI : public IUnknown {
public:
  virtual HRESULT IsUISupported(const char16_t *type, void *extraData, std::uint32_t extraSize,
                                IUnknown *object, std::int32_t *supported) = 0;
  virtual HRESULT DisplayUI(void *parentWindow, const char16_t *title, const char16_t *type, void *extraData,
                            std::uint32_t extraSize, ISpObjectToken *token, IUnknown *object) = 0;

protected:
  ~ISpTokenUI() = default;
};

// Speak flags of a voice. SPF_PARSE_SSML: the text is an SSML document,
// which the voice hands its engine whole, with the same flag: the document
// as the first fragment and, when it has a location, a section fragment
// whose text is its URI (the base of the document's relative URIs).
enum : std::uint32_t { SPF_DEFAULT = 0, SPF_IS_XML = 8, SPF_IS_NOT_XML = 16, SPF_PARSE_SSML = 128 };

// The voice a client speaks through: it owns the engine of its token.
class ISpVoice : public IUnknown {
public:
  virtual HRESULT SetVoice(ISpObjectToken *token) = 0;
  virtual HRESULT GetVoice(ISpObjectToken **token) = 0;
  virtual HRESULT Speak(const char16_t *text, std::uint32_t flags, std::uint32_t *streamNumber) = 0;
  virtual HRESULT SetRate(std::int32_t rate) = 0;
  virtual HRESULT SetVolume(std::uint16_t volume) = 0;

protected:
  ~ISpVoice() = default;
};

} // namespace speech
