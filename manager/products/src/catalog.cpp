// The product catalogue's rows and its registry lookups.
#include "tavro/products/catalog.h"

#include <cstring>
#include <string_view>

#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

namespace manager {

namespace {

// Every row of the table points at this one constant for its class id.
constexpr platform::GUID kNoClassId = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// These are keys under the local machine hive. A voice row's key gets its short name appended, and
// the OEM prefix is followed by vendor and integration before that.
constexpr char kManagerKey[] = "Software\\Tavro\\TAVRO Pilothub";
constexpr char kSecondGenerationKey[] = "Software\\Tavro\\TAVRO 2 Voice";
constexpr char kFirstGenerationKey[] = "Software\\Tavro\\TAVRO Voice";
constexpr char kOemKeyPrefix[] = "Software\\Tavro\\TAVRO SAPI OEM";

// Rows of a second- and a first-generation voice.
constexpr ProductCatalogRecord voice2(const char *name, const char *shortName, const char *code,
                                      const char *language) {
  // Every second-generation row shares the same fixed text, the voice key and the class id; only
  // the four arguments differ.
  return {kCatalogSecondGenerationVoice, name,        shortName, "TAVRO 2", code,
          kSecondGenerationKey,          &kNoClassId, language};
}
// Same as voice2 for the first generation, with the older fixed text and key.
constexpr ProductCatalogRecord voice1(const char *name, const char *shortName, const char *code,
                                      const char *language) {
  return {kCatalogFirstGenerationVoice, name,        shortName, "TAVRO", code,
          kFirstGenerationKey,          &kNoClassId, language};
}

// Indexes are kept in products and codes are exchanged with the services:
// rows keep their places. Rows 36 to 46 are the first generation of the
// voices in rows 5 to 15, with the same short names.
const ProductCatalogRecord kCatalog[kCatalogSize] = {
    {kCatalogApplication, "Pilothub", "Pilothub", nullptr, "TAVRO_CENTER", kManagerKey, &kNoClassId, ""},
    {kCatalogApplication, "Reader", "Reader", nullptr, "TAVRO_READER", "Software\\Tavro\\TAVRO Reader",
     &kNoClassId, ""},
    {kCatalogApplication, "Lectino", "Lectino", nullptr, "TAVRO_PLAYER", "Software\\Tavro\\TAVRO Lectino",
     &kNoClassId, ""},
    {kCatalogApplication, "Player", "Player", nullptr, "TAVRO_PLAYER", "Software\\Tavro\\TAVRO Player",
     &kNoClassId, ""},
    // Listed for the suite's documentation only: no product is built from it.
    {3, "Speech SDK", "Speech SDK", nullptr, nullptr, nullptr, &kNoClassId, ""},
    voice2("Brena", "brena22", "VOICE_BRENA2", "US"),
    voice2("Marek", "marek22", "VOICE_MAREK2", "PL"),
    voice2("Ewa", "ewa22", "VOICE_EWA2", "PL"),
    voice2("Oliver", "oliver22", "VOICE_OLIVER2", "UK"),
    voice2("Ioana", "ioana22", "VOICE_IOANA2", "RO"),
    voice2("Lucia", "lucia22", "VOICE_LUCIA2", "ES"),
    voice2("Diego", "diego22", "VOICE_DIEGO2", "ES_US"),
    voice2("Klaus", "klaus22", "VOICE_KLAUS2", "DE"),
    voice2("Chloe", "chloe22", "VOICE_CHLOE2", "FR"),
    voice2("Gwen", "gwen22", "VOICE_GWEN2", "CY"),
    voice2("Rhys", "rhys22", "VOICE_RHYS2", "ENCY"),
    voice2("Matilda", "matilda22", "VOICE_MATILDA2", "AU"),
    voice2("Giulia", "giulia22", "VOICE_GIULIA2", "IT"),
    voice2("Jakub", "jakub22", "VOICE_JAKUB2", "PL"),
    voice2("Zofia", "zofia22", "VOICE_ZOFIA2", "PL"),
    voice2("Daniel", "daniel22", "VOICE_DANIEL2", "US"),
    voice2("Sarah", "sarah22", "VOICE_SARAH2", "US"),
    voice2("Emily", "emily22", "VOICE_EMILY2", "UK"),
    voice2("Andrei", "andrei22", "VOICE_ANDREI2", "RO"),
    voice2("Pablo", "pablo22", "VOICE_PABLO2", "ES"),
    voice2("Sofia", "sofia22", "VOICE_SOFIA2", "ES_US"),
    voice2("Greta", "greta22", "VOICE_GRETA2", "DE"),
    voice2("Lukas", "lukas22", "VOICE_LUKAS2", "DE"),
    voice2("Louis", "louis22", "VOICE_LOUIS2", "FR"),
    voice2("Amelie", "amelie22", "VOICE_AMELIE2", "FR"),
    voice2("Owain", "owain22", "VOICE_OWAIN2", "CY"),
    voice2("Nia", "nia22", "VOICE_NIA2", "ENCY"),
    voice2("Jack", "jack22", "VOICE_JACK2", "AU"),
    voice2("Marco", "marco22", "VOICE_MARCO2", "IT"),
    voice2("Paola", "paola22", "VOICE_PAOLA2", "IT"),
    voice2("Agata", "agata22", "VOICE_AGATA2", "PL"),
    voice1("Brena", "brena22", "VOICE_BRENA", "US"),
    voice1("Marek", "marek22", "VOICE_MAREK", "PL"),
    voice1("Ewa", "ewa22", "VOICE_EWA", "PL"),
    voice1("Oliver", "oliver22", "VOICE_OLIVER", "UK"),
    voice1("Ioana", "ioana22", "VOICE_IOANA", "RO"),
    voice1("Lucia", "lucia22", "VOICE_LUCIA", "ES"),
    voice1("Diego", "diego22", "VOICE_DIEGO", "ES_US"),
    voice1("Klaus", "klaus22", "VOICE_KLAUS", "DE"),
    voice1("Chloe", "chloe22", "VOICE_CHLOE", "FR"),
    voice1("Gwen", "gwen22", "VOICE_GWEN", "CY"),
    voice1("Rhys", "rhys22", "VOICE_RHYS", "ENCY"),
};

// Rows 0 to 4 are the applications and the SDK row, so voice scans start here; rows 5 to 46 are
// all voices.
constexpr std::int32_t kFirstVoiceRow = 5;

// Counts both generations, so either kind gets its short name appended to its key in
// getCatalogRegistryPath.
bool isVoice(const ProductCatalogRecord &row) {
  return row.kind == kCatalogFirstGenerationVoice || row.kind == kCatalogSecondGenerationVoice;
}

// A null on either side never matches, which keeps the SDK row's null update code out of code
// lookups.
bool equalsIgnoringAsciiCase(const char *a, const char *b) {
  return a != nullptr && b != nullptr &&
         platform::equal_ascii_nocase(std::string_view(a), std::string_view(b));
}

// Joins the parts into out when they fit with a terminator; else leaves an
// empty buffer.
bool joinInto(char *out, std::size_t size, std::initializer_list<std::string_view> parts) {
  // Measures first so nothing is copied on overflow. With size 260 the parts may total 259
  // characters, the last byte going to the terminator.
  std::size_t length = 0;
  for (std::string_view part : parts)
    length += part.size();
  if (length + 1 > size) {
    // A zero-sized buffer is left untouched, as there is no byte to clear.
    if (size > 0)
      out[0] = '\0';
    return false;
  }
  for (std::string_view part : parts) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  *out = '\0';
  return true;
}

// Turns a null vendor or integration into an empty part instead of handing null to string_view.
std::string_view textOf(const char *text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// Opens the key for query only in the 32-bit registry view, then passes out and count straight to
// the query of the value named Version. The key is closed whether or not the query succeeds, and
// false comes back when either step fails.
bool readVersionAt(const char *path, void *out, std::uint32_t *count) {
  platform::RegKey *key = nullptr;
  if (platform::reg_open_key(platform::kHkeyLocalMachine, path,
                             platform::kKeyQueryValue | platform::kKeyWow64_32Key, &key) != 0)
    return false;
  std::uint32_t error = platform::reg_query_value(key, "Version", nullptr, out, count);
  platform::reg_close_key(key);
  return error == 0;
}

// A registry path buffer as the catalogue's readers use it.
constexpr std::size_t kPathSize = 260;

} // namespace

// The unsigned casts let one comparison reject negative indexes too, because -1 becomes
// 4294967295.
const ProductCatalogRecord *getCatalogRecord(std::int32_t index) {
  return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kCatalogSize) ? &kCatalog[index]
                                                                                      : nullptr;
}

const ProductCatalogRecord *findCatalogRecordByShortName(const char *name, std::int32_t kind) {
  std::int32_t index = findCatalogIndexByShortName(name, kind);
  return index < 0 ? nullptr : &kCatalog[index];
}

// Scans in row order and returns the first match. With kind -1 the short name brena22 yields the
// second-generation row 5, not its first-generation twin at 36; passing
// kCatalogFirstGenerationVoice gives 36.
std::int32_t findCatalogIndexByShortName(const char *name, std::int32_t kind) {
  for (std::int32_t i = 0; i < kCatalogSize; ++i)
    if ((kind == -1 || kCatalog[i].kind == kind) && equalsIgnoringAsciiCase(kCatalog[i].shortName, name))
      return i;
  return -1;
}

// The first match wins, so rows 2 and 3, which share TAVRO_PLAYER, make that code find row 2. Case
// is ignored, so voice_brena2 finds row 5.
std::int32_t findCatalogIndexByUpdateCode(const char *code, std::int32_t kind) {
  for (std::int32_t i = 0; i < kCatalogSize; ++i)
    if ((kind == -1 || kCatalog[i].kind == kind) && equalsIgnoringAsciiCase(kCatalog[i].updateCode, code))
      return i;
  return -1;
}

// Index 5 gives Software\Tavro\TAVRO 2 Voice\brena22, and index 0 gives Software\Tavro\TAVRO
// Pilothub. The SDK row has no key and fails, as do an index out of range and a path longer than
// size allows.
bool getCatalogRegistryPath(std::int32_t index, char *out, std::size_t size) {
  const ProductCatalogRecord *row = getCatalogRecord(index);
  if (row == nullptr || row->registryKey == nullptr)
    return false;
  if (isVoice(*row))
    return joinInto(out, size, {row->registryKey, "\\", row->shortName});
  if (row->kind == kCatalogApplication)
    return joinInto(out, size, {row->registryKey});
  return false;
}

bool getOemRegistryPath(std::int32_t index, char *out, const char *vendor, const char *integration,
                        std::size_t size) {
  const ProductCatalogRecord *row = getCatalogRecord(index);
  if (row == nullptr)
    return false;
  return joinInto(out, size,
                  {kOemKeyPrefix, " ", textOf(vendor), " ", textOf(integration), "\\", row->shortName});
}

// Reads the row's own key, so for a voice the version lies under its short-name sub-key.
bool readCatalogVersion(std::int32_t index, void *out, std::uint32_t *count) {
  char path[kPathSize];
  return getCatalogRegistryPath(index, path, sizeof path) && readVersionAt(path, out, count);
}

bool readProductVersion(std::int32_t index, void *out, const char *vendor, const char *integration,
                        std::uint32_t *count) {
  const ProductCatalogRecord *row = getCatalogRecord(index);
  // Everything but a second-generation voice, including an out-of-range index, falls back to the
  // row's own key. Those voices are read only under the vendor and integration key, never their
  // own.
  if (row == nullptr || row->kind != kCatalogSecondGenerationVoice)
    return readCatalogVersion(index, out, count);
  char path[kPathSize];
  return getOemRegistryPath(index, path, vendor, integration, sizeof path) && readVersionAt(path, out, count);
}

// Any failure to open the key for query in the 32-bit view counts as the key missing.
bool catalogKeyExists(const char *path) {
  platform::RegKey *key = nullptr;
  if (platform::reg_open_key(platform::kHkeyLocalMachine, path,
                             platform::kKeyQueryValue | platform::kKeyWow64_32Key, &key) != 0)
    return false;
  platform::reg_close_key(key);
  return true;
}

// False for the SDK row and for out-of-range indexes, since they have no path.
bool productKeyExists(std::int32_t index) {
  char path[kPathSize];
  return getCatalogRegistryPath(index, path, sizeof path) && catalogKeyExists(path);
}

// Short names repeat across generations, so an installed first- and second-generation Brena each
// add brena22.
std::vector<std::string> listInstalledShortNames() {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < kCatalogSize; ++i)
    if (productKeyExists(i))
      names.emplace_back(kCatalog[i].shortName);
  return names;
}

// Indexes come out in ascending row order, with one registry probe per row.
std::vector<std::int32_t> listInstalledCatalogIndexes() {
  std::vector<std::int32_t> indexes;
  for (std::int32_t i = 0; i < kCatalogSize; ++i)
    if (productKeyExists(i))
      indexes.push_back(i);
  return indexes;
}

// Only row 0 is checked under its own key. Other applications and first-generation voices are
// never listed, and second-generation voices are found only under the vendor and integration key.
std::vector<std::int32_t> listOemInstalledCatalogIndexes(const char *vendor, const char *integration) {
  std::vector<std::int32_t> indexes;
  if (productKeyExists(0))
    indexes.push_back(0);
  char path[kPathSize];
  for (std::int32_t i = kFirstVoiceRow; i < kCatalogSize; ++i)
    if (kCatalog[i].kind == kCatalogSecondGenerationVoice &&
        getOemRegistryPath(i, path, vendor, integration, sizeof path) && catalogKeyExists(path))
      indexes.push_back(i);
  return indexes;
}

} // namespace manager
