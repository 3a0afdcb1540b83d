// Reading the pronouncing dictionary's module text.
#include <gtest/gtest.h>

#include "cmudict.h"
#include "tavro/testsupport/words.h"

using testsupport::join;
using voicebuild::BuildError;
using voicebuild::parse_dictionary;

// The dictionary is read from a JavaScript object literal, and its entries keep their source
// order. A bare word gets variant 1 and a "(2)" suffix gets variant 2, with the suffix cut from
// the word. A "#" note is dropped along with the spaces before it.
TEST(Dictionary, ReadsEntriesVariantsAndNotes) {
  const char *text = "/** @type {{ [word: string]: string }} */\n"
                     "export const dictionary = {\n"
                     "  \"'bout\": \"B AW1 T\",\n"
                     "  \"read\": \"R EH1 D\",\n"
                     "  \"read(2)\": \"R IY1 D\",\n"
                     "  \"aalborg\": \"AO1 L B AO0 R G # place, danish\"\n"
                     "}\n";
  auto d = parse_dictionary(text, "dict.js");
  // Four keys give four entries, and "'bout" shows that a leading apostrophe stays part of the
  // word.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].word, "'bout");
  EXPECT_EQ(d[1].word, "read");
  EXPECT_EQ(d[1].variant, 1);
  EXPECT_EQ(d[2].word, "read");
  EXPECT_EQ(d[2].variant, 2);
  EXPECT_EQ(join(d[2].phones), "R IY1 D");
  EXPECT_EQ(join(d[3].phones), "AO1 L B AO0 R G"); // the note is dropped
}

TEST(Dictionary, EmptyObjectGivesNoEntries) {
  // An empty literal is valid input and gives an empty list, not an error.
  EXPECT_TRUE(parse_dictionary("export const dictionary = {}", "d").empty());
}

TEST(Dictionary, RefusesMalformedInput) {
  struct Case {
    const char *text;
    const char *message_part;
  };
  // Every case must throw BuildError, with a message that contains the fragment and begins with
  // the file name and a colon. An explicit "(1)" is refused as a bad number, while "(x)" is
  // refused as a bad suffix.
  const Case cases[] = {
      {"no object here", "no object literal"},
      {"x = { \"a\": \"AH0\"", "expected ',' or '}'"},
      {"x = { \"a\": \"AH0 XX\" }", "unknown phone \"XX\""},
      {"x = { \"a\": \"AH\" }", "unknown phone \"AH\""}, // a vowel needs its stress
      {"x = { \"a\": \"AH3\" }", "unknown phone \"AH3\""},
      {"x = { \"a(1)\": \"AH0\" }", "bad variant number"},
      {"x = { \"a(x)\": \"AH0\" }", "bad variant suffix"},
      {"x = { \"a\": \"\" }", "no phones"},
      {"x = { \"\": \"AH0\" }", "empty word"},
      {"x = {\n \"a\": \"AH0\n\" }", "line break inside a string"},
  };
  for (const Case &c : cases) {
    try {
      parse_dictionary(c.text, "dict.js");
      // Reaching this line means the text was accepted, so the case is reported as a failure
      // together with its text.
      ADD_FAILURE() << c.text;
    } catch (const BuildError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.text << ": " << e.what();
      // rfind with start 0 checks for a prefix: the result is 0 only if the message begins with
      // "dict.js:".
      EXPECT_EQ(std::string(e.what()).rfind("dict.js:", 0), 0u) << e.what();
    }
  }
}

TEST(Dictionary, ErrorsNameTheLine) {
  try {
    // "QQ" stands on the third line of the text, counting from 1, so the message must begin
    // "d.js:3:".
    parse_dictionary("x = {\n\"a\": \"AH0\",\n\"b\": \"QQ\"\n}", "d.js");
    FAIL();
  } catch (const BuildError &e) {
    EXPECT_EQ(std::string(e.what()).rfind("d.js:3:", 0), 0u) << e.what();
  }
}
