// Phone notation conversion: rewrite rules over bracketed phone strings,
// X-SAMPA input to the voice's phones, and segments to X-SAMPA text.
#include "tavro/core/phone_notation.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tavro/core/phoneset.h"
#include "tavro/core/text.h"
#include "tavro/core/utterance.h"

namespace {

// -- X-SAMPA tables -------------------------------------------------------------

enum : unsigned { kVowel = 1, kConsonant = 2, kOther = 4 };

// One entry of the symbol and diacritic tables. The mask holds the classes the text belongs to.
// bracket_xsampa keeps a diacritic only when its mask shares a bit with the mask of the symbol it
// follows.
struct SymbolRow {
  const char *text;
  unsigned mask;
};

// Every multi-character symbol comes before its prefixes.
constexpr SymbolRow kSymbols[] = {
    {"|\\|\\", kConsonant}, {"r\\`", kConsonant}, {"!\\", kConsonant}, {"-\\", kOther},
    {"3\\", kVowel},        {"3`", kVowel},       {"<\\", kConsonant}, {"=\\", kConsonant},
    {">\\", kConsonant},    {"?\\", kConsonant},  {"@\\", kVowel},     {"@`", kVowel},
    {"B\\", kConsonant},    {"G\\", kConsonant},  {"H\\", kConsonant}, {"I\\", kVowel},
    {"J\\", kConsonant},    {"K\\", kConsonant},  {"L\\", kConsonant}, {"M\\", kConsonant},
    {"N\\", kConsonant},    {"O\\", kConsonant},  {"R\\", kConsonant}, {"U\\", kVowel},
    {"X\\", kConsonant},    {"d`", kConsonant},   {"h\\", kConsonant}, {"j\\", kConsonant},
    {"l\\", kConsonant},    {"l`", kConsonant},   {"n`", kConsonant},  {"p\\", kConsonant},
    {"r\\", kConsonant},    {"r`", kConsonant},   {"s\\", kConsonant}, {"s`", kConsonant},
    {"t`", kConsonant},     {"v\\", kConsonant},  {"x\\", kConsonant}, {"z\\", kConsonant},
    {"z`", kConsonant},     {"|\\", kConsonant},  {"||", kOther},      {"!", kOther},
    {"\"", kOther},         {"$", kOther},        {"%", kOther},       {"&", kVowel},
    {"*", kOther},          {"-", kOther},        {".", kOther},       {"1", kVowel},
    {"2", kVowel},          {"3", kVowel},        {"4", kConsonant},   {"5", kConsonant},
    {"6", kVowel},          {"7", kVowel},        {"8", kVowel},       {"9", kVowel},
    {"<", kOther},          {">", kOther},        {"?", kConsonant},   {"@", kVowel},
    {"A", kVowel},          {"B", kConsonant},    {"C", kConsonant},   {"D", kConsonant},
    {"E", kVowel},          {"F", kConsonant},    {"G", kConsonant},   {"H", kConsonant},
    {"I", kVowel},          {"J", kConsonant},    {"K", kConsonant},   {"L", kConsonant},
    {"M", kVowel},          {"N", kConsonant},    {"O", kVowel},       {"P", kConsonant},
    {"Q", kVowel},          {"R", kConsonant},    {"S", kConsonant},   {"T", kConsonant},
    {"U", kVowel},          {"V", kVowel},        {"W", kConsonant},   {"X", kConsonant},
    {"Y", kVowel},          {"Z", kConsonant},    {"^", kOther},       {"a", kVowel},
    {"b", kConsonant},      {"c", kConsonant},    {"d", kConsonant},   {"e", kVowel},
    {"f", kConsonant},      {"g", kConsonant},    {"h", kConsonant},   {"i", kVowel},
    {"j", kConsonant},      {"k", kConsonant},    {"l", kConsonant},   {"m", kConsonant},
    {"n", kConsonant},      {"o", kVowel},        {"p", kConsonant},   {"q", kConsonant},
    {"r", kConsonant},      {"s", kConsonant},    {"t", kConsonant},   {"u", kVowel},
    {"v", kConsonant},      {"w", kConsonant},    {"x", kConsonant},   {"y", kVowel},
    {"z", kConsonant},      {"{", kVowel},        {"|", kOther},       {"}", kVowel},
};
// Guards the row count, so adding or dropping a row breaks the build until the number is updated.
static_assert(std::size(kSymbols) == 120);

// Diacritics marked kBoth suit vowels and consonants alike. They never suit a kOther symbol,
// because that bit is not in the mask.
constexpr unsigned kBoth = kVowel | kConsonant;

// Order matters here too. bracket_xsampa takes the first row that prefixes the remaining text, so
// longer marks such as "_B_L" and ":\\" must stay ahead of "_B" and ":".
constexpr SymbolRow kDiacritics[] = {
    {"_B_L", kBoth}, {"_H_T", kBoth},    {"_R_F", kBoth},    {"<F>", kBoth},     {"<R>", kBoth},
    {"_?\\", kBoth}, {":\\", kVowel},    {"_\"", kVowel},    {"_+", kVowel},     {"_-", kVowel},
    {"_/", kBoth},   {"_0", kBoth},      {"_<", kConsonant}, {"_=", kConsonant}, {"_>", kConsonant},
    {"_A", kVowel},  {"_B", kBoth},      {"_F", kBoth},      {"_G", kConsonant}, {"_H", kBoth},
    {"_L", kBoth},   {"_M", kBoth},      {"_N", kConsonant}, {"_O", kVowel},     {"_R", kBoth},
    {"_T", kBoth},   {"_X", kBoth},      {"_\\", kBoth},     {"_^", kVowel},     {"_a", kConsonant},
    {"_c", kVowel},  {"_d", kConsonant}, {"_e", kBoth},      {"_h", kConsonant}, {"_j", kConsonant},
    {"_k", kBoth},   {"_l", kConsonant}, {"_m", kConsonant}, {"_n", kConsonant}, {"_o", kBoth},
    {"_q", kVowel},  {"_r", kBoth},      {"_t", kBoth},      {"_v", kBoth},      {"_w", kConsonant},
    {"_x", kVowel},  {"_}", kConsonant}, {"_~", kBoth},      {"'", kConsonant},  {"/", kVowel},
    {":", kBoth},    {"=", kConsonant},  {"~", kBoth},
};
// Sizes the per-symbol consumed array in bracket_xsampa, so the table and that array cannot drift
// apart.
constexpr int kDiacriticCount = static_cast<int>(std::size(kDiacritics));
static_assert(kDiacriticCount == 53);

// -- Context matching ---------------------------------------------------------

enum class Repeat { once, star, plus };

// One position of a context: a null-terminated set of alternative strings, plus how often it may
// occur in a row.
struct ContextElement {
  NotationSet set;
  Repeat repeat;
};

// The sets of a context with their repetition marks folded in; a mark with
// no set before it is ignored.
std::vector<ContextElement> parse_context(NotationContext context) {
  std::vector<ContextElement> out;
  // The context is a null-terminated array of sets. A set whose first string is "*" or "+" is a
  // mark, not a set, so {A, "*", B} becomes [A star, B once].
  for (const NotationSet *s = context; s != nullptr && *s != nullptr; ++s) {
    const char *first = (*s)[0];
    bool star = first != nullptr && std::strcmp(first, "*") == 0;
    bool plus = first != nullptr && std::strcmp(first, "+") == 0;
    if (!star && !plus) {
      out.push_back({*s, Repeat::once});
      continue;
    }
    // Only a once element takes a mark, so in A "*" "+" the second mark is ignored and A stays
    // star.
    if (!out.empty() && out.back().repeat == Repeat::once)
      out.back().repeat = star ? Repeat::star : Repeat::plus;
  }
  return out;
}

// Caches the parsed contexts of one rule, keyed by the rule's address.
struct ParsedRule {
  const NotationRule *rule;
  std::vector<ContextElement> left;
  std::vector<ContextElement> right;
};

// Where one alternative of a set ends when it starts at p (forward) or ends
// at p (backward); -1 when it does not stand there.
int step_over(const char *text, int len, int p, const char *alt, bool forward) {
  // For text "[a][b]" with p=3, alt "[b]" forward gives 6, and alt "[a]" backward gives 0. An
  // empty alternative returns p itself, so it matches at any position in either direction.
  int n = static_cast<int>(std::strlen(alt));
  if (forward)
    return p + n <= len && std::memcmp(text + p, alt, n) == 0 ? p + n : -1;
  return p - n >= 0 && std::memcmp(text + p - n, alt, n) == 0 ? p - n : -1;
}

// Declared ahead because match_repeated and match_from call each other.
bool match_from(const std::vector<ContextElement> &ctx, int k, const char *text, int len, int p,
                bool forward);

// Every position reachable from p by the element's repetitions; each is
// then tried with the rest of the context. Iterative, so long texts cannot
// exhaust the stack.
bool match_repeated(const std::vector<ContextElement> &ctx, int k, const char *text, int len, int p,
                    bool forward) {
  // Breadth-first over end positions. seen has len+1 slots because positions run from 0 to len
  // inclusive.
  const ContextElement &e = ctx[static_cast<std::size_t>(k)];
  std::vector<char> seen(static_cast<std::size_t>(len) + 1, 0);
  std::vector<int> work;
  auto reach = [&](int q) {
    if (q >= 0 && !seen[static_cast<std::size_t>(q)]) {
      seen[static_cast<std::size_t>(q)] = 1;
      work.push_back(q);
    }
  };
  // Star allows zero repetitions, so p itself is reachable. Plus must first take one alternative
  // from p.
  if (e.repeat == Repeat::star)
    reach(p);
  else
    for (NotationSet a = e.set; *a != nullptr; ++a)
      reach(step_over(text, len, p, *a, forward));
  // work grows while it is scanned. Each position enters it only once through seen, so the loop
  // ends after at most len+1 positions. Empty alternatives are skipped because they could only
  // reach q again.
  for (std::size_t w = 0; w < work.size(); ++w) {
    int q = work[w];
    for (NotationSet a = e.set; *a != nullptr; ++a)
      if ((*a)[0] != 0)
        reach(step_over(text, len, q, *a, forward));
  }
  // Ends are tried in discovery order, which means fewer repetitions first. The first one that
  // lets the rest of the context match wins.
  for (int q : work)
    if (match_from(ctx, forward ? k + 1 : k - 1, text, len, q, forward))
      return true;
  return false;
}

// Matches the elements from k on (forward: k upwards from position p;
// backward: k downwards, ending at p), trying every alternative.
bool match_from(const std::vector<ContextElement> &ctx, int k, const char *text, int len, int p,
                bool forward) {
  // Running off either end of the element list means every element has matched: past the last one
  // going forward, below 0 going backward.
  if (k < 0 || k >= static_cast<int>(ctx.size()))
    return true;
  const ContextElement &e = ctx[static_cast<std::size_t>(k)];
  if (e.repeat != Repeat::once)
    return match_repeated(ctx, k, text, len, p, forward);
  // Alternatives are tried in set order, and a failed tail backtracks to the next alternative.
  for (NotationSet a = e.set; *a != nullptr; ++a) {
    int q = step_over(text, len, p, *a, forward);
    if (q >= 0 && match_from(ctx, forward ? k + 1 : k - 1, text, len, q, forward))
      return true;
  }
  return false;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// place_stress and place_boundaries treat each maximal run of ASCII lowercase letters as one phone
// name to look up in a vowel list.
int lower_run(const std::string &s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && is_lower(s[j]))
    ++j;
  return static_cast<int>(j - i);
}

// Stress digits "1" and "2" move behind the next vowel run; a boundary or a
// later digit drops a pending one, as does the end.
std::string place_stress(const std::string &r, const char *const *vowels) {
  // Example: "k 1 a" becomes "k  a1". The digit waits as pending until the run "a" is found in
  // vowels. Runs not in the list pass through without taking it. Other digits such as "0" or "3"
  // are copied as plain characters.
  std::string out;
  char pending = 0;
  for (std::size_t i = 0; i < r.size();) {
    char c = r[i];
    if (c == '1' || c == '2') {
      pending = c;
      ++i;
    } else if (c == '-') {
      pending = 0;
      out += c;
      ++i;
    } else if (is_lower(c)) {
      int n = lower_run(r, i);
      out.append(r, i, static_cast<std::size_t>(n));
      if (pending != 0 && text_slice_in_list(r.c_str() + i, n, vowels)) {
        out += pending;
        pending = 0;
      }
      i += static_cast<std::size_t>(n);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// A boundary stays only when a vowel run follows it before the next
// boundary; one before any phone goes too.
std::string place_boundaries(const std::string &s, const char *const *vowels) {
  // Example: "- k a - t -" loses its leading "-" because no phone precedes it. The middle "-"
  // becomes pending, and no vowel follows it, so it is erased at the end. The final "-" is dropped
  // at once because one is already pending.
  std::string out;
  std::size_t pending = std::string::npos;
  bool phone_seen = false;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '-') {
      if (phone_seen && pending == std::string::npos) {
        pending = out.size();
        out += c;
      }
      ++i;
    } else if (is_lower(c)) {
      int n = lower_run(s, i);
      out.append(s, i, static_cast<std::size_t>(n));
      if (text_slice_in_list(s.c_str() + i, n, vowels))
        pending = std::string::npos;
      phone_seen = true;
      i += static_cast<std::size_t>(n);
    } else {
      out += c;
      // Spaces and "|" separate phones, so they do not count as a phone having been seen.
      if (c != ' ' && c != '|')
        phone_seen = true;
      ++i;
    }
  }
  if (pending != std::string::npos)
    out.erase(pending, 1);
  return out;
}

// The X-SAMPA text as a bracketed string of its symbols, each followed by
// the allowed diacritics that suit it.
std::string bracket_xsampa(const char *text, const char *const *allowed) {
  // Example: with "_h" and ":" allowed, "t_ha:" becomes "[$][t]_h[a]:[$]". A byte that starts no
  // symbol is skipped.
  std::string out = "[$]";
  const char *p = text;
  while (*p != 0) {
    const SymbolRow *symbol = nullptr;
    for (const SymbolRow &row : kSymbols) {
      if (text_has_prefix(p, row.text)) {
        symbol = &row;
        break;
      }
    }
    if (symbol == nullptr) {
      ++p;
      continue;
    }
    p += std::strlen(symbol->text);
    bool consumed[kDiacriticCount] = {};
    // Repeatedly takes the first diacritic that prefixes the rest, restarting the scan after each
    // one, until none matches.
    for (bool more = true; more && *p != 0;) {
      more = false;
      for (int d = 0; d < kDiacriticCount; ++d) {
        if (!text_has_prefix(p, kDiacritics[d].text))
          continue;
        consumed[d] = true;
        p += std::strlen(kDiacritics[d].text);
        more = true;
        break;
      }
    }
    out += '[';
    out += symbol->text;
    out += ']';
    // Diacritics are written in table order, not input order, and a repeated one only once. Marks
    // that are not allowed, or do not suit the symbol's class, are consumed but dropped.
    for (int d = 0; d < kDiacriticCount; ++d) {
      const char *mark = kDiacritics[d].text;
      if (consumed[d] && (kDiacritics[d].mask & symbol->mask) != 0 &&
          text_slice_in_list(mark, static_cast<int>(std::strlen(mark)), allowed))
        out += mark;
    }
  }
  out += "[$]";
  return out;
}

const char *segment_name(const item *i) {
  val *v = itm_feat(i, "name");
  // A segment with no name feature contributes an empty bracket pair.
  return v != nullptr ? tval_to_string(v) : "";
}

} // namespace

// Returns 1 when some list entry has exactly n bytes equal to text, otherwise 0. A null text or
// list, or a negative n, gives 0.
int text_slice_in_list(const char *text, int n, const char *const *list) {
  if (text == nullptr || list == nullptr || n < 0)
    return 0;
  for (; *list != nullptr; ++list)
    if (std::strlen(*list) == static_cast<std::size_t>(n) && std::memcmp(*list, text, n) == 0)
      return 1;
  return 0;
}

// At each position the first rule in list order wins. Its target must start there and fit before
// end, its left context must match backward ending there, and its right context must match forward
// from the target's end. Contexts may read the whole text, outside the start..end window. The rule
// list ends at a rule whose left is null.
char *rewrite_rules_apply(const char *text, int start, int length, const NotationRule *rules,
                          StringBuilder *out) {
  sbuf_clear(out);
  sbuf_append_bytes(out, "", 0);
  if (text == nullptr || rules == nullptr)
    return out->data;
  int total = static_cast<int>(std::strlen(text));
  // Clamps the window. For a 10-byte text, start 4 with length 20 gives a=4 and end=10. A length
  // of 0 or less gives an empty window and empty output.
  int a = start < 0 ? 0 : (start > total ? total : start);
  int end = length <= 0 ? a : (length > total - a ? total : a + length);

  // A rule's contexts are parsed when its target first stands in the text:
  // most rules never match, and a single phone meets one rule.
  std::vector<ParsedRule> parsed;
  // The returned reference must not be kept across another call, since push_back may move the
  // vector's elements. Here it is used only for the two matches that follow.
  auto contexts_of = [&parsed](const NotationRule *r) -> const ParsedRule & {
    for (const ParsedRule &p : parsed)
      if (p.rule == r)
        return p;
    parsed.push_back({r, parse_context(r->left), parse_context(r->right)});
    return parsed.back();
  };

  while (a < end) {
    const NotationRule *hit = nullptr;
    int next = a;
    for (const NotationRule *r = rules; r->left != nullptr; ++r) {
      const char *target = r->target;
      int n = target != nullptr ? static_cast<int>(std::strlen(target)) : 0;
      // A rule with a null or empty target never fires, so every hit advances a by at least one
      // byte.
      if (n == 0 || a + n > end || std::memcmp(text + a, target, n) != 0)
        continue;
      const ParsedRule &p = contexts_of(r);
      // The left context is matched from its last element backward, so that element must end
      // exactly at a.
      if (!match_from(p.left, static_cast<int>(p.left.size()) - 1, text, total, a, false))
        continue;
      if (!match_from(p.right, 0, text, total, a + n, true))
        continue;
      hit = r;
      next = a + n;
      break;
    }
    if (hit == nullptr) {
      ++a; // unmatched characters are dropped
      continue;
    }
    // A rule with a null output deletes its target.
    if (hit->output != nullptr)
      sbuf_append_str(out, hit->output);
    a = next;
  }
  return out->data;
}

// Pipeline: bracket the X-SAMPA, rewrite the whole string, place stress digits, prune boundaries,
// then split the result into a phone list. A null text yields null.
val *phonestr_convert_rules(const char *text, const NotationRule *rules,
                            const char *const *allowed_diacritics, const char *const *stress_vowels,
                            const char *const *boundary_vowels) {
  if (text == nullptr)
    return nullptr;
  std::string bracketed = bracket_xsampa(text, allowed_diacritics);
  StringBuilder rewritten;
  sbuf_init(&rewritten);
  rewrite_rules_apply(bracketed.c_str(), 0, static_cast<int>(bracketed.size()), rules, &rewritten);
  // Stress is placed before boundaries are pruned. A digit waiting for a vowel is therefore still
  // cut off at a boundary that place_boundaries later removes.
  std::string phones = place_boundaries(place_stress(rewritten.data, stress_vowels), boundary_vowels);
  sbuf_release(&rewritten);
  return phones_split_list(phones.c_str());
}

// Returns a string from text_dup, empty when the segment is outside SylStructure or the utterance
// has no rules feature. Otherwise it holds the word and syllable marks followed by the rewrite of
// the segment's own bracketed name.
char *segment_xsampa_text(const item *segment) {
  const item *in_syl = itm_in_relation(segment, "SylStructure");
  val *rules =
      in_syl != nullptr ? feats_get(itm_utterance(segment)->feats, "xtavro_to_xsampa_rules") : nullptr;
  if (rules == nullptr)
    return text_dup("");

  const item *syl = itm_parent(in_syl);
  const item *word = itm_parent(syl);
  // Example: the first segment of a word's second syllable gets '"' for stress 1, '%' for stress
  // 2, else '.'. The first segment of a word gets a leading space and never '.'.
  bool syl_start = itm_prev(in_syl) == nullptr;
  bool word_start = syl_start && itm_prev(syl) == nullptr;
  std::string result;
  if (word_start)
    result += ' ';
  if (syl_start) {
    val *stress = itm_feat(syl, "stress");
    int s = stress != nullptr ? tval_to_int(stress) : 0;
    if (s == 1)
      result += '"';
    else if (s == 2)
      result += '%';
    else if (!word_start)
      result += '.';
  }

  // The word's segments as a bracketed string, the segment's own place noted.
  std::string context = "[$]";
  int start = 0;
  int length = 0;
  // start is the offset of the segment's "[" and length covers both brackets. After "[$][k]",
  // segment "a" gives start 6 and length 3.
  auto add = [&](const item *s) {
    if (s == in_syl) {
      start = static_cast<int>(context.size());
      length = static_cast<int>(std::strlen(segment_name(s))) + 2;
    }
    context += '[';
    context += segment_name(s);
    context += ']';
  };
  // Without a parent word, only the syllable's own segments form the context.
  if (word != nullptr) {
    for (const item *y = itm_first_child(word); y != nullptr; y = itm_next(y))
      for (const item *s = itm_first_child(y); s != nullptr; s = itm_next(s))
        add(s);
  } else {
    for (const item *s = itm_first_child(syl); s != nullptr; s = itm_next(s))
      add(s);
  }
  context += "[$]";

  StringBuilder out;
  sbuf_init(&out);
  result += rewrite_rules_apply(context.c_str(), start, length,
                                static_cast<const NotationRule *>(tval_as_userdata(rules)), &out);
  sbuf_release(&out);
  return text_dup(result.c_str());
}
