// The shipped voice installed for a vendor by the installed build's own
// installer joins that vendor's products, and leaves them when it is
// uninstalled.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tavro/products/product_list.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/install_tree.h"
#include "tavro/testsupport/programs.h"

namespace {

using namespace manager;

// Every test gets fresh temporary folders. SetUp points the registry, install root, per-user data
// folder and event log at them through environment variables. TearDown unsets the same four names
// so no later test in the process inherits them.
class InstalledVoice : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TAVRO_REGISTRY_DIR", registry.path().c_str(), 1);
    ::setenv("TAVRO_INSTALL_ROOT", tree.prefix.c_str(), 1);
    ::setenv("XDG_DATA_HOME", work.file("data").c_str(), 1);
    ::setenv("TAVRO_EVENTLOG", work.file("events.log").c_str(), 1);
  }
  void TearDown() override {
    for (const char *name : {"TAVRO_REGISTRY_DIR", "TAVRO_INSTALL_ROOT", "XDG_DATA_HOME", "TAVRO_EVENTLOG"})
      ::unsetenv(name);
  }

  testsupport::TempDir root;
  testsupport::TempDir registry;
  testsupport::TempDir work;
  // Members are built in declaration order, so root already exists when tree is made from its
  // tavro sub-path.
  const testsupport::InstallTree tree{root.file("tavro")};
};

TEST_F(InstalledVoice, JoinsAndLeavesTheVendorsProducts) {
  // The test needs the shipped voice, which only the builds named in the message produce.
  TAVRO_REQUIRE(TAVRO_SHIPPED_VOICE_BUILT, "the shipped voice (built by the full and sanitizer builds)");
  auto installed = testsupport::install_build(TAVRO_CMAKE_COMMAND, TAVRO_BUILD_DIR, tree);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  // The list is made before the voice is registered, so it starts empty; the later refreshes show
  // it picking up an install and a removal made after it was built.
  ProductList list(u"Acme", u"Demo");
  EXPECT_TRUE(list.getProducts().empty());

  const std::string log = work.file("install.log");
  auto registered = testsupport::install_shipped_voice(tree, log);
  ASSERT_EQ(registered.status, 0) << registered.err << testsupport::read_log(log);
  // refresh reports whether the products changed: true after the install, false on a second call
  // with nothing new.
  EXPECT_TRUE(list.refresh());
  ASSERT_EQ(list.getProducts().size(), 1u) << testsupport::read_log(log);
  const TavroProduct *voice = list.getProducts()[0];
  EXPECT_EQ(voice->getUpdateCode(), u"VOICE_BRENA2");
  EXPECT_EQ(voice->getDisplayName(), u"TAVRO 2 Brena");
  EXPECT_EQ(voice->getState(), kProductInstalled);
  EXPECT_EQ(voice->getVersion().toString(4), u"1.6.39.0");
  EXPECT_FALSE(list.refresh()) << "nothing changed since";

  // Removal goes through tavro-rundll calling the engine's UninstallVoice with the voice's folder
  // and the same vendor, integration and log file as the install.
  auto removed = testsupport::run_program(tree.program("tavro-rundll"),
                                          {tree.engine() + ",UninstallVoice",
                                           "--vox=" + tree.voices() + "/vox_en_us_brena22v", "--vendor=Acme",
                                           "--integration=Demo", "--logfile=" + log});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_TRUE(list.refresh());
  EXPECT_TRUE(list.getProducts().empty()) << testsupport::read_log(log);
  // The voice has left getProducts, yet findContentProduct still finds it, now marked
  // kProductNotInstalled.
  EXPECT_EQ(list.findContentProduct(u"VOICE_BRENA2")->getState(), kProductNotInstalled);
}

} // namespace
