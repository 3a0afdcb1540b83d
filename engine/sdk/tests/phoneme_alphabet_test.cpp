// Phoneme alphabet names and pronunciations turned into X-SAMPA words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/sdk/otext.h"
#include "tavro/sdk/phonetic_alphabet.h"

namespace {

// An NT-SAMPA code carries its language row above the alphabet code, as the row index times 65536.
TEST(PhonemeAlphabet, Codes) {
  const int eng = ntsampa_find_language("ENG");
  ASSERT_GE(eng, 0);
  // A null or empty alphabet means IPA; the x-tavro, x-tav and x-sampa names match in any case and
  // may be followed by '-' and more, but not by more letters; NT-SAMPA takes its row from the
  // language unless a row code follows the name.
  const struct {
    const char *alphabet;
    const char *language;
    int code;
  } cases[] = {
      {nullptr, nullptr, PHONEME_ALPHABET_IPA},
      {"", "en-US", PHONEME_ALPHABET_IPA},
      {"IPA", "en-US", PHONEME_ALPHABET_IPA},
      {"x-tavro", nullptr, PHONEME_ALPHABET_VOICE},
      {"X-TAV", nullptr, PHONEME_ALPHABET_VOICE},
      {"x-tavro-us", nullptr, PHONEME_ALPHABET_VOICE},
      {"x-tav-1", nullptr, PHONEME_ALPHABET_VOICE},
      {"x-tavrox", nullptr, PHONEME_ALPHABET_UNSUPPORTED},
      {"x-sampa", nullptr, PHONEME_ALPHABET_XSAMPA},
      {"X-SAMPA", nullptr, PHONEME_ALPHABET_XSAMPA},
      {"x-sampa-en", nullptr, PHONEME_ALPHABET_XSAMPA},
      {"x-sampas", nullptr, PHONEME_ALPHABET_UNSUPPORTED},
      {"nt-sampa", "en-US", PHONEME_ALPHABET_NTSAMPA + 65536 * ntsampa_pick_language("en-US")},
      {"navteq", "de-DE", PHONEME_ALPHABET_NTSAMPA + 65536 * ntsampa_pick_language("de-DE")},
      {"NT-SAMPA-eng", "de-DE", PHONEME_ALPHABET_NTSAMPA + 65536 * eng}, // the named row, not the language's
      {"nt-sampa-xyz", "en-US", PHONEME_ALPHABET_UNSUPPORTED},
      {"klingon", "en-US", PHONEME_ALPHABET_UNSUPPORTED},
  };
  for (const auto &c : cases)
    EXPECT_EQ(phoneme_alphabet_code(c.alphabet, c.language), c.code)
        << (c.alphabet ? c.alphabet : "(null)") << " " << (c.language ? c.language : "(null)");
}

std::vector<std::string> words(int code, const char *ph) {
  StringList *list = phonemes_to_xsampa_words(code, ph);
  // The strings are copied out before strlist_free, which releases the list.
  std::vector<std::string> out(list->items, list->items + list->count);
  strlist_free(list);
  return out;
}

TEST(PhonemeAlphabet, XsampaWords) {
  using W = std::vector<std::string>;
  // '#' separates words and '$' marks a syllable boundary.
  EXPECT_EQ(words(PHONEME_ALPHABET_XSAMPA, "h@#lo$U"), (W{"h@", "lo.U"}));
  // Spaces, tabs, line breaks and the 0xA0 byte all separate words, and leading or trailing ones
  // yield no empty words.
  EXPECT_EQ(words(PHONEME_ALPHABET_XSAMPA, " a\tb\nc\r\xA0"
                                           "d "),
            (W{"a", "b", "c", "d"}));
  // IPA input is converted to X-SAMPA before the split, so U+0283 and U+0292 come out as S and Z.
  EXPECT_EQ(words(PHONEME_ALPHABET_IPA, "\xCA\x83i#\xCA\x92u"), (W{"Si", "Zu"}));
  int eng = PHONEME_ALPHABET_NTSAMPA + 65536 * ntsampa_find_language("ENG");
  // The ENG rules turn e into eI after the '$' becomes '.'.
  EXPECT_EQ(words(eng, "tS$e"), (W{"tS.eI"}));
  // Empty and null input both give an empty list, never a null one, which words relies on.
  EXPECT_EQ(words(PHONEME_ALPHABET_XSAMPA, ""), W{});
  EXPECT_EQ(words(PHONEME_ALPHABET_XSAMPA, nullptr), W{});
}

} // namespace
