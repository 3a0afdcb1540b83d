// The translation dictionary and its document reader.
#include "tavro/common/translation_dictionary.h"

#include "tavro/common/locale_table.h"
#include "tavro/common/xml_object_reader.h"

namespace manager {

// Returns the id already held by name, or gives it nextId_ and then steps nextId_ down, so new
// phrases get falling ids; a repeated name keeps its first id and leaves nextId_ unchanged.
std::int32_t TranslationDictionary::phraseId(const std::u16string &name) {
  auto [it, added] = phrases_.emplace(name, nextId_);
  if (added)
    --nextId_;
  return it->second;
}

bool TranslationDictionary::findPhraseId(const std::u16string &name, std::int32_t &out) const {
  auto it = phrases_.find(name);
  if (it == phrases_.end())
    return false;
  out = it->second;
  return true;
}

// False when the language already has a table, which is then left as it was.
bool TranslationDictionary::addLanguageTable(std::uint16_t language) {
  if (tables_.count(language) != 0)
    return false;
  tables_.emplace(language, std::make_shared<Table>());
  return true;
}

// The return value of addLanguageTable is not needed, because the table exists either way. The
// result is false when the phrase already has a text in this language; the first text is kept.
bool TranslationDictionary::addTranslation(std::int32_t phrase, std::uint16_t language,
                                           const std::u16string &text) {
  addLanguageTable(language);
  return tables_[language]->emplace(phrase, text).second;
}

// The name gets its phrase id even when the translation is refused as a duplicate.
bool TranslationDictionary::add(const std::u16string &name, std::uint16_t language,
                                const std::u16string &text) {
  return addTranslation(phraseId(name), language, text);
}

bool TranslationDictionary::findTranslation(std::int32_t phrase, std::uint16_t language,
                                            std::u16string &out) const {
  auto table = tables_.find(language);
  if (table == tables_.end())
    return false;
  auto it = table->second->find(phrase);
  if (it == table->second->end())
    return false;
  out = it->second;
  return true;
}

// Being const, this never assigns an id. It fails both for an unknown name and for a known phrase
// with no text in the language.
bool TranslationDictionary::tryTranslate(const std::u16string &name, std::uint16_t language,
                                         std::u16string &out) const {
  std::int32_t id = 0;
  return findPhraseId(name, id) && findTranslation(id, language, out);
}

// Falls back to the name itself, so a missing translation shows the untranslated name.
std::u16string TranslationDictionary::translation(const std::u16string &name, std::uint16_t language) const {
  std::u16string text;
  return tryTranslate(name, language, text) ? text : name;
}

// Each Phrase child needs a Name, and each Translation under it needs Language and Value.
// checkFullyRead makes any other property, or any child not entered, throw before leave. A missing
// locale table only throws once a Translation is met. Duplicate translations keep the first text.
void TranslationDictionary::load(const XmlObjectPtr &root) {
  XmlObjectReader reader(root);
  const LocaleTable *locales = LocaleTable::instance();
  while (reader.enterChild(u"Phrase")) {
    std::u16string name = reader.readProperty(u"Name");
    while (reader.enterChild(u"Translation")) {
      std::u16string languageName = reader.readProperty(u"Language");
      if (locales == nullptr)
        throw LocaleException();
      const LocaleEntry &locale = locales->getByName(languageName);
      std::u16string text = reader.readProperty(u"Value");
      addTranslation(phraseId(name), locale.getLangId(), text);
      reader.checkFullyRead();
      reader.leave();
    }
    reader.checkFullyRead();
    reader.leave();
  }
}

// One entry per table, so a language added by addLanguageTable without any text is listed as well.
std::vector<std::uint16_t> TranslationDictionary::languages() const {
  std::vector<std::uint16_t> out;
  for (const auto &entry : tables_)
    out.push_back(entry.first);
  return out;
}

} // namespace manager
