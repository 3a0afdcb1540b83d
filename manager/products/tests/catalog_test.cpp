// The product catalogue: its layout, lookups, registry paths and what the
// registry says is installed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "products_registry.h"
#include "tavro/platform/text.h"
#include "tavro/products/catalog.h"

namespace {

using namespace manager;
using productstest::ProductsRegistryTest;

// The services know the products by these codes, and products keep their
// row indexes: the layout is an interface.
TEST(ProductCatalog, Layout) {
  // Valid indexes run from 0 to kCatalogSize - 1; an index on either side gives null.
  EXPECT_EQ(getCatalogRecord(kCatalogSize), nullptr);
  EXPECT_EQ(getCatalogRecord(-1), nullptr);
  ASSERT_NE(getCatalogRecord(kCatalogSize - 1), nullptr);

  // Rows 0 to 3 are applications, and rows 2 and 3 share the TAVRO_PLAYER code.
  const char *applications[] = {"TAVRO_CENTER", "TAVRO_READER", "TAVRO_PLAYER", "TAVRO_PLAYER"};
  for (int i = 0; i < 4; ++i) {
    const ProductCatalogRecord *row = getCatalogRecord(i);
    EXPECT_EQ(row->kind, kCatalogApplication) << i;
    EXPECT_STREQ(row->updateCode, applications[i]) << i;
    EXPECT_EQ(row->family, nullptr) << i;
    EXPECT_STREQ(row->languageCode, "") << i;
    EXPECT_TRUE(std::string(row->registryKey).starts_with("Software\\Tavro\\")) << i;
  }
  EXPECT_STREQ(getCatalogRecord(0)->registryKey, "Software\\Tavro\\TAVRO Pilothub");

  // Row 4 is the one row of another kind. It has no registry key or update code, yet the Lookups
  // test still finds it by short name.
  const ProductCatalogRecord *other = getCatalogRecord(4);
  EXPECT_NE(other->kind, kCatalogApplication);
  EXPECT_NE(other->kind, kCatalogFirstGenerationVoice);
  EXPECT_NE(other->kind, kCatalogSecondGenerationVoice);
  EXPECT_EQ(other->registryKey, nullptr);
  EXPECT_EQ(other->updateCode, nullptr);

  // The padding blanks make find match whole codes only, so "ES" is not found inside "ES_US".
  const std::string languages = " PL US UK RO ES ES_US DE FR CY ENCY AU IT ";
  for (int i = 5; i < kCatalogSize; ++i) {
    const ProductCatalogRecord *row = getCatalogRecord(i);
    // Rows 5 to 35 are the second generation; every row from 36 on is the first.
    const bool second = i <= 35;
    std::string shortName = row->shortName;
    ASSERT_TRUE(shortName.ends_with("22")) << i;
    // For example, "brena22" gives "BRENA", so the update code is "VOICE_BRENA2" on a
    // second-generation row and "VOICE_BRENA" on a first-generation one.
    std::string shortForm = platform::ascii_upper_copy(shortName.substr(0, shortName.size() - 2));
    EXPECT_EQ(row->kind, second ? kCatalogSecondGenerationVoice : kCatalogFirstGenerationVoice) << i;
    EXPECT_STREQ(row->family, second ? "TAVRO 2" : "TAVRO") << i;
    EXPECT_STREQ(row->registryKey, second ? "Software\\Tavro\\TAVRO 2 Voice" : "Software\\Tavro\\TAVRO Voice")
        << i;
    EXPECT_EQ(row->updateCode, "VOICE_" + shortForm + (second ? "2" : "")) << i;
    EXPECT_NE(languages.find(" " + std::string(row->languageCode) + " "), std::string::npos) << i;
    // Looking up the code with kind -1 must return this very row, which proves no other row
    // carries the same code.
    EXPECT_EQ(findCatalogIndexByUpdateCode(row->updateCode, -1), i) << "codes are unique";
    if (!second) {
      // A first-generation row pairs with the row 31 before it, so row 36 mirrors row 5.
      const ProductCatalogRecord *twin = getCatalogRecord(i - 31);
      EXPECT_STREQ(row->shortName, twin->shortName) << i;
      EXPECT_STREQ(row->displayName, twin->displayName) << i;
      EXPECT_STREQ(row->languageCode, twin->languageCode) << i;
    }
  }
  // The voice this product ships.
  const ProductCatalogRecord *brena = getCatalogRecord(findCatalogIndexByUpdateCode("VOICE_BRENA2", -1));
  ASSERT_NE(brena, nullptr);
  EXPECT_STREQ(brena->shortName, "brena22");
  EXPECT_STREQ(brena->languageCode, "US");
}

TEST(ProductCatalog, Lookups) {
  struct Case {
    const char *name;
    std::int32_t kind;
    std::int32_t byShortName;
    std::int32_t byUpdateCode;
  } cases[] = {
      {"BRENA22", -1, 5, -1}, // other case; the second generation comes first
      {"Brena22", kCatalogFirstGenerationVoice, 36, -1},
      {"brena22", kCatalogApplication, -1, -1},
      {"voice_brena", -1, -1, 36},
      {"VOICE_BRENA", kCatalogSecondGenerationVoice, -1, -1},
      {"tavro_player", -1, -1, 2}, // the first of the two rows
      {"READER", kCatalogApplication, 1, -1},
      {"Speech SDK", -1, 4, -1}, // found, though no product is built from it
      {"brena2", -1, -1, -1},
      {"", -1, -1, -1},
  };
  for (const auto &c : cases) {
    // Going by these cases, both lookups ignore ASCII case, kind -1 matches any kind, and the
    // first matching row wins. "BRENA22" gives 5 before 36, while a kind filter can exclude every
    // row. Only whole names match, as "brena2" shows.
    EXPECT_EQ(findCatalogIndexByShortName(c.name, c.kind), c.byShortName) << c.name;
    // A miss of -1 must also give a null record, matching getCatalogRecord(-1).
    EXPECT_EQ(findCatalogRecordByShortName(c.name, c.kind), getCatalogRecord(c.byShortName)) << c.name;
    EXPECT_EQ(findCatalogIndexByUpdateCode(c.name, c.kind), c.byUpdateCode) << c.name;
  }
}

TEST(ProductCatalog, RegistryPaths) {
  const std::string pilothub = "Software\\Tavro\\TAVRO Pilothub";
  struct Case {
    const char *why;
    std::int32_t index;
    std::size_t size;
    bool result;
    std::string text; // "untouched" when the buffer keeps its sentinel
  } cases[] = {
      {"an application", 0, 260, true, pilothub},
      {"exactly fits with its terminator", 0, pilothub.size() + 1, true, pilothub},
      {"one byte short", 0, pilothub.size(), false, ""},
      {"a second-generation voice", 5, 260, true, "Software\\Tavro\\TAVRO 2 Voice\\brena22"},
      {"a first-generation voice", 36, 260, true, "Software\\Tavro\\TAVRO Voice\\brena22"},
      {"a row of another kind", 4, 260, false, "untouched"},
      {"no row", 47, 260, false, "untouched"},
  };
  // The size counts the terminator: the Pilothub key fits in exactly its length plus one. A size
  // that is too short empties the buffer, while a bad row or an index past the last row (47 here)
  // leaves it untouched.
  for (const auto &c : cases) {
    char buffer[260];
    // The sentinel tells a buffer that was cleared apart from one that was never written.
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(getCatalogRegistryPath(c.index, buffer, c.size), c.result) << c.why;
    EXPECT_EQ(std::string(buffer), c.text) << c.why;
  }
}

TEST(ProductCatalog, OemRegistryPaths) {
  struct Case {
    std::int32_t index;
    const char *vendor;
    const char *integration;
    std::size_t size;
    bool result;
    std::string text;
  } cases[] = {
      {5, "V", "I", 260, true, "Software\\Tavro\\TAVRO SAPI OEM V I\\brena22"},
      {5, "", "", 260, true, "Software\\Tavro\\TAVRO SAPI OEM  \\brena22"}, // both blanks stay
      {1, "Acme", "Demo", 260, true, "Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\Reader"},
      {5, "V", "I", 42, true, "Software\\Tavro\\TAVRO SAPI OEM V I\\brena22"}, // 41 characters
      {5, "V", "I", 41, false, ""},
      {-1, "V", "I", 260, false, "untouched"},
  };
  // The path is the OEM key with the vendor and integration joined by blanks, then the row's name.
  // "...OEM V I\\brena22" is 41 characters, so a size of 42 fits and 41 fails, leaving the buffer
  // empty.
  for (const auto &c : cases) {
    char buffer[260];
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(getOemRegistryPath(c.index, buffer, c.vendor, c.integration, c.size), c.result) << c.index;
    EXPECT_EQ(std::string(buffer), c.text) << c.index;
  }
}

class InstalledCatalog : public ProductsRegistryTest {};

TEST_F(InstalledCatalog, NothingInstalled) {
  EXPECT_TRUE(listInstalledCatalogIndexes().empty());
  EXPECT_TRUE(listInstalledShortNames().empty());
  EXPECT_TRUE(listOemInstalledCatalogIndexes("Acme", "Demo").empty());
  char version[10];
  std::uint32_t count = sizeof version;
  // With no key there is no version to read.
  EXPECT_FALSE(readCatalogVersion(0, version, &count));
}

TEST_F(InstalledCatalog, Listings) {
  import("[HKLM\\Software\\Tavro\\TAVRO Pilothub]\n"
         "[HKLM\\Software\\Tavro\\TAVRO Lectino]\n"
         "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\marek22]\n"
         "[HKLM\\Software\\Tavro\\TAVRO Voice\\oliver22]\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\brena22]\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\Reader]\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\rhys22]\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Other Demo\\ewa22]\n");
  // Only the plain catalogue keys count: Pilothub is row 0, Lectino row 2, marek22 row 6 and
  // oliver22 row 39. Every OEM key is ignored here.
  EXPECT_EQ(listInstalledCatalogIndexes(), (std::vector<std::int32_t>{0, 2, 6, 39}));
  EXPECT_EQ(listInstalledShortNames(),
            (std::vector<std::string>{"Pilothub", "Lectino", "marek22", "oliver22"}));
  // Neither the application nor the first generation, though the keys of
  // brena22 and rhys22 are also theirs.
  EXPECT_EQ(listOemInstalledCatalogIndexes("Acme", "Demo"), (std::vector<std::int32_t>{0, 5, 15}));
  // The vendor and integration match the key names whatever their case.
  EXPECT_EQ(listOemInstalledCatalogIndexes("acme", "DEMO"), (std::vector<std::int32_t>{0, 5, 15}))
      << "key names ignore case";
  // Row 6 has its key; row 5's brena22 exists only under an OEM key; row 4 has no key at all.
  EXPECT_TRUE(productKeyExists(6));
  EXPECT_FALSE(productKeyExists(5));
  EXPECT_FALSE(productKeyExists(4));
  EXPECT_TRUE(catalogKeyExists("Software\\Tavro\\TAVRO SAPI OEM Other Demo"));
}

TEST_F(InstalledCatalog, OemListingNeedsTheManagerForIndexZero) {
  import("[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\brena22]\n");
  // With only brena22 under the OEM key, index 0 is not listed, unlike the listing of the previous
  // test.
  EXPECT_EQ(listOemInstalledCatalogIndexes("Acme", "Demo"), (std::vector<std::int32_t>{5}));
}

TEST_F(InstalledCatalog, KeysOutsideThe32BitViewAreNotSeen) {
  platform::RegTextError error;
  ASSERT_EQ(platform::reg_import(std::string(platform::kRegTextHeader) +
                                     "\n[HKLM\\Software\\Tavro\\TAVRO Pilothub]\n",
                                 0, &error),
            0u);
  // A key written by reg_import with flags 0 is not listed, because listing reads only the 32-bit
  // view.
  EXPECT_TRUE(listInstalledCatalogIndexes().empty());
}

TEST_F(InstalledCatalog, Versions) {
  import("[HKLM\\Software\\Tavro\\TAVRO Pilothub]\n\"Version\"=\"1.0.26\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.1\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\brena22]\n\"Version\"=\"1.6.39\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO SAPI OEM Acme Demo\\Pilothub]\n\"Version\"=\"9.9\"\n"
         "[HKLM\\Software\\Tavro\\TAVRO Reader]\n\"Version\"=hex:31,2e,32\n");
  struct Case {
    const char *why;
    std::int32_t index;
    const char *vendor; // null: readCatalogVersion
    std::uint32_t size;
    bool result;
    std::string bytes;
  } cases[] = {
      {"the catalogue key", 5, nullptr, 10, true, std::string("1.6.1\0", 6)},
      {"the OEM key of a second-generation voice", 5, "Acme", 10, true, std::string("1.6.39\0", 7)},
      {"an application's own key also with a vendor", 0, "Acme", 10, true, std::string("1.0.26\0", 7)},
      {"bytes as stored, unterminated", 1, nullptr, 10, true, "1.2"},
      {"too long for the buffer", 5, "Acme", 6, false, ""},
      {"no key", 36, nullptr, 10, false, ""},
  };
  for (const auto &c : cases) {
    // The buffer is zeroed and count is set to the capacity. On success, count comes back as the
    // number of bytes stored, terminator included when it is stored. A 7-byte "1.6.39" with its
    // terminator does not fit in 6. An application row read with a vendor uses its own key, giving
    // 1.0.26 rather than the OEM Pilothub's 9.9.
    char buffer[16] = {};
    std::uint32_t count = c.size;
    bool read = c.vendor == nullptr ? readCatalogVersion(c.index, buffer, &count)
                                    : readProductVersion(c.index, buffer, c.vendor, "Demo", &count);
    EXPECT_EQ(read, c.result) << c.why;
    if (read) {
      EXPECT_EQ(std::string(buffer, count), c.bytes) << c.why;
    }
  }
}

} // namespace
