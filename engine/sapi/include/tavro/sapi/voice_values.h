// The voice key's values that hold numbers, with the default each reads as
// when it is missing: one table for the engine and the settings dialog.
#pragma once

#include <cstdint>
#include <string_view>

struct VoiceDwordValue {
  const char *name;
  std::uint32_t missing;
};

inline constexpr VoiceDwordValue kVoiceDwordValues[] = {
    {"SkipChars", 0},          {"SentenceBreakRadio", 1},
    {"SentenceBreakMs", 450},  {"ParagraphBreakRadio", 1},
    {"ParagraphBreakMs", 700}, {"max_sentence_length", 1000},
    {"max_word_length", 100},  {"sentence_break", 400},
    {"paragraph_break", 650},  {"quality", 9},
    {"responsiveness", 1},
};

// The default of a value of the table (compared without regard to case);
// 0 for a name that is not in it.
std::uint32_t voiceDwordDefault(std::string_view name);
