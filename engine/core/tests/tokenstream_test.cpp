// Token stream over strings, files and the standard input.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core_test_util.h"
#include "tavro/core/tokenstream.h"
#include "tavro/testsupport/files.h"

namespace {

// The Token struct holds one read's worth of stream fields. The defaulted == compares all six
// fields, so EXPECT_EQ can compare whole vectors of tokens.
struct Token {
  std::string whitespace, pre, token, post;
  int start, line;
  bool operator==(const Token &) const = default;
};

// The printer makes gtest failure messages show each field by name.
std::ostream &operator<<(std::ostream &os, const Token &t) {
  return os << "{ws '" << t.whitespace << "' pre '" << t.pre << "' token '" << t.token << "' post '" << t.post
            << "' start " << t.start << " line " << t.line << "}";
}

// Every token until the stream ends or a token is empty.
std::vector<Token> read_all(TokenStream *ts) {
  std::vector<Token> out;
  while (!tstream_at_end(ts)) {
    std::string token = tstream_next_token(ts);
    // An empty token is dropped only when the stream has then ended. Trailing white space produces
    // such a token, so "   " yields no tokens at all.
    if (token.empty() && tstream_at_end(ts))
      break;
    // The stream fields are copied into strings now because the next read refills them; each token
    // carries different white space.
    out.push_back(
        {ts->whitespace, ts->prepunctuation, token, ts->postpunctuation, ts->token_start, ts->line});
  }
  return out;
}

// The second token's whitespace and start are recorded after the comma and the blank; "world"
// begins at offset 7.
const std::vector<Token> kHelloWorld = {{"", "", "Hello", ",", 0, 0}, {" ", "", "world", ".", 7, 0}};

// Worked example: with "(a)", brackets split off as one-character tokens at offsets 0, 1 and 2. A
// lone '"' would be taken entirely as pre-punctuation, so it stays as the token itself.
TEST(TokenStream, DefaultClasses) {
  struct Case {
    const char *why;
    const char *text;
    std::vector<Token> tokens;
  } cases[] = {
      {"words with post-punctuation", "Hello, world.", kHelloWorld},
      {"a leading quote is pre-punctuation", "\"word", {{"", "\"", "word", "", 0, 0}}},
      {"brackets are single-character symbols",
       "(a)",
       {{"", "", "(", "", 0, 0}, {"", "", "a", "", 1, 0}, {"", "", ")", "", 2, 0}}},
      {"a lone quote becomes the token and keeps its first character", "\"", {{"", "", "\"", "", 0, 0}}},
      {"trailing full stops", "a...", {{"", "", "a", "...", 0, 0}}},
      // The line counts the newlines read so far, including the one read ahead
      // after a token.
      {"token start and line", "a\nb", {{"", "", "a", "", 0, 1}, {"\n", "", "b", "", 2, 1}}},
      {"line of a token before a blank",
       "a b\nc",
       {{"", "", "a", "", 0, 0}, {" ", "", "b", "", 2, 1}, {"\n", "", "c", "", 4, 1}}},
      {"white space of every kind", " \t\r\nx", {{" \t\r\n", "", "x", "", 4, 1}}},
      {"quotes around a word", "'it's'", {{"", "'", "it's", "'", 0, 0}}},
      {"only white space", "   ", {}},
      {"empty text", "", {}},
  };
  for (const Case &c : cases) {
    TokenStream *ts = tstream_open_string(c.text);
    EXPECT_EQ(read_all(ts), c.tokens) << c.why;
    // Once read_all has finished, the stream must report its end, and every later read must return
    // an empty token.
    EXPECT_TRUE(tstream_at_end(ts)) << c.why;
    EXPECT_STREQ(tstream_next_token(ts), "") << "at the end the token is empty";
    tstream_close(ts);
  }
}

// at_end is already true straight after "world" because the final '.' was read as its
// post-punctuation.
TEST(TokenStream, HelloWorldStepByStep) {
  TokenStream *ts = tstream_open_string("Hello, world.");
  EXPECT_STREQ(tstream_next_token(ts), "Hello");
  EXPECT_STREQ(ts->postpunctuation, ",");
  EXPECT_STREQ(ts->whitespace, "");
  EXPECT_FALSE(tstream_at_end(ts));
  EXPECT_STREQ(tstream_next_token(ts), "world");
  EXPECT_STREQ(ts->whitespace, " ");
  EXPECT_STREQ(ts->postpunctuation, ".");
  EXPECT_TRUE(tstream_at_end(ts));
  tstream_close(ts);
}

// With every character class emptied, only white space separates tokens, so brackets, quotes and
// stops stay inside them. The second token, "\"b.\"", starts at offset 4.
TEST(TokenStream, EmptyClassesLeaveOnlyWhiteSpace) {
  TokenStream *ts = tstream_open_string("(a) \"b.\"");
  ts->single_char_symbols = "";
  ts->prepunctuation_chars = "";
  ts->postpunctuation_chars = "";
  EXPECT_EQ(read_all(ts), (std::vector<Token>{{"", "", "(a)", "", 0, 0}, {" ", "", "\"b.\"", "", 4, 0}}));
  tstream_close(ts);
}

// 300 blanks, 300 quotes and 300 stops around 1000 letters exceed the buffers' first sizes.
// Correct contents show that each buffer grew.
TEST(TokenStream, LongTokensGrowTheBuffers) {
  std::string word(1000, 'w');
  std::string text = std::string(300, ' ') + std::string(300, '"') + word + std::string(300, '.');
  TokenStream *ts = tstream_open_string(text.c_str());
  EXPECT_EQ(tstream_next_token(ts), word);
  EXPECT_EQ(std::string(ts->whitespace), std::string(300, ' '));
  EXPECT_EQ(std::string(ts->prepunctuation), std::string(300, '"'));
  EXPECT_EQ(std::string(ts->postpunctuation), std::string(300, '.'));
  EXPECT_GE(ts->token_capacity, 1000);
  tstream_close(ts);

  // Of 600 quotes, the first becomes the token and the other 599 become post-punctuation.
  std::string quotes(600, '"'); // promoted from pre-punctuation to a longer token buffer
  ts = tstream_open_string(quotes.c_str());
  EXPECT_EQ(tstream_next_token(ts), quotes.substr(0, 1)) << "all but the first quote are post-punctuation";
  EXPECT_EQ(std::string(ts->postpunctuation), quotes.substr(1));
  tstream_close(ts);
}

// Split tokens keep their punctuation ("(x)", "y."). Empty or blank text gives a null list,
// printed as "[null]".
TEST(TokenStream, SplitTokenValues) {
  struct Case {
    const char *text;
    const char *printed;
  } cases[] = {
      {"ab  cd", "(ab cd)"},
      {" (x) y. ", "((x) y.)"},
      {"", "[null]"},
      {"   ", "[null]"},
  };
  for (const Case &c : cases) {
    val *list = text_split_token_values(c.text);
    EXPECT_EQ(capture_output([&](file_ref f) { tval_print(f, list); }), c.printed) << c.text;
    tval_release(list);
  }
}

// After the file is removed, opening its path returns null. A null file also opens as null, and
// closing null is accepted.
TEST(TokenStream, Files) {
  testsupport::TempDir dir;
  std::string path = dir.file("text.txt");
  testsupport::write_file(path, "Hello, world.");
  TokenStream *ts = tstream_open_path(path.c_str());
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(read_all(ts), kHelloWorld);
  tstream_close(ts);
  std::remove(path.c_str());
  EXPECT_EQ(tstream_open_path(path.c_str()), nullptr);
  EXPECT_EQ(tstream_open_file(nullptr), nullptr);
  tstream_close(nullptr);
}

// A pipe replaces descriptor 0, and the path "-" reads the standard input. The 13 bytes fit in the
// pipe before any read. Closing the write end gives the reader an end of file.
TEST(TokenStream, StandardInput) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::string text = "Hello, world.";
  ASSERT_EQ(write(pipe_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(pipe_fds[1]);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pipe_fds[0], 0), 0);
  close(pipe_fds[0]);

  TokenStream *ts = tstream_open_path("-");
  ASSERT_NE(ts, nullptr);
  std::vector<Token> tokens = read_all(ts);
  tstream_close(ts);
  struct stat st;
  // This is checked before dup2 restores descriptor 0; after the restore, 0 would be open whatever
  // tstream_close had done.
  bool stdin_open = fstat(0, &st) == 0;

  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(tokens, kHelloWorld);
  EXPECT_TRUE(stdin_open) << "closing the stream leaves the standard input open";
}

} // namespace
