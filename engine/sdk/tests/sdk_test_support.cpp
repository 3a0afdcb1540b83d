// Helpers shared by the SDK's tests.
#include "sdk_test_support.h"

#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>

namespace sdktest {

// Returns the string the build defines as TAVRO_VOICE_PRIVATE_KEY_FILE; pack passes it to
// voicekeys::pack_body.
std::string private_key() { return TAVRO_VOICE_PRIVATE_KEY_FILE; }

std::string pack(const std::vector<voicekeys::Section> &sections) {
  return voicekeys::pack_body(private_key(), voicekeys::build_body(sections));
}

std::string pack_lexicon(const std::string &text) { return pack({{"prm_lexicon", text}}); }

std::string test_voice_library(const std::string &variant) {
  return std::string(TAVRO_TEST_VOICE_DIR) + "/testvoice_" + variant + ".so";
}

// The access and modification times both get the given second. A failing utime throws, so a test
// cannot carry on with the old time.
void set_mtime(const std::string &path, long seconds) {
  struct utimbuf times {};
  times.actime = seconds;
  times.modtime = seconds;
  if (::utime(path.c_str(), &times) != 0)
    throw std::runtime_error("utime failed");
}

// The library is copied rather than referenced, which gives it a path inside dir that
// library_mapped_from can look for. The unit database holds only the text "vox".
VoiceFiles::VoiceFiles(const std::string &variant, const std::string &lexicon_text) {
  library = dir.file("testvoice_" + variant + ".so");
  fs::copy_file(test_voice_library(variant), library);
  vox = dir.file("voice.vox");
  write_file(vox, "vox");
  write_file(dir.file(kTaggedLexicon), pack_lexicon(lexicon_text));
}

// The folder must be followed by a slash in the memory map listing. For example, "/tmp/a" does not
// match a library mapped from "/tmp/ab/lib.so".
bool library_mapped_from(const fs::path &folder) {
  return read_file("/proc/self/maps").find(folder.string() + "/") != std::string::npos;
}

} // namespace sdktest
