// W3C PLS 1.0 pronunciation lexicons: the lexicon tree keyed by the tokens
// of each grapheme, the document reader, and the voice's list of loaded
// lexicons behind SdkApi slots 13 and 14.
#pragma once

#include <cstdint>
#include <cstdio>

struct darray;
struct Diagnostic;
struct StringList;
struct VoiceHandle;

// Kinds of a PlsChild.
enum : std::int32_t { PLS_SUBNODE = 0, PLS_PHONEME = 1, PLS_ALIAS = 2 };
// Flag bit of a leaf the lexicon marks as preferred.
constexpr std::int32_t kPlsPreferred = 1;

// One token of a grapheme and what follows it.
struct PlsNode {
  char *token;      // owned
  darray *children; // PlsChild records, in insertion order
};

// A child of a node: the next token of a longer grapheme, or a leaf.
struct PlsChild {
  std::int32_t kind;
  PlsNode node;       // PLS_SUBNODE
  char *role;         // leaves: expanded name (namespace '^' local name), or null
  char *text;         // leaves: the phoneme string or the alias text
  char *alphabet;     // phoneme leaves: the alphabet the text is written in
  std::int32_t flags; // leaves: kPlsPreferred
};

struct PronunciationLexicon {
  darray *nodes;  // top PlsNode records, sorted by token in byte order
  char *language; // the lexicon's xml:lang (owned), or null
};

// An element of VoiceContext::pls_lexicons (16 bytes).
struct PlsListEntry {
  std::int32_t id;
  PronunciationLexicon *lexicon;
};
static_assert(sizeof(PlsListEntry) == 16, "the voice's PLS list holds 16-byte elements");

// Element destructor of the voice's PLS list: frees the lexicon.
void pls_list_entry_free(void *element, std::uint64_t size);

PronunciationLexicon *plslex_new();
// Frees the tree, however deep; null is ignored.
void plslex_free(PronunciationLexicon *lexicon);
// Adds one pronunciation of a grapheme (its tokens, at least one): a leaf
// of the top node for a one-token grapheme, else a fresh chain of sub-nodes
// for the later tokens ending in the leaf. Texts are copied; role and
// alphabet may be null.
void plslex_insert(PronunciationLexicon *lexicon, const StringList *tokens, const char *role, int kind,
                   const char *text, int preferred, const char *alphabet);
// Prints the tree: "Lexicon is empty", or each top node as "[token]" with its
// children indented by four blanks per level; leaves as "! " when preferred,
// "[role] " when they have one, then phoneme or alias -> "text".
void plslex_dump(const PronunciationLexicon *lexicon);
void plslex_dump_to(const PronunciationLexicon *lexicon, std::FILE *out);

// Reads a PLS document (bytes in the encoding its declaration or byte-order
// mark names). default_language is the lexicon's language when the root has
// no xml:lang. Returns the lexicon, or null when the document could not be
// read (an invalid root, or an XML error before any entry). Warnings and
// errors {input offset, line, code, text} go to *diagnostics, or are freed
// when diagnostics is null.
PronunciationLexicon *pls_parse(const char *bytes, std::int64_t length, const char *default_language,
                                Diagnostic **diagnostics);

// Parses a document with the voice's language as the default and adds it to
// the voice's list under the smallest free id. The id, or -1 with error 5
// (the diagnostics' texts, or "Failed parsing PLS lexicon file") or 10 ("Too
// many PLS lexicons"). A lexicon that loaded with warnings records error 5
// with their texts although the call succeeds.
int pls_add_document(VoiceHandle *voice, const char *bytes, std::int64_t length);
// Fetches the URI with the voice's fetch settings and adds the document.
// The id, or -1 with error 7 (aborted by the application), 9 (the fetch's
// messages, or "Failed fetching PLS lexicon file") or those of
// pls_add_document.
int pls_fetch_and_add(VoiceHandle *voice, const char *uri);

// Slot 13: loads a lexicon from a "file://" or "http://" URI, or else from a
// file path (the path convention of istream.h). The new id, or -1 (error 8
// for a null argument; the reading's error otherwise).
int sdk_pls_load(VoiceHandle *voice, const char *source);
// Slot 14: removes and frees the lexicon with that id. 1 when removed, 0 when
// no lexicon has it, -1 with error 8 for a null voice.
int sdk_pls_unload(VoiceHandle *voice, int lexicon_id);
