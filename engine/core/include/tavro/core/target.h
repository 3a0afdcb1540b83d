// Full-context target records: what one segment of an utterance (or one unit
// of the database) asks of unit selection, and its label printers.
//
// The engine and the voice library read the same records, so the field order
// and widths below are shared by both sides and never change. Counts are
// 8-bit and wrap.
#pragma once

#include <cstdint>

#include "tavro/core/plat.h"

struct item;

struct UnitDescriptor {
  float duration;               // 1: seconds
  const char *phone_pp;         // 2: two phones back
  const char *phone_p;          // 3: previous phone
  const char *phone;            // 4: the phone
  const char *phone_n;          // 5: next phone
  const char *phone_nn;         // 6: two phones ahead
  std::uint8_t pos_in_syl;      // 7: position in the syllable, from 1
  std::uint8_t pos_in_syl_back; // 8: position from the syllable's end, from 1

  // Syllable: 9..20 lie together (the diphone index copies them as a block).
  std::uint8_t prev_syl_stress;      // 9
  std::uint8_t prev_syl_num_phones;  // 10
  std::uint8_t syl_stress;           // 11
  std::uint8_t syl_num_phones;       // 12
  std::uint8_t syl_pos_in_word;      // 13: from 1
  std::uint8_t syl_pos_in_word_back; // 14: from the word's end, from 1
  std::uint8_t syl_in;               // 15: "syl_in" + 1
  std::uint8_t syl_out;              // 16: "syl_out" + 1
  std::uint8_t ssyl_in;              // 17
  std::uint8_t ssyl_out;             // 18
  std::uint8_t ssyl_from;            // 19
  std::uint8_t ssyl_to;              // 20
  const char *syl_vowel;             // 21: "syl_vowel"
  std::uint8_t next_syl_stress;      // 22
  std::uint8_t next_syl_num_phones;  // 23

  // Word.
  const char *prev_word_gpos;           // 24
  std::uint8_t prev_word_num_syls;      // 25
  const char *word_gpos;                // 26
  std::uint8_t word_num_syls;           // 27
  std::uint8_t word_pos_in_phrase;      // 28: from 1
  std::uint8_t word_pos_in_phrase_back; // 29: from the phrase's end, from 1
  const char *next_word_gpos;           // 30
  std::uint8_t next_word_num_syls;      // 31

  // Phrase: 32..37 lie together.
  std::uint8_t prev_phrase_num_syls;   // 32
  std::uint8_t prev_phrase_num_words;  // 33
  std::uint8_t phrase_num_syls;        // 34
  std::uint8_t phrase_num_words;       // 35
  std::uint8_t phrase_pos_in_utt;      // 36: from 1
  std::uint8_t phrase_pos_in_utt_back; // 37: from the utterance's end, from 1
  const char *phrase_endtone;          // 38
  std::uint8_t next_phrase_num_syls;   // 39
  std::uint8_t next_phrase_num_words;  // 40

  // Phone class features of the phone.
  const char *ph_vc;    // 41
  const char *ph_cvox;  // 42
  const char *ph_ctype; // 43
};

// Zeroes record and fills it from the segment (an item of "Segment") through
// feature paths, so the voice's feature functions ("syl_num_phones",
// "word_num_syls", "gpos", ...) supply what the items do not store. A
// segment named "pau" takes its syllable, word and phrase context from its
// neighbours. The text fields point at texts of the values the paths reach
// (stored features or static values), so they live as long as the utterance;
// feature functions must return such values for text features. Returns
// record.
UnitDescriptor *descriptor_fill(const item *segment, UnitDescriptor *record);

// The syllable, word and phrase of the phone record last filled, which
// descriptor_fill_after lends to the next record.
struct DescriptorContext {
  const item *syl = nullptr;
  const item *word = nullptr;
  const item *phrase = nullptr;
  const UnitDescriptor *record = nullptr; // null: nothing to lend
};

// descriptor_fill for the segments of one utterance in turn, the record
// before kept unchanged (context starts empty): a record takes the fields
// of its syllable, word and phrase from the record before when that one was
// filled from the same item, instead of asking the feature paths again.
// The records are those descriptor_fill gives.
UnitDescriptor *descriptor_fill_after(const item *segment, UnitDescriptor *record,
                                      DescriptorContext *context);

// Writes the record as one full-context label line (ended by "\n"):
// "<duration>  pp^p-c+n=nn@a_b/A:.../B:.../C:.../D:.../E:.../F:.../G:.../
// H:.../I:.../J:.../". A null text field is written as "0".
void descriptor_print_label(file_ref out, const UnitDescriptor *record);

// Formats the short phone label into buffer (at most size bytes with the
// terminator) and returns buffer: "#" when the phone starts its word, the
// phone, its stress when it is the syllable vowel ("1", "2", "?" for any
// other non-zero stress), "#" when it ends its word. A null record gives "0".
char *descriptor_short_label(char *buffer, int size, const UnitDescriptor *record);
