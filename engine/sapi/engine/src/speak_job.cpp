// The speak job: chunks, site actions, audio cut at event positions, and
// events and reports in the caller's coordinates.
#include "speak_job.h"

#include <algorithm>
#include <climits>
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
      builder_(&builder), site_(site) {}

SpeakJob::SpeakJob(EngineVoice &voice, int sampleRate, const char *reporter, const SPVTEXTFRAG *fragments,
                   std::uint32_t defaultLangId, std::uint64_t pieceLength, SiteWriter &site)
    : voice_(voice), sampleRate_(sampleRate), reporter_(reporter != nullptr ? reporter : ""),
      builder_(nullptr), site_(site), langId_(defaultLangId), pieceLength_(pieceLength),
      fragments_(fragments) {
  Piece whole;
  whole.from = {fragments, 0};
  whole.resume = whole.from.source(0);
  if (fragmentsCanBeCut(fragments) && pieceLength > 0)
    whole.to = pieceCutAfter(whole.from, whole.from.source(0) + pieceLength);
  pieces_.push_back(whole);
}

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
    if (!builder_->baseUri().empty()) {
      baseSet_ = true;
      voice_.setParameter("base_uri", builder_->baseUri().c_str());
    }
    session_ = std::make_unique<EngineSession>(voice_, builder_->text().c_str());
    ++sessionsStarted_;
  } catch (const tavro_sdk::Error &error) {
    session_.reset();
    reportFailure(error);
    return false;
  }
  reportMessages();
  return true;
}

SpeakJob::Result SpeakJob::run() {
  if (pieces_.empty() ? !start() : !startPiece(0, false))
    return Result::kNotStarted;
  const int n = sampleRate_ / 10;
  Result result = Result::kDone;
  // The site is asked for its requests before every chunk of 100 ms: a
  // list in pieces at the same audio offsets as the whole document.
  bool pollDue = true;
  for (;;) {
    if ((pollDue || !pieced()) && !pollActions()) {
      if (session_ == nullptr) // a skip could not start a piece
        result = Result::kFailed;
      break;
    }
    pollDue = false;
    try {
      AudioChunk *chunk = session_->synthChunk(pieced() ? n - gridPos_ : n);
      reportMessages();
      if (chunk == nullptr) {
        if (pieceFinal()) {
          sendSkippedMarks(); // marks after the last sound come at the end
          break;
        }
        if (!continueAfterEnd()) {
          result = Result::kFailed;
          break;
        }
        continue;
      }
      int before = gridPos_;
      Step step = writeChunk(*chunk);
      session_->freeChunk(chunk);
      if (step == Step::kStopped)
        break;
      pollDue = gridPos_ == 0 && (before != 0 || step == Step::kWritten);
      bool ok = step == Step::kHandOver   ? handOver(*expectStart_)
                : step == Step::kMismatch ? retryFromFallback()
                : step == Step::kExtend   ? extendPiece()
                                          : true;
      if (!ok) {
        result = Result::kFailed;
        break;
      }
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

// --- pieces -----------------------------------------------------------------
//
// A session reads its piece whole, so a long list is read a piece at a
// time. Speech from a piece's session is the whole document's up to the
// last sentence that starts in it: that sentence may go on in the next
// piece. So a session stops at the first sentence that starts past the
// middle of its piece (or reaches the piece's last word), before writing
// any of it; the next piece starts at an earlier sentence that began at a
// cut, and its session skips the sentences before the stopped one. The
// skipped sentence before it keeps what the reader gives a sentence that
// others come before (the pause that opens it). The stopped sentence must
// be the first the new session gives; if not, the previous piece is read
// again from its own start, which gives its sentences as they were.

namespace {

constexpr int kFarBack = INT_MIN / 2;

} // namespace

bool SpeakJob::startPiece(std::size_t index, bool verify) {
  current_ = index;
  const Piece &p = pieces_[index];
  piece_ = std::make_unique<FragmentSsmlBuilder>(p.from, p.to, langId_);
  builder_ = piece_.get();
  if (!start())
    return false;
  if (p.skipFirst > 0 && session_->skip(p.skipFirst) != p.skipFirst)
    verify = true; // the start named cannot be there: the first sentence shows it
  expectStart_.reset();
  if (verify)
    expectStart_ = p.resume;
  stopFrom_ = p.resume + pieceLength_ / 2;
  stopEnd_ = p.to.fragment != nullptr ? lastWordBefore(p.to) : UINT64_MAX;
  haveCut_ = false;
  sentencesSinceCut_ = 0;
  return true;
}

bool SpeakJob::handOver(std::uint64_t stopStart) {
  const Piece done = pieces_[current_];
  int stopLocal = -session_->skip(kFarBack);
  Piece next;
  next.resume = stopStart;
  next.firstGlobal = done.firstGlobal + (stopLocal - done.skipFirst);
  if (haveCut_) {
    next.from = lastCut_;
    next.skipFirst = sentencesSinceCut_;
  } else {
    next.from = done.from;
    next.skipFirst = stopLocal;
  }
  next.to = pieceCutAfter(next.from, stopStart + pieceLength_);
  fallback_ = std::make_pair(done.from, stopLocal);
  pieces_.resize(current_ + 1);
  pieces_.push_back(next);
  return startPiece(current_ + 1, true);
}

bool SpeakJob::extendPiece() {
  Piece &p = pieces_[current_];
  p.to = pieceCutAfter(p.to, extendPast_ + pieceLength_);
  return startPiece(current_, true);
}

bool SpeakJob::canRetry() const { return fallback_ && !(pieces_[current_].from == fallback_->first); }

bool SpeakJob::retryFromFallback() {
  Piece &p = pieces_[current_];
  p.from = fallback_->first;
  p.skipFirst = fallback_->second;
  p.to = pieceCutAfter(p.from, p.resume + pieceLength_);
  return startPiece(current_, true);
}

bool SpeakJob::continueAfterEnd() {
  // A piece that ended with no sentence stopping it: speak on after it.
  const Piece done = pieces_[current_];
  int count = -session_->skip(kFarBack);
  Piece next;
  next.from = done.to;
  next.resume = done.to.source(0);
  next.firstGlobal = done.firstGlobal + (count - done.skipFirst);
  next.to = pieceCutAfter(next.from, next.resume + pieceLength_);
  fallback_.reset();
  pieces_.resize(current_ + 1);
  pieces_.push_back(next);
  return startPiece(current_ + 1, false);
}

std::optional<std::uint64_t> SpeakJob::probeSentenceStart(int local) {
  session_->skip(kFarBack);
  if (session_->skip(local) != local)
    return std::nullopt;
  AudioChunk *chunk = session_->synthChunk(1);
  std::optional<std::uint64_t> start;
  for (std::int32_t i = 0; chunk != nullptr && i < chunk->event_count; ++i)
    if (chunk->events[i].kind == CHUNK_EVENT_SENTENCE) {
      start = builder_->map().sourceStart(static_cast<std::uint32_t>(chunk->events[i].start) / 2);
      break;
    }
  session_->freeChunk(chunk);
  return start;
}

int SpeakJob::seekSentences(int count) {
  int local = -session_->skip(kFarBack);
  std::int64_t from = pieces_[current_].firstGlobal + (local - pieces_[current_].skipFirst);
  std::int64_t target = std::max<std::int64_t>(0, from + count);
  std::size_t i = 0;
  while (i + 1 < pieces_.size() && pieces_[i + 1].firstGlobal <= target)
    ++i;
  for (;;) {
    if (i != current_ && !startPiece(i, false))
      return 0;
    session_->skip(kFarBack);
    const Piece p = pieces_[i];
    auto wanted =
        static_cast<int>(std::min<std::int64_t>(p.skipFirst + (target - p.firstGlobal), INT_MAX / 2));
    int moved = session_->skip(wanted);
    expectStart_.reset();
    haveCut_ = false;
    sentencesSinceCut_ = 0;
    if (moved == wanted || p.to.fragment == nullptr) {
      skippedMarksBefore_ = p.from.source(0);
      return static_cast<int>(p.firstGlobal + (moved - p.skipFirst) - from);
    }
    // The target lies after this piece's last sentence, which may go on in
    // the next piece: that piece starts at it.
    if (i + 1 < pieces_.size()) {
      ++i;
      continue;
    }
    int lastLocal = moved - 1;
    std::optional<std::uint64_t> lastStart = probeSentenceStart(lastLocal);
    if (!lastStart)
      return static_cast<int>(p.firstGlobal + (moved - p.skipFirst) - from);
    Piece next;
    next.resume = *lastStart;
    next.firstGlobal = p.firstGlobal + (lastLocal - p.skipFirst);
    next.from = p.from;
    next.skipFirst = lastLocal;
    FragmentCut cut;
    std::optional<std::uint64_t> before =
        lastLocal - 1 > p.skipFirst ? probeSentenceStart(lastLocal - 1) : std::nullopt;
    if (before && pieceCutBefore(p.from, *before, cut) && !(cut == p.from)) {
      next.from = cut;
      next.skipFirst = 1;
    }
    next.to = pieceCutAfter(next.from, next.resume + pieceLength_);
    fallback_ = std::make_pair(p.from, lastLocal);
    pieces_.push_back(next);
    i = pieces_.size() - 1;
  }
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
    int moved = pieced() ? seekSentences(count) : session_->skip(count);
    return session_ != nullptr && platform::SUCCEEDED(site->CompleteSkip(moved));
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

std::uint64_t markNumber(std::u16string_view name) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(platform::lenient_int32(name)));
}

std::u16string markNameOf(const SPVTEXTFRAG &f) {
  std::u16string name;
  const char16_t *t = f.pTextStart;
  std::uint32_t n = t != nullptr ? f.ulTextLen : 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    char16_t c = t[i];
    if (c == 0x200B && i + 1 < n && t[i + 1] == u';') {
      ++i;
    } else if (c == u'\r' && i + 1 < n && t[i + 1] == u'\n') {
      continue; // one blank for the pair
    } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      name += u' ';
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      name += c;
      name += t[++i];
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      name += 0xFFFD;
    } else {
      name += c;
    }
  }
  return name;
}

// After a skip, the sentence it lands on first gives every mark not yet
// written before it: those before the start of its piece come from the
// list itself.
void SpeakJob::sendSkippedMarks() {
  if (!skippedMarksBefore_)
    return;
  std::uint64_t before = *skippedMarksBefore_;
  skippedMarksBefore_.reset();
  for (const SPVTEXTFRAG *f = fragments_; f != nullptr; f = f->pNext) {
    std::uint64_t at = f->ulTextSrcOffset;
    if (at >= before)
      break;
    if (f->State.eAction != SPVA_Bookmark || (markWatermark_ && at <= *markWatermark_))
      continue;
    markWatermark_ = at;
    std::u16string name = markNameOf(*f);
    site_.send(SPEI_TTS_BOOKMARK, SPET_LPARAM_IS_STRING, markNumber(name), taskString(name));
  }
}

// Takes note of a sentence the session gives (source offsets): false when
// it ends the session's piece.
bool SpeakJob::noteSentence(std::uint64_t start, std::uint64_t end) {
  if (expectStart_) {
    // The first sentence of a new piece's session: the one stopped before.
    expectStart_.reset();
  } else if (!pieceFinal() && (start >= stopFrom_ || end >= stopEnd_)) {
    expectStart_ = start;
    return false;
  }
  FragmentCut cut;
  if (pieced() && pieceCutBefore(pieces_[current_].from, start, cut)) {
    haveCut_ = true;
    lastCut_ = cut;
    sentencesSinceCut_ = 0;
  }
  ++sentencesSinceCut_;
  return true;
}

SpeakJob::Step SpeakJob::writeChunk(const AudioChunk &chunk) {
  if (!expectStart_)
    sendSkippedMarks();
  const OffsetMap &map = builder_->map();
  std::int32_t events = chunk.event_count;
  std::int32_t samples = chunk.sample_count;
  for (std::int32_t i = 0; i < chunk.event_count && pieced(); ++i) {
    const ChunkEvent &e = chunk.events[i];
    if (e.kind != CHUNK_EVENT_SENTENCE)
      continue;
    std::uint64_t start = map.sourceStart(static_cast<std::uint32_t>(e.start) / 2);
    std::uint64_t end = map.sourceEnd(static_cast<std::uint32_t>(e.end) / 2);
    if (expectStart_ && *expectStart_ != start) {
      if (canRetry())
        return Step::kMismatch;
      expectStart_.reset(); // nothing else reads as the whole list does: speak on from here
    }
    if (expectStart_ && !pieceFinal() && end >= stopEnd_) {
      // A sentence longer than the piece: a longer piece gives it whole.
      extendPast_ = end;
      return Step::kExtend;
    }
    if (!noteSentence(start, end)) {
      // The sentence goes to the next piece: what comes before it is written.
      events = i;
      samples = std::clamp(e.sample, 0, chunk.sample_count);
      break;
    }
  }
  std::int32_t w = 0;
  for (std::int32_t i = 0; i < events; ++i) {
    const ChunkEvent &e = chunk.events[i];
    std::int32_t p = e.sample;
    if (p > samples || p < 0)
      continue;
    if (w < p) {
      if (site_.write(chunk.samples + w, static_cast<std::uint32_t>(p - w)) == SP_AUDIO_STOPPED)
        return Step::kStopped;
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
      // A session that starts in the middle of the list gives again the
      // marks before its first sentence: each is written once.
      std::uint64_t at = map.sourceStart(static_cast<std::uint32_t>(std::max(e.start, 0)) / 2);
      if (sessionsStarted_ > 1 && markWatermark_ && at <= *markWatermark_)
        break;
      markWatermark_ = at;
      std::u16string name = wideFromUtf8(e.text != nullptr ? e.text : "");
      site_.send(SPEI_TTS_BOOKMARK, SPET_LPARAM_IS_STRING, markNumber(name), taskString(name));
      break;
    }
    case CHUNK_EVENT_PHONE:
      site_.send(SPEI_VISEME, SPET_LPARAM_IS_UNDEFINED, 0x01F40000u, visemeOf(e.text));
      break;
    default:
      break;
    }
  }
  if (w < samples &&
      site_.write(chunk.samples + w, static_cast<std::uint32_t>(samples - w)) == SP_AUDIO_STOPPED)
    return Step::kStopped;
  const int n = sampleRate_ / 10;
  gridPos_ = n > 0 ? static_cast<int>((gridPos_ + static_cast<std::int64_t>(samples)) % n) : 0;
  return samples < chunk.sample_count || events < chunk.event_count ? Step::kHandOver : Step::kWritten;
}

void SpeakJob::reportMessages() {
  if (session_ == nullptr)
    return;
  EngineMessage m;
  while (session_->nextMessage(m)) {
    std::int64_t s = m.position / 2;
    const OffsetMapRecord *r = s < 0 ? nullptr : builder_->map().find(static_cast<std::uint64_t>(s));
    if (r == nullptr || r->sourceLength == 0)
      continue; // in markup this engine wrote
    std::uint64_t offset = r->sourceOffset;
    if (r->sourceLength == r->outputLength)
      offset += static_cast<std::uint64_t>(s) - r->outputOffset;
    std::u16string text = wideFromUtf8(m.text != nullptr ? m.text : "");
    if (pieced()) {
      // Pieces overlap: a warning about a place is given once.
      std::uint64_t from = pieces_[current_].from.source(0);
      warned_.erase(warned_.begin(), warned_.lower_bound({from, std::u16string()}));
      if (offset >= from && !warned_.emplace(offset, text).second)
        continue;
    }
    reportWarning(offset, text);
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
