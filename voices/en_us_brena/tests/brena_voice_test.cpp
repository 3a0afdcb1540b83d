// The voice definition: the exports, the voice features, the unit database
// checks and the library as the engine loads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "brena_test_util.h"
#include "brena_voice.h"
#include "enus.h"
#include "enus_units.h"
#include "tavro/core/cart.h"
#include "tavro/core/featpath.h"
#include "tavro/core/lexicon.h"
#include "tavro/core/modules.h"
#include "tavro/core/utterance.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/symbols.h"
#include "tavro/testsupport/vox_file.h"

using brena_test::TempDir;
using brena_test::write_unit_database;

namespace {

// The names of a feature set from its oldest entry to its newest.
std::vector<std::string> names_in_order(const features *f) {
  // Walks the list from its head along next and puts each name at the front of the result, so the
  // result is the walk reversed; with the newest entry at the head, that puts the oldest first.
  std::vector<std::string> out;
  for (const feat_pair *p = f->head; p != nullptr; p = p->next)
    out.insert(out.begin(), p->name);
  return out;
}

TEST(BrenaVoice, DescriptorNamesTheVoice) {
  EXPECT_STREQ(voice_lib.description, "Tavro 2 - US English - Brena");
  EXPECT_STREQ(voice_lib.language_name, "US English");
  EXPECT_STREQ(voice_lib.language_code, "en-US");
  EXPECT_STREQ(voice_lib.gender, "Female");
  EXPECT_STREQ(voice_lib.voice_name, "Brena");
  // Seven bytes are compared: the six characters and the terminating NUL. A version that only
  // starts with these characters therefore fails too.
  EXPECT_EQ(std::memcmp(voice_lib.version, "1.6.15", 7), 0);
  EXPECT_EQ(voice_lib.reserved, nullptr);
  EXPECT_STREQ(voice_lib.lexicon_tag, "Brena");
  // ranges is indexed by the PARAM_RANGE_* constants, and each entry carries a minimum, a maximum
  // and a default (def).
  const param_range *r = voice_lib.ranges;
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_DURATION_STRETCH].minimum, 0.25f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_DURATION_STRETCH].maximum, 1.5f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_DURATION_STRETCH].def, 1.0f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_AMPLIFY].minimum, 0.0f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_AMPLIFY].maximum, 1.0f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_AMPLIFY].def, 0.8f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_PITCH_STRETCH].minimum, 0.9f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_PITCH_STRETCH].maximum, 1.1f);
  EXPECT_FLOAT_EQ(r[PARAM_RANGE_PITCH_STRETCH].def, 1.0f);
}

TEST(BrenaVoice, RegisterStoresTheVoiceFeaturesThenTheLanguage) {
  TempDir dir;
  std::string path = dir.file("brena.vox");
  ASSERT_TRUE(write_unit_database(path, brena_dp_identifier));
  voice *v = register_voice(path.c_str());
  ASSERT_NE(v, nullptr);
  // The whole sequence is compared, so a feature that is added, dropped or moved in either group
  // fails the test, not only a wrong value.
  std::vector<std::string> expected = {
      "name", "vox_lexicon", "duration_stretch", "duration_func", "dur_cart", "dur_stats", "diphonedb",
      "diphone_graph_func", "viterbi_beam", "voxdb", "sample_rate",
      // the language set-up
      "encoding", "phoneset", "silence", "text_whitespace", "text_postpunctuation", "text_prepunctuation",
      "text_singlecharsymbols", "sentence_boundary_func", "tokentowords_func", "wordtosegments_func",
      "syl_boundaries_func", "postlex_func", "xsampa_to_xtavro_func", "xtavro_to_xsampa_rules",
      "intonation_func"};
  EXPECT_EQ(names_in_order(v->feats), expected);
  features *f = v->feats;
  EXPECT_STREQ(feats_get_string(f, "name"), "vox_en_us_brena");
  EXPECT_EQ(feats_get_int(f, "viterbi_beam"), 50);
  EXPECT_EQ(feats_get_int(f, "sample_rate"), 16000);
  EXPECT_FLOAT_EQ(feats_get_float(f, "duration_stretch"), 1.0f);
  // The table features are compared by address: they must be the voice's own static objects, not
  // copies of them.
  EXPECT_EQ(tval_as_uttfunc(feats_get(f, "duration_func")), &mod_duration);
  EXPECT_EQ(tval_as_cart(feats_get(f, "dur_cart")), &brena_dur_cart);
  EXPECT_EQ(tval_as_dur_stats(feats_get(f, "dur_stats")), brena_dur_stats);
  const diphonedb *db = tval_as_diphonedb(feats_get(f, "diphonedb"));
  EXPECT_EQ(db, brena_diphone_database());
  EXPECT_STREQ(db->default_name, "vox_en_us_brena");
  EXPECT_EQ(db->identifier, brena_dp_identifier);
  EXPECT_EQ(db->count, brena_dp_count);
  EXPECT_EQ(db->rows, brena_dp_rows);
  EXPECT_EQ(db->packed, brena_dp_packed);
  EXPECT_EQ(db->values, brena_dp_values);
  EXPECT_EQ(tval_as_voxdb(feats_get(f, "voxdb"))->identifier, brena_dp_identifier);
  EXPECT_EQ(tval_as_userdata(feats_get(f, "diphone_graph_func")),
            reinterpret_cast<void *>(&enus_build_diphone_graph));
  EXPECT_STREQ(tval_as_lexicon(feats_get(f, "vox_lexicon"))->name, "vox_lexicon");
  EXPECT_EQ(v->prepare, nullptr);
  // The feature-function set must offer gpos, even though the voice sets no prepare hook.
  EXPECT_NE(feats_get(v->ffuncs, "gpos"), nullptr);
  unregister_voice(v);
}

TEST(BrenaVoice, VoxLexiconAnswersFromItsAddenda) {
  // The expected pronunciation holds only for the fixture addenda; with the voice build's data the
  // test is skipped.
  BRENA_FIXTURE_ONLY();
  TempDir dir;
  std::string path = dir.file("brena.vox");
  ASSERT_TRUE(write_unit_database(path, brena_dp_identifier));
  voice *v = register_voice(path.c_str());
  ASSERT_NE(v, nullptr);
  const lexicon *lex = tval_as_lexicon(feats_get(v->feats, "vox_lexicon"));
  // take_list_text releases the list lex_lookup returns. A word absent from the addenda gives
  // null, not some other answer.
  EXPECT_EQ(brena_test::take_list_text(lex_lookup(lex, "brena", nullptr)), "b r eh1 - n ax");
  EXPECT_EQ(lex_lookup(lex, "hello", nullptr), nullptr);
  unregister_voice(v);
}

TEST(BrenaVoice, RefusesUnitDatabasesItCannotUse) {
  TempDir dir;
  std::string other = dir.file("other.vox");
  // The file comes from the same writer with the identifier off by one, so it parses but is
  // refused by identifier with the one-line message.
  ASSERT_TRUE(write_unit_database(other, brena_dp_identifier + 1));
  std::string junk = dir.file("junk.vox");
  std::FILE *f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The file starts like a RIFF file but has no VXDB tag at byte 0. The unit database reader
  // reports first, and register_voice adds its own line after it.
  std::fputs("RIFF but no unit database at all, long enough for a header......", f);
  std::fclose(f);
  std::string missing = dir.file("missing.vox");
  // A named pipe is refused without blocking; a name's control characters
  // are escaped in the message.
  std::string pipe = dir.file("pipe\x1b[2J.vox");
  // The test fails rather than skips when the pipe cannot be created.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {other, "**Error: incorrect file `" + other + "'\n"},
      {junk, "**Error: voxdb open: `" + testsupport::name_in_messages(junk) +
                 ": not a unit database (no \"VXDB\" at byte 0)'\n" +
                 "**Error: cannot open or incorrect file `" + junk + "'\n"},
      {missing, "**Error: cannot open or incorrect file `" + missing + "'\n"},
      {pipe, "**Error: cannot open or incorrect file `" + dir.file("pipe\\x1B[2J.vox") + "'\n"},
  };
  for (const Case &c : cases) {
    // stderr is captured for each case, so each message is compared exactly, line breaks included.
    testing::internal::CaptureStderr();
    voice *v = register_voice(c.path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(v, nullptr) << c.path;
    EXPECT_EQ(err, c.message);
    unregister_voice(v);
  }
}

TEST(BrenaVoice, MissingDatabaseLeavesFileNotFound) {
  TempDir dir;
  // The value is cleared first, so the check sees the code register_voice leaves and not one left
  // by an earlier test.
  platform::set_last_error(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(register_voice(dir.file("missing.vox").c_str()), nullptr);
  // The message is captured only to keep it off the test output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(platform::get_last_error(), platform::kErrorFileNotFound);
}

// -- The shared library as the engine sees it -------------------------------------------

TEST(BrenaLibrary, ExportsOnlyItsThreeEntries) {
  // Listing the library's exported symbols needs the nm program.
  TAVRO_REQUIRE_PROGRAM("nm");
  // This is set equality: any further exported name fails the test, and so does a missing one.
  EXPECT_EQ(testsupport::exported_symbols(BRENA_VOICE_LIBRARY),
            (std::set<std::string>{"register_voice", "unregister_voice", "voice_lib"}));
}

struct LoadedVoice {
  // The library is loaded in the member initialiser. When the load fails, the constructor returns
  // early and reg, unreg and desc stay null, so every test checks these before using them.
  platform::Library *lib = platform::library_load(BRENA_VOICE_LIBRARY);
  register_voice_fn reg = nullptr;
  unregister_voice_fn unreg = nullptr;
  const voice_lib_descriptor *desc = nullptr;
  LoadedVoice() {
    if (lib == nullptr)
      return;
    reg = reinterpret_cast<register_voice_fn>(platform::library_symbol(lib, "register_voice"));
    unreg = reinterpret_cast<unregister_voice_fn>(platform::library_symbol(lib, "unregister_voice"));
    desc = static_cast<const voice_lib_descriptor *>(platform::library_symbol(lib, "voice_lib"));
  }
  // Copying is deleted so the library is freed exactly once, by the destructor.
  LoadedVoice(const LoadedVoice &) = delete;
  LoadedVoice &operator=(const LoadedVoice &) = delete;
  ~LoadedVoice() {
    if (lib != nullptr)
      platform::library_free(lib);
  }
};

TEST(BrenaLibrary, DefaultDatabaseLiesBesideTheLibrary) {
  LoadedVoice lib;
  ASSERT_NE(lib.lib, nullptr) << platform::library_error_text();
  ASSERT_NE(lib.reg, nullptr);
  ASSERT_NE(lib.unreg, nullptr);
  ASSERT_NE(lib.desc, nullptr);
  EXPECT_STREQ(lib.desc->version, "1.6.15");
  // The register_voice found in the library differs from the one linked into this test program,
  // which shows the call goes through the copy loaded at run time.
  EXPECT_NE(reinterpret_cast<void *>(lib.reg), reinterpret_cast<void *>(&register_voice));

  // Given a null path, the loaded voice opens vox_en_us_brena in the library's own folder, so the
  // database is written there under that name.
  std::filesystem::path beside = std::filesystem::path(BRENA_VOICE_LIBRARY).parent_path() / "vox_en_us_brena";
  ASSERT_TRUE(write_unit_database(beside.string(), brena_dp_identifier));
  // Run from another folder: the current folder plays no part.
  TempDir elsewhere;
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  voice *v = lib.reg(nullptr);
  // The folder is restored and the file removed before any assertion. A failure then leaves
  // neither the process in the temporary folder nor the file beside the library.
  std::filesystem::current_path(cwd);
  std::filesystem::remove(beside);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(feats_get_int(v->feats, "viterbi_beam"), 50);
  EXPECT_STREQ(feats_get_string(v->feats, "name"), "vox_en_us_brena");
  lib.unreg(v);
}

TEST(BrenaLibrary, LoadedVoiceRefusesAnotherIdentifier) {
  LoadedVoice lib;
  ASSERT_NE(lib.reg, nullptr) << platform::library_error_text();
  TempDir dir;
  std::string other = dir.file("other.vox");
  // Any nonzero XOR changes the identifier, so the loaded copy must refuse the file with the same
  // message as the linked one.
  ASSERT_TRUE(write_unit_database(other, brena_dp_identifier ^ 0x5A5A));
  testing::internal::CaptureStderr();
  EXPECT_EQ(lib.reg(other.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "**Error: incorrect file `" + other + "'\n");
}

} // namespace
