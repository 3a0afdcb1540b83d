// Choosing the lexicon's readings.
#include "readings.h"

#include <map>
#include <set>
#include <sstream>

namespace voicebuild {

namespace {

// Vowel count and the vowel index of the first primary stress (-1: none).
struct StressShape {
  int syllables = 0;
  int primary = -1;
};

// The primary stress is counted among vowels only: R EH1 K ER0 D gives 2 syllables with primary 0.
StressShape shape(const std::vector<std::string> &phones) {
  StressShape s;
  for (const std::string &p : phones) {
    if (!is_dict_vowel(p))
      continue;
    if (p.back() == '1' && s.primary < 0)
      s.primary = s.syllables;
    s.syllables++;
  }
  return s;
}

// Appends the "n" and "v" readings when the pronunciations are a stress-shift
// pair; returns false when they are not.
bool stress_shift(const std::string &word, const std::vector<const DictEntry *> &variants,
                  std::vector<Reading> &out) {
  // Only variants with the first pronunciation's syllable count and some primary stress take part.
  // With R EH1 K ER0 D (primary 0) and R IH0 K AO1 R D (primary 1), the first becomes the noun and
  // the second the verb.
  StressShape first = shape(variants[0]->phones);
  const DictEntry *noun = nullptr;
  const DictEntry *verb = nullptr;
  int earliest = 0;
  int latest = 0;
  for (const DictEntry *e : variants) {
    StressShape s = shape(e->phones);
    if (s.syllables != first.syllables || s.primary < 0)
      continue;
    // The strict comparisons keep the first of several variants with the same primary position.
    if (noun == nullptr || s.primary < earliest) {
      noun = e;
      earliest = s.primary;
    }
    if (verb == nullptr || s.primary > latest) {
      verb = e;
      latest = s.primary;
    }
  }
  // When no variant qualifies or all share one primary position, nothing is appended and the
  // caller keeps the first pronunciation.
  if (noun == nullptr || earliest == latest)
    return false;
  out.push_back({"n" + word, noun->phones});
  out.push_back({"v" + word, verb->phones});
  return true;
}

} // namespace

// Returns false for an empty word and for one of only apostrophes and hyphens.
bool is_lexicon_word(const std::string &word) {
  bool letter = false;
  for (char c : word) {
    if (c >= 'a' && c <= 'z')
      letter = true;
    else if (c != '\'' && c != '-')
      return false;
  }
  return letter;
}

std::vector<HomographRow> parse_homograph_table(std::string_view text, const std::string &origin) {
  std::vector<HomographRow> rows;
  std::set<std::string> seen;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so the number in an error is the line of the text
    // itself.
    number++;
    std::istringstream words(line);
    std::string word;
    // Only the first token's first character is tested for "#".
    if (!(words >> word) || word[0] == '#')
      continue;
    auto fail = [&](const std::string &what) {
      // fail throws, so no later check on the same line runs.
      throw BuildError(origin + ":" + std::to_string(number) + ": " + what);
    };
    std::string pos;
    if (!(words >> pos) || pos.size() != 1 || std::string("012nv").find(pos[0]) == std::string::npos)
      fail("expected a part-of-speech character 0, 1, 2, n or v after the word");
    if (!is_lexicon_word(word))
      fail("\"" + word + "\" is not a lexicon word");
    HomographRow row{word, pos[0], {}};
    for (std::string p; words >> p;) {
      if (!is_dict_phone(p))
        fail("unknown phone \"" + p + "\"");
      row.phones.push_back(p);
    }
    if (row.phones.empty())
      fail("no phones");
    // The key is the character followed by the word, such as "nrecord", so one word may appear
    // under several characters.
    if (!seen.insert(pos + word).second)
      fail("\"" + word + "\" has two readings under \"" + pos + "\"");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Reading> choose_readings(const std::vector<DictEntry> &dict,
                                     const std::vector<HomographRow> &table, ReadingStats *stats) {
  ReadingStats local;
  ReadingStats &st = stats != nullptr ? *stats : local;
  // The counts are reset even when the caller passes its own stats.
  st = ReadingStats{};

  std::map<std::string, std::vector<const DictEntry *>> variants;
  std::vector<std::string> order;
  for (const DictEntry &e : dict) {
    // order keeps each word's first appearance, and later pronunciations of that word join its
    // vector.
    auto &v = variants[e.word];
    if (v.empty())
      order.push_back(e.word);
    v.push_back(&e);
  }
  // Table words the dictionary lacks come after the dictionary's.
  std::map<std::string, std::vector<const HomographRow *>> rows;
  for (const HomographRow &r : table) {
    // The rows.count test makes a table-only word with several rows enter order once.
    if (variants.count(r.word) == 0 && rows.count(r.word) == 0)
      order.push_back(r.word);
    rows[r.word].push_back(&r);
  }

  std::vector<Reading> out;
  for (const std::string &word : order) {
    // For a table-only word, operator[] inserts an empty vector here; the table branch below runs
    // before v is read.
    const std::vector<const DictEntry *> &v = variants[word];
    if (!is_lexicon_word(word)) {
      st.skipped_words++;
      continue;
    }
    st.words++;
    auto r = rows.find(word);
    // Table rows override the dictionary, and that word's dictionary pronunciations are not
    // counted in dropped_variants.
    if (r != rows.end()) {
      for (const HomographRow *row : r->second)
        out.push_back({std::string(1, row->pos) + word, row->phones});
      st.homographs++;
      continue;
    }
    if (v.size() > 1 && stress_shift(word, v, out)) {
      st.stress_shift++;
      // The "n" and "v" readings keep two of the pronunciations, so the other v.size() - 2 are the
      // dropped ones.
      st.dropped_variants += static_cast<int>(v.size()) - 2;
      continue;
    }
    // Only dictionary words reach this point, so v[0] exists.
    out.push_back({"0" + word, v[0]->phones});
    st.dropped_variants += static_cast<int>(v.size()) - 1;
  }
  return out;
}

} // namespace voicebuild
