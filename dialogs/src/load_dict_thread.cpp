// The lexicon loader thread.
#include "load_dict_thread.h"

#include <QCoreApplication>

#include <filesystem>
#include <optional>

#include "own_voice.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/voice_settings.h"

namespace {

bool fileExists(const std::u16string &path) {
  std::error_code ec;
  // The error_code form never throws; any filesystem error counts as no file.
  return std::filesystem::exists(platform::utf16_to_utf8(path), ec);
}

} // namespace

void sortLexiconEntries(const std::vector<LexiconEntry> &entries, QVector<LexiconRule> &words,
                        QVector<LexiconRule> &advanced) {
  for (const LexiconEntry &entry : entries) {
    // Entries that parseSimpleRule does not accept go to the advanced list unchanged.
    std::optional<LexiconEntry> word = parseSimpleRule(entry.first, entry.second);
    if (word)
      words.push_back({qstringOf(word->first), qstringOf(word->second)});
    else
      advanced.push_back({qstringOf(entry.first), qstringOf(entry.second)});
  }
}

QLoadDictThread::QLoadDictThread(EnginePair *pair, QObject *parent) : QThread(parent), pair_(pair) {}

QLoadDictThread::~QLoadDictThread() {
  // The flag is set before waiting, so a running load stops at its next check and wait() returns
  // early.
  cancel_.store(true);
  wait();
}

void QLoadDictThread::Start() {
  if (isRunning())
    return;
  VoiceSettings &settings = *pair_->settings;
  lexiconPath_.clear();
  bool found = defaults_ ? settings.shippedLexiconPath(lexiconPath_) : settings.lexiconFilePath(lexiconPath_);
  // Whatever a failed lookup wrote is cleared, so the load reads no file and yields empty lists.
  if (!found)
    lexiconPath_.clear();
  voiceLibrary_ = settings.readStringA("VoiceLib64");
  voiceData_ = settings.readStringA("VoiceData");
  // Reset before start, so outcome() reads kNone until this run sets it.
  outcome_ = Outcome::kNone;
  start(QThread::InheritPriority);
}

void QLoadDictThread::run() {
  // The flag is cleared at each run, so a cancel asked for before the thread begins is dropped.
  cancel_.store(false);
  LoadLexicon();
}

// Handles what was posted to the loader's own thread, then tests the flag.
bool QLoadDictThread::cancelled() {
  QCoreApplication::processEvents();
  if (!cancel_.load())
    return false;
  // LoadLexicon returns on this without emitting loaded().
  outcome_ = Outcome::kCancelled;
  return true;
}

void QLoadDictThread::LoadLexicon() {
  if (cancelled())
    return;
  try {
    // A new instance and voice are made for each run. They are released on leaving the try block,
    // early cancelled returns included.
    OwnVoice own(pair_->api, voiceLibrary_, voiceData_);
    EngineVoice &voice = own.voice();
    // Cleared first, so only the chosen file's entries are read back.
    voice.clearLexicon();
    // No file yet is an empty lexicon; bad lines are dropped, the good ones
    // are shown.
    if (!lexiconPath_.empty() && fileExists(lexiconPath_))
      voice.loadLexicon(lexiconPath_);
    if (cancelled())
      return;
    QVector<LexiconRule> words;
    QVector<LexiconRule> advanced;
    for (const LexiconEntry &entry : voice.readLexiconEntries()) {
      if (cancelled())
        return;
      // Entries are sorted one at a time, so cancellation is checked between entries.
      sortLexiconEntries({entry}, words, advanced);
    }
    QDictSimpleRulesModel::sortRules(words, 0, Qt::AscendingOrder);
    // The lists reach the members only after a full read. A cancel or failure leaves the previous
    // lists in place.
    words_ = std::move(words);
    advanced_ = std::move(advanced);
    outcome_ = Outcome::kLoaded;
  } catch (const std::exception &) {
    // An engine failure (tavro_sdk::Error) or no memory: not loaded.
    outcome_ = Outcome::kFailed;
  }
  // Reached after success or a caught failure; a cancelled run has returned before this.
  emit loaded();
}
