// The universal phone set's map: its shape, the rows and the order the
// converter's token is known to carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tavro/platform/com.h"
#include "tavro/platform/phone_converter.h"
#include "tavro/platform/text.h"

namespace {

struct Pair {
  std::u16string symbol;
  std::u16string ipa;
};

// The map's pairs in order, the number of places where two blanks stand,
// and the index of the pair the last of them precedes.
struct Parsed {
  std::vector<Pair> pairs;
  int doubleBlanks = 0;
  std::size_t afterDoubleBlank = 0;
};

Parsed parse(std::u16string_view map) {
  Parsed out;
  std::vector<std::u16string> words;
  std::size_t start = 0;
  while (start <= map.size()) {
    std::size_t blank = map.find(u' ', start);
    if (blank == std::u16string_view::npos)
      blank = map.size();
    words.emplace_back(map.substr(start, blank - start));
    start = blank + 1;
    if (start < map.size() && map[start] == u' ') {
      ++out.doubleBlanks;
      out.afterDoubleBlank = words.size() % 2 == 0 ? words.size() / 2 : SIZE_MAX;
      ++start;
    }
  }
  for (std::size_t i = 0; i < words.size(); i += 2)
    out.pairs.push_back({words[i], i + 1 < words.size() ? words[i + 1] : u""});
  return out;
}

TEST(PhoneConverter, MapShape) {
  std::u16string_view map = platform::kUniversalPhoneMap;
  ASSERT_FALSE(map.empty());
  EXPECT_NE(map.front(), u' ');
  EXPECT_NE(map.back(), u' ');
  // The map as this tree carries it: the published table has 207 pairs in
  // 1,881 characters; the pairs not known here are left out or kept as
  // they were.
  EXPECT_EQ(map.size(), 2000u);
  Parsed parsed = parse(map);
  ASSERT_EQ(parsed.pairs.size(), 215u);

  std::map<std::u16string, std::size_t> seen;
  for (std::size_t i = 0; i < parsed.pairs.size(); ++i) {
    const Pair &pair = parsed.pairs[i];
    EXPECT_FALSE(pair.symbol.empty()) << "pair " << i;
    EXPECT_TRUE(seen.emplace(pair.symbol, i).second)
        << "symbol " << platform::utf16_to_utf8(pair.symbol) << " given twice";
    ASSERT_TRUE(!pair.ipa.empty() && pair.ipa.size() % 4 == 0) << "pair " << i;
    for (char16_t c : pair.ipa)
      EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << "pair " << i;
  }
}

TEST(PhoneConverter, MapOrder) {
  Parsed parsed = parse(platform::kUniversalPhoneMap);
  ASSERT_FALSE(parsed.pairs.empty());
  EXPECT_EQ(parsed.pairs.front().symbol, u"I");
  EXPECT_EQ(parsed.pairs.back().symbol, u"ZHJ");
  EXPECT_EQ(parsed.pairs.back().ipa, u"0293");
  // Two blanks stand at one place only, between two pairs: before NCK3.
  ASSERT_EQ(parsed.doubleBlanks, 1);
  ASSERT_LT(parsed.afterDoubleBlank, parsed.pairs.size());
  EXPECT_EQ(parsed.pairs[parsed.afterDoubleBlank].symbol, u"NCK3");
  EXPECT_NE(std::u16string_view(platform::kUniversalPhoneMap).find(u" CLL 01C1  NCK3 0297 "),
            std::u16string_view::npos);
}

// Rows the converter's token is known to carry. The first rows are the
// telling ones (several code points, a combining tilde, the stress mark,
// the boundary bar, a tone mark, the last pair); the rest are the
// documented pairs of the set.
TEST(PhoneConverter, MapCarriesTheKnownRows) {
  const std::vector<std::pair<std::u16string, std::u16string>> rows = {
      {u"I", u"0069"},           {u"AX", u"0259"},          {u"EI", u"006503610069"},
      {u"EN", u"00650303"},      {u"S1", u"02C8"},          {u"_|", u"007C"},
      {u"T5", u"030B"},          {u"ZHJ", u"0293"},         {u"NCK3", u"0297"},
      {u"Y", u"0079"},           {u"IX", u"0268"},          {u"YX", u"0289"},
      {u"UU", u"026F"},          {u"U", u"0075"},           {u"IH", u"026A"},
      {u"YH", u"028F"},          {u"UH", u"028A"},          {u"E", u"0065"},
      {u"EU", u"00F8"},          {u"EX", u"0258"},          {u"OX", u"0275"},
      {u"OU", u"0264"},          {u"O", u"006F"},           {u"EH", u"025B"},
      {u"OE", u"0153"},          {u"ER", u"025C"},          {u"UR", u"025E"},
      {u"AH", u"028C"},          {u"AO", u"0254"},          {u"AE", u"00E6"},
      {u"AEX", u"0250"},         {u"A", u"0061"},           {u"AOE", u"0276"},
      {u"AA", u"0251"},          {u"Q", u"0252"},           {u"EHX", u"025B03610259"},
      {u"UWX", u"007503610259"}, {u"OWX", u"006F03610259"}, {u"AOX", u"025403610259"},
      {u"AN", u"00610303"},      {u"ON", u"006F0303"},      {u"OEN", u"01530303"},
      {u"P", u"0070"},           {u"B", u"0062"},           {u"M", u"006D"},
      {u"BB", u"0299"},          {u"PH", u"0278"},          {u"BH", u"03B2"},
      {u"MF", u"0271"},          {u"F", u"0066"},           {u"V", u"0076"},
      {u"VA", u"028B"},          {u"TH", u"03B8"},          {u"DH", u"00F0"},
      {u"T", u"0074"},           {u"D", u"0064"},           {u"N", u"006E"},
      {u"RR", u"0072"},          {u"DX", u"027E"},          {u"S", u"0073"},
      {u"Z", u"007A"},           {u"LSH", u"026C"},         {u"DR", u"0256"},
      {u"NR", u"0273"},          {u"DXR", u"027D"},         {u"SR", u"0282"},
      {u"ZR", u"0290"},          {u"R", u"027B"},           {u"LR", u"026D"},
      {u"CT", u"0063"},          {u"JD", u"025F"},          {u"NJ", u"0272"},
      {u"C", u"00E7"},           {u"CJ", u"029D"},          {u"J", u"006A"},
      {u"LJ", u"028E"},          {u"W", u"0077"},           {u"K", u"006B"},
      {u"G", u"0067"},           {u"NG", u"014B"},          {u"X", u"0078"},
      {u"GH", u"0263"},          {u"GA", u"0270"},          {u"GL", u"029F"},
      {u"QT", u"0071"},          {u"QD", u"0262"},          {u"QN", u"0274"},
      {u"QH", u"03C7"},          {u"RH", u"0281"},          {u"WH", u"028D"},
      {u"ESH", u"029C"},         {u"EZH", u"02A2"},         {u"ET", u"02A1"},
      {u"SC", u"0255"},          {u"ZC", u"0291"},          {u"PF", u"007003610066"},
  };
  std::map<std::u16string, std::u16string> map;
  for (const Pair &pair : parse(platform::kUniversalPhoneMap).pairs)
    map.emplace(pair.symbol, pair.ipa);
  ASSERT_FALSE(map.empty());
  for (const auto &[symbol, ipa] : rows) {
    auto found = map.find(symbol);
    ASSERT_NE(found, map.end()) << platform::utf16_to_utf8(symbol) << " missing";
    EXPECT_EQ(found->second, ipa) << platform::utf16_to_utf8(symbol);
  }
  // A code point sequence belongs to one symbol: the documented phones are
  // not also kept under an older name.
  std::map<std::u16string, int> uses;
  for (const auto &[symbol, ipa] : map)
    ++uses[ipa];
  for (const auto &[symbol, ipa] : rows)
    EXPECT_EQ(uses[ipa], 1) << platform::utf16_to_utf8(ipa) << " under several symbols";
}

TEST(PhoneConverter, ClassIdIsARegistryGuid) {
  platform::GUID g{};
  EXPECT_TRUE(platform::guid_from_string(platform::kUniversalPhoneConverterClsid, g));
}

} // namespace
