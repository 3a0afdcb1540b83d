// Feature paths, feature functions and token-list splitting.
#include "tavro/core/featpath.h"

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

bool ends_step(char c) { return c == '.' || c == ':'; }

// The step that starts at s and ends before the next "." or ":" or at end.
Step step_at(const char *s, const char *end) {
  const char *c = s;
  while (c != end && !ends_step(*c))
    ++c;
  return {s, static_cast<std::size_t>(c - s)};
}

// The length of a path; a path longer than kFeaturePathMax ends the process.
std::size_t checked_length(const char *path) {
  std::size_t n = std::strlen(path);
  if (n > static_cast<std::size_t>(kFeaturePathMax))
    core_exit();
  return n;
}

// Walks the steps of the text from path to end (each step read as it is
// reached, nothing stored); an "R" followed by another step takes that step
// as the relation name. Null when the walk leaves the structure.
const item *walk(const item *i, const char *path, const char *end) {
  const char *at = path;
  while (i != nullptr) {
    Step s = step_at(at, end);
    const char *next = s.text + s.length;
    if (s.is("R", 1) && next != end) {
      Step relation = step_at(next + 1, end);
      char name[kFeaturePathMax + 1];
      std::memcpy(name, relation.text, relation.length);
      name[relation.length] = 0;
      i = itm_in_relation(i, name);
      next = relation.text + relation.length;
    } else {
      i = apply_step(i, s);
    }
    if (next == end)
      break;
    at = next + 1;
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
  std::size_t n = checked_length(path);
  return const_cast<item *>(walk(i, path, path + n));
}

val *path_value(const item *i, const char *path) {
  // The last step names the feature: it ends the path's own text, and the
  // steps before it lead to the item.
  const char *end = path + checked_length(path);
  const char *name = end;
  while (name != path && !ends_step(name[-1]))
    --name;
  const item *at = name == path ? i : walk(i, path, name - 1);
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
