// Texts the benchmarks speak: a few paragraphs of mixed text (plain prose,
// numbers, dates, times, money, abbreviations and questions).
#pragma once

#include <cstddef>

namespace bench {

// The paragraphs as one array of string literals. Adjacent literals join at compile time, so
// splitting a paragraph across lines adds no character: "the " followed by "keeper" gives "the
// keeper". The space at the end of each piece is what keeps the words apart.
inline constexpr const char *kParagraphs[] = {
    "The old lighthouse stood at the edge of the cliff for more than a hundred years. Every night its lamp "
    "turned slowly over the dark water, and the ships that passed the point knew where the rocks were. When "
    "the "
    "keeper retired, the town decided to keep the light burning with a small electric motor instead.",
    "On March 3, 2025, the council met at 7:30 pm to discuss the budget. Dr. Smith reported that the library "
    "needs $45,600 for new computers, while the park department asked for $12.75 million over five years. "
    "About "
    "64% of the residents who answered the survey supported the plan.",
    "Could you send the package to 221 Baker St. by Friday? If it leaves before noon, it should arrive on "
    "the "
    "12th. Mr. Jones said the box weighs about 3.5 kg, so the postage will be roughly $18.",
    "Learning to play an instrument takes patience. At first the fingers feel slow and the notes sound "
    "wrong, but "
    "after a few weeks of practice the music begins to flow. Most teachers suggest twenty minutes a day "
    "rather than "
    "one long session each weekend.",
};
// The array's size divided by the size of one element, so it follows any paragraph added or
// removed. With four pointers of 8 bytes each, 32 / 8 gives 4.
constexpr std::size_t kParagraphCount = sizeof kParagraphs / sizeof kParagraphs[0];

} // namespace bench
