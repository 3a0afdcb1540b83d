// Word pronunciation of the US English voice: the "wordtosegments_func" hook
// and the rules behind it (lexicon, "'n'" compounds, clitics, apostrophe
// forms, place-name compounds, letter-to-sound rules, spelling).
#include <cstring>
#include <string>
#include <string_view>

#include "enus_pron.h"
#include "enus_pron_patterns.h"
#include "enus_text_patterns.h"

namespace {

// Word endings that are clitics, tried in this order.
constexpr const char *kClitics[] = {"'s", "'d", "'ll", "'ve", "'tve", "n't", "'re"};

// Place-name endings said as a second element with lowered stress.
constexpr const char *kPlaceEndings[] = {
    "castle", "heather", "park", "vale", "spring", "bay",  "circle", "court", "cove",   "drive",   "garth",
    "green",  "knoll",   "lawn", "loop", "manor",  "nook", "place",  "spur",  "square", "terrace", "walk"};

// Apostrophe prefixes and their phones.
struct ApostrophePrefix {
  char letter;
  const char *phones;
  bool mark; // a syllable mark before the rest's phones
};
constexpr ApostrophePrefix kApostrophePrefixes[] = {
    {'o', "ow|", true}, {'c', "k|ax|", true}, {'d', "d|", false}, {'y', "j|ax|", true}};

// Nesting of the rules on parts of a word stops here: the parts of a longer
// chain (a word of thousands of apostrophes or clitics) are pronounced by
// letter-to-sound rules or spelled instead.
constexpr int kMaxDepth = 32;

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool has_vowel(const std::string &text) { return regex_matches(&enus_re_has_vowel, text.c_str()) != 0; }

val *boundary() { return tval_pair(tval_from_string("-"), nullptr); }

// Replaces the element at pos by a fresh string value.
void replace_element(val *pos, const std::string &text) {
  val *old = tval_head(pos);
  tval_set_head(pos, tval_from_string(text.c_str()));
  if (old != nullptr && (tval_is_pair(old) || old->atom.ref_count == 0))
    tval_release(old);
}

bool list_has_syllabic(const val *list) {
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    if (enus_is_syllabic(tval_to_string(tval_head(p))))
      return true;
  }
  return false;
}

// The phone name of an element without its final stress digit.
std::string without_stress(const char *phone) {
  std::string name = phone;
  if (!name.empty() && name.back() >= '0' && name.back() <= '3')
    name.pop_back();
  return name;
}

bool feature_is(const std::string &phone, const char *feature, const char *value) {
  return std::strcmp(phoneset_feature_string(enus_phoneset(), phone.c_str(), feature), value) == 0;
}

// The allomorph character of a clitic after the list's last phone; may
// change that phone ("l" becomes the dark "ll" before "'s").
const char *clitic_form(val *last, std::string_view clitic) {
  std::string phone = without_stress(tval_to_string(tval_head(last)));
  bool voiceless = feature_is(phone, "cvox", "-");
  if (clitic == "'s") {
    if (phone == "l") {
      replace_element(last, "ll");
      return "0";
    }
    bool sibilant = (feature_is(phone, "ctype", "f") || feature_is(phone, "ctype", "a")) &&
                    !feature_is(phone, "cplace", "d") && !feature_is(phone, "cplace", "b") &&
                    !feature_is(phone, "cplace", "g");
    if (sibilant)
      return "1";
    return voiceless ? "2" : "0";
  }
  if (clitic == "'d") {
    if (phone == "t")
      return "1";
    return voiceless ? "2" : "0";
  }
  if (clitic == "n't" || clitic == "'ll" || clitic == "'ve") {
    if (!feature_is(phone, "vc", "-"))
      return "0";
    return phone == "r" ? "0" : "1";
  }
  return "0";
}

val *pronounce(const std::string &word, const char *pos, int depth);

// A word ending in a place-name element of ending_size letters: the part
// before, a boundary, and the element (its primary stress lowered when
// destress is set). A part before of fewer than 3 letters or without a vowel
// makes it an ordinary word.
val *place_compound(const std::string &word, std::size_t ending_size, const char *pos, bool destress,
                    int depth) {
  std::string before = word.substr(0, word.size() - ending_size);
  if (before.size() < 3 || !has_vowel(before))
    return enus_word_phones(word.c_str(), pos);
  val *second = pronounce(word.substr(before.size()), pos, depth + 1);
  if (destress)
    second = enus_destress(second);
  return tval_list_concat(pronounce(before, pos, depth + 1), tval_list_concat(boundary(), second));
}

// The rules that take a word apart: true with the result in out when one
// applies.
bool pronounce_parts(const std::string &word, const char *pos, int depth, val **out) {
  if (regex_matches(&enus_re_n_compound, word.c_str())) {
    std::size_t at = word.find("'n'");
    val *first = pronounce(word.substr(0, at), "n", depth + 1);
    val *second = enus_syl_mark(pronounce(word.substr(at + 3), "n", depth + 1));
    val *joined = enus_syl_mark(tval_list_concat(enus_word_phones("'n'", nullptr), second));
    *out = tval_list_concat(first, joined);
    return true;
  }
  for (const char *clitic : kClitics) {
    if (!ends_with(word, clitic))
      continue;
    *out =
        enus_add_clitic(pronounce(word.substr(0, word.size() - std::strlen(clitic)), pos, depth + 1), clitic);
    return true;
  }
  if (std::size_t apostrophe = word.rfind('\''); apostrophe != std::string::npos) {
    std::string stem = word.substr(0, apostrophe);
    std::string tail = word.substr(apostrophe);
    if (tail == "'")
      *out = pronounce(stem, pos, depth + 1);
    else if (enus_lex_has_word(tail.c_str(), nullptr))
      *out = tval_list_concat(pronounce(stem, pos, depth + 1),
                              enus_syl_mark(enus_word_phones(tail.c_str(), nullptr)));
    else if (has_vowel(word))
      *out = enus_apostrophe_prefix(word.c_str(), pos);
    else
      *out = tval_list_concat(pronounce(stem, nullptr, depth + 1),
                              enus_syl_mark(enus_spell_word(tail.c_str() + 1)));
    return true;
  }
  for (const char *ending : kPlaceEndings) {
    if (ends_with(word, ending)) {
      *out = place_compound(word, std::strlen(ending), pos, true, depth);
      return true;
    }
  }
  if (ends_with(word, "oak")) {
    *out = place_compound(word, 3, pos, false, depth);
    return true;
  }
  return false;
}

val *pronounce(const std::string &word, const char *pos, int depth) {
  if (enus_lex_has_word(word.c_str(), pos))
    return enus_word_phones(word.c_str(), pos);
  if (depth < kMaxDepth) {
    val *parts = nullptr;
    if (pronounce_parts(word, pos, depth, &parts))
      return parts;
  }
  if (has_vowel(word))
    return enus_word_phones(word.c_str(), pos);
  return enus_spell_word(word.c_str());
}

// The part-of-speech text a token's "role" names.
const char *role_pos(const char *role) {
  if (std::strcmp(role, "NN") == 0)
    return "n";
  if (std::strcmp(role, "VB") == 0)
    return "v";
  if (std::strcmp(role, "VBD") == 0 || std::strcmp(role, "SENSE_1") == 0)
    return "1";
  return "0";
}

} // namespace

val *enus_word_to_segments(item *word) {
  const item *token = itm_parent(itm_in_relation(word, "Token"));
  const char *pos = nullptr;
  if (token != nullptr && itm_has_feature(token, "role"))
    pos = role_pos(itm_feat_string(token, "role"));
  else
    pos = enus_homograph_pos(word);
  return enus_word_pronunciation(itm_feat_string(word, "name"), pos);
}

val *enus_word_pronunciation(const char *word, const char *pos) {
  if (word == nullptr)
    return nullptr;
  return pronounce(word, pos, 0);
}

val *enus_add_clitic(val *list, const char *clitic) {
  std::string_view form = clitic;
  if (form == "'tve")
    form = "'ve";
  std::string name(form);
  if (list == nullptr)
    return enus_word_phones(name.c_str(), "0");
  const char *c = clitic_form(tval_list_last(list), form);
  return tval_list_concat(list, enus_syl_mark(enus_word_phones(name.c_str(), c)));
}

val *enus_apostrophe_prefix(const char *word, const char *pos) {
  if (word[0] == '\'')
    return enus_word_phones(word + 1, pos);
  for (const ApostrophePrefix &prefix : kApostrophePrefixes) {
    if (word[0] != prefix.letter || word[1] != '\'')
      continue;
    const char *rest = word + 2;
    if (!regex_matches(&enus_re_ascii_letters, rest) || !regex_matches(&enus_re_has_vowel, rest))
      break;
    val *rest_phones = enus_word_phones(rest, pos);
    if (prefix.mark)
      rest_phones = enus_syl_mark(rest_phones);
    return tval_list_concat(phones_split_list(prefix.phones), rest_phones);
  }
  return enus_word_phones(word, pos);
}

val *enus_spell_word(const char *word) {
  val *out = nullptr;
  for (const char *c = word; *c != '\0'; c++) {
    const char letter[2] = {*c, '\0'};
    val *phones = enus_word_phones(letter, "n");
    if (phones == nullptr)
      continue;
    if (out != nullptr)
      phones = tval_pair(tval_from_string("-"), phones);
    out = tval_list_concat(out, phones);
  }
  return out;
}

val *enus_syl_mark(val *list) {
  if (!list_has_syllabic(list))
    return list;
  return tval_pair(tval_from_string("-"), list);
}

val *enus_destress(val *list) {
  for (val *p = list; p != nullptr; p = tval_tail(p)) {
    std::string phone = tval_to_string(tval_head(p));
    if (phone.empty() || phone.back() != '1')
      continue;
    phone.back() = '2';
    replace_element(p, phone);
  }
  return list;
}
