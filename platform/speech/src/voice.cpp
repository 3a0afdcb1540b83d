// The voice object: a token's engine created through the component layer.
#include <string>
#include <utility>

#include "tavro/platform/eventlog.h"
#include "tavro/platform/text.h"
#include "tavro/speech/host.h"

namespace speech {

using namespace platform;

namespace {

// The event log's reports made on this thread while it lives: an engine
// tells why it cannot load a voice only there.
class ReportCapture {
public:
  // The constructor starts capturing. The destructor ends the capture only if end() was not
  // called, so leaving the scope early still stops it.
  ReportCapture() { event_capture_begin(); }
  ~ReportCapture() {
    if (!ended_)
      event_capture_end();
  }
  ReportCapture(const ReportCapture &) = delete;
  ReportCapture &operator=(const ReportCapture &) = delete;

  std::string end() {
    ended_ = true;
    return event_capture_end();
  }

private:
  bool ended_ = false;
};

} // namespace

Voice::~Voice() { drop(); }

void Voice::drop() {
  engine_.reset();
  token_.reset();
}

HRESULT Voice::QueryInterface(const GUID &iid, void **out) {
  if (out == nullptr)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ISpVoice) {
    *out = static_cast<ISpVoice *>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The current engine and token are dropped first, so a failed call leaves the voice with neither.
// The steps run in order: read the token's CLSID, create the engine, hand it the token, then ask
// for its output format. Event-log reports captured around creation and token loading are appended
// to lastError_.
HRESULT Voice::SetVoice(ISpObjectToken *token) {
  return com_guard([&]() -> HRESULT {
    if (token == nullptr)
      return E_INVALIDARG;
    drop();
    char16_t *text = nullptr;
    GUID clsid{};
    HRESULT hr = token->GetStringValue(u"CLSID", &text);
    bool parsed = SUCCEEDED(hr) && text != nullptr && guid_from_string(std::u16string_view(text), clsid);
    CoTaskMemFree(text);
    if (!parsed) {
      lastError_ = "the voice token has no engine class";
      return REGDB_E_CLASSNOTREG;
    }
    ComRef<ISpTTSEngine> engine;
    ReportCapture creating;
    hr = com_create_instance(clsid, nullptr, IID_ISpTTSEngine, engine.put_void());
    std::string refusal = creating.end();
    if (FAILED(hr)) {
      lastError_ = "the voice's engine cannot be created";
      if (!refusal.empty())
        lastError_ += ": " + refusal;
      return hr;
    }
    ComRef<ISpObjectWithToken> withToken;
    std::string reasons;
    hr = engine->QueryInterface(IID_ISpObjectWithToken, withToken.put_void());
    // An engine without ISpObjectWithToken leaves hr failed, so the call ends with the cannot-load
    // message.
    if (SUCCEEDED(hr)) {
      ReportCapture reports;
      hr = withToken->SetObjectToken(token);
      withToken.reset();
      reasons = reports.end();
    }
    WAVEFORMATEX *wf = nullptr;
    if (SUCCEEDED(hr))
      hr = engine->GetOutputFormat(nullptr, nullptr, &formatId_, &wf);
    if (FAILED(hr)) {
      lastError_ = "the voice's engine cannot load the voice";
      if (!reasons.empty())
        lastError_ += ": " + reasons;
      return hr;
    }
    format_ = *wf;
    CoTaskMemFree(wf);
    engine_ = std::move(engine);
    token_ = ComRef<ISpObjectToken>(token);
    // The site's clock uses the engine's sample rate, which sets when schedule entries fire.
    if (site_ != nullptr)
      site_->setSampleRate(format_.nSamplesPerSec);
    return S_OK;
  });
}

HRESULT Voice::GetVoice(ISpObjectToken **token) { return com_hand_out(token_.get(), token); }

HRESULT Voice::Speak(const char16_t *text, std::uint32_t flags, std::uint32_t *streamNumber) {
  return com_guard([&]() -> HRESULT {
    if (streamNumber != nullptr)
      *streamNumber = 1;
    if (text == nullptr)
      return E_POINTER;
    if (!engine_ || site_ == nullptr) {
      lastError_ = "no voice or no output";
      return E_ABORT;
    }
    site_->setSampleRate(format_.nSamplesPerSec);
    std::u16string_view input(text);
    // SSML takes precedence over the XML flag; without either flag the text is plain.
    FragmentList fragments = (flags & SPF_PARSE_SSML) != 0 ? ssmlDocumentFragments(input, documentBase_)
                             : (flags & SPF_IS_XML) != 0   ? cutTags(input)
                                                           : plainTextFragments(input);
    // Input that yields no fragments succeeds without calling the engine.
    if (fragments.size() == 0)
      return S_OK;
    HRESULT hr = engine_->Speak(flags, formatId_, &format_, fragments.first(), site_);
    if (FAILED(hr))
      lastError_ = "speaking failed";
    return hr;
  });
}

// An in-range rate with no site is accepted but goes nowhere; SetVolume behaves the same way.
HRESULT Voice::SetRate(std::int32_t rate) {
  if (rate < -10 || rate > 10)
    return E_INVALIDARG;
  if (site_ != nullptr)
    site_->requestRate(rate);
  return S_OK;
}

HRESULT Voice::SetVolume(std::uint16_t volume) {
  if (volume > 100)
    return E_INVALIDARG;
  if (site_ != nullptr)
    site_->requestVolume(volume);
  return S_OK;
}

} // namespace speech
