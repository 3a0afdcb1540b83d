// US English language set-up: the "combilex" records and their lookups, the
// "gpos" and "num_digits" feature functions, and the voice features and hooks
// that make the voice speak US English.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "brena_data.h"
#include "enus.h"
#include "tavro/core/featpath.h"
#include "tavro/core/lexicon.h"

namespace {

enus_lexicon g_combilex;
LtsRuleSet g_combilex_lts;
// The blob half of "combilex" in the core's record, for the core's entry
// search and phone decoding (no addenda, no rules: those steps are ours).
lexicon g_combilex_blob;
std::once_flag g_records_once;

void fill_records() {
  g_combilex.name = "combilex";
  g_combilex.num_entries = brena_combilex_entry_count;
  g_combilex.data = brena_combilex_blob;
  g_combilex.num_bytes = brena_combilex_blob_size;
  g_combilex.phone_table = brena_combilex_phones;
  g_combilex.addenda = brena_combilex_addenda;
  g_combilex.phone_groups = brena_combilex_groups;
  g_combilex.key_fragments = brena_combilex_fragments;

  g_combilex_lts = brena_combilex_lts;
  g_combilex_lts.name = "combilex";

  g_combilex_blob.name = g_combilex.name;
  g_combilex_blob.data = g_combilex.data;
  g_combilex_blob.num_bytes = g_combilex.num_bytes;
  g_combilex_blob.phone_table = g_combilex.phone_table;
  g_combilex_blob.phone_groups = g_combilex.phone_groups;
  g_combilex_blob.key_fragments = g_combilex.key_fragments;
}

const lexicon *combilex_blob() {
  enus_init_lexicon_records();
  return &g_combilex_blob;
}

// The addenda entry for the word: the first whose part-of-speech character
// equals the query's, else the last one coded "0"; null when neither.
const char *const *find_addendum(const char *word, char pos) {
  const enus_lexicon *lex = enus_combilex();
  const char *const *remembered = nullptr;
  if (lex->addenda == nullptr)
    return nullptr;
  for (int i = 0; lex->addenda[i] != nullptr; i++) {
    const char *const *entry = lex->addenda[i];
    const char *key = entry[0];
    if (key == nullptr || key[0] == '\0' || std::strcmp(key + 1, word) != 0)
      continue;
    if (key[0] == pos)
      return entry;
    if (key[0] == '0')
      remembered = entry;
  }
  return remembered;
}

char pos_char(const char *pos) { return pos != nullptr && pos[0] != '\0' ? pos[0] : '0'; }

// The key "%c%s" in buf; false when it does not fit (no entry can hold it).
bool make_key(char *buf, std::size_t size, const char *word, const char *pos) {
  int n = std::snprintf(buf, size, "%c%s", pos_char(pos), word);
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

// Static "gpos" results, so evaluating the feature allocates nothing.
#define ENUS_TEXT(t)                                                                                         \
  {                                                                                                          \
    .atom = { VAL_STRING, -1, {.ptr = const_cast<char *>(t)} }                                               \
  }
val g_class_values[kEnusWordClasses + 1] = {
    ENUS_TEXT("in"), ENUS_TEXT("to"),  ENUS_TEXT("det"),  ENUS_TEXT("md"),  ENUS_TEXT("cc"),
    ENUS_TEXT("wp"), ENUS_TEXT("pps"), ENUS_TEXT("pps$"), ENUS_TEXT("aux"), ENUS_TEXT("content")};
#undef ENUS_TEXT

val *class_value(int k) { return &g_class_values[k >= 0 && k < kEnusWordClasses ? k : kEnusWordClasses]; }

} // namespace

void enus_init_lexicon_records() { std::call_once(g_records_once, fill_records); }

const enus_lexicon *enus_combilex() {
  enus_init_lexicon_records();
  return &g_combilex;
}

const LtsRuleSet *enus_combilex_lts() {
  enus_init_lexicon_records();
  return &g_combilex_lts;
}

val *enus_lex_lookup(const char *word, const char *pos) {
  if (word == nullptr)
    return nullptr;
  if (const char *const *entry = find_addendum(word, pos_char(pos)))
    return lex_addenda_phones(entry);
  // The core's record has neither addenda nor rules, so this is the blob
  // search and decoding alone.
  return lex_lookup(combilex_blob(), word, pos);
}

int enus_lex_has_word(const char *word, const char *pos) {
  if (word == nullptr)
    return 0;
  if (find_addendum(word, pos_char(pos)) != nullptr)
    return 1;
  char key[kLexKeyMax + 2];
  if (!make_key(key, sizeof key, word, pos))
    return 0;
  return lex_find_entry(combilex_blob(), key) >= 0 ? 1 : 0;
}

val *enus_word_phones(const char *word, const char *pos) {
  if (val *phones = enus_lex_lookup(word, pos))
    return phones;
  if (word == nullptr)
    return nullptr;
  return enus_syl_boundaries(lts_apply_rules(word, "", enus_combilex_lts()));
}

val *ffunc_gpos(item *i) {
  const char *name = itm_feat_string(i, "name");
  if (const char *apostrophe = std::strrchr(name, '\'')) {
    int k = enus_word_class(apostrophe);
    if (k >= 0)
      return class_value(k);
  }
  return class_value(enus_word_class(name));
}

val *ffunc_num_digits(item *i) {
  return tval_small_int(static_cast<unsigned>(std::strlen(itm_feat_string(i, "name"))));
}

void enus_register_pos_ffunctions(features *ffuncs) {
  enus_register_ffunctions(ffuncs);
  feats_set_ffunc(ffuncs, "gpos", ffunc_gpos);
  feats_set_ffunc(ffuncs, "num_digits", ffunc_num_digits);
}

void enus_set_language_features(voice *v) {
  enus_init_lexicon_records();
  features *f = v->feats;
  const phoneset *ps = enus_phoneset();
  feats_put_string(f, "encoding", "ISO-8859-1");
  feats_put(f, "phoneset", tval_from_phoneset(const_cast<phoneset *>(ps)));
  feats_put_string(f, "silence", ps->silence);
  // Blank, tab, line feed, vertical tab, form feed, carriage return, and the
  // Latin-1 next-line and no-break space bytes.
  feats_put_string(f, "text_whitespace", " \t\n\v\f\r\x85\xA0");
  feats_put_string(f, "text_postpunctuation", ".,:;!?");
  feats_put_string(f, "text_prepunctuation", "");
  feats_put_string(f, "text_singlecharsymbols", "");
  feats_put(f, "sentence_boundary_func", tval_from_itemfunc(enus_sentence_boundary));
  feats_put(f, "tokentowords_func", tval_from_itemfunc(enus_token_to_words));
  feats_put(f, "wordtosegments_func", tval_from_itemfunc(enus_word_to_segments));
  feats_put(f, "syl_boundaries_func", tval_from_phonefunc(enus_syl_boundaries));
  feats_put(f, "postlex_func", tval_from_uttfunc(enus_postlex));
  feats_put(f, "xsampa_to_xtavro_func", tval_from_xsampafunc(enus_xsampa_to_xtavro));
  feats_put(f, "xtavro_to_xsampa_rules", tval_from_userdata(const_cast<NotationRule *>(enus_xsampa_rules())));
  feats_put(f, "intonation_func", tval_from_uttfunc(enus_intonation));
  enus_register_pos_ffunctions(v->ffuncs);
}

void enus_language_cleanup() {}
