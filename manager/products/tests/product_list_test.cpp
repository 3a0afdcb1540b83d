// A profile's products from the catalogue and the registry, and the content
// merged into them.
#include <gtest/gtest.h>

#include <sstream>

#include "products_registry.h"
#include "reply_text.h"
#include "tavro/app/environment.h"
#include "tavro/products/catalog.h"
#include "tavro/products/message_registry.h"
#include "tavro/products/product_list.h"
#include "test_services.h"

namespace {

using namespace replytest;
using productstest::TestServices;

// One product as "code index kind language state name version new shop
// test".
std::string describe(const TavroProduct &p) {
  // Fields are joined by single spaces and the name is quoted, so an empty language or link shows
  // as a doubled space in the expected rows. The version is always printed with four parts, so
  // "1.2" reads 1.2.0.0.
  std::ostringstream s;
  s << u8(p.getUpdateCode()) << " " << p.getCatalogIndex() << " " << p.getKind() << " "
    << u8(p.getLanguageCode()) << " " << p.getState() << " '" << u8(p.getDisplayName()) << "' "
    << u8(p.getVersion().toString(4)) << " " << p.isNew() << " " << u8(p.getShopUrl()) << " "
    << u8(p.getTestUrl());
  return s.str();
}

// Each product is written as code/state in list order, separated by spaces, so a whole list can be
// compared as one string; an empty list gives an empty string.
std::string codes(const ProductList::Products &products) {
  std::string out;
  for (const TavroProduct *p : products)
    out += (out.empty() ? "" : " ") + u8(p->getUpdateCode()) + "/" + std::to_string(p->getState());
  return out;
}

// The sample is parsed from tests/data and then passed through the reader registered for
// ServiceContent2, which builds the content the list applies.
ServiceContent2Ptr sampleContent(const std::string &name) {
  return MessageReaderRegistry<ServiceContent2>::read(parseSample(name));
}

class ProductListTest : public productstest::ProductsRegistryTest {
protected:
  // The base SetUp runs first so that TAVRO_REGISTRY_DIR points at this test's fresh registry. The
  // two profiles registered here give the default list (empty vendor and integration) and the
  // Acme/Demo list each a language number, which the content-name tests rely on.
  void SetUp() override {
    ProductsRegistryTest::SetUp();
    services.addProfile(u"", u"", 1045);
    services.addProfile(u"Acme", u"Demo", 1033);
  }

  LocaleTable locales;
  TestServices services;
};

TEST_F(ProductListTest, NothingInstalled) {
  ProductList list(u"", u"");
  EXPECT_TRUE(list.getProducts().empty());
  // One product per row a product is built from: every row but the
  // fourth, in index order, none installed.
  ASSERT_EQ(list.getContentProducts().size(), static_cast<std::size_t>(kCatalogSize - 1));
  // Position i holds catalogue index i below 4 and i + 1 from 4 on, because row 4 builds no
  // product; for example, position 4 holds index 5.
  for (std::size_t i = 0; i < list.getContentProducts().size(); ++i) {
    const TavroProduct *p = list.getContentProducts()[i];
    EXPECT_EQ(p->getCatalogIndex(), static_cast<std::int32_t>(i < 4 ? i : i + 1));
    EXPECT_EQ(p->getState(), kProductNotInstalled) << i;
  }
  // State 9 is the kProductNotInstalled value checked in the loop above.
  EXPECT_EQ(describe(*list.getContentProducts()[0]), "TAVRO_CENTER 0 1  9 'TAVRO Pilothub' 1.0.25.0 0  ")
      << "the program's own version until the registry has one";
  EXPECT_EQ(describe(*list.getContentProducts()[1]), "TAVRO_READER 1 1  9 'TAVRO Reader' 0.0.0.0 0  ");
  EXPECT_EQ(describe(*list.findContentProductByIndex(5)),
            "VOICE_BRENA2 5 2 US 9 'TAVRO 2 Brena' 0.0.0.0 0  ");
  EXPECT_EQ(describe(*list.findContentProductByIndex(36)), "VOICE_BRENA 36 2 US 9 'TAVRO Brena' 0.0.0.0 0  ");
  // Row 4 is the row without a product, so the lookup gives null.
  EXPECT_EQ(list.findContentProductByIndex(4), nullptr);
  EXPECT_FALSE(list.refresh()) << "nothing installed, nothing changed";
}

TEST_F(ProductListTest, InstalledStates) {
  import("[HKLM\\Software\\Tavro\\TAVRO Pilothub]\n\"Version\"=\"1.0.26\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\marek22]\n"
         "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\ewa22]\n\"Version\"=\"1.x\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO Voice\\oliver22]\n\"Version\"=\"1.2\"\n");
  ProductList list(u"", u"");
  // A key without "Version" is listed, not installed; a bad "Version"
  // leaves the product out of both lists.
  EXPECT_EQ(codes(list.getProducts()), "TAVRO_CENTER/10 VOICE_BRENA2/10 VOICE_MAREK2/9 VOICE_OLIVER/10");
  EXPECT_EQ(list.findContentProduct(u"VOICE_EWA2"), nullptr);
  // Two rows are missing from the content list: row 4, and ewa22, whose "1.x" version drops
  // VOICE_EWA2.
  EXPECT_EQ(list.getContentProducts().size(), static_cast<std::size_t>(kCatalogSize - 2));
  // The registry's 1.0.26 replaces the program's own version seen in NothingInstalled, padded to
  // four parts.
  EXPECT_EQ(describe(*list.getByCatalogIndex(0)), "TAVRO_CENTER 0 1  10 'TAVRO Pilothub' 1.0.26.0 0  ");
  EXPECT_EQ(describe(*list.findByUpdateCode(u"VOICE_OLIVER")),
            "VOICE_OLIVER 39 2 UK 10 'TAVRO Oliver' 1.2.0.0 0  ");
  EXPECT_EQ(list.findByUpdateCode(u"voice_oliver"), nullptr) << "codes compare exactly";
  EXPECT_EQ(list.getByCatalogIndex(1), nullptr) << "not among the installed";
  // An installed product is one object in both lists, so a change made through one is seen through
  // the other.
  EXPECT_EQ(list.getByCatalogIndex(5), list.findContentProductByIndex(5)) << "one product in both lists";
}

// The value is read into ten bytes and ends at its terminator or its size.
TEST_F(ProductListTest, VersionValueSizes) {
  struct Case {
    const char *why;
    const char *value;
    const char *expected; // state and version, or "missing"
  } cases[] = {
      {"nine characters and the terminator fill the buffer", "\"1.2.3.456\"", "10 1.2.3.456"},
      {"ten characters do not fit", "\"1.2.3.4567\"", "9 0.0.0.0"},
      {"ten bytes without a terminator are more than nine characters", "hex:31,2e,32,2e,33,2e,34,35,36,37",
       "9 0.0.0.0"},
      {"bytes without a terminator end at their size", "hex:31,2e,36", "10 1.6.0.0"},
      {"bytes after a terminator are not read", "hex:31,2e,36,00,39,39", "10 1.6.0.0"},
      {"a number's bytes are no version", "dword:00000001", "missing"},
  };
  // Each case points the registry at its own subdirectory, named after the case's position, so an
  // earlier case's value cannot carry over; the list is built anew every time.
  for (const Case &c : cases) {
    ::setenv("TAVRO_REGISTRY_DIR", (registryDir().path() / std::to_string(&c - cases)).c_str(), 1);
    import(std::string("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=") + c.value + "\n");
    ProductList list(u"", u"");
    // Catalogue index 5 is VOICE_BRENA2, whose key is brena22.
    const TavroProduct *p = list.getByCatalogIndex(5);
    // A string that is too long still lists the product, as not installed with a zero version,
    // whereas a number value removes it from both lists and gives "missing".
    EXPECT_EQ(p != nullptr ? std::to_string(p->getState()) + " " + u8(p->getVersion().toString(4))
                           : "missing",
              c.expected)
        << c.why;
    EXPECT_EQ(list.findContentProductByIndex(5), p) << c.why;
  }
}

TEST_F(ProductListTest, QuickRefreshKeepsTheProducts) {
  import("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n");
  ProductList list(u"", u"");
  // The raw pointer is kept to check below that a new version updates this same object rather than
  // a replacement.
  TavroProduct *brena = list.getByCatalogIndex(5);
  ASSERT_NE(brena, nullptr);
  // An unchanged registry makes refresh return false.
  EXPECT_FALSE(list.refresh());

  import("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.40\"\n");
  EXPECT_TRUE(list.refresh());
  EXPECT_EQ(list.getByCatalogIndex(5), brena) << "the same product, updated";
  EXPECT_EQ(brena->getVersion().toString(4), u"1.6.40.0");
  EXPECT_FALSE(list.refresh());

  // A bad value on the quick path: everything is built anew without it.
  import("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"x\"\n");
  // The bad version forces a full rebuild that leaves brena out, so both lists lose it and the old
  // pointer is not used again.
  EXPECT_TRUE(list.refresh());
  EXPECT_TRUE(list.getProducts().empty());
  EXPECT_EQ(list.findContentProductByIndex(5), nullptr);
}

TEST_F(ProductListTest, AnotherInstalledProductRebuildsTheList) {
  import("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n");
  ProductList list(u"", u"");
  import("[HKLM\\Software\\Tavro\\TAVRO Reader]\n\"Version\"=\"2.0\"\n");
  // A product installed since the last build is not updated in place; refresh rebuilds the list
  // instead.
  EXPECT_TRUE(list.refresh());
  EXPECT_EQ(codes(list.getProducts()), "TAVRO_READER/10 VOICE_BRENA2/10");
  // After a rebuild the pool holds only the new build's products, one for each catalogue row that
  // builds one.
  EXPECT_EQ(list.poolSize(), static_cast<std::size_t>(kCatalogSize - 1)) << "the old products are gone";
}

// Two applications share the code TAVRO_PLAYER; each keeps its own state.
TEST_F(ProductListTest, RowsSharingACodeKeepTheirOwnStates) {
  import("[HKLM\\Software\\Tavro\\TAVRO Lectino]\n\"Version\"=\"1.0\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO Player]\n\"Version\"=\"2.0\"\n");
  ProductList list(u"", u"");
  // Rows 2 (the Lectino key) and 3 (the Player key) share a code. Updates are matched by row
  // rather than by code, so changing one key's version never moves the other's.
  EXPECT_EQ(list.getByCatalogIndex(2)->getVersion().toString(4), u"1.0.0.0");
  import("[HKLM\\Software\\Tavro\\TAVRO Player]\n\"Version\"=\"2.5\"\n");
  EXPECT_TRUE(list.refresh());
  EXPECT_EQ(list.getByCatalogIndex(2)->getVersion().toString(4), u"1.0.0.0");
  EXPECT_EQ(list.getByCatalogIndex(3)->getVersion().toString(4), u"2.5.0.0");
  import("[HKLM\\Software\\Tavro\\TAVRO Lectino]\n\"Version\"=\"1.1\"\n");
  EXPECT_TRUE(list.refresh());
  EXPECT_EQ(list.getByCatalogIndex(2)->getVersion().toString(4), u"1.1.0.0");
  EXPECT_EQ(list.getByCatalogIndex(3)->getVersion().toString(4), u"2.5.0.0");
}

TEST_F(ProductListTest, VendorProfiles) {
  import("[HKLM\\Software\\Tavro\\TAVRO Pilothub]\n\"Version\"=\"1.0.26\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\marek22]\n\"Version\"=\"1.6.1\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\brena22]\n\"Version\"=\"1.6.39\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme \\marek22]\n\"Version\"=\"1.7\"\n");
  // With both vendor and integration set, only the "SAPI OEM Acme Demo" keys give voices, so
  // marek22 under the ordinary key and under "Acme " is ignored. Pilothub still comes from its
  // ordinary key.
  ProductList oem(u"Acme", u"Demo");
  EXPECT_EQ(codes(oem.getProducts()), "TAVRO_CENTER/10 VOICE_BRENA2/10");
  EXPECT_EQ(codes(oem.getProductsForQuery()), "TAVRO_CENTER/10 VOICE_BRENA2/10");
  // The query list holds separately built products, so its second entry matches in code and state
  // but is a different object.
  EXPECT_NE(oem.getProductsForQuery()[1], oem.getProducts()[1]) << "built for the query";

  // A vendor without integration: the ordinary keys for the list, where the
  // second generation's versions come from its OEM keys; the OEM keys for
  // the query.
  ProductList vendorOnly(u"Acme", u"");
  // marek22 is found through the ordinary key but takes its 1.7 version from the "SAPI OEM Acme "
  // key, not 1.6.1.
  EXPECT_EQ(codes(vendorOnly.getProducts()), "TAVRO_CENTER/10 VOICE_MAREK2/10");
  EXPECT_EQ(vendorOnly.getByCatalogIndex(6)->getVersion().toString(4), u"1.7.0.0");
  EXPECT_EQ(codes(vendorOnly.getProductsForQuery()), "TAVRO_CENTER/10 VOICE_MAREK2/10");

  ProductList ordinary(u"", u"");
  // Without a vendor there is no separate query list; the same container is returned.
  EXPECT_EQ(&ordinary.getProductsForQuery(), &ordinary.getProducts());
}

TEST_F(ProductListTest, QueriesDoNotGrowThePool) {
  import("[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\brena22]\n\"Version\"=\"1.6.39\"\n");
  ProductList list(u"Acme", u"Demo");
  ASSERT_EQ(list.getProductsForQuery().size(), 1u);
  const std::size_t pool = list.poolSize();
  // Each query on an OEM list must reuse its products, so the pool size before and after these
  // 1000 calls must match.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(list.getProductsForQuery().size(), 1u);
  EXPECT_EQ(list.poolSize(), pool);
}

TEST_F(ProductListTest, ApplyContent) {
  import("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n");
  ProductList list(u"", u"");
  // A null content is applied first and must not throw before the real sample is applied.
  list.applyContent(nullptr);
  list.applyContent(sampleContent("content/product_list.xml"));
  const char *expected[] = {
      // Installed: the catalogue's name, also with a localized one; links
      // carry the program's code parameter; an empty link gives nothing.
      "VOICE_BRENA2 5 2 US 10 'TAVRO 2 Brena' 1.6.39.0 1 https://shop.example/brena?v=2&ap=PH ",
      "VOICE_BRENA 36 2 US 9 'TAVRO Brena' 0.0.0.0 0  ", // 1.6.2 went to the second generation
      // Not installed: the content's name in the interface language and its
      // version.
      "VOICE_MAREK 37 2 PL 9 'Marek (pl)' 1.5.0.0 0  https://dl.example/marek.ogg&ap=PH",
      "VOICE_MAREK2 6 2 PL 9 'TAVRO 2 Marek' 0.0.0.0 0  ",
      "TAVRO_READER 1 1  9 'TAVRO Reader' 2.1.0.0 0  ", // applications take no "2"
      // Known from the content alone: the group gives kind and language; no
      // type is installed, a type without its key is not.
      "VOICE_ROSA2 -1 2 ES_US 10 'Rosa' 2.0.0.0 1  ",
      "VOICE_TOMAS2 -1 2 ES_US 9 '' 2.0.0.0 0  ",
      "TAVRO_STUDIO -1 1  10 '' 3.0.0.0 0  ",
      "EXTRA_PACK -1 0  10 '' 1.0.0.0 0  ",
  };
  for (const char *row : expected) {
    // The code is the row's text up to its first space and is used to look up the product to
    // compare.
    std::string code = std::string(row).substr(0, std::string(row).find(' '));
    const TavroProduct *p = list.findContentProduct(platform::utf8_to_utf16(code));
    ASSERT_NE(p, nullptr) << code;
    EXPECT_EQ(describe(*p), row);
  }
  // The four rows with index -1 above are products that come from the content alone, added to the
  // catalogue's products.
  EXPECT_EQ(list.getContentProducts().size(), static_cast<std::size_t>(kCatalogSize - 1 + 4));
  EXPECT_EQ(codes(list.getProducts()), "VOICE_BRENA2/10") << "content adds nothing installed";

  // A later content: a product it no longer describes keeps its entry, and
  // a known content product takes the new one.
  list.applyContent(sampleContent("content/rosa_only.xml"));
  // The second content adds no products and removes none.
  EXPECT_EQ(list.getContentProducts().size(), static_cast<std::size_t>(kCatalogSize - 1 + 4));
  // BRENA2 keeps the new flag from the first content, even though rosa_only.xml does not describe
  // it.
  EXPECT_TRUE(list.findContentProduct(u"VOICE_BRENA2")->isNew());
  EXPECT_EQ(describe(*list.findContentProduct(u"VOICE_ROSA2")),
            "VOICE_ROSA2 -1 2 ES_US 10 'Rosa' 2.0.0.0 0  ")
      << "the old product with the new entry's flag";
}

// The interface language of the list's own profile names new products.
TEST_F(ProductListTest, ContentNamesInTheProfilesLanguage) {
  ProductList list(u"Acme", u"Demo");
  list.applyContent(sampleContent("content/product_list.xml"));
  EXPECT_EQ(list.findContentProduct(u"VOICE_BRENA2")->getDisplayName(), u"Brena (en)");
  EXPECT_EQ(list.findContentProduct(u"VOICE_MAREK")->getDisplayName(), u"TAVRO Marek") << "no English name";
  // The existing list picks up the profile's changed language without a refresh or a second
  // applyContent.
  services.addProfile(u"Acme", u"Demo", 1045);
  EXPECT_EQ(list.findContentProduct(u"VOICE_BRENA2")->getDisplayName(), u"Brena (pl)");
}

// The stored content is handed back whenever the list asks, so every rebuild can apply it again.
class FixedContent : public ProductContentSource {
public:
  ServiceContent2Ptr getContent() const override { return content; }
  ServiceContent2Ptr content;
};

TEST_F(ProductListTest, RebuildsReapplyTheContent) {
  ProductList list(u"", u"");
  list.applyContent(sampleContent("content/product_list.xml"));
  ASSERT_NE(list.findContentProduct(u"VOICE_ROSA2"), nullptr);
  import("[HKLM\\Software\\Tavro\\TAVRO Reader]\n");
  EXPECT_TRUE(list.refresh());
  EXPECT_EQ(list.findContentProduct(u"VOICE_ROSA2"), nullptr)
      << "gone with the rebuild, without a content manager";

  auto source = std::make_shared<FixedContent>();
  source->content = sampleContent("content/rosa_only.xml");
  // Once a content manager is set, each rebuild takes its content again. Here that is
  // rosa_only.xml, where ROSA2 is version 2.1 and BRENA2 is not marked new.
  list.setContentManager(source);
  import("[HKLM\\Software\\Tavro\\TAVRO Player]\n");
  EXPECT_TRUE(list.refresh());
  ASSERT_NE(list.findContentProduct(u"VOICE_ROSA2"), nullptr);
  EXPECT_EQ(list.findContentProduct(u"VOICE_ROSA2")->getVersion().toString(4), u"2.1.0.0");
  EXPECT_EQ(list.findContentProduct(u"VOICE_BRENA2")->isNew(), false);
}

TEST_F(ProductListTest, ProductsOfRowsThatBuildNone) {
  // Row 47 has no catalogue entry and row 4 has no valid update code, so both constructors throw.
  // Index -1 builds an empty product that content fills in later.
  EXPECT_EQ(outcome([] { return describe(TavroProduct(47, u"", u"")); }),
            "runtime_error get_product_by_id() returns NULL pointer.");
  EXPECT_EQ(outcome([] { return describe(TavroProduct(4, u"", u"")); }),
            "runtime_error tav_product::update_code is invalid.");
  EXPECT_EQ(describe(TavroProduct(-1, u"", u"")), " -1 0  0 '' 0.0.0.0 0  ")
      << "filled from the content later";
}

TEST_F(ProductListTest, CopyStateFrom) {
  import("[HKLM\\Software\\Tavro\\TAVRO Player]\n\"Version\"=\"2.0\"\n");
  // The product's state and version are read from the registry when it is constructed, so the
  // import must come first.
  TavroProduct player(3, u"", u"");
  TavroProduct copy(-1, u"", u"");
  copy.copyStateFrom(player);
  EXPECT_EQ(describe(copy), "TAVRO_PLAYER -1 1  10 'TAVRO Player' 2.0.0.0 0  ")
      << "kind, code, name, version and state; not the index or the language";
}

TEST_F(ProductListTest, AProfileWithoutResourcesNamesNewProductsInEnglish) {
  // "Other"/"Profile" is never registered in SetUp, so the content's name is taken in English.
  ProductList list(u"Other", u"Profile");
  list.applyContent(sampleContent("content/product_list.xml"));
  EXPECT_EQ(list.findContentProduct(u"VOICE_ROSA2")->getDisplayName(), u"Rosa");
}

} // namespace
