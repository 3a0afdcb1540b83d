// Full-context target records from the utterance, and their labels.
#include "tavro/core/target.h"

#include <cstring>

#include "tavro/core/featpath.h"
#include "tavro/core/utterance.h"
#include "tavro/platform/numbers.h"

namespace {

// Narrows the integer feature to 8 bits; values above 255 wrap, so 300 reads as 44.
std::uint8_t count8(const item *i, const char *path) { return static_cast<std::uint8_t>(path_int(i, path)); }

// Labels write "0" for every missing string.
const char *text_or_zero(const char *text) { return text != nullptr ? text : "0"; }

// Context of a pause: the syllable, word and phrase on each side of it.
void fill_pause(const item *seg, UnitDescriptor *d) {
  // A pause has no syllable of its own, so the syllables, words and phrases of the neighbouring
  // segments are used; fields for a missing neighbour keep the zero from the memset in
  // descriptor_fill_after.
  if (const item *syl = path_item(seg, "p.R:SylStructure.parent"); syl != nullptr) {
    d->prev_syl_stress = count8(syl, "stress");
    d->prev_syl_num_phones = count8(syl, "syl_num_phones");
  }
  if (const item *syl = path_item(seg, "n.R:SylStructure.parent"); syl != nullptr) {
    d->next_syl_stress = count8(syl, "stress");
    d->next_syl_num_phones = count8(syl, "syl_num_phones");
  }
  d->prev_word_gpos = path_string(seg, "p.R:SylStructure.parent.parent.R:Word.gpos");
  d->prev_word_num_syls = count8(seg, "p.R:SylStructure.parent.parent.R:Word.word_num_syls");
  d->next_word_gpos = path_string(seg, "n.R:SylStructure.parent.parent.R:Word.gpos");
  d->next_word_num_syls = count8(seg, "n.R:SylStructure.parent.parent.R:Word.word_num_syls");
  if (const item *ph = path_item(seg, "p.R:SylStructure.parent.parent.R:Phrase.parent"); ph != nullptr) {
    d->prev_phrase_num_syls = count8(ph, "phrase_num_syls");
    d->prev_phrase_num_words = count8(ph, "phrase_num_words");
  }
  if (const item *ph = path_item(seg, "n.R:SylStructure.parent.parent.R:Phrase.parent"); ph != nullptr) {
    d->next_phrase_num_syls = count8(ph, "phrase_num_syls");
    d->next_phrase_num_words = count8(ph, "phrase_num_words");
  }
}

// Words from the phrase's first word to w (back) or from w to its last
// (forward), w included; 0 when w is not in "Phrase". The fields are 8 bit:
// the count stops at 255 instead of wrapping around (word 257 of a phrase
// would read as its first), which also keeps long phrases linear.
int words_in_phrase(const item *word, bool back) {
  // Starts from the word's item in the Phrase relation, so prev and next walk the words of that
  // phrase; the word itself counts, so the first word gives 1 going back.
  const item *w = itm_in_relation(word, "Phrase");
  int n = 0;
  for (; w != nullptr && n < UINT8_MAX; w = back ? itm_prev(w) : itm_next(w))
    ++n;
  return n;
}

// The fields of a phone's record that come from its syllable (and the
// word the syllable is in).
void fill_syllable(const item *syl, const item *word, UnitDescriptor *d) {
  d->syl_vowel = path_string(syl, "syl_vowel");
  // The "p." and "n." paths read the previous and the next syllable's values.
  d->prev_syl_stress = count8(syl, "p.stress");
  d->prev_syl_num_phones = count8(syl, "p.syl_num_phones");
  d->syl_stress = count8(syl, "stress");
  d->syl_num_phones = count8(syl, "syl_num_phones");
  // pos_in_word counts from 0, while the record counts from 1 and from the end. Example: the first
  // of 3 syllables gives 1 and 3.
  int pos_in_word = path_int(syl, "pos_in_word") + 1;
  d->syl_pos_in_word = static_cast<std::uint8_t>(pos_in_word);
  d->syl_pos_in_word_back = static_cast<std::uint8_t>(path_int(word, "word_num_syls") - pos_in_word + 1);
  // syl_in and syl_out are shifted to count from 1 as well; the ssyl values are stored unchanged.
  d->syl_in = static_cast<std::uint8_t>(path_int(syl, "syl_in") + 1);
  d->syl_out = static_cast<std::uint8_t>(path_int(syl, "syl_out") + 1);
  d->ssyl_in = count8(syl, "ssyl_in");
  d->ssyl_out = count8(syl, "ssyl_out");
  d->ssyl_from = count8(syl, "ssyl_from");
  d->ssyl_to = count8(syl, "ssyl_to");
  d->next_syl_stress = count8(syl, "n.stress");
  d->next_syl_num_phones = count8(syl, "n.syl_num_phones");
}

// Must set exactly the fields fill_syllable sets, since fill_phone uses the two in place of each
// other; a field added to one needs adding to the other.
void copy_syllable(const UnitDescriptor &from, UnitDescriptor *d) {
  d->syl_vowel = from.syl_vowel;
  d->prev_syl_stress = from.prev_syl_stress;
  d->prev_syl_num_phones = from.prev_syl_num_phones;
  d->syl_stress = from.syl_stress;
  d->syl_num_phones = from.syl_num_phones;
  d->syl_pos_in_word = from.syl_pos_in_word;
  d->syl_pos_in_word_back = from.syl_pos_in_word_back;
  d->syl_in = from.syl_in;
  d->syl_out = from.syl_out;
  d->ssyl_in = from.ssyl_in;
  d->ssyl_out = from.ssyl_out;
  d->ssyl_from = from.ssyl_from;
  d->ssyl_to = from.ssyl_to;
  d->next_syl_stress = from.next_syl_stress;
  d->next_syl_num_phones = from.next_syl_num_phones;
}

void fill_word(const item *word, UnitDescriptor *d) {
  d->word_gpos = path_string(word, "gpos");
  d->prev_word_gpos = path_string(word, "p.gpos");
  d->prev_word_num_syls = count8(word, "p.word_num_syls");
  d->word_num_syls = count8(word, "word_num_syls");
  // Both positions count from 1 and stop at 255 through words_in_phrase.
  d->word_pos_in_phrase = static_cast<std::uint8_t>(words_in_phrase(word, true));
  d->word_pos_in_phrase_back = static_cast<std::uint8_t>(words_in_phrase(word, false));
  d->next_word_gpos = path_string(word, "n.gpos");
  d->next_word_num_syls = count8(word, "n.word_num_syls");
}

// Mirrors fill_word field by field, as copy_syllable mirrors fill_syllable.
void copy_word(const UnitDescriptor &from, UnitDescriptor *d) {
  d->word_gpos = from.word_gpos;
  d->prev_word_gpos = from.prev_word_gpos;
  d->prev_word_num_syls = from.prev_word_num_syls;
  d->word_num_syls = from.word_num_syls;
  d->word_pos_in_phrase = from.word_pos_in_phrase;
  d->word_pos_in_phrase_back = from.word_pos_in_phrase_back;
  d->next_word_gpos = from.next_word_gpos;
  d->next_word_num_syls = from.next_word_num_syls;
}

void fill_phrase(const item *phrase, UnitDescriptor *d) {
  // The end tone is read from the last syllable of the phrase's last word.
  d->phrase_endtone = path_string(phrase, "daughtern.R:SylStructure.daughtern.endtone");
  d->prev_phrase_num_syls = count8(phrase, "p.phrase_num_syls");
  d->prev_phrase_num_words = count8(phrase, "p.phrase_num_words");
  d->phrase_num_syls = count8(phrase, "phrase_num_syls");
  d->phrase_num_words = count8(phrase, "phrase_num_words");
  // The same 1-based forward and backward positions as for syllables: with 2 phrases, the first
  // gives 1 and 2.
  int pos_in_utt = path_int(phrase, "pos_in_utt") + 1;
  d->phrase_pos_in_utt = static_cast<std::uint8_t>(pos_in_utt);
  d->phrase_pos_in_utt_back = static_cast<std::uint8_t>(path_int(phrase, "num_phrases") - pos_in_utt + 1);
  d->next_phrase_num_syls = count8(phrase, "n.phrase_num_syls");
  d->next_phrase_num_words = count8(phrase, "n.phrase_num_words");
}

// Mirrors fill_phrase field by field.
void copy_phrase(const UnitDescriptor &from, UnitDescriptor *d) {
  d->phrase_endtone = from.phrase_endtone;
  d->prev_phrase_num_syls = from.prev_phrase_num_syls;
  d->prev_phrase_num_words = from.prev_phrase_num_words;
  d->phrase_num_syls = from.phrase_num_syls;
  d->phrase_num_words = from.phrase_num_words;
  d->phrase_pos_in_utt = from.phrase_pos_in_utt;
  d->phrase_pos_in_utt_back = from.phrase_pos_in_utt_back;
  d->next_phrase_num_syls = from.next_phrase_num_syls;
  d->next_phrase_num_words = from.next_phrase_num_words;
}

// A phone's record: what its syllable, word and phrase give is taken from
// the record before when that one was filled from the same item (the items
// give the same values again).
void fill_phone(const item *seg, const DescriptorContext &now, const DescriptorContext &before,
                UnitDescriptor *d) {
  const UnitDescriptor *b = before.record;
  // Copying needs a previous record and the same non-null item at that level. A null item is
  // always filled again, and each of the three levels is decided on its own.
  if (b != nullptr && now.syl != nullptr && now.syl == before.syl)
    copy_syllable(*b, d);
  else
    fill_syllable(now.syl, now.word, d);
  if (b != nullptr && now.word != nullptr && now.word == before.word)
    copy_word(*b, d);
  else
    fill_word(now.word, d);
  if (b != nullptr && now.phrase != nullptr && now.phrase == before.phrase)
    copy_phrase(*b, d);
  else
    fill_phrase(now.phrase, d);
  // The 8-bit count of the syllable's phones gives the same 8-bit result.
  int pos_in_syl = path_int(seg, "pos_in_syl") + 1;
  d->pos_in_syl = static_cast<std::uint8_t>(pos_in_syl);
  d->pos_in_syl_back = static_cast<std::uint8_t>(d->syl_num_phones - pos_in_syl + 1);
}

} // namespace

UnitDescriptor *descriptor_fill_after(const item *segment, UnitDescriptor *record,
                                      DescriptorContext *context) {
  // Cleared first, so every field that no step below sets reads as 0 or null.
  std::memset(record, 0, sizeof *record);
  DescriptorContext now;
  now.syl = path_item(segment, "R:SylStructure.parent");
  now.word = path_item(now.syl, "R:SylStructure.parent.R:Word");
  now.phrase = path_item(now.word, "R:Phrase.parent");

  // Duration is this segment's end minus the previous segment's end, e.g. 0.35 - 0.20 = 0.15;
  // without an end feature it stays 0.
  if (itm_has_feature(segment, "end"))
    record->duration = path_float(segment, "end") - path_float(segment, "p.end");

  // The two phones on each side of this one, by name.
  record->phone_pp = path_string(segment, "p.p.name");
  record->phone_p = path_string(segment, "p.name");
  record->phone = path_string(segment, "name");
  record->phone_n = path_string(segment, "n.name");
  record->phone_nn = path_string(segment, "n.n.name");

  // A pause takes its own syl_vowel, gpos and endtone from its items and its context from
  // fill_pause.
  if (std::strcmp(record->phone, "pau") == 0) {
    record->syl_vowel = path_string(now.syl, "syl_vowel");
    record->word_gpos = path_string(now.word, "gpos");
    record->phrase_endtone = path_string(now.phrase, "daughtern.R:SylStructure.daughtern.endtone");
    fill_pause(segment, record);
    now = DescriptorContext{}; // a pause's record lends nothing
  } else {
    fill_phone(segment, now, *context, record);
    // Lets the next call copy from this record.
    now.record = record;
  }

  // Phone-class features are read for pauses and phones alike.
  record->ph_vc = path_string(segment, "ph_vc");
  record->ph_cvox = path_string(segment, "ph_cvox");
  record->ph_ctype = path_string(segment, "ph_ctype");
  *context = now;
  return record;
}

UnitDescriptor *descriptor_fill(const item *segment, UnitDescriptor *record) {
  // A fresh context holds no earlier record, so every level is filled from the items.
  DescriptorContext none;
  return descriptor_fill_after(segment, record, &none);
}

// Writes one line: the duration, then a full-context label in parts tagged A to J. Slots the
// record does not hold are written as 0, and missing strings as "0".
void descriptor_print_label(file_ref out, const UnitDescriptor *r) {
  file_printf(out, "%f  ", static_cast<double>(r->duration));
  file_printf(out, "%s^%s-%s+%s=%s@%d_%d/", text_or_zero(r->phone_pp), text_or_zero(r->phone_p),
              text_or_zero(r->phone), text_or_zero(r->phone_n), text_or_zero(r->phone_nn), r->pos_in_syl,
              r->pos_in_syl_back);
  file_printf(out, "A:%d_%d_%d/", r->prev_syl_stress, 0, r->prev_syl_num_phones);
  file_printf(out, "B:%d-%d-%d@%d-%d&%d-%d#%d-%d$%d-%d!%d-%d;%d-%d|%s/", r->syl_stress, 0, r->syl_num_phones,
              r->syl_pos_in_word, r->syl_pos_in_word_back, r->syl_in, r->syl_out, r->ssyl_in, r->ssyl_out, 0,
              0, r->ssyl_from, r->ssyl_to, 0, 0, text_or_zero(r->syl_vowel));
  file_printf(out, "C:%d+%d+%d/", r->next_syl_stress, 0, r->next_syl_num_phones);
  file_printf(out, "D:%s_%d/", text_or_zero(r->prev_word_gpos), r->prev_word_num_syls);
  file_printf(out, "E:%s+%d@%d+%d&%d+%d#%d+%d/", text_or_zero(r->word_gpos), r->word_num_syls,
              r->word_pos_in_phrase, r->word_pos_in_phrase_back, 0, 0, 0, 0);
  file_printf(out, "F:%s_%d/", text_or_zero(r->next_word_gpos), r->next_word_num_syls);
  file_printf(out, "G:%d_%d/", r->prev_phrase_num_syls, r->prev_phrase_num_words);
  file_printf(out, "H:%d=%d@%d=%d|%s/", r->phrase_num_syls, r->phrase_num_words, r->phrase_pos_in_utt,
              r->phrase_pos_in_utt_back, text_or_zero(r->phrase_endtone));
  file_printf(out, "I:%d_%d/", r->next_phrase_num_syls, r->next_phrase_num_words);
  file_printf(out, "J:%d+%d-%d/\n", 0, 0, 0);
}

char *descriptor_short_label(char *buffer, int size, const UnitDescriptor *r) {
  // Without a usable buffer nothing is written, and the buffer is returned as it is.
  if (buffer == nullptr || size <= 0)
    return buffer;
  if (r == nullptr) {
    // A missing record prints as "0".
    platform::c_snprintf(buffer, static_cast<std::size_t>(size), "%s", "0");
    return buffer;
  }
  const char *phone = text_or_zero(r->phone);
  const char *stress = "";
  // A stress mark is added only when the phone is its syllable's vowel: "1" or "2", or "?" for any
  // other nonzero stress.
  if (r->syl_vowel != nullptr && std::strcmp(phone, r->syl_vowel) == 0) {
    if (r->syl_stress == 1)
      stress = "1";
    else if (r->syl_stress == 2)
      stress = "2";
    else if (r->syl_stress != 0)
      stress = "?";
  }
  // '#' marks a word edge: before the first phone of the word's first syllable and after the last
  // phone of its last syllable. Example: a word made of the single phone "ax", its syllable's
  // vowel with stress 1, gives "#ax1#".
  const char *start = r->pos_in_syl == 1 && r->syl_pos_in_word == 1 ? "#" : "";
  const char *end = r->pos_in_syl_back == 1 && r->syl_pos_in_word_back == 1 ? "#" : "";
  platform::c_snprintf(buffer, static_cast<std::size_t>(size), "%s%s%s%s", start, phone, stress, end);
  return buffer;
}
