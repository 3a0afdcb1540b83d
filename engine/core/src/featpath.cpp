// Feature paths, feature functions and token-list splitting.
#include "tavro/core/featpath.h"

#include <cstring>

#include "core_internal.h"

namespace {

// A path cut into its steps, in a buffer of its own.
struct PathSteps {
  char buffer[kFeaturePathMax + 1];
  const char *step[kFeaturePathMax + 1];
  int count;
};

void split_path(const char *path, PathSteps &s) {
  std::size_t n = std::strlen(path);
  if (n > static_cast<std::size_t>(kFeaturePathMax))
    core_exit();
  std::memcpy(s.buffer, path, n + 1);
  s.count = 0;
  s.step[s.count++] = s.buffer;
  for (char *c = s.buffer; *c != 0; ++c) {
    if (*c != '.' && *c != ':')
      continue;
    *c = 0;
    s.step[s.count++] = c + 1;
  }
}

const item *apply_step(const item *i, const char *step) {
  if (std::strcmp(step, "n") == 0)
    return itm_next(i);
  if (std::strcmp(step, "p") == 0)
    return itm_prev(i);
  if (std::strcmp(step, "nn") == 0)
    return itm_next(itm_next(i));
  if (std::strcmp(step, "pp") == 0)
    return itm_prev(itm_prev(i));
  if (std::strcmp(step, "parent") == 0)
    return itm_parent(i);
  if (std::strcmp(step, "daughter") == 0)
    return itm_first_child(i);
  if (std::strcmp(step, "daughtern") == 0)
    return itm_last_child(i);
  return i;
}

// Walks steps [0, end); an "R" inside the range takes the next step as the
// relation name.
const item *walk(const item *i, const PathSteps &s, int end) {
  for (int k = 0; i != nullptr && k < end; ++k) {
    if (std::strcmp(s.step[k], "R") == 0 && k + 1 < end) {
      i = itm_in_relation(i, s.step[++k]);
      continue;
    }
    i = apply_step(i, s.step[k]);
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
  PathSteps s;
  split_path(path, s);
  return const_cast<item *>(walk(i, s, s.count));
}

val *path_value(const item *i, const char *path) {
  PathSteps s;
  split_path(path, s);
  const item *at = walk(i, s, s.count - 1);
  const char *name = s.step[s.count - 1];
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
