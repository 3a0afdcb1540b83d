// The small voice of the pipeline's tests and tool, and the report printer.
#include "tavro/testvoice/test_voice.h"

#include <cstring>
#include <string>

#include "tavro/core/cart.h"
#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/lexicon.h"
#include "tavro/core/modules.h"
#include "tavro/core/phoneset.h"
#include "tavro/core/target.h"
#include "tavro/core/text.h"
#include "tavro/core/utterance.h"
#include "tavro/platform/text.h"

namespace {

// -- Static values ---------------------------------------------------------------

val static_value(std::int16_t type, float f, const char *text) {
  // Zero-initialising leaves every field not set below at zero.
  val v{};
  v.atom.type = type;
  v.atom.ref_count = -1; // never counted, never freed
  // Only VAL_FLOAT keeps a number. Every other type keeps the text pointer as given, so that text
  // must outlive the value.
  if (type == VAL_FLOAT)
    v.atom.v.float_value = f;
  else
    v.atom.v.ptr = const_cast<char *>(text);
  return v;
}

val static_text(const char *text) { return static_value(VAL_STRING, 0.0f, text); }
val static_float(float f) { return static_value(VAL_FLOAT, f, nullptr); }

// -- Phone set ---------------------------------------------------------------------

val g_plus = static_text("+");
val g_minus = static_text("-");
val g_zero = static_text("0");
val g_stop = static_text("p");
val g_fricative = static_text("f");
val g_liquid = static_text("l");
val g_rhotic = static_text("r");
val g_nasal = static_text("n");
val g_glide = static_text("g");

// Indexes into kFeatureValues. The order must match that array, or rows would point at the wrong
// values.
enum : std::int32_t { PLUS, MINUS, ZERO, STOP, FRIC, LIQ, RHO, NAS, GLI };

val *const kFeatureValues[] = {&g_plus,   &g_minus,  &g_zero,  &g_stop, &g_fricative,
                               &g_liquid, &g_rhotic, &g_nasal, &g_glide};
// Column names of each row, in row order: vc, cvox, ctype. The list ends with a null.
const char *const kFeatureNames[] = {"vc", "cvox", "ctype", nullptr};

// In byte order, so the set can be searched by bisection.
const char *const kPhones[] = {"aa", "ae", "ax", "b", "d",  "eh",  "er", "g", "hh", "ih", "iy",
                               "k",  "l",  "m",  "n", "ow", "pau", "r",  "s", "t",  "w"};
// Here 21 phones.
constexpr int kPhoneCount = static_cast<int>(sizeof kPhones / sizeof kPhones[0]);

// Each row gives vc, cvox, ctype as value indexes. For example kVoicedStop gives "b" the values vc
// "-", cvox "+", ctype "p".
const std::int32_t kVowelRow[] = {PLUS, ZERO, ZERO};
const std::int32_t kSilenceRow[] = {ZERO, ZERO, ZERO};
const std::int32_t kVoicedStop[] = {MINUS, PLUS, STOP};
const std::int32_t kVoicelessStop[] = {MINUS, MINUS, STOP};
const std::int32_t kVoicelessFric[] = {MINUS, MINUS, FRIC};
const std::int32_t kLiquid[] = {MINUS, PLUS, LIQ};
const std::int32_t kRhotic[] = {MINUS, PLUS, RHO};
const std::int32_t kNasal[] = {MINUS, PLUS, NAS};
const std::int32_t kGlide[] = {MINUS, PLUS, GLI};

// Parallel to kPhones by index. For example, index 8 "hh" takes kVoicelessFric and index 16 "pau"
// takes kSilenceRow. A phone inserted in kPhones needs its row at the same position.
const std::int32_t *const kRows[] = {
    kVowelRow,   kVowelRow,      kVowelRow,   kVoicedStop, kVoicedStop,    kVowelRow,      kVowelRow,
    kVoicedStop, kVoicelessFric, kVowelRow,   kVowelRow,   kVoicelessStop, kLiquid,        kNasal,
    kNasal,      kVowelRow,      kSilenceRow, kRhotic,     kVoicelessFric, kVoicelessStop, kGlide};
// Catches a phone added without a matching row.
static_assert(sizeof kRows / sizeof kRows[0] == kPhoneCount);

// Joins the names, values, phones, the silence phone "pau", the count and the rows into one static
// set.
phoneset g_phoneset = {"x-test", kFeatureNames, kFeatureValues, kPhones, "pau", kPhoneCount, kRows, 1};

// -- Lexicon ---------------------------------------------------------------------

const char *const kHello[] = {"0hello", "hh", "ax", "-", "l", "ow1", nullptr};
const char *const kBig[] = {"0big", "b", "ih1", "g", nullptr};
const char *const kWorld[] = {"0world", "w", "er1", "l", "d", nullptr};
const char *const kCat[] = {"0cat", "k", "ae1", "t", nullptr};
const char *const kSat[] = {"0sat", "s", "ae1", "t", nullptr};
const char *const kOn[] = {"0on", "aa1", "n", nullptr};
const char *const kA[] = {"0a", "ax", nullptr};
const char *const kMat[] = {"0mat", "m", "ae1", "t", nullptr};
const char *const kKiwi[] = {"0kiwi", "k", "iy1", "-", "w", "iy2", nullptr};
// The entry list ends with a null.
const char *const *const kAddenda[] = {kHello, kBig, kWorld, kCat, kSat, kOn, kA, kMat, kKiwi, nullptr};

// Apart from the name, only the addenda are given; all other fields are null or zero.
lexicon g_lexicon = {"test", nullptr, nullptr, 0, nullptr, nullptr, kAddenda, nullptr, nullptr};

// -- Durations: vowels half a deviation longer than their mean, other phones
// half a deviation shorter.

val g_vowel_question = static_text("+");
val g_longer = static_float(0.5f);
val g_shorter = static_float(-0.5f);
const char *const kCartFeatures[] = {"ph_vc"};
// Node 0 asks whether feature 0 (ph_vc) is "+". A vowel reaches the 0.5 leaf and any other phone
// reaches node 2, the -0.5 leaf.
const cart_node kCartNodes[] = {
    {0, CART_IS, 2, &g_vowel_question},
    {0, CART_LEAF, 0, &g_longer},
    {0, CART_LEAF, 0, &g_shorter},
};
cart g_cart = {kCartNodes, kCartFeatures};

// The first record is the fallback for phones without one.
const dur_stat kStats[] = {
    {"pau", 0.2f, 0.1f},  {"aa", 0.1f, 0.02f}, {"ae", 0.1f, 0.02f},  {"ax", 0.05f, 0.02f},
    {"eh", 0.09f, 0.02f}, {"er", 0.1f, 0.02f}, {"ih", 0.07f, 0.02f}, {"iy", 0.09f, 0.02f},
    {"ow", 0.1f, 0.02f},  {"b", 0.06f, 0.02f}, {"d", 0.05f, 0.02f},  {"g", 0.06f, 0.02f},
    {"hh", 0.05f, 0.02f}, {"k", 0.07f, 0.02f}, {"l", 0.06f, 0.02f},  {"m", 0.06f, 0.02f},
    {"n", 0.06f, 0.02f},  {"r", 0.06f, 0.02f}, {"s", 0.09f, 0.02f},  {"t", 0.06f, 0.02f},
    {"w", 0.06f, 0.02f},
};
// One wrapper per kStats record in the same order, 21 in all. The list ends with a null pointer.
dur_stats g_stats[] = {
    {&kStats[0]},  {&kStats[1]},  {&kStats[2]},  {&kStats[3]},  {&kStats[4]},  {&kStats[5]},
    {&kStats[6]},  {&kStats[7]},  {&kStats[8]},  {&kStats[9]},  {&kStats[10]}, {&kStats[11]},
    {&kStats[12]}, {&kStats[13]}, {&kStats[14]}, {&kStats[15]}, {&kStats[16]}, {&kStats[17]},
    {&kStats[18]}, {&kStats[19]}, {&kStats[20]}, {nullptr},
};

// -- Item functions ---------------------------------------------------------------

val *token_to_words(item *token) {
  // The token's name in lower case becomes a single word. The pair with a null tail is a
  // one-element list, so "Hello" gives ("hello").
  std::string name = platform::ascii_lower_copy(itm_feat_string(token, "name"));
  return tval_pair(tval_from_string(name.c_str()), nullptr);
}

// ":" is the only diacritic allowed; the list ends with a null.
const char *const kAllowedDiacritics[] = {":", nullptr};

val *xsampa_to_phones(const char *text) {
  // Converts with this voice's from-X-SAMPA rules, so both "l" and "5" come back as "l".
  return phonestr_convert_rules(text, test_voice_from_xsampa, kAllowedDiacritics, test_voice_vowels,
                                test_voice_vowels);
}

// -- Feature functions (simplified) --------------------------------------------------

const char *name_of(const item *i) {
  // A missing name gives "", so callers can pass the result on without a null check.
  val *v = itm_feat(i, "name");
  return v != nullptr ? tval_to_string(v) : "";
}

val *phone_feature(item *i, const char *feature) {
  // Looks the phone name up in the phone set of the item's utterance.
  return phoneset_feature(utt_phoneset(i), name_of(i), feature);
}
val *ph_vc(item *i) { return phone_feature(i, "vc"); }
val *ph_cvox(item *i) { return phone_feature(i, "cvox"); }
val *ph_ctype(item *i) { return phone_feature(i, "ctype"); }

// Counts earlier siblings, so the first item gives 0.
int count_before(const item *i) {
  int n = 0;
  for (i = itm_prev(i); i != nullptr; i = itm_prev(i))
    ++n;
  return n;
}

// Counts direct children only; an item with none gives 0.
int count_daughters(const item *i) {
  int n = 0;
  for (i = itm_first_child(i); i != nullptr; i = itm_next(i))
    ++n;
  return n;
}

// pos_in_syl and pos_in_word share the same code: both count earlier siblings in SylStructure. The
// two count features below return int values, while these return strings.
val *pos_in_syl(item *i) { return tval_small_string(count_before(itm_in_relation(i, "SylStructure"))); }
val *pos_in_word(item *i) { return tval_small_string(count_before(itm_in_relation(i, "SylStructure"))); }
val *syl_num_phones(item *i) { return tval_small_int(count_daughters(itm_in_relation(i, "SylStructure"))); }
val *word_num_syls(item *i) { return tval_small_int(count_daughters(itm_in_relation(i, "SylStructure"))); }

// The first (last) syllable of the syllable's phrase, in "Syllable".
const item *phrase_edge_syllable(const item *syl, bool last) {
  // Climbs from the syllable to its word, then to that word's phrase. It takes the phrase's first
  // or last word and then that word's first or last syllable.
  const char *path = last ? "R:SylStructure.parent.R:Phrase.parent.daughtern.R:SylStructure.daughtern"
                          : "R:SylStructure.parent.R:Phrase.parent.daughter.R:SylStructure.daughter";
  // The result is moved into "Syllable" so it can be compared with, and reached by, itm_next and
  // itm_prev there.
  return itm_in_relation(path_item(syl, path), "Syllable");
}

// Syllables from syl to the phrase's edge, and the stressed ones among them
// (the edge included, syl not).
void walk_to_edge(const item *i, bool forward, int *steps, int *stressed) {
  *steps = 0;
  *stressed = 0;
  // Both ends are taken in "Syllable", so the pointer comparison in the loop compares like with
  // like.
  const item *syl = itm_in_relation(i, "Syllable");
  const item *edge = phrase_edge_syllable(i, forward);
  if (syl == nullptr || edge == nullptr)
    return;
  // The loop steps before counting, so syl itself never counts and the edge does. The third of
  // three phrase syllables walking back gives 2 steps, and an edge syllable gives 0. The loop also
  // stops if the relation runs out first.
  for (const item *s = syl; s != nullptr && s != edge;) {
    s = forward ? itm_next(s) : itm_prev(s);
    if (s == nullptr)
      break;
    ++*steps;
    *stressed += itm_feat_int(s, "stress") > 0;
  }
}

// Walks back toward the phrase's first syllable.
val *syl_in(item *i) {
  int steps, stressed;
  walk_to_edge(i, false, &steps, &stressed);
  return tval_small_string(static_cast<unsigned>(steps));
}
// Walks forward toward the phrase's last syllable.
val *syl_out(item *i) {
  int steps, stressed;
  walk_to_edge(i, true, &steps, &stressed);
  return tval_small_string(static_cast<unsigned>(steps));
}
// The same walk as syl_in, but it returns the stressed count.
val *ssyl_in(item *i) {
  int steps, stressed;
  walk_to_edge(i, false, &steps, &stressed);
  return tval_small_string(static_cast<unsigned>(stressed));
}
val *ssyl_out(item *i) {
  int steps, stressed;
  walk_to_edge(i, true, &steps, &stressed);
  return tval_small_string(static_cast<unsigned>(stressed));
}

// Distance to the nearest stressed syllable before (after) it; 0 for none.
unsigned stressed_distance(const item *i, bool forward) {
  unsigned n = 0;
  for (const item *s = itm_in_relation(i, "Syllable"); s != nullptr;) {
    s = forward ? itm_next(s) : itm_prev(s);
    ++n;
    if (s != nullptr && itm_feat_int(s, "stress") > 0)
      return n;
  }
  return 0;
}
val *ssyl_from(item *i) { return tval_small_string(stressed_distance(i, false)); }
val *ssyl_to(item *i) { return tval_small_string(stressed_distance(i, true)); }

// Returns the name of the first child in SylStructure whose vc is "+". If no child is a vowel, it
// returns the small string for 0.
val *syl_vowel(item *i) {
  for (const item *s = itm_first_child(itm_in_relation(i, "SylStructure")); s != nullptr; s = itm_next(s)) {
    val *v = phoneset_feature(utt_phoneset(s), name_of(s), "vc");
    if (std::strcmp(tval_to_string(v), "+") == 0)
      return itm_feat(s, "name");
  }
  return tval_small_string(0);
}

val *phrase_num_words(item *i) { return tval_small_string(count_daughters(itm_in_relation(i, "Phrase"))); }
// Sums the syllables of each of the phrase's words, as the words' SylStructure children.
val *phrase_num_syls(item *i) {
  int n = 0;
  for (const item *w = itm_first_child(itm_in_relation(i, "Phrase")); w != nullptr; w = itm_next(w))
    n += count_daughters(itm_in_relation(w, "SylStructure"));
  return tval_small_string(static_cast<unsigned>(n));
}
val *num_phrases(item *i) {
  int n = 0;
  // Counts every phrase of the utterance, whatever the item's position.
  for (const item *p = rel_head(utt_relation_get(itm_utterance(i), "Phrase")); p != nullptr; p = itm_next(p))
    ++n;
  return tval_small_string(static_cast<unsigned>(n));
}
// Counts earlier items in the item's own relation.
val *pos_in_utt(item *i) { return tval_small_string(count_before(i)); }

val g_content = static_text("content");
val g_function = static_text("func");
const char *const kFunctionWords[] = {"a", "on", nullptr};
// "a" and "on" are "func"; every other word is "content".
val *gpos(item *i) { return text_in_list(name_of(i), kFunctionWords) ? &g_function : &g_content; }

struct NamedFunction {
  const char *name;
  ffunc f;
};
// The names under which test_voice_create registers each function.
const NamedFunction kFunctions[] = {
    {"ph_vc", ph_vc},
    {"ph_cvox", ph_cvox},
    {"ph_ctype", ph_ctype},
    {"pos_in_syl", pos_in_syl},
    {"syl_num_phones", syl_num_phones},
    {"pos_in_word", pos_in_word},
    {"word_num_syls", word_num_syls},
    {"syl_in", syl_in},
    {"syl_out", syl_out},
    {"ssyl_in", ssyl_in},
    {"ssyl_out", ssyl_out},
    {"ssyl_from", ssyl_from},
    {"ssyl_to", ssyl_to},
    {"syl_vowel", syl_vowel},
    {"phrase_num_words", phrase_num_words},
    {"phrase_num_syls", phrase_num_syls},
    {"num_phrases", num_phrases},
    {"pos_in_utt", pos_in_utt},
    {"gpos", gpos},
};

// -- Report -------------------------------------------------------------------------

void print_features(file_ref out, const feat_pair *e) {
  if (e == nullptr)
    return;
  // The recursion runs before the print, so the last pair in the chain prints first. Recursion
  // depth equals the number of features.
  print_features(out, e->next); // oldest first
  file_printf(out, " %s=", e->name);
  tval_print(out, e->value);
}

void print_items(file_ref out, const item *i, int depth) {
  for (; i != nullptr; i = itm_next(i)) {
    // Two spaces of indent per level, then "-".
    file_printf(out, "%*s-", 2 * depth, "");
    print_features(out, itm_features(i)->head);
    file_printf(out, "\n");
    // Children print right after their parent's line, one level deeper, before the next sibling.
    print_items(out, itm_first_child(i), depth + 1);
  }
}

} // namespace

// -- X-SAMPA rules ----------------------------------------------------------------------

namespace {
// An empty context: only the null terminator.
const NotationSet kNoSets[] = {nullptr};
const char *const kEr[] = {"[er]", nullptr};
// A left context holding "[er]", for the dark-l rule.
const NotationSet kAfterEr[] = {kEr, nullptr};
} // namespace

// Each rule gives a left context, the phones to match, a right context and the output. The context
// rule for "[l]" comes before the plain "[l]" rule. The list ends with an all-null rule.
const NotationRule test_voice_to_xsampa[] = {
    {kAfterEr, "[l]", kNoSets, "5"}, // dark l after "er"
    {kNoSets, "[aa]", kNoSets, "A"},      {kNoSets, "[ae]", kNoSets, "{"},  {kNoSets, "[ax]", kNoSets, "@"},
    {kNoSets, "[eh]", kNoSets, "E"},      {kNoSets, "[er]", kNoSets, "3`"}, {kNoSets, "[ih]", kNoSets, "I"},
    {kNoSets, "[iy]", kNoSets, "i"},      {kNoSets, "[ow]", kNoSets, "oU"}, {kNoSets, "[b]", kNoSets, "b"},
    {kNoSets, "[d]", kNoSets, "d"},       {kNoSets, "[g]", kNoSets, "g"},   {kNoSets, "[hh]", kNoSets, "h"},
    {kNoSets, "[k]", kNoSets, "k"},       {kNoSets, "[l]", kNoSets, "l"},   {kNoSets, "[m]", kNoSets, "m"},
    {kNoSets, "[n]", kNoSets, "n"},       {kNoSets, "[pau]", kNoSets, "_"}, {kNoSets, "[r]", kNoSets, "r\\"},
    {kNoSets, "[s]", kNoSets, "s"},       {kNoSets, "[t]", kNoSets, "t"},   {kNoSets, "[w]", kNoSets, "w"},
    {nullptr, nullptr, nullptr, nullptr},
};

// "[o][U]" matches two symbols and comes first. Phone outputs end in "|". The marks '"' and '%'
// become "1" and "2", and '.' becomes "-". Both "l" and "5" map back to "l|".
const NotationRule test_voice_from_xsampa[] = {
    {kNoSets, "[o][U]", kNoSets, "ow|"},  {kNoSets, "[A]", kNoSets, "aa|"}, {kNoSets, "[{]", kNoSets, "ae|"},
    {kNoSets, "[@]", kNoSets, "ax|"},     {kNoSets, "[E]", kNoSets, "eh|"}, {kNoSets, "[3`]", kNoSets, "er|"},
    {kNoSets, "[I]", kNoSets, "ih|"},     {kNoSets, "[i]", kNoSets, "iy|"}, {kNoSets, "[b]", kNoSets, "b|"},
    {kNoSets, "[d]", kNoSets, "d|"},      {kNoSets, "[g]", kNoSets, "g|"},  {kNoSets, "[h]", kNoSets, "hh|"},
    {kNoSets, "[k]", kNoSets, "k|"},      {kNoSets, "[l]", kNoSets, "l|"},  {kNoSets, "[5]", kNoSets, "l|"},
    {kNoSets, "[m]", kNoSets, "m|"},      {kNoSets, "[n]", kNoSets, "n|"},  {kNoSets, "[r\\]", kNoSets, "r|"},
    {kNoSets, "[s]", kNoSets, "s|"},      {kNoSets, "[t]", kNoSets, "t|"},  {kNoSets, "[w]", kNoSets, "w|"},
    {kNoSets, "[\"]", kNoSets, "1"},      {kNoSets, "[%]", kNoSets, "2"},   {kNoSets, "[.]", kNoSets, "-"},
    {nullptr, nullptr, nullptr, nullptr},
};

// The same eight phones that take kVowelRow in the phone set.
const char *const test_voice_vowels[] = {"aa", "ae", "ax", "eh", "er", "ih", "iy", "ow", nullptr};

voice *test_voice_create() {
  voice *v = static_cast<voice *>(heap_alloc(sizeof(voice)));
  v->feats = feats_create();
  v->ffuncs = feats_create();
  features *f = v->feats;
  feats_put_string(f, "name", "test_voice");
  // The phone set, lexicon, tree and statistics are this file's static objects, so they exist for
  // the whole program.
  feats_put(f, "phoneset", tval_from_phoneset(&g_phoneset));
  feats_put(f, "vox_lexicon", tval_from_lexicon(&g_lexicon));
  feats_put_string(f, "silence", "pau");
  feats_put(f, "tokentowords_func", tval_from_itemfunc(token_to_words));
  feats_put(f, "duration_func", tval_from_uttfunc(mod_duration));
  feats_put(f, "dur_cart", tval_from_cart(&g_cart));
  feats_put(f, "dur_stats", tval_from_dur_stats(g_stats));
  feats_put(f, "xtavro_to_xsampa_rules",
            tval_from_userdata(const_cast<NotationRule *>(test_voice_to_xsampa)));
  feats_put(f, "xsampa_to_xtavro_func", tval_from_xsampafunc(xsampa_to_phones));
  // Registers each table entry by name in the voice's function set.
  for (const NamedFunction &fn : kFunctions)
    feats_set_ffunc(v->ffuncs, fn.name, fn.f);
  return v;
}

void test_voice_free(voice *v) {
  // A null voice is accepted and does nothing.
  if (v == nullptr)
    return;
  feats_free(v->feats);
  feats_free(v->ffuncs);
  heap_free(v);
}

void pipeline_report(file_ref out, const utterance *u) {
  // Relations print in this fixed order, and any the utterance lacks are skipped.
  static const char *const kRelations[] = {"Token", "Word", "Phrase", "Syllable", "SylStructure", "Segment"};
  for (const char *name : kRelations) {
    if (!utt_relation_has(u, name))
      continue;
    file_printf(out, "*** RELATION: %s\n", name);
    print_items(out, rel_head(utt_relation_get(u, name)), 0);
  }
  // The segment lines need the Segment relation, so without it the report ends here.
  if (!utt_relation_has(u, "Segment"))
    return;
  file_printf(out, "*** SEGMENTS\n");
  for (const item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s)) {
    // The X-SAMPA text is allocated per segment and freed with heap_free at the end of each pass.
    char *xsampa = segment_xsampa_text(s);
    UnitDescriptor d;
    descriptor_fill(s, &d);
    file_printf(out, "%s [%s] ", name_of(s), xsampa);
    descriptor_print_label(out, &d);
    heap_free(xsampa);
  }
}
