// Feature paths, feature functions and token-list splitting.
#include "tavro/core/featpath.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core_internal.h"

namespace {

// A step of a path: its text up to the next "." or ":" or the path's end.
struct Step {
  const char *text;
  std::size_t length;

  bool is(const char *word, std::size_t n) const { return length == n && std::memcmp(text, word, n) == 0; }
};

const item *apply_step(const item *i, const Step &s) {
  switch (s.length) {
  case 1:
    if (s.text[0] == 'n')
      return itm_next(i);
    if (s.text[0] == 'p')
      return itm_prev(i);
    break;
  case 2:
    if (s.is("nn", 2))
      return itm_next(itm_next(i));
    if (s.is("pp", 2))
      return itm_prev(itm_prev(i));
    break;
  case 6:
    if (s.is("parent", 6))
      return itm_parent(i);
    break;
  case 8:
    if (s.is("daughter", 8))
      return itm_first_child(i);
    break;
  case 9:
    if (s.is("daughtern", 9))
      return itm_last_child(i);
    break;
  default:
    break;
  }
  return i;
}

// A path copied into whole 16-byte blocks (zero after its end), with one bit
// per character that is set on every "." and ":": the steps are then found
// from the bits, not by reading the path character by character.
constexpr int kScanBlocks = (kFeaturePathMax + 1 + 15) / 16;

struct ScannedPath {
  alignas(16) char text[kScanBlocks * 16];
  std::uint64_t ends[(kScanBlocks * 16 + 63) / 64];
  int length;
};

// Scans a path; a path longer than kFeaturePathMax ends the process.
void scan(const char *path, ScannedPath &p) {
  std::size_t n = std::strlen(path);
  if (n > static_cast<std::size_t>(kFeaturePathMax))
    core_exit();
  int blocks = static_cast<int>(n / 16) + 1;
  std::memcpy(p.text, path, n);
  std::memset(p.text + n, 0, static_cast<std::size_t>(blocks) * 16 - n);
  p.length = static_cast<int>(n);
  for (std::uint64_t &w : p.ends)
    w = 0;
  for (int b = 0; b < blocks; ++b) {
#if defined(__SSE2__)
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(p.text + 16 * b));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
    auto mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)));
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 16; ++k)
      if (p.text[16 * b + k] == '.' || p.text[16 * b + k] == ':')
        mask |= std::uint64_t{1} << k;
#endif
    p.ends[b / 4] |= mask << (16 * (b % 4));
  }
}

// The first "." or ":" at or after at and before end; end when none.
int next_end(const ScannedPath &p, int at, int end) {
  for (int w = at / 64; w * 64 < end; ++w) {
    std::uint64_t bits = p.ends[w];
    if (w == at / 64)
      bits &= ~std::uint64_t{0} << (at % 64);
    if (bits != 0)
      return std::min(w * 64 + std::countr_zero(bits), end);
  }
  return end;
}

// The position of the last "." or ":", or -1.
int last_end(const ScannedPath &p) {
  for (int w = static_cast<int>(std::size(p.ends)) - 1; w >= 0; --w)
    if (p.ends[w] != 0)
      return w * 64 + 63 - std::countl_zero(p.ends[w]);
  return -1;
}

// Walks the steps of the scanned text before end; an "R" followed by another
// step takes that step as the relation name. Null when the walk leaves the
// structure.
const item *walk(const item *i, ScannedPath &p, int end) {
  int at = 0;
  while (i != nullptr) {
    int e = next_end(p, at, end);
    Step s{p.text + at, static_cast<std::size_t>(e - at)};
    if (s.is("R", 1) && e != end) {
      int r = next_end(p, e + 1, end);
      p.text[r] = 0; // the relation name ends there (the bits still mark the separator)
      i = itm_in_relation(i, p.text + e + 1);
      e = r;
    } else {
      i = apply_step(i, s);
    }
    if (e == end)
      break;
    at = e + 1;
  }
  return i;
}

// Frees a value nobody holds; leaves held and static values alone.
void dispose(val *v) {
  if (tval_type(v) > 0)
    tval_release(tval_ref(v));
}

} // namespace

void feats_set_ffunc(features *set, const char *name, ffunc f) { feats_put(set, name, tval_from_ffunc(f)); }

int feats_remove_ffunc(features *set, const char *name) { return feats_remove(set, name); }

item *path_item(const item *i, const char *path) {
  ScannedPath p;
  scan(path, p);
  return const_cast<item *>(walk(i, p, p.length));
}

val *path_value(const item *i, const char *path) {
  // The last step names the feature: it ends the path's own text, and the
  // steps before it lead to the item.
  ScannedPath p;
  scan(path, p);
  int last = last_end(p);
  const char *name = path + last + 1;
  const item *at = last < 0 ? i : walk(i, p, last);
  val *result = nullptr;
  if (at != nullptr) {
    val *fn = utt_ffunc(itm_utterance(at), name);
    if (fn != nullptr)
      result = tval_as_ffunc(fn)(const_cast<item *>(at));
    else
      result = itm_feat(at, name);
  }
  return result != nullptr ? result : tval_small_string(0);
}

const char *path_string(const item *i, const char *path) { return tval_to_string(path_value(i, path)); }

int path_int(const item *i, const char *path) {
  val *v = path_value(i, path);
  int n = tval_to_int(v);
  dispose(v);
  return n;
}

float path_float(const item *i, const char *path) {
  val *v = path_value(i, path);
  float x = tval_to_float(v);
  dispose(v);
  return x;
}

item *token_copy_append(relation *r, const item *token) {
  static const char *const kInts[] = {"start_pos", "end_pos"};
  static const char *const kFloats[] = {"amplify", "duration_stretch", "pitch_stretch", "silence"};
  static const char *const kStrings[] = {"name",   "prepunctuation", "punc",         "whitespace",
                                         "phones", "xsampa",         "interpret-as", "interpret-as-format",
                                         "role"};
  item *t = rel_append(r, nullptr);
  for (const char *f : kInts)
    if (itm_has_feature(token, f))
      itm_put_int(t, f, itm_feat_int(token, f));
  for (const char *f : kFloats)
    if (itm_has_feature(token, f))
      itm_put_float(t, f, itm_feat_float(token, f));
  for (const char *f : kStrings)
    if (itm_has_feature(token, f))
      itm_put_string(t, f, itm_feat_string(token, f));
  if (itm_has_feature(token, "wave"))
    itm_put_feat(t, "wave", itm_feat(token, "wave"));
  return t;
}

utterance *utt_split_after_token(item *token) {
  if (itm_next(token) == nullptr)
    return nullptr;
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  for (item *q = token->next; q != nullptr; q = token->next) {
    token_copy_append(tokens, q);
    itm_unlink_free(q);
  }
  return u;
}
