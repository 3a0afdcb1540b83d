// Small helpers the SDK tests share for offset-mapped texts.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavro/sdk/otext.h"

struct OtextDeleter {
  void operator()(OffsetText *t) const { otext_free(t); }
};
using OtextPtr = std::unique_ptr<OffsetText, OtextDeleter>;

inline std::string otext_string(const OffsetText *t) {
  return t == nullptr || t->length == 0 ? std::string() : std::string(t->data, t->length);
}

using Ranges = std::vector<std::pair<int, int>>;

inline Ranges otext_ranges(const OffsetText *t) {
  Ranges r;
  for (std::int64_t i = 0; t != nullptr && i < t->length; ++i)
    r.emplace_back(t->offsets[i].start, t->offsets[i].end);
  return r;
}

// The same range repeated n times.
inline Ranges repeat_range(int start, int end, int n) { return Ranges(n, {start, end}); }

inline Ranges concat(Ranges a, const Ranges &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The ranges {base + i, base + i + 1} of n bytes.
inline Ranges byte_ranges(int base, int n) {
  Ranges r;
  for (int i = 0; i < n; ++i)
    r.emplace_back(base + i, base + i + 1);
  return r;
}
