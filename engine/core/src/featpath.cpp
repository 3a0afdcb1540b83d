// Feature paths, feature functions and token-list splitting.
#include "tavro/core/featpath.h"

#include <cstdint>
#include <cstring>

#include "core_internal.h"

namespace {

// What a step does.
enum StepKind : std::uint8_t {
  kStay,
  kNext,
  kPrev,
  kNextNext,
  kPrevPrev,
  kParent,
  kDaughter,
  kLastDaughter,
  kRelation, // "R": the next step names a relation
};

StepKind step_kind(const char *text, int length) {
  auto is = [&](const char *word, int n) { return length == n && std::memcmp(text, word, n) == 0; };
  switch (length) {
  case 1:
    return text[0] == 'n' ? kNext : text[0] == 'p' ? kPrev : text[0] == 'R' ? kRelation : kStay;
  case 2:
    return is("nn", 2) ? kNextNext : is("pp", 2) ? kPrevPrev : kStay;
  case 6:
    return is("parent", 6) ? kParent : kStay;
  case 8:
    return is("daughter", 8) ? kDaughter : kStay;
  case 9:
    return is("daughtern", 9) ? kLastDaughter : kStay;
  default:
    return kStay;
  }
}

// A path cut into its steps: the kind and start of each, and the path's text
// with every "." and ":" turned into a zero, so that each step is a text of
// its own. N is the longest path the record holds.
template <int N> struct PathSteps {
  int count;
  std::uint8_t kind[N + 1];
  std::uint8_t start[N + 1];
  char names[N + 1];
};

// Cuts a path of n characters (n <= N) into its steps.
template <int N> void cut(const char *path, int n, PathSteps<N> &p) {
  p.count = 0;
  int begin = 0;
  for (int c = 0;; ++c) {
    char ch = c < n ? path[c] : '\0';
    bool ends = c == n || ch == '.' || ch == ':';
    p.names[c] = ends ? '\0' : ch;
    if (!ends)
      continue;
    p.start[p.count] = static_cast<std::uint8_t>(begin);
    p.kind[p.count] = step_kind(path + begin, c - begin);
    ++p.count;
    if (c == n)
      break;
    begin = c + 1;
  }
}

// Walks the first n steps from i; an "R" among them takes the next step as
// the relation name. Null when the walk leaves the structure.
template <int N> const item *walk(const item *i, const PathSteps<N> &p, int n) {
  for (int k = 0; i != nullptr && k < n; ++k) {
    switch (p.kind[k]) {
    case kNext:
      i = itm_next(i);
      break;
    case kPrev:
      i = itm_prev(i);
      break;
    case kNextNext:
      i = itm_next(itm_next(i));
      break;
    case kPrevPrev:
      i = itm_prev(itm_prev(i));
      break;
    case kParent:
      i = itm_parent(i);
      break;
    case kDaughter:
      i = itm_first_child(i);
      break;
    case kLastDaughter:
      i = itm_last_child(i);
      break;
    case kRelation:
      if (k + 1 < n) {
        ++k;
        i = itm_in_relation(i, p.names + p.start[k]);
      }
      break;
    default:
      break;
    }
  }
  return i;
}

// Paths up to this long are remembered, cut, in the utterance they are asked
// in: models ask the same few dozen paths (the questions of their trees)
// over and over. A remembered cut serves a path only when its whole text is
// the same as the text that was cut; the slot comes from the text's length
// and its first and last bytes.
constexpr int kRememberedPathMax = 95;
constexpr int kRememberedPaths = 128;

struct RememberedPath {
  bool filled; // false (zero) until a path is cut into the slot
  char text[kRememberedPathMax + 1];
  PathSteps<kRememberedPathMax> steps;
};

} // namespace

struct utt_path_memo {
  RememberedPath slot[kRememberedPaths];
};

namespace {

std::size_t checked_length(const char *path) {
  std::size_t n = std::strlen(path);
  if (n > static_cast<std::size_t>(kFeaturePathMax))
    core_exit(); // a path longer than kFeaturePathMax ends the process
  return n;
}

std::size_t slot_of(const char *path, std::size_t n) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::memcpy(&head, path, n < 8 ? n : 8);
  if (n > 8)
    std::memcpy(&tail, path + n - 8, 8);
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ (tail + n);
  return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> 57) % kRememberedPaths;
}

// The remembered cut of a path asked from item i, cut now when it is not
// remembered; null for a path too long to remember or without an utterance to
// remember it in (the caller cuts it itself).
const PathSteps<kRememberedPathMax> *remembered_steps(const item *i, const char *path) {
  std::size_t n = checked_length(path);
  if (n > static_cast<std::size_t>(kRememberedPathMax) || i == nullptr)
    return nullptr;
  utterance *u = i->rel->utt;
  if (u->paths == nullptr) {
    u->paths = static_cast<utt_path_memo *>(heap_alloc_in(u->heap, sizeof(utt_path_memo)));
    if (u->paths == nullptr)
      return nullptr;
  }
  RememberedPath &r = u->paths->slot[slot_of(path, n)];
  if (!r.filled || std::memcmp(r.text, path, n + 1) != 0) {
    cut(path, static_cast<int>(n), r.steps);
    std::memcpy(r.text, path, n + 1);
    r.filled = true;
  }
  return &r.steps;
}

// Calls f with the cut of the path (remembered, or made on the stack).
template <typename F> auto with_steps(const item *i, const char *path, F f) {
  if (const PathSteps<kRememberedPathMax> *p = remembered_steps(i, path))
    return f(*p);
  PathSteps<kFeaturePathMax> own;
  cut(path, static_cast<int>(checked_length(path)), own);
  return f(own);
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
  return const_cast<item *>(with_steps(i, path, [&](const auto &p) { return walk(i, p, p.count); }));
}

val *path_value(const item *i, const char *path) {
  // The last step names the feature (the path's own text from its start), and
  // the steps before it lead to the item.
  const char *name = nullptr;
  const item *at = with_steps(i, path, [&](const auto &p) {
    name = path + p.start[p.count - 1];
    return walk(i, p, p.count - 1);
  });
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
