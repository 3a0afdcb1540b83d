// What the cache's tests reach inside a store.
#pragma once

namespace voicebuild {

// Called, when set, once a store has judged an entry in its way that must
// go aside and before it renames that entry aside: where another run may
// set the same entry aside and store its own.
extern void (*cache_before_set_aside)();

// Called, when set, with the file's name before the cache opens a file of
// an entry (its checks or an output) to read it, wherever it reads one: it
// returns 0 to go on or an errno value the open then fails with, or throws
// (std::bad_alloc: no memory for the read).
extern int (*cache_before_read)(const char *name);

} // namespace voicebuild
