// Helpers shared by the utterance-model sources of the core.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Ends the process with status -1 and no message (contract violations of the
// utterance model).
[[noreturn]] inline void core_exit() { std::exit(-1); }

// Text of a pointer as the product prints "%p": 16 upper-case hex digits,
// zero-padded, without a prefix.
struct PointerText {
  char text[17];
};

PointerText pointer_text(const void *p);

struct features;

// Releases every value of a set whose heap is about to be destroyed whole:
// the entries and the set are not freed one by one (the heap takes them).
void feats_release_values(features *f);

// Releases every value and frees every entry of a set, leaving it empty; the
// set's own record is not freed (it lies inside another record).
void feats_clear(features *f);

// The entry named name among count entries whose names rise strictly in
// byte order (name_of(i) gives entry i's name), found by halving; -1 when
// no entry has the name.
template <typename NameOf> int find_sorted_name(int count, const char *name, NameOf name_of) {
  int low = 0;
  int high = count;
  while (low < high) {
    int mid = low + (high - low) / 2;
    int c = std::strcmp(name, name_of(mid));
    if (c == 0)
      return mid;
    if (c < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return -1;
}
