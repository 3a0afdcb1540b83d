// The SDK wrappers on the real SdkApi table with the SDK's test voice, the
// text conversions and the lexicon escapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tavro/sapi/lexicon_text.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/sapi/text_conversions.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/voicekeys/voicepack.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// A folder with a copy of the test voice library, a unit database and the
// voice's language lexicon.
struct VoiceFiles {
  // Fills the folder with a copy of the test voice library, a placeholder unit database and a
  // language file whose body holds a one-line lexicon, packed with the voice private key file.
  VoiceFiles() {
    fs::copy_file(TAVRO_TEST_VOICE, library);
    write_file(vox, "vox");
    std::string body = voicekeys::build_body({{"prm_lexicon", "hello hi\n"}});
    write_file(dir.file("lang_xx_tv_test_voice.dat"),
               voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, body));
  }
  // dir is declared before library and vox, so their initialisers call dir.file on a TempDir that
  // already exists.
  TempDir dir;
  std::string library = dir.file("testvoice_good.so");
  std::string vox = dir.file("voice.vox");
};

// An instance and the test voice, loaded through the wrappers.
class Wrappers : public ::testing::Test {
protected:
  // The table is filled before the instance is made and the voice loads through that instance, so
  // every test starts with a freshly loaded voice.
  void SetUp() override {
    sdk_api_fill(&api);
    instance = std::make_unique<EngineInstance>(&api, "");
    voice = std::make_unique<EngineVoice>(*instance, files.library.c_str(), files.vox.c_str());
  }
  // The voice is unloaded, with 1 expected, before the instance it was loaded through is released.
  void TearDown() override {
    EXPECT_EQ(voice->unload(), 1);
    instance->release();
  }

  // Zero-initialised before sdk_api_fill fills it.
  SdkApi api{};
  VoiceFiles files;
  std::unique_ptr<EngineInstance> instance;
  std::unique_ptr<EngineVoice> voice;
};

TEST_F(Wrappers, LoadedVoiceGivesItsNameAndRate) {
  EXPECT_STREQ(voice->name(), "Testa");
  EXPECT_EQ(voice->sampleRate(), 16000);
  EXPECT_NE(voice->handle(), nullptr);
  EXPECT_EQ(voice->api(), &api);
}

// Load failures surface as tavro_sdk::Error carrying the SDK's code and its last error text: code
// 9 for a library that cannot be opened, code 4 for a missing unit database.
TEST_F(Wrappers, FailedLoadThrowsTheSdkError) {
  try {
    EngineVoice missing(*instance, (files.dir.path() / "none.so").c_str(), files.vox.c_str());
    FAIL() << "a missing library loaded";
  } catch (const tavro_sdk::Error &e) {
    EXPECT_EQ(e.code, 9); // operating system error
    EXPECT_EQ(e.text, api.last_error_text());
    EXPECT_FALSE(e.text.empty());
  }
  try {
    EngineVoice noVox(*instance, files.library.c_str(), (files.dir.path() / "none.vox").c_str());
    FAIL() << "a missing unit database loaded";
  } catch (const tavro_sdk::Error &e) {
    EXPECT_EQ(e.code, 4);
    EXPECT_STREQ(e.what(), "The vox file does not exist");
  }
}

// setParameter takes either a number or a text; reading an unknown name throws code 8, and an
// encoding the SDK refuses throws on set.
TEST_F(Wrappers, ParametersThroughSetAndGet) {
  voice->setParameter("max_sentence_length", 500);
  EXPECT_EQ(voice->getParameter("max_sentence_length"), 500);
  voice->setParameter("text_encoding", "UTF-16");
  try {
    voice->getParameter("no_such_parameter");
    FAIL() << "an unknown parameter was read";
  } catch (const tavro_sdk::Error &e) {
    EXPECT_EQ(e.code, 8);
  }
  EXPECT_THROW(voice->setParameter("text_encoding", "EBCDIC-1"), tavro_sdk::Error);
}

// addRule yields 1 and then 2, while rule and removeRule take 0-based indexes; removing index 0
// moves the next rule down, and both an index out of range and a pattern that fails to compile
// (code 5) throw.
TEST_F(Wrappers, RulesAreAddedReadRemovedAndCleared) {
  EXPECT_EQ(voice->ruleCount(), 0);
  // Another encoding first: addRule sets UTF-8 itself.
  voice->setParameter("text_encoding", "ISO-8859-1");
  // The non-ASCII pattern reads back unchanged even though ISO-8859-1 was set just before.
  EXPECT_EQ(voice->addRule({u"Grüße", u"greetings"}), 1);
  EXPECT_EQ(voice->addRule({u"\\bdr\\.", u"doctor"}), 2);
  EXPECT_EQ(voice->ruleCount(), 2);
  EXPECT_EQ(voice->rule(0), (LexiconEntry{u"Grüße", u"greetings"}));
  EXPECT_EQ(voice->rule(1).second, u"doctor");
  try {
    voice->addRule({u"(unclosed", u"x"});
    FAIL() << "a pattern that does not compile was added";
  } catch (const tavro_sdk::Error &e) {
    EXPECT_EQ(e.code, 5);
    EXPECT_NE(e.text.find("Regex compilation error"), std::string::npos) << e.text;
  }
  // removeRule reports 1 when a rule was removed.
  EXPECT_EQ(voice->removeRule(0), 1);
  EXPECT_EQ(voice->rule(0).first, u"\\bdr\\.");
  EXPECT_THROW(voice->removeRule(5), tavro_sdk::Error);
  voice->clearLexicon();
  EXPECT_EQ(voice->ruleCount(), 0);
}

// A UTF-16 path with a non-ASCII file name ends up as that UTF-8 name on disk; the saved file
// starts with its encoding header and puts quotes around a pattern that holds a blank.
TEST_F(Wrappers, LexiconFilesSaveAndLoadUnderUtf16Paths) {
  voice->addRule({u"colour", u"color"});
  voice->addRule({u"two words", u"x"});
  std::u16string path = u"" + std::u16string(files.dir.path().u16string()) + u"/Wörter.lex";
  voice->saveLexicon(path);
  std::string saved = read_file((files.dir.path() / "Wörter.lex").string());
  EXPECT_EQ(saved, "#& encoding=UTF-8\ncolour color\n\"two words\" x\n");
  voice->clearLexicon();
  // An empty text from loadLexicon means no line was refused.
  EXPECT_EQ(voice->loadLexicon(path), "");
  EXPECT_EQ(voice->ruleCount(), 2);
  EXPECT_THROW(voice->saveLexicon(u"/nonexistent/folder/x.lex"), tavro_sdk::Error);
}

// A line whose pattern does not compile is skipped and named with its line number in the returned
// text, while the lines around it still load; a file that cannot be opened throws instead, with a
// code other than the bad-pattern code 5.
TEST_F(Wrappers, LexiconWithABadLineGivesItsTextAndKeepsTheGoodLines) {
  std::string file = files.dir.file("user.lex");
  write_file(file, "good one\n(unclosed x\nfine two\n");
  voice->clearLexicon();
  std::string text = voice->loadLexicon(fs::path(file).u16string());
  EXPECT_NE(text.find("line 2"), std::string::npos) << text;
  EXPECT_EQ(voice->ruleCount(), 2);
  EXPECT_EQ(voice->rule(1).first, u"fine");
  try {
    voice->loadLexicon(u"/nonexistent/user.lex");
    FAIL() << "a missing lexicon loaded";
  } catch (const tavro_sdk::Error &e) {
    EXPECT_NE(e.code, 5);
  }
}

// Each PLS load hands out a new id, even for the same file loaded twice, and unloadPls returns
// false for an id that is already gone.
TEST_F(Wrappers, PlsLexiconsLoadAndUnloadById) {
  std::string file = files.dir.file("names.pls");
  write_file(file, "<?xml version=\"1.0\"?>\n"
                   "<lexicon version=\"1.0\" xmlns=\"http://www.w3.org/2005/01/pronunciation-lexicon\" "
                   "alphabet=\"ipa\" xml:lang=\"en-US\">"
                   "<lexeme><grapheme>hello</grapheme><alias>hi</alias></lexeme></lexicon>\n");
  EXPECT_EQ(voice->loadPls(file.c_str()), 1);
  EXPECT_EQ(voice->loadPls(file.c_str()), 2);
  EXPECT_TRUE(voice->unloadPls(1));
  EXPECT_FALSE(voice->unloadPls(1)); // already gone
  try {
    voice->loadPls(files.dir.file("none.pls").c_str());
    FAIL() << "a missing PLS file loaded";
  } catch (const tavro_sdk::Error &e) {
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(e.text, api.last_error_text());
  }
}

// Runs a whole session on the fixture voice: chunks are requested with 2205 and freed until
// synthChunk returns null, with a cap of 100000 so that an endless session fails the test instead
// of looping.
TEST_F(Wrappers, SessionRunsToItsEndWithoutThrowing) {
  // The test voice cannot speak: sessions use the voice built on the
  // fixture data, loaded from a folder with its unit database and lexicon.
  TAVRO_REQUIRE(fs::exists(TAVRO_BRENA_FIXTURE_VOX), TAVRO_BRENA_FIXTURE_VOX);
  std::string vox = files.dir.file("brena_fixture.vox");
  // The unit database is linked into the fixture folder so that the language file written next
  // sits beside it.
  fs::create_symlink(TAVRO_BRENA_FIXTURE_VOX, vox);
  write_file(
      files.dir.file("lang_en_us.dat"),
      voicekeys::pack_body(TAVRO_VOICE_PRIVATE_KEY_FILE, voicekeys::build_body({{"prm_lexicon", ""}})));
  // This voice loads from TAVRO_BRENA_LIBRARY through the same instance and is unloaded at the end
  // of the test, apart from the fixture's voice.
  EngineVoice brena(*instance, TAVRO_BRENA_LIBRARY, vox.c_str());
  // addRule leaves UTF-8 behind; the session sets UTF-16 itself.
  brena.addRule({u"colour", u"color"});
  EngineSession session(brena, u"Hello world. Hi there, colour.");
  ASSERT_NE(session.handle(), nullptr);
  // skip returns 0 both before the first chunk and after the end.
  EXPECT_EQ(session.skip(0), 0);
  int chunks = 0;
  for (AudioChunk *chunk; (chunk = session.synthChunk(2205)) != nullptr && chunks < 100000; ++chunks)
    session.freeChunk(chunk);
  EXPECT_LT(chunks, 100000) << "the session never ends";
  EXPECT_EQ(session.synthChunk(2205), nullptr); // still the end, still no error
  EXPECT_EQ(session.skip(3), 0);
  EngineMessage message;
  EXPECT_FALSE(session.nextMessage(message)); // a clean document leaves no diagnostic
  EXPECT_EQ(message.text, nullptr);
  // release returns 1 and sets the handle to null.
  EXPECT_EQ(session.release(), 1);
  EXPECT_EQ(session.handle(), nullptr);
  EXPECT_GT(chunks, 1) << "the text was not spoken";
  EXPECT_EQ(brena.unload(), 1);
}

// With the SSML input type the text is parsed when the session is created, so the parse failure
// throws code 5 from the EngineSession constructor and no session is left to release.
TEST_F(Wrappers, SessionThatCannotStartThrows) {
  voice->setParameter("input_type", "application/ssml+xml");
  try {
    // A declaration alone holds no element to read.
    EngineSession session(*voice, u"<?xml version=\"1.0\"?>");
    FAIL() << "an SSML session started";
  } catch (const tavro_sdk::Error &e) {
    EXPECT_EQ(e.code, 5);
    EXPECT_NE(std::string(e.text).find("No element found"), std::string::npos) << e.text;
  }
}

// Slots 13 to 21 come with the sessions and PLS lexicons; a table without
// them fails cleanly instead of calling a null pointer.
TEST_F(Wrappers, MissingSlotsFailAsInternalErrors) {
  SdkApi partial = api;
  partial.pls_load = nullptr;
  partial.pls_unload = nullptr;
  partial.session_create = nullptr;
  EngineInstance other(&partial, "");
  EngineVoice borrowed(other, files.library.c_str(), files.vox.c_str());
  struct Case {
    const char *what;
    // Captureless lambdas convert to this plain function pointer.
    void (*call)(EngineVoice &);
    const char *slot;
  } cases[] = {
      {"loadPls", [](EngineVoice &x) { x.loadPls("a.pls"); }, "slot 13"},
      {"unloadPls", [](EngineVoice &x) { x.unloadPls(1); }, "slot 14"},
      {"a session", [](EngineVoice &x) { EngineSession s(x, u"<speak/>"); }, "slot 15"},
  };
  for (const Case &c : cases) {
    try {
      c.call(borrowed);
      FAIL() << c.what << " called a missing slot";
    } catch (const tavro_sdk::Error &e) {
      EXPECT_EQ(e.code, kSdkInternalError) << c.what;
      EXPECT_NE(e.text.find(c.slot), std::string::npos) << e.text;
    }
  }
  // Unloading still succeeds with the partial table.
  EXPECT_EQ(borrowed.unload(), 1);
  other.release();
  SdkApi none{};
  EXPECT_THROW(EngineInstance(&none, ""), tavro_sdk::Error);
}

// Narrow text is UTF-8 for both the UTF-8 and the ANSI helpers, and invalid UTF-8 becomes U+FFFD;
// any other code page, such as 1252, throws std::runtime_error named after the conversion call,
// except for empty text, which returns at once.
TEST(TextConversions, NarrowIsUtf8AndOtherCodePagesAreRefused) {
  EXPECT_EQ(utf8FromWide(u""), "");
  EXPECT_EQ(utf8FromWide(u"Grüße"), "Grüße");
  EXPECT_EQ(ansiFromWide(u"Grüße"), "Grüße");
  EXPECT_EQ(wideFromUtf8("Ünïcode"), u"Ünïcode");
  EXPECT_EQ(wideFromAnsi(""), u"");
  EXPECT_EQ(wideFromUtf8("\xff"), u"\uFFFD");
  EXPECT_EQ(narrowFromWide(u"", 1252), ""); // empty text needs no conversion
  try {
    narrowFromWide(u"x", 1252);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "WideCharToMultiByte");
  }
  try {
    wideFromNarrow("x", 1252);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "MultiByteToWideChar");
  }
}

// replaceAll scans left to right and resumes after each inserted replacement, so matches never
// overlap and replacements are never searched again.
TEST(TextConversions, ReplaceAllLeftToRightWithoutOverlaps) {
  struct Case {
    const char *text, *needle, *replacement, *expected;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},      // the second match would overlap the first
      {"axbx", "x", "xx", "axxbxx"}, // replacements are not searched again
      {"abc", "", "z", "abc"},       // an empty needle changes nothing
      {"a\\b", "\\", "/", "a/b"},    // backslashes to slashes
      {"", "a", "b", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(replaceAll(c.text, c.needle, c.replacement), c.expected) << c.text << " " << c.needle;
}

// escapeRegexLiteral puts a backslash before each of backslash, ^, $, ., [, |, (, ), ?, *, + and
// {, but not before } or ]; unescapeRegexLiteral fails on a trailing backslash, an escaped
// ordinary character or an unescaped special one.
TEST(LexiconText, RegexLiteralsEscapeTheTwelveSpecialCharacters) {
  EXPECT_EQ(escapeRegexLiteral(u"etc."), u"etc\\.");
  EXPECT_EQ(escapeRegexLiteral(u"\\^$.[|()?*+{}]"), u"\\\\\\^\\$\\.\\[\\|\\(\\)\\?\\*\\+\\{}]");
  EXPECT_EQ(escapeRegexLiteral(u"don't"), u"don't");
  struct Case {
    const char16_t *text;
    std::size_t start;
    std::size_t count;
    bool ok;
    const char16_t *word;
  } cases[] = {
      {u"etc\\.", 0, 5, true, u"etc."}, {u"xxa\\+bxx", 2, 4, true, u"a+b"}, // a range
      {u"a\\", 0, 2, false, nullptr},                                       // ends in a backslash
      {u"a\\b", 0, 3, false, nullptr},                                      // escapes a plain character
      {u"a.b", 0, 3, false, nullptr}, // a special character without its backslash
      {u"}]", 0, 2, true, u"}]"},     // only the twelve are special
  };
  // The text is read only from start for count units: start 2 and count 4 in "xxa\+bxx" read
  // "a\+b" and give "a+b"; a failing row must leave out as "untouched".
  for (const Case &c : cases) {
    std::u16string out = u"untouched";
    EXPECT_EQ(unescapeRegexLiteral(c.text, c.start, c.count, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.word : u"untouched");
  }
  std::u16string round;
  // Escaping "a(b)?c" adds three backslashes to its 6 units, so 9 units span the escaped text
  // exactly and the round trip restores it.
  ASSERT_TRUE(unescapeRegexLiteral(escapeRegexLiteral(u"a(b)?c"), 0, 9, round));
  EXPECT_EQ(round, u"a(b)?c");
}

// In replacement text only backslash and '&' are escaped, and unescaping fails on a bare '&', a
// trailing backslash or a backslash before any other character; the two boundaries are lookarounds
// that match at the start or end of the text or beside punctuation or whitespace.
TEST(LexiconText, ReplacementsEscapeBackslashAndAmpersand) {
  EXPECT_EQ(escapeLexiconText(u"R&D \\ x"), u"R\\&D \\\\ x");
  struct Case {
    const char16_t *text;
    bool ok;
    const char16_t *plain;
  } cases[] = {
      {u"R\\&D", true, u"R&D"},   {u"a\\\\b", true, u"a\\b"}, {u"R&D", false, nullptr},
      {u"end\\", false, nullptr}, {u"\\x", false, nullptr},
  };
  for (const Case &c : cases) {
    std::u16string out = u"untouched";
    EXPECT_EQ(unescapeLexiconText(c.text, out), c.ok) << static_cast<int>(c.ok);
    EXPECT_EQ(out, c.ok ? c.plain : u"untouched");
  }
  EXPECT_EQ(std::u16string(kWordBoundaryLeft), u"(?<=^|[[:punct:][:space:]])");
  EXPECT_EQ(std::u16string(kWordBoundaryRight), u"(?=[[:punct:][:space:]]|$)");
}

} // namespace
