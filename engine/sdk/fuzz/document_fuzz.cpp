// Fuzz target: session input documents. The first byte chooses the input
// encoding and type; the rest opens a session on the fixture voice, which a
// skip to the end parses sentence by sentence without rendering audio.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavro/sdk/instance.h"
#include "tavro/sdk/params.h"
#include "tavro/sdk/session.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"
#include "tavro/tools/files.h"
#include "tavro/voicekeys/voicepack.h"

namespace {

const char *const kEncodings[] = {"UTF-8",      "UTF-16LE",   "UTF-16BE",     "UTF-16",
                                  "ISO-8859-1", "ISO-8859-2", "windows-1252", "ASCII"};
const char *const kTypes[] = {"text/plain", "", "application/ssml+xml"};

void set_text(VoiceHandle *voice, const char *name, const char *value) {
  std::string command = std::string("set:") + name;
  sdk_voice_param(voice, command.data(), &value);
}

// The fixture voice, loaded once from a folder that holds its unit database
// and a language lexicon of the real rules.
VoiceHandle *fixture_voice() {
  static VoiceHandle *voice = [] {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tavro-document-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path vox = dir / "brena_fixture.vox";
    fs::remove(vox);
    fs::create_symlink(TAVRO_BRENA_FIXTURE_VOX, vox);
    std::string rules = tools::read_file(TAVRO_LANGUAGE_RULES);
    tools::write_file(
        (dir / "lang_en_us.dat").string(),
        voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, voicekeys::build_body({{"prm_lexicon", rules}})));
    SdkInstance *instance = sdk_instance_create(nullptr);
    VoiceHandle *v = sdk_voice_load(instance, TAVRO_BRENA_LIBRARY, vox.c_str());
    if (v == nullptr)
      std::abort();
    // A plain rule and one whose replacement is an SSML fragment.
    sdk_userlex_add(v, "\\bhat\\b", "cap", -1);
    sdk_userlex_add(v, "yellow", "<speak><break/></speak>", -1);
    fs::remove_all(dir);
    return v;
  }();
  return voice;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  VoiceHandle *voice = fixture_voice();
  set_text(voice, "text_encoding", kEncodings[data[0] % 8]);
  set_text(voice, "input_type", kTypes[(data[0] / 8) % 3]);
  std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  input.append(2, '\0');
  SynthSession *session = sdk_session_create(voice, input.data(), -1.0f);
  if (session == nullptr)
    return 0;
  sdk_session_skip(session, 0x7FFFFFFF);
  while (sdk_session_next_message(session, nullptr, nullptr, nullptr) != 0) {
  }
  sdk_session_free(session);
  return 0;
}
