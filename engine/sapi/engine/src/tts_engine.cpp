// The engine object: token road, voice binding, lexicon and settings
// refresh, output format and Speak.
#include "tts_engine.h"

#include <atomic>
#include <ctime>

#include "dialogs_library.h"
#include "fragment_ssml.h"
#include "lexicon_commands.h"
#include "speak_job.h"
#include "tavro/platform/eventlog.h"
#include "tavro/platform/file.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/code_paths.h"
#include "tavro/sapi/event_log.h"
#include "tavro/sapi/text_conversions.h"
#include "tavro/sapi/voice_values.h"

using namespace speech;
using platform::E_ABORT;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::GUID;
using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace {

// The engine's voice, loaded through the client voice's token when the
// engine object has none yet.
void ensureEngineVoice(TavroTTSEngine &engine, platform::IUnknown *client) {
  // An engine object that already holds a voice keeps it, and with no client object there is
  // nothing to ask for a token.
  if (engine.voice() != nullptr || client == nullptr)
    return;
  platform::ComRef<speech::ISpVoice> voice;
  // Any failure along this chain leaves the engine without a voice and is not reported here.
  if (platform::FAILED(client->QueryInterface(speech::IID_ISpVoice, voice.put_void())) || !voice)
    return;
  platform::ComRef<speech::ISpObjectToken> token;
  // The HRESULT of LoadFromToken is dropped: on failure the engine simply stays without a voice,
  // and the caller sees that through instance().
  if (platform::SUCCEEDED(voice->GetVoice(token.put())) && token)
    engine.LoadFromToken(token.get());
}

// Seconds since the epoch of the last settings change, shared by every engine object in the
// process; each compares it with its own last refresh time before a Speak. It is atomic because
// DisplayUI stores it on one call while another object's Speak may load it.
std::atomic<std::int64_t> gSettingsChangeTime{0};

// Whole seconds only, so a change and a refresh in the same second compare equal.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Runs a method's body; anything it throws is reported to the event log as
// an internal error and becomes E_FAIL (E_OUTOFMEMORY for memory).
template <class Body> HRESULT guarded(const std::string &reporter, Body &&body) noexcept {
  try {
    // A body that does not throw gives its own HRESULT unchanged.
    return body();
  } catch (const std::bad_alloc &) {
    return platform::E_OUTOFMEMORY;
  } catch (const std::exception &e) {
    reportSdkError(reporter.c_str(), kSdkInternalError, e.what());
  } catch (...) {
    reportSdkError(reporter.c_str(), kSdkInternalError, "unexpected exception");
  }
  // Reached only from the two handlers that reported the exception.
  return E_FAIL;
}

// Display names of one product line carry the voice word fifth, after this
// word in third place ("Tavro 2 Studio Voice Brena").
constexpr char16_t kFifthWordProduct[] = u"Studio";

// Bit n of the SkipChars value selects entry n, so the order here is the meaning of stored
// settings. Each entry, in regular-expression form, matches a run of one or more of its
// characters, so one rule with an empty replacement removes the whole run.
constexpr const char16_t *kSkipPatterns[] = {
    u"\"+", u"-+", u"[()\\[\\]]+", u"[{}]+", u"~+", u"['`]+", u"[<>]+", u"[\\\\/]+",
};

// Each name is both the registry value read and the voice parameter set, with voiceDwordDefault as
// the default when the value is absent.
constexpr const char *kNumericSettings[] = {"max_sentence_length", "max_word_length", "sentence_break",
                                            "paragraph_break",     "quality",         "responsiveness"};

// One pause setting: the radio value picks normal (1), longer (2) or the custom value read from
// the custom entry (3), in milliseconds.
struct BreakSetting {
  const char16_t *radio;
  const char *custom;
  const char *parameter;
  std::uint32_t normal;
  std::uint32_t longer;
  std::uint32_t customDefault;
};
// With SentenceBreakRadio 3 and no SentenceBreakMs value, the sentence break is 450; any radio
// value other than 2 or 3 gives the normal value.
constexpr BreakSetting kBreakSettings[] = {
    {u"SentenceBreakRadio", "SentenceBreakMs", "sentence_break", 450, 650, 450},
    {u"ParagraphBreakRadio", "ParagraphBreakMs", "paragraph_break", 700, 1000, 700},
};

// Only the six ASCII blanks count, so a no-break space stays inside a word.
bool isWhite(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C;
}

// Splits on runs of blanks: "Tavro  2 Studio" gives three words, and an empty or all-blank text
// gives none.
std::vector<std::u16string> words(const std::u16string &text) {
  std::vector<std::u16string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isWhite(text[i]))
      ++i;
    std::size_t s = i;
    while (i < text.size() && !isWhite(text[i]))
      ++i;
    if (i > s)
      out.push_back(text.substr(s, i - s));
  }
  return out;
}

// Takes ownership of the task-memory block and always frees it; the copy stops at the first NUL,
// and a null block gives an empty string.
std::u16string takeTaskString(char16_t *block) {
  std::u16string s = block != nullptr ? std::u16string(block) : std::u16string();
  platform::CoTaskMemFree(block);
  return s;
}

struct RateFormat {
  int rate;
  SPSTREAMFORMAT format;
};
// Rates with a 16-bit mono stream format of their own; any other rate gets a hand-built wave
// format in GetOutputFormat.
constexpr RateFormat kRateFormats[] = {
    {8000, SPSF_8kHz16BitMono},   {11025, SPSF_11kHz16BitMono}, {12000, SPSF_12kHz16BitMono},
    {16000, SPSF_16kHz16BitMono}, {22050, SPSF_22kHz16BitMono}, {24000, SPSF_24kHz16BitMono},
    {32000, SPSF_32kHz16BitMono}, {44100, SPSF_44kHz16BitMono}, {48000, SPSF_48kHz16BitMono},
};

} // namespace

// The function-local statics are initialised once, on the first call, and C++ makes that
// initialisation thread-safe; every later call returns the same pointer sdk_api_fill gave.
SdkApi *engineSdkApi() {
  static SdkApi api{};
  static SdkApi *filled = sdk_api_fill(&api);
  return filled;
}

std::int64_t settingsChangeTime() { return gSettingsChangeTime.load(); }
// Called with now() after a dialog closes; stored as whole seconds.
void setSettingsChangeTime(std::int64_t seconds) { gSettingsChangeTime.store(seconds); }

// Writes the document to the voice's "LastTextFile": only an absolute path,
// opened as an outside file (see file_open_outside: created 0600, no link
// anywhere in the path followed, no pipe waited on, and as root only root's
// own file in root's own folder), so a registry value cannot make the
// engine hang or clobber another file.
void writeLastTextFile(const std::string &path, const std::u16string &document) {
  // A relative path is refused, so no file is written relative to the host's working folder.
  if (path.empty() || path[0] != '/')
    return;
  // kCreateAlways makes each Speak replace the previous dump rather than append to it.
  platform::File *f = platform::file_open_outside(path.c_str(), platform::kFileWrite,
                                                  platform::FileCreation::kCreateAlways, 0600);
  if (f == nullptr)
    return;
  std::string bytes;
  bytes.reserve(document.size() * 2);
  // UTF-16 little-endian with no byte-order mark, ending at the first NUL: 'A' (0x0041) is written
  // as the bytes 0x41, 0x00.
  for (char16_t c : document) {
    if (c == 0)
      break;
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  platform::file_write(f, bytes.data(), bytes.size());
  platform::file_close(f);
}

// --- token names ------------------------------------------------------------

bool tokenKeyNames(ISpObjectToken *token, std::string &voicePart, std::string &productPart,
                   std::u16string *display) {
  char16_t *idBlock = nullptr;
  // False when the token is null, has no id, or its id does not name a voice key (voiceKeyNames).
  if (token == nullptr || platform::FAILED(token->GetId(&idBlock)) || idBlock == nullptr)
    return false;
  std::u16string id = takeTaskString(idBlock);
  if (!voiceKeyNames(id, voicePart, productPart))
    return false;
  // When the token has no Attributes key or no Name value, *display keeps whatever the caller put
  // there.
  if (display != nullptr) {
    platform::ComRef<ISpDataKey> attributes;
    if (platform::SUCCEEDED(token->OpenKey(u"Attributes", attributes.put())) && attributes) {
      char16_t *name = nullptr;
      if (platform::SUCCEEDED(attributes->GetStringValue(u"Name", &name)) && name != nullptr)
        *display = takeTaskString(name);
    }
  }
  return true;
}

// --- the voice binding ------------------------------------------------------

// The library is loaded from the descriptor that was checked: the temporary
// holder lives until the voice is loaded.
VoiceBinding::VoiceBinding(EngineInstance &instance, VoiceSettings *settings)
    : settings_(settings), voiceName_(settings->voiceName),
      voice_(instance, TrustedVoiceLibrary(voiceLibraryPath(*settings)).loadPath(),
             settings->readStringA("VoiceData").c_str()) {}

// The PLS records go first, without unloadPls calls, and the voice is unloaded after them.
VoiceBinding::~VoiceBinding() {
  pls_.clear();
  voice_.unload();
}

bool VoiceBinding::matchesToken() const { return tokenMismatch().empty(); }

// Empty when the voice's name begins the third display word, or the fifth after a third word
// beginning "Studio". With "Tavro 2 Studio Voice Brena" and a voice named "Brena", w[2] is
// "Studio" and w[4] is "Brena", so the result is empty. Fewer than three words keep the general
// wording of the message.
std::string VoiceBinding::tokenMismatch() const {
  std::vector<std::u16string> w = words(settings_->displayName);
  const char *libName = voice_.name();
  std::u16string name = wideFromUtf8(libName != nullptr ? libName : "");
  const char *needs = "needs three or more words, the third beginning with";
  if (w.size() >= 3) {
    bool fifth = platform::starts_with_nocase(w[2], kFifthWordProduct) && w.size() >= 5;
    if ((fifth && platform::starts_with_nocase(w[4], name)) || platform::starts_with_nocase(w[2], name))
      return {};
    // After the product word in third place, the voice's word is the fifth.
    needs = fifth ? "needs its fifth word to begin with" : "needs its third word to begin with";
  }
  return "its display name \"" + platform::utf16_to_utf8(settings_->displayName) + "\" " + needs +
         " the voice's name \"" + platform::utf16_to_utf8(name) + "\"";
}

// A rule the voice refuses is reported under the voice's name; the false result lets a caller go
// on with other rules.
bool VoiceBinding::addRule(const std::u16string &pattern, const std::u16string &replacement) {
  try {
    voice_.addRule({pattern, replacement});
    return true;
  } catch (const tavro_sdk::Error &error) {
    reportSdkError(voiceName_.c_str(), error);
    return false;
  }
}

void VoiceBinding::applySkipChars() {
  // Only the low eight bits are read: SkipChars 0x05 adds the rules for double quotes (bit 0) and
  // for parentheses and square brackets (bit 2).
  std::uint32_t bits = settings_->readDword("SkipChars", 0);
  for (int bit = 0; bit < 8; ++bit)
    if ((bits >> bit) & 1)
      addRule(kSkipPatterns[bit], u"");
}

void VoiceBinding::loadUserLexicon(const std::u16string &path) {
  // An empty path means no user lexicon is configured; a non-empty text from loadLexicon is a
  // format report, not a failure.
  if (path.empty())
    return;
  try {
    std::string text = voice_.loadLexicon(path);
    if (!text.empty())
      reportLexiconFormat(voiceName_.c_str(), path, text);
  } catch (const tavro_sdk::Error &error) {
    reportLexiconLoad(voiceName_.c_str(), path, error);
  }
}

void VoiceBinding::syncGlobalPls() {
  std::vector<std::string> list = settings_->readGlobalPls();
  // The lists are compared in order, so the same sources in another order count as a change and
  // every PLS is unloaded and loaded again. A source that failed stays as a record with id -1, so
  // an unchanged list does not retry it.
  if (list.size() == pls_.size()) {
    bool same = true;
    for (std::size_t i = 0; i < list.size() && same; ++i)
      same = list[i] == pls_[i].source;
    if (same)
      return;
  }
  unloadAllPls();
  for (const std::string &source : list)
    loadPls(source);
}

void VoiceBinding::loadPls(const std::string &source) {
  try {
    int id = voice_.loadPls(source.c_str());
    // A loaded source keeps the id the voice gave, needed later by unloadPls.
    pls_.push_back({source, id, 0, {}});
  } catch (const tavro_sdk::Error &error) {
    // A failed source keeps its error code and text next to it, with id -1 marking it as never
    // loaded.
    pls_.push_back({source, -1, error.code, error.text});
    reportLexiconLoad(voiceName_.c_str(), source.c_str(), error);
  }
}

void VoiceBinding::unloadAllPls() {
  // Entries go from the back; those with id -1 were never loaded and are only dropped.
  while (!pls_.empty()) {
    if (pls_.back().id >= 0)
      voice_.unloadPls(pls_.back().id);
    pls_.pop_back();
  }
}

void VoiceBinding::applyNumericSettings() {
  for (const char *name : kNumericSettings) {
    // Each parameter is set on its own: a refused value is reported and the others are still
    // applied.
    try {
      voice_.setParameter(name,
                          static_cast<std::int32_t>(settings_->readDword(name, voiceDwordDefault(name))));
    } catch (const tavro_sdk::Error &error) {
      reportSdkError(voiceName_.c_str(), error);
    }
  }
}

void VoiceBinding::applyBreakSettings() {
  for (const BreakSetting &row : kBreakSettings) {
    // A missing radio value reads as 1, the normal pause.
    std::uint32_t radio = settings_->readDword(row.radio, 1);
    std::uint32_t value = radio == 2   ? row.longer
                          : radio == 3 ? settings_->readDword(row.custom, row.customDefault)
                                       : row.normal;
    try {
      voice_.setParameter(row.parameter, static_cast<std::int32_t>(value));
    } catch (const tavro_sdk::Error &error) {
      reportSdkError(voiceName_.c_str(), error);
    }
  }
}

void VoiceBinding::applySettings() {
  applyNumericSettings();
  // sentence_break and paragraph_break are also in kNumericSettings; running this second means the
  // radio choice is what the voice keeps.
  applyBreakSettings();
}

void VoiceBinding::reloadLexicons() {
  // Everything is added again after clearLexicon: skip-character rules first, then the user
  // lexicon.
  voice_.clearLexicon();
  applySkipChars();
  std::u16string path;
  if (settings_->lexiconFilePath(path))
    loadUserLexicon(path);
}

// --- the engine object ------------------------------------------------------

TavroTTSEngine::TavroTTSEngine(platform::ComModule &module, platform::IUnknown *outer, bool perUser)
    : ComObject(module, outer), perUser_(perUser) {}

TavroTTSEngine::~TavroTTSEngine() {
  // The voice binding holds a pointer to settings_, so it is released before the settings close.
  releaseVoice();
  settings_.close();
}

HRESULT TavroTTSEngine::create(platform::ComModule &module, platform::IUnknown *outer, const GUID &iid,
                               void **out) {
  // The last argument is the perUser flag: false here, true in createPerUser.
  return platform::com_create_object<TavroTTSEngine>(module, outer, iid, out, false);
}

HRESULT TavroTTSEngine::createPerUser(platform::ComModule &module, platform::IUnknown *outer, const GUID &iid,
                                      void **out) {
  return platform::com_create_object<TavroTTSEngine>(module, outer, iid, out, true);
}

void *TavroTTSEngine::interface_for(const GUID &iid) noexcept {
  if (iid == IID_ISpTTSEngine)
    return static_cast<ISpTTSEngine *>(this);
  if (iid == IID_ISpObjectWithToken)
    return static_cast<ISpObjectWithToken *>(this);
  if (iid == IID_ISpTokenUI)
    return static_cast<ISpTokenUI *>(this);
  return nullptr;
}

void TavroTTSEngine::releaseVoice() {
  // The binding's voice was made on the instance, so it goes before the instance is released.
  voice_.reset();
  if (instance_ != nullptr)
    instance_->release();
  instance_.reset();
}

bool TavroTTSEngine::openVoiceKeys(ISpObjectToken *token, VoiceSettings &settings) {
  // The settings are closed first, so on any failure they stay closed.
  settings.close();
  std::string voicePart;
  std::string productPart;
  // Seeded with the current display name, which stays when the token has no Name attribute.
  std::u16string display = settings.displayName;
  if (!tokenKeyNames(token, voicePart, productPart, &display))
    return false;
  settings.open(productKeyPath(productPart).c_str(), voicePart.c_str(), productPart.c_str(), display.c_str());
  if (perUser_) {
    for (RegistryKey *key :
         {&settings.productKey, &settings.productKeyWritable, &settings.voiceKey, &settings.voiceKeyWritable})
      key->assign(key->path(), key->access(), true);
  }
  // Set only on success and used as the reporter by later guarded calls; DisplayUI calls this too,
  // so the name then follows the token the dialog was opened on.
  engineName_ = productPart + " " + voicePart;
  return true;
}

HRESULT TavroTTSEngine::LoadFromToken(ISpObjectToken *token) {
  return guarded(engineName_, [&]() -> HRESULT {
    // The first token binds the object: a null first token is refused, and a later null token
    // reloads the bound one.
    if (!token_) {
      if (token == nullptr)
        return E_INVALIDARG;
      char16_t *id = nullptr;
      // When GetId fails, tokenId_ keeps its earlier value, so a later token is compared with
      // that.
      if (platform::SUCCEEDED(token->GetId(&id)))
        tokenId_ = takeTaskString(id);
      token_ = platform::ComRef<ISpObjectToken>(token);
    } else if (token != nullptr && token != token_.get()) {
      // An engine object speaks for one token: another voice's token is
      // refused and the bound voice stays.
      char16_t *id = nullptr;
      std::u16string other = platform::SUCCEEDED(token->GetId(&id)) ? takeTaskString(id) : std::u16string();
      // Ids are compared without regard to case; a matching token reloads the voice bound to the
      // first token object, not to this one.
      if (!platform::equal_nocase(other, tokenId_))
        return E_INVALIDARG;
    }
    // Every accepted call reloads from scratch; each failure below returns E_ABORT with no voice,
    // while the token stays bound.
    releaseVoice();
    if (!openVoiceKeys(token_.get(), settings_)) {
      reportVoiceKeysNotFound(engineName_.c_str());
      return E_ABORT;
    }
    // The dialog library (and Qt under it, most of a speaking process's
    // loading time) comes with the first DisplayUI, not with a voice.
    try {
      instance_ = std::make_unique<EngineInstance>(engineSdkApi(), "");
    } catch (const tavro_sdk::Error &error) {
      instance_.reset();
      reportSdkError(engineName_.c_str(), error);
      releaseVoice();
      return E_ABORT;
    }
    try {
      voice_ = std::make_unique<VoiceBinding>(*instance_, &settings_);
    } catch (const tavro_sdk::Error &error) {
      releaseVoice();
      reportSdkError(engineName_.c_str(), error);
      return E_ABORT;
    }
    if (!voice_->matchesToken()) {
      // The event holds no reason: a host that captures the reports gets it.
      platform::event_capture_note(voice_->tokenMismatch().c_str());
      reportVoiceMismatch(engineName_.c_str());
      releaseVoice();
      return E_ABORT;
    }
    return S_OK;
  });
}

HRESULT TavroTTSEngine::SetObjectToken(ISpObjectToken *token) { return LoadFromToken(token); }

HRESULT TavroTTSEngine::GetObjectToken(ISpObjectToken **token) {
  return platform::com_hand_out(token_.get(), token);
}

HRESULT TavroTTSEngine::GetOutputFormat(const GUID *, const WAVEFORMATEX *, GUID *formatId,
                                        WAVEFORMATEX **waveFormat) {
  return guarded(engineName_, [&]() -> HRESULT {
    // No voice gives rate 0, and so E_ABORT.
    int rate = voice_ != nullptr ? voice_->voice().sampleRate() : 0;
    if (rate == 0)
      return E_ABORT;
    // A voice at 22050 Hz gives SPSF_22kHz16BitMono through the SAPI conversion.
    for (const RateFormat &row : kRateFormats)
      if (row.rate == rate)
        return SpConvertStreamFormatEnum(row.format, formatId, waveFormat);
    // A rate with no stream format of its own: the wave format says it as it is.
    if (formatId == nullptr || waveFormat == nullptr)
      return E_POINTER;
    // The caller owns this block. At 20000 Hz it says one channel, 20000 samples and 40000 bytes a
    // second, a block of 2 bytes and 16 bits a sample.
    auto *wf = static_cast<WAVEFORMATEX *>(platform::CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (wf == nullptr)
      return platform::E_OUTOFMEMORY;
    *wf = {
        WAVE_FORMAT_PCM, 1, static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(rate) * 2, 2, 16, 0};
    *formatId = SPDFID_WaveFormatEx;
    *waveFormat = wf;
    return S_OK;
  });
}

void TavroTTSEngine::RefreshLexicons() {
  // Refreshes when the change time is at or after the last refresh. The time is stamped only after
  // all the work, so a throw from clearLexicon leaves it unstamped and the next Speak tries again.
  if (voice_ == nullptr || settingsChangeTime() < lastLexiconRefresh_)
    return;
  voice_->voice().clearLexicon();
  voice_->applySkipChars();
  std::u16string path;
  if (settings_.lexiconFilePath(path))
    voice_->loadUserLexicon(path);
  // Unlike reloadLexicons, the global PLS list is brought in line here as well.
  voice_->syncGlobalPls();
  lastLexiconRefresh_ = now();
}

void TavroTTSEngine::RefreshSettings() {
  if (voice_ == nullptr || settingsChangeTime() < lastSettingsRefresh_)
    return;
  // applySettings reports its own failures, so the stamp below is always set.
  voice_->applySettings();
  lastSettingsRefresh_ = now();
}

void TavroTTSEngine::dumpDocument(const std::u16string &document) {
  writeLastTextFile(settings_.readStringA("LastTextFile"), document);
}

HRESULT TavroTTSEngine::Speak(std::uint32_t flags, const GUID &formatId, const WAVEFORMATEX *,
                              const SPVTEXTFRAG *fragments, ISpTTSEngineSite *site) {
  return guarded(engineName_, [&]() -> HRESULT {
    // A text-format request writes nothing and succeeds.
    if (formatId == SPDFID_Text)
      return S_OK;
    if (site == nullptr || fragments == nullptr)
      return E_INVALIDARG;
    if (instance_ == nullptr || voice_ == nullptr)
      return E_ABORT;
    try {
      // Refreshing here lets a change made in a dialog take effect on this very call; a lexicon
      // failure is reported and speaking goes on.
      RefreshLexicons();
    } catch (const tavro_sdk::Error &error) {
      reportSdkError(engineName_.c_str(), error);
    }
    RefreshSettings();
    SiteWriter writer(site);
    EngineVoice &voice = voice_->voice();
    const char *name = voice_->voiceName().c_str();
    if ((flags & SPF_PARSE_SSML) != 0) {
      FragmentSsmlBuilder builder = FragmentSsmlBuilder::wholeDocument(fragments);
      dumpDocument(builder.text());
      SpeakJob job(voice, voice.sampleRate(), name, builder, writer);
      // run() gives kDone also after an abort or a stopped audio device, so those return S_OK;
      // only kNotStarted and kFailed give E_FAIL.
      return job.run() == SpeakJob::Result::kDone ? S_OK : E_FAIL;
    }
    // The document of a fragment list is made a piece at a time as it is
    // spoken; only a dump of it is made whole.
    std::uint32_t language = settings_.readLanguage();
    // The whole document is built only when a dump path is set, and writeLastTextFile still
    // refuses a relative one.
    std::string dump = settings_.readStringA("LastTextFile");
    if (!dump.empty())
      writeLastTextFile(dump, buildSsmlFromFragments(fragments, language).text());
    SpeakJob job(voice, voice.sampleRate(), name, fragments, language, kSpeakPieceLength, writer);
    return job.run() == SpeakJob::Result::kDone ? S_OK : E_FAIL;
  });
}

HRESULT TavroTTSEngine::IsUISupported(const char16_t *type, void *extraData, std::uint32_t extraSize,
                                      platform::IUnknown *object, std::int32_t *supported) {
  return guarded(engineName_, [&]() -> HRESULT {
    // Reset first, so every early return leaves "not supported" unless set below.
    if (supported != nullptr)
      *supported = 0;
    if (type == nullptr)
      return E_INVALIDARG;
    std::u16string_view t(type);
    if (t == u"EngineProperties" || t == u"AddRemoveWord") {
      if (supported != nullptr)
        *supported = 1;
      return S_OK;
    }
    if (t != kConfigUiType)
      return S_OK;
    if (supported != nullptr)
      *supported = 1;
    // Four or more bytes of extra data carry a configuration command; the callback loads a voice
    // through the client object only when the command asks for the instance.
    if (extraData != nullptr && extraSize >= 4)
      return runConfigCommand({[&] {
                                 ensureEngineVoice(*this, object);
                                 return instance();
                               },
                               settings_},
                              static_cast<std::uint8_t *>(extraData), extraSize);
    // Shorter extra data gets a zero first byte, and S_FALSE tells the caller no command was run.
    if (extraData != nullptr && extraSize != 0)
      static_cast<std::uint8_t *>(extraData)[0] = 0;
    return S_FALSE;
  });
}

HRESULT TavroTTSEngine::DisplayUI(void *parentWindow, const char16_t *, const char16_t *type, void *,
                                  std::uint32_t, ISpObjectToken *token, platform::IUnknown *) {
  return guarded(engineName_, [&]() -> HRESULT {
    // The dialog gets settings of its own, opened on the token it was asked
    // for; they outlive the modal call.
    VoiceSettings settings;
    // A token whose keys cannot be opened shows nothing and still succeeds.
    if (!openVoiceKeys(token, settings))
      return S_OK;
    ShowSapiDialogFn show = DialogsLibrary::loadOnce(settings).showSapiDialog();
    if (show == nullptr)
      return S_OK; // no dialog library: nothing shown, nothing changed
    std::u16string_view ui = type != nullptr ? std::u16string_view(type) : std::u16string_view();
    // AddRemoveWord opens page 0, EngineProperties page 1, and any other or missing type page 3.
    std::int32_t page = ui == u"AddRemoveWord" ? 0 : ui == u"EngineProperties" ? 1 : 3;
    show(parentWindow, guiLanguage(), page, versionText(), engineSdkApi(), &settings);
    // Whatever the user did: every engine object's next Speak reloads.
    setSettingsChangeTime(now());
    return S_OK;
  });
}
