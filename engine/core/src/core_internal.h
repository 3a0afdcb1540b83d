// Helpers shared by the utterance-model sources of the core.
#pragma once

#include <cstdint>
#include <cstdlib>

// Ends the process with status -1 and no message (contract violations of the
// utterance model).
[[noreturn]] inline void core_exit() { std::exit(-1); }

// Text of a pointer as the product prints "%p": 16 upper-case hex digits,
// zero-padded, without a prefix.
struct PointerText {
  char text[17];
};

PointerText pointer_text(const void *p);
