// The private lexicon commands and the plain-word rules they edit.
#include "lexicon_commands.h"

#include <cstring>
#include <memory>
#include <optional>

#include "tavro/sapi/code_paths.h"
#include "tavro/sapi/lexicon_text.h"
#include "tavro/sapi/voice_settings.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace {

std::uint32_t code(const char *four) {
  std::uint32_t v = 0;
  std::memcpy(&v, four, 4);
  return v;
}

std::u16string readUnits(const std::uint8_t *p, std::size_t n) {
  std::u16string s(n, u'\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return s;
}

// A command record of the extra data buffer, in bytes: the command code
// (4), the word's length n in UTF-16 units (1), the word (2n, little-endian
// and unaligned), and for LXSA the replacement's length m (1) and the
// replacement (2m).
struct ConfigCommand {
  std::uint32_t code = 0;
  std::u16string word;
  std::u16string replacement;
};

// Reads the word and, for LXSA, the replacement of a command whose code is
// read; a length that runs past the buffer is cut to the units that fit.
// False when the buffer ends before a length byte.
bool readConfigCommand(const std::uint8_t *buffer, std::uint32_t size, ConfigCommand &cmd) {
  if (size < 5)
    return false;
  std::size_t n = std::min<std::size_t>(buffer[4], (size - 5) / 2);
  cmd.word = readUnits(buffer + 5, n);
  if (cmd.code != code("LXSA"))
    return true;
  if (size < 6 + 2 * n)
    return false;
  std::size_t m = std::min<std::size_t>(buffer[5 + 2 * n], (size - 6 - 2 * n) / 2);
  cmd.replacement = readUnits(buffer + 6 + 2 * n, m);
  return true;
}

// Removes every plain-word rule of word; true when there was one.
bool removeWord(LexiconEditor &editor, const std::u16string &word) {
  std::u16string replacement;
  bool found = false;
  int start = 0;
  for (int index; (index = editor.findRule(word, replacement, start)) >= 0; start = index) {
    editor.removeRule(index);
    found = true;
  }
  return found;
}

} // namespace

LexiconEditor::~LexiconEditor() {
  if (voice_ != nullptr) {
    voice_->unload();
    delete voice_;
  }
}

bool LexiconEditor::ensureVoice() {
  if (voice_ == nullptr)
    voice_ = new EngineVoice(*instance_, TrustedVoiceLibrary(voiceLibraryPath(*settings_)).loadPath(),
                             settings_->readStringA("VoiceData").c_str());
  return voice_ != nullptr;
}

void LexiconEditor::reload() {
  ensureVoice();
  std::u16string path;
  if (settings_->lexiconFilePath(path)) {
    voice_->clearLexicon();
    voice_->loadLexicon(path);
    modified_ = false;
  }
}

int LexiconEditor::removeRule(int index) {
  ensureVoice();
  int count = voice_->removeRule(index);
  modified_ = true;
  return count;
}

void LexiconEditor::addRule(const LexiconEntry &rule) {
  ensureVoice();
  voice_->addRule(rule);
  modified_ = true;
}

void LexiconEditor::save() {
  ensureVoice();
  std::u16string path;
  if (settings_->lexiconFilePath(path)) {
    voice_->saveLexicon(path);
    modified_ = false;
  }
}

int LexiconEditor::findRule(const std::u16string &word, std::u16string &replacement, int start) {
  if (!ensureVoice())
    return -1;
  int count = voice_->ruleCount();
  for (int i = start; i < count; ++i) {
    LexiconEntry rule = voice_->rule(i);
    std::optional<LexiconEntry> plain = parseSimpleRule(rule.first, rule.second);
    if (plain && plain->first == word) {
      replacement = plain->second;
      return i;
    }
  }
  return -1;
}

HRESULT runConfigCommand(const CommandContext &context, std::uint8_t *buffer, std::uint32_t size) {
  ConfigCommand cmd;
  std::memcpy(&cmd.code, buffer, 4);
  if (cmd.code != code("LXSA") && cmd.code != code("LXSG") && cmd.code != code("LXSR")) {
    buffer[0] = 0;
    return S_FALSE;
  }
  if (!readConfigCommand(buffer, size, cmd))
    return S_FALSE;
  const std::u16string &word = cmd.word;
  EngineInstance *instance = context.ensureEngineVoice();
  if (instance == nullptr) {
    buffer[0] = 'E';
    return S_OK;
  }
  try {
    LexiconEditor editor(instance, &context.settings);
    editor.reload();
    if (cmd.code == code("LXSR")) {
      bool found = removeWord(editor, word);
      if (found && editor.modified())
        editor.save();
      buffer[0] = found ? 'Y' : 'N';
    } else if (cmd.code == code("LXSG")) {
      std::u16string found;
      if (editor.findRule(word, found, 0) < 0) {
        buffer[0] = 'N';
      } else {
        std::size_t l = std::min<std::size_t>(found.size(), (size - 2) / 2);
        buffer[0] = 'Y';
        buffer[1] = static_cast<std::uint8_t>(l & 0xFF);
        for (std::size_t i = 0; i < l; ++i) {
          buffer[2 + 2 * i] = static_cast<std::uint8_t>(found[i] & 0xFF);
          buffer[3 + 2 * i] = static_cast<std::uint8_t>(found[i] >> 8);
        }
      }
    } else {
      bool found = removeWord(editor, word);
      if (editor.ensureVoice()) {
        editor.addRule(makeSimpleRule(word, cmd.replacement));
        editor.save();
      } else if (editor.modified()) {
        editor.save();
      }
      buffer[0] = found ? 'U' : 'A';
    }
  } catch (const tavro_sdk::Error &) {
    buffer[0] = 'E';
  }
  return S_OK;
}
