// A small backtracking regular-expression engine. Patterns compile into a
// position-independent byte program, so compiled expressions can also be kept
// as constant data (the build generates them with this very compiler).
#pragma once

#include <cstdint>

// Program opcodes. A node is the opcode, a 2-byte offset to the next node
// (most significant byte first; 0 means none; BACK counts backward) and, for
// ANYOF, ANYBUT and EXACTLY, a zero-terminated operand.
enum : unsigned char {
  REGEX_END = 0,
  REGEX_BOL = 1,
  REGEX_EOL = 2,
  REGEX_ANY = 3,
  REGEX_ANYOF = 4,
  REGEX_ANYBUT = 5,
  REGEX_BRANCH = 6,
  REGEX_BACK = 7,
  REGEX_EXACTLY = 8,
  REGEX_NOTHING = 9,
  REGEX_STAR = 10,
  REGEX_PLUS = 11,
  REGEX_WORDA = 12,
  REGEX_WORDZ = 13,
  REGEX_OPEN = 20,  // OPEN + n, n = 1..9
  REGEX_CLOSE = 30, // CLOSE + n, n = 1..9
};

// First byte of every program.
constexpr unsigned char kRegexMagic = 0x9C;
constexpr int kRegexGroups = 10;

// A compiled expression. Compiled ones own their program; constant ones
// point into static data and are never freed.
struct regex {
  char first_char;           // every match starts with it, or 0
  char anchored;             // 1: matches only at the start of the text
  const char *required;      // literal run every match contains (into program), or null
  std::int32_t required_len; // length of required
  std::int32_t program_size; // bytes of program
  const unsigned char *program;
};

// Where the groups of a match lie. Group 0 is the whole match; a group that
// took no part has null pointers. A zero-filled process-heap block that the
// caller frees with heap_free.
struct regex_match {
  const char *start[kRegexGroups];
  const char *end[kRegexGroups];
  const char *input; // matcher position
  const char *bol;   // start of the text
};

// Compiles a pattern of the engine's syntax into a new expression. Any error
// writes "regexp failure: <reason>" to standard error and ends the process.
// Safe to call from several threads at once.
regex *regex_compile(const char *pattern);

// Converts a pattern of the source syntax with anchoring, then compiles it.
regex *regex_compile_anchored(const char *pattern);

// Converts a pattern of the source syntax ("\(", "\)", "\|", "\<", "\>"
// operators, bare "(", ")", "|" literal) to the engine's syntax; with
// anchoring the result matches whole texts only. The caller frees the result
// with heap_free. A top-level "\|" under anchoring ends the process.
char *regex_convert_syntax(const char *pattern, int anchor);

// 1 when "\|" occurs outside every "\(" ... "\)" pair of a source pattern.
int regex_has_top_alternation(const char *pattern);

// The first match in text, or null. A null expression or text, or a program
// that is not one, ends the process. Matching is bounded in recursion depth
// and work: an input that would need more (a group repeated thousands of
// times, runaway backtracking) gives null.
regex_match *regex_exec(const regex *expression, const char *text);

// 1 when the expression occurs in the text; 0 for a null expression.
int regex_matches(const regex *expression, const char *text);

// regex_exec, except that a null expression gives null.
regex_match *regex_match_info(const regex *expression, const char *text);

// Frees a compiled expression and its program; null is ignored.
void regex_free(regex *expression);
