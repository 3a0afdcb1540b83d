// A readers/writer lock that prefers writers: once a writer waits, new readers
// block until it has held and released the lock, so a stream of readers
// cannot starve writers. Holds are not recursive and cannot be upgraded.
#pragma once

struct rwlock;

// A new, unheld lock (one process-heap block).
rwlock *rwlock_create();

// Releases the lock's resources and the block; null is ignored. The lock must
// not be held or waited for.
void rwlock_close(rwlock *lock);

// Waits until no writer holds or waits for the lock, then holds it shared.
// Returns 0.
int rwlock_lock_shared(rwlock *lock);

// Waits until nobody holds the lock, then holds it exclusively. Returns 0.
int rwlock_lock_exclusive(rwlock *lock);

// Releases one hold of either kind. Returns 0.
int rwlock_unlock(rwlock *lock);
