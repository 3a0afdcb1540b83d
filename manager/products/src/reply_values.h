// Conversions the readers of the service documents share: integers in
// their strict and lenient forms, and language names.
#pragma once

#include <cstdint>
#include <string>

namespace manager {

// The whole text as a decimal int with an optional sign and nothing else
// (no blanks); boost::bad_lexical_cast otherwise, also out of range.
std::int32_t strictInteger(const std::u16string &text);

// Leading blanks skipped, an optional sign and the digits after it up to
// the first other character; 0 without digits; saturated at the int range.
// Never fails.
std::int32_t lenientInteger(const std::u16string &text);

// The 16-bit language identifier of a locale name in the process's locale
// table; LocaleException when it is unknown or there is no table.
std::uint16_t languageIdOf(const std::u16string &name);

} // namespace manager
