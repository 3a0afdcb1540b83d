// Real hives, an install root, an application-data folder and an event log
// in temporary folders for the tests of the engine's shared code and of the
// modules above it (needs the platform's registry and tavro_sapi_base:
// include it only from tests that link them).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavro/platform/registry.h"
#include "tavro/sapi/voice_settings.h"
#include "tavro/testsupport/files.h"

namespace sapitest {

using testsupport::read_file;
using testsupport::TempDir;

// The product key and voice of the tests, as the installer names them.
constexpr char kProductName[] = "TAVRO SAPI OEM acme app";
constexpr char kProductKey[] = "Software\\Tavro\\TAVRO SAPI OEM acme app";
constexpr char kVoice[] = "brena22";
constexpr char kVoiceKey[] = "Software\\Tavro\\TAVRO SAPI OEM acme app\\brena22";

class SapiTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TAVRO_REGISTRY_DIR", registry.path().c_str(), 1);
    ::setenv("TAVRO_INSTALL_ROOT", root.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", appData.path().c_str(), 1);
    ::setenv("TAVRO_EVENTLOG", eventLog().c_str(), 1);
    perUserRegistryMode = 0;
  }
  void TearDown() override {
    for (const char *name : {"TAVRO_REGISTRY_DIR", "TAVRO_INSTALL_ROOT", "XDG_DATA_HOME", "TAVRO_EVENTLOG"})
      ::unsetenv(name);
    perUserRegistryMode = 0;
  }

  std::string eventLog() const { return logs.file("events.log"); }

  // Writes a value into a key (made when missing), in the 32-bit view
  // unless another is given.
  static void setValue(platform::RegKey *rootKey, const char *path, const char *name, std::uint32_t type,
                       const std::string &bytes, std::uint32_t view = platform::kKeyWow64_32Key) {
    platform::RegKey *k = nullptr;
    ASSERT_EQ(platform::reg_create_key(rootKey, path, platform::kKeyAllAccess | view, &k, nullptr), 0u)
        << path;
    EXPECT_EQ(platform::reg_set_value(k, name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              0u)
        << name;
    platform::reg_close_key(k);
  }
  static void setString(platform::RegKey *rootKey, const char *path, const char *name,
                        const std::string &text, std::uint32_t view = platform::kKeyWow64_32Key) {
    setValue(rootKey, path, name, platform::kRegSz, text + '\0', view);
  }
  static void setDword(platform::RegKey *rootKey, const char *path, const char *name, std::uint32_t value,
                       std::uint32_t view = platform::kKeyWow64_32Key) {
    setValue(rootKey, path, name, platform::kRegDword, std::string(reinterpret_cast<const char *>(&value), 4),
             view);
  }

  // A settings object opened on the test voice.
  void openVoice(VoiceSettings &s) { s.open(kProductKey, kVoice, kProductName, u"TAVRO 2 Brena"); }

  TempDir registry;
  TempDir root;
  TempDir appData;
  TempDir logs;
};

} // namespace sapitest
