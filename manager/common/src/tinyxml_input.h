// The text handed to TinyXML.
#pragma once

#include <cstddef>
#include <string>

#include "tavro/common/memory.h"

namespace manager {

// Reading UTF-8, TinyXML steps over a sequence by its lead byte's length,
// so a sequence cut off at the end makes it step past the terminating zero
// and read on. A sequence is at most four bytes: with three more zeros
// after the terminator, every step ends inside the text.
inline constexpr std::size_t kTinyXmlTailZeros = 3;

// The bytes up to the first zero, then kTinyXmlTailZeros zeros before the
// string's own terminator.
std::string tinyXmlInput(MemoryView bytes);

} // namespace manager
