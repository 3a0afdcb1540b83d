// The suite's product catalogue: the applications and voices the manager
// knows, compiled into the program, and where the registry says whether each
// is installed. Every registry access goes to HKEY_LOCAL_MACHINE in the
// 32-bit view; texts are narrow (the registry layer's UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tavro/platform/com.h"

namespace manager {

// Row kinds.
enum : std::int32_t {
  kCatalogFirstGenerationVoice = 0,
  kCatalogApplication = 1,
  kCatalogSecondGenerationVoice = 2,
};

// One catalogue row; all texts are constant and zero-terminated.
struct ProductCatalogRecord {
  std::int32_t kind;           // a kind above; any other value builds no product
  const char *displayName;     // shown after the family word
  const char *shortName;       // a voice's sub-key name; an application's display name
  const char *family;          // "TAVRO" or "TAVRO 2" for voices, null for applications
  const char *updateCode;      // the code of the update and content services, or null
  const char *registryKey;     // below HKEY_LOCAL_MACHINE, or null
  const platform::GUID *clsid; // the null GUID when there is none
  const char *languageCode;    // a voice's language, "" for applications
};

// The number of rows; indexes run from 0 to kCatalogSize - 1.
constexpr std::int32_t kCatalogSize = 47;

// The row of an index, or null outside 0..46.
const ProductCatalogRecord *getCatalogRecord(std::int32_t index);

// The first row of that kind (-1: any) whose short name equals the name
// without regard to ASCII case; null or -1 when none.
const ProductCatalogRecord *findCatalogRecordByShortName(const char *name, std::int32_t kind);
std::int32_t findCatalogIndexByShortName(const char *name, std::int32_t kind);
// The first row of that kind (-1: any) whose update code equals the code
// without regard to ASCII case, or -1.
std::int32_t findCatalogIndexByUpdateCode(const char *code, std::int32_t kind);

// The row's key: registry key + "\" + short name for voices, the registry
// key for applications; false with the buffer untouched for other rows.
// A path that does not fit with its terminator leaves an empty buffer and
// gives false.
bool getCatalogRegistryPath(std::int32_t index, char *out, std::size_t size);
// "Software\Tavro\TAVRO SAPI OEM " + vendor + " " + integration + "\" +
// short name; false (empty buffer) when it does not fit, false (buffer
// untouched) for an index without a row.
bool getOemRegistryPath(std::int32_t index, char *out, const char *vendor, const char *integration,
                        std::size_t size);

// Reads the value "Version" of the row's key into out; count is the
// buffer's size on entry and the value's size on return. The type is not
// checked and the bytes are not terminated. False when the key does not
// open or the value is missing or longer than the buffer.
bool readCatalogVersion(std::int32_t index, void *out, std::uint32_t *count);
// As readCatalogVersion, but a second-generation voice is read from its
// OEM key of the vendor and integration.
bool readProductVersion(std::int32_t index, void *out, const char *vendor, const char *integration,
                        std::uint32_t *count);

// Whether the key opens for reading.
bool catalogKeyExists(const char *path);
bool productKeyExists(std::int32_t index);

// Rows whose catalogue key opens, in index order.
std::vector<std::string> listInstalledShortNames();
std::vector<std::int32_t> listInstalledCatalogIndexes();
// Index 0 when the manager's own key opens, then every second-generation
// voice whose OEM key of the vendor and integration opens.
std::vector<std::int32_t> listOemInstalledCatalogIndexes(const char *vendor, const char *integration);

} // namespace manager
