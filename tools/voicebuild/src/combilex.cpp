// The "combilex" lexicon: entries, addenda, compilation and lookup.
#include "combilex.h"

#include <map>
#include <set>

#include "phonemap.h"
#include "syllables.h"
#include "tavro/core/val.h"

namespace voicebuild {

namespace {

// The key's first character is the part-of-speech character the lookup matches, and the rest is
// the word. The phones are already in the voice's phone set and are not mapped.
struct Addendum {
  const char *key;
  std::vector<std::string> phones;
};

// The first entry and the clitic allomorphs, as the front end expects them.
const Addendum kFixedAddenda[] = {
    {"0_a", {"ey1"}},      {"0's", {"z"}},        {"1's", {"ax", "z"}},  {"2's", {"s"}},
    {"0'd", {"d"}},        {"1'd", {"ax", "d"}},  {"2'd", {"t"}},        {"0'll", {"l"}},
    {"1'll", {"lx"}},      {"0've", {"v"}},       {"1've", {"ax", "v"}}, {"0n't", {"n", "t"}},
    {"1n't", {"nx", "t"}}, {"0're", {"ax", "r"}}, {"0'n'", {"ax", "n"}},
};

bool has_primary_stress(const std::vector<std::string> &phones) {
  for (const std::string &p : phones) {
    // Primary stress is a dictionary vowel whose stress digit is 1.
    if (is_dict_vowel(p) && p.back() == '1')
      return true;
  }
  return false;
}

// Takes ownership of the list. Each head is converted in order along the tails, and then the list
// is released.
std::vector<std::string> to_strings(val *list) {
  std::vector<std::string> out;
  for (const val *p = list; p != nullptr; p = p->pair.tail)
    out.push_back(tval_to_string(p->pair.head));
  tval_release(list);
  return out;
}

} // namespace

std::vector<std::string> lexicon_phones(const std::vector<std::string> &dict_phones) {
  return syllabify(map_pronunciation(dict_phones));
}

CombilexEntries combilex_entries(const std::vector<Reading> &readings, const std::vector<DictEntry> &dict) {
  CombilexEntries out;
  for (const Addendum &a : kFixedAddenda)
    out.addenda.push_back({a.key, a.phones});
  // For each letter, the dictionary's order decides: the first one-letter entry with primary
  // stress becomes the addendum "n" plus that letter.
  for (char c = 'a'; c <= 'z'; c++) {
    const DictEntry *spelled = nullptr;
    for (const DictEntry &e : dict) {
      if (e.word.size() == 1 && e.word[0] == c && has_primary_stress(e.phones)) {
        spelled = &e;
        break;
      }
    }
    if (spelled == nullptr)
      throw BuildError(std::string("the dictionary has no stressed reading of the letter ") + c);
    out.addenda.push_back({std::string("n") + c, lexicon_phones(spelled->phones)});
  }

  // Per word the characters the addenda answer for: their own, and every
  // character when the word has an entry keyed "0".
  std::map<std::string, std::set<char>> answered;
  std::set<std::string> answer_all;
  for (const lexwriter::LexEntry &a : out.addenda) {
    // A key "0_a" gives the word "_a" and the character '0'.
    std::string word = a.key.substr(1);
    answered[word].insert(a.key[0]);
    if (a.key[0] == '0')
      answer_all.insert(word);
  }
  for (const Reading &r : readings) {
    std::string word = r.key.substr(1);
    // A reading is shadowed when its word has a '0' addendum, because combilex_lookup returns any
    // remembered addendum before the blob. It is also shadowed by an addendum with the same
    // character; "0's" shadows every reading of "'s". The count check comes first, so that the
    // map's operator[] adds no entries.
    if (answer_all.count(word) != 0 || (answered.count(word) != 0 && answered[word].count(r.key[0]) != 0)) {
      out.shadowed++;
      continue;
    }
    out.blob.push_back({r.key, lexicon_phones(r.phones)});
  }
  return out;
}

std::vector<std::string> combilex_phone_table(const CombilexEntries &entries) {
  std::set<std::string> names;
  for (const lexwriter::LexEntry &e : entries.blob)
    names.insert(e.phones.begin(), e.phones.end());
  // "-" is removed from the sorted set and placed second by hand, so it is neither listed twice
  // nor moved by sorting.
  names.erase("-");
  std::vector<std::string> table{"_epsilon_", "-"};
  table.insert(table.end(), names.begin(), names.end());
  return table;
}

lexwriter::CompiledLexicon compile_combilex(const CombilexEntries &entries) {
  lexwriter::LexiconOptions options;
  options.phone_groups = true;
  options.key_coding = true;
  options.phone_table = combilex_phone_table(entries);
  return lexwriter::compile_lexicon(entries.blob, entries.addenda, options);
}

std::optional<std::vector<std::string>> combilex_lookup(const lexicon *lex, const std::string &word,
                                                        char pos) {
  const char *const *remembered = nullptr;
  // The addenda form a null-terminated array of entries. Each entry is a null-terminated string
  // array: the key, then its phones.
  for (const char *const *const *a = lex->addenda; a != nullptr && *a != nullptr; a++) {
    const char *const *entry = *a;
    const char *key = entry[0];
    if (key == nullptr || key[0] == '\0' || word != key + 1)
      continue;
    if (key[0] == pos) {
      remembered = entry;
      break;
    }
    // A '0' entry keeps being overwritten, so the last one of the word wins unless an exact
    // character match comes later and stops the scan.
    if (key[0] == '0')
      remembered = entry;
  }
  if (remembered != nullptr) {
    std::vector<std::string> phones;
    for (const char *const *p = remembered + 1; *p != nullptr; p++)
      phones.push_back(*p);
    return phones;
  }
  // A copy of the record with no addenda and no letter-to-sound rules, so lex_lookup searches only
  // the blob. The caller's record is unchanged.
  lexicon blob_only = *lex;
  blob_only.addenda = nullptr;
  blob_only.lts_rule_set = nullptr;
  char pos_text[2] = {pos, '\0'};
  val *list = lex_lookup(&blob_only, word.c_str(), pos_text);
  if (list == nullptr)
    return std::nullopt;
  return to_strings(list);
}

} // namespace voicebuild
