// Translated phrases by (phrase name, 16-bit language identifier), loaded
// from the dictionary document of a resource library or filled entry by
// entry. The first text stored for a pair wins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavro/common/xml_object.h"

namespace manager {

class TranslationDictionary {
public:
  TranslationDictionary() = default;

  // The phrase's id; a new name gets the next id (-1, -2, ...).
  std::int32_t phraseId(const std::u16string &name);
  bool findPhraseId(const std::u16string &name, std::int32_t &out) const;

  // Creates the language's empty table; true when it was new.
  bool addLanguageTable(std::uint16_t language);
  // True when the pair was new and the text stored.
  bool addTranslation(std::int32_t phrase, std::uint16_t language, const std::u16string &text);
  bool add(const std::u16string &name, std::uint16_t language, const std::u16string &text);

  bool findTranslation(std::int32_t phrase, std::uint16_t language, std::u16string &out) const;
  // False (out unchanged) when the name, the language or the pair is missing.
  bool tryTranslate(const std::u16string &name, std::uint16_t language, std::u16string &out) const;
  // The text, or the phrase name itself when the pair is missing.
  std::u16string translation(const std::u16string &name, std::uint16_t language) const;

  // Reads a dictionary document ("Phrase" children with "Name" and
  // "Translation" children of "Language" and "Value") into the dictionary.
  // Stops at the first error and lets it propagate (entries added before it
  // stay): XmlObjectException "PropertyNotFound" or "PartialRead",
  // LocaleException for a language the process's locale table lacks (or
  // when there is no table).
  void load(const XmlObjectPtr &root);

  // The languages that have a table, in ascending order, and the known
  // phrase names with their ids.
  std::vector<std::uint16_t> languages() const;
  const std::map<std::u16string, std::int32_t> &phrases() const { return phrases_; }

private:
  using Table = std::map<std::int32_t, std::u16string>;
  std::int32_t nextId_ = -1;
  std::map<std::u16string, std::int32_t> phrases_;
  std::map<std::uint16_t, std::shared_ptr<Table>> tables_;
};

} // namespace manager
