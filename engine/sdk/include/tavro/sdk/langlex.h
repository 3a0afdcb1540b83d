// Language lexicons: rewrite rules in the user-lexicon format shipped for a
// voice's language in an enciphered container beside the unit database, and
// the per-instance cache that lets voices share one loaded copy, reloading it
// when the file changes.
#pragma once

#include <cstdint>

struct LexiconCache;
struct UserLexiconEntry;
struct voice_lib_descriptor;

// An empty cache with its own lock; freeing it frees every cached lexicon.
LexiconCache *lexcache_new();
void lexcache_free(LexiconCache *cache);

// The lexicon of a container file, loaded or shared. One use is taken; give
// it back with lexcache_release. A file whose modification time differs from
// the cached copy's is loaded again. Null with the error recorded (9 "File
// not found: %s", or the loader's error).
UserLexiconEntry **lexcache_acquire(LexiconCache *cache, const char *path);

// Gives back one use. A lexicon that is no longer used and no longer the
// newest copy of its file is freed; the newest copy stays cached.
void lexcache_release(LexiconCache *cache, UserLexiconEntry **lexicon);

// Frees the cached copies of a file that nobody uses.
void lexcache_purge_unused(LexiconCache *cache, const char *path);

// Reads the "prm_lexicon" section of a container as lexicon text (UTF-8,
// pattern texts not kept). Null with the error recorded, its text naming
// the file; a text with any invalid line is refused as a whole.
UserLexiconEntry **lex_load_container(const char *path);

// The language lexicon of a voice: "lang_<code>_<tag>.dat", else
// "lang_<code>.dat", in the folder of the unit database path (of the library
// path when vox_path is null). Null when neither loads (the second attempt's
// error stays recorded).
UserLexiconEntry **voice_language_lexicon(LexiconCache *cache, const voice_lib_descriptor *descriptor,
                                          const char *library_path, const char *vox_path);
