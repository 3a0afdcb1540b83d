// Whether a content product is on this computer, from its registry key and
// the file the key names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "products_registry.h"
#include "tavro/common/text.h"
#include "tavro/products/service_content.h"

namespace {

using namespace manager;

// A content product with those fields (an empty text leaves it out).
std::shared_ptr<ServiceContentProduct2>
contentProduct(const std::u16string &label, const std::u16string &type, const std::u16string &idsapi) {
  // Builds the smallest protocol 2 content tree the reader takes, one product group with its descs
  // and one prod, then reads it back with readServiceContent2.
  XmlObjectPtr root = XmlObject::create(u"content");
  root->setProperty(u"protocol", u"2");
  XmlObjectPtr group = root->addChild(u"prodgroup");
  group->setProperty(u"label", u"VR_GROUP_US_VOICES");
  group->addChild(u"descs");
  XmlObjectPtr prod = group->addChild(u"products")->addChild(u"prod");
  // Only non-empty fields are set, so an empty type or idsapi leaves that attribute out entirely;
  // version, file and os are the same for every case.
  for (auto [name, value] : {std::pair{u"label", label},
                             {u"type", type},
                             {u"idsapi", idsapi},
                             {u"version", u"1.6.2"},
                             {u"file", u"f"},
                             {u"os", u"win"}})
    if (!value.empty())
      prod->setProperty(name, value);
  prod->addChild(u"descs");
  XmlObjectReader reader(root);
  // at(0) throws std::out_of_range if the reader yields no product, which fails the test instead
  // of touching a missing element.
  return readServiceContent2(reader)->getProducts().at(0);
}

class ProbeInstalled : public productstest::ProductsRegistryTest {
protected:
  // Runs the base SetUp first, then makes one target of each kind the cases point at: a voice
  // file, a program file, a folder and a named pipe.
  void SetUp() override {
    ProductsRegistryTest::SetUp();
    testsupport::write_file(files.file("voice.vox"), "vox");
    testsupport::write_file(files.file("reader.bin"), "exe");
    std::filesystem::create_directory(files.file("folder"));
    // A POSIX open for reading on a FIFO blocks until a writer appears, so the pipe case finishing
    // at all shows probeInstalled does not wait on it.
    ASSERT_EQ(::mkfifo(files.file("pipe").c_str(), 0600), 0);
  }

  // A file in the folder whose path has that many characters.
  std::string fileOfLength(std::size_t length) const {
    std::string folder = files.path().string() + "/";
    // The filler is the requested length minus the folder prefix; with a 20-character folder plus
    // its slash, 259 gives 238 'x' characters.
    std::string path = folder + std::string(length - folder.size(), 'x');
    testsupport::write_file(path, "exe");
    return path;
  }

  // The registry text with {DIR} replaced by the files' folder.
  std::string withFolder(std::string text) const {
    // Searches from the start after each replacement until no {DIR} is left; 5 is the length of
    // {DIR}.
    for (std::size_t at; (at = text.find("{DIR}")) != std::string::npos;)
      text.replace(at, 5, files.path().string());
    return text;
  }

  testsupport::TempDir files;
};

TEST_F(ProbeInstalled, Cases) {
  // The key name is the product type followed by a sub-key named after idsapi, so the sofia22 case
  // finds the type's key but not its sub-key.
  const std::string voiceKey = "[HKLM\\Software\\TAVRO\\TAVRO SAPI OEM Acme Demo\\diego22]\n";
  const std::string readerKey = "[HKLM\\Software\\TAVRO\\TAVRO Reader]\n";
  // The longest path that can be read, and one character more.
  const std::string longest = "\"exe-path\"=\"" + fileOfLength(259) + "\"\n";
  // The case names put the limit between these two: 259 characters open, 260 cannot be read.
  const std::string tooLong = "\"exe-path\"=\"" + fileOfLength(260) + "\"\n";
  struct Case {
    const char *why;
    const char16_t *label;
    const char16_t *type;
    const char16_t *idsapi;
    std::string registry;
    // 1 means installed and 0 not installed; -1 is what a product with no type gives.
    int expected;
  } cases[] = {
      {"no type", u"VOICE_DIEGO", u"", u"diego22", voiceKey + "\"VoiceData\"=\"{DIR}/voice.vox\"\n", -1},
      {"no key", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"diego22", "", 0},
      {"a voice whose file opens", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"diego22",
       voiceKey + "\"VoiceData\"=\"{DIR}/voice.vox\"\n", 1},
      {"a voice whose file is missing", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"diego22",
       voiceKey + "\"VoiceData\"=\"{DIR}/missing.vox\"\n", 0},
      {"a voice without its sub-key", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"sofia22",
       voiceKey + "\"VoiceData\"=\"{DIR}/voice.vox\"\n", 0},
      {"an unexpanded string is a path too", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"diego22",
       voiceKey + "\"VoiceData\"=expand:\"{DIR}/voice.vox\"\n", 1},
      {"a number is no path", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"diego22",
       voiceKey + "\"VoiceData\"=dword:00000001\n", 0},
      {"a folder does not open as a file", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"diego22",
       voiceKey + "\"VoiceData\"=\"{DIR}/folder\"\n", 0},
      {"a pipe is refused without waiting for a writer", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo",
       u"diego22", voiceKey + "\"VoiceData\"=\"{DIR}/pipe\"\n", 0},
      {"a voice reads VoiceData, not exe-path", u"VOICE_DIEGO", u"TAVRO SAPI OEM Acme Demo", u"diego22",
       voiceKey + "\"exe-path\"=\"{DIR}/voice.vox\"\n", 0},
      {"an application whose program opens", u"TAVRO_READER", u"TAVRO Reader", u"",
       readerKey + "\"exe-path\"=\"{DIR}/reader.bin\"\n", 1},
      {"a readable exe-path that is missing is not replaced by install_dir", u"TAVRO_READER", u"TAVRO Reader",
       u"", readerKey + "\"exe-path\"=\"{DIR}/missing.bin\"\n\"install_dir\"=\"{DIR}/reader.bin\"\n", 0},
      {"install_dir when there is no exe-path", u"TAVRO_READER", u"TAVRO Reader", u"",
       readerKey + "\"install_dir\"=\"{DIR}/reader.bin\"\n", 1},
      {"install_dir when exe-path is no string", u"TAVRO_READER", u"TAVRO Reader", u"",
       readerKey + "\"exe-path\"=hex:2f,00\n\"install_dir\"=\"{DIR}/reader.bin\"\n", 1},
      {"install_dir when exe-path lacks its terminator", u"TAVRO_READER", u"TAVRO Reader", u"",
       readerKey + "\"exe-path\"=hex(1):2f,00\n\"install_dir\"=\"{DIR}/reader.bin\"\n", 1},
      {"a path of 259 characters", u"TAVRO_READER", u"TAVRO Reader", u"", readerKey + longest, 1},
      {"a path of 260 characters cannot be read", u"TAVRO_READER", u"TAVRO Reader", u"", readerKey + tooLong,
       0},
      {"neither value", u"TAVRO_READER", u"TAVRO Reader", u"", readerKey, 0},
      {"only upper-case VOICE marks a voice", u"voice_diego", u"TAVRO SAPI OEM Acme Demo", u"diego22",
       voiceKey + "\"VoiceData\"=\"{DIR}/voice.vox\"\n", 0},
  };
  // Each case imports into its own registry folder, named by its index in the table (the third
  // case uses 2), so no key from an earlier case is visible. A case with empty registry text
  // imports nothing, which is how the no key case is made.
  for (const Case &c : cases) {
    ::setenv("TAVRO_REGISTRY_DIR", (registryDir().path() / std::to_string(&c - cases)).c_str(), 1);
    if (!c.registry.empty())
      import(withFolder(c.registry));
    // A new product is built for every case, and why names the failing one.
    EXPECT_EQ(contentProduct(c.label, c.type, c.idsapi)->probeInstalled(), c.expected) << c.why;
  }
}

// This is the reader key and file that give 1 in Cases, but imported directly with
// platform::reg_import and a second argument of 0 instead of through import. probeInstalled then
// reports 0, so a key written this way is not seen.
TEST_F(ProbeInstalled, KeysOutsideThe32BitViewAreNotSeen) {
  platform::RegTextError error;
  ASSERT_EQ(platform::reg_import(withFolder(std::string(platform::kRegTextHeader) +
                                            "\n[HKLM\\Software\\TAVRO\\TAVRO Reader]\n"
                                            "\"exe-path\"=\"{DIR}/reader.bin\"\n"),
                                 0, &error),
            0u);
  EXPECT_EQ(contentProduct(u"TAVRO_READER", u"TAVRO Reader", u"")->probeInstalled(), 0);
}

} // namespace
