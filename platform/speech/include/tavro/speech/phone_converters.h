// The speech platform's phone converters in the registry: creating its
// universal phone converter's token and adding a language to it. Both work
// in the registry view the caller names (kKeyWow64_32Key, kKeyWow64_64Key or
// 0 for the native view) and report where they stopped.
#pragma once

#include <cstdint>
#include <string_view>

namespace speech {

// HKLM\<this> holds one sub-key per phone-converter token.
inline constexpr char16_t kPhoneConvertersKey[] = u"Software\\Microsoft\\Speech\\PhoneConverters\\Tokens";

// Where a registration stopped: a null stage on success, else the stage's
// text and the system error number.
struct PhoneConverterOutcome {
  const char *stage = nullptr;
  std::uint32_t error = 0;

  bool ok() const { return stage == nullptr; }
};

// Writes the token "Universal": its "CLSID" and "PhoneMap" and, below
// "Attributes", a "Language" list that keeps the languages it had and holds
// this one (compared without regard to case). Stages: "1" the Tokens key
// cannot be opened for writing, "2" "Universal" cannot be created, "3"
// "CLSID" and "4" "PhoneMap" cannot be written, "5" "Attributes" cannot be
// created, "6" "Language" cannot be written, or the language is empty (87,
// and nothing is written).
PhoneConverterOutcome createUniversalPhoneConverter(std::u16string_view language, std::uint32_t view);

// Succeeds without writing when any token's "Language" list holds the
// language as one of its ';'-separated items (compared without regard to
// case; a token whose list cannot be read is skipped); else appends it to
// the "Universal" token's list after a ';' (none after an empty list or one
// that ends in ';'). Stages: "1" the Tokens key cannot be opened, "2"
// "Universal\Attributes" cannot be opened for writing, "2.5" its
// "Language" is no terminated text of fewer than 2048 characters (13 for a
// wrong type or missing terminator), "3" the new list cannot be written, or
// the language is empty (87, and nothing is read or written).
PhoneConverterOutcome addLangToUniversalPhoneConverter(std::u16string_view language, std::uint32_t view);

} // namespace speech
