// Language lexicon files and the per-instance lexicon cache.
#include "tavro/sdk/langlex.h"

#include <cstring>

#include "langlex_internal.h"
#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/voice_lib.h"
#include "tavro/platform/file.h"
#include "tavro/sdk/container.h"
#include "tavro/sdk/istream.h"
#include "tavro/sdk/rwlock.h"
#include "tavro/sdk/userlex.h"

namespace {

// The section of the voice data container that holds the lexicon text read by lex_load_container.
constexpr const char *kLexiconSection = "prm_lexicon";

// One loaded copy of a lexicon file. The cache can hold several records for one path when the file
// changed while an older copy was still in use.
struct LexiconRecord {
  char *path;                 // owned
  UserLexiconEntry **lexicon; // owned
  std::int64_t use_count;
  // lexcache_acquire compares this with the file's current time to decide whether to reuse the
  // copy. newest_record ignores records whose time is below 1.
  std::int64_t mtime; // file modification time in nanoseconds
};

// Element free function given to darray_create. It frees the path copy and the lexicon that the
// record owns.
void darray_free_lexcache_elem(void *element, std::uint64_t) {
  auto *r = static_cast<LexiconRecord *>(element);
  heap_free(r->path);
  userlex_entries_free(r->lexicon);
}

} // namespace

// Records are appended as files load, so a higher index holds a later load of the same path.
struct LexiconCache {
  darray *records; // LexiconRecord, oldest first
  rwlock *lock;    // taken exclusively by every operation
};

namespace {

LexiconRecord *record_at(LexiconCache *cache, int i) { return darray_get<LexiconRecord>(cache->records, i); }

int record_count(LexiconCache *cache) { return static_cast<int>(darray_count(cache->records)); }

// The newest record of a path, or -1.
int newest_record(LexiconCache *cache, const char *path) {
  // Scans from the end because records are kept in load order.
  for (int i = record_count(cache) - 1; i >= 0; --i) {
    LexiconRecord *r = record_at(cache, i);
    if (r->mtime >= 1 && std::strcmp(r->path, path) == 0)
      return i;
  }
  return -1;
}

// The caller holds the lock. Scanning backwards means that removing index i does not shift records
// still to be visited. Only copies with no users are dropped.
void purge_unused_locked(LexiconCache *cache, const char *path) {
  for (int i = record_count(cache) - 1; i >= 0; --i) {
    LexiconRecord *r = record_at(cache, i);
    if (r->use_count == 0 && std::strcmp(r->path, path) == 0)
      darray_remove_range(cache->records, static_cast<std::uint64_t>(i), 1);
  }
}

// Records are found by the lexicon pointer, because lexcache_acquire hands out and
// lexcache_release takes that pointer.
int find_lexicon(LexiconCache *cache, UserLexiconEntry *const *lexicon) {
  for (int i = 0; i < record_count(cache); ++i)
    if (record_at(cache, i)->lexicon == lexicon)
      return i;
  return -1;
}

// "lang_" + code (+ "_" + tag) + ".dat" in folder.
char *lexicon_file_name(const char *folder, const char *code, const char *tag) {
  // For example, folder "v/", code "en-US" and tag "Plus One" give "v/lang_en_us_plus_one.dat". In
  // the code, '-' and ' ' become '_'; in the tag, only spaces do. The folder is prefixed as it
  // stands.
  char *lower_code = text_lower_dup(code);
  text_replace_char(lower_code, '-', '_');
  text_replace_char(lower_code, ' ', '_');
  char *name = nullptr;
  if (tag != nullptr) {
    char *lower_tag = text_lower_dup(tag);
    text_replace_char(lower_tag, ' ', '_');
    name = text_printf_dup("%slang_%s_%s.dat", folder, lower_code, lower_tag);
    heap_free(lower_tag);
  } else {
    name = text_printf_dup("%slang_%s.dat", folder, lower_code);
  }
  heap_free(lower_code);
  return name;
}

} // namespace

LexiconCache *lexcache_new() {
  auto *cache = static_cast<LexiconCache *>(heap_alloc(sizeof(LexiconCache)));
  cache->records = darray_create(sizeof(LexiconRecord), nullptr, darray_free_lexcache_elem);
  cache->lock = rwlock_create();
  return cache;
}

void lexcache_free(LexiconCache *cache) {
  if (cache == nullptr)
    return;
  rwlock_close(cache->lock);
  darray_free(cache->records);
  heap_free(cache);
}

UserLexiconEntry **lexcache_acquire(LexiconCache *cache, const char *path) {
  // The file is checked before the lock is taken. A missing path, or one that is not a regular
  // file, fails with ERR_OS and leaves the cache unchanged.
  std::int64_t mtime = platform::path_mtime(path);
  if (mtime < 0 || !platform::path_is_file(path)) {
    err_set_message(ERR_OS, "File not found: %s", path);
    return nullptr;
  }
  rwlock_lock_exclusive(cache->lock);
  int newest = newest_record(cache, path);
  // Only the newest copy of the path is reused, and only when the file's time is unchanged. Each
  // successful acquire must be matched by one lexcache_release.
  if (newest >= 0 && record_at(cache, newest)->mtime == mtime) {
    LexiconRecord *r = record_at(cache, newest);
    ++r->use_count;
    rwlock_unlock(cache->lock);
    return r->lexicon;
  }
  // Loading happens under the exclusive lock, so two callers acquiring the same path cannot both
  // add a record for it.
  UserLexiconEntry **lexicon = lex_load_container(path);
  if (lexicon != nullptr) {
    // After a reload of a changed file, older copies with no users are dropped. Copies still in
    // use stay until their last release. If loading fails, the cache is left as it was and null is
    // returned.
    if (newest >= 0)
      purge_unused_locked(cache, path);
    LexiconRecord r{text_dup(path), lexicon, 1, mtime};
    darray_push(cache->records, &r);
  }
  rwlock_unlock(cache->lock);
  return lexicon;
}

// Null arguments and pointers the cache does not hold are ignored.
void lexcache_release(LexiconCache *cache, UserLexiconEntry **lexicon) {
  if (cache == nullptr || lexicon == nullptr)
    return;
  rwlock_lock_exclusive(cache->lock);
  int i = find_lexicon(cache, lexicon);
  if (i >= 0) {
    LexiconRecord *r = record_at(cache, i);
    if (r->use_count > 0)
      --r->use_count;
    // A copy whose count reaches 0 is kept while it is the newest of its path, so a later acquire
    // of an unchanged file reuses it. Older copies are removed.
    if (r->use_count == 0 && newest_record(cache, r->path) != i)
      darray_remove_range(cache->records, static_cast<std::uint64_t>(i), 1);
  }
  rwlock_unlock(cache->lock);
}

void lexcache_purge_unused(LexiconCache *cache, const char *path) {
  if (cache == nullptr || path == nullptr)
    return;
  rwlock_lock_exclusive(cache->lock);
  purge_unused_locked(cache, path);
  rwlock_unlock(cache->lock);
}

// Takes the lock exclusively like every other operation, even though it only reads.
std::int64_t lexcache_use_count(LexiconCache *cache, UserLexiconEntry *const *lexicon) {
  rwlock_lock_exclusive(cache->lock);
  int i = find_lexicon(cache, lexicon);
  std::int64_t n = i >= 0 ? record_at(cache, i)->use_count : -1;
  rwlock_unlock(cache->lock);
  return n;
}

UserLexiconEntry **lex_load_container(const char *path) {
  VoiceDataContainer *container = container_open(path);
  if (container == nullptr)
    return nullptr;
  const unsigned char *data = nullptr;
  std::int64_t length = 0;
  if (!container_section(container, kLexiconSection, &data, &length)) {
    // A missing section must not look like success to the voice loader.
    err_set_message(ERR_LOAD_VOICE, "Invalid file %s", path);
    container_close(container);
    return nullptr;
  }
  InputStream *stream = istream_open_memory(reinterpret_cast<const char *>(data), length);
  UserLexiconEntry **lexicon = userlex_entries_new();
  // A negative result is a failure. The error is rewrapped to name the file, and no lexicon is
  // returned.
  if (userlex_read_stream(stream, "UTF-8", &lexicon, nullptr, 0) < 0) {
    // The reader's texts name lines, not the file.
    err_wrap_message(err_get_code(), "Language lexicon %s", path);
    userlex_entries_free(lexicon);
    lexicon = nullptr;
  }
  istream_close(stream);
  container_close(container);
  return lexicon;
}

UserLexiconEntry **voice_language_lexicon(LexiconCache *cache, const voice_lib_descriptor *descriptor,
                                          const char *library_path, const char *vox_path) {
  // The folder is the text up to and including the later of the last '/' and the last '\\'. For
  // example, "a/b\\c.vox" gives "a/b\\". Without a separator the folder is empty.
  const char *base = vox_path != nullptr ? vox_path : library_path;
  const char *slash = std::strrchr(base, '/');
  const char *backslash = std::strrchr(base, '\\');
  const char *sep = (backslash != nullptr && (slash == nullptr || backslash > slash)) ? backslash : slash;
  char *folder = text_dup_n(base, sep != nullptr ? sep - base + 1 : 0);
  const char *code = descriptor->language_code != nullptr ? descriptor->language_code : "";

  UserLexiconEntry **lexicon = nullptr;
  // The tagged file is tried first. If it is missing or fails to load, the plain file
  // "lang_<code>.dat" in the same folder is tried. A null language code gives "lang_.dat".
  if (descriptor->lexicon_tag != nullptr) {
    char *tagged = lexicon_file_name(folder, code, descriptor->lexicon_tag);
    lexicon = lexcache_acquire(cache, tagged);
    heap_free(tagged);
  }
  if (lexicon == nullptr) {
    char *plain = lexicon_file_name(folder, code, nullptr);
    lexicon = lexcache_acquire(cache, plain);
    heap_free(plain);
  }
  heap_free(folder);
  return lexicon;
}
