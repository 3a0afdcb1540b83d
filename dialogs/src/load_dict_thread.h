// The Lexicon page's loader: reads the voice's user lexicon through an SDK
// instance and voice of its own on a thread of its own, and sorts its
// entries into word rules and advanced rules.
#pragma once

#include <QThread>
#include <QVector>

#include <atomic>
#include <string>
#include <vector>

#include "dict_models.h"
#include "tavro/sapi/lexicon_text.h"

struct SdkApi;
class VoiceSettings;

// The dialog's engine: the table and the voice's settings, both the
// caller's.
struct EnginePair {
  SdkApi *api = nullptr;
  VoiceSettings *settings = nullptr;
};

// The entries of a user lexicon as the dialog's two lists: an entry that
// reads as a word rule becomes {word, plain replacement} in words, any
// other {pattern, replacement} in advanced, in entry order.
void sortLexiconEntries(const std::vector<LexiconEntry> &entries, QVector<LexiconRule> &words,
                        QVector<LexiconRule> &advanced);

class QLoadDictThread : public QThread {
  Q_OBJECT

public:
  // How the last run ended.
  enum class Outcome { kNone, kLoaded, kFailed, kCancelled };

  QLoadDictThread(EnginePair *pair, QObject *parent);
  ~QLoadDictThread() override;

  // Load the lexicon shipped with the voice instead of the user's copy.
  void SetDefaults(bool defaults) { defaults_ = defaults; }
  // Asks a running load to stop at its next cancellation point.
  void SetCancel(bool cancel) { cancel_.store(cancel); }

  // Reads, on the calling (dialog's) thread, which lexicon file and voice
  // the load takes (the settings object is not shared with the loader's
  // thread), then starts the thread. Does nothing while it runs.
  void Start();

  // The whole load; emits loaded() when it finished or failed, nothing when
  // it was cancelled.
  void LoadLexicon();

  // kNone from Start until the run has its result (set before loaded()).
  Outcome outcome() const { return outcome_.load(); }
  // The lists of the last finished load (sorted word rules, advanced rules
  // in file order); taken once.
  QVector<LexiconRule> takeWordRules() { return std::move(words_); }
  QVector<LexiconRule> takeAdvancedRules() { return std::move(advanced_); }

signals:
  void loaded();

protected:
  void run() override;

private:
  bool cancelled();

  std::atomic<bool> cancel_{false};
  EnginePair *pair_;
  bool defaults_ = false;
  std::u16string lexiconPath_;
  std::string voiceLibrary_;
  std::string voiceData_;
  std::atomic<Outcome> outcome_{Outcome::kNone};
  QVector<LexiconRule> words_;
  QVector<LexiconRule> advanced_;
};
