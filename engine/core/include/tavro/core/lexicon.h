// Compiled lexicons: a short list of addenda searched first, then a sorted
// entry blob searched by bisection, then the lexicon's letter-to-sound rules.
//
// Keys are a part-of-speech character ("0": none in particular) followed by
// the word. The blob is a 0 byte, then per entry: the phone codes (1..254,
// pronunciation order), 0xFF, the key (plain, or bytes 1..254 each standing
// for a fragment of key_fragments), 0. Entries are sorted by the word part of
// the key in unsigned byte order, so all entries of a word are adjacent.
#pragma once

#include <cstdint>

#include "tavro/core/val.h"

struct LtsRuleSet;

// A decoded key holds at most this many characters (a 64-byte buffer).
constexpr int kLexKeyMax = 63;
// Byte that ends the phone codes of a blob entry.
constexpr unsigned char kLexPhonesEnd = 0xFF;

struct lexicon {
  const char *name;
  void *reserved;                           // always null
  const unsigned char *data;                // the entry blob
  std::int32_t num_bytes;                   // its length
  const char *const *phone_table;           // phone names by code
  const LtsRuleSet *lts_rule_set;           // or null
  const char *const *const *addenda;        // null-ended; each entry null-ended: key, phones...
  const unsigned char *const *phone_groups; // or null: per code a 0-ended string of phone codes
  const char *const *key_fragments;         // or null: per key byte its text fragment
};

// The word's phones as a new list of string values ("-" boundaries and
// stress digits as stored), or null. pos is the part-of-speech text (its
// first character is used; null or empty means "0"). The addenda come first
// (an entry without phones does not count), then the blob, then the
// letter-to-sound rules when the lexicon has them.
val *lex_lookup(const lexicon *lex, const char *word, const char *pos);

// The phones of one addenda entry (key, phones..., null) as a new list of
// string values; null when the entry has no phones.
val *lex_addenda_phones(const char *const *entry);

// 1 when the addenda hold the word with a matching part of speech ("0"
// matches any there) or the blob holds an entry of exactly that part of
// speech; else 0.
int lex_has_word(const lexicon *lex, const char *word, const char *pos);

// Number of entries of the word (addenda first, then the blob's run); their
// part-of-speech characters go to out in that order as far as out_size
// allows, without a terminator.
int lex_all_pos(lexicon *lex, const char *word, char *out, int out_size);

// Blob position of the key of the entry for key: the entry with exactly
// that key when the word has one, else the word's first entry; -1 when the
// word is absent. Keys longer than a decoded key can hold (and byte-coded
// keys whose expansion had to be cut) never match.
int lex_find_entry(const lexicon *lex, const char *key);
