// Part-of-speech choice for homographs (read, bass, lead, live, use, wind
// ...): hand-written rules over the neighbouring words of the same phrase.
#include <iterator>
#include <span>
#include <string_view>

#include "enus_pron.h"
#include "enus_pron_patterns.h"
#include "tavro/core/featpath.h"

namespace {

using Words = std::span<const std::string_view>;

// Spellings handled by read_pos.
constexpr std::string_view kRead[] = {"read", "lipread", "misread", "proofread", "reread"};
constexpr std::string_view kDo[] = {"do", "don't", "does", "doesn't", "did", "didn't"};
constexpr std::string_view kSheHeIt[] = {"she", "he", "it"};
constexpr std::string_view kAnyone[] = {"anybody", "somebody", "nobody", "everybody",
                                        "anyone",  "someone",  "noone",  "everyone"};
// Used to let one adverb, or for read_pos two, stand between a subject or auxiliary and the
// homograph.
constexpr std::string_view kAdverbs[] = {
    "just",         "ever",         "never",          "only",       "once",
    "accidentally", "actually",     "allegedly",      "already",    "also",
    "always",       "apparently",   "asynchronously", "barely",     "blakely",
    "carefully",    "certainly",    "clearly",        "constantly", "continuously",
    "deeply",       "diligently",   "eagerly",        "easily",     "effectively",
    "efficiently",  "eventually",   "evidently",      "faithfully", "finally",
    "freely",       "frequently",   "fully",          "generally",  "gravely",
    "hardly",       "immediately",  "indeed",         "instantly",  "less",
    "literally",    "magically",    "manually",       "merely",     "more",
    "naturally",    "nearly",       "normally",       "not",        "obviously",
    "often",        "patiently",    "perfectly",      "perhaps",    "potentially",
    "precisely",    "previously",   "probably",       "properly",   "quickly",
    "quietly",      "quite",        "really",         "recently",   "reliably",
    "repeatedly",   "repetitively", "safely",         "seldom",     "simultaneously",
    "sometimes",    "soon",         "successfully",   "suddenly",   "surely",
    "technically",  "therefore",    "typically",      "usually",    "widely",
    "willingly",    "yet"};
constexpr std::string_view kArticles[] = {"the", "a", "an"};
// A following object pronoun makes general_pos answer "v".
constexpr std::string_view kObjects[] = {
    "me",   "myself", "mine",    "you",        "yourself", "yours", "him",  "his",       "himself",
    "her",  "hers",   "herself", "it",         "itself",   "us",    "ours", "ourselves", "yourselves",
    "them", "their",  "theirs",  "themselves", "oneself",  "thine", "thou", "yerself"};
// Kept as the list has it: " talking" with its blank never equals a word.
constexpr std::string_view kToVerbs[] = {
    "listen",     "listened",  "listening",    "bind",      "binded",    "binding",  "travel",
    "travelling", "travelled", "welcome",      "welcoming", "access",    "approach", "talk",
    " talking",   "talked",    "introduction", "reply",     "replied",   "back",     "access",
    "guide",      "goodbye",   "connect",      "connected", "connecting"};
// A following word from this list makes "live" an "n".
constexpr std::string_view kLiveNouns[] = {
    "music",        "production",  "productions", "entertainment", "show",    "shows",     "tv",
    "television",   "televisions", "concert",     "concerts",      "score",   "scores",    "match",
    "matches",      "chat",        "chats",       "cam",           "cams",    "camera",    "cameras",
    "search",       "searches",    "racing",      "studio",        "studios", "broadcast", "broadcasts",
    "broadcasting", "webcast",     "webcasts",    "webcasting",    "rock",    "expectancy"};
constexpr std::string_view kKeep[] = {"sold", "keep", "keeping"};
// A following word from this list, a preceding word from kBassPrev, or one from kBassPrev2 two
// back gives "1" for "bass".
constexpr std::string_view kBassNext[] = {
    "amp",   "clarinet",   "concerto",    "drum",   "effect",  "effects", "fiddle",    "guitar", "guitarists",
    "flute", "instrument", "pedal",       "pedals", "piano",   "player",  "saxophone", "singer", "solo",
    "sound", "speaker",    "synthesizer", "tone",   "trumpet", "violin",  "vocals",    "voice"};
constexpr std::string_view kBassPrev[] = {"acoustic", "double", "fender", "jazz", "keyboard", "techno"};
constexpr std::string_view kBassPrev2[] = {"bomb", "drum"};
// "lead" before any of these, or right after "of", gives "1".
constexpr std::string_view kLeadNext[] = {
    "acetate",   "azide",    "belt",      "bromide", "chamber", "chloride",  "chromate", "crystal",
    "dioxide",   "fluoride", "hydroxide", "iodide",  "mine",    "nitrate",   "oxide",    "paint",
    "poisoning", "room",     "selenide",  "sulfate", "sulfide", "telluride", "zirconate"};
constexpr std::string_view kSakePrev[] = {"brewing", "drank",    "drink",  "drinks", "drinking",
                                          "drunk",   "japanese", "nigori", "sakura"};
constexpr std::string_view kSakeNext[] = {"bomb",   "brewing", "brewery", "cocktail", "drinks",
                                          "drinks", "rice",    "sakura",  "set"};
// The same list is checked both before and after "celtic".
constexpr std::string_view kCelticContext[] = {
    "belfast",  "bloemfontein", "boston", "cup",  "dewsbury", "donegal", "farsley",
    "football", "glasgow",      "oban",   "park", "player",   "players", "stalybridge"};
constexpr std::string_view kWindWords[] = {"wind", "winds", "wound", "wounds"};
constexpr std::string_view kResumePrev[] = {"free",         "good",   "long", "online",
                                            "professional", "sample", "short"};

// Pins the list sizes, so editing a list means editing these counts.
static_assert(std::size(kAdverbs) == 82 && std::size(kObjects) == 26 && std::size(kToVerbs) == 26);
static_assert(std::size(kLiveNouns) == 34 && std::size(kBassNext) == 26 && std::size(kLeadNext) == 23);
static_assert(std::size(kCelticContext) == 14);

// A linear, exact and case-sensitive comparison: a word matches only an entry spelled the same.
bool in(std::string_view word, Words list) {
  for (std::string_view w : list) {
    if (w == word)
      return true;
  }
  return false;
}

// The words around a word of a phrase; "0" where the phrase has none. Each
// view spans a whole zero-terminated text, so data() may go to the matcher.
struct Context {
  // Holds the word, up to three words before it and two after it, and the "gpos" of the two words
  // before it and the one after it.
  std::string_view w, p1, p2, p3, n1, n2;
  std::string_view pg1, pg2, ng1;
  bool last_in_phrase = false;

  // Passes data() as a C string, which relies on the view spanning a whole zero-terminated text.
  bool have_or_be(std::string_view text) const {
    return regex_matches(&enus_re_have, text.data()) || regex_matches(&enus_re_be, text.data());
  }
};

// Every feature path used below yields a string value held by an item or a
// static one ("gpos" results are static), so the texts stay valid while the
// utterance does.
std::string_view feature(const item *at, const char *path) {
  // A word with no "Phrase" item gets "0" for every neighbour.
  if (at == nullptr)
    return "0";
  return path_string(at, path);
}

// Neighbours are read in "Phrase", so the context never crosses a phrase boundary, and a missing
// neighbour reads as "0".
Context context_of(item *word) {
  Context c;
  const item *in_phrase = itm_in_relation(word, "Phrase");
  c.w = itm_feat_string(word, "name");
  c.p1 = feature(in_phrase, "p.name");
  c.p2 = feature(in_phrase, "p.p.name");
  c.p3 = feature(in_phrase, "p.p.p.name");
  c.n1 = feature(in_phrase, "n.name");
  c.n2 = feature(in_phrase, "n.n.name");
  c.pg1 = feature(in_phrase, "p.gpos");
  c.pg2 = feature(in_phrase, "p.p.gpos");
  c.ng1 = feature(in_phrase, "n.gpos");
  c.last_in_phrase = itm_next(in_phrase) == nullptr;
  return c;
}

// Checks its rules in order and answers at the first match. For "did he read", p2 "did" is in kDo
// and p1 "he" is in kSheHeIt, so it gives "0"; "to read" gives "0" at the first rule.
const char *read_pos(const Context &c) {
  // Worked out once because several of the rules below test it.
  bool p1_adverb = in(c.p1, kAdverbs);
  if (c.p1 == "to")
    return "0";
  if (in(c.p2, kDo) && in(c.p1, kSheHeIt))
    return "0";
  if (in(c.p3, kDo) && c.p2 == "not" && in(c.p1, kSheHeIt))
    return "0";
  if (c.have_or_be(c.p1))
    return "1";
  if (p1_adverb && c.have_or_be(c.p2))
    return "1";
  if (p1_adverb && in(c.p2, kAdverbs) && c.have_or_be(c.p3))
    return "1";
  if (c.pg1 == "pps" && c.have_or_be(c.p2))
    return "1";
  if (p1_adverb && c.pg2 == "pps" && c.have_or_be(c.p3))
    return "1";
  if (c.pg2 == "pps" && c.p1 == "just")
    return "1";
  if (in(c.p1, kSheHeIt) || (p1_adverb && in(c.p2, kSheHeIt)))
    return "1";
  if (in(c.p1, kAnyone) && c.p2 != "have")
    return "1";
  if (p1_adverb && in(c.p2, kAnyone) && c.p3 != "have")
    return "1";
  if (c.p3 == "being")
    return "1";
  return "0";
}

bool matches_be(std::string_view text) { return regex_matches(&enus_re_be, text.data()); }

// Any word without a rule of its own.
const char *general_pos(const Context &c) {
  // Any word ending in "'s", such as "lead's", is a noun regardless of its neighbours.
  if (std::size_t apostrophe = c.w.rfind('\'');
      apostrophe != std::string_view::npos && c.w.substr(apostrophe) == "'s")
    return "n";
  if (c.pg1 == "pps$" && c.ng1 != "det")
    return "n";
  if (in(c.p1, kArticles) || c.p1 == "per")
    return "n";
  if (c.pg1 == "det" && matches_be(c.n1))
    return "n";
  if (c.p1 == "of")
    return "n";
  if (c.p2 == "of" && (in(c.p1, kAdverbs) || c.p1 == "no"))
    return "n";
  if (c.pg2 == "pps" && matches_be(c.p1))
    return "n";
  if (c.n1 == "of")
    return "n";
  if (in(c.p2, kToVerbs) && c.p1 == "to")
    return "n";
  if (c.p1 == "to" || c.pg1 == "pps" || c.pg1 == "md")
    return "v";
  if (c.pg2 == "md" && c.p1 == "not")
    return "v";
  if (c.p1 == "who" || in(c.p1, kDo))
    return "v";
  if (in(c.p2, kDo) && c.p1 == "not")
    return "v";
  if (in(c.n1, kObjects))
    return "v";
  if (c.pg1 != "det" && in(c.n1, kArticles))
    return "v";
  if (c.ng1 == "det")
    return "v";
  if (c.pg2 == "md" && in(c.p1, kAdverbs))
    return "v";
  // Reached only when none of the general rules above matched.
  if ((c.w == "use" || c.w == "uses") && (c.pg2 == "in" || c.pg1 == "in"))
    return "n";
  if (c.w == "live" && (in(c.n1, kLiveNouns) || c.p1 == "of" || in(c.p1, kKeep)))
    return "n";
  if (c.w == "lives" && (c.n1 == "in" || in(c.p2, kArticles)))
    return "v";
  if (c.w == "elaborate" && c.n1 == "on")
    return "v";
  if (c.w == "resume" && in(c.p1, kResumePrev))
    return "n";
  if (c.w == "dove" && c.n1 == "into")
    return "v";
  if (c.w == "conflicts" && c.n1 == "with")
    return "v";
  if (in(c.w, kWindWords) && (c.n1 == "up" || c.n1 == "down"))
    return "v";
  return "0";
}

} // namespace

// Words with a rule of their own never reach general_pos; for example, "content" not preceded by a
// match of the "be" pattern gives "0". The results are static strings: "1"/"0" for the
// word-specific rules and "n"/"v"/"0" otherwise.
const char *enus_homograph_pos(item *word) {
  Context c = context_of(word);
  if (in(c.w, kRead))
    return read_pos(c);
  if (c.w == "bass")
    return in(c.n1, kBassNext) || in(c.p1, kBassPrev) || in(c.p2, kBassPrev2) ? "1" : "0";
  if (c.w == "celtic" || c.w == "celtics")
    return in(c.n1, kCelticContext) || in(c.p1, kCelticContext) ? "1" : "0";
  if (c.w == "content")
    return matches_be(c.p1) ? "v" : "0";
  if (c.w == "lead")
    return c.p1 == "of" || in(c.n1, kLeadNext) ? "1" : "0";
  if (c.w == "row")
    return c.n1 == "broke" || c.n1 == "breaks" || c.n2 == "out" || (c.p2 == "have" && c.p1 == "a") ? "1"
                                                                                                   : "0";
  if (c.w == "sake")
    return in(c.n1, kSakeNext) || in(c.p1, kSakePrev) ? "1" : "0";
  // "to" gives "1" only as the last word of its phrase.
  if (c.w == "to")
    return c.last_in_phrase ? "1" : "0";
  return general_pos(c);
}
