// The universal phone set's map: its shape and the figures the converter's
// token is known to carry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tavro/platform/com.h"
#include "tavro/platform/phone_converter.h"

namespace {

std::vector<std::u16string> words(std::u16string_view text) {
  std::vector<std::u16string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t blank = text.find(u' ', start);
    if (blank == std::u16string_view::npos)
      blank = text.size();
    out.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

TEST(PhoneConverter, MapFigures) {
  std::u16string_view map = platform::kUniversalPhoneMap;
  EXPECT_EQ(map.size(), 1881u);
  EXPECT_TRUE(map.starts_with(u"I 0069 Y 0079 IX 0268 "));
  EXPECT_TRUE(map.ends_with(u" ERR 025D AXR 025A ZHJ 0293"));
  // Two blanks stand at one place only.
  std::size_t twice = map.find(u"  ");
  ASSERT_NE(twice, std::u16string_view::npos);
  EXPECT_EQ(map.find(u"  ", twice + 1), std::u16string_view::npos);

  std::u16string single(map);
  single.erase(twice, 1);
  std::vector<std::u16string> parts = words(single);
  ASSERT_EQ(parts.size(), 2u * 207);
  std::set<std::u16string> symbols;
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    const std::u16string &symbol = parts[i];
    const std::u16string &ipa = parts[i + 1];
    EXPECT_TRUE(symbols.insert(symbol).second) << "symbol given twice at pair " << i / 2;
    EXPECT_FALSE(symbol.empty());
    ASSERT_TRUE(!ipa.empty() && ipa.size() % 4 == 0) << "pair " << i / 2;
    for (char16_t c : ipa)
      EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << "pair " << i / 2;
  }
}

TEST(PhoneConverter, ClassIdIsARegistryGuid) {
  platform::GUID g{};
  EXPECT_TRUE(platform::guid_from_string(platform::kUniversalPhoneConverterClsid, g));
}

} // namespace
