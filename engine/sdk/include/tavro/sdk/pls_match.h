// The PLS lexicon matcher: finds the graphemes of the lexicons in force in a
// text, token by token, and splits the text into plain pieces and phoneme
// pieces, every byte keeping the input offsets it came from.
#pragma once

#include <cstdint>

struct darray;
struct OffsetText;
struct PronunciationLexicon;
struct pcre2_real_code_8;

// One matcher per session. It does not own the lexicons.
struct LexiconTokenizer {
  pcre2_real_code_8 *pattern; // the token pattern
  darray *lookups;            // PronunciationLexicon*, innermost last
  darray *roles;              // StringList*: role lists of enclosing elements, innermost last
  darray *voice_lexicons;     // PronunciationLexicon*, walked from the last pushed
};

// Kinds of a piece.
enum : std::int32_t { PLS_PIECE_TEXT = 0, PLS_PIECE_PHONEMES = 1 };

// One piece of a matched text (an element of tokzr_apply's result).
struct PlsPiece {
  std::int32_t flag; // PLS_PIECE_TEXT or PLS_PIECE_PHONEMES
  OffsetText *text;  // owned; a phoneme string takes the offsets of the text it replaced
  char *alphabet;    // phoneme pieces: the alphabet of the lexicon entry (owned)
};

// A matcher, or null with error 10 ("Token regex compile error: %s").
LexiconTokenizer *tokzr_new();
// Frees the matcher (not the lexicons); null is ignored.
void tokzr_free(LexiconTokenizer *matcher);
void tokzr_push_lookup(LexiconTokenizer *matcher, PronunciationLexicon *lexicon);
void tokzr_pop_lookup(LexiconTokenizer *matcher);
// Pushes the words of a role attribute (roles as expanded names); null
// pushes an empty list.
void tokzr_push_roles(LexiconTokenizer *matcher, const char *roles);
void tokzr_pop_roles(LexiconTokenizer *matcher);
// Empties the voice lexicons; tokzr_push appends one.
void tokzr_clear(LexiconTokenizer *matcher);
void tokzr_push(LexiconTokenizer *matcher, PronunciationLexicon *lexicon);

// Matches a UTF-8 text against the lookups (newest first) and then the
// voice lexicons whose language fits the language (null or empty: any).
// Returns null when nothing was replaced, else a darray of PlsPiece that
// frees its pieces: text pieces keep the text's bytes and offsets, a
// grapheme's phoneme string becomes a phoneme piece, and an alias (only
// when aliases is not 0) is matched again for phonemes only and its text
// kept in place of the grapheme. Adjacent text pieces are merged and empty
// pieces left out.
darray *tokzr_apply(LexiconTokenizer *matcher, const OffsetText *text, int aliases, const char *language);
