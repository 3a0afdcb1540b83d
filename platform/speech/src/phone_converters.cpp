// The universal phone converter's token and its language list.
#include "tavro/speech/phone_converters.h"

#include <string>

#include "tavro/platform/errors.h"
#include "tavro/platform/phone_converter.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

namespace speech {
namespace {

using namespace platform;

// Token names and language lists are read into buffers of this many
// units, the terminator included.
constexpr std::uint32_t kNameUnits = 2048;

using Key = RegKeyHandle;

PhoneConverterOutcome failed(const char *stage, std::uint32_t error) { return {stage, error}; }

// A REG_SZ with its terminator.
std::uint32_t writeText(RegKey *key, const char16_t *name, std::u16string_view text) {
  std::u16string value(text);
  return reg_set_value(key, name, kRegSz, value.c_str(),
                       static_cast<std::uint32_t>((value.size() + 1) * sizeof(char16_t)));
}

// The "Language" value of an Attributes key: a REG_SZ or REG_EXPAND_SZ of
// fewer than kNameUnits characters that ends with its terminator (else 13),
// without the terminator.
std::uint32_t readLanguageValue(RegKey *attributes, std::u16string &list) {
  char16_t buffer[kNameUnits];
  std::uint32_t type = 0;
  std::uint32_t size = sizeof buffer;
  std::uint32_t e = reg_query_value(attributes, u"Language", &type, buffer, &size);
  if (e != 0)
    return e;
  if ((type != kRegSz && type != kRegExpandSz) || size < 2 || size % 2 != 0 || buffer[size / 2 - 1] != 0)
    return kErrorInvalidData;
  list.assign(buffer, size / 2 - 1);
  return 0;
}

// "<token>\Attributes".
std::u16string appendAttributesSuffix(std::u16string_view token) {
  return std::u16string(token) + u"\\Attributes";
}

// Whether the ';' list holds the language as one of its items.
bool listsLanguage(std::u16string_view list, std::u16string_view language) {
  while (true) {
    std::size_t semicolon = list.find(u';');
    if (equal_nocase(list.substr(0, semicolon), language))
      return true;
    if (semicolon == std::u16string_view::npos)
      return false;
    list.remove_prefix(semicolon + 1);
  }
}

// The list with the language added after a ';' (none for an empty list).
std::u16string withLanguage(std::u16string list, std::u16string_view language) {
  if (!list.empty() && list.back() != u';')
    list += u';';
  list += language;
  return list;
}

// Whether a token below the open Tokens key lists the language.
bool anyTokenListsLanguage(RegKey *tokens, std::u16string_view language, std::uint32_t view) {
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[kNameUnits];
    std::uint32_t size = kNameUnits;
    if (reg_enum_key(tokens, index, name, &size) != 0)
      return false;
    Key attributes;
    std::u16string list;
    std::u16string path = appendAttributesSuffix(std::u16string_view(name, size));
    if (reg_open_key(tokens, path.c_str(), kKeyRead | view, attributes.out()) == 0 &&
        readLanguageValue(attributes.get(), list) == 0 && listsLanguage(list, language))
      return true;
  }
}

} // namespace

PhoneConverterOutcome createUniversalPhoneConverter(std::u16string_view language, std::uint32_t view) {
  if (language.empty())
    return failed("6", kErrorInvalidParameter);
  const std::uint32_t access = kKeyRead | kKeyWrite | view;
  Key tokens, universal, attributes;
  if (std::uint32_t e = reg_open_key(kHkeyLocalMachine, kPhoneConvertersKey, access, tokens.out()); e != 0)
    return failed("1", e);
  if (std::uint32_t e = reg_create_key(tokens.get(), u"Universal", access, universal.out(), nullptr); e != 0)
    return failed("2", e);
  if (std::uint32_t e = writeText(universal.get(), u"CLSID", kUniversalPhoneConverterClsid); e != 0)
    return failed("3", e);
  if (std::uint32_t e = writeText(universal.get(), u"PhoneMap", kUniversalPhoneMap); e != 0)
    return failed("4", e);
  if (std::uint32_t e = reg_create_key(universal.get(), u"Attributes", access, attributes.out(), nullptr);
      e != 0)
    return failed("5", e);
  // The languages the converter already lists stay; an unreadable list
  // counts as empty.
  std::u16string list;
  if (readLanguageValue(attributes.get(), list) != 0)
    list.clear();
  if (!listsLanguage(list, language))
    list = withLanguage(std::move(list), language);
  if (std::uint32_t e = writeText(attributes.get(), u"Language", list); e != 0)
    return failed("6", e);
  return {};
}

PhoneConverterOutcome addLangToUniversalPhoneConverter(std::u16string_view language, std::uint32_t view) {
  if (language.empty())
    return failed("3", kErrorInvalidParameter);
  Key tokens;
  if (std::uint32_t e = reg_open_key(kHkeyLocalMachine, kPhoneConvertersKey, kKeyRead | view, tokens.out());
      e != 0)
    return failed("1", e);
  if (anyTokenListsLanguage(tokens.get(), language, view))
    return {};
  Key attributes;
  std::u16string path = appendAttributesSuffix(u"Universal");
  if (std::uint32_t e =
          reg_open_key(tokens.get(), path.c_str(), kKeyRead | kKeyWrite | view, attributes.out());
      e != 0)
    return failed("2", e);
  std::u16string list;
  if (std::uint32_t e = readLanguageValue(attributes.get(), list); e != 0)
    return failed("2.5", e);
  if (std::uint32_t e = writeText(attributes.get(), u"Language", withLanguage(std::move(list), language));
      e != 0)
    return failed("3", e);
  return {};
}

} // namespace speech
