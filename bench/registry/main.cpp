// tavro-bench-registry: how fast the registry serves the voice settings'
// reads (open the key, query the size, query the data, close) and how many
// write transactions per second it commits, on hives in a temporary folder
// ($TMPDIR or /tmp, so the figures are those of that file system).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavro/platform/registry.h"
#include "tavro/sapi/voice_settings.h"
#include "tavro/tools/clock.h"

namespace {

using namespace platform;

constexpr char kVoiceKey[] = "Software\\Tavro\\TAVRO SAPI OEM acme app\\brena22";

// Runs body n times and prints the rate.
template <class Body> void measure(const char *what, int n, Body body) {
  tools::Clock clock;
  for (int i = 0; i < n; ++i)
    if (!body(i)) {
      std::printf("%s: failed at %d\n", what, i);
      std::exit(1);
    }
  double s = clock.seconds();
  std::printf("%-52s %9.0f per second (%d in %.2f s, %.1f us each)\n", what, n / s, n, s, s * 1e6 / n);
}

} // namespace

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "tavro-bench-registry-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return 1;
  ::setenv("TAVRO_REGISTRY_DIR", pattern.c_str(), 1);
  std::printf("hives in %s\n", pattern.c_str());

  RegKey *voice = nullptr;
  if (reg_create_key(kHkeyLocalMachine, kVoiceKey, kKeyAllAccess | kKeyWow64_32Key, &voice, nullptr) != 0)
    return 1;
  std::uint32_t skip = 0x81;
  const char data[] = "/opt/tavro/voices/vox_en_us_brena22v";
  reg_set_value(voice, "SkipChars", kRegDword, &skip, sizeof skip);
  reg_set_value(voice, "VoiceData", kRegSz, data, sizeof data);

  measure("read: open, two queries, close (REG_DWORD)", 20000, [](int) {
    RegKey *k = nullptr;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    bool ok = reg_open_key(kHkeyLocalMachine, kVoiceKey, 0x20219, &k) == 0 &&
              reg_query_value(k, u"SkipChars", &type, nullptr, &size) == 0 &&
              reg_query_value(k, u"SkipChars", &type, &value, &size) == 0;
    reg_close_key(k);
    return ok && value == 0x81;
  });
  VoiceSettings settings;
  settings.open("Software\\Tavro\\TAVRO SAPI OEM acme app", "brena22", "TAVRO SAPI OEM acme app", u"Brena");
  measure("VoiceSettings::readDword", 20000,
          [&](int) { return settings.readDword(u"SkipChars", 0) == 0x81; });
  measure("VoiceSettings::readStringA", 20000,
          [&](int) { return !settings.readStringA("VoiceData").empty(); });

  measure("write transaction: one value set", 300, [&](int i) {
    std::uint32_t v = static_cast<std::uint32_t>(i);
    return reg_set_value(voice, "SentenceBreakMs", kRegDword, &v, sizeof v) == 0;
  });
  std::string text = "TAVRO Registry 1\n[HKEY_CURRENT_USER\\Software\\Bench]\n";
  for (int v = 0; v < 100; ++v)
    text += "\"v" + std::to_string(v) + "\"=dword:" + std::to_string(v) + "\n";
  measure("write transaction: import of 100 values", 100,
          [&](int) { return reg_import(text, 0, nullptr) == 0; });
  reg_close_key(voice);
  fs::remove_all(pattern);
  return 0;
}
