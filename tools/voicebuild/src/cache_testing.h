// What the cache's tests reach inside a store.
#pragma once

namespace voicebuild {

// Called, when set, once a store has judged an entry in its way that must
// go aside and before it renames that entry aside: where another run may
// set the same entry aside and store its own.
extern void (*cache_before_set_aside)();

} // namespace voicebuild
