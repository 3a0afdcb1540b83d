// The private lexicon commands of the UI type "TAVRO Config": LXSA adds or
// replaces a word's rule, LXSG looks a word up, LXSR removes a word's
// rules, each on the voice's user lexicon file through a second voice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tavro/platform/com.h"
#include "tavro/sapi/sdk_wrappers.h"

class VoiceSettings;

inline constexpr char16_t kConfigUiType[] = u"TAVRO Config";

// What a command is given of the engine object: its settings, and the step
// that loads its voice (through the client's token when it has none yet)
// and then gives its SDK instance, null when no voice could be loaded.
struct CommandContext {
  std::function<EngineInstance *()> ensureEngineVoice;
  VoiceSettings &settings;
};

// Runs the command in the buffer (at least 4 bytes) and writes the answer
// over it: S_FALSE for an unknown command or a buffer too short for it,
// else S_OK.
platform::HRESULT runConfigCommand(const CommandContext &context, std::uint8_t *buffer, std::uint32_t size);

// The voice's user lexicon file loaded into a second voice of the engine's
// instance, edited and saved.
class LexiconEditor {
public:
  LexiconEditor(EngineInstance *instance, VoiceSettings *settings)
      : instance_(instance), settings_(settings) {}
  ~LexiconEditor();
  LexiconEditor(const LexiconEditor &) = delete;
  LexiconEditor &operator=(const LexiconEditor &) = delete;

  bool ensureVoice();
  void reload();
  int removeRule(int index);
  void addRule(const LexiconEntry &rule);
  void save();
  // The index of the first plain-word rule of word from start, with its
  // replacement; -1 when there is none.
  int findRule(const std::u16string &word, std::u16string &replacement, int start);
  bool modified() const { return modified_; }

private:
  EngineInstance *instance_;
  VoiceSettings *settings_;
  EngineVoice *voice_ = nullptr;
  bool modified_ = true;
};
