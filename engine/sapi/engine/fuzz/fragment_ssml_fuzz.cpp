// Fragments to SSML: any fragment list gives a map that covers the
// document exactly; a list of spoken, spelled and bookmark fragments always
// gives a document Expat accepts; and markup whose elements are known, with
// attribute values of any characters, gives a document of exactly those
// elements, as the host cuts it. A list that can be cut gives pieces whose
// documents, between their roots, join into the whole document.
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fragment_ssml.h"
#include "tavro/speech/host.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

void checkMap(const FragmentSsmlBuilder &b) {
  std::uint64_t at = 0;
  for (const OffsetMapRecord &r : b.map().records()) {
    check(r.outputOffset == at && r.outputLength > 0);
    at += r.outputLength;
  }
  check(at + 1 == b.text().size() && b.text().back() == u'\0');
}

// Parses the document (without its final NUL); false when Expat refuses
// it. The names of its elements, in document order, go to elements.
bool wellFormed(const std::u16string &doc, std::vector<std::string> *elements = nullptr) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < doc.size(); ++i) {
    bytes.push_back(static_cast<char>(doc[i] & 0xFF));
    bytes.push_back(static_cast<char>(doc[i] >> 8));
  }
  XML_Parser p = XML_ParserCreate(nullptr);
  std::vector<std::string> names;
  XML_SetUserData(p, &names);
  XML_SetStartElementHandler(p, [](void *names, const XML_Char *name, const XML_Char **) {
    static_cast<std::vector<std::string> *>(names)->push_back(name);
  });
  bool ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (elements != nullptr)
    *elements = std::move(names);
  return ok;
}

// Markup written from the units: text without markup, elements the markup
// does not know (passed on as they are, their attribute values any units
// but their own quote), bookmarks and silences. The elements the engine
// must write for it go to expected, the root first.
std::u16string markupOf(std::u16string_view units, std::vector<std::string> &expected) {
  static const char *const kNames[] = {"foo", "p", "s", "sub", "mark", "w", "say-as", "x:y"};
  std::u16string out;
  std::vector<std::string> open;
  expected = {"speak"};
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    std::u16string_view run = units.substr(at, std::min(n, units.size() - at));
    at += run.size();
    return run;
  };
  auto value = [&](std::size_t n, char16_t quote) {
    std::u16string v(take(n));
    for (char16_t &c : v)
      if (c == quote)
        c = u'.';
    return quote + v + quote;
  };
  while (at < units.size()) {
    char16_t c = units[at++];
    char16_t quote = (c & 0x100) != 0 ? u'\'' : u'"';
    switch (c & 7) {
    case 2: {
      std::string name = kNames[(c >> 3) & 7];
      out += u"<" + std::u16string(name.begin(), name.end());
      for (unsigned a = 0; a < ((c >> 6) & 3u); ++a)
        out +=
            u" a" + std::u16string(1, static_cast<char16_t>(u'0' + a)) + u"=" + value((c >> 10) & 7, quote);
      bool empty = (c & 0x2000) != 0;
      out += empty ? u"/>" : u">";
      expected.push_back(name);
      if (!empty)
        open.push_back(name);
      break;
    }
    case 3:
      if (!open.empty()) {
        out += u"</" + std::u16string(open.back().begin(), open.back().end()) + u">";
        open.pop_back();
      }
      break;
    case 4:
      out += u"<bookmark mark=" + value((c >> 3) & 7, quote) + u"/>";
      expected.push_back("mark");
      break;
    case 5:
      out += u"<silence msec='" + std::u16string(1, static_cast<char16_t>(u'0' + ((c >> 3) & 7))) + u"'/>";
      expected.push_back("break");
      break;
    default:
      for (char16_t t : take((c >> 3) & 15))
        out += t == u'<' || t == u'&' ? u' ' : t;
      break;
    }
  }
  while (!open.empty()) {
    out += u"</" + std::u16string(open.back().begin(), open.back().end()) + u">";
    open.pop_back();
  }
  return out;
}

// Cuts the list every step characters (where it can be cut) and checks the
// pieces' documents: maps that cover them and bodies that join into the
// whole document's. A list made here (offsets in a row, no fragment over
// another) also gives well-formed pieces whose cuts are found again from
// their offsets.
void checkPieces(const speech::SPVTEXTFRAG *first, const FragmentSsmlBuilder &whole, std::uint64_t step,
                 bool madeHere) {
  if (!fragmentsCanBeCut(first))
    return;
  const std::u16string &all = whole.text();
  constexpr std::u16string_view kRootEnd = u"synthesis'>";
  constexpr std::u16string_view kClose = u"</speak>";
  std::size_t headEnd = all.find(kRootEnd);
  check(headEnd != std::u16string::npos);
  std::u16string_view head = std::u16string_view(all).substr(0, headEnd + kRootEnd.size());
  auto body = [&](const std::u16string &doc) {
    check(doc.size() >= head.size() + kClose.size() + 1 && doc.compare(0, head.size(), head) == 0 &&
          doc.compare(doc.size() - 1 - kClose.size(), kClose.size(), kClose) == 0);
    return doc.substr(head.size(), doc.size() - 1 - kClose.size() - head.size());
  };
  std::u16string joined;
  FragmentCut from{first, 0};
  for (int pieces = 0; pieces < 10000; ++pieces) {
    FragmentCut to = pieceCutAfter(from, from.source(0) + step);
    FragmentSsmlBuilder piece(from, to, 0x409);
    checkMap(piece);
    if (madeHere)
      check(wellFormed(piece.text()));
    joined += body(piece.text());
    if (to.fragment == nullptr)
      break;
    FragmentCut again;
    check(!madeHere || (pieceCutBefore(from, to.source(0), again) && again == to));
    from = to;
  }
  check(joined == body(all));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1)
    return 0;
  std::u16string text;
  for (std::size_t i = 1; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  if (data[0] & 1) {
    // The text as the host cuts it: any tags, any references.
    speech::FragmentList l = speech::cutTags(text);
    if (l.size() == 0)
      return 0;
    FragmentSsmlBuilder b(l.first(), 0x409);
    checkMap(b);
    checkPieces(l.first(), b, 1 + (data[0] >> 3), false);
    return 0;
  }
  if (data[0] & 2) {
    // Markup of known elements: no value can be read as markup of its own.
    std::vector<std::string> expected;
    speech::FragmentList l = speech::cutTags(markupOf(text, expected));
    if (l.size() == 0)
      return 0;
    FragmentSsmlBuilder b(l.first(), 0x409);
    checkMap(b);
    std::vector<std::string> elements;
    check(wellFormed(b.text(), &elements));
    check(elements == expected);
    return 0;
  }
  // Fragments of spoken, spelled and bookmark text with states from the
  // text's units.
  speech::FragmentList l;
  std::size_t at = 0;
  std::uint32_t offset = 0;
  static const char16_t *const kCategories[] = {nullptr, u"date_mdy", u"a'b<c&"};
  while (at < text.size()) {
    char16_t c = text[at++];
    std::size_t n = std::min<std::size_t>(c >> 12, text.size() - at);
    speech::SPVSTATE s = speech::defaultState();
    static const speech::SPVACTIONS kActions[] = {speech::SPVA_Speak, speech::SPVA_SpellOut,
                                                  speech::SPVA_Bookmark};
    s.eAction = kActions[(c & 3) % 3];
    s.Volume = (c & 4) ? 50 : 100;
    s.RateAdj = (c & 8) ? -5 : 0;
    s.PitchAdj.MiddleAdj = (c & 16) ? 3 : 0;
    s.EmphAdj = (c & 32) ? 1 : 0;
    s.ePartOfSpeech = (c & 64)    ? speech::SPPS_Noun
                      : (c & 128) ? speech::SPPS_NotOverriden
                                  : speech::SPPS_Unknown;
    s.Context.pCategory = kCategories[(c >> 8) % 3];
    l.add(s, std::u16string_view(text).substr(at, n), offset);
    offset += static_cast<std::uint32_t>(n);
    at += n;
  }
  if (l.size() == 0)
    return 0;
  FragmentSsmlBuilder b(l.first(), 0x409);
  checkMap(b);
  check(wellFormed(b.text()));
  checkPieces(l.first(), b, 1 + (data[0] >> 3), true);
  return 0;
}
