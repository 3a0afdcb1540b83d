// The PLS lexicon matcher.
#include "tavro/sdk/pls_match.h"

#include <cstring>

#include "pls_tokens.h"
#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/otext.h"
#include "tavro/sdk/pls.h"

namespace {

constexpr std::uint64_t kQueueCompactAt = 4096;

struct Token {
  std::int64_t start;
  std::int64_t length;
};

struct TokenKey {
  const char *bytes;
  std::int64_t length;
};

// A node of the walk below a top node: the children still to visit and the
// number of text tokens matched down to them.
struct Frame {
  const darray *children;
  std::uint64_t index;
  std::uint64_t depth;
};

struct Candidate {
  const PlsChild *leaf;
  std::uint64_t tokens; // text tokens the grapheme spans
  bool preferred;
  bool role_matched;
};

// The state of one tokzr_apply: the text's tokens still ahead (the head
// first) and the pieces made so far.
struct MatchState {
  LexiconTokenizer *matcher;
  const OffsetText *source;
  bool aliases;
  const char *language;
  const StringList *roles;
  PlsTokenSplitter splitter;
  darray *queue; // Token
  std::uint64_t head;
  darray *frames;      // Frame, scratch of the walk
  darray *pieces;      // PlsPiece; null until something is replaced
  OffsetText *open;    // the text piece being collected, or null
  std::int64_t copied; // source bytes already given to pieces
};

void piece_destroy(void *element, std::uint64_t) {
  auto *p = static_cast<PlsPiece *>(element);
  otext_free(p->text);
  heap_free(p->alphabet);
}

void lexicon_list_pop(darray *list) {
  if (darray_count(list) > 0)
    darray_pop(list);
}

// Token k after the head, read from the text as needed; null past the end.
const Token *token_at(MatchState *m, std::uint64_t k) {
  while (m->head + k >= darray_count(m->queue)) {
    Token t{};
    if (!pls_splitter_next(&m->splitter, &t.start, &t.length))
      return nullptr;
    darray_push(m->queue, &t);
  }
  return darray_get<Token>(m->queue, static_cast<int>(m->head + k));
}

void drop_tokens(MatchState *m, std::uint64_t n) {
  m->head += n;
  if (m->head >= darray_count(m->queue)) {
    darray_clear(m->queue);
    m->head = 0;
  } else if (m->head >= kQueueCompactAt && 2 * m->head >= darray_count(m->queue)) {
    darray_remove_range(m->queue, 0, m->head);
    m->head = 0;
  }
}

// A lexicon serves text of a language when either has none, they are equal,
// or the lexicon names the bare language of the text's regional tag.
bool language_fits(const char *lexicon, const char *requested) {
  if (lexicon == nullptr || lexicon[0] == 0 || requested == nullptr || requested[0] == 0)
    return true;
  if (text_icmp(lexicon, requested) == 0)
    return true;
  const char *dash = std::strchr(requested, '-');
  if (dash == nullptr || std::strchr(lexicon, '-') != nullptr)
    return false;
  auto n = static_cast<std::size_t>(dash - requested);
  return std::strlen(lexicon) == n && text_nicmp(lexicon, requested, static_cast<std::int64_t>(n)) == 0;
}

int compare_node_token(const void *element, const void *key) {
  const char *token = static_cast<const PlsNode *>(element)->token;
  const auto *k = static_cast<const TokenKey *>(key);
  auto n = static_cast<std::int64_t>(std::strlen(token));
  int r = std::memcmp(token, k->bytes, static_cast<std::size_t>(n < k->length ? n : k->length));
  if (r != 0)
    return r < 0 ? -1 : 1;
  return n < k->length ? -1 : n > k->length ? 1 : 0;
}

// A sub-node's token matches a text token equal to it; a blank stands for
// any run of white space.
bool subnode_matches(const char *node_token, const char *bytes, std::int64_t n) {
  if (node_token[0] == ' ' && node_token[1] == 0 && n > 0) {
    int length = 0;
    if (text_is_white_space(utf8_next_codepoint_n(bytes, n, &length)))
      return true;
  }
  return static_cast<std::int64_t>(std::strlen(node_token)) == n && std::memcmp(node_token, bytes, n) == 0;
}

// Whether a leaf counts as a candidate, and whether it matched by role.
bool leaf_counts(const MatchState *m, const PlsChild *leaf, bool *role_matched) {
  if (leaf->kind == PLS_ALIAS && !m->aliases)
    return false;
  *role_matched = false;
  if (leaf->role == nullptr)
    return true;
  *role_matched = m->roles != nullptr && strlist_contains(m->roles, leaf->role);
  return *role_matched;
}

// A preferred leaf beats one that is not; with equal preference a leaf that
// matched by role beats one that did not; otherwise the earlier one stays.
bool better(const Candidate &c, const Candidate &best) {
  if (best.leaf == nullptr)
    return true;
  if (c.preferred != best.preferred)
    return c.preferred;
  return c.role_matched && !best.role_matched;
}

// The best leaf of the lexicon for the graphemes starting at the head token.
Candidate find_in_lexicon(MatchState *m, const PronunciationLexicon *lexicon) {
  Candidate best{};
  const Token *head = token_at(m, 0);
  TokenKey key{m->source->data + head->start, head->length};
  int at = darray_bsearch(lexicon->nodes, &key, compare_node_token);
  if (at < 0)
    return best;
  darray_clear(m->frames);
  Frame top{darray_get<PlsNode>(lexicon->nodes, at)->children, 0, 1};
  darray_push(m->frames, &top);
  while (darray_count(m->frames) > 0) {
    auto *f = darray_get<Frame>(m->frames, static_cast<int>(darray_count(m->frames) - 1));
    if (f->index >= darray_count(f->children)) {
      darray_pop(m->frames);
      continue;
    }
    const auto *c = darray_get<PlsChild>(f->children, static_cast<int>(f->index++));
    std::uint64_t depth = f->depth;
    if (c->kind == PLS_SUBNODE) {
      const Token *next = token_at(m, depth);
      if (next != nullptr && subnode_matches(c->node.token, m->source->data + next->start, next->length)) {
        Frame below{c->node.children, 0, depth + 1};
        darray_push(m->frames, &below);
      }
      continue;
    }
    bool role_matched = false;
    if (!leaf_counts(m, c, &role_matched))
      continue;
    Candidate candidate{c, depth, (c->flags & kPlsPreferred) != 0, role_matched};
    if (better(candidate, best))
      best = candidate;
  }
  return best;
}

OffsetText *open_text(MatchState *m) {
  if (m->open == nullptr)
    m->open = otext_with_range("", 0, otext_range_offsets(m->source, m->copied, 0));
  return m->open;
}

void push_piece(MatchState *m, PlsPiece piece) {
  if (piece.text->length == 0) {
    piece_destroy(&piece, sizeof piece);
    return;
  }
  darray_push(m->pieces, &piece);
}

// Ends the text piece being collected.
void close_text(MatchState *m) {
  if (m->open == nullptr)
    return;
  push_piece(m, PlsPiece{PLS_PIECE_TEXT, m->open, nullptr});
  m->open = nullptr;
}

// Moves the source bytes up to end into the text piece unchanged.
void keep_source(MatchState *m, std::int64_t end) {
  if (end > m->copied)
    otext_append_range(open_text(m), m->source, m->copied, end - m->copied);
  m->copied = end;
}

// Adds the pieces of a matched alias: text joins the text being collected.
void take_pieces(MatchState *m, darray *pieces) {
  for (std::uint64_t i = 0; i < darray_count(pieces); ++i) {
    auto *p = darray_get<PlsPiece>(pieces, static_cast<int>(i));
    if (p->flag == PLS_PIECE_TEXT) {
      otext_append_range(open_text(m), p->text, 0, p->text->length);
      continue;
    }
    close_text(m);
    push_piece(m, *p);
    *p = PlsPiece{};
  }
  darray_free(pieces);
}

// Replaces the candidate's tokens, starting at the head, by its leaf.
void apply_candidate(MatchState *m, const Candidate &c) {
  if (m->pieces == nullptr)
    m->pieces = darray_create(sizeof(PlsPiece), nullptr, piece_destroy);
  std::int64_t start = token_at(m, 0)->start;
  const Token *last = token_at(m, c.tokens - 1);
  std::int64_t end = last->start + last->length;
  keep_source(m, start);
  OtextRange span = otext_range_offsets(m->source, start, end - start);
  auto n = static_cast<std::int64_t>(std::strlen(c.leaf->text));
  OffsetText *replacement = otext_with_range(c.leaf->text, n, span);
  if (c.leaf->kind == PLS_PHONEME) {
    close_text(m);
    push_piece(m, PlsPiece{PLS_PIECE_PHONEMES, replacement,
                           c.leaf->alphabet != nullptr ? text_dup(c.leaf->alphabet) : nullptr});
  } else {
    // An alias is looked up once more, for phonemes only.
    darray *inner = tokzr_apply(m->matcher, replacement, 0, m->language);
    if (inner != nullptr)
      take_pieces(m, inner);
    else
      otext_append_range(open_text(m), replacement, 0, n);
    otext_free(replacement);
  }
  m->copied = end;
  drop_tokens(m, c.tokens);
}

// The single-position match: tries the lexicons of the list from the last
// to the first at the head token; the first one with a candidate decides.
// True when it replaced something.
bool tokzr_match_position(MatchState *m, const darray *lexicons) {
  for (int i = static_cast<int>(darray_count(lexicons)) - 1; i >= 0; --i) {
    const auto *lexicon = *darray_get<PronunciationLexicon *>(lexicons, i);
    if (lexicon == nullptr || !language_fits(lexicon->language, m->language))
      continue;
    Candidate c = find_in_lexicon(m, lexicon);
    if (c.leaf == nullptr)
      continue;
    apply_candidate(m, c);
    return true;
  }
  return false;
}

darray *pointer_list() { return darray_create(sizeof(void *), nullptr, nullptr); }

} // namespace

LexiconTokenizer *tokzr_new() {
  char message[kErrMessageSize] = "";
  pcre2_code *pattern = pls_token_pattern_new(message, sizeof message);
  if (pattern == nullptr) {
    err_set_message(ERR_INTERNAL, "Token regex compile error: %s", message);
    return nullptr;
  }
  auto *matcher = static_cast<LexiconTokenizer *>(heap_alloc(sizeof(LexiconTokenizer)));
  matcher->pattern = pattern;
  matcher->lookups = pointer_list();
  matcher->roles = darray_create(sizeof(StringList *), nullptr, strlist_free_elem);
  matcher->voice_lexicons = pointer_list();
  return matcher;
}

void tokzr_free(LexiconTokenizer *matcher) {
  if (matcher == nullptr)
    return;
  pcre2_code_free(matcher->pattern);
  darray_free(matcher->lookups);
  darray_free(matcher->roles);
  darray_free(matcher->voice_lexicons);
  heap_free(matcher);
}

void tokzr_push_lookup(LexiconTokenizer *matcher, PronunciationLexicon *lexicon) {
  darray_push(matcher->lookups, &lexicon);
}

void tokzr_pop_lookup(LexiconTokenizer *matcher) { lexicon_list_pop(matcher->lookups); }

void tokzr_push_roles(LexiconTokenizer *matcher, const char *roles) {
  StringList *list = roles != nullptr ? strlist_new(roles) : strlist_alloc();
  darray_push(matcher->roles, &list);
}

void tokzr_pop_roles(LexiconTokenizer *matcher) { lexicon_list_pop(matcher->roles); }

void tokzr_clear(LexiconTokenizer *matcher) { darray_clear(matcher->voice_lexicons); }

void tokzr_push(LexiconTokenizer *matcher, PronunciationLexicon *lexicon) {
  darray_push(matcher->voice_lexicons, &lexicon);
}

darray *tokzr_apply(LexiconTokenizer *matcher, const OffsetText *text, int aliases, const char *language) {
  if (matcher == nullptr || text == nullptr)
    return nullptr;
  if (darray_count(matcher->lookups) == 0 && darray_count(matcher->voice_lexicons) == 0)
    return nullptr;
  MatchState m{};
  m.matcher = matcher;
  m.source = text;
  m.aliases = aliases != 0;
  m.language = language;
  std::uint64_t role_lists = darray_count(matcher->roles);
  m.roles =
      role_lists > 0 ? *darray_get<StringList *>(matcher->roles, static_cast<int>(role_lists - 1)) : nullptr;
  pls_splitter_init(&m.splitter, matcher->pattern, text->data, text->length);
  m.queue = darray_create(sizeof(Token), nullptr, nullptr);
  m.frames = darray_create(sizeof(Frame), nullptr, nullptr);

  while (token_at(&m, 0) != nullptr) {
    if (tokzr_match_position(&m, matcher->lookups) || tokzr_match_position(&m, matcher->voice_lexicons))
      continue;
    drop_tokens(&m, 1);
  }

  darray *result = m.pieces;
  if (result != nullptr) {
    keep_source(&m, text->length);
    close_text(&m);
  }
  otext_free(m.open);
  pls_splitter_done(&m.splitter);
  darray_free(m.queue);
  darray_free(m.frames);
  return result;
}
