// The language lexicon container: rules checked by the engine's reader,
// packed repeatably with the build's key, loaded as voice loading does.
#include <gtest/gtest.h>

#include <sstream>

#include "cache.h"
#include "cmudict.h"
#include "langpack.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/run.h"
#include "tavro/tools/files.h"
#include "tavro/voicekeys/voicepack.h"

using testsupport::TempDir;

TEST(LangPack, RulesAreCheckedByTheEnginesReader) {
  EXPECT_EQ(voicebuild::check_language_rules("# nothing\n\n", "r"), 0);
  EXPECT_EQ(voicebuild::check_language_rules("colour color\n\"a b\" c\n", "r"), 2);
  try {
    voicebuild::check_language_rules("good rule\nlonely\n", "rules.txt");
    FAIL();
  } catch (const voicebuild::BuildError &e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("rules.txt: ", 0), 0u) << e.what();
  }
}

TEST(LangPack, ShippedRulesLoad) {
  std::string text = tools::read_file(std::string(TAVRO_VOICEBUILD_DATA_DIR) + "/lang_en_us.txt");
  // Every line that is not blank or a comment is a rule.
  int rules = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    rules += !line.empty() && line[0] != '#';
  ASSERT_GT(rules, 0);
  EXPECT_EQ(voicebuild::check_language_rules(text, "lang_en_us.txt"), rules);
}

TEST(LangPack, PackingIsRepeatableAndLoads) {
  TempDir dir;
  std::string text = "#& encoding=UTF-8\ncolour color\n";
  std::string a = voicebuild::pack_language_lexicon(TAVRO_VOICE_PRIVATE_KEY_FILE, text);
  std::string b = voicebuild::pack_language_lexicon(TAVRO_VOICE_PRIVATE_KEY_FILE, text);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.substr(0, 4), "ISEF");
  EXPECT_NE(a, voicebuild::pack_language_lexicon(TAVRO_VOICE_PRIVATE_KEY_FILE, text + "flavour flavor\n"));
  std::string path = dir.file("lang_en_us.dat");
  tools::write_file(path, a);
  EXPECT_EQ(voicebuild::load_language_lexicon(path), 1);
}

TEST(LangPack, LoadFailuresCarryTheEnginesError) {
  TempDir dir;
  std::string path = dir.file("broken.dat");
  tools::write_file(path, "not a container");
  try {
    voicebuild::load_language_lexicon(path);
    FAIL();
  } catch (const voicebuild::BuildError &e) {
    EXPECT_NE(std::string(e.what()).find("Invalid file"), std::string::npos) << e.what();
  }
  EXPECT_THROW(voicebuild::pack_language_lexicon(dir.file("no-key.pem"), "a b\n"), voicebuild::BuildError);
}

// tavro-voicebuild pack reads what it packed back as the engine does before
// the container takes the target's place: packed with a key other than the
// one the engine was built with, it is refused ("Invalid file", naming the
// target) and a container that was there keeps its bytes, where it used to
// be replaced first, and no folder it made for the target stays. With the
// build's key the target is replaced and said.
TEST(LangPack, PackChecksTheContainerBeforeItReplacesTheTarget) {
  TempDir dir;
  const std::string other_key = dir.file("other.pem");
  voicekeys::generate_key(other_key);
  const std::string rules = std::string(TAVRO_VOICEBUILD_DATA_DIR) + "/lang_en_us.txt";
  const std::string out = dir.file("lang_en_us.dat");
  tools::write_file(out, "an earlier container");
  const std::string listing = testsupport::folder_listing(dir.path().string());
  testsupport::RunResult refused = testsupport::run_program(
      TAVRO_VOICEBUILD, {"pack", "--key", other_key, "--rules", rules, "--out", out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("tavro-voicebuild: " + out + ": ", 0), 0u) << refused.err;
  EXPECT_NE(refused.err.find("Invalid file"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find(".tmp"), std::string::npos) << "names the temporary file: " << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(testsupport::folder_listing(dir.path().string()), listing);
  // The folders it made for a target are gone again.
  refused = testsupport::run_program(TAVRO_VOICEBUILD, {"pack", "--key", other_key, "--rules", rules, "--out",
                                                        dir.file("new/sub/lang_en_us.dat")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(dir.file("new/sub/lang_en_us.dat") + ": "), std::string::npos) << refused.err;
  EXPECT_EQ(testsupport::folder_listing(dir.path().string()), listing);

  testsupport::RunResult packed = testsupport::run_program(
      TAVRO_VOICEBUILD, {"pack", "--key", TAVRO_VOICE_PRIVATE_KEY_FILE, "--rules", rules, "--out", out});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out.rfind("language lexicon: ", 0), 0u) << packed.out;
  EXPECT_EQ(voicebuild::load_language_lexicon(out),
            voicebuild::check_language_rules(tools::read_file(rules), rules));
}
