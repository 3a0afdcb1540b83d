// Voice-data containers: packed by the key tool's library, read by the SDK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "container_internal.h"
#include "sdk_test_support.h"
#include "tavro/core/error.h"
#include "tavro/sdk/container.h"

namespace {

using sdktest::TempDir;

std::string section_text(VoiceDataContainer *c, const char *name) {
  const unsigned char *data = nullptr;
  std::int64_t n = -1;
  if (!container_section(c, name, &data, &n))
    return "<none>";
  return std::string(reinterpret_cast<const char *>(data), static_cast<std::size_t>(n));
}

// Restores the public-key setting at the end of a test.
class PublicKeySetting {
public:
  // Sets kVoicePublicKeyEnv, overwriting any value, for the object's lifetime. The destructor
  // unsets it.
  explicit PublicKeySetting(const std::string &path) { ::setenv(kVoicePublicKeyEnv, path.c_str(), 1); }
  ~PublicKeySetting() { ::unsetenv(kVoicePublicKeyEnv); }
};

// The sections cover a name that fills the whole name field, an empty payload and a 100000-byte
// payload.
TEST(Container, SectionsRoundTrip) {
  TempDir dir;
  std::string big(100000, 'x');
  std::string path = dir.file("c.dat");
  sdktest::write_file(
      path, sdktest::pack(
                {{"prm_lexicon", "a b\n"}, {"exactly16chars..", "sixteen"}, {"empty", ""}, {"big", big}}));
  VoiceDataContainer *c = container_open(path.c_str());
  ASSERT_NE(c, nullptr) << err_get_message();
  EXPECT_EQ(section_text(c, "prm_lexicon"), "a b\n");
  EXPECT_EQ(section_text(c, "exactly16chars.."), "sixteen");
  EXPECT_EQ(section_text(c, "empty"), "");
  EXPECT_EQ(section_text(c, "big"), big);
  EXPECT_EQ(section_text(c, "exactly16chars..x"), "<none>"); // longer than a name field
  EXPECT_EQ(section_text(c, "exactly16"), "<none>");         // a prefix is not the name
  EXPECT_EQ(section_text(c, "prm"), "<none>");
  EXPECT_EQ(section_text(c, "missing"), "<none>");

  std::int64_t body_length = 0;
  container_body(c, &body_length);
  // Each section counts as a 20-byte header plus its payload: 4*20 + 4 + 7 + 0 + 100000 = 100091.
  EXPECT_EQ(body_length, 4 * 20 + 4 + 7 + 0 + 100000);
  // The length stored in the file must agree with the body length that is read back.
  EXPECT_EQ(container_declared_length(c), static_cast<std::uint32_t>(body_length));
  container_close(c);
  // A null container is accepted by container_close.
  container_close(nullptr);
}

TEST(Container, BrokenFilesAreRefused) {
  // The cut-off cases follow the case names. At 12 bytes the key block is missing, at 523 bytes
  // the file stops inside it, and at 524 bytes it ends right after it with no body. Only the wrong
  // version gets its own message.
  TempDir dir;
  const std::string good = sdktest::pack({{"prm_lexicon", "hello world\n"}});
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string version2 = good;
  version2[7] = 2;
  std::string tampered_body = good; // the last padding byte changes, so the padding check fails
  tampered_body[good.size() - 17] ^= 0x01;
  std::string tampered_key = good;
  tampered_key[100] ^= 0x01;
  std::string partial_block = good.substr(0, good.size() - 5);
  struct Case {
    const char *name;
    std::string bytes;
    int code;
    const char *format;
  } cases[] = {
      {"empty", "", ERR_LOAD_VOICE, "Invalid file %s"},
      {"magic only", "ISEF", ERR_LOAD_VOICE, "Invalid file %s"},
      {"header without key block", good.substr(0, 12), ERR_LOAD_VOICE, "Invalid file %s"},
      {"short key block", good.substr(0, 523), ERR_LOAD_VOICE, "Invalid file %s"},
      {"no body", good.substr(0, 524), ERR_LOAD_VOICE, "Invalid file %s"},
      {"wrong magic", wrong_magic, ERR_LOAD_VOICE, "Invalid file %s"},
      {"version 2", version2, ERR_LOAD_VOICE, "Invalid version of file %s"},
      {"tampered body", tampered_body, ERR_LOAD_VOICE, "Invalid file %s"},
      {"tampered key block", tampered_key, ERR_LOAD_VOICE, "Invalid file %s"},
      {"body cut inside a block", partial_block, ERR_LOAD_VOICE, "Invalid file %s"},
  };
  for (const Case &c : cases) {
    // Every case writes over the same path, so the expected message names that path.
    std::string path = dir.file("broken.dat");
    sdktest::write_file(path, c.bytes);
    // Clears the code so that one left over from an earlier case cannot satisfy the code check.
    err_set_code(0);
    EXPECT_EQ(container_open(path.c_str()), nullptr) << c.name;
    EXPECT_EQ(err_get_code(), c.code) << c.name;
    char expected[512];
    std::snprintf(expected, sizeof expected, c.format, path.c_str());
    EXPECT_STREQ(err_get_message(), expected) << c.name;
  }
}

TEST(Container, OversizedFileIsRefusedUnread) {
  TempDir dir;
  std::string path = dir.file("huge.dat");
  sdktest::write_file(path, sdktest::pack({{"s", "x"}}));
  // The content is still a valid pack that has been grown to 300 MiB, so only its size sets it
  // apart from the first test's file.
  sdktest::fs::resize_file(path, 300u * 1024 * 1024); // sparse: no disk space used
  EXPECT_EQ(container_open(path.c_str()), nullptr);
  EXPECT_EQ(err_get_code(), ERR_LOAD_VOICE);
  EXPECT_EQ(std::string(err_get_message()), "Invalid file " + path);
}

TEST(Container, MissingFileNamesTheStreamError) {
  TempDir dir;
  std::string path = dir.file("none.dat");
  EXPECT_EQ(container_open(path.c_str()), nullptr);
  EXPECT_EQ(err_get_code(), ERR_LOAD_VOICE);
  std::string message = err_get_message();
  // rfind(..., 0) == 0 tests for a prefix. What follows the prefix is the system's error text,
  // which varies.
  EXPECT_EQ(message.rfind("Opening file " + path + ": file_open() failed: ", 0), 0u) << message;
}

TEST(Container, SectionRunningPastTheBodyIsNeverServed) {
  TempDir dir;
  // A first section that is fine, then one that claims more bytes than the
  // body holds, then one behind it.
  std::string body = voicekeys::build_body({{"first", "1"}});
  std::string bad = voicekeys::build_body({{"liar", "22"}});
  // bad holds one section, so byte 19 is the last byte of its 20-byte header. The test's comment
  // takes that to give a declared length of 100, while only 2 payload bytes follow.
  bad[19] = 100; // declared length 100, two bytes present
  body += bad + voicekeys::build_body({{"behind", "3"}});
  std::string path = dir.file("c.dat");
  sdktest::write_file(path, voicekeys::pack_body(sdktest::private_key(), body));
  VoiceDataContainer *c = container_open(path.c_str());
  ASSERT_NE(c, nullptr) << err_get_message();
  // The section before the bad one is still served. From the bad one on, nothing is served, not
  // even the well-formed section behind it.
  EXPECT_EQ(section_text(c, "first"), "1");
  EXPECT_EQ(section_text(c, "liar"), "<none>");
  EXPECT_EQ(section_text(c, "behind"), "<none>");
  container_close(c);
}

// There are three outcomes. The matching key opens the file. A wrong but loadable key fails like a
// tampered file, with ERR_LOAD_VOICE and "Invalid file". A key that cannot be loaded at all gives
// ERR_INTERNAL and "Load key".
TEST(Container, PublicKeySetting) {
  TempDir dir;
  std::string path = dir.file("c.dat");
  sdktest::write_file(path, sdktest::pack({{"s", "data"}}));

  // The build's own public key, given as a file, opens the container.
  std::string own = dir.file("own.pem");
  voicekeys::write_public_pem(sdktest::private_key(), own);
  {
    PublicKeySetting setting(own);
    VoiceDataContainer *c = container_open(path.c_str());
    ASSERT_NE(c, nullptr) << err_get_message();
    EXPECT_EQ(section_text(c, "s"), "data");
    container_close(c);
  }
  // Another key pair's public key cannot recover the content key.
  std::string other_private = dir.file("other.pem");
  std::string other_public = dir.file("other_public.pem");
  voicekeys::generate_key(other_private);
  voicekeys::write_public_pem(other_private, other_public);
  {
    PublicKeySetting setting(other_public);
    EXPECT_EQ(container_open(path.c_str()), nullptr);
    EXPECT_EQ(err_get_code(), ERR_LOAD_VOICE);
    EXPECT_EQ(std::string(err_get_message()), "Invalid file " + path);
  }
  // A setting that names no usable key.
  for (const std::string &bad : {dir.file("nothing.pem"), path}) {
    PublicKeySetting setting(bad);
    EXPECT_EQ(container_open(path.c_str()), nullptr);
    EXPECT_EQ(err_get_code(), ERR_INTERNAL);
    EXPECT_STREQ(err_get_message(), "Load key");
  }
}

} // namespace
