// A temporary registry for the registry's tests, and small helpers around
// the registry calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavro/platform/registry.h"
#include "tavro/testsupport/files.h"

namespace regtest {

// Closes its key when it goes.
class Key {
public:
  Key() = default;
  explicit Key(platform::RegKey *k) : k_(k) {}
  ~Key() { reset(); }
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  platform::RegKey *get() const { return k_; }
  platform::RegKey **out() {
    reset();
    return &k_;
  }
  void reset() {
    if (k_ != nullptr)
      platform::reg_close_key(k_);
    k_ = nullptr;
  }

private:
  platform::RegKey *k_ = nullptr;
};

// Both hives in a fresh folder for every test.
class Registry : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("TAVRO_REGISTRY_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  std::string machine_hive() const { return dir.file("machine.db"); }
  std::string user_hive() const { return dir.file("user.db"); }

  // Creates a key with every right; fails the test when it cannot.
  platform::RegKey *create(platform::RegKey *root, const char *path, std::uint32_t view = 0) {
    platform::RegKey *k = nullptr;
    std::uint32_t e = platform::reg_create_key(root, path, platform::kKeyAllAccess | view, &k, nullptr);
    EXPECT_EQ(e, 0u) << path;
    return k;
  }

  static std::uint32_t set_dword(platform::RegKey *k, const char *name, std::uint32_t v) {
    return platform::reg_set_value(k, name, platform::kRegDword, &v, sizeof v);
  }

  static std::uint32_t set_text(platform::RegKey *k, const char *name, const std::string &text,
                                std::uint32_t type = platform::kRegSz) {
    return platform::reg_set_value(k, name, type, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
  }

  // The DWORD value, or the error number as a negative result.
  static long long dword(platform::RegKey *k, const char *name) {
    std::uint32_t v = 0;
    std::uint32_t size = sizeof v;
    std::uint32_t type = 0;
    std::uint32_t e = platform::reg_query_value(k, name, &type, &v, &size);
    if (e != 0)
      return -static_cast<long long>(e);
    return type == platform::kRegDword ? v : -1;
  }

  // The export of one key and its tree (or everything for null).
  static std::string exported(platform::RegKey *k) {
    std::string out;
    EXPECT_EQ(platform::reg_export(k, true, out), 0u);
    return out;
  }

  testsupport::TempDir dir;
};

} // namespace regtest
