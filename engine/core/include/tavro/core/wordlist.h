// Word-list lexicon text files: a "TAVRO_Lexicon" header, then pairs of a
// key (part-of-speech character, "0" for any, then the word) and one token
// of phones separated by "|" ("-" syllable boundaries, final stress digits).
// "#" starts a comment that runs to the end of its line.
//
// In memory the file is a list, in file order, of entries; each entry is a
// list whose head is the key (a string value) and whose tail is the phones.
#pragma once

#include "tavro/core/tokenstream.h"
#include "tavro/core/val.h"

// Reads a word list from the stream. A missing header or a key without
// phones writes a message to standard error and gives null (nothing of the
// file is kept).
val *wordlist_read(TokenStream *ts);

// Opens the file ("-": the standard input), reads it and closes it; null
// when it cannot be opened or read.
val *wordlist_load(const char *path);

// The first entry whose key is the part-of-speech character (null or empty:
// "0") followed by word; null when none. The entry belongs to the list; its
// tail is the phone list.
val *wordlist_lookup(const val *list, const char *word, const char *pos);
