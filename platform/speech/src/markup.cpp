// Fragment lists: plain text, and the one tolerant tag cutter for SSML and
// the platform's XML markup.
#include <cstring>

#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"
#include "tavro/speech/host.h"

namespace speech {

using namespace platform;

namespace {

// Phone names of the markup, in the order of the engine's phone ids (1...).
constexpr const char16_t *kPhoneNames[] = {
    u"-",  u"!",  u"&",  u",",  u".",  u"?", u"_",  u"1",  u"2",  u"aa", u"ae", u"ah", u"ao",
    u"aw", u"ax", u"ay", u"b",  u"ch", u"d", u"dh", u"eh", u"er", u"ey", u"f",  u"g",  u"h",
    u"ih", u"iy", u"jh", u"k",  u"l",  u"m", u"n",  u"ng", u"ow", u"oy", u"p",  u"r",  u"s",
    u"sh", u"t",  u"th", u"uh", u"uw", u"v", u"w",  u"y",  u"z",  u"zh",
};

// The four XML white-space units separate attribute parts and the phone names of a pron tag.
bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Every unit from 0xC0 up counts, surrogate halves included, so names in other scripts are read as
// names.
bool isNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c >= 0xC0;
}

bool isNameChar(char16_t c) { return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'; }

// A decoded reference at the start of t and its length; 0 when t starts
// with none.
std::size_t decodeReference(std::u16string_view t, std::u16string &out) {
  // The ';' must come within the first 13 units, which limits a reference to 11 units between '&'
  // and ';'.
  std::size_t semi = t.find(u';');
  if (t.size() < 3 || t[0] != u'&' || semi == std::u16string_view::npos || semi > 12)
    return 0;
  std::u16string_view body = t.substr(1, semi - 1);
  static constexpr struct {
    const char16_t *name;
    char16_t c;
  } kNamed[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"apos", u'\''}, {u"quot", u'"'}};
  for (const auto &n : kNamed) {
    if (body == n.name) {
      out.assign(1, n.c);
      return semi + 1;
    }
  }
  // A numeric reference needs '#' and at least one more unit, e.g. "&#x41;": body "#x41", hex
  // digits "41", result 'A', length 6.
  if (body.size() < 2 || body[0] != u'#')
    return 0;
  bool hex = body[1] == u'x';
  std::u16string_view digits = body.substr(hex ? 2 : 1);
  DigitRun run = read_digits(digits, hex ? 16 : 10, 0x110000);
  auto cp = static_cast<std::uint32_t>(run.capped);
  // Every unit must be a digit of the base; zero, values above 0x10FFFF and surrogate code points
  // give 0, so the '&' stays text.
  if (digits.empty() || run.count != digits.size() || cp == 0 || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  out.clear();
  // Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600, then 0xD800 + 0x3D =
  // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
  return semi + 1;
}

struct Attribute {
  std::u16string name;
  std::u16string value;
  // bookmarkTag adds this to the tag's source offset so the mark's fragment points at the value
  // itself.
  std::size_t valueOffset = 0; // in the tag text
};

struct Tag {
  std::u16string name; // lower-cased
  bool end = false;
  // A tag closed by "/>": push opens no level for it, so its state changes reach no content.
  bool empty = false;
  std::vector<Attribute> attributes;
};

// Reads the tag that starts at t[0] ('<'): the length of its text up to and
// including its '>', 0 when t starts no tag. A quoted attribute value runs
// to its closing quote, '>' and the other quote included, so that the tag
// ends where an XML reader ends it; a value whose quote never closes makes
// no tag.
std::size_t readTag(std::u16string_view t, Tag &tag) {
  std::size_t i = 1;
  if (i < t.size() && t[i] == u'/') {
    tag.end = true;
    ++i;
  }
  if (i >= t.size() || !isNameStart(t[i]))
    return 0;
  std::size_t s = i;
  while (i < t.size() && isNameChar(t[i]))
    ++i;
  for (char16_t c : t.substr(s, i - s))
    tag.name.push_back(to_lower(c));
  // An end tag reaches its first '>' without regard to quotes or attributes.
  if (tag.end) {
    std::size_t close = t.find(u'>', i);
    return close == std::u16string_view::npos ? 0 : close + 1;
  }
  while (i < t.size()) {
    if (t[i] == u'>')
      return i + 1;
    if (t[i] == u'/' && i + 1 < t.size() && t[i + 1] == u'>') {
      tag.empty = true;
      return i + 2;
    }
    // Units that start no attribute (white space, a stray quote, a '/' not before '>') are stepped
    // over.
    if (!isNameStart(t[i])) {
      ++i;
      continue;
    }
    Attribute a;
    s = i;
    while (i < t.size() && isNameChar(t[i]))
      ++i;
    a.name = t.substr(s, i - s);
    while (i < t.size() && isSpace(t[i]))
      ++i;
    // An attribute without '=' keeps an empty value.
    if (i < t.size() && t[i] == u'=') {
      ++i;
      while (i < t.size() && isSpace(t[i]))
        ++i;
      if (i < t.size() && (t[i] == u'"' || t[i] == u'\'')) {
        std::size_t close = t.find(t[i], i + 1);
        if (close == std::u16string_view::npos)
          return 0;
        a.value = t.substr(i + 1, close - i - 1);
        a.valueOffset = i + 1;
        i = close + 1;
      } else {
        s = i;
        while (i < t.size() && !isSpace(t[i]) && t[i] != u'/' && t[i] != u'>')
          ++i;
        a.value = t.substr(s, i - s);
        a.valueOffset = s;
      }
    }
    tag.attributes.push_back(std::move(a));
  }
  // The text ended before any '>': no tag, so the caller treats the '<' as text.
  return 0;
}

// Names compare without regard to case; of two attributes with one name the first wins.
const Attribute *attribute(const Tag &tag, std::u16string_view name) {
  for (const Attribute &a : tag.attributes)
    if (equal_nocase(a.name, name))
      return &a;
  return nullptr;
}

// False for a missing attribute or a value parse_int64 refuses in the base, leaving out as it was.
bool number(const Attribute *a, std::int64_t &out, int base = 10) {
  return a != nullptr && parse_int64(utf16_to_utf8(a->value), out, base);
}

// Works in 64 bits before narrowing, so clampTo(25, -10, 10) is 10 and huge values do not wrap.
std::int32_t clampTo(std::int64_t v, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
}

class Cutter {
public:
  // The bottom level is nameless and holds the default state; endTag never removes index 0, so
  // stack_.back() always exists.
  explicit Cutter(std::u16string_view text) : t_(text) { stack_.push_back({u"", defaultState()}); }

  // Plain text collects in [runStart, i) and is flushed as one fragment before each tag, reference
  // or dropped construct cuts it.
  FragmentList run() {
    std::size_t i = 0;
    std::size_t runStart = 0;
    while (i < t_.size()) {
      char16_t c = t_[i];
      if (c == u'<') {
        std::size_t end = skipOrTag(i, runStart);
        // A '<' that opens nothing stays inside the current run.
        if (end == 0) {
          ++i;
          continue;
        }
        i = end;
        runStart = i;
      } else if (c == u'&') {
        std::u16string decoded;
        std::size_t n = decodeReference(t_.substr(i), decoded);
        if (n == 0) {
          ++i;
          continue;
        }
        // A reference splits the run: "a&amp;b" gives "a" at 0, "&" at 1 and "b" at 6.
        flush(runStart, i);
        addText(decoded, i);
        i += n;
        runStart = i;
      } else {
        ++i;
      }
    }
    // Empty input gives no fragments at all.
    flush(runStart, t_.size());
    return std::move(out_);
  }

private:
  // A named level restores the state below it when its end tag comes.
  struct Level {
    std::u16string name;
    SPVSTATE state;
  };

  // Handles the construct at i after the text run from runStart: the end of
  // what was dropped or cut, 0 when the '<' opens nothing and is text.
  std::size_t skipOrTag(std::size_t i, std::size_t runStart) {
    std::u16string_view rest = t_.substr(i);
    // An unterminated comment or declaration swallows the rest of the text.
    auto skipTo = [&](std::u16string_view close) {
      flush(runStart, i);
      std::size_t e = rest.find(close);
      return e == std::u16string_view::npos ? t_.size() : i + e + close.size();
    };
    if (rest.substr(0, 4) == u"<!--")
      return skipTo(u"-->");
    if (rest.substr(0, 2) == u"<?")
      return skipTo(u"?>");
    if (rest.substr(0, 9) == u"<![CDATA[") {
      // A CDATA section is text as it stands.
      flush(runStart, i);
      // CDATA text goes out unchanged, references undecoded, at offset i + 9, the first unit after
      // "<![CDATA[".
      std::size_t e = rest.find(u"]]>", 9);
      std::size_t textEnd = e == std::u16string_view::npos ? rest.size() : e;
      if (textEnd > 9)
        addText(rest.substr(9, textEnd - 9), i + 9);
      return e == std::u16string_view::npos ? t_.size() : i + e + 3;
    }
    // A DOCTYPE may hold a bracketed internal subset, so a '>' only ends it at bracket depth 0 or
    // below.
    if (rest.substr(0, 2) == u"<!") {
      flush(runStart, i);
      int depth = 0;
      for (std::size_t k = 2; k < rest.size(); ++k) {
        if (rest[k] == u'[')
          ++depth;
        else if (rest[k] == u']')
          --depth;
        else if (rest[k] == u'>' && depth <= 0)
          return i + k + 1;
      }
      return t_.size();
    }
    Tag tag;
    std::size_t length = readTag(rest, tag);
    if (length == 0)
      return 0;
    flush(runStart, i);
    // The first real tag decides the mode once; comments, declarations and DOCTYPE do not count.
    // Only a start or empty tag named "speak" (any case) makes SSML; "<sapi>" or "</speak>" first
    // makes markup for the rest of the text.
    if (!ssmlDecided_) {
      ssml_ = !tag.end && tag.name == u"speak";
      ssmlDecided_ = true;
    }
    handleTag(tag, rest.substr(0, length), static_cast<std::uint32_t>(i));
    return i + length;
  }

  void flush(std::size_t start, std::size_t end) {
    if (end > start)
      addText(t_.substr(start, end - start), start);
  }

  void addText(std::u16string_view text, std::size_t offset) {
    out_.add(stack_.back().state, text, static_cast<std::uint32_t>(offset));
  }

  // The fragment keeps the current state's other fields and carries the tag's whole text.
  void passThrough(std::u16string_view text, std::uint32_t offset) {
    SPVSTATE s = stack_.back().state;
    s.eAction = SPVA_ParseUnknownTag;
    out_.add(s, text, offset);
  }

  void push(const Tag &tag, const SPVSTATE &s) {
    if (!tag.empty)
      stack_.push_back({tag.name, s});
  }

  // A SAPI markup tag: its handler changes a copy of the current state,
  // which the tag's content takes or a fragment of its own carries; an end
  // tag goes back to the state before its start tag. Every other tag, and
  // every tag of an SSML text, passes through.
  void handleTag(const Tag &tag, std::u16string_view text, std::uint32_t offset) {
    using Handler = void (Cutter::*)(const Tag &, SPVSTATE &, std::u16string_view, std::uint32_t);
    static constexpr struct {
      const char16_t *name;
      Handler handle;
    } kTags[] = {{u"volume", &Cutter::volumeTag},
                 {u"rate", &Cutter::rateTag},
                 {u"pitch", &Cutter::pitchTag},
                 {u"emph", &Cutter::emphTag},
                 {u"spell", &Cutter::spellTag},
                 {u"silence", &Cutter::silenceTag},
                 {u"bookmark", &Cutter::bookmarkTag},
                 {u"pron", &Cutter::pronTag},
                 {u"partofsp", &Cutter::partOfSpeechTag},
                 {u"context", &Cutter::contextTag},
                 {u"lang", &Cutter::langTag},
                 {u"sapi", &Cutter::sapiTag}};
    // In SSML even "volume" or "rate" tags pass through to the engine.
    if (ssml_) {
      passThrough(text, offset);
      return;
    }
    Handler handle = nullptr;
    for (const auto &row : kTags)
      if (tag.name == row.name)
        handle = row.handle;
    if (handle == nullptr) {
      passThrough(text, offset);
      return;
    }
    // Only an end tag with a handled name reaches endTag; other end tags pass through above.
    if (tag.end) {
      endTag(tag);
      return;
    }
    // The handler gets a copy, so the current level changes only if the handler pushes a new one.
    SPVSTATE s = stack_.back().state;
    (this->*handle)(tag, s, text, offset);
  }

  // Searches from the top down and drops the matching level and all above it: with [root, volume,
  // rate], "</volume>" leaves only root. An end tag with no open level changes nothing.
  void endTag(const Tag &tag) {
    for (std::size_t k = stack_.size(); k-- > 1;) {
      if (stack_[k].name == tag.name) {
        stack_.resize(k);
        return;
      }
    }
  }

  // A missing or unparsable level keeps the inherited volume; others clamp to 0...100.
  void volumeTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    std::int64_t v = 0;
    if (number(attribute(tag, u"level"), v))
      s.Volume = static_cast<std::uint32_t>(clampTo(v, 0, 100));
    push(tag, s);
  }

  // absspeed replaces the rate, speed adds to the inherited one: inherited 8 with speed=5 gives
  // 13, clamped to 10.
  void rateTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    std::int64_t v = 0;
    if (number(attribute(tag, u"absspeed"), v))
      s.RateAdj = clampTo(v, -10, 10);
    else if (number(attribute(tag, u"speed"), v))
      s.RateAdj = clampTo(s.RateAdj + v, -10, 10);
    push(tag, s);
  }

  // Only the middle adjusts; the range keeps its inherited value.
  void pitchTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    std::int64_t v = 0;
    if (number(attribute(tag, u"absmiddle"), v))
      s.PitchAdj.MiddleAdj = clampTo(v, -10, 10);
    else if (number(attribute(tag, u"middle"), v))
      s.PitchAdj.MiddleAdj = clampTo(s.PitchAdj.MiddleAdj + v, -10, 10);
    push(tag, s);
  }

  void emphTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    s.EmphAdj = 1;
    push(tag, s);
  }

  void spellTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    s.eAction = SPVA_SpellOut;
    push(tag, s);
  }

  // A silence is a fragment of its own, carrying the tag's text.
  void silenceTag(const Tag &tag, SPVSTATE &s, std::u16string_view text, std::uint32_t offset) {
    std::int64_t v = 0;
    s.eAction = SPVA_Silence;
    s.SilenceMSecs =
        number(attribute(tag, u"msec"), v) && v > 0 ? static_cast<std::uint32_t>(clampTo(v, 0, 3600000)) : 0;
    out_.add(s, text, offset);
  }

  // A bookmark is a fragment whose text is the mark's name.
  void bookmarkTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t offset) {
    // Without mark no fragment is made; "<bookmark mark='x'/>" at offset 10 puts 'x' at 10 + 16 =
    // 26.
    const Attribute *mark = attribute(tag, u"mark");
    s.eAction = SPVA_Bookmark;
    if (mark != nullptr)
      out_.add(s, mark->value, offset + static_cast<std::uint32_t>(mark->valueOffset));
  }

  // The phones of "sym", separated by white space; an empty tag gives an
  // empty fragment that carries them.
  void pronTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t offset) {
    std::vector<SPPHONEID> ids;
    if (const Attribute *sym = attribute(tag, u"sym")) {
      std::u16string_view syms(sym->value);
      std::size_t k = 0;
      while (k < syms.size()) {
        while (k < syms.size() && isSpace(syms[k]))
          ++k;
        std::size_t e = k;
        while (e < syms.size() && !isSpace(syms[e]))
          ++e;
        // An unknown name gives 0 and is dropped, so keepPhones' terminator is the list's only 0;
        // sym="h eh l ow" gives 26, 21, 31, 35.
        if (SPPHONEID id = phoneIdOf(syms.substr(k, e - k)))
          ids.push_back(id);
        k = e;
      }
    }
    s.eAction = SPVA_Pronounce;
    // The ids stay valid for the list's life, and every fragment of the tag's content carries
    // them.
    s.pPhoneIds = out_.keepPhones(std::move(ids));
    if (tag.empty)
      out_.add(s, u"", offset);
    push(tag, s);
  }

  void partOfSpeechTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    static constexpr struct {
      const char16_t *name;
      SPPARTOFSPEECH part;
    } kParts[] = {{u"noun", SPPS_Noun},
                  {u"verb", SPPS_Verb},
                  {u"modifier", SPPS_Modifier},
                  {u"function", SPPS_Function},
                  {u"interjection", SPPS_Interjection},
                  {u"unknown", SPPS_Unknown}};
    // The value compares without regard to case; an unknown part keeps the inherited one.
    if (const Attribute *part = attribute(tag, u"part"))
      for (const auto &p : kParts)
        if (equal_nocase(part->value, p.name))
          s.ePartOfSpeech = p.part;
    push(tag, s);
  }

  void contextTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    if (const Attribute *id = attribute(tag, u"id"))
      s.Context.pCategory = out_.keepText(id->value);
    push(tag, s);
  }

  void langTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) {
    std::int64_t v = 0;
    // langid is hex: "409" gives 0x409; only the low 16 bits are kept.
    if (number(attribute(tag, u"langid"), v, 16))
      s.LangID = static_cast<std::uint16_t>(v & 0xFFFF);
    push(tag, s);
  }

  // The markup's root.
  void sapiTag(const Tag &tag, SPVSTATE &s, std::u16string_view, std::uint32_t) { push(tag, s); }

  std::u16string_view t_;
  FragmentList out_;
  std::vector<Level> stack_;
  bool ssml_ = false;
  bool ssmlDecided_ = false;
};

} // namespace

// pNext stays null here; first() links the fragments.
void FragmentList::add(const SPVSTATE &state, std::u16string_view text, std::uint32_t sourceOffset) {
  const char16_t *kept = keepText(std::u16string(text));
  SPVTEXTFRAG f{};
  f.State = state;
  f.pTextStart = kept;
  f.ulTextLen = static_cast<std::uint32_t>(text.size());
  f.ulTextSrcOffset = sourceOffset;
  fragments_.push_back(f);
}

SPPHONEID *FragmentList::keepPhones(std::vector<SPPHONEID> ids) {
  ids.push_back(0);
  phones_.push_back(std::move(ids));
  return phones_.back().data();
}

// push_back on a deque leaves earlier elements in place, so pointers handed out before stay valid
// as texts are added.
const char16_t *FragmentList::keepText(std::u16string text) {
  texts_.push_back(std::move(text));
  return texts_.back().c_str();
}

// Links are rebuilt on each call because add never sets them; call it after the last add.
const SPVTEXTFRAG *FragmentList::first() {
  for (std::size_t i = 0; i < fragments_.size(); ++i)
    fragments_[i].pNext = i + 1 < fragments_.size() ? &fragments_[i + 1] : nullptr;
  return fragments_.empty() ? nullptr : &fragments_.front();
}

// Every other field is zero: no adjustments, no phones, no context.
SPVSTATE defaultState() {
  SPVSTATE s{};
  s.eAction = SPVA_Speak;
  s.Volume = 100;
  s.ePartOfSpeech = SPPS_Unknown;
  return s;
}

// Even empty text gives one speak fragment of length 0.
FragmentList plainTextFragments(std::u16string_view text) {
  FragmentList list;
  list.add(defaultState(), text, 0);
  return list;
}

FragmentList cutTags(std::u16string_view text) { return Cutter(text).run(); }

FragmentList ssmlDocumentFragments(std::u16string_view document, std::u16string_view baseUri) {
  FragmentList list;
  list.add(defaultState(), document, 0);
  if (!baseUri.empty()) {
    SPVSTATE section = defaultState();
    section.eAction = SPVA_Section;
    // The section fragment's offset is the document's length, just past its text.
    list.add(section, baseUri, static_cast<std::uint32_t>(document.size()));
  }
  return list;
}

// Ids are the table index plus one, so 0 is free for unknown: "aa" gives 10, "ZH" gives 49.
SPPHONEID phoneIdOf(std::u16string_view name) {
  for (std::size_t i = 0; i < std::size(kPhoneNames); ++i)
    if (equal_nocase(name, kPhoneNames[i]))
      return static_cast<SPPHONEID>(i + 1);
  return 0;
}

} // namespace speech
