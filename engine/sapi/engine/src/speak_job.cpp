// The speak job: chunks, site actions, audio cut at event positions, and
// events and reports in the caller's coordinates.
#include "speak_job.h"

#include <cstring>

#include "tavro/platform/numbers.h"
#include "tavro/sapi/event_log.h"
#include "tavro/sapi/text_conversions.h"
#include "tavro/sdk/session.h"

using namespace speech;
using platform::HRESULT;

namespace {

struct VisemeRow {
  const char *code;
  int viseme;
};

// "O" is the voice's open back vowel; it shares the viseme of "o".
constexpr VisemeRow visemeTable[] = {
    {"sil", 0}, {"a", 1},  {"o", 3},   {"O", 3},   {"e", 4},  {"E", 5},  {"i", 6},  {"u", 7},
    {"@", 8},   {"au", 9}, {"oi", 10}, {"ai", 11}, {"r", 13}, {"s", 15}, {"S", 16}, {"J", 16},
    {"T", 17},  {"f", 18}, {"B", 18},  {"t", 19},  {"k", 20}, {"p", 21},
};

// A UTF-16 copy of text in a task-memory block, handed over with an event.
std::int64_t taskString(const std::u16string &text) {
  auto *block = static_cast<char16_t *>(platform::CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (block == nullptr)
    throw std::bad_alloc();
  std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
  block[text.size()] = 0;
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(block));
}

// The mark name read as a decimal number the way _wtol reads it.
long markNumber(const std::u16string &name) {
  std::size_t i = 0;
  while (i < name.size() && (name[i] == u' ' || (name[i] >= u'\t' && name[i] <= u'\r')))
    ++i;
  bool negative = false;
  if (i < name.size() && (name[i] == u'+' || name[i] == u'-'))
    negative = name[i++] == u'-';
  long value = 0;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i)
    value = value * 10 + (name[i] - u'0');
  return negative ? -value : value;
}

} // namespace

int visemeOf(const char *phone) {
  if (phone == nullptr)
    return 0;
  for (const VisemeRow &row : visemeTable)
    if (std::strcmp(row.code, phone) == 0)
      return row.viseme;
  return 0;
}

HRESULT SiteWriter::write(const std::int16_t *samples, std::uint32_t n) {
  std::uint32_t written = 0;
  HRESULT hr = site_->Write(samples, n * 2, &written);
  written_ += written;
  return hr;
}

HRESULT SiteWriter::send(std::uint16_t id, std::uint16_t lParamType, std::uint64_t wParam,
                         std::int64_t lParam) {
  SPEVENT e{};
  e.eEventId = id;
  e.elParamType = lParamType;
  e.ulStreamNum = 0;
  e.ullAudioStreamOffset = written_;
  e.wParam = wParam;
  e.lParam = lParam;
  return site_->AddEvents(&e, 1);
}

SpeakJob::SpeakJob(EngineVoice &voice, int sampleRate, const char *reporter,
                   const FragmentSsmlBuilder &builder, SiteWriter &site)
    : voice_(voice), sampleRate_(sampleRate), reporter_(reporter != nullptr ? reporter : ""),
      builder_(builder), site_(site) {}

SpeakJob::~SpeakJob() { freeSession(); }

void SpeakJob::freeSession() {
  if (session_ != nullptr)
    session_->release();
  session_.reset();
  if (baseSet_) {
    // Later calls read their documents without it.
    baseSet_ = false;
    try {
      voice_.setParameter("base_uri", "");
    } catch (const tavro_sdk::Error &) {
      // An empty base is always taken.
    }
  }
}

void SpeakJob::reportFailure(const tavro_sdk::Error &error) {
  reportSdkError(reporter_.c_str(), error);
  reportError(error.code, error.text);
}

bool SpeakJob::start() {
  freeSession();
  try {
    voice_.setParameter("input_type", "application/ssml+xml");
    if (!builder_.baseUri().empty()) {
      baseSet_ = true;
      voice_.setParameter("base_uri", builder_.baseUri().c_str());
    }
    session_ = std::make_unique<EngineSession>(voice_, builder_.text().c_str());
  } catch (const tavro_sdk::Error &error) {
    session_.reset();
    reportFailure(error);
    return false;
  }
  reportMessages();
  return true;
}

SpeakJob::Result SpeakJob::run() {
  if (!start())
    return Result::kNotStarted;
  const int n = sampleRate_ / 10;
  Result result = Result::kDone;
  while (pollActions()) {
    try {
      AudioChunk *chunk = session_->synthChunk(n);
      reportMessages();
      if (chunk == nullptr)
        break;
      bool ok = writeChunk(*chunk);
      session_->freeChunk(chunk);
      if (!ok)
        break;
    } catch (const tavro_sdk::Error &error) {
      reportFailure(error);
      reportMessages();
      result = Result::kFailed;
      break;
    }
  }
  freeSession();
  return result;
}

bool SpeakJob::pollActions() {
  ISpTTSEngineSite *site = site_.site();
  std::uint32_t actions = site->GetActions();
  if ((actions & SPVES_ABORT) != 0)
    return false;
  if ((actions & SPVES_RATE) != 0)
    applyRate();
  if ((actions & SPVES_VOLUME) != 0)
    applyVolume();
  if ((actions & SPVES_SKIP) == 0)
    return true;
  SPVSKIPTYPE type{};
  std::int32_t count = 0;
  if (platform::FAILED(site->GetSkipInfo(&type, &count)))
    return true;
  if (type != SPVST_SENTENCE) // a skip this engine cannot do: none done, speaking goes on
    return platform::SUCCEEDED(site->CompleteSkip(0));
  try {
    int moved = session_->skip(count);
    return platform::SUCCEEDED(site->CompleteSkip(moved));
  } catch (const tavro_sdk::Error &) {
    return false;
  }
}

void SpeakJob::applyRate() {
  std::int32_t r = 0;
  if (platform::FAILED(site_.site()->GetRate(&r)))
    return;
  r = r < -10 ? -10 : r > 10 ? 10 : r;
  try {
    std::int32_t min = voice_.getParameter("dur_stretch:min");
    std::int32_t max = voice_.getParameter("dur_stretch:max");
    std::int32_t def = voice_.getParameter("dur_stretch:def");
    std::int32_t value = r < 0 ? max - ((max - def) * (r + 10)) / 10 : def - ((def - min) * r) / 10;
    voice_.setParameter("dur_stretch", value);
  } catch (const tavro_sdk::Error &error) {
    reportFailure(error);
  }
}

void SpeakJob::applyVolume() {
  std::uint16_t v16 = 0;
  if (platform::FAILED(site_.site()->GetVolume(&v16)))
    return;
  std::int32_t v = v16 > 100 ? 100 : v16;
  try {
    // Full volume is the voice's default loudness, not its maximum.
    std::int32_t min = voice_.getParameter("volume:min");
    std::int32_t def = voice_.getParameter("volume:def");
    voice_.setParameter("volume", min + ((def - min) * v) / 100);
  } catch (const tavro_sdk::Error &error) {
    reportFailure(error);
  }
}

bool SpeakJob::writeChunk(const AudioChunk &chunk) {
  const OffsetMap &map = builder_.map();
  std::int32_t w = 0;
  for (std::int32_t i = 0; i < chunk.event_count; ++i) {
    const ChunkEvent &e = chunk.events[i];
    std::int32_t p = e.sample;
    if (p > chunk.sample_count || p < 0)
      continue;
    if (w < p) {
      if (site_.write(chunk.samples + w, static_cast<std::uint32_t>(p - w)) == SP_AUDIO_STOPPED)
        return false;
      w = p;
    }
    if (w > p)
      continue;
    switch (e.kind) {
    case CHUNK_EVENT_WORD:
    case CHUNK_EVENT_SENTENCE: {
      std::uint64_t start = map.sourceStart(static_cast<std::uint32_t>(e.start) / 2);
      std::uint64_t end = map.sourceEnd(static_cast<std::uint32_t>(e.end) / 2);
      site_.send(e.kind == CHUNK_EVENT_WORD ? SPEI_WORD_BOUNDARY : SPEI_SENTENCE_BOUNDARY,
                 SPET_LPARAM_IS_UNDEFINED, end - start, static_cast<std::int64_t>(start));
      break;
    }
    case CHUNK_EVENT_MARK: {
      std::u16string name = wideFromUtf8(e.text != nullptr ? e.text : "");
      site_.send(SPEI_TTS_BOOKMARK, SPET_LPARAM_IS_STRING,
                 static_cast<std::uint64_t>(static_cast<std::int64_t>(markNumber(name))), taskString(name));
      break;
    }
    case CHUNK_EVENT_PHONE:
      site_.send(SPEI_VISEME, SPET_LPARAM_IS_UNDEFINED, 0x01F40000u, visemeOf(e.text));
      break;
    default:
      break;
    }
  }
  if (w < chunk.sample_count &&
      site_.write(chunk.samples + w, static_cast<std::uint32_t>(chunk.sample_count - w)) == SP_AUDIO_STOPPED)
    return false;
  return true;
}

void SpeakJob::reportMessages() {
  if (session_ == nullptr)
    return;
  EngineMessage m;
  while (session_->nextMessage(m)) {
    std::int64_t s = m.position / 2;
    const OffsetMapRecord *r = s < 0 ? nullptr : builder_.map().find(static_cast<std::uint64_t>(s));
    if (r == nullptr || r->sourceLength == 0)
      continue; // in markup this engine wrote
    std::uint64_t offset = r->sourceOffset;
    if (r->sourceLength == r->outputLength)
      offset += static_cast<std::uint64_t>(s) - r->outputOffset;
    reportWarning(offset, wideFromUtf8(m.text != nullptr ? m.text : ""));
  }
}

HRESULT SpeakJob::reportError(int code, const std::string &text) {
  return site_.send(SPEI_TTS_PRIVATE, SPET_LPARAM_IS_STRING,
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(code)),
                    taskString(u"ERROR\n" + wideFromUtf8(text)));
}

HRESULT SpeakJob::reportWarning(std::uint64_t sourceOffset, const std::u16string &text) {
  std::u16string head =
      wideFromUtf8("WARNING char-offset:" + platform::format_int(static_cast<std::int64_t>(sourceOffset)) +
                   " char-length:1\n");
  return site_.send(SPEI_TTS_PRIVATE, SPET_LPARAM_IS_STRING, sourceOffset, taskString(head + text));
}
