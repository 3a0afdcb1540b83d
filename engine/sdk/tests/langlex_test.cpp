// Language lexicon files and the per-instance lexicon cache.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "langlex_internal.h"
#include "sdk_test_support.h"
#include "tavro/core/error.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/langlex.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"

namespace {

using sdktest::VoiceFiles;

// Each test gets a new instance and a voice folder whose lexicon holds the two rules "one 1" and
// "two 2". The cache it checks belongs to that instance.
class LangLex : public ::testing::Test {
protected:
  void SetUp() override {
    // The table is filled before any call, because instance creation also goes through it.
    sdk_api_fill(&api);
    instance = api.instance_create(nullptr);
  }
  // Each test must leave the instance in a state where freeing it returns 1; otherwise the last
  // error text is printed.
  void TearDown() override { EXPECT_EQ(api.instance_free(instance), 1) << api.last_error_text(); }
  // Loads the fixture's voice and records a failure with the error text, but still returns null so
  // each test decides whether to stop.
  VoiceHandle *load() {
    VoiceHandle *v = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
    EXPECT_NE(v, nullptr) << api.last_error_text();
    return v;
  }
  // Reads the instance's cache directly, so tests can check use counts without the API.
  LexiconCache *cache() { return instance->lexicon_cache; }

  // Declared before api and instance, so the files exist before SetUp loads anything.
  VoiceFiles files{"good", "one 1\ntwo 2\n"};
  SdkApi api{};
  SdkInstance *instance = nullptr;
};

TEST_F(LangLex, VoicesShareOneLexicon) {
  VoiceHandle *a = load();
  VoiceHandle *b = load();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // Both voices must hold the same lexicon pointer, counted once for each user.
  UserLexiconEntry **lexicon = a->context->language_lexicon;
  EXPECT_EQ(b->context->language_lexicon, lexicon);
  EXPECT_EQ(lexcache_use_count(cache(), lexicon), 2);
  ASSERT_EQ(userlex_entries_count(lexicon), 2);
  EXPECT_EQ(lexicon[0]->pattern, nullptr); // language rules keep no pattern text
  EXPECT_STREQ(lexicon[0]->replacement, "1");
  // The rule is kept in a compiled form, even though no pattern text is stored.
  EXPECT_NE(lexicon[0]->code, nullptr);

  // Each unload drops one use: from 2 to 1, then to 0.
  api.voice_unload(a);
  EXPECT_EQ(lexcache_use_count(cache(), lexicon), 1);
  api.voice_unload(b);
  // The newest copy stays cached for later voices.
  EXPECT_EQ(lexcache_use_count(cache(), lexicon), 0);
  VoiceHandle *c = load();
  // A later voice gets the cached pointer back instead of a new load.
  EXPECT_EQ(c->context->language_lexicon, lexicon);
  api.voice_unload(c);
}

TEST_F(LangLex, AChangedFileIsLoadedAgain) {
  std::string path = files.dir.file(sdktest::kTaggedLexicon);
  // A fixed modification time; the rewrite below moves it 100 seconds later, so the file counts as
  // changed even if both writes land in the same second.
  sdktest::set_mtime(path, 1000000000);
  VoiceHandle *a = load();
  UserLexiconEntry **old_lexicon = a->context->language_lexicon;

  // pack_lexicon wraps the text in the container format that voices read.
  sdktest::write_file(path, sdktest::pack_lexicon("three 3\n"));
  sdktest::set_mtime(path, 1000000100);
  VoiceHandle *b = load();
  UserLexiconEntry **new_lexicon = b->context->language_lexicon;
  EXPECT_NE(new_lexicon, old_lexicon);
  EXPECT_STREQ(new_lexicon[0]->replacement, "3");
  EXPECT_STREQ(old_lexicon[0]->replacement, "1"); // the first voice keeps its own
  // The cache now holds two copies, each with one user.
  EXPECT_EQ(lexcache_use_count(cache(), old_lexicon), 1);
  EXPECT_EQ(lexcache_use_count(cache(), new_lexicon), 1);

  // The old copy goes with its last user.
  api.voice_unload(a);
  // -1 means the pointer is no longer in the cache at all, unlike 0, which still keeps it.
  EXPECT_EQ(lexcache_use_count(cache(), old_lexicon), -1);
  EXPECT_EQ(lexcache_use_count(cache(), new_lexicon), 1);
  api.voice_unload(b);
}

TEST_F(LangLex, UntaggedFileIsTheFallback) {
  // With only the untagged name present, the voice still loads the same two rules.
  sdktest::fs::rename(files.dir.file(sdktest::kTaggedLexicon), files.dir.file(sdktest::kPlainLexicon));
  VoiceHandle *v = load();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(userlex_entries_count(v->context->language_lexicon), 2);
  api.voice_unload(v);
}

TEST_F(LangLex, BadContainersFailTheVoice) {
  struct Case {
    const char *name;
    std::string bytes;
    int code;
    std::string message;
  } cases[] = {
      {"no lexicon section", sdktest::pack({{"other", "one 1\n"}}), ERR_LOAD_VOICE, "Invalid file %s"},
      {"one invalid line", sdktest::pack_lexicon("one 1\nbroken\nthree 3\n"), ERR_FORMAT,
       "Language lexicon %s: line 2: invalid dictionary format"},
      {"not a container", "plain text", ERR_LOAD_VOICE, "Invalid file %s"},
  };
  // Both names get the bad bytes below, so the error names the untagged path, the one tried last.
  std::string path = files.dir.file(sdktest::kTaggedLexicon);
  std::string plain = files.dir.file(sdktest::kPlainLexicon);
  for (const Case &c : cases) {
    // Both names hold the bad file, so the fallback fails the same way.
    sdktest::write_file(path, c.bytes);
    sdktest::write_file(plain, c.bytes);
    EXPECT_EQ(api.voice_load(instance, files.library.c_str(), files.vox.c_str()), nullptr) << c.name;
    EXPECT_EQ(api.last_error_code(), c.code) << c.name;
    std::string expected = c.message;
    // The expected text has %s replaced by that untagged path.
    if (expected.find("%s") != std::string::npos)
      expected.replace(expected.find("%s"), 2, plain);
    EXPECT_EQ(api.last_error_text(), expected) << c.name;
  }
  // No failed load leaves a voice registered in the instance.
  EXPECT_EQ(sdk_instance_voice_count(instance), 0);
}

// Damaged copies of a voice's language file, at the name the voice falls
// back to as the shipped voice uses it: every copy either loads or is
// refused with a text that names the file, whichever reader found the
// damage (the container's, or the lexicon text's inside a container that
// still deciphers).
TEST_F(LangLex, EveryRefusalOfADamagedFileNamesIt) {
  // Rules of many shapes (lookarounds, Unicode escapes, quoted phrases, back-references, UTF-8),
  // so damage anywhere hits real content.
  const std::string text = "#& encoding=UTF-8\n"
                           "# rules of the language\n"
                           "(?<=\\p{L})\\x{2019}(?=\\p{L}) '\n"
                           "\\bcolour\\b color\n"
                           "\\bflavour\\b flavor\n"
                           "\"two words\" \"one\"\n"
                           "\\b(\\d+)km\\b \"$1 kilometers\"\n"
                           "caf\xC3\xA9 cafe\n";
  const std::string good = sdktest::pack_lexicon(text);
  // The file must be longer than 600 bytes, so every fixed cut point below (up to 540) falls
  // inside it.
  ASSERT_GT(good.size(), 600u);
  struct Copy {
    std::string what;
    std::string bytes;
  };
  std::vector<Copy> copies;
  // Cut lengths from empty, through short prefixes and fixed points inside the body, up to one
  // byte short of the whole file.
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{11},
                        std::size_t{12}, std::size_t{200}, std::size_t{523}, std::size_t{524},
                        std::size_t{540}, good.size() - 17, good.size() - 16, good.size() - 1})
    copies.push_back({"cut to " + std::to_string(n) + " bytes", good.substr(0, n)});
  // Every byte of the header, then bytes across the key block and the
  // enciphered body: a flip in the body garbles one block of the text.
  std::vector<std::size_t> flips;
  // Flips in every byte of the first 12, then in every seventh byte after them.
  for (std::size_t at = 0; at < 12; ++at)
    flips.push_back(at);
  for (std::size_t at = 12; at < good.size(); at += 7)
    flips.push_back(at);
  for (std::size_t at : flips) {
    // Both the lowest and the highest bit of each chosen byte are flipped, one at a time.
    for (unsigned char mask : {0x01, 0x80}) {
      std::string b = good;
      b[at] = static_cast<char>(b[at] ^ mask);
      copies.push_back({"byte " + std::to_string(at) + " xor " + std::to_string(mask), b});
    }
  }
  // Texts damaged before they were packed.
  const std::pair<const char *, std::string> texts[] = {
      {"unknown encoding", "#& encoding=KLINGON-8\na b\n"},
      {"a line without replacement", "a b\nlonely\nc d\n"},
      {"bad UTF-8", "a b\n\xFF\xFE c\n"},
      {"a rule that does not compile", "(open x\n"},
      {"a hundred and fifty bad lines",
       [] {
         std::string lines;
         for (int i = 0; i < 150; ++i)
           lines += "bad\n";
         return lines;
       }()},
  };
  // Damaged texts that still pack into a well-formed container, so only the lexicon text's reader
  // can refuse them.
  for (const auto &[what, bad] : texts)
    copies.push_back({what, sdktest::pack_lexicon(bad)});
  copies.push_back({"no lexicon section", sdktest::pack({{"other", text}})});

  // The tagged name is removed, so every copy is read through the untagged fallback.
  sdktest::fs::remove(files.dir.file(sdktest::kTaggedLexicon));
  const std::string path = files.dir.file(sdktest::kPlainLexicon);
  sdktest::write_file(path, good);
  // The undamaged file must load first; otherwise every refusal below would prove nothing.
  VoiceHandle *undamaged = load();
  ASSERT_NE(undamaged, nullptr);
  api.voice_unload(undamaged);

  int refused = 0;
  int textRefusals = 0;
  for (const Copy &c : copies) {
    sdktest::write_file(path, c.bytes);
    // Each copy gets its own modification time from its index in the vector, so the cache never
    // hands back an earlier copy.
    sdktest::set_mtime(path, 1000000000 + static_cast<long>(&c - copies.data())); // never the cached copy
    VoiceHandle *v = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
    if (v != nullptr) {
      api.voice_unload(v);
      continue;
    }
    ++refused;
    std::string message = api.last_error_text();
    // Whichever reader refused the copy, the message must contain the full path.
    EXPECT_NE(message.find(path), std::string::npos) << c.what << ": " << message;
    // Messages that quote a line number come from the lexicon text's reader, not the container's.
    textRefusals += message.find("line ") != std::string::npos ? 1 : 0;
  }
  // Most copies are refused, some of them by the lexicon text's reader.
  EXPECT_GT(refused, static_cast<int>(copies.size()) / 2) << refused << " of " << copies.size();
  EXPECT_GE(textRefusals, 5);
  EXPECT_EQ(sdk_instance_voice_count(instance), 0);
}

// The cache is used without any voice: acquire, release, then purge.
TEST_F(LangLex, CacheOperationsDirectly) {
  std::string path = files.dir.file(sdktest::kTaggedLexicon);
  // A missing file gives null with ERR_OS and a "File not found" message naming the path.
  EXPECT_EQ(lexcache_acquire(cache(), files.dir.file("none.dat").c_str()), nullptr);
  EXPECT_EQ(err_get_code(), ERR_OS);
  EXPECT_EQ(std::string(err_get_message()), "File not found: " + files.dir.file("none.dat"));

  UserLexiconEntry **first = lexcache_acquire(cache(), path.c_str());
  ASSERT_NE(first, nullptr) << err_get_message();
  // After the release the copy is unused (0) but still cached; purging that path removes it (-1).
  lexcache_release(cache(), first);
  EXPECT_EQ(lexcache_use_count(cache(), first), 0);
  lexcache_purge_unused(cache(), path.c_str());
  EXPECT_EQ(lexcache_use_count(cache(), first), -1);
  lexcache_release(cache(), nullptr); // ignored
}

} // namespace
