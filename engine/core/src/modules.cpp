// The core's default synthesis modules.
#include "tavro/core/modules.h"

#include <cstring>
#include <string>

#include "pipeline_internal.h"
#include "tavro/core/cart.h"
#include "tavro/core/featpath.h"
#include "tavro/core/lexicon.h"
#include "tavro/core/phoneset.h"
#include "tavro/core/tokenstream.h"
#include "tavro/core/wordlist.h"
#include "tavro/platform/numbers.h"

// Values of type 0 are walked as pairs. Their cells are rebuilt, and nested lists are copied the
// same way, while every other element is reused as the same pointer. A value that is not of type 0
// is returned unchanged.
val *list_share_copy(val *v) {
  if (tval_type(v) != 0)
    return v;
  val *first = nullptr;
  val *last = nullptr;
  val *p = v;
  for (; tval_type(p) == 0; p = tval_tail(p)) {
    val *cell = tval_pair(list_share_copy(tval_head(p)), nullptr);
    if (last != nullptr)
      tval_set_tail(last, cell);
    else
      first = cell;
    last = cell;
  }
  // A tail that is not a list cell ends an improper list and is attached to the last new cell.
  if (p != nullptr)
    tval_set_tail(last, p);
  return first;
}

namespace {

// A string feature of the item, or def when the item lacks it.
const char *feat_text(const item *i, const char *name, const char *def) {
  val *v = itm_feat(i, name);
  return v != nullptr ? tval_to_string(v) : def;
}

// The function stored under name in the utterance's features, or null.
itemfunc utt_itemfunc(const utterance *u, const char *name) {
  // The stored value is assumed to hold an item function; only absence is checked.
  val *v = feats_get(u->feats, name);
  return v != nullptr ? tval_as_itemfunc(v) : nullptr;
}

// -- Text analysis ---------------------------------------------------------------

// A name ending in "?^" or "?_" carries the phrase's end tone: the marker is
// cut and becomes "endtone" with "punc" "?".
void take_endtone_marker(item *token) {
  std::string name = itm_feat_string(token, "name");
  // "why?^" becomes name "why", endtone "H" and punc "?", which replaces any earlier punc. Names
  // of two characters or fewer, such as "?^", are left untouched, so a name is never cut to
  // nothing.
  if (name.size() <= 2 || name[name.size() - 2] != '?')
    return;
  char mark = name.back();
  if (mark != '^' && mark != '_')
    return;
  itm_put_string(token, "endtone", mark == '^' ? "H" : "L");
  itm_put_string(token, "punc", "?");
  name.resize(name.size() - 2);
  itm_put_string(token, "name", name.c_str());
}

// The features of a word-list element's pair: its tail, or the tail's head.
features *element_features(const val *pair) {
  val *rest = tval_tail(pair);
  // This accepts both (name . features) and (name features); any other tail gives null.
  if (tval_type(rest) == 0)
    rest = tval_head(rest);
  return tval_type(rest) == VAL_FEATURES ? tval_as_features(rest) : nullptr;
}

// Each element becomes a daughter word of the token: a pair gives (name,
// features), any other element is the name. Words with a name join "Word".
void add_words(relation *words, item *token, const val *list) {
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    val *e = tval_head(p);
    // The daughter is made before its name is known. One that ends up without a name, such as for
    // a null element, is unlinked and freed instead of joining "Word".
    item *w = itm_append_daughter(token, nullptr);
    if (tval_type(e) == 0) {
      itm_put_feat(w, "name", tval_head(e));
      if (features *fs = element_features(e); fs != nullptr)
        feats_copy_into(fs, itm_features(w));
    } else if (e != nullptr) {
      tval_to_string(e); // names are texts
      itm_put_feat(w, "name", e);
    }
    if (itm_has_feature(w, "name"))
      rel_append(words, w);
    else
      itm_unlink_free(w);
  }
}

// -- Letter to sound ---------------------------------------------------------------

bool has_boundary(const val *list) {
  for (const val *p = list; p != nullptr; p = tval_tail(p))
    if (std::strcmp(tval_to_string(tval_head(p)), "-") == 0)
      return true;
  return false;
}

// The word's phones from the sources after its token: the user lexicon, the
// compiled lexicon, the voice's word function.
val *word_phones(utterance *u, item *word) {
  // Sources are tried in order and the first non-null result wins. The user lexicon's phones are
  // copied, so the caller's tval_release in mod_lettertosound acts on cells of its own.
  val *phones = word_phones_from_token(word);
  if (phones != nullptr)
    return phones;
  const char *name = feat_text(word, "name", "");
  if (val *lexicon = feats_get(u->feats, "user_lexicon"); lexicon != nullptr) {
    if (val *entry = wordlist_lookup(lexicon, name, nullptr); entry != nullptr)
      return list_share_copy(tval_tail(entry));
  }
  if (val *lexicon = feats_get(u->feats, "vox_lexicon"); lexicon != nullptr) {
    phones = lex_lookup(tval_as_lexicon(lexicon), name, nullptr);
    if (phones != nullptr)
      return phones;
  }
  if (itemfunc to_segments = utt_itemfunc(u, "wordtosegments_func"); to_segments != nullptr)
    return to_segments(word);
  return nullptr;
}

// Syllables and segments of the word's SylStructure item from its phones.
void build_syllables(item *word_structure, const val *phones, relation *syllables, relation *segments) {
  // A syllable opens at the first phone and after each "-". It closes at each "-" or at the last
  // element and then gets its stress. For ("k" "ae1" "-" "t" "ax0") this gives a syllable with k
  // and ae at stress 1, then one with t and ax at stress 0. A leading or doubled "-" makes a
  // syllable with no segments.
  item *syl = nullptr; // the open syllable, in SylStructure
  int stress = 0;
  for (const val *p = phones; p != nullptr; p = tval_tail(p)) {
    const char *element = tval_to_string(tval_head(p));
    if (syl == nullptr) {
      // The one new Syllable item is also placed as a daughter of the word in SylStructure.
      syl = itm_append_daughter(word_structure, rel_append(syllables, nullptr));
      stress = 0;
    }
    bool boundary = std::strcmp(element, "-") == 0;
    if (!boundary) {
      std::string name = element;
      // Only the digits 0 to 3 count as stress, and the last one in the syllable wins. "ax4" keeps
      // its digit in the name.
      if (!name.empty() && name.back() >= '0' && name.back() <= '3') {
        stress = static_cast<int>(platform::digit_value(name.back()));
        name.pop_back();
      }
      item *segment = rel_append(segments, nullptr);
      itm_put_string(segment, "name", name.c_str());
      itm_append_daughter(syl, segment);
    }
    if (boundary || tval_tail(p) == nullptr) {
      itm_put_int(syl, "stress", stress);
      syl = nullptr;
    }
  }
}

item *new_pause_after(item *segment, const char *silence) {
  // The pause is inserted after the segment in the segment's own relation.
  item *pause = itm_insert_after(segment, nullptr);
  itm_put_string(pause, "name", silence);
  return pause;
}

int count_newlines(const char *text) {
  int n = 0;
  for (; *text != 0; ++text)
    n += *text == '\n';
  return n;
}

} // namespace

utterance *mod_tokenizer(utterance *u) {
  relation *tokens = utt_relation_add(u, "Token");
  TokenStream *ts = tstream_open_string(utt_input_text(u));
  // Each default is the stream's current setting, so a missing feature leaves that setting as it
  // was.
  ts->whitespace_chars = feats_param_string(u->feats, "text_whitespace", ts->whitespace_chars);
  ts->single_char_symbols = feats_param_string(u->feats, "text_singlecharsymbols", ts->single_char_symbols);
  ts->prepunctuation_chars = feats_param_string(u->feats, "text_prepunctuation", ts->prepunctuation_chars);
  ts->postpunctuation_chars = feats_param_string(u->feats, "text_postpunctuation", ts->postpunctuation_chars);
  while (!tstream_at_end(ts)) {
    const char *name = tstream_next_token(ts);
    // An empty token name ends the loop even if the stream is not at its end.
    if (name[0] == 0)
      break;
    item *t = rel_append(tokens, nullptr);
    itm_put_string(t, "name", name);
    itm_put_string(t, "whitespace", ts->whitespace);
    itm_put_string(t, "prepunctuation", ts->prepunctuation);
    itm_put_string(t, "punc", ts->postpunctuation);
    itm_put_int(t, "file_pos", ts->token_start);
    itm_put_int(t, "line_number", ts->line);
  }
  tstream_close(ts);
  return u;
}

utterance *mod_text_analysis(utterance *u) {
  relation *words = utt_relation_add(u, "Word");
  itemfunc to_words = utt_itemfunc(u, "tokentowords_func");
  for (item *t = rel_head(utt_relation_get(u, "Token")); t != nullptr; t = itm_next(t)) {
    val *list = nullptr;
    // A token with given phones or xsampa makes exactly one word, named as the token, and skips
    // both the end-tone marker and the word function.
    if (itm_has_feature(t, "phones") || itm_has_feature(t, "xsampa")) {
      list = tval_pair(tval_from_string(feat_text(t, "name", "")), nullptr);
    } else if (itm_has_feature(t, "name")) {
      take_endtone_marker(t);
      list = to_words != nullptr ? to_words(t)
                                 : tval_pair(tval_from_string(itm_feat_string(t, "name")), nullptr);
    } else {
      // A token without a name makes no words.
      continue;
    }
    add_words(words, t, list);
    // The list is released only after add_words has stored its elements on the words.
    tval_release(list);
  }
  return u;
}

utterance *mod_phone_text_analysis(utterance *u) {
  relation *words = utt_relation_add(u, "Word");
  for (item *t = rel_head(utt_relation_get(u, "Token")); t != nullptr; t = itm_next(t)) {
    // Each word is empty-named; its phones come later from the token's "phones" feature through
    // word_phones_from_token.
    itm_put_feat(t, "phones", phones_split_list(feat_text(t, "name", "")));
    item *w = itm_append_daughter(t, nullptr);
    itm_put_string(w, "name", "");
    rel_append(words, w);
  }
  return u;
}

utterance *mod_phrasing(utterance *u) {
  relation *phrases = utt_relation_add(u, "Phrase");
  item *phrase = nullptr; // the open phrase
  // The name given at closing replaces the "BB" set when the phrase opened. A phrase still open
  // after the last word keeps "BB".
  auto close = [&phrase](const char *name) {
    itm_put_string(phrase, "name", name);
    phrase = nullptr;
  };
  for (item *w = rel_head(utt_relation_get(u, "Word")); w != nullptr; w = itm_next(w)) {
    if (phrase == nullptr) {
      phrase = rel_append(phrases, nullptr);
      itm_put_string(phrase, "name", "BB");
    }
    itm_append_daughter(phrase, w);

    // Breaks fall only after the last word of a token.
    item *token = itm_parent(itm_in_relation(w, "Token"));
    // Contents are compared, not items, because w is the Word item while the token's child is its
    // Token view.
    if (token == nullptr || !itm_same_contents(w, itm_last_child(token)))
      continue;
    const char *punc = feat_text(token, "punc", "");
    // Only the last punctuation character counts: ".\"" ends in a quote and makes no break.
    char last = punc[0] != 0 ? punc[std::strlen(punc) - 1] : 0;
    item *next = itm_next(token);
    if (last != 0 && std::strchr(".?!", last) != nullptr)
      close("BB");
    else if (last != 0 && std::strchr(",;:", last) != nullptr)
      close("B");
    else if (next != nullptr && count_newlines(feat_text(next, "whitespace", "")) >= 2)
      close("BB");
    // The phrase != nullptr test stops a second close after an earlier one in the same step.
    if (next != nullptr && phrase != nullptr &&
        (itm_has_feature(next, "silence") || itm_has_feature(next, "wave")))
      close("BB");
  }
  return u;
}

val *word_phones_from_token(const item *word) {
  const utterance *u = itm_utterance(word);
  const item *token = path_item(word, "R:Token.parent");
  val *xsampa = itm_feat(token, "xsampa");
  val *convert = feats_get(u->feats, "xsampa_to_xtavro_func");
  // An xsampa text is used only when a converter is also set; otherwise the given "phones" are
  // tried.
  if (xsampa != nullptr && convert != nullptr)
    return tval_as_xsampafunc(convert)(tval_to_string(xsampa));

  val *given = itm_feat(token, "phones");
  if (given == nullptr)
    given = itm_feat(word, "phones");
  if (given == nullptr)
    return nullptr;
  // A given list is copied so that syllabifying and releasing the result leave the token's stored
  // list intact.
  val *phones = tval_type(given) == 0 ? list_share_copy(given) : phones_split_list(tval_to_string(given));
  // Phones that already contain a "-" are kept as they are. Otherwise syllable boundaries come
  // from the voice's function or, without one, from the phoneset.
  if (phones == nullptr || has_boundary(phones))
    return phones;
  if (val *syllabify = feats_get(u->feats, "syl_boundaries_func"); syllabify != nullptr)
    return tval_as_phonefunc(syllabify)(phones);
  return phlist_syllabify(utt_phoneset(word), phones, nullptr);
}

utterance *mod_lettertosound(utterance *u) {
  relation *structure = utt_relation_add(u, "SylStructure");
  relation *syllables = utt_relation_add(u, "Syllable");
  relation *segments = utt_relation_add(u, "Segment");
  for (item *w = rel_head(utt_relation_get(u, "Word")); w != nullptr; w = itm_next(w)) {
    // The word's SylStructure item is the root under which build_syllables hangs syllables, and
    // under them segments.
    item *word_structure = rel_append(structure, w);
    val *phones = word_phones(u, w);
    build_syllables(word_structure, phones, syllables, segments);
    tval_release(phones);
  }
  return u;
}

utterance *mod_pause_insertion(utterance *u) {
  // "silence" must be set: feats_get_string ends the process through need_value when it is
  // missing.
  const char *silence = feats_get_string(u->feats, "silence");
  relation *segments = utt_relation_get(u, "Segment");
  item *first = rel_head(segments);
  // The leading pause goes before the first segment, or becomes the only segment when there are
  // none.
  item *pause = first != nullptr ? itm_insert_before(first, nullptr) : rel_append(segments, nullptr);
  itm_put_string(pause, "name", silence);

  if (!utt_relation_has(u, "Phrase"))
    return u;
  for (item *phrase = rel_head(utt_relation_get(u, "Phrase")); phrase != nullptr; phrase = itm_next(phrase)) {
    // Words are walked from the phrase's end until one has a segment, so trailing words without
    // phones do not stop the phrase-final pause.
    for (item *w = itm_last_child(phrase); w != nullptr; w = itm_prev(w)) {
      // The path goes from the word's SylStructure view to its last syllable, then to that
      // syllable's last segment, then to the segment's Segment view.
      item *last = path_item(w, "R:SylStructure.daughtern.daughtern.R:Segment");
      if (last == nullptr)
        continue;
      new_pause_after(last, silence);
      break;
    }
  }
  return u;
}

utterance *mod_intonation(utterance *u) {
  if (!utt_relation_has(u, "Phrase"))
    return u;
  itemfunc phrase_tone = utt_itemfunc(u, "phrasesylendtone_func");
  for (item *phrase = rel_head(utt_relation_get(u, "Phrase")); phrase != nullptr; phrase = itm_next(phrase)) {
    // The target is the last syllable of the phrase's last word; phrases whose last word has no
    // syllables are skipped.
    item *target = path_item(phrase, "daughtern.R:SylStructure.daughtern");
    if (target == nullptr)
      continue;
    val *tone = itm_feat(path_item(phrase, "daughtern.R:Token.parent"), "endtone");
    // An "H" or "L" taken from a marker on the last word's token wins. Otherwise the voice's
    // function decides, and "L" is the default.
    if (tval_type(tone) == VAL_STRING &&
        (std::strcmp(tval_to_string(tone), "H") == 0 || std::strcmp(tval_to_string(tone), "L") == 0)) {
      itm_put_feat(target, "endtone", tone);
      continue;
    }
    val *computed = phrase_tone != nullptr ? phrase_tone(phrase) : nullptr;
    if (computed != nullptr)
      itm_put_feat(target, "endtone", computed);
    else
      itm_put_string(target, "endtone", "L");
  }
  return u;
}

utterance *mod_duration(utterance *u) {
  const cart *tree = tval_as_cart(feats_get(u->feats, "dur_cart"));
  const dur_stats *stats = tval_as_dur_stats(feats_get(u->feats, "dur_stats"));
  float pause_base_len = feats_param_float(u->feats, "pause_base_len", 0.35f);
  float end = 0.0f;
  for (item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s)) {
    float d;
    // Only segments named "pau" get pause durations, whatever the "silence" feature holds.
    if (std::strcmp(itm_feat_string(s, "name"), "pau") != 0) {
      d = cart_segment_duration(s, tree, stats);
    } else if (item *prev = itm_prev(s); prev == nullptr) {
      d = 0.05f; // utterance-initial pause
    } else if (std::strcmp(path_string(prev, "R:SylStructure.parent.parent.R:Phrase.parent.name"), "BB") ==
               0) {
      // With the default base of 0.35, a pause after a "BB" phrase lasts 0.5 inside the utterance
      // and 0.4 at its end.
      d = pause_base_len + 0.05f;
      if (itm_next(s) != nullptr)
        d += 0.1f;
    } else {
      d = 0.2f;
    }
    // Also catches NaN: every segment takes time, so end times rise.
    if (!(d >= kMinSegmentDuration))
      d = kMinSegmentDuration;
    // Each segment's "end" is the running sum of all durations so far.
    end += d;
    itm_put_float(s, "end", end);
  }
  return u;
}
