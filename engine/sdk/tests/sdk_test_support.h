// Helpers shared by the SDK's tests: temporary folders, files, containers
// packed with the build's key, and the test voice libraries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tavro/sdk/instance.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/testsupport/files.h"
#include "tavro/voicekeys/voicepack.h"

namespace sdktest {

namespace fs = std::filesystem;

// Temporary folders and whole files: the helpers every module's tests share.
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The build's private key (the engine's built-in public key is its half).
std::string private_key();

// A container holding the sections, packed with the build's key.
std::string pack(const std::vector<voicekeys::Section> &sections);
// A container whose "prm_lexicon" section holds the text.
std::string pack_lexicon(const std::string &text);

// Absolute path of a test voice library variant ("good", "nounregister", ...).
std::string test_voice_library(const std::string &variant);

// Sets the file's modification time to the given second.
void set_mtime(const std::string &path, long seconds);

// Name of the test voice's language lexicon files.
constexpr const char *kTaggedLexicon = "lang_xx_tv_test_voice.dat";
constexpr const char *kPlainLexicon = "lang_xx_tv.dat";

// A folder holding a copy of a test voice library, a unit database file and
// the voice's language lexicon container.
struct VoiceFiles {
  explicit VoiceFiles(const std::string &variant = "good", const std::string &lexicon_text = "hello hi\n");
  TempDir dir;
  std::string library; // the copied library, absolute
  std::string vox;     // the unit database file
  std::string log() const { return testsupport::read_log(dir.file("voice.log")); }
};

// An instance with the good test voice loaded through the table.
class LoadedVoice : public ::testing::Test {
protected:
  void SetUp() override {
    sdk_api_fill(&api);
    instance = api.instance_create(nullptr);
    voice = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
    ASSERT_NE(voice, nullptr) << api.last_error_text();
  }
  void TearDown() override {
    EXPECT_EQ(api.voice_unload(voice), 1);
    EXPECT_EQ(api.instance_free(instance), 1);
  }

  VoiceFiles files;
  SdkApi api{};
  SdkInstance *instance = nullptr;
  VoiceHandle *voice = nullptr;
};

// True when a loaded library's path lies inside the folder.
bool library_mapped_from(const fs::path &folder);

} // namespace sdktest
