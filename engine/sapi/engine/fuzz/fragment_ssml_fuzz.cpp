// Fragments to SSML: any fragment list gives a map that covers the
// document exactly; a list of spoken, spelled and bookmark fragments always
// gives a document Expat accepts.
#include <expat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

bool wellFormed(const std::u16string &doc) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < doc.size(); ++i) {
    bytes.push_back(static_cast<char>(doc[i] & 0xFF));
    bytes.push_back(static_cast<char>(doc[i] >> 8));
  }
  XML_Parser p = XML_ParserCreate(nullptr);
  bool ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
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
    static const speech::SPVACTIONS kActions[] = {speech::SPVA_Speak, speech::SPVA_SpellOut, speech::SPVA_Bookmark};
    s.eAction = kActions[(c & 3) % 3];
    s.Volume = (c & 4) ? 50 : 100;
    s.RateAdj = (c & 8) ? -5 : 0;
    s.PitchAdj.MiddleAdj = (c & 16) ? 3 : 0;
    s.EmphAdj = (c & 32) ? 1 : 0;
    s.ePartOfSpeech = (c & 64) ? speech::SPPS_Noun : (c & 128) ? speech::SPPS_NotOverriden : speech::SPPS_Unknown;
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
  return 0;
}
