// Fuzz target: dictionary documents as TranslationDictionary::load reads
// them. Only the typed exceptions of a malformed dictionary may leave it.
#include <cstddef>
#include <cstdint>

#include "tavro/common/locale_table.h"
#include "tavro/common/translation_dictionary.h"

using namespace manager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const LocaleTable locales;
  XmlObjectPtr root = parseXmlObject(MemoryView(data, static_cast<std::uint32_t>(size)));
  if (!root)
    return 0;
  TranslationDictionary dictionary;
  try {
    dictionary.load(root);
  } catch (const XmlObjectException &) {
  } catch (const LocaleException &) {
  }
  std::u16string text;
  for (const auto &[name, id] : dictionary.phrases())
    for (std::uint16_t language : dictionary.languages())
      dictionary.tryTranslate(name, language, text);
  return 0;
}
