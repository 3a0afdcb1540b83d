// Fragments to SSML: escaping, text states as prosody, emphasis, say-as
// and w elements, breaks, marks, phonemes and pass-through tags.
#include "fragment_ssml.h"

#include <algorithm>
#include <cmath>

#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

using namespace speech;

namespace {

// Written when the fragments do not open their own root; checkPieces finds the end of this root
// tag by its text "synthesis'>", so the head of every piece must match it.
constexpr char16_t kRootOpen[] = u"<speak version='1.1' xmlns='http://www.w3.org/2001/10/synthesis'>";

// Widens each byte to one unit, which keeps its meaning only for ASCII input such as the digits of
// to_string.
std::u16string ascii(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::u16string decimal(std::int64_t v) { return ascii(std::to_string(v)); }

// The rate multiplier of a rate adjustment, with two decimals.
std::u16string rateText(std::int32_t r) {
  double m = r < 0 ? 1.0 / (1.0 - r / 10.0) : r / 10.0 + 1.0;
  long hundredths = std::lround(m * 100.0);
  std::u16string s = decimal(hundredths / 100) + u".";
  long frac = hundredths % 100;
  s += static_cast<char16_t>(u'0' + frac / 10);
  s += static_cast<char16_t>(u'0' + frac % 10);
  return s;
}

// Only positive values get an explicit "+", and negatives carry their "-" from decimal: 3 gives
// "+3%", -2 gives "-2%" and 0 gives "0%".
std::u16string pitchText(std::int32_t p) { return (p > 0 ? u"+" : u"") + decimal(p) + u"%"; }

// Vertical tab and form feed count as blanks here as well, both for spotting the caller's speak
// tag and for ending unquoted attribute values.
bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C;
}

// These ranges cover only single units, so a name starting with a surrogate pair is not accepted.
bool nameStart(char16_t c) {
  return c == u':' || (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

bool nameChar(char16_t c) {
  return nameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The length of a reference at the start of text that the generated
// document can read ("&amp;", "&#9;", "&#x9;"), 0 when there is none: the
// document declares no entities of its own, so only the five predefined
// names count, and a character reference must name a character XML allows.
std::size_t referenceLength(std::u16string_view t) {
  // The semicolon must come within the first 13 units. For example, "&#x41;" has its ';' at 5 and
  // returns 6, while "&#xD800;" names no allowed character and returns 0.
  std::size_t semi = t.find(u';');
  if (t.size() < 3 || t[0] != u'&' || semi == std::u16string_view::npos || semi > 12)
    return 0;
  std::u16string_view body = t.substr(1, semi - 1);
  for (std::u16string_view name : {u"amp", u"lt", u"gt", u"apos", u"quot"})
    if (body == name)
      return semi + 1;
  if (body.size() < 2 || body[0] != u'#')
    return 0;
  bool hex = body[1] == u'x';
  std::u16string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty())
    return 0;
  platform::DigitRun run = platform::read_digits(digits, hex ? 16 : 10);
  // Every unit after '#' or "#x" must be a digit, so "&#12a;" returns 0.
  if (run.count != digits.size())
    return 0;
  std::uint64_t c = run.capped;
  bool xmlChar = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                 (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  return xmlChar ? semi + 1 : 0;
}

const char16_t *entityOf(char16_t c) {
  switch (c) {
  case u'&':
    return u"&amp;";
  case u'<':
    return u"&lt;";
  case u'>':
    return u"&gt;";
  case u'\'':
    return u"&apos;";
  case u'"':
    return u"&quot;";
  default:
    return nullptr;
  }
}

// A part of speech of 0 or -1 counts as default here, but sameState tells the two apart.
bool isDefaultState(const SPVSTATE &s, bool spell) {
  return !spell && s.EmphAdj == 0 && s.Volume == 100 && s.RateAdj == 0 && s.PitchAdj.MiddleAdj == 0 &&
         (s.ePartOfSpeech == 0 || s.ePartOfSpeech == -1) && s.Context.pCategory == nullptr;
}

// Categories are compared by their text, not by pointer; a null category equals only another null.
bool sameState(const SPVSTATE &a, bool spellA, const SPVSTATE &b, bool spellB) {
  if (spellA != spellB || a.EmphAdj != b.EmphAdj || a.Volume != b.Volume || a.RateAdj != b.RateAdj ||
      a.PitchAdj.MiddleAdj != b.PitchAdj.MiddleAdj || a.ePartOfSpeech != b.ePartOfSpeech)
    return false;
  if ((a.Context.pCategory == nullptr) != (b.Context.pCategory == nullptr))
    return false;
  return a.Context.pCategory == nullptr ||
         std::u16string_view(a.Context.pCategory) == std::u16string_view(b.Context.pCategory);
}

// Characters XML does not allow become blanks, unpaired surrogates U+FFFD;
// the length stays, so the map stays valid.
void makeXmlSafe(std::u16string &text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) {
      text[i] = u' ';
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        ++i;
      else
        text[i] = 0xFFFD;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      text[i] = 0xFFFD;
    }
  }
}

} // namespace

// --- the map ----------------------------------------------------------------

const OffsetMapRecord *OffsetMap::find(std::uint64_t p) const {
  // A binary search for the first record whose output end lies beyond p; a p past the end of every
  // record gives the last record. With records [0,5) and [5,8), p = 5 gives the second one.
  if (records_.empty())
    return nullptr;
  std::size_t lo = 0;
  std::size_t hi = records_.size() - 1;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    const OffsetMapRecord &r = records_[mid];
    if (p < r.outputOffset + r.outputLength)
      hi = mid;
    else
      lo = mid + 1;
  }
  return &records_[lo];
}

// For a record whose lengths match, the offset is found in proportion; otherwise, as for an entity
// of 5 units standing for 1 source unit, every position in it maps to the record's source start.
std::uint64_t OffsetMap::sourceStart(std::uint64_t p) const {
  const OffsetMapRecord *r = find(p);
  if (r == nullptr)
    return 0;
  if (r->sourceLength == r->outputLength)
    return r->sourceOffset + (p - r->outputOffset);
  return r->sourceOffset;
}

// Unlike find, this picks the first record whose end is at or beyond p, so a p on a boundary
// belongs to the earlier record. A p inside or at the end of a record of unequal lengths gives the
// end of its source.
std::uint64_t OffsetMap::sourceEnd(std::uint64_t p) const {
  if (records_.empty())
    return 0;
  std::size_t lo = 0;
  std::size_t hi = records_.size() - 1;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    const OffsetMapRecord &r = records_[mid];
    if (r.outputOffset + r.outputLength < p)
      lo = mid + 1;
    else
      hi = mid;
  }
  const OffsetMapRecord &r = records_[lo];
  if (r.sourceLength == r.outputLength)
    return r.sourceOffset + (p - r.outputOffset);
  if (p == r.outputOffset)
    return r.sourceOffset;
  return r.sourceOffset + r.sourceLength;
}

// Markup records carry no source length; an empty map counts every position as markup.
bool OffsetMap::isMarkup(std::uint64_t p) const {
  const OffsetMapRecord *r = find(p);
  return r == nullptr || r->sourceLength == 0;
}

// Markup is anchored here so that zero-length records never move the source offsets backwards.
std::uint64_t OffsetMap::currentSourceEnd() const {
  if (records_.empty())
    return 0;
  return records_.back().sourceOffset + records_.back().sourceLength;
}

// --- escaping and tags ------------------------------------------------------

std::u16string escapeXml(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    const char16_t *e = entityOf(c);
    if (e != nullptr)
      out += e;
    else
      out += c;
  }
  return out;
}

// An '&' that starts a reference the document can read is kept, so "&amp;" stays as it is, while
// "a&b" becomes "a&amp;b"; quotes are always escaped, so the value fits between either quote.
std::u16string escapeAttributeText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'&' && referenceLength(text.substr(i)) > 0)
      out += c;
    else if (const char16_t *e = entityOf(c))
      out += e;
    else
      out += c;
  }
  return out;
}

// A failed parse returns a tag with an empty name. A "/>" sets closing on an opening tag, and a
// closing tag keeps no attributes, since every unit up to '>' is skipped.
PassThroughTag parsePassThroughTag(std::u16string_view t) {
  PassThroughTag tag;
  std::size_t n = t.size();
  if (n == 0 || t[0] != u'<')
    return tag;
  std::size_t i = 1;
  if (i < n && t[i] == u'/') {
    tag.closing = true;
    ++i;
  } else {
    tag.opening = true;
  }
  auto readName = [&](std::u16string &out) {
    if (i >= n || !nameStart(t[i]))
      return false;
    std::size_t s = i++;
    while (i < n && nameChar(t[i]))
      ++i;
    out.assign(t.substr(s, i - s));
    return true;
  };
  if (!readName(tag.name)) {
    return PassThroughTag{};
  }
  auto skipSpace = [&]() {
    while (i < n && (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\n' || t[i] == u'\r'))
      ++i;
  };
  while (i < n && t[i] != u'>') {
    char16_t c = t[i];
    if (c == u'/' && i + 1 < n && t[i + 1] == u'>') {
      tag.closing = true;
      break;
    }
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || !tag.opening) {
      ++i;
      continue;
    }
    std::u16string name;
    if (!readName(name)) {
      ++i; // a character that cannot start a name is skipped alone
      continue;
    }
    std::u16string value;
    skipSpace();
    if (i < n && t[i] == u'=') {
      ++i;
      skipSpace();
      if (i < n && (t[i] == u'\'' || t[i] == u'"')) {
        char16_t q = t[i++];
        std::size_t s = i;
        while (i < n && t[i] != q)
          ++i;
        // Quoted values are escaped like unquoted ones, so a value holding
        // the other quote or a '<' still gives a well-formed tag.
        value = escapeAttributeText(t.substr(s, i - s));
        if (i < n)
          ++i;
      } else {
        // An unquoted value ends at a blank, a '/' or a '>'.
        std::size_t s = i;
        while (i < n && !isSpace(t[i]) && t[i] != u'/' && t[i] != u'>')
          ++i;
        value = escapeAttributeText(t.substr(s, i - s));
      }
    }
    tag.attributes.emplace_back(std::move(name), std::move(value));
  }
  // Only the element name is lowercased; attribute names keep their case.
  for (char16_t &c : tag.name)
    c = platform::to_lower(c);
  return tag;
}

// There are three shapes: "</x>" for a closing tag, "<x a=\"v\">" for an opening one, and "<x/>"
// when it is both. Values are already escaped by the parser.
std::u16string serialiseTag(const PassThroughTag &tag) {
  std::u16string s = u"<";
  if (tag.closing && !tag.opening)
    s += u'/';
  s += tag.name;
  for (const auto &[name, value] : tag.attributes)
    s += u" " + name + u"=\"" + value + u"\"";
  if (tag.opening && tag.closing)
    s += u'/';
  s += u'>';
  return s;
}

// --- phones -----------------------------------------------------------------

namespace {

// The IPA of the US English phone ids 0-49.
constexpr const char16_t *kIpa[50] = {u"",
                                      u".",
                                      u"",
                                      u"",
                                      u"",
                                      u"\u2198",
                                      u"\u2197",
                                      u"",
                                      u"",
                                      u"",
                                      u"\u0251",
                                      u"\u00E6",
                                      u"\u028C",
                                      u"\u0254",
                                      u"a\u028A",
                                      u"\u0259",
                                      u"a\u0361\u026A",
                                      u"b",
                                      u"t\u0361\u0283",
                                      u"d",
                                      u"\u00F0",
                                      u"\u025B",
                                      u"\u025D",
                                      u"e\u0361\u026A",
                                      u"f",
                                      u"\u0261",
                                      u"h",
                                      u"\u026A",
                                      u"i",
                                      u"d\u0361\u0292",
                                      u"k",
                                      u"l",
                                      u"m",
                                      u"n",
                                      u"\u014B",
                                      u"o\u028A",
                                      u"\u0254\u026A",
                                      u"p",
                                      u"\u0279",
                                      u"s",
                                      u"\u0283",
                                      u"t",
                                      u"\u03B8",
                                      u"\u028A",
                                      u"u",
                                      u"v",
                                      u"w",
                                      u"j",
                                      u"z",
                                      u"\u0292"};

} // namespace

// Each run is phones followed by one separator: phones extend the last run until a separator
// closes it, and then a new run starts.
void SapiPhoneConverter::add(std::u16string_view text) {
  if (!runs_.empty() && runs_.back().following.empty())
    runs_.back().phones += text;
  else
    runs_.push_back({std::u16string(text), {}});
}

// A separator before any phone, or right after another separator, is dropped.
void SapiPhoneConverter::close(std::u16string_view text) {
  if (!runs_.empty() && runs_.back().following.empty())
    runs_.back().following = text;
}

// The ids end at a 0. For 0x409, when the next id is 8 or 9 its mark is added before the current
// phone and that next id is consumed. Ids outside 1-49, and for other languages every id but 1-4,
// are written as the character with that code.
void SapiPhoneConverter::convert(const SPPHONEID *ids) {
  if (ids == nullptr)
    return;
  for (std::size_t k = 0; ids[k] != 0; ++k) {
    SPPHONEID p = ids[k];
    if (langId_ == 0x409) {
      if (ids[k + 1] == 8 || ids[k + 1] == 9) {
        add(ids[k + 1] == 8 ? u"\u02C8" : u"\u02CC");
        ++k;
      }
      if (p >= 1 && p <= 49) {
        if (p == 2)
          close(u"! ");
        else if (p == 3)
          add(u" ");
        else if (p == 4 || p == 7)
          close(u", ");
        else
          add(kIpa[p]);
      } else {
        add(std::u16string(1, static_cast<char16_t>(p)));
      }
    } else if (p == 1) {
      close(u"! ");
    } else if (p == 2) {
      add(u" ");
    } else if (p == 3 || p == 4) {
      close(u", ");
    } else {
      add(std::u16string(1, static_cast<char16_t>(p)));
    }
  }
}

// --- the builder ------------------------------------------------------------

FragmentSsmlBuilder buildSsmlFromFragments(const SPVTEXTFRAG *first, std::uint32_t defaultLangId) {
  return FragmentSsmlBuilder(first, defaultLangId);
}

// An empty end cut has a null fragment, so the loop runs to the list's end.
FragmentSsmlBuilder::FragmentSsmlBuilder(const SPVTEXTFRAG *first, std::uint32_t defaultLangId)
    : FragmentSsmlBuilder(FragmentCut{first, 0}, FragmentCut{}, defaultLangId) {}

// The byte order mark and the declaration map to source 0 with no length. A first fragment such as
// "<speak>" or "<SPEAK x>" opens the root itself, while "<speaker>" does not, its seventh unit
// being 'e'.
FragmentSsmlBuilder::FragmentSsmlBuilder(FragmentCut from, FragmentCut to, std::uint32_t defaultLangId)
    : defaultLangId_(defaultLangId) {
  append(u"\uFEFF", 0, 0);
  append(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n", 0, 0);
  const SPVTEXTFRAG *first = from.fragment;
  bool speakTag = false;
  if (first != nullptr && from.offset == 0 && first->State.eAction == SPVA_ParseUnknownTag &&
      first->ulTextLen >= 7) {
    std::u16string_view head(first->pTextStart, 6);
    char16_t seventh = first->pTextStart[6];
    speakTag = platform::equal_nocase(head, u"<speak") && (seventh == u'>' || isSpace(seventh));
  }
  if (!speakTag) {
    appendMarkup(kRootOpen);
    open_.push_back(OpenElement{u"speak", {}, nullptr});
  }
  for (const SPVTEXTFRAG *f = first; f != nullptr; f = f->pNext) {
    // Offsets a to b select the fragment's part inside the cut; a fragment that lies wholly inside
    // is passed on as it is.
    std::uint32_t a = f == from.fragment ? from.offset : 0;
    std::uint32_t b = f == to.fragment ? to.offset : f->ulTextLen;
    if (a == 0 && b == f->ulTextLen) {
      appendFragment(*f);
    } else if (a < b) {
      // Cuts lie in spoken text only: the part is spoken as its fragment.
      SPVTEXTFRAG part = *f;
      part.pTextStart += a;
      part.ulTextLen = b - a;
      part.ulTextSrcOffset += a;
      part.pNext = nullptr;
      appendFragment(part);
    }
    if (f == to.fragment)
      break;
  }
  // Every element still open is closed, the root included, so unclosed tags in the source still
  // give a balanced document.
  while (!open_.empty())
    popElement();
  // Cleaning keeps the length, so the map stays valid; the NUL that follows has no map record.
  makeXmlSafe(text_);
  text_.push_back(u'\0');
}

void FragmentSsmlBuilder::appendFragment(const SPVTEXTFRAG &f) {
  // Any other action writes nothing.
  switch (f.State.eAction) {
  case SPVA_Speak:
    appendSpokenText(f, false);
    break;
  case SPVA_Silence:
    appendBreak(f);
    break;
  case SPVA_Pronounce:
    appendPhoneme(f);
    break;
  case SPVA_Bookmark:
    appendMark(f);
    break;
  case SPVA_SpellOut:
    appendSpokenText(f, true);
    break;
  case SPVA_ParseUnknownTag:
    appendPassThroughTag(f);
    break;
  default:
    break;
  }
}

// The document fragment's text is copied as one record mapped unit for unit, with no root of its
// own; a section fragment right after it gives the base URI.
FragmentSsmlBuilder FragmentSsmlBuilder::wholeDocument(const SPVTEXTFRAG *document) {
  FragmentSsmlBuilder b;
  b.append(u"\uFEFF", 0, 0);
  if (document != nullptr) {
    b.append(std::u16string_view(document->pTextStart, document->ulTextLen), document->ulTextSrcOffset,
             document->ulTextLen);
    const SPVTEXTFRAG *base = document->pNext;
    if (base != nullptr && base->State.eAction == SPVA_Section)
      b.baseUri_ = platform::utf16_to_utf8(std::u16string_view(base->pTextStart, base->ulTextLen));
  }
  // The reader would read a NUL as the end of the document.
  makeXmlSafe(b.text_);
  b.text_.push_back(u'\0');
  return b;
}

// Skipping empty text keeps every record's output length positive and the records back to back.
void FragmentSsmlBuilder::append(std::u16string_view text, std::uint64_t sourceOffset,
                                 std::uint64_t sourceLength) {
  if (text.empty())
    return;
  map_.add({text_.size(), text.size(), sourceOffset, sourceLength});
  text_ += text;
}

void FragmentSsmlBuilder::appendMarkup(std::u16string_view text) { append(text, map_.currentSourceEnd(), 0); }

// Text is split around each entity, and each entity maps to its one source unit. For example,
// "a&b" gives "a", "&amp;" and "b" at a, a+1 and a+2. A U+200B followed by ';' is left out, both
// units, with no record.
void FragmentSsmlBuilder::appendEscapedText(const char16_t *t, std::uint32_t n, std::uint64_t a) {
  std::uint32_t s = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char16_t *entity = entityOf(t[i]);
    bool zeroWidth = t[i] == 0x200B && i + 1 < n && t[i + 1] == u';';
    if (entity == nullptr && !zeroWidth)
      continue;
    if (s < i)
      append(std::u16string_view(t + s, i - s), a + s, i - s);
    if (entity != nullptr) {
      append(entity, a + i, 1);
    } else {
      ++i; // the ';' goes with it
    }
    s = i + 1;
  }
  if (s < n)
    append(std::u16string_view(t + s, n - s), a + s, n - s);
}

// Only the inner elements close after each fragment; prosody stays open, so a next fragment with
// the same prosody and no inner elements shares it.
void FragmentSsmlBuilder::appendSpokenText(const SPVTEXTFRAG &f, bool spell) {
  applyState(f.State, spell);
  appendEscapedText(f.pTextStart, f.ulTextLen, f.ulTextSrcOffset);
  // Nothing is open after a caller's root that closed itself ("<speak />"):
  // the text has no element to end.
  if (open_.empty())
    return;
  FragmentState &back = open_.back().state;
  if (back.active)
    closeElementText(back);
}

// Clearing these fields leaves only prosody in the stored state, which the next sameState check
// compares against.
void FragmentSsmlBuilder::closeElementText(FragmentState &s) {
  appendMarkup(s.elementClose);
  s.elementClose.clear();
  s.state.EmphAdj = 0;
  s.spell = false;
  s.state.ePartOfSpeech = SPPS_Unknown;
  s.state.Context.pCategory = nullptr;
}

// The reference is the default state at the root, or the enclosing pass-through element's state
// inside one; a state equal to it opens nothing.
void FragmentSsmlBuilder::applyState(const SPVSTATE &state, bool spell) {
  if (open_.empty()) // the caller closed the root it opened itself
    return;
  OpenElement &b = open_.back();
  if (b.state.active) {
    if (sameState(state, spell, b.state.state, b.state.spell))
      return;
    closeState(b.state);
  }
  if (b.parent == nullptr) {
    if (isDefaultState(state, spell))
      return;
  } else if (sameState(state, spell, b.parent->state, b.parent->spell)) {
    return;
  }
  openState(b.state, state, spell, b.parent);
}

// Prosody attributes appear only where they differ from an active parent. The nesting runs
// prosody, emphasis, say-as category, say-as characters, then w; the closes are prepended, so they
// end in reverse. For example, volume 50 with emphasis gives "<prosody volume='50'><emphasis>".
// When nothing differs in a written field, open stays empty, yet the state is still stored as
// active.
void FragmentSsmlBuilder::openState(FragmentState &s, const SPVSTATE &state, bool spell,
                                    const FragmentState *parent) {
  bool ref = parent != nullptr && parent->active;
  std::uint32_t refVolume = ref ? parent->state.Volume : 100;
  std::int32_t refRate = ref ? parent->state.RateAdj : 0;
  std::int32_t refPitch = ref ? parent->state.PitchAdj.MiddleAdj : 0;
  std::u16string open;
  std::u16string elementClose;
  std::u16string prosodyClose;
  if (state.Volume != refVolume || state.RateAdj != refRate || state.PitchAdj.MiddleAdj != refPitch) {
    open = u"<prosody";
    if (state.Volume != refVolume)
      open += u" volume='" + decimal(state.Volume) + u"'";
    if (state.RateAdj != refRate)
      open += u" rate='" + rateText(state.RateAdj) + u"'";
    if (state.PitchAdj.MiddleAdj != refPitch)
      open += u" pitch='" + pitchText(state.PitchAdj.MiddleAdj) + u"'";
    open += u">";
    prosodyClose = u"</prosody>";
  }
  if (state.EmphAdj != 0) {
    open += u"<emphasis>";
    elementClose = u"</emphasis>" + elementClose;
  }
  if (state.Context.pCategory != nullptr) {
    open += u"<say-as interpret-as='" + escapeAttributeText(state.Context.pCategory) + u"'>";
    elementClose = u"</say-as>" + elementClose;
  }
  if (spell) {
    open += u"<say-as interpret-as='characters'>";
    elementClose = u"</say-as>" + elementClose;
  }
  const char16_t *role = state.ePartOfSpeech == SPPS_Noun           ? u"tavro:NN"
                         : state.ePartOfSpeech == SPPS_Verb         ? u"tavro:VB"
                         : state.ePartOfSpeech == SPPS_Modifier     ? u"tavro:JJ"
                         : state.ePartOfSpeech == SPPS_Interjection ? u"tavro:UH"
                                                                    : nullptr;
  if (role != nullptr) {
    open += u"<w role='" + std::u16string(role) + u"'>";
    elementClose = u"</w>" + elementClose;
  }
  appendMarkup(open);
  s.state = state;
  s.spell = spell;
  s.prosodyClose = prosodyClose;
  s.elementClose = elementClose;
  s.active = true;
}

// The inner elements close before the prosody element that encloses them.
void FragmentSsmlBuilder::closeState(FragmentState &s) {
  if (!s.active)
    return;
  closeElementText(s);
  appendMarkup(s.prosodyClose);
  s = FragmentState{};
}

// The whole break element maps to the fragment's source span.
void FragmentSsmlBuilder::appendBreak(const SPVTEXTFRAG &f) {
  append(u"<break time='" + decimal(f.State.SilenceMSecs) + u"ms'/>", f.ulTextSrcOffset, f.ulTextLen);
}

// The mark's name maps character by character, and its opening and closing markup take no source
// length.
void FragmentSsmlBuilder::appendMark(const SPVTEXTFRAG &f) {
  append(u"<mark name='", f.ulTextSrcOffset, 0);
  appendEscapedText(f.pTextStart, f.ulTextLen, f.ulTextSrcOffset);
  append(u"'/>", std::uint64_t{f.ulTextSrcOffset} + f.ulTextLen, 0);
}

// A fragment without a language uses the builder's default; every run becomes one phoneme element
// plus its separator, all mapped to the fragment's span.
void FragmentSsmlBuilder::appendPhoneme(const SPVTEXTFRAG &f) {
  std::uint32_t langId = f.State.LangID != 0 ? f.State.LangID : defaultLangId_;
  std::u16string element;
  SapiPhoneConverter converter(langId);
  converter.convert(f.State.pPhoneIds);
  for (const PhoneRun &run : converter.runs())
    element +=
        u"<phoneme alphabet=\"ipa\" ph=\"" + escapeXml(run.phones) + u"\"/>" + escapeXml(run.following);
  append(element, f.ulTextSrcOffset, f.ulTextLen);
}

// Unparseable text is spoken as escaped text. An opening tag that does not close itself is pushed
// with the state its content is measured against: the current active state, or else the enclosing
// element's reference.
void FragmentSsmlBuilder::appendPassThroughTag(const SPVTEXTFRAG &f) {
  PassThroughTag tag = parsePassThroughTag(std::u16string_view(f.pTextStart, f.ulTextLen));
  if (tag.name.empty()) {
    appendSpokenText(f, false);
    return;
  }
  if (tag.opening) {
    append(serialiseTag(tag), f.ulTextSrcOffset, f.ulTextLen);
    if (!tag.closing) {
      FragmentState *parent = nullptr;
      if (!open_.empty())
        parent = open_.back().state.active ? &open_.back().state : open_.back().parent;
      open_.push_back(OpenElement{tag.name, {}, parent});
    }
    return;
  }
  closeMatchingElement(tag.name);
}

// The search runs from the innermost element and never reaches the outermost entry; k counts the
// elements down to and including the match. For example, with speak, p and s open, "</p>" gives k
// = 2 and pops s and p, while an unmatched close is ignored.
void FragmentSsmlBuilder::closeMatchingElement(std::u16string_view name) {
  std::size_t k = 0;
  bool found = false;
  for (auto it = open_.rbegin(); it != open_.rend() && std::next(it) != open_.rend(); ++it) {
    ++k;
    if (platform::equal_nocase(it->name, name)) {
      found = true;
      break;
    }
  }
  if (!found)
    return;
  while (k-- > 0)
    popElement();
}

// The element's text states close before its own end tag; an entry with an empty name writes no
// tag.
void FragmentSsmlBuilder::popElement() {
  OpenElement &e = open_.back();
  closeState(e.state);
  if (!e.name.empty())
    appendMarkup(u"</" + e.name + u">");
  open_.pop_back();
}

// --- pieces -----------------------------------------------------------------

namespace {

// The blanks every voice reads as whitespace.
bool isCutBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Text whose generated document stays as it is around a cut: spoken, in
// the default state (no element is open there but the root).
bool cuttable(const SPVTEXTFRAG &f) {
  // Only spoken text in the default state is cut, so no element but the root is open on either
  // side of a cut.
  return f.State.eAction == SPVA_Speak && isDefaultState(f.State, false) && f.pTextStart != nullptr;
}

// A word starts at i after a blank, and a word of the fragment comes
// before that blank.
bool isCut(const SPVTEXTFRAG &f, std::uint32_t i) {
  // For "ab cd", i = 3 is a cut: 'c' follows a blank and 'b' comes before it. For "  cd", i = 2 is
  // not, as only blanks come before it.
  if (i < 2 || i >= f.ulTextLen || isCutBlank(f.pTextStart[i]) || !isCutBlank(f.pTextStart[i - 1]))
    return false;
  for (std::uint32_t k = i - 1; k-- > 0;)
    if (!isCutBlank(f.pTextStart[k]))
      return true;
  return false;
}

} // namespace

// A pass-through tag could leave an element open across a cut, so any unknown tag forbids cutting.
bool fragmentsCanBeCut(const SPVTEXTFRAG *first) {
  for (const SPVTEXTFRAG *f = first; f != nullptr; f = f->pNext)
    if (f->State.eAction == SPVA_ParseUnknownTag)
      return false;
  return true;
}

// This finds the first cut at or after source, skipping fragments that cannot be cut, and in the
// starting fragment strictly after from.offset. For "one two three" at source 0 with source = 5,
// positions 5 to 7 fail and {f, 8} is returned; with no cut, an empty cut means the piece runs to
// the end.
FragmentCut pieceCutAfter(FragmentCut from, std::uint64_t source) {
  for (const SPVTEXTFRAG *f = from.fragment; f != nullptr; f = f->pNext) {
    if (!cuttable(*f))
      continue;
    std::uint64_t base = f->ulTextSrcOffset;
    std::uint32_t i =
        source > base ? static_cast<std::uint32_t>(std::min<std::uint64_t>(source - base, f->ulTextLen)) : 0;
    if (f == from.fragment)
      i = std::max(i, from.offset + 1);
    for (; i < f->ulTextLen; ++i)
      if (isCut(*f, i))
        return {f, i};
  }
  return {};
}

// This walks back from source to the start of its word, which must be a cut at or after from. For
// "one two three", source 10 walks back to 8 and gives {f, 8}.
bool pieceCutBefore(FragmentCut from, std::uint64_t source, FragmentCut &cut) {
  for (const SPVTEXTFRAG *f = from.fragment; f != nullptr; f = f->pNext) {
    std::uint64_t base = f->ulTextSrcOffset;
    if (source < base || source >= base + f->ulTextLen)
      continue;
    if (!cuttable(*f))
      return false;
    auto i = static_cast<std::uint32_t>(source - base);
    while (i > 0 && !isCutBlank(f->pTextStart[i - 1]))
      --i;
    if (!isCut(*f, i) || (f == from.fragment && i < from.offset))
      return false;
    cut = {f, i};
    return true;
  }
  return false;
}

// to.fragment must not be null. Trailing blanks, then the word before them, are stepped over: for
// "one two three" with offset 8, i goes 8 → 7 → 4, giving the source offset of "two".
std::uint64_t lastWordBefore(FragmentCut to) {
  const SPVTEXTFRAG &f = *to.fragment;
  std::uint32_t i = to.offset;
  while (i > 0 && isCutBlank(f.pTextStart[i - 1]))
    --i;
  while (i > 0 && !isCutBlank(f.pTextStart[i - 1]))
    --i;
  return std::uint64_t{f.ulTextSrcOffset} + i;
}
