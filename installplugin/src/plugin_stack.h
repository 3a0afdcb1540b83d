// The installer host's string stack as the plug-in's exports use it: the
// arguments of the current call, kept module-wide (the host calls one export
// at a time), and the routines that pop arguments and push results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/platform/installer_host.h"

namespace procaid {

// The buffers the exports pop their arguments into, in characters with the
// terminator: an argument must be shorter.
inline constexpr std::size_t kProcessNameUnits = 1024; // the process exports
inline constexpr std::size_t kCheckFileUnits = 128;
inline constexpr std::size_t kVersionInfoUnits = 256; // each of ReadVersionInfo's two
inline constexpr std::size_t kLanguageUnits = 256;    // the phone-converter exports
inline constexpr std::size_t kIntegerUnits = 128;     // popInt's copy

// Stores the call's string size, variables and stack pointer for the
// routines below. A null stack pointer, or a string size below 1, leaves the
// call without a stack: nothing is popped or pushed.
void beginCall(int stringSize, char16_t *variables, platform::PluginStackEntry **stacktop);

// Pushes a new entry holding the text cut to string size - 1 characters and
// terminated. Nothing is pushed without a stack or when memory runs out.
void pushString(std::u16string_view text);

// The decimal text of the value, pushed.
void pushInt(int value);

// Pops the top entry and frees it. Its text is read up to its terminator and
// never past the call's string size; it is the argument when it is shorter
// than capacity (a buffer of that many units with the terminator). Returns
// false, with an empty argument, for a longer text, which is never cut. An
// empty stack, or none, gives an empty argument and true.
bool popString(std::u16string &argument, std::size_t capacity);

// Pops the top entry, reads at most kIntegerUnits - 1 characters of it and
// converts them with parseInteger; 0 without an entry.
int popInt();

// A 32-bit integer from text, wrapping round: "0" and an octal digit start
// octal digits, "0x" or "0X" hexadecimal ones, anything else an optional
// "-" and decimal digits; each form ends at the first character that is not
// its digit. No blanks are skipped, "+" is not accepted, and no digits give
// 0.
int parseInteger(std::u16string_view text);

} // namespace procaid
