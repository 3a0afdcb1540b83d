// The regular-expression compiler, matcher and source-syntax converter.
#include "tavro/core/regex.h"

#include <cstdlib>
#include <cstring>

#include "tavro/core/heap.h"
#include "tavro/core/plat.h"

namespace {

// Every compile error and every sign of a broken program logs the reason and ends the whole
// process with status -1, so no caller ever sees a failure return from these paths.
[[noreturn]] void regex_fail(const char *reason) {
  sdk_log("regexp failure: %s\n", reason);
  std::exit(-1);
}

// ---------------------------------------------------------------------------
// Program layout helpers

constexpr int kNodeSize = 3; // opcode + 2-byte next offset
// Checked after the sizing pass; keeping the program below 32768 bytes lets every node offset fit
// the two big-endian next bytes.
constexpr std::int64_t kMaxProgram = 32767;

// Characters that end a literal run.
constexpr const char *kMeta = "^$.[()|?+*\\\n";

bool is_mult(char c) { return c == '*' || c == '+' || c == '?'; }

// Only ASCII letters, digits and '_' count; the unsigned cast keeps bytes above 127 out of the
// ranges.
bool is_word_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Compile flags of a parsed piece.
enum : int {
  kWorst = 0,    // may match the empty text, not a single node
  kHasWidth = 1, // never matches the empty text
  kSimple = 2,   // one character wide: STAR and PLUS can take it directly
  kSpStart = 4,  // the branch starts with "*" or "?"
};

// All state of one compilation, so that threads never share any. The first
// pass runs with code == null and only counts bytes.
struct Compiler {
  // Cursor into the pattern; each pass starts it again at the pattern's first character.
  const char *parse;
  // Next group number; it starts at 1 because slot 0 of a match holds the whole match.
  int groups;
  unsigned char *code;
  // Bytes emitted so far, which is also the offset the next node gets; both passes must reach the
  // same values so the offsets written in pass 2 fit the size counted in pass 1.
  std::int64_t size;
};

// Returns the new node's offset. Its next bytes start at zero, which node_next reads as the end of
// a chain until set_tail links it. In the sizing pass only the size moves, so both passes hand out
// the same offsets.
int emit_node(Compiler &c, unsigned char op) {
  int at = static_cast<int>(c.size);
  if (c.code != nullptr) {
    c.code[at] = op;
    c.code[at + 1] = 0;
    c.code[at + 2] = 0;
  }
  c.size += kNodeSize;
  return at;
}

// Operand bytes (literal text, set members and their closing NUL) follow the node they belong to.
void emit_byte(Compiler &c, char b) {
  if (c.code != nullptr)
    c.code[c.size] = static_cast<unsigned char>(b);
  c.size++;
}

// Moves the operand at `at` forward and puts an op node in front of it.
void insert_node(Compiler &c, unsigned char op, int at) {
  if (c.code != nullptr) {
    // The only caller passes the piece it has just parsed, which no earlier node links to yet, so
    // shifting it by three bytes leaves every stored offset valid; its own offsets are relative
    // and move with it.
    std::memmove(c.code + at + kNodeSize, c.code + at, static_cast<std::size_t>(c.size - at));
    c.code[at] = op;
    c.code[at + 1] = 0;
    c.code[at + 2] = 0;
  }
  c.size += kNodeSize;
}

int node_next(const unsigned char *code, int at) {
  // Two big-endian bytes, counted backwards for BACK. Example: a node at 10 holding 0,6 leads to
  // 16, while a BACK at 30 holding 0,20 leads to 10.
  int offset = (code[at + 1] << 8) | code[at + 2];
  if (offset == 0)
    return -1;
  return code[at] == REGEX_BACK ? at - offset : at + offset;
}

// Links the last node of the chain starting at p to val.
void set_tail(Compiler &c, int p, int val) {
  if (c.code == nullptr)
    return;
  int scan = p;
  // Follows next links to the node whose offset is still zero.
  for (int n = node_next(c.code, scan); n != -1; n = node_next(c.code, scan))
    scan = n;
  // BACK stores the distance backwards so the stored value stays positive, e.g. a BACK at 40
  // linked to 12 stores 28.
  int offset = c.code[scan] == REGEX_BACK ? scan - val : val - scan;
  c.code[scan + 1] = static_cast<unsigned char>((offset >> 8) & 0xFF);
  c.code[scan + 2] = static_cast<unsigned char>(offset & 0xFF);
}

// set_tail on the operand chain of a BRANCH node; other nodes are left alone.
void set_operand_tail(Compiler &c, int p, int val) {
  if (c.code == nullptr || c.code[p] != REGEX_BRANCH)
    return;
  // A BRANCH's operand chain begins right after its three node bytes.
  set_tail(c, p + kNodeSize, val);
}

// ---------------------------------------------------------------------------
// Parser (recursive descent, run once per pass)

int parse_expression(Compiler &c, bool group, int &flags);

// Emits ANYOF, or ANYBUT after a leading '^', followed by the member characters with ranges
// spelled out and a closing NUL; c.parse is left just after the ']'.
int parse_list(Compiler &c) {
  int ret;
  if (*c.parse == '^') {
    ret = emit_node(c, REGEX_ANYBUT);
    c.parse++;
  } else {
    ret = emit_node(c, REGEX_ANYOF);
  }
  // A ']' or '-' right at the start is a member, not the end of the list or a range.
  if (*c.parse == ']' || *c.parse == '-')
    emit_byte(c, *c.parse++);
  while (*c.parse != '\0' && *c.parse != ']') {
    if (*c.parse != '-') {
      emit_byte(c, *c.parse++);
      continue;
    }
    c.parse++;
    // A '-' before ']' or the end of the pattern is a literal member.
    if (*c.parse == ']' || *c.parse == '\0') {
      emit_byte(c, '-');
      continue;
    }
    // The character before '-' has already been emitted, so the range starts one past it. Example:
    // for "a-d", 'a' is already out, from is 'b' and to is 'd', emitting b, c and d.
    int from = static_cast<unsigned char>(c.parse[-2]) + 1;
    int to = static_cast<unsigned char>(*c.parse);
    // Reversed ranges fail; "a-a" gives from == to + 1, which passes and emits nothing more.
    if (from > to + 1)
      regex_fail("invalid [] range");
    for (; from <= to; from++)
      emit_byte(c, static_cast<char>(from));
    c.parse++;
  }
  // The NUL makes the set a C string that the matcher searches with strchr.
  emit_byte(c, '\0');
  if (*c.parse != ']')
    regex_fail("unmatched []");
  c.parse++;
  return ret;
}

// Parses one atom, emits its node and sets flags; an atom is kSimple only when it always consumes
// exactly one character.
int parse_atom(Compiler &c, int &flags) {
  flags = kWorst;
  char ch = *c.parse++;
  switch (ch) {
  case '^':
    return emit_node(c, REGEX_BOL);
  case '$':
    return emit_node(c, REGEX_EOL);
  case '.':
    flags |= kHasWidth | kSimple;
    return emit_node(c, REGEX_ANY);
  case '[':
    flags |= kHasWidth | kSimple;
    return parse_list(c);
  case '(': {
    int inner = 0;
    int ret = parse_expression(c, true, inner);
    // Only the width is passed on, so a group is never kSimple and a quantified group takes the
    // BRANCH form in parse_piece.
    flags |= inner & kHasWidth;
    return ret;
  }
  case '\0':
  case '|':
  case '\n':
  case ')':
    // parse_branch stops before these characters, so reaching one here means the parser itself
    // went wrong.
    regex_fail("internal urp");
  case '?':
  case '+':
  case '*':
    regex_fail("?+* follows nothing");
  case '\\': {
    char next = *c.parse;
    if (next == '\0')
      regex_fail("trailing \\");
    c.parse++;
    // \< and \> become zero-width word-boundary nodes; any other escaped character is a
    // one-character literal.
    if (next == '<')
      return emit_node(c, REGEX_WORDA);
    if (next == '>')
      return emit_node(c, REGEX_WORDZ);
    flags |= kHasWidth | kSimple;
    int ret = emit_node(c, REGEX_EXACTLY);
    emit_byte(c, next);
    emit_byte(c, '\0');
    return ret;
  }
  default:
    break;
  }
  // A literal run; a quantifier after it takes only its last character.
  c.parse--;
  std::size_t len = std::strcspn(c.parse, kMeta);
  // Example: in "abc*" the run is "abc" but '*' follows, so len drops to 2; "ab" is emitted here
  // and "c" is parsed next as its own atom under the star.
  if (len > 1 && is_mult(c.parse[len]))
    len--;
  flags |= kHasWidth;
  if (len == 1)
    flags |= kSimple;
  int ret = emit_node(c, REGEX_EXACTLY);
  for (std::size_t i = 0; i < len; i++)
    emit_byte(c, *c.parse++);
  emit_byte(c, '\0');
  return ret;
}

int parse_piece(Compiler &c, int &flags) {
  int atom_flags = 0;
  int ret = parse_atom(c, atom_flags);
  char op = *c.parse;
  if (!is_mult(op)) {
    flags = atom_flags;
    return ret;
  }
  // Repeating something that can match empty text with * or + would loop without consuming input,
  // so it is refused; ? is allowed.
  if ((atom_flags & kHasWidth) == 0 && op != '?')
    regex_fail("*+ operand could be empty");
  // A * or ? piece may match nothing. A + piece has width because its operand was checked to have
  // it. kSimple is never passed on, so a quantified piece cannot become a STAR or PLUS operand.
  flags = op != '+' ? (kWorst | kSpStart) : (kWorst | kHasWidth);

  bool simple = (atom_flags & kSimple) != 0;
  if (op == '*' && simple) {
    // STAR sits directly before its one-character operand, where the matcher finds it at scan + 3.
    insert_node(c, REGEX_STAR, ret);
  } else if (op == '*') {
    // x* as (x BACK | NOTHING)
    insert_node(c, REGEX_BRANCH, ret);
    // The inserted BRANCH at ret holds x as its operand. x's tail goes to a new BACK, and the next
    // call points that BACK back to ret, closing the loop. The second BRANCH, whose operand is the
    // NOTHING, is the exit, and the NOTHING becomes the piece's tail.
    set_operand_tail(c, ret, emit_node(c, REGEX_BACK));
    set_operand_tail(c, ret, ret);
    set_tail(c, ret, emit_node(c, REGEX_BRANCH));
    set_tail(c, ret, emit_node(c, REGEX_NOTHING));
  } else if (op == '+' && simple) {
    insert_node(c, REGEX_PLUS, ret);
  } else if (op == '+') {
    // x+ as x (BACK | NOTHING)
    int next = emit_node(c, REGEX_BRANCH);
    // x is followed by a BRANCH whose operand is a BACK to x (repeat) and a second BRANCH whose
    // operand is NOTHING (stop); the NOTHING is the tail the next piece links to.
    set_tail(c, ret, next);
    set_tail(c, emit_node(c, REGEX_BACK), ret);
    set_tail(c, next, emit_node(c, REGEX_BRANCH));
    set_tail(c, ret, emit_node(c, REGEX_NOTHING));
  } else {
    // x? as (x | NOTHING)
    insert_node(c, REGEX_BRANCH, ret);
    // Both alternatives end at one NOTHING: it is the second BRANCH's operand, and x's tail is
    // linked to it, so the piece has a single tail.
    set_tail(c, ret, emit_node(c, REGEX_BRANCH));
    int nothing = emit_node(c, REGEX_NOTHING);
    set_tail(c, ret, nothing);
    set_operand_tail(c, ret, nothing);
  }
  c.parse++;
  // A second quantifier, as in "a**", is rejected.
  if (is_mult(*c.parse))
    regex_fail("nested *?+");
  return ret;
}

// Every branch starts with a BRANCH node, even when it is the only alternative; the matcher steps
// straight through a BRANCH that has no BRANCH after it.
int parse_branch(Compiler &c, int &flags) {
  flags = kWorst;
  int ret = emit_node(c, REGEX_BRANCH);
  int chain = -1;
  while (*c.parse != '\0' && *c.parse != '|' && *c.parse != '\n' && *c.parse != ')') {
    int piece_flags = 0;
    int latest = parse_piece(c, piece_flags);
    // The branch has width when any of its pieces does; kSpStart comes only from the first piece.
    flags |= piece_flags & kHasWidth;
    if (chain == -1)
      flags |= piece_flags & kSpStart;
    else
      set_tail(c, chain, latest);
    chain = latest;
  }
  // An empty alternative, as in "a|" or "()", still needs an operand, so it gets NOTHING.
  if (chain == -1)
    emit_node(c, REGEX_NOTHING);
  return ret;
}

int parse_expression(Compiler &c, bool group, int &flags) {
  // Starts as having width and loses it if any alternative can match empty text.
  flags = kHasWidth;
  int ret = -1;
  int number = 0;
  if (group) {
    // kRegexGroups bounds the group slots of a match; group numbers run from 1 to kRegexGroups -
    // 1.
    if (c.groups >= kRegexGroups)
      regex_fail("too many ()");
    number = c.groups++;
    ret = emit_node(c, static_cast<unsigned char>(REGEX_OPEN + number));
  }

  int branch_flags = 0;
  int br = parse_branch(c, branch_flags);
  // A group's OPEN node leads to its first BRANCH; the BRANCH nodes then form one chain that ends
  // at the ender.
  if (ret != -1)
    set_tail(c, ret, br);
  else
    ret = br;
  if ((branch_flags & kHasWidth) == 0)
    flags &= ~kHasWidth;
  flags |= branch_flags & kSpStart;
  // A newline separates alternatives just like '|'.
  while (*c.parse == '|' || *c.parse == '\n') {
    c.parse++;
    br = parse_branch(c, branch_flags);
    set_tail(c, ret, br);
    if ((branch_flags & kHasWidth) == 0)
      flags &= ~kHasWidth;
    flags |= branch_flags & kSpStart;
  }

  int ender = emit_node(c, static_cast<unsigned char>(group ? REGEX_CLOSE + number : int{REGEX_END}));
  set_tail(c, ret, ender);
  // Every alternative's operand chain also ends at the ender, so whichever one matches goes on to
  // CLOSE or END; set_operand_tail skips the OPEN and the ender on this chain.
  if (c.code != nullptr) {
    for (br = ret; br != -1; br = node_next(c.code, br))
      set_operand_tail(c, br, ender);
  }

  if (group) {
    if (*c.parse != ')')
      regex_fail("unmatched ()");
    c.parse++;
  } else if (*c.parse != '\0') {
    regex_fail(*c.parse == ')' ? "unmatched ()" : "junk on end");
  }
  return ret;
}

// Start, anchoring and required text of a single-alternative expression.
void optimise(regex *r, int flags) {
  const unsigned char *code = r->program;
  int scan = 1; // the first BRANCH
  // Only a single top-level alternative is analysed: the first BRANCH, right after the magic byte,
  // must lead straight to END.
  if (code[node_next(code, scan)] != REGEX_END)
    return;
  scan += kNodeSize;
  // A leading literal gives the character every match starts with; a leading ^ restricts matching
  // to the start of the text.
  if (code[scan] == REGEX_EXACTLY)
    r->first_char = static_cast<char>(code[scan + kNodeSize]);
  else if (code[scan] == REGEX_BOL)
    r->anchored = 1;
  // The required text is computed only when the first piece is quantified with * or ?.
  if ((flags & kSpStart) == 0)
    return;
  const char *longest = nullptr;
  std::size_t len = 0;
  // Walks the top-level piece chain and keeps the longest literal, the later one on ties. Example:
  // "a*bc.de" has the literals "bc" and "de", and "de" is kept with length 2.
  for (; scan != -1; scan = node_next(code, scan)) {
    if (code[scan] != REGEX_EXACTLY)
      continue;
    const char *text = reinterpret_cast<const char *>(code + scan + kNodeSize);
    if (std::strlen(text) >= len) {
      longest = text;
      len = std::strlen(text);
    }
  }
  // The pointer leads into the program bytes, so it lives exactly as long as the program.
  r->required = longest;
  r->required_len = static_cast<std::int32_t>(len);
}

// ---------------------------------------------------------------------------
// Matcher

// The matcher recurses once per choice point, so deep or long inputs are
// bounded: past these limits the match gives up and reports no match.
constexpr int kMaxMatchDepth = 2000;
constexpr long kMaxMatchSteps = 2000000;

struct Matcher {
  const regex *r;
  regex_match *m;
  // Number of match_at calls still running.
  int depth = 0;
  // Calls of match_at over the whole regex_exec, across all start positions; try_at never resets
  // it.
  long steps = 0;
  // Once set, every match_at returns 0, so the search unwinds and regex_exec stops trying new
  // positions.
  bool gave_up = false;
};

int op_at(const Matcher &mt, int at) {
  // A node's three bytes must lie inside the program; offset 0 is the magic byte, not a node.
  if (at < 1 || at + kNodeSize > mt.r->program_size)
    regex_fail("corrupted pointers");
  return mt.r->program[at];
}

const char *operand_text(const Matcher &mt, int at) {
  return reinterpret_cast<const char *>(mt.r->program + at + kNodeSize);
}

// Length of the longest run of a one-character operand at the input.
int count_repeats(Matcher &mt, int operand) {
  // Only kSimple operands reach here, so an EXACTLY operand has one character and only that one is
  // compared.
  const char *s = mt.m->input;
  const char *text = operand_text(mt, operand);
  int n = 0;
  switch (op_at(mt, operand)) {
  case REGEX_ANY:
    // ANY takes every character left in the input.
    n = static_cast<int>(std::strlen(s));
    break;
  case REGEX_EXACTLY:
    while (s[n] != '\0' && s[n] == *text)
      n++;
    break;
  case REGEX_ANYOF:
    // The s[n] check matters because strchr also finds the set's own NUL terminator.
    while (s[n] != '\0' && std::strchr(text, s[n]) != nullptr)
      n++;
    break;
  case REGEX_ANYBUT:
    while (s[n] != '\0' && std::strchr(text, s[n]) == nullptr)
      n++;
    break;
  // Only one-character operands are wrapped by STAR and PLUS; any other node here means the
  // program is broken.
  default:
    regex_fail("internal foulup");
  }
  return n;
}

int match_nodes(Matcher &mt, int scan);

// Matches the program from node scan at the current input, within the
// matcher's depth and step limits.
int match_at(Matcher &mt, int scan) {
  // Tested first so that once a limit is hit, every pending alternative ends at once.
  if (mt.gave_up)
    return 0;
  // Each call costs a step; depth counts only calls that are still running.
  if (mt.depth >= kMaxMatchDepth || ++mt.steps > kMaxMatchSteps) {
    mt.gave_up = true;
    return 0;
  }
  ++mt.depth;
  int r = match_nodes(mt, scan);
  --mt.depth;
  return r;
}

int match_nodes(Matcher &mt, int scan) {
  regex_match *m = mt.m;
  // Simple nodes are followed in this loop; only choice points (alternatives, repeats, groups)
  // call match_at, and each such call has to match all the way to END.
  while (scan != -1) {
    int op = op_at(mt, scan);
    int next = node_next(mt.r->program, scan);
    switch (op) {
    case REGEX_BOL:
      // bol is the start of the text, so ^ never matches after a newline inside it.
      if (m->input != m->bol)
        return 0;
      break;
    case REGEX_EOL:
      // $ matches only at the end of the whole text.
      if (*m->input != '\0')
        return 0;
      break;
    case REGEX_WORDA:
      // Start of a word: a word character here and none just before it, or the start of the text.
      if (!is_word_char(*m->input))
        return 0;
      if (m->input > m->bol && is_word_char(m->input[-1]))
        return 0;
      break;
    case REGEX_WORDZ:
      // End of a word checks only that no word character follows.
      if (is_word_char(*m->input))
        return 0;
      break;
    case REGEX_ANY:
      if (*m->input == '\0')
        return 0;
      m->input++;
      break;
    case REGEX_EXACTLY: {
      const char *text = operand_text(mt, scan);
      // The first characters are compared before the strlen; this also rejects the end of the
      // input for any literal.
      if (*text != *m->input)
        return 0;
      std::size_t len = std::strlen(text);
      // strncmp also fails when the input ends before the literal does.
      if (len > 1 && std::strncmp(text, m->input, len) != 0)
        return 0;
      m->input += len;
      break;
    }
    case REGEX_ANYOF:
      if (*m->input == '\0' || std::strchr(operand_text(mt, scan), *m->input) == nullptr)
        return 0;
      m->input++;
      break;
    case REGEX_ANYBUT:
      if (*m->input == '\0' || std::strchr(operand_text(mt, scan), *m->input) != nullptr)
        return 0;
      m->input++;
      break;
    case REGEX_NOTHING:
    // Both only pass control on; BACK's next offset leads backwards through node_next.
    case REGEX_BACK:
      break;
    case REGEX_BRANCH: {
      // A BRANCH with no BRANCH after it has one alternative, so the walk steps into its operand
      // without recursing.
      if (next == -1 || op_at(mt, next) != REGEX_BRANCH) {
        next = scan + kNodeSize; // one alternative: no choice to make
        break;
      }
      // Each alternative is tried from its operand. A try succeeds only if the rest of the program
      // matches, and the input position is restored before the next alternative.
      do {
        const char *save = m->input;
        if (match_at(mt, scan + kNodeSize))
          return 1;
        m->input = save;
        scan = node_next(mt.r->program, scan);
      } while (scan != -1 && op_at(mt, scan) == REGEX_BRANCH);
      return 0;
    }
    case REGEX_STAR:
    case REGEX_PLUS: {
      // Longest run first, then shorter ones; a literal that follows must
      // start right after the run.
      char next_char = '\0';
      // When a literal follows, only run lengths whose next character is that literal's first
      // character are tried.
      if (next != -1 && op_at(mt, next) == REGEX_EXACTLY)
        next_char = *operand_text(mt, next);
      int least = op == REGEX_STAR ? 0 : 1;
      const char *save = m->input;
      // Greedy: tries the longest run, then one less, down to 0 for STAR or 1 for PLUS. Example:
      // "a*ab" on "aaab" counts 3, skips n = 3 because 'b' is not 'a', and succeeds at n = 2 with
      // "ab" left.
      int n = count_repeats(mt, scan + kNodeSize);
      while (n >= least && !mt.gave_up) {
        m->input = save + n;
        if ((next_char == '\0' || *m->input == next_char) && match_at(mt, next))
          return 1;
        n--;
      }
      m->input = save;
      return 0;
    }
    case REGEX_END:
      return 1;
    default:
      // Group 0 has no OPEN or CLOSE node; these ranges cover groups 1 to kRegexGroups - 1.
      if (op > REGEX_OPEN && op < REGEX_OPEN + kRegexGroups) {
        int number = op - REGEX_OPEN;
        const char *save = m->input;
        // The start is recorded only after the rest of the program has matched, so failed paths
        // leave nothing behind. In a repeated group the last pass returns first, and its position
        // is the one kept.
        if (!match_at(mt, next))
          return 0;
        if (m->start[number] == nullptr)
          m->start[number] = save;
        return 1;
      }
      if (op > REGEX_CLOSE && op < REGEX_CLOSE + kRegexGroups) {
        int number = op - REGEX_CLOSE;
        const char *save = m->input;
        // As with OPEN, the end is set only after the rest has matched, and the latest pass wins.
        if (!match_at(mt, next))
          return 0;
        if (m->end[number] == nullptr)
          m->end[number] = save;
        return 1;
      }
      regex_fail("memory corruption");
    }
    scan = next;
  }
  // Reaching the end of a chain without an END means the program is broken.
  regex_fail("corrupted pointers");
}

int try_at(Matcher &mt, const char *s) {
  regex_match *m = mt.m;
  // OPEN and CLOSE fill only empty slots, so all slots are cleared before each start position.
  for (int i = 0; i < kRegexGroups; i++) {
    m->start[i] = nullptr;
    m->end[i] = nullptr;
  }
  m->input = s;
  // Node 1 is the first node after the magic byte.
  if (!match_at(mt, 1))
    return 0;
  // Slot 0 spans the whole match.
  m->start[0] = s;
  m->end[0] = m->input;
  return 1;
}

bool contains_required(const regex *r, const char *text) {
  // Checks each place where the required text's first character occurs; the caller makes sure the
  // text has at least one character.
  for (const char *s = std::strchr(text, r->required[0]); s != nullptr;
       s = std::strchr(s + 1, r->required[0])) {
    if (std::strncmp(s, r->required, static_cast<std::size_t>(r->required_len)) == 0)
      return true;
  }
  return false;
}

// The characters the compiler treats as operators; NUL is excluded because strchr would find the
// terminator.
bool is_engine_special(char c) { return c != '\0' && std::strchr("^$*+?[].()|\\\n", c) != nullptr; }

} // namespace

// Makes two passes over the pattern. The first only counts bytes, and the second writes them into
// a buffer of that size. Both parse the same text, so node offsets agree.
regex *regex_compile(const char *pattern) {
  if (pattern == nullptr)
    regex_fail("NULL argument");

  // Pass 1: size only.
  Compiler c{pattern, 1, nullptr, 0};
  int flags = 0;
  // Offset 0 holds the magic byte that regex_exec checks; the first node is at 1.
  emit_byte(c, static_cast<char>(kRegexMagic));
  parse_expression(c, false, flags);
  if (c.size >= kMaxProgram)
    regex_fail("regexp too big");

  regex *r = static_cast<regex *>(heap_alloc(sizeof(regex)));
  auto *code = static_cast<unsigned char *>(heap_alloc(static_cast<std::int32_t>(c.size)));
  std::int32_t size = static_cast<std::int32_t>(c.size);

  // Pass 2: write the program.
  c = Compiler{pattern, 1, code, 0};
  emit_byte(c, static_cast<char>(kRegexMagic));
  // These flags feed optimise.
  parse_expression(c, false, flags);

  r->program = code;
  r->program_size = size;
  optimise(r, flags);
  return r;
}

void regex_free(regex *expression) {
  if (expression == nullptr)
    return;
  // required points into program, so freeing the two blocks releases everything.
  heap_free(const_cast<unsigned char *>(expression->program));
  heap_free(expression);
}

regex_match *regex_exec(const regex *expression, const char *text) {
  if (expression == nullptr || text == nullptr)
    regex_fail("NULL parameter");
  if (expression->program == nullptr || expression->program_size < 1 || expression->program[0] != kRegexMagic)
    regex_fail("corrupted program");
  // Texts without the required literal are rejected before any matching.
  if (expression->required != nullptr && expression->required_len > 0 && !contains_required(expression, text))
    return nullptr;

  // The match is tried on the stack: most texts do not match, and only a
  // match becomes a heap block.
  regex_match m{};
  m.bol = text;
  Matcher mt{expression, &m};
  bool found = false;
  // Anchored programs are tried only at the start of the text; with a known first character, only
  // where it occurs; otherwise at every position.
  if (expression->anchored) {
    found = try_at(mt, text) != 0;
  } else if (expression->first_char != '\0') {
    for (const char *s = std::strchr(text, expression->first_char); s != nullptr && !mt.gave_up && !found;
         s = std::strchr(s + 1, expression->first_char))
      found = try_at(mt, s) != 0;
  } else {
    const char *s = text;
    // The last try is at the terminating NUL, so a pattern that can match empty text matches at
    // the end. Example: for "ab", start positions 0, 1 and 2 are tried.
    do
      found = try_at(mt, s) != 0;
    while (!found && *s++ != '\0' && !mt.gave_up);
  }
  if (!found)
    return nullptr;
  // Only a successful match is copied to the heap, and the caller frees it with heap_free. Its
  // pointers lead into text, which must outlive it.
  auto *result = static_cast<regex_match *>(heap_alloc(sizeof(regex_match)));
  *result = m;
  return result;
}

regex_match *regex_match_info(const regex *expression, const char *text) {
  // A null expression gives no match here instead of ending the process as regex_exec would.
  if (expression == nullptr)
    return nullptr;
  return regex_exec(expression, text);
}

int regex_matches(const regex *expression, const char *text) {
  regex_match *m = regex_match_info(expression, text);
  if (m == nullptr)
    return 0;
  heap_free(m);
  return 1;
}

// In the source syntax, groups and alternation are written \(, \) and \|, so only escaped
// characters are looked at. Example: "a\|b" gives 1 and "\(a\|b\)" gives 0.
int regex_has_top_alternation(const char *pattern) {
  int depth = 0;
  for (const char *p = pattern; *p != '\0'; p++) {
    if (*p != '\\')
      continue;
    p++;
    if (*p == '\0')
      break;
    if (*p == '(')
      depth++;
    else if (*p == ')' && depth > 0)
      depth--;
    else if (*p == '|' && depth == 0)
      return 1;
  }
  return 0;
}

// Converts a pattern into the engine's syntax. In the source, ( ) | < > are operators only after a
// backslash, and ^ $ * + ? [ ] . only without one. When anchor is set, ^ and $ are added. Example:
// "a(b)\|c" becomes "a\(b\)|c". The result is a heap block the caller frees.
char *regex_convert_syntax(const char *pattern, int anchor) {
  std::size_t n = std::strlen(pattern);
  // Each character becomes at most two, a backslash and itself, leaving room for the anchors and
  // the NUL.
  char *out = static_cast<char *>(heap_alloc(static_cast<std::int32_t>(2 * n + 3)));
  char *o = out;

  if (anchor && pattern[0] != '^') {
    // A prefix ^ and suffix $ would bind only to the first and last alternatives, so such a
    // pattern ends the process instead.
    if (regex_has_top_alternation(pattern)) {
      heap_free(out);
      std::exit(-1);
    }
    *o++ = '^';
  }

  bool escaped = false;
  bool in_list = false;
  std::size_t list_start = 0;
  for (std::size_t i = 0; i < n; i++) {
    char ch = pattern[i];
    // Bracket contents are copied as they are until the ']' that closes them.
    if (in_list) {
      *o++ = ch;
      // A ']' right after '[' (at list_start + 1) is a member, as in "[]a]".
      if (ch == ']' && i >= list_start + 2)
        in_list = false;
      continue;
    }
    // The backslash is not copied; it changes how the next character is read.
    if (ch == '\\' && !escaped) {
      escaped = true;
      continue;
    }
    // Operators keep their meaning; any other character is made literal by escaping it where the
    // engine would read it as an operator.
    bool special = escaped ? std::strchr("()|<>", ch) != nullptr : std::strchr("^$*+?[].", ch) != nullptr;
    if (special) {
      // The engine writes word boundaries as \< and \>.
      if (ch == '<' || ch == '>')
        *o++ = '\\';
      *o++ = ch;
      if (ch == '[' && !escaped) {
        in_list = true;
        list_start = i;
      }
    } else {
      if (is_engine_special(ch))
        *o++ = '\\';
      *o++ = ch;
    }
    escaped = false;
  }

  // A pattern already ending in '$' gets no second one.
  if (anchor && (n == 0 || pattern[n - 1] != '$')) {
    if (escaped)
      *o++ = '\\';
    *o++ = '$';
  }
  *o = '\0';
  return out;
}

regex *regex_compile_anchored(const char *pattern) {
  char *converted = regex_convert_syntax(pattern, 1);
  // The compiled program keeps no pointer into the converted text, so the text can be freed at
  // once.
  regex *r = regex_compile(converted);
  heap_free(converted);
  return r;
}
