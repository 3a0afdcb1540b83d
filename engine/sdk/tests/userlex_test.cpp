// User lexicons: editing, saving and loading a voice's rules.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>

#include <pcre2.h>
#include <string>
#include <vector>

#include "sdk_test_support.h"
#include "tavro/core/error.h"
#include "tavro/platform/heap.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"
#include "userlex_internal.h"

namespace {

// Each test runs against a loaded voice whose user_lexicon is a null-ended array of entry
// pointers.
class UserLex : public sdktest::LoadedVoice {
protected:
  // "pattern=replacement" of every entry, in order.
  std::vector<std::string> rules() const {
    std::vector<std::string> out;
    for (UserLexiconEntry **e = voice->user_lexicon; *e != nullptr; ++e)
      out.push_back(std::string((*e)->pattern != nullptr ? (*e)->pattern : "<none>") + "=" +
                    (*e)->replacement);
    return out;
  }
  // Each call overwrites the same lexicon.txt before loading it, so the cases in a loop do not mix
  // files.
  int load_text(const std::string &bytes) {
    std::string path = files.dir.file("lexicon.txt");
    sdktest::write_file(path, bytes);
    return api.userlex_load(voice, path.c_str());
  }
  // The command is copied into a std::string so voice_param gets a writable buffer. The text value
  // is passed by address.
  void set_text(const char *command, const char *text) {
    std::string c = command;
    ASSERT_EQ(api.voice_param(voice, c.data(), &text), 1);
  }
};

// pcre2_match returns a negative code for no match or an error, and a positive count for a match,
// so only a match gives true.
bool matches(const pcre2_code *code, const std::string &subject) {
  pcre2_match_data *md = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  return rc > 0;
}

// userlex_add returns the new count. Position -1, or any position past the end, appends; 0 inserts
// first. So b, c, then a at 0 and x at 1 give a x b c.
TEST_F(UserLex, AddRemoveAndOrder) {
  EXPECT_EQ(api.userlex_add(voice, "b", "B", -1), 1);
  EXPECT_EQ(api.userlex_add(voice, "c", "C", 99), 2); // past the end appends
  EXPECT_EQ(api.userlex_add(voice, "a", "A", 0), 3);  // position 0 goes first
  EXPECT_EQ(api.userlex_add(voice, "x", "X", 1), 4);
  EXPECT_EQ(rules(), (std::vector<std::string>{"a=A", "x=X", "b=B", "c=C"}));
  // A null pattern or replacement adds nothing and still returns the current count, not -1.
  EXPECT_EQ(api.userlex_add(voice, nullptr, "X", 0), 4); // nothing added
  EXPECT_EQ(api.userlex_add(voice, "y", nullptr, 0), 4);
  EXPECT_EQ(sdk_userlex_count(voice), 4);

  // userlex_remove also returns the new count, and the freed last slot becomes the terminating
  // null.
  EXPECT_EQ(api.userlex_remove(voice, 1), 3);
  EXPECT_EQ(rules(), (std::vector<std::string>{"a=A", "b=B", "c=C"}));
  EXPECT_EQ(voice->user_lexicon[3], nullptr);
  // Valid indexes are 0 to count-1. Both ends out of range fail with ERR_RANGE.
  EXPECT_EQ(api.userlex_remove(voice, 3), -1); // index == count
  EXPECT_EQ(api.last_error_code(), ERR_RANGE);
  EXPECT_EQ(api.userlex_remove(voice, -1), -1);
  EXPECT_EQ(api.last_error_code(), ERR_RANGE);

  api.userlex_clear(voice);
  EXPECT_EQ(sdk_userlex_count(voice), 0);
  // A null voice must not crash clear. The other calls report -1, and add also sets
  // ERR_INVALID_ARG.
  api.userlex_clear(nullptr);
  EXPECT_EQ(api.userlex_add(nullptr, "a", "b", 0), -1);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.userlex_remove(nullptr, 0), -1);
  EXPECT_EQ(sdk_userlex_count(nullptr), -1);
}

// A failed compile adds nothing and leaves earlier entries intact. Offset 3 is the end of the
// three-byte pattern.
TEST_F(UserLex, AddRefusesAPatternThatDoesNotCompile) {
  ASSERT_EQ(api.userlex_add(voice, "ok", "fine", -1), 1);
  EXPECT_EQ(api.userlex_add(voice, "a(b", "x", -1), -1);
  EXPECT_EQ(api.last_error_code(), ERR_FORMAT);
  EXPECT_EQ(std::string(api.last_error_text()).rfind("Regex compilation error at offset 3: ", 0), 0u)
      << api.last_error_text();
  EXPECT_EQ(rules(), (std::vector<std::string>{"ok=fine"}));
}

// Patterns are converted from the voice's text_encoding to UTF-8: Latin-1 byte E9 becomes C3 A9.
// An empty dict_insert_id leaves the tag null.
TEST_F(UserLex, EntriesAreTaggedAndConvertedFromTheVoicesEncoding) {
  set_text("set:dict_insert_id", "mine");
  set_text("set:text_encoding", "ISO-8859-1");
  ASSERT_EQ(api.userlex_add(voice, "caf\xE9", "cafe", -1), 1);
  set_text("set:dict_insert_id", "");
  ASSERT_EQ(api.userlex_add(voice, "the", "da", -1), 2);
  EXPECT_STREQ(voice->user_lexicon[0]->pattern, "caf\xC3\xA9");
  EXPECT_STREQ(voice->user_lexicon[0]->tag, "mine");
  EXPECT_EQ(voice->user_lexicon[1]->tag, nullptr);
}

TEST_F(UserLex, ArrayGrowsInBlocksOf256AndStaysNullEnded) {
  // The empty lexicon already has room for 256 pointers.
  EXPECT_EQ(platform::heap_block_size(voice->user_lexicon), 256 * sizeof(void *));
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(api.userlex_add(voice, ("w" + std::to_string(i)).c_str(), "x", -1), i + 1);
  // 256 entries plus the terminating null need 257 slots, so the array grows by one block of 256
  // to 512.
  EXPECT_EQ(platform::heap_block_size(voice->user_lexicon), 512 * sizeof(void *));
  EXPECT_EQ(voice->user_lexicon[256], nullptr);
  EXPECT_STREQ(voice->user_lexicon[255]->pattern, "w255");
  while (sdk_userlex_count(voice) > 0)
    api.userlex_remove(voice, 0);
  EXPECT_EQ(platform::heap_block_size(voice->user_lexicon), 512 * sizeof(void *)); // removal does not shrink
}

// Saving writes an encoding line, then one rule per line. Fields with spaces or quotes are quoted,
// inner quotes are escaped, regex backslashes are kept as they are, and an empty replacement is
// written as "".
TEST_F(UserLex, SaveAndLoadRoundTrip) {
  ASSERT_EQ(api.userlex_add(voice, "two words", "zwei", -1), 1);
  ASSERT_EQ(api.userlex_add(voice, "say \"hi\"", "hello", -1), 2);
  ASSERT_EQ(api.userlex_add(voice, "\\bDr\\.", "doctor", -1), 3);
  ASSERT_EQ(api.userlex_add(voice, "gap", "", -1), 4);
  std::string path = files.dir.file("saved.txt");
  ASSERT_EQ(api.userlex_save(voice, path.c_str(), nullptr), 1);
  EXPECT_EQ(sdktest::read_file(path), "#& encoding=UTF-8\n"
                                      "\"two words\" zwei\n"
                                      "\"say \\\"hi\\\"\" hello\n"
                                      "\\bDr\\. doctor\n"
                                      "gap \"\"\n");
  std::vector<std::string> before = rules();
  api.userlex_clear(voice);
  // Load returns the number of entries read, and the rules match the saved ones in content and
  // order.
  EXPECT_EQ(api.userlex_load(voice, path.c_str()), 4);
  EXPECT_EQ(rules(), before);
}

// A tag filter saves only entries with that tag. An empty filter saves all of them, as null does.
TEST_F(UserLex, SaveWithATagFilter) {
  set_text("set:dict_insert_id", "a");
  api.userlex_add(voice, "one", "1", -1);
  set_text("set:dict_insert_id", "b");
  api.userlex_add(voice, "two", "2", -1);
  std::string path = files.dir.file("saved.txt");
  ASSERT_EQ(api.userlex_save(voice, path.c_str(), "b"), 1);
  EXPECT_EQ(sdktest::read_file(path), "#& encoding=UTF-8\ntwo 2\n");
  ASSERT_EQ(api.userlex_save(voice, path.c_str(), ""), 1);
  EXPECT_EQ(sdktest::read_file(path), "#& encoding=UTF-8\none 1\ntwo 2\n");
}

// The save fails part way through because of a 64-byte file-size limit. The old file must survive
// intact, which the check for leftover saved.txt.tmp files shows is done through a temporary file.
TEST_F(UserLex, AFailedSaveKeepsTheOldFile) {
  std::string path = files.dir.file("saved.txt");
  ASSERT_EQ(api.userlex_add(voice, "old", "rule", -1), 1);
  ASSERT_EQ(api.userlex_save(voice, path.c_str(), nullptr), 1);
  const std::string old = sdktest::read_file(path);
  for (int i = 0; i < 50; ++i)
    api.userlex_add(voice, ("a longer pattern " + std::to_string(i)).c_str(), "with its replacement", -1);

  // Let writes fail part way: the file-size limit stops the new content.
  int result = 0;
  int code = 0;
  std::string message;
  {
    // The result and error are captured inside this block, while the limit is in force.
    testsupport::FileSizeLimit small(64);
    ASSERT_TRUE(small.set());
    result = api.userlex_save(voice, path.c_str(), nullptr);
    code = api.last_error_code();
    message = api.last_error_text();
  }

  EXPECT_EQ(result, -1);
  EXPECT_EQ(code, ERR_OS);
  EXPECT_EQ(message, "Cannot open file for writing");
  EXPECT_EQ(sdktest::read_file(path), old);
  EXPECT_EQ(sdktest::fs::directory_entry(files.dir.path()).exists(), true);
  int files_left = 0;
  for (const auto &entry : sdktest::fs::directory_iterator(files.dir.path()))
    files_left += entry.path().filename().string().rfind("saved.txt.tmp", 0) == 0 ? 1 : 0;
  EXPECT_EQ(files_left, 0) << "no temporary file is left behind";

  // A missing folder is reported as ERR_OS, and a null path as ERR_INVALID_ARG.
  EXPECT_EQ(api.userlex_save(voice, files.dir.file("no/such/folder.txt").c_str(), nullptr), -1);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  EXPECT_EQ(api.userlex_save(voice, nullptr, nullptr), -1);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
}

// A load with bad lines returns -1 but keeps the good entries. Empty and whitespace-only lines are
// skipped, and the messages for each bad line are joined with newlines.
TEST_F(UserLex, LoadReportsBadLines) {
  struct Case {
    const char *name;
    std::string text;
    int added; // entries that stay
    const char *message;
  } cases[] = {
      {"third line without replacement", "a b\n# comment\nlonely\n", 1, "line 3: invalid dictionary format"},
      {"two bad lines", "x\n\n   \nok fine\ny\n", 1,
       "line 1: invalid dictionary format\nline 5: invalid dictionary format"},
      {"a rule that does not compile", "good rule\n\"a(b\" x\n", 1,
       "line 2: Regex compilation error at offset 3: missing closing parenthesis"},
      {"unterminated quote", "\"open x\n", 0, "line 1: invalid dictionary format"},
  };
  for (const Case &c : cases) {
    api.userlex_clear(voice);
    EXPECT_EQ(load_text(c.text), -1) << c.name;
    EXPECT_EQ(api.last_error_code(), ERR_FORMAT) << c.name;
    EXPECT_STREQ(api.last_error_text(), c.message) << c.name;
    EXPECT_EQ(sdk_userlex_count(voice), c.added) << c.name;
  }
}

// Worked numbers: 3 lines are listed and "at least 98 more" are counted, 101 in all from 150 bad
// lines, so the read stops before the end of the file.
TEST_F(UserLex, TooManyErrorsStopTheRead) {
  std::string text;
  for (int i = 0; i < 150; ++i)
    text += "bad\n";
  EXPECT_EQ(load_text(text), -1);
  EXPECT_STREQ(api.last_error_text(), "line 1: invalid dictionary format\n"
                                      "line 2: invalid dictionary format\n"
                                      "line 3: invalid dictionary format\n"
                                      "At least 98 more errors follow");
}

// Leading and trailing spaces and tabs are skipped, and spaces or tabs separate the fields. In
// both quoted and unquoted fields, \" becomes a quote, while other backslashes such as \d and \1
// are kept.
TEST_F(UserLex, FieldsAndEscapes) {
  ASSERT_EQ(load_text("  plain\\\"quote   \"quoted \\\"value\\\"\"  \n"
                      "\"\\d+\" \"number\\1\"\n"
                      "\ttabbed\tfield\t\n"),
            3)
      << api.last_error_text();
  EXPECT_EQ(rules(),
            (std::vector<std::string>{"plain\"quote=quoted \"value\"", "\\d+=number\\1", "tabbed=field"}));
}

TEST_F(UserLex, EncodingsOfLexiconFiles) {
  // Both helpers widen ASCII only: each byte gets a zero byte after it (LE) or before it (BE).
  auto utf16le = [](const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  };
  auto utf16be = [](const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
      out.push_back('\0');
      out.push_back(c);
    }
    return out;
  };
  // Each case must load a first rule of one=1, whatever encoding the file uses.
  struct Case {
    const char *name;
    std::string bytes;
    int added;
  } cases[] = {
      {"#& line names UTF-16LE", "#& encoding=UTF-16LE\n" + utf16le("one 1\r\ntwo 2\r\n"), 2},
      {"#& line, last encoding word counts", "#& encoding=UTF-32 x encoding=UTF-16LE\n" + utf16le("one 1\n"),
       1},
      {"#& line without encoding word", "#& nothing here\none 1\n", 1},
      {"UTF-16LE byte-order mark", "\xFF\xFE" + utf16le("one 1\ntwo 2\n"), 2},
      {"UTF-16BE byte-order mark", "\xFE\xFF" + utf16be("one 1\n"), 1},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFone 1\n", 1},
      {"default encoding", "one 1", 1},
  };
  for (const Case &c : cases) {
    api.userlex_clear(voice);
    EXPECT_EQ(load_text(c.bytes), c.added) << c.name << ": " << api.last_error_text();
    ASSERT_GE(sdk_userlex_count(voice), 1) << c.name;
    EXPECT_STREQ(voice->user_lexicon[0]->pattern, "one") << c.name;
    EXPECT_STREQ(voice->user_lexicon[0]->replacement, "1") << c.name;
  }

  api.userlex_clear(voice);
  // An unknown encoding named on the #& line fails the whole load, and nothing is added.
  EXPECT_EQ(load_text("#& encoding=KLINGON-8\none 1\n"), -1);
  EXPECT_EQ(api.last_error_code(), ERR_FORMAT);
  EXPECT_STREQ(api.last_error_text(), "Lexicon encoding not supported: KLINGON-8");
  EXPECT_EQ(sdk_userlex_count(voice), 0);
}

TEST_F(UserLex, LoadByFileUriAndErrors) {
  std::string path = files.dir.file("lexicon.txt");
  sdktest::write_file(path, "one 1\n");
  EXPECT_EQ(api.userlex_load(voice, ("file://" + path).c_str()), 1) << api.last_error_text();

  EXPECT_EQ(api.userlex_load(voice, ("file://" + files.dir.file("missing.txt")).c_str()), -1);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  EXPECT_STRNE(api.last_error_text(), "");

  EXPECT_EQ(api.userlex_load(voice, files.dir.file("missing.txt").c_str()), -1);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  EXPECT_EQ(std::string(api.last_error_text()).rfind("file_open() failed: ", 0), 0u) << api.last_error_text();

  EXPECT_EQ(api.userlex_load(voice, nullptr), -1);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.userlex_load(nullptr, path.c_str()), -1);
  // None of the failed loads removed the one entry loaded at the start.
  EXPECT_EQ(sdk_userlex_count(voice), 1);
}

// userlex_compile matches POSIX classes by Unicode properties and ignores case: [[:upper:]] takes
// Ä and Ж, [[:space:]] takes a newline, and [[:punct:]] takes the euro sign.
TEST(UserLexCompile, PosixClassesCoverEveryScript) {
  char message[256];
  pcre2_code *upper = userlex_compile("^[[:upper:]]+$", message, sizeof message);
  ASSERT_NE(upper, nullptr) << message;
  EXPECT_TRUE(matches(upper, "ABC"));
  EXPECT_TRUE(matches(upper, "\xC3\x84\xD0\x96")); // Ä and Ж
  EXPECT_FALSE(matches(upper, "1"));
  pcre2_code_free(upper);

  pcre2_code *caseless = userlex_compile("stra\xC3\x9F"
                                         "e",
                                         message, sizeof message);
  ASSERT_NE(caseless, nullptr) << message;
  EXPECT_TRUE(matches(caseless, "STRA\xC3\x9F"
                                "E")); // rules ignore case
  pcre2_code_free(caseless);

  pcre2_code *space = userlex_compile("a[[:space:]]b", message, sizeof message);
  ASSERT_NE(space, nullptr) << message;
  EXPECT_TRUE(matches(space, "a\nb"));
  EXPECT_TRUE(matches(space, "a b"));
  pcre2_code_free(space);

  pcre2_code *punct = userlex_compile("^[[:punct:]]$", message, sizeof message);
  ASSERT_NE(punct, nullptr) << message;
  EXPECT_TRUE(matches(punct, "\xE2\x82\xAC")); // the euro sign is a symbol
  EXPECT_TRUE(matches(punct, "!"));
  EXPECT_FALSE(matches(punct, "a"));
  pcre2_code_free(punct);

  EXPECT_EQ(userlex_compile("(", message, sizeof message), nullptr);
  // For the one-byte pattern "(", the error offset 1 is its end.
  EXPECT_EQ(std::string(message).rfind("Regex compilation error at offset 1: ", 0), 0u) << message;
}

} // namespace
