// A fresh registry for each test of the products, filled from the
// registry's text form.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavro/platform/registry.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/registry_text.h"

namespace productstest {

class ProductsRegistryTest : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("TAVRO_REGISTRY_DIR", registry_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  // Adds the keys and values of registry text lines ("[HKLM\...]",
  // "name"=data), in the 32-bit view where the products' keys lie.
  static void import(const std::string &lines) {
    ASSERT_EQ(testsupport::import_registry(lines), "") << lines;
  }

  const testsupport::TempDir &registryDir() const { return registry_; }

private:
  testsupport::TempDir registry_;
};

} // namespace productstest
