// The output site: audio to a sink, events kept or handed on, requests and a schedule
// keyed by audio time handed to the engine at its polls.
#include <algorithm>

#include "tavro/platform/numbers.h"
#include "tavro/speech/host.h"

namespace speech {

using namespace platform;

// Parses a comma-separated list of MS:VERB or MS:VERB=N items. Entries are built in a local vector
// and moved into out only after every item passes, so on failure out is left as it was and error
// holds the first bad item.
bool parseSchedule(std::string_view text, std::vector<ScheduleEntry> &out, std::string &error) {
  std::vector<ScheduleEntry> entries;
  std::size_t i = 0;
  // The loop test uses <= so that an empty text or a trailing comma yields an empty item, which
  // then fails the colon check; for example, both "" and "100:abort," are rejected.
  while (i <= text.size()) {
    std::size_t end = text.find(',', i);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view item = text.substr(i, end - i);
    // When end equals the text size, i becomes size + 1, but the break at the loop's bottom leaves
    // before the loop test reads it.
    i = end + 1;
    std::size_t colon = item.find(':');
    std::int64_t ms = 0;
    // The time must parse as a non-negative integer, so "-5:abort" is rejected here and not by the
    // verb table.
    if (colon == std::string_view::npos || !parse_int64(item.substr(0, colon), ms) || ms < 0) {
      error = "bad schedule entry '" + std::string(item) + "': expected MS:ACTION";
      return false;
    }
    std::string_view action = item.substr(colon + 1);
    std::size_t eq = action.find('=');
    // Without an '=', eq is npos and substr(0, npos) takes the whole action as the verb.
    std::string_view verb = action.substr(0, eq);
    std::int64_t value = 0;
    bool hasValue = eq != std::string_view::npos;
    if (hasValue && !parse_int64(action.substr(eq + 1), value)) {
      error = "bad number in schedule entry '" + std::string(item) + "'";
      return false;
    }
    ScheduleEntry e;
    e.ms = static_cast<std::uint64_t>(ms);
    using K = ScheduleEntry::Kind;
    struct Verb {
      const char *name;
      K kind;
      bool value;
      std::int64_t min;
      std::int64_t max;
    };
    // Each verb says whether it takes a value and the inclusive range that value must fall in.
    // Verbs without a value leave value at 0.
    static constexpr Verb kVerbs[] = {
        {"abort", K::kAbort, false, 0, 0},
        {"skip", K::kSkip, true, -1000000, 1000000},
        {"skip-other", K::kSkipOther, true, -1000000, 1000000},
        {"rate", K::kRate, true, -10, 10},
        {"volume", K::kVolume, true, 0, 100},
        {"stopped", K::kStopped, false, 0, 0},
    };
    const Verb *found = nullptr;
    for (const Verb &v : kVerbs)
      if (verb == v.name)
        found = &v;
    // Rejects an unknown verb, a value given or missing against the table (such as "abort=1" or
    // "rate"), and an out-of-range value (such as "rate=11").
    if (found == nullptr || found->value != hasValue ||
        (hasValue && (value < found->min || value > found->max))) {
      error = "bad schedule action '" + std::string(action) + "'";
      return false;
    }
    e.kind = found->kind;
    // The table's ranges keep every accepted value within int32, so this cast keeps the parsed
    // number.
    e.value = static_cast<std::int32_t>(value);
    entries.push_back(e);
    if (end == text.size())
      break;
  }
  // The stable sort keeps entries with equal times in written order. For "5:rate=2,5:rate=3",
  // GetActions applies both at the same poll and rate 3 wins.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScheduleEntry &a, const ScheduleEntry &b) { return a.ms < b.ms; });
  out = std::move(entries);
  return true;
}

OutputSite::OutputSite(Sink sink, std::uint32_t sampleRate, std::vector<ScheduleEntry> schedule)
    : sink_(std::move(sink)), rate_(sampleRate), schedule_(std::move(schedule)) {}

// Each request stores its value and sets a pending flag. The engine sees the flag at its next
// GetActions and reads the value through the matching getter.
void OutputSite::requestRate(std::int32_t rate) {
  rateValue_ = rate;
  pending_ |= SPVES_RATE;
}

void OutputSite::requestVolume(std::uint16_t volume) {
  volumeValue_ = volume;
  pending_ |= SPVES_VOLUME;
}

void OutputSite::requestSkip(SPVSKIPTYPE type, std::int32_t count) {
  skipType_ = type;
  skipCount_ = count;
  pending_ |= SPVES_SKIP;
}

HRESULT OutputSite::QueryInterface(const GUID &iid, void **out) {
  if (out == nullptr)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ISpEventSink || iid == IID_ISpTTSEngineSite) {
    *out = static_cast<ISpTTSEngineSite *>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// A string lParam is copied into the event's text before its task-memory block is freed. lParam is
// then zeroed so that nothing reads or frees the released block later.
HRESULT OutputSite::AddEvents(const SPEVENT *events, std::uint32_t count) {
  if (events == nullptr && count != 0)
    return E_POINTER;
  // Every string is taken over, even when a handler fails on an earlier event.
  std::vector<SiteEvent> received;
  received.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    SiteEvent e{events[i], {}};
    if (events[i].elParamType == SPET_LPARAM_IS_STRING && events[i].lParam != 0) {
      auto *text = reinterpret_cast<char16_t *>(static_cast<std::intptr_t>(events[i].lParam));
      e.text = text;
      CoTaskMemFree(text);
      e.event.lParam = 0;
    }
    received.push_back(std::move(e));
  }
  // With a handler set, events go to it in order; otherwise they are queued in events_.
  return com_guard([&]() -> HRESULT {
    for (SiteEvent &e : received) {
      if (handler_)
        handler_(e);
      else
        events_.push_back(std::move(e));
    }
    return S_OK;
  });
}

HRESULT OutputSite::GetEventInterest(std::uint64_t *interest) {
  if (interest == nullptr)
    return E_POINTER;
  *interest = ~std::uint64_t{0};
  return S_OK;
}

std::uint32_t OutputSite::GetActions() {
  // Audio time in ms from bytes written, counting two bytes per sample. For example, 32000 bytes
  // at rate 16000 is 16000 samples, or 1000 ms. A zero rate gives 0 ms, so only entries at time 0
  // fire.
  std::uint64_t ms = rate_ == 0 ? 0 : bytes_ / 2 * 1000 / rate_;
  // next_ only moves forward, so each schedule entry fires once; this relies on the entries being
  // sorted by time.
  for (; next_ < schedule_.size() && schedule_[next_].ms <= ms; ++next_) {
    const ScheduleEntry &e = schedule_[next_];
    switch (e.kind) {
    case ScheduleEntry::Kind::kAbort:
      pending_ |= SPVES_ABORT;
      break;
    case ScheduleEntry::Kind::kSkip:
      requestSkip(SPVST_SENTENCE, e.value);
      break;
    case ScheduleEntry::Kind::kSkipOther:
      requestSkip(static_cast<SPVSKIPTYPE>(2), e.value);
      break;
    case ScheduleEntry::Kind::kRate:
      requestRate(e.value);
      break;
    case ScheduleEntry::Kind::kVolume:
      requestVolume(static_cast<std::uint16_t>(e.value));
      break;
    case ScheduleEntry::Kind::kStopped:
      stopped_ = true;
      break;
    }
  }
  // After a sink failure, every later poll asks the engine to abort.
  if (writeFailed_)
    pending_ |= SPVES_ABORT;
  std::uint32_t actions = pending_;
  // Rate and volume are reported once per request. Skip stays pending until CompleteSkip, and
  // abort stays set.
  pending_ &= ~(SPVES_RATE | SPVES_VOLUME);
  return actions;
}

HRESULT OutputSite::Write(const void *data, std::uint32_t bytes, std::uint32_t *written) {
  if (written != nullptr)
    *written = 0;
  if (stopped_)
    return SP_AUDIO_STOPPED;
  if (writeFailed_ || (data == nullptr && bytes != 0))
    return E_FAIL;
  // Only whole samples reach the sink: 5 bytes pass 2 samples and report 4 written. A false return
  // from the sink marks the site failed, so later writes fail without calling the sink.
  if (!sink_(static_cast<const std::int16_t *>(data), bytes / 2)) {
    writeFailed_ = true;
    return E_FAIL;
  }
  // Only accepted bytes advance the clock that the schedule runs on.
  bytes_ += bytes / 2 * 2;
  if (written != nullptr)
    *written = bytes / 2 * 2;
  return S_OK;
}

HRESULT OutputSite::GetRate(std::int32_t *rate) {
  if (rate == nullptr)
    return E_POINTER;
  *rate = rateValue_;
  return S_OK;
}

HRESULT OutputSite::GetVolume(std::uint16_t *volume) {
  if (volume == nullptr)
    return E_POINTER;
  *volume = volumeValue_;
  return S_OK;
}

HRESULT OutputSite::GetSkipInfo(SPVSKIPTYPE *type, std::int32_t *count) {
  if (type == nullptr || count == nullptr)
    return E_POINTER;
  *type = skipType_;
  *count = skipCount_;
  return S_OK;
}

// Records the engine's skipped count and clears the skip flag, so GetActions stops asking for a
// skip.
HRESULT OutputSite::CompleteSkip(std::int32_t skipped) {
  skips_.push_back(skipped);
  pending_ &= ~SPVES_SKIP;
  return S_OK;
}

} // namespace speech
