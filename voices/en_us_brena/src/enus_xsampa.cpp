// X-SAMPA input for the voice: the rules that rewrite X-SAMPA symbols into
// the voice's phones, and the "xsampa_to_xtavro_func" hook that applies them
// and adds syllable boundaries.
//
// In the tables below a symbol stands in brackets as the converter writes
// it, followed by the diacritics it kept ("[i]:", "[l]="); a context set
// lists alternatives for one place, and an output names its phones each
// followed by "|". "-|1|" and "-|2|" are a syllable boundary with the stress
// of the next vowel.
#include <iterator>

#include "enus.h"
#include "tavro/core/phone_notation.h"

namespace {

// The optional mark before or after a context symbol: nothing, a syllable
// boundary, primary or secondary stress.
constexpr const char *kMark[] = {"", "[.]", "[\"]", "[%]", nullptr};
// Right context, after an optional mark, for [a] and [9] becoming "ax|", [e] and [E] becoming
// "ey|", and [{] becoming "ax|" when the [j] rule before it does not match. It holds "[$]", the
// vowel symbols, syllabic l, m and n in both spellings, and the h-like fricatives and glides. A
// multi-symbol rule listed earlier still wins: "[a][I]" gives "ay|" before the kC1 rule, although
// [I] is in kC1, would give "ax|".
constexpr const char *kC1[] = {
    "[$]",  "[a]",   "[e]",   "[i]",   "[o]",   "[u]",   "[y]", "[A]",   "[E]",  "[I]",   "[I\\]",
    "[M]",  "[O]",   "[Q]",   "[U]",   "[U\\]", "[V]",   "[Y]", "[@]",   "[@`]", "[@\\]", "[{]",
    "[}]",  "[1]",   "[2]",   "[3]",   "[3`]",  "[3\\]", "[6]", "[7]",   "[8]",  "[9]",   "[&]",
    "[l]=", "[l]_=", "[m]=",  "[m]_=", "[n]=",  "[n]_=", "[h]", "[h\\]", "[x]",  "[C]",   "[H\\]",
    "[X]",  "[X\\]", "[<\\]", "[?\\]", "[W]",   "[j]",   "[w]", "[H]",   nullptr};
// Right context under which syllabic l gives "ax|l|". That is the same output as the unconditional
// rule, but this rule sits before the kC3 rule. So in "[t][l]=[k]", with [t] in kC3 and [k] in
// kC2, the result is "ax|l|" and not "lx|".
constexpr const char *kC2[] = {
    "[b]",   "[B]", "[B\\]", "[D]", "[h]",  "[h\\]", "[x]",  "[C]",   "[H\\]", "[X]", "[X\\]", "[<\\]",
    "[?\\]", "[W]", "[j]",   "[k]", "[q]",  "[>\\]", "[l]=", "[l]_=", "[l]_e", "[l]", "[l`]",  "[K]",
    "[L\\]", "[5]", "[K\\]", "[L]", "[m]=", "[m]_=", "[N]",  "[n]=",  "[n]_=", "[p]", "[s\\]", "[s`]",
    "[x\\]", "[S]", "[T]",   "[w]", "[H]",  "[z\\]", "[z`]", "[Z]",   nullptr};
// Left context, before an optional mark, under which syllabic l becomes "lx|". Some entries are
// two bracketed symbols, a mark followed by a consonant, so a marked consonant counts as a single
// alternative.
constexpr const char *kC3[] = {
    "[b]",       "[B]",      "[B\\]",   "[d]",       "[d`]",     "[D]",       "[f]",      "[p\\]",
    "[g]",       "[G]",      "[G\\]",   "[M\\]",     "[k]",      "[q]",       "[>\\]",    "[m]",
    "[F]",       "[n]",      "[n`]",    "[N\\]",     "[N]",      "[n]=",      "[n]_=",    "[p]",
    "[s]",       "[.][s\\]", "[.][s`]", "[.][x\\]",  "[.][S]",   "[\"][s\\]", "[\"][s`]", "[\"][x\\]",
    "[\"][S]",   "[%][s\\]", "[%][s`]", "[%][x\\]",  "[%][S]",   "[t]",       "[t`]",     "[T]",
    "[v]",       "[v\\]",    "[P]",     "[z]",       "[.][z\\]", "[.][z`]",   "[.][Z]",   "[.][K\\]",
    "[\"][z\\]", "[\"][z`]", "[\"][Z]", "[\"][K\\]", "[%][z\\]", "[%][z`]",   "[%][Z]",   "[%][K\\]",
    nullptr};
// Left context for syllabic m becoming "mx|". It only applies together with a kC5 right context.
constexpr const char *kC4[] = {"[D]",       "[s]",      "[.][s\\]",  "[.][s`]",  "[.][x\\]", "[.][S]",
                               "[\"][s\\]", "[\"][s`]", "[\"][x\\]", "[\"][S]",  "[%][s\\]", "[%][s`]",
                               "[%][x\\]",  "[%][S]",   "[T]",       "[z]",      "[.][z\\]", "[.][z`]",
                               "[.][Z]",    "[.][K\\]", "[\"][z\\]", "[\"][z`]", "[\"][Z]",  "[\"][K\\]",
                               "[%][z\\]",  "[%][z`]",  "[%][Z]",    "[%][K\\]", nullptr};
// Right context for "mx|". Both sides must match. "[s][m]=[d]" gives "mx|" because [s] is in kC4
// and [d] is in kC5, while "[s][m]=[k]" falls through to "ax|m|".
constexpr const char *kC5[] = {"[$]", "[d]", "[d`]", "[n]", "[n`]", "[N\\]", "[J]", "[z]", nullptr};
// Right context under which syllabic n gives "ax|n|". It is checked before the kC7 left context
// that would give "nx|". The "[U]" entries are two-symbol sequences, each matched as one
// alternative.
constexpr const char *kC6[] = {"[m]=",   "[m]_=",   "[N]",      "[n]=",      "[n]_=",  "[U][@`]",
                               "[U][r]", "[U][r`]", "[U][r\\]", "[U][r\\`]", "[U][R]", "[U][R\\]",
                               "[z\\]",  "[z`]",    "[Z]",      nullptr};
// Left context for syllabic n becoming "nx|", reached only when no kC6 right context matched.
// Affricates appear as their two-symbol spellings, for example "[t][S]".
constexpr const char *kC7[] = {"[c]",   "[t][S]", "[t][s`]", "[t][s\\]", "[d]",   "[d`]",  "[D]",  "[f]",
                               "[p\\]", "[d][Z]", "[d][z`]", "[d][z\\]", "[j\\]", "[J\\]", "[r]",  "[r`]",
                               "[r\\]", "[r\\`]", "[R]",     "[R\\]",    "[s]",   "[s\\]", "[s`]", "[x\\]",
                               "[S]",   "[t]",    "[t`]",    "[T]",      "[v]",   "[v\\]", "[P]",  "[z]",
                               "[z\\]", "[z`]",   "[Z]",     "[K\\]",    nullptr};
// The r symbols, used right after a symbol with no mark allowed between them. With them [o] gives
// "ao|", and [E], [I] and [U] give "eax|", "iax|" and "uax|". The r-coloured [3], [3`], [3\\] and
// [@`] give "er|" instead of "er|r|". For example, "[E][r]" yields "eax|" then "r|", the same
// phones the "[E][@`]" rule gives.
constexpr const char *kC8[] = {"[r]", "[r`]", "[r\\]", "[r\\`]", "[R]", "[R\\]", nullptr};
// Right context under which [y], [U], [U\\] and [}] become "uw|"; otherwise [y] becomes "uh|".
constexpr const char *kC9[] = {"[$]",   "[a]",    "[e]",     "[i]",      "[o]",   "[u]",   "[y]",   "[A]",
                               "[E]",   "[I]",    "[I\\]",   "[M]",      "[O]",   "[Q]",   "[U]",   "[U\\]",
                               "[V]",   "[Y]",    "[@]",     "[@`]",     "[@\\]", "[{]",   "[}]",   "[1]",
                               "[2]",   "[3]",    "[3`]",    "[3\\]",    "[6]",   "[7]",   "[8]",   "[9]",
                               "[&]",   "[l]=",   "[l]_=",   "[m]=",     "[m]_=", "[n]=",  "[n]_=", "[D]",
                               "[j]",   "[d][Z]", "[d][z`]", "[d][z\\]", "[j\\]", "[J\\]", "[T]",   "[v]",
                               "[v\\]", "[P]",    "[w]",     "[H]",      "[z\\]", "[z`]",  "[Z]",   nullptr};
// Right context under which [I], [I\\], [Y] and [1] become "iy|" and not "ih|". It is kC13 with
// "[$]" added in front.
constexpr const char *kC10[] = {"[$]", "[a]",  "[e]",   "[i]",   "[o]",   "[u]",  "[y]",   "[A]",
                                "[E]", "[I]",  "[I\\]", "[M]",   "[O]",   "[Q]",  "[U]",   "[U\\]",
                                "[V]", "[Y]",  "[@]",   "[@`]",  "[@\\]", "[{]",  "[}]",   "[1]",
                                "[2]", "[3]",  "[3`]",  "[3\\]", "[6]",   "[7]",  "[8]",   "[9]",
                                "[&]", "[l]=", "[l]_=", "[m]=",  "[m]_=", "[n]=", "[n]_=", nullptr};
// Right context under which [V], [6] and [7] become "er|" and not "ah|". It is kC11's list of
// vowels, syllabic consonants, fricatives and glides.
constexpr const char *kC11[] = {"[$]",   "[a]",  "[e]",   "[i]",   "[o]",   "[u]",   "[y]",   "[A]",
                                "[E]",   "[I]",  "[I\\]", "[M]",   "[O]",   "[Q]",   "[U]",   "[U\\]",
                                "[V]",   "[Y]",  "[@]",   "[@`]",  "[@\\]", "[{]",   "[}]",   "[1]",
                                "[2]",   "[3]",  "[3`]",  "[3\\]", "[6]",   "[7]",   "[8]",   "[9]",
                                "[&]",   "[l]=", "[l]_=", "[m]=",  "[m]_=", "[n]=",  "[n]_=", "[h]",
                                "[h\\]", "[x]",  "[C]",   "[H\\]", "[X]",   "[X\\]", "[<\\]", "[?\\]",
                                "[W]",   "[j]",  "[w]",   "[H]",   "[z\\]", "[z`]",  "[Z]",   nullptr};
// "[$]" alone, used directly after a symbol. It lets [3], [3`], [3\\] and [@`] give "ax|r|", and
// lets [4] after a kC13 symbol give "d|". "[$]" itself is rewritten to nothing by its own rule.
constexpr const char *kC12[] = {"[$]", nullptr};
// Left context for the [4] rules. It is kC10 without "[$]", so a [4] only counts as between vowels
// when a real vowel or syllabic consonant precedes it.
constexpr const char *kC13[] = {"[a]",  "[e]",   "[i]",   "[o]",   "[u]",  "[y]",   "[A]",   "[E]",
                                "[I]",  "[I\\]", "[M]",   "[O]",   "[Q]",  "[U]",   "[U\\]", "[V]",
                                "[Y]",  "[@]",   "[@`]",  "[@\\]", "[{]",  "[}]",   "[1]",   "[2]",
                                "[3]",  "[3`]",  "[3\\]", "[6]",   "[7]",  "[8]",   "[9]",   "[&]",
                                "[l]=", "[l]_=", "[m]=",  "[m]_=", "[n]=", "[n]_=", nullptr};
// Right context after an optional mark for [4] becoming "t|". It is kC13 plus the r symbols of
// kC8. The "t|" rule comes first, so "[a][4][\"][a]" gives "t|", "[a][4][$]" gives "d|", and a [4]
// with no such neighbours gives "r|".
constexpr const char *kC14[] = {"[a]",   "[e]",    "[i]",   "[o]",   "[u]",  "[y]",   "[A]",   "[E]",
                                "[I]",   "[I\\]",  "[M]",   "[O]",   "[Q]",  "[U]",   "[U\\]", "[V]",
                                "[Y]",   "[@]",    "[@`]",  "[@\\]", "[{]",  "[}]",   "[1]",   "[2]",
                                "[3]",   "[3`]",   "[3\\]", "[6]",   "[7]",  "[8]",   "[9]",   "[&]",
                                "[l]=",  "[l]_=",  "[m]=",  "[m]_=", "[n]=", "[n]_=", "[r]",   "[r`]",
                                "[r\\]", "[r\\`]", "[R]",   "[R\\]", nullptr};
// A following [j] turns [{] into "ay|". That rule precedes the kC1 rule, even though kC1 also
// lists [j].
constexpr const char *kC15[] = {"[j]", nullptr};
// Each set with its terminator.
static_assert(std::size(kC1) == 53 && std::size(kC2) == 45 && std::size(kC3) == 57 && std::size(kC4) == 29);
// Each count includes the nullptr terminator, so kC5's eight symbols give 9. Adding or removing a
// symbol means changing its count here.
static_assert(std::size(kC5) == 9 && std::size(kC6) == 16 && std::size(kC7) == 37 && std::size(kC8) == 7);
static_assert(std::size(kC9) == 56 && std::size(kC10) == 40 && std::size(kC11) == 56 && std::size(kC12) == 2);
static_assert(std::size(kC13) == 39 && std::size(kC14) == 45 && std::size(kC15) == 2);

// An empty context, and the contexts of the rules.
constexpr NotationSet kNone[] = {nullptr};
// A context is a sequence of sets matched one place after another, ended by nullptr. kMark's first
// entry is the empty string, so the mark place may also match nothing.
constexpr NotationSet kCtxMarkC1[] = {kMark, kC1, nullptr};
constexpr NotationSet kCtxMarkC2[] = {kMark, kC2, nullptr};
// In a left context the sets are listed in text order, so the optional mark lies between the kC3
// symbol and the rewritten symbol.
constexpr NotationSet kCtxC3Mark[] = {kC3, kMark, nullptr};
constexpr NotationSet kCtxC4Mark[] = {kC4, kMark, nullptr};
constexpr NotationSet kCtxMarkC5[] = {kMark, kC5, nullptr};
constexpr NotationSet kCtxMarkC6[] = {kMark, kC6, nullptr};
constexpr NotationSet kCtxC7Mark[] = {kC7, kMark, nullptr};
// No mark place here. The r symbol must follow the vowel directly.
constexpr NotationSet kCtxC8[] = {kC8, nullptr};
constexpr NotationSet kCtxMarkC9[] = {kMark, kC9, nullptr};
constexpr NotationSet kCtxMarkC10[] = {kMark, kC10, nullptr};
constexpr NotationSet kCtxMarkC11[] = {kMark, kC11, nullptr};
// Used only as a right context and with no mark place, so "[$]" must come right after the
// rewritten symbol.
constexpr NotationSet kCtxC12[] = {kC12, nullptr};
constexpr NotationSet kCtxC13Mark[] = {kC13, kMark, nullptr};
constexpr NotationSet kCtxMarkC14[] = {kMark, kC14, nullptr};
// The [4] rule giving "d|" uses this unmarked left context, unlike the marked kC13 context of the
// "t|" rule above it.
constexpr NotationSet kCtxC13[] = {kC13, nullptr};
constexpr NotationSet kCtxMarkC15[] = {kMark, kC15, nullptr};

// Tried in table order; for each symbol the rules with contexts come first.
constexpr NotationRule kRules[] = {
    {kNone, "[.]", kNone, "-|"},
    {kNone, "[\"]", kNone, "-|1|"},
    {kNone, "[%]", kNone, "-|2|"},
    {kNone, "[-]", kNone, ""},
    {kNone, "[$]", kNone, ""},
    {kNone, "[a][I]", kNone, "ay|"},
    {kNone, "[a][U]", kNone, "aw|"},
    {kNone, "[a]", kCtxMarkC1, "ax|"},
    {kNone, "[a]", kNone, "ae|"},
    {kNone, "[b]", kNone, "b|"},
    {kNone, "[c]", kNone, "ch|"},
    {kNone, "[d][Z]", kNone, "jh|"},
    {kNone, "[d][z`]", kNone, "jh|"},
    {kNone, "[d][z\\]", kNone, "jh|"},
    {kNone, "[d]", kNone, "d|"},
    {kNone, "[d`]", kNone, "d|"},
    {kNone, "[e][I]", kNone, "ey|"},
    {kNone, "[e]", kCtxMarkC1, "ey|"},
    {kNone, "[e]", kNone, "eh|"},
    {kNone, "[f]", kNone, "f|"},
    {kNone, "[g]", kNone, "g|"},
    {kNone, "[h]", kNone, "hh|"},
    {kNone, "[h\\]", kNone, "hh|"},
    {kNone, "[i]:", kNone, "iy|"},
    {kNone, "[i]", kNone, "iy|"},
    {kNone, "[j]", kNone, "j|"},
    {kNone, "[j\\]", kNone, "jh|"},
    {kNone, "[k]", kNone, "k|"},
    {kNone, "[l]=", kCtxMarkC2, "ax|l|"},
    {kNone, "[l]_=", kCtxMarkC2, "ax|l|"},
    {kCtxC3Mark, "[l]=", kNone, "lx|"},
    {kCtxC3Mark, "[l]_=", kNone, "lx|"},
    {kNone, "[l]=", kNone, "ax|l|"},
    {kNone, "[l]_=", kNone, "ax|l|"},
    {kNone, "[l]_e", kNone, "ll|"},
    {kNone, "[l]", kNone, "l|"},
    {kNone, "[l\\]", kNone, "r|"},
    {kNone, "[l`]", kNone, "l|"},
    {kCtxC4Mark, "[m]=", kCtxMarkC5, "mx|"},
    {kCtxC4Mark, "[m]_=", kCtxMarkC5, "mx|"},
    {kNone, "[m]=", kNone, "ax|m|"},
    {kNone, "[m]_=", kNone, "ax|m|"},
    {kNone, "[m]", kNone, "m|"},
    {kNone, "[n]=", kCtxMarkC6, "ax|n|"},
    {kNone, "[n]_=", kCtxMarkC6, "ax|n|"},
    {kCtxC7Mark, "[n]=", kNone, "nx|"},
    {kCtxC7Mark, "[n]_=", kNone, "nx|"},
    {kNone, "[n]=", kNone, "ax|n|"},
    {kNone, "[n]_=", kNone, "ax|n|"},
    {kNone, "[n]", kNone, "n|"},
    {kNone, "[n`]", kNone, "n|"},
    {kNone, "[o][U]", kNone, "ow|"},
    {kNone, "[o]", kCtxC8, "ao|"},
    {kNone, "[o]", kNone, "ow|"},
    {kNone, "[p]", kNone, "p|"},
    {kNone, "[p\\]", kNone, "f|"},
    {kNone, "[q]", kNone, "k|"},
    {kNone, "[r\\]", kNone, "r|"},
    {kNone, "[r]", kNone, "r|"},
    {kNone, "[r\\`]", kNone, "r|"},
    {kNone, "[r`]", kNone, "r|"},
    {kNone, "[s]", kNone, "s|"},
    {kNone, "[s\\]", kNone, "sh|"},
    {kNone, "[s`]", kNone, "sh|"},
    {kNone, "[t][S]", kNone, "ch|"},
    {kNone, "[t][s`]", kNone, "ch|"},
    {kNone, "[t][s\\]", kNone, "ch|"},
    {kNone, "[t]", kNone, "t|"},
    {kNone, "[t`]", kNone, "t|"},
    {kNone, "[u]:", kNone, "uw|"},
    {kNone, "[u]", kNone, "uw|"},
    {kNone, "[v]", kNone, "v|"},
    {kNone, "[v\\]", kNone, "v|"},
    {kNone, "[w]", kNone, "w|"},
    {kNone, "[x]", kNone, "hh|"},
    {kNone, "[x\\]", kNone, "sh|"},
    {kNone, "[y]", kCtxMarkC9, "uw|"},
    {kNone, "[y]", kNone, "uh|"},
    {kNone, "[z]", kNone, "z|"},
    {kNone, "[z\\]", kNone, "zh|"},
    {kNone, "[z`]", kNone, "zh|"},
    {kNone, "[A]:", kNone, "aa|"},
    {kNone, "[A]", kNone, "aa|"},
    {kNone, "[B]", kNone, "b|"},
    {kNone, "[B\\]", kNone, "b|"},
    {kNone, "[C]", kNone, "hh|"},
    {kNone, "[D]", kNone, "dh|"},
    {kNone, "[E][@`]", kNone, "eax|r|"},
    {kNone, "[E]", kCtxC8, "eax|"},
    {kNone, "[E]", kCtxMarkC1, "ey|"},
    {kNone, "[E]", kNone, "eh|"},
    {kNone, "[F]", kNone, "m|"},
    {kNone, "[G]", kNone, "g|"},
    {kNone, "[G\\]", kNone, "g|"},
    {kNone, "[H]", kNone, "w|"},
    {kNone, "[H\\]", kNone, "hh|"},
    {kNone, "[I][@`]", kNone, "iax|r|"},
    {kNone, "[I]", kCtxC8, "iax|"},
    {kNone, "[I]", kCtxMarkC10, "iy|"},
    {kNone, "[I]", kNone, "ih|"},
    {kNone, "[I\\]", kCtxMarkC10, "iy|"},
    {kNone, "[I\\]", kNone, "ih|"},
    {kNone, "[J]", kNone, "n|j|"},
    {kNone, "[J\\]", kNone, "jh|"},
    {kNone, "[K]", kNone, "l|"},
    {kNone, "[K\\]", kNone, "l|zh|"},
    {kNone, "[L]", kNone, "l|j|"},
    {kNone, "[L\\]", kNone, "l|"},
    {kNone, "[M]", kNone, "uw|"},
    {kNone, "[M\\]", kNone, "g|"},
    {kNone, "[N]", kNone, "ng|"},
    {kNone, "[N\\]", kNone, "n|"},
    {kNone, "[O]:", kNone, "ao|"},
    {kNone, "[O]~", kNone, "ow|"},
    {kNone, "[O]_~", kNone, "ow|"},
    {kNone, "[O][I]", kNone, "oy|"},
    {kNone, "[O]", kNone, "ao|"},
    {kNone, "[O\\]", kNone, ""},
    {kNone, "[P]", kNone, "v|"},
    {kNone, "[Q]", kNone, "aa|"},
    {kNone, "[R]", kNone, "r|"},
    {kNone, "[R\\]", kNone, "r|"},
    {kNone, "[S]", kNone, "sh|"},
    {kNone, "[T]", kNone, "th|"},
    {kNone, "[U][@`]", kNone, "uax|r|"},
    {kNone, "[U]", kCtxC8, "uax|"},
    {kNone, "[U]", kCtxMarkC9, "uw|"},
    {kNone, "[U]", kNone, "uh|"},
    {kNone, "[U\\]", kCtxMarkC9, "uw|"},
    {kNone, "[U\\]", kNone, "uh|"},
    {kNone, "[V][I]", kNone, "ay|"},
    {kNone, "[V]", kCtxMarkC11, "er|"},
    {kNone, "[V]", kNone, "ah|"},
    {kNone, "[W]", kNone, "hh|w|"},
    {kNone, "[X]", kNone, "hh|"},
    {kNone, "[X\\]", kNone, "hh|"},
    {kNone, "[Y]", kCtxMarkC10, "iy|"},
    {kNone, "[Y]", kNone, "ih|"},
    {kNone, "[Z]", kNone, "zh|"},
    {kNone, "[1]", kCtxMarkC10, "iy|"},
    {kNone, "[1]", kNone, "ih|"},
    {kNone, "[2]", kNone, "uw|"},
    {kNone, "[3`]", kCtxC12, "ax|r|"},
    {kNone, "[3`]", kCtxC8, "er|"},
    {kNone, "[3`]", kNone, "er|r|"},
    {kNone, "[3]", kCtxC12, "ax|r|"},
    {kNone, "[3]", kCtxC8, "er|"},
    {kNone, "[3]", kNone, "er|r|"},
    {kNone, "[3\\]", kCtxC12, "ax|r|"},
    {kNone, "[3\\]", kCtxC8, "er|"},
    {kNone, "[3\\]", kNone, "er|r|"},
    {kCtxC13Mark, "[4]", kCtxMarkC14, "t|"},
    {kCtxC13, "[4]", kCtxC12, "d|"},
    {kNone, "[4]", kNone, "r|"},
    {kNone, "[5]", kNone, "ll|"},
    {kNone, "[6]_^", kNone, "r|"},
    {kNone, "[6]", kCtxMarkC11, "er|"},
    {kNone, "[6]", kNone, "ah|"},
    {kNone, "[7]", kCtxMarkC11, "er|"},
    {kNone, "[7]", kNone, "ah|"},
    {kNone, "[8]", kNone, "ax|"},
    {kNone, "[9]", kCtxMarkC1, "ax|"},
    {kNone, "[9]", kNone, "eh|"},
    {kNone, "[{]", kCtxMarkC15, "ay|"},
    {kNone, "[{]", kCtxMarkC1, "ax|"},
    {kNone, "[{]", kNone, "ae|"},
    {kNone, "[}]", kCtxMarkC9, "uw|"},
    {kNone, "[}]", kNone, "uh|"},
    {kNone, "[@][U]", kNone, "ow|"},
    {kNone, "[@]", kNone, "ax|"},
    {kNone, "[@`]", kCtxC12, "ax|r|"},
    {kNone, "[@`]", kCtxC8, "er|"},
    {kNone, "[@`]", kNone, "er|r|"},
    {kNone, "[@\\]", kNone, "ax|"},
    {kNone, "[&]", kNone, "ao|"},
    {kNone, "[!\\]", kNone, ""},
    {kNone, "[<\\]", kNone, "hh|"},
    {kNone, "[=\\]", kNone, ""},
    {kNone, "[>\\]", kNone, "k|"},
    {kNone, "[?]", kNone, ""},
    {kNone, "[?\\]", kNone, "hh|"},
    {kNone, "[|\\]", kNone, ""},
    {kNone, "[|\\|\\]", kNone, ""},
    {nullptr, nullptr, nullptr, nullptr},
};
// 183 rules plus the all-null terminator. A new rule with a context must go before the
// unconditional rule for the same symbol, or that rule would match first and the new one would
// never apply.
static_assert(std::size(kRules) == 184, "183 rules and the end");

// Diacritics kept on a symbol: length, syllabic, non-syllabic, velarised and
// nasalised.
constexpr const char *kAllowedDiacritics[] = {":", "=", "_=", "_^", "_e", "_~", "~", nullptr};
// Vowels that take a stress digit, and vowels that keep a boundary before them.
constexpr const char *kStressVowels[] = {"aa",  "ae", "ah", "ao", "aw", "ay",  "eax", "eh", "er",   "ey",
                                         "iax", "ih", "iy", "ow", "oy", "uax", "uh",  "uw", nullptr};
// kStressVowels plus "ax", "lx", "mx" and "nx". These are outputs that get a syllable boundary
// kept before them but no stress digit.
constexpr const char *kBoundaryVowels[] = {"aa", "ae", "ah", "ao",  "aw", "ax", "ay",   "eax",
                                           "eh", "er", "ey", "iax", "ih", "iy", "lx",   "mx",
                                           "nx", "ow", "oy", "uax", "uh", "uw", nullptr};
// 18 stress vowels and 22 boundary vowels, each count plus its terminator.
static_assert(std::size(kStressVowels) == 19 && std::size(kBoundaryVowels) == 23);

} // namespace

// The rule conversion runs first, using the rule table, the kept diacritics and both vowel lists.
// Its result is passed straight to enus_syl_boundaries, and whatever that returns is returned
// here.
val *enus_xsampa_to_xtavro(const char *text) {
  return enus_syl_boundaries(
      phonestr_convert_rules(text, kRules, kAllowedDiacritics, kStressVowels, kBoundaryVowels));
}
