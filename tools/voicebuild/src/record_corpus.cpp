// Corpus generation and greedy selection.
#include "record_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <queue>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "tavro/platform/text.h"

namespace voicebuild {

namespace {

const char *const kDeterminers[] = {"the",  "the",   "the",  "a",  "a",   "this", "that", "these", "those",
                                    "some", "every", "each", "no", "all", "any",  "many", "an"};
const char *const kPronouns[] = {"he", "she", "it", "they", "we", "you", "i"};
const char *const kPossessives[] = {"his", "her", "its", "my", "our", "their", "your"};
const char *const kPrepositions[] = {
    "of",    "in",    "on",     "at",   "for",     "with", "from",  "by",    "to",     "about",   "over",
    "under", "after", "before", "into", "through", "near", "along", "among", "across", "between", "without"};
const char *const kAuxiliaries[] = {"is", "was", "are", "were", "has", "had", "have", "am"};
const char *const kModals[] = {"will", "can", "could", "would", "should", "may", "might", "must", "shall"};
const char *const kConjunctions[] = {"and", "but", "or", "because", "if", "yet", "so", "while"};
const char *const kWhWords[] = {"what", "where", "when", "why", "how", "who", "which"};
const char *const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Slots: {N} content word, {D} determiner, {P} pronoun, {S} possessive,
// {I} preposition, {A} auxiliary, {M} modal, {C} conjunction, {W} wh-word,
// {#} number, {$} money, {T} time, {Y} date, {%} percentage.
const char *const kTemplates[] = {
    "{D} {N} {N} {I} {D} {N}.",
    "{P} {M} {N} {D} {N} {I} {S} {N}.",
    "{D} {N} {A} {N} and {N}.",
    "{W} {A} {D} {N} {I} {D} {N}?",
    "{A} {P} {N} {I} {D} {N}?",
    "{M} {P} {N} {D} {N}, or {D} {N}?",
    "When {D} {N} {N}, {P} {N} {I} {D} {N}.",
    "{N}, {N} and {N} {A} {N}.",
    "{P} {N} {#} {N} {I} {S} {N}.",
    "{D} {N} costs {$}.",
    "It {A} {T} on {Y}.",
    "{S} {N} {A} {N}, but {S} {N} {A} {N}.",
    "{W} did {P} {N} {D} {N}?",
    "{P} {A} {N} {%} of {D} {N}.",
    "If {P} {N} {D} {N}, {P} {M} {N} {I} {D} {N}.",
    "{D} {N} {I} {D} {N} {A} {N}, {N} and {N}.",
    "{N} {D} {N}!",
    "{A} it {N} or {N}?",
    "{P} {N} {I} {D} {N} {I} {#} {N}.",
    "{D} {N} {N} {S} {N} {I} {D} {N} {C} {P} {N}.",
    "On {Y}, {P} {N} {D} {N} for {$}.",
    "{P} {M} not {N} {D} {N} {C} {D} {N} {A} {N}.",
    "{W} {M} {P} {N}, {D} {N} or {D} {N}?",
    "{N} {N} {I} {D} {N}, {P} {N}.",
};

// The array size is taken from the array's type, so an entry added to any list is drawn without
// changing a count anywhere else.
template <std::size_t N> const char *pick(Random &r, const char *const (&list)[N]) {
  return list[r.below(N)];
}

// The four magnitude bands are equally likely whatever their widths (2 to 20, 20 to 99, 100 to
// 999, 1000 to 9999), so a two-digit number comes up as often as a four-digit one.
std::string number_text(Random &r) {
  switch (r.below(4)) {
  case 0:
    return std::to_string(2 + r.below(19));
  case 1:
    return std::to_string(20 + r.below(80));
  case 2:
    return std::to_string(100 + r.below(900));
  default:
    return std::to_string(1000 + r.below(9000));
  }
}

// Pads to two digits for cents and minutes: 5 gives "05" and 42 gives "42".
std::string two_digits(std::size_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Draws from r in a fixed order for each kind, which keeps generation repeatable. The kind is the
// character between the braces, and kinds come only from kTemplates, so the throw is reached only
// when a template uses a letter this switch lacks.
std::string slot(Random &r, char kind, const std::vector<std::string> &vocabulary) {
  switch (kind) {
  case 'N':
    return vocabulary[r.below(vocabulary.size())];
  case 'D':
    return pick(r, kDeterminers);
  case 'P':
    return pick(r, kPronouns);
  case 'S':
    return pick(r, kPossessives);
  case 'I':
    return pick(r, kPrepositions);
  case 'A':
    return pick(r, kAuxiliaries);
  case 'M':
    return pick(r, kModals);
  case 'C':
    return pick(r, kConjunctions);
  case 'W':
    return pick(r, kWhWords);
  case '#':
    return number_text(r);
  // Half the time dollars and cents, "$1.00" to "$999.99"; otherwise whole dollars, "$1" to
  // "$5000".
  case '$':
    return r.below(2) ? "$" + std::to_string(1 + r.below(999)) + "." + two_digits(r.below(100))
                      : "$" + std::to_string(1 + r.below(5000));
  case 'T':
    // Hours 1 to 12 with two-digit minutes, e.g. "7:05 pm".
    return std::to_string(1 + r.below(12)) + ":" + two_digits(r.below(60)) + (r.below(2) ? " am" : " pm");
  case 'Y':
    // Days stop at 28, so every month gives a real date; years run from 1800 to 2099.
    return std::string(pick(r, kMonths)) + " " + std::to_string(1 + r.below(28)) + ", " +
           std::to_string(1800 + r.below(300));
  case '%':
    return std::to_string(1 + r.below(99)) + "%";
  default:
    throw std::logic_error(std::string("unknown template slot ") + kind);
  }
}

// The set is built once, on the first call, from every entry of the grammar's word lists, so none
// of those words can become a content word of the vocabulary.
bool is_function_word(const std::string &w) {
  static const std::set<std::string> words = [] {
    std::set<std::string> s;
    auto add = [&](const auto &list) {
      for (const char *x : list)
        s.insert(x);
    };
    add(kDeterminers);
    add(kPronouns);
    add(kPossessives);
    add(kPrepositions);
    add(kAuxiliaries);
    add(kModals);
    add(kConjunctions);
    add(kWhWords);
    return s;
  }();
  return words.count(w) != 0;
}

// Articles agree with the next word ("a" before a consonant letter, "an"
// before a vowel letter), the pronoun "i" is written "I", and the sentence
// starts with a capital.
std::string tidy(const std::string &s) {
  // Splits on single spaces only; a doubled space yields an empty word, which the article rule
  // below steps over.
  std::vector<std::string> words;
  std::string w;
  for (char c : s) {
    if (c == ' ') {
      words.push_back(w);
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  words.push_back(w);
  for (std::size_t i = 0; i < words.size(); i++) {
    if (words[i] == "i")
      words[i] = "I";
    // The empty check keeps words[i + 1][0] from being the terminator, which strchr would find in
    // its string and treat as a vowel. Only the first character decides, so a number such as "8"
    // gets "a".
    if ((words[i] == "a" || words[i] == "an") && i + 1 < words.size() && !words[i + 1].empty())
      words[i] = std::strchr("aeiouAEIOU", words[i + 1][0]) != nullptr ? "an" : "a";
  }
  std::string out;
  for (const std::string &x : words)
    out += (out.empty() ? "" : " ") + x;
  // Capitalising after rejoining puts the capital on the sentence's first character, e.g. "it is
  // 7:05 pm on May 3, 1950." becomes "It is ..."; capitals already in the template stay as they
  // are.
  if (!out.empty())
    out[0] = platform::ascii_upper(out[0]);
  return out;
}

} // namespace

// Each call advances the state by one fixed increment and then mixes it, so the n-th value depends
// only on the seed and on n.
std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Both lists pass the same filter and go through sets, and set_intersection of sorted sets yields
// a sorted vector, so the vocabulary is independent of the order or repeats in either input.
std::vector<std::string> corpus_vocabulary(const std::vector<std::string> &lexicon_words,
                                           const std::vector<std::string> &common_words) {
  auto clean = [](const std::vector<std::string> &in) {
    std::set<std::string> out;
    for (const std::string &w : in) {
      // Only plain lower-case ASCII letters pass, so capitalised names, hyphens, apostrophes and
      // digits drop a word.
      if (w.size() < 2 || w.size() > 12 ||
          w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
        continue;
      if (!is_function_word(w))
        out.insert(w);
    }
    return out;
  };
  std::set<std::string> a = clean(lexicon_words);
  std::set<std::string> b = clean(common_words);
  std::vector<std::string> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::vector<std::string> generate_sentences(const std::vector<std::string> &vocabulary, int count,
                                            std::uint64_t seed) {
  if (vocabulary.empty())
    throw std::runtime_error("the corpus vocabulary is empty");
  // One generator serves the whole run: the template is drawn first, then each slot left to right,
  // so editing any list or template changes every later sentence for the same seed.
  Random r(seed);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  constexpr std::size_t kTemplateCount = sizeof kTemplates / sizeof kTemplates[0];
  for (int i = 0; i < count; i++) {
    const char *t = kTemplates[r.below(kTemplateCount)];
    std::string s;
    for (const char *p = t; *p != '\0'; p++) {
      // A slot is exactly one character between braces; checking p[1] first keeps p[2] from
      // reading past the terminator, and p += 2 with the loop's increment skips all three
      // characters. Any other brace is copied as text.
      if (*p == '{' && p[1] != '\0' && p[2] == '}') {
        s += slot(r, p[1], vocabulary);
        p += 2;
      } else {
        s.push_back(*p);
      }
    }
    out.push_back(tidy(s));
  }
  return out;
}

Selection select_sentences(const std::vector<CandidateSentence> &pool, const SelectionOptions &options) {
  // Interned keys: diphones first, then contexts.
  std::unordered_map<std::string, int> ids;
  std::vector<int> pool_count;
  std::vector<bool> is_context;
  // pool_count counts every occurrence in the pool, repeats within one sentence included; an id
  // keeps the kind (diphone or context) of its first appearance.
  auto id_of = [&](const std::string &key, bool context) {
    auto [it, fresh] = ids.emplace(key, static_cast<int>(pool_count.size()));
    if (fresh) {
      pool_count.push_back(0);
      is_context.push_back(context);
    }
    pool_count[static_cast<std::size_t>(it->second)]++;
    return it->second;
  };
  std::vector<std::vector<int>> items(pool.size());
  long pool_diphones = 0;
  for (std::size_t i = 0; i < pool.size(); i++) {
    for (const std::string &d : pool[i].diphones)
      items[i].push_back(id_of(d, false));
    for (const std::string &c : pool[i].contexts)
      items[i].push_back(id_of(c, true));
    pool_diphones += static_cast<long>(pool[i].diphones.size());
  }
  // Targets: a diphone's share of the corpus-to-be, at least min_count and
  // at most max_count (never more than the pool has); contexts once.
  std::vector<int> target(pool_count.size());
  std::vector<int> have(pool_count.size(), 0);
  Selection sel;
  for (std::size_t k = 0; k < target.size(); k++) {
    if (is_context[k]) {
      target[k] = 1;
      sel.contexts_in_pool++;
      continue;
    }
    sel.diphones_in_pool++;
    // Example with the default options: 100000 diphones in the pool, one seen 500 times has share
    // 0.005, ceil(0.005 * 40000) = 200, capped to 60; one seen twice gets ceil(0.8) = 1, raised to
    // min_count 3 and then lowered to its pool count 2, so a diphone's target never exceeds what
    // the pool can supply.
    double share = static_cast<double>(pool_count[k]) / static_cast<double>(std::max(1L, pool_diphones));
    int t = static_cast<int>(std::ceil(share * options.max_segments));
    target[k] = std::min({std::max(t, options.min_count), options.max_count, pool_count[k]});
  }
  // What a sentence adds: need met below the minimum counts most, then
  // further need, then new contexts; per segment (plus a fixed cost).
  auto gain = [&](std::size_t i) {
    double g = 0.0;
    std::unordered_map<int, int> extra;
    // extra counts repeats inside the sentence itself, so a diphone that occurs twice fills two
    // units of its need, not the same unit twice.
    for (int k : items[i]) {
      int now = have[static_cast<std::size_t>(k)] + extra[k]++;
      if (now >= target[static_cast<std::size_t>(k)])
        continue;
      if (is_context[static_cast<std::size_t>(k)])
        g += 0.5;
      else
        g += now < options.min_count ? 3.0 : 1.0;
    }
    // Example: a 10-segment sentence that adds two diphones still under min_count and one new
    // context scores (3 + 3 + 0.5) / 18, about 0.36. The added 8 keeps very short sentences from
    // winning on their ratio alone.
    return g / (pool[i].segments + 8.0);
  };
  using Entry = std::pair<double, int>; // gain, -index (ties: lower index first)
  // A max-heap on (gain, -index): the highest gain comes first, and among equal gains the lower
  // index.
  std::priority_queue<Entry> queue;
  for (std::size_t i = 0; i < pool.size(); i++)
    queue.push({gain(i), -static_cast<int>(i)});
  std::vector<bool> taken(pool.size(), false);
  // The size check runs before each pick, so the last sentence taken may carry the total past
  // max_segments by up to its own segment count.
  while (!queue.empty() && sel.segments < options.max_segments) {
    auto [g, neg] = queue.top();
    queue.pop();
    std::size_t i = static_cast<std::size_t>(-neg);
    // Gains only fall as have grows, so an entry whose queued gain is not positive can never
    // become useful and is dropped.
    if (taken[i] || g <= 0.0)
      continue;
    double now = gain(i);
    if (now <= 0.0)
      continue;
    // Since gains only fall, every queued gain is an upper bound; a recomputed gain at least as
    // large as the best queued bound is the true maximum, otherwise it is requeued with its
    // current value.
    if (!queue.empty() && now < queue.top().first) {
      queue.push({now, neg});
      continue;
    }
    taken[i] = true;
    sel.chosen.push_back(static_cast<int>(i));
    sel.segments += pool[i].segments;
    for (int k : items[i])
      have[static_cast<std::size_t>(k)]++;
  }
  for (std::size_t k = 0; k < have.size(); k++) {
    if (have[k] == 0)
      continue;
    if (is_context[k]) {
      sel.contexts_covered++;
      continue;
    }
    sel.diphones_covered++;
    // The minimum is judged against the pool's own count, so a diphone that occurs only twice in
    // the pool counts as at its minimum once both occurrences are chosen.
    if (have[k] >= std::min(options.min_count, pool_count[k]))
      sel.diphones_at_min++;
  }
  return sel;
}

} // namespace voicebuild
