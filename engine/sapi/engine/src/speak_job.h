// One Speak call's synthesis: a session over the generated document pulled
// in chunks of 100 ms, the site's abort, skip, rate and volume requests
// applied between chunks, audio and events written to the site, and the
// SDK's diagnostics and failures reported as private events. A long
// fragment list is spoken in pieces, one session each, with the audio and
// events the whole document gives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The number of a bookmark event: the mark name read as the C runtime's
// _wtol reads it with a 32-bit long (blanks, a sign, the digits, stopping at
// the largest or smallest value), sign-extended.
std::uint64_t markNumber(std::u16string_view name);

// The name the document reader reads for a bookmark fragment: its text as
// the generated document holds it (a zero-width space before a ';' left
// out with it, characters XML does not allow made blanks or U+FFFD) after
// the reader's attribute normalisation (line ends and tabs are blanks).
std::u16string markNameOf(const speech::SPVTEXTFRAG &f);

// The characters of a fragment list a piece holds at most as it starts
// (give or take a word): the memory of a session is that of its piece.
constexpr std::uint64_t kSpeakPieceLength = 16384;

class SpeakJob {
public:
  // Speaks the document of builder, whole.
  SpeakJob(EngineVoice &voice, int sampleRate, const char *reporter, const FragmentSsmlBuilder &builder,
           SiteWriter &site);
  // Speaks the fragment list (at least one fragment; pronunciations
  // without a language of their own in defaultLangId) in pieces of about
  // pieceLength characters where the list can be cut (fragmentsCanBeCut),
  // else whole.
  SpeakJob(EngineVoice &voice, int sampleRate, const char *reporter, const speech::SPVTEXTFRAG *fragments,
           std::uint32_t defaultLangId, std::uint64_t pieceLength, SiteWriter &site);
  ~SpeakJob();

  enum class Result { kNotStarted, kFailed, kDone };
  // Starts the session and pulls it to the end, an abort, a stop or a
  // failure; every failure has been reported when it returns.
  Result run();

  // The sessions started so far (pieces, and restarts for skips).
  int sessionsStarted() const { return sessionsStarted_; }

private:
  // A piece: the fragments from one cut to another, read by a session that
  // skips the first sentences it finds and speaks from the sentence that
  // starts at resume, the firstGlobal-th of the whole list.
  struct Piece {
    FragmentCut from;
    FragmentCut to; // no fragment: the end of the list
    int skipFirst = 0;
    std::uint64_t resume = 0;
    std::int64_t firstGlobal = 0;
  };
  enum class Step { kWritten, kStopped, kHandOver, kMismatch, kExtend };

  bool start();
  bool startPiece(std::size_t index, bool verify);
  bool handOver(std::uint64_t stopStart);
  bool retryFromFallback();
  bool canRetry() const;
  bool extendPiece();
  bool continueAfterEnd();
  int seekSentences(int count);
  std::optional<std::uint64_t> probeSentenceStart(int local);
  bool pieced() const { return pieces_.size() > 1 || !pieceFinal(); }
  bool pieceFinal() const { return pieces_.empty() || pieces_[current_].to.fragment == nullptr; }
  bool pollActions();
  void applyRate();
  void applyVolume();
  Step writeChunk(const AudioChunk &chunk);
  bool noteSentence(std::uint64_t start, std::uint64_t end);
  void sendSkippedMarks();
  void reportMessages();
  void reportFailure(const tavro_sdk::Error &error);
  platform::HRESULT reportError(int code, const std::string &text);
  platform::HRESULT reportWarning(std::uint64_t sourceOffset, const std::u16string &text);
  void freeSession();

  EngineVoice &voice_;
  int sampleRate_;
  std::string reporter_;
  const FragmentSsmlBuilder *builder_;
  SiteWriter &site_;
  std::unique_ptr<EngineSession> session_;
  bool baseSet_ = false; // the voice holds the document's base URI

  // Pieces of a fragment list (none for a whole document).
  std::unique_ptr<FragmentSsmlBuilder> piece_;
  std::uint32_t langId_ = 0;
  std::uint64_t pieceLength_ = 0;
  std::vector<Piece> pieces_;
  std::size_t current_ = 0;
  std::uint64_t stopFrom_ = 0;               // a sentence from here on ends the piece's session
  std::uint64_t stopEnd_ = 0;                // as does one reaching the piece's last word
  std::optional<std::uint64_t> expectStart_; // the first sentence a new session must give
  bool haveCut_ = false;                     // a sentence start this session gave is a cut
  FragmentCut lastCut_;
  int sentencesSinceCut_ = 0;
  std::optional<std::pair<FragmentCut, int>> fallback_; // the previous session's start and stop sentence
  std::optional<std::uint64_t> markWatermark_;          // the last mark written
  const speech::SPVTEXTFRAG *fragments_ = nullptr;
  std::optional<std::uint64_t> skippedMarksBefore_; // marks a skip passed that its piece does not hold
  std::set<std::pair<std::uint64_t, std::u16string>> warned_;
  std::uint64_t extendPast_ = 0;
  int gridPos_ = 0; // samples written of the current 100 ms
  int sessionsStarted_ = 0;
};
