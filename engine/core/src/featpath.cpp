// Feature paths, feature functions and token-list splitting.
#include "tavro/core/featpath.h"

#include <array>
#include <cstring>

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

// A path split at its "." and ":" in one pass over its text; a path longer
// than kFeaturePathMax ends the process. The last step runs to the path's
// end, so its text is terminated.
struct Steps {
  int count = 0;
  Step step[kFeaturePathMax + 1]; // a path that fits has at most this many
};

// The characters that end a step: ".", ":" and the path's end.
constexpr std::array<bool, 256> kStepEnds = [] {
  std::array<bool, 256> ends{};
  ends['.'] = ends[':'] = ends[0] = true;
  return ends;
}();

void split(const char *path, Steps &out) {
  const char *begin = path;
  const char *c = path;
  for (;; ++c) {
    char ch = *c;
    if (!kStepEnds[static_cast<unsigned char>(ch)])
      continue;
    if (out.count == kFeaturePathMax + 1)
      core_exit(); // more separators than a path of kFeaturePathMax has
    out.step[out.count++] = {begin, static_cast<std::size_t>(c - begin)};
    if (ch == 0)
      break;
    begin = c + 1;
  }
  if (c - path > kFeaturePathMax)
    core_exit();
}

// Walks the first n steps from i; an "R" among them takes the next step as
// the relation name. Null when the walk leaves the structure.
const item *walk(const item *i, const Steps &steps, int n) {
  for (int k = 0; i != nullptr && k < n; ++k) {
    const Step &s = steps.step[k];
    if (s.is("R", 1) && k + 1 < n) {
      const Step &relation = steps.step[++k];
      char name[kFeaturePathMax + 1];
      std::memcpy(name, relation.text, relation.length);
      name[relation.length] = 0;
      i = itm_in_relation(i, name);
      continue;
    }
    i = apply_step(i, s);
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
  Steps steps;
  split(path, steps);
  return const_cast<item *>(walk(i, steps, steps.count));
}

val *path_value(const item *i, const char *path) {
  // The last step names the feature: it ends the path's own text.
  Steps steps;
  split(path, steps);
  const item *at = walk(i, steps, steps.count - 1);
  const char *name = steps.step[steps.count - 1].text;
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
