// The configuration file: what it names, and the refusals of files and
// folders another user could change, each naming the file at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "configuration.h"
#include "launcher_fixture.h"

using namespace launchertest;
using launcher::ConfigurationException;
using launcher::loadConfiguration;

namespace {

using Configuration = LauncherTest;

// The exception's text, or "" when the configuration loads.
std::string refusal(const std::string &path) {
  // Only ConfigurationException is caught and turned into its text; any other exception escapes
  // and fails the test, so an empty result means the file loaded.
  try {
    loadConfiguration(path);
    return "";
  } catch (const ConfigurationException &e) {
    return e.what();
  }
}

TEST_F(Configuration, ReadsWhatItNames) {
  auto loaded = loadConfiguration(configuration());
  EXPECT_EQ(loaded->path, configuration());
  EXPECT_EQ(loaded->acceptedSigners, (std::vector<std::u16string>{u"TAVRO Maker", u"TAVRO Partner"}));
  EXPECT_EQ(loaded->workFolder, workFolder());
  EXPECT_GE(loaded->workFolderDescriptor.get(), 0);
  ASSERT_TRUE(loaded->anchors);
  EXPECT_NE(loaded->anchors->revocationList(), nullptr);
  EXPECT_TRUE(loaded->accepts(u"TAVRO Partner"));
  // Signer names are compared exactly: a difference in case, or a trailing blank, is no match.
  EXPECT_FALSE(loaded->accepts(u"TAVRO partner"));
  EXPECT_FALSE(loaded->accepts(u"TAVRO Maker "));
}

TEST_F(Configuration, TheFileIsFoundThroughTheEnvironment) {
  // SetUp pointed TAVRO_RUNWARDEN_CONFIG at the test's file; once it is unset, the fixed default
  // path is used, and TearDown later restores the value that setEnvironment saved.
  EXPECT_EQ(launcher::configurationPath(), configuration());
  ::unsetenv("TAVRO_RUNWARDEN_CONFIG");
  EXPECT_EQ(launcher::configurationPath(), "/etc/tavro/runwarden.ini");
}

TEST_F(Configuration, AMissingWorkFolderIsMadeForRootAlone) {
  std::string work = safeFolder() + "/var/lib/tavro/runwarden";
  writeConfiguration(true, work);
  // With umask 022 a new folder comes out 0755, as the parents do here; the work folder's 0700
  // therefore comes from the loader itself, not from the umask.
  mode_t umask = ::umask(022);
  loadConfiguration(configuration());
  ::umask(umask);
  struct stat st {};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((safeFolder() + "/var/lib/tavro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "other users may need what else lies there";
}

TEST_F(Configuration, OneNameIsEnoughAndTheRevocationListIsOptional) {
  // Only AcceptedSigner2 is written, so the signer keys need not start at 1, and no RevocationList
  // line is given, which leaves revocationList() null.
  testsupport::write_file(configuration(), "[runwarden]\nAcceptedSigner2=Only\nMakerCertificate=" +
                                               configFolder() + "/maker.pem\n");
  // The work folder is named so that the test stays inside its folder.
  std::string text = testsupport::read_file(configuration());
  testsupport::write_file(configuration(), text + "WorkFolder=" + workFolder() + "\n");
  auto loaded = loadConfiguration(configuration());
  EXPECT_EQ(loaded->acceptedSigners, (std::vector<std::u16string>{u"Only"}));
  EXPECT_EQ(loaded->anchors->revocationList(), nullptr);
}

TEST_F(Configuration, Refusals) {
  // Giving files to user 65534 with chown needs root, so the test is skipped for anyone else.
  TAVRO_REQUIRE(::geteuid() == 0, "root (files of another user)");
  std::string ini = configuration();
  std::string maker = configFolder() + "/maker.pem";
  // rewrite builds a closure that writes the text only when its case runs, after the fresh set-up,
  // not when the table is built.
  auto rewrite = [&](const std::string &text) { return [=] { testsupport::write_file(ini, text); }; };
  struct Case {
    const char *why;
    std::function<void()> change;
    std::string named; // the path the message names
    // An empty message adds no check, since find of an empty string returns 0; such a case is
    // checked only for the path it names.
    std::string message;
  } cases[] = {
      {"no configuration file", [&] { fs::remove(ini); }, ini, ""},
      {"a group-writable file", [&] { ::chmod(ini.c_str(), 0664); }, ini, ""},
      {"a world-writable folder", [&] { ::chmod(configFolder().c_str(), 0777); }, configFolder(), ""},
      {"another user's file", [&] { ::chown(ini.c_str(), 65534, 65534); }, ini, ""},
      {"the file is a symbolic link",
       [&] {
         // The real file moves away and a link to it takes its place, so the content still loads
         // and only the link can cause the refusal.
         fs::rename(ini, dir_.file("elsewhere.ini"));
         fs::create_symlink(dir_.file("elsewhere.ini"), ini);
       },
       ini, ""},
      {"no accepted signer", rewrite("[runwarden]\nMakerCertificate=maker.pem\n"), ini, "no accepted signer"},
      {"no maker certificate", rewrite("[runwarden]\nAcceptedSigner1=A\n"), ini, "no maker certificate"},
      {"a maker certificate that is none",
       [&] {
         testsupport::write_file(maker, "garbage");
         ::chmod(maker.c_str(), 0644);
       },
       maker, "cannot be read"},
      {"a revocation list that is none", [&] { testsupport::write_file(configFolder() + "/maker.crl", "x"); },
       configFolder() + "/maker.crl", "cannot be read"},
      {"a certificate outside the configuration's folder",
       rewrite("[runwarden]\nAcceptedSigner1=A\nMakerCertificate=" + pki().makerCertificate() + "\n"),
       pki().makerCertificate(), ""},
      {"a certificate path climbing out",
       rewrite("[runwarden]\nAcceptedSigner1=A\nMakerCertificate=../x.pem\n"), "../x.pem", ""},
      {"a group-writable certificate", [&] { ::chmod(maker.c_str(), 0664); }, maker, ""},
      {"a group-writable work folder", [&] { ::chmod(workFolder().c_str(), 0770); }, workFolder(), ""},
      {"a work folder that is a symbolic link",
       [&] {
         fs::create_directories(dir_.file("real-work"));
         // The work folder is replaced by a link to a real folder, so only the link itself is at
         // fault.
         fs::remove_all(workFolder());
         fs::create_directory_symlink(dir_.file("real-work"), workFolder());
       },
       workFolder(), ""},
      {"a relative work folder",
       rewrite("[runwarden]\nAcceptedSigner1=A\nMakerCertificate=maker.pem\nWorkFolder=w\n"), ini,
       "work folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh, valid set-up for each case.
    fs::remove_all(configFolder());
    fs::remove_all(workFolder());
    // real-work is removed too, since the symbolic-link case leaves it behind for the next case.
    fs::remove_all(dir_.file("real-work"));
    fs::create_directories(configFolder());
    ::chmod(configFolder().c_str(), 0755);
    fs::copy_file(pki().makerCertificate(), maker);
    fs::copy_file(pki().revocationList(), configFolder() + "/maker.crl");
    writeConfiguration();
    // Asserting first that the untouched set-up loads ties each refusal to its own change and to
    // nothing an earlier case left.
    ASSERT_EQ(refusal(ini), "") << "the set-up itself is sound";
    c.change();
    std::string text = refusal(ini);
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST_F(Configuration, EveryFolderAboveTheWorkFolderIsChecked) {
  TAVRO_REQUIRE(::geteuid() == 0, "root (folders of another user)");
  const std::string safe = safeFolder();
  // Makes the folder and any missing parents, then sets mode and owner, with group 0, on the last
  // one only.
  auto folder = [](const std::string &path, mode_t mode, uid_t owner = 0) {
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
  };
  struct Case {
    const char *why;
    std::function<void()> make;
    std::string work;
    std::string named; // the folder at fault
  } cases[] = {
      {"a work folder below a 1777 folder",
       [&] {
         // The sticky bit does not save a folder that everyone may write.
         folder(safe + "/sticky", 01777);
         folder(safe + "/sticky/work", 0700);
       },
       safe + "/sticky/work", safe + "/sticky"},
      {"a missing work folder below a 1777 folder", [&] { folder(safe + "/sticky2", 01777); },
       safe + "/sticky2/deeper/work", safe + "/sticky2"},
      {"a work folder two levels below a group-writable folder",
       [&] {
         // Only inner is set to 0755 afterwards, so the fault sits two levels above the work
         // folder, in the group-writable /group.
         folder(safe + "/group", 0775);
         folder(safe + "/group/inner/work", 0700);
         ::chmod((safe + "/group/inner").c_str(), 0755);
       },
       safe + "/group/inner/work", safe + "/group"},
      {"a work folder below another user's folder",
       [&] {
         // Owned by user 65534 rather than root, though writable by nobody else.
         folder(safe + "/other", 0755, 65534);
         folder(safe + "/other/work", 0700);
       },
       safe + "/other/work", safe + "/other"},
      {"a work folder below a symbolic link",
       [&] {
         folder(safe + "/real/work", 0700);
         fs::create_directory_symlink(safe + "/real", safe + "/link");
       },
       safe + "/link/work", safe + "/link"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    c.make();
    writeConfiguration(true, c.work);
    std::string text = refusal(configuration());
    // The trailing blank makes each name match as a whole path, so a message naming /sticky/work
    // is not taken for one naming /sticky.
    EXPECT_NE(text.find("the work folder " + c.work + " "), std::string::npos) << text;
    EXPECT_NE(text.find(c.named + " "), std::string::npos) << "the folder at fault is named: " << text;
  }
  // The missing-folder case must be refused before any folder is made below /sticky2.
  EXPECT_FALSE(fs::exists(safe + "/sticky2/deeper")) << "nothing is made below a folder others may change";

  // The test folders lie below the system's temporary folder, which all
  // may write (sticky on most systems), or below a private one inside it:
  // the first folder on the way down that others may write is named.
  std::string openToAll;
  // Walks from / down to the test folder, one component at a time, to find the first folder the
  // loader would name as writable by others.
  fs::path above = "/";
  for (const fs::path &part : dir_.path().relative_path()) {
    above /= part;
    struct stat st {};
    ASSERT_EQ(::stat(above.c_str(), &st), 0) << above;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
      break; // refused for its owner before any folder's mode
    // Group write counts as much as world write here, matching the message checked below.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      openToAll = above.string();
      break;
    }
  }
  // When every folder on the way is closed to others, as under a private temporary folder, there
  // is nothing to check.
  if (!openToAll.empty()) {
    writeConfiguration(true, dir_.file("work"));
    std::string text = refusal(configuration());
    EXPECT_NE(text.find(openToAll + " is writable by group or others"), std::string::npos) << text;
    // The refused work folder is not made.
    EXPECT_FALSE(fs::exists(dir_.file("work")));
  }
}

} // namespace
