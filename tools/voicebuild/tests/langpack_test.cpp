// The language lexicon container: rules checked by the engine's reader,
// packed repeatably with the build's key, loaded as voice loading does.
#include <gtest/gtest.h>

#include <sstream>

#include "cache.h"
#include "cmudict.h"
#include "langpack.h"
#include "tavro/testsupport/files.h"
#include "tavro/tools/files.h"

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
