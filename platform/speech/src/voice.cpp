// The voice object: a token's engine created through the component layer.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/platform/append_file.h"
#include "tavro/platform/file.h"
#include "tavro/platform/text.h"
#include "tavro/speech/host.h"

namespace speech {

using namespace platform;

namespace {

// The event log's reports made while the object lives. An engine tells why
// it cannot load a voice only there, so TAVRO_EVENTLOG names a file of the
// object's own meanwhile (in a new 0700 folder); when the object goes, the
// variable is as it was and the reports are appended to the file it names,
// if any. Syslog gets every report as ever.
class ReportCapture {
public:
  ReportCapture() {
    if (const char *before = std::getenv("TAVRO_EVENTLOG"); before != nullptr) {
      hadBefore_ = true;
      before_ = before;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tavro-reports-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return;
    folder_ = pattern;
    ::setenv("TAVRO_EVENTLOG", (folder_ + "/reports").c_str(), 1);
  }
  ~ReportCapture() {
    if (folder_.empty())
      return;
    if (hadBefore_)
      ::setenv("TAVRO_EVENTLOG", before_.c_str(), 1);
    else
      ::unsetenv("TAVRO_EVENTLOG");
    std::string reports = captured();
    if (!before_.empty() && !reports.empty())
      append_to_file(before_.c_str(), reports.data(), reports.size());
    ::unlink((folder_ + "/reports").c_str());
    ::rmdir(folder_.c_str());
  }
  ReportCapture(const ReportCapture &) = delete;
  ReportCapture &operator=(const ReportCapture &) = delete;

  // The texts of the reports so far, each report's strings after its
  // reporter joined with ": ", the reports with "; ".
  std::string reasons() const {
    std::string out;
    std::string reports = captured();
    std::size_t at = 0;
    while (at < reports.size()) {
      std::size_t end = reports.find('\n', at);
      if (end == std::string::npos)
        end = reports.size();
      // source, type, id, reporter, then the report's own strings
      std::vector<std::string> fields = splitFields(std::string_view(reports).substr(at, end - at));
      std::string text;
      for (std::size_t i = 4; i < fields.size(); ++i)
        text += (text.empty() ? "" : ": ") + fields[i];
      if (!text.empty())
        out += (out.empty() ? "" : "; ") + text;
      at = end + 1;
    }
    return out;
  }

private:
  std::string captured() const {
    std::string reports;
    if (folder_.empty() || !file_read_regular((folder_ + "/reports").c_str(), reports))
      return {};
    return reports;
  }

  // A report line's fields, tab-separated, with \t, \n and \\ undone.
  static std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\t') {
        fields.emplace_back();
      } else if (c == '\\' && i + 1 < line.size()) {
        char next = line[++i];
        fields.back().push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
      } else {
        fields.back().push_back(c);
      }
    }
    return fields;
  }

  bool hadBefore_ = false;
  std::string before_;
  std::string folder_;
};

} // namespace

Voice::~Voice() { drop(); }

void Voice::drop() {
  if (engine_ != nullptr)
    engine_->Release();
  engine_ = nullptr;
  if (token_ != nullptr)
    token_->Release();
  token_ = nullptr;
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
    ISpTTSEngine *engine = nullptr;
    hr = com_create_instance(clsid, nullptr, IID_ISpTTSEngine, reinterpret_cast<void **>(&engine));
    if (FAILED(hr)) {
      lastError_ = "the voice's engine cannot be created";
      return hr;
    }
    ISpObjectWithToken *withToken = nullptr;
    std::string reasons;
    hr = engine->QueryInterface(IID_ISpObjectWithToken, reinterpret_cast<void **>(&withToken));
    if (SUCCEEDED(hr)) {
      ReportCapture reports;
      hr = withToken->SetObjectToken(token);
      withToken->Release();
      if (FAILED(hr))
        reasons = reports.reasons();
    }
    WAVEFORMATEX *wf = nullptr;
    if (SUCCEEDED(hr))
      hr = engine->GetOutputFormat(nullptr, nullptr, &formatId_, &wf);
    if (FAILED(hr)) {
      lastError_ = "the voice's engine cannot load the voice";
      if (!reasons.empty())
        lastError_ += ": " + reasons;
      engine->Release();
      return hr;
    }
    format_ = *wf;
    CoTaskMemFree(wf);
    engine_ = engine;
    token->AddRef();
    token_ = token;
    if (site_ != nullptr)
      site_->setSampleRate(format_.nSamplesPerSec);
    return S_OK;
  });
}

HRESULT Voice::GetVoice(ISpObjectToken **token) { return com_hand_out(token_, token); }

HRESULT Voice::Speak(const char16_t *text, std::uint32_t flags, std::uint32_t *streamNumber) {
  return com_guard([&]() -> HRESULT {
    if (streamNumber != nullptr)
      *streamNumber = 1;
    if (text == nullptr)
      return E_POINTER;
    if (engine_ == nullptr || site_ == nullptr) {
      lastError_ = "no voice or no output";
      return E_ABORT;
    }
    site_->setSampleRate(format_.nSamplesPerSec);
    std::u16string_view input(text);
    FragmentList fragments = (flags & SPF_PARSE_SSML) != 0 ? ssmlDocumentFragments(input, documentBase_)
                             : (flags & SPF_IS_XML) != 0   ? cutTags(input)
                                                           : plainTextFragments(input);
    if (fragments.size() == 0)
      return S_OK;
    HRESULT hr = engine_->Speak(flags, formatId_, &format_, fragments.first(), site_);
    if (FAILED(hr))
      lastError_ = "speaking failed";
    return hr;
  });
}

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
