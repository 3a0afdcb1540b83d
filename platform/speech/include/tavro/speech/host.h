// The speech platform's side for our engines: voice tokens in the registry,
// fragment lists made from text, SSML or the platform's XML markup, an
// output site that takes audio and events and plays a schedule of client
// requests, and a voice object that creates a token's engine and speaks
// through it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/speech/sapi.h"

namespace speech {

// HKLM\<this>\<token name> holds a voice's token.
inline constexpr char kVoiceTokensKey[] = "SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens";

struct VoiceInfo {
  std::string tokenName;   // the token key's name
  std::string displayName; // Attributes\Name, else the default value
};

// Every voice token, in the registry's order.
std::vector<VoiceInfo> listVoices();
// Why the voice tokens cannot be read, as a message naming the registry
// folder ($TAVRO_REGISTRY_DIR, else /var/lib/tavro/registry): it does not
// exist, is not a folder, holds a damaged hive or cannot be read. Empty when
// the registry can be read, with or without voices. A missing folder is
// never made: the registry is opened only when its folder is there.
std::string voiceRegistryProblem();
// The voices a name names, compared without regard to case: the voice whose
// token name it is (token names are unique, so that always picks one);
// else every voice whose display name it is; else every voice that has it
// as a word of its display name. In the registry's order; empty for none.
std::vector<VoiceInfo> findVoices(const std::string &name);

// The voice a command names, or why there is none.
struct VoiceChoice {
  std::optional<VoiceInfo> voice;
  // Without a voice: the command's message, "no voice is installed", "no
  // voice named NAME", or, for a name that several voices share, one line
  // that lists them (token and display name) and says to name one by its
  // token name. Not escaped: registry texts may hold control characters.
  std::string problem;
};
// The one voice name names (findVoices), or the first voice installed when
// name is empty.
VoiceChoice chooseVoice(const std::string &name);
// A token object over HKLM\<kVoiceTokensKey>\tokenName; E_INVALIDARG when
// the key does not exist.
HRESULT openVoiceToken(const std::string &tokenName, ISpObjectToken **token);

// Shows a token's user interface of a type (the default "EngineProperties"
// when type is empty): the class named by the "CLSID" of the token's
// "UI\TYPE" key is created through the component layer and its
// ISpTokenUI::DisplayUI called with the parent window, the type and the
// token. REGDB_E_CLASSNOTREG when the token has no such interface, else the
// result of creating the object or of DisplayUI.
HRESULT displayTokenUI(ISpObjectToken *token, const std::u16string &type, void *parentWindow);

// A fragment list and the texts, phone ids and categories it points into.
class FragmentList {
public:
  FragmentList() = default;
  FragmentList(const FragmentList &) = delete;
  FragmentList &operator=(const FragmentList &) = delete;
  FragmentList(FragmentList &&) = default;
  FragmentList &operator=(FragmentList &&) = default;

  // Appends a fragment whose text is a copy of text.
  void add(const SPVSTATE &state, std::u16string_view text, std::uint32_t sourceOffset);
  // Keeps phone ids (0 is appended) or a text alive as long as the list.
  SPPHONEID *keepPhones(std::vector<SPPHONEID> ids);
  const char16_t *keepText(std::u16string text);

  // The first fragment, linked to the rest; null when empty.
  const SPVTEXTFRAG *first();
  std::size_t size() const { return fragments_.size(); }
  const SPVTEXTFRAG &operator[](std::size_t i) const { return fragments_[i]; }

private:
  std::deque<SPVTEXTFRAG> fragments_;
  std::deque<std::u16string> texts_;
  std::deque<std::vector<SPPHONEID>> phones_;
};

// The default text state: speak, volume 100, no part of speech.
SPVSTATE defaultState();

// Plain text: one speak fragment.
FragmentList plainTextFragments(std::u16string_view text);
// XML input. A document whose first tag is <speak> is SSML: every tag
// becomes an unknown-tag fragment for the engine to pass on. Otherwise it
// is the platform's markup: its tags set text states or actions, other
// tags pass on. A tag ends at the first '>' outside its quoted attribute
// values. Text runs, and the text of CDATA sections, become speak
// fragments, split at each character reference (decoded) so that source
// offsets stay exact; the declaration, DOCTYPE and comments are dropped.
// Tolerant: a '<' that opens no tag (a quoted value that never closes
// included) is text.
FragmentList cutTags(std::u16string_view text);

// An SSML document handed whole (SPF_PARSE_SSML): the document as one
// fragment and, when baseUri is not empty, a section fragment holding it.
FragmentList ssmlDocumentFragments(std::u16string_view document, std::u16string_view baseUri);

// The engine's phone id of a phone name of the markup ("aa", "1", "&"...);
// 0 for an unknown name.
SPPHONEID phoneIdOf(std::u16string_view name);

// One request of a schedule, raised at the first poll at or after its
// audio time.
struct ScheduleEntry {
  enum class Kind { kAbort, kSkip, kSkipOther, kRate, kVolume, kStopped };
  std::uint64_t ms = 0;
  Kind kind = Kind::kAbort;
  std::int32_t value = 0;
};
// "MS:abort|skip=N|skip-other=N|rate=R|volume=V|stopped", comma-separated;
// false with a message for a malformed request list.
bool parseSchedule(std::string_view text, std::vector<ScheduleEntry> &out, std::string &error);

// An event as the site received it; a string lParam is copied into text.
struct SiteEvent {
  SPEVENT event;
  std::u16string text;
};

// The engine site of one output: audio goes to the sink (false: the write
// failed, and speaking is aborted), events are kept (or handed to a
// handler as they come), the schedule and the client's rate, volume and
// skip requests are handed to the engine.
class OutputSite final : public ISpTTSEngineSite {
public:
  using Sink = std::function<bool(const std::int16_t *samples, std::size_t count)>;
  using EventHandler = std::function<void(const SiteEvent &event)>;
  OutputSite(Sink sink, std::uint32_t sampleRate, std::vector<ScheduleEntry> schedule = {});

  // Each event from now on goes to the handler as the engine adds it, and
  // is not kept: events() stays as it is, so memory does not grow with the
  // text. An empty handler keeps the events again.
  void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

  // Requests raised at the next poll.
  void requestRate(std::int32_t rate);
  void requestVolume(std::uint16_t volume);
  void requestSkip(SPVSKIPTYPE type, std::int32_t count);

  const std::vector<SiteEvent> &events() const { return events_; }
  std::uint64_t bytesWritten() const { return bytes_; }
  bool writeFailed() const { return writeFailed_; }
  // Sentences the engine reported skipped, one entry per completed skip.
  const std::vector<std::int32_t> &completedSkips() const { return skips_; }
  void setSampleRate(std::uint32_t rate) { rate_ = rate; }

  HRESULT QueryInterface(const GUID &iid, void **out) override;
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  HRESULT AddEvents(const SPEVENT *events, std::uint32_t count) override;
  HRESULT GetEventInterest(std::uint64_t *interest) override;
  std::uint32_t GetActions() override;
  HRESULT Write(const void *data, std::uint32_t bytes, std::uint32_t *written) override;
  HRESULT GetRate(std::int32_t *rate) override;
  HRESULT GetVolume(std::uint16_t *volume) override;
  HRESULT GetSkipInfo(SPVSKIPTYPE *type, std::int32_t *count) override;
  HRESULT CompleteSkip(std::int32_t skipped) override;

private:
  Sink sink_;
  std::uint32_t rate_;
  std::vector<ScheduleEntry> schedule_;
  std::size_t next_ = 0;
  std::uint32_t pending_ = 0;
  std::int32_t rateValue_ = 0;
  std::uint16_t volumeValue_ = 100;
  SPVSKIPTYPE skipType_ = SPVST_SENTENCE;
  std::int32_t skipCount_ = 0;
  bool stopped_ = false;
  bool writeFailed_ = false;
  std::uint64_t bytes_ = 0;
  std::vector<SiteEvent> events_;
  EventHandler handler_;
  std::vector<std::int32_t> skips_;
};

// The voice a client speaks through: SetVoice creates the engine of the
// token's "CLSID" through the component layer, binds the token and asks
// the output format; Speak hands the fragments of the text to the engine
// with the output site.
class Voice final : public ISpVoice {
public:
  Voice() = default;
  ~Voice();
  Voice(const Voice &) = delete;
  Voice &operator=(const Voice &) = delete;

  // The site audio and events go to; must outlive the Speak calls.
  void setOutput(OutputSite *site) { site_ = site; }
  // The output format the engine chose (after SetVoice).
  const WAVEFORMATEX &format() const { return format_; }
  // The text of the last Speak's failure, for the client's message.
  const std::string &lastError() const { return lastError_; }
  // The location (a file: or http: URI) of the SSML documents spoken with
  // SPF_PARSE_SSML; empty: none, so their relative URIs resolve nowhere.
  void setDocumentBase(std::u16string uri) { documentBase_ = std::move(uri); }

  HRESULT QueryInterface(const GUID &iid, void **out) override;
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  HRESULT SetVoice(ISpObjectToken *token) override;
  HRESULT GetVoice(ISpObjectToken **token) override;
  // SPF_PARSE_SSML: an SSML document handed whole; SPF_IS_XML: SSML or
  // markup through cutTags; else plain text.
  HRESULT Speak(const char16_t *text, std::uint32_t flags, std::uint32_t *streamNumber) override;
  HRESULT SetRate(std::int32_t rate) override;
  HRESULT SetVolume(std::uint16_t volume) override;

private:
  void drop();

  platform::ComRef<ISpObjectToken> token_;
  platform::ComRef<ISpTTSEngine> engine_;
  OutputSite *site_ = nullptr;
  WAVEFORMATEX format_{};
  GUID formatId_{};
  std::string lastError_;
  std::u16string documentBase_;
};

} // namespace speech
