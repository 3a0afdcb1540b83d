// PLS lexicons: the lexicon tree, the document reader and the voice's list
// of loaded lexicons.
#include "tavro/sdk/pls.h"

#include <cstdarg>
#include <cstring>

#include "pls_tokens.h"
#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/voice_lib.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/fetch.h"
#include "tavro/sdk/istream.h"
#include "tavro/sdk/otext.h"
#include "tavro/sdk/phonetic_alphabet.h"
#include "tavro/sdk/voicelib.h"
#include "xml_front.h"

// The lexicon tree. Sub-node chains are as long as their graphemes, so
// nothing here recurses along them.

namespace {

void node_release(PlsNode *node);

// Element destructor for a children array. A leaf frees its role, text and alphabet. For a
// sub-node, node_release meets an empty node, because node_release clears each sub-node's node
// before freeing the array.
void darray_free_lexrule_elem(void *element, std::uint64_t) {
  auto *c = static_cast<PlsChild *>(element);
  heap_free(c->role);
  heap_free(c->text);
  heap_free(c->alphabet);
  node_release(&c->node);
}

// Element destructor for lexicon->nodes: each top node takes its whole chain down with it.
void top_node_destroy(void *element, std::uint64_t) { node_release(static_cast<PlsNode *>(element)); }

// Every node's children array owns its PlsChild entries and frees them through
// darray_free_lexrule_elem.
darray *children_new() { return darray_create(sizeof(PlsChild), nullptr, darray_free_lexrule_elem); }

// Frees a node's token and everything below it with a work list: each
// sub-node is detached from its parent's array before that array goes, so
// the array's element destructor never meets a deep chain.
void node_release(PlsNode *node) {
  // An emptied node returns at once. This is what keeps the array destructors in the loop below
  // from releasing anything twice or recursing.
  if (node->token == nullptr && node->children == nullptr)
    return;
  // The caller's node is pushed and then zeroed, so the caller keeps an empty node and the work
  // list owns its token and children.
  darray *work = darray_create(sizeof(PlsNode), nullptr, nullptr);
  darray_push(work, node);
  *node = PlsNode{};
  while (darray_count(work) > 0) {
    PlsNode n = *darray_get<PlsNode>(work, static_cast<int>(darray_count(work) - 1));
    darray_pop(work);
    // Only sub-nodes carry further nodes. Each one is moved onto the work list and zeroed in its
    // array before that array is freed.
    if (n.children != nullptr) {
      for (std::uint64_t i = 0; i < darray_count(n.children); ++i) {
        auto *c = darray_get<PlsChild>(n.children, static_cast<int>(i));
        if (c->kind != PLS_SUBNODE)
          continue;
        darray_push(work, &c->node);
        c->node = PlsNode{};
      }
      // By now every sub-node entry is empty, so this free releases only the leaves' strings and
      // the array itself.
      darray_free(n.children);
    }
    heap_free(n.token);
  }
  darray_free(work);
}

void print_indent(std::FILE *out, int depth) {
  for (int i = 0; i < depth; ++i)
    std::fputs("    ", out);
}

// Children of a top node, depth first, with a stack of frames in place of
// recursion.
void dump_children(const darray *children, std::FILE *out) {
  struct Frame {
    const darray *children;
    std::uint64_t index;
    int depth;
  };
  darray *frames = darray_create(sizeof(Frame), nullptr, nullptr);
  // Depth 1 indents a top node's children by one four-blank step. Each sub-node level adds one
  // more step.
  Frame first{children, 0, 1};
  darray_push(frames, &first);
  while (darray_count(frames) > 0) {
    auto *f = darray_get<Frame>(frames, static_cast<int>(darray_count(frames) - 1));
    if (f->index >= darray_count(f->children)) {
      darray_pop(frames);
      continue;
    }
    // The index is advanced before any push, and f is not used after the push. The depth is kept
    // in a local first.
    const auto *c = darray_get<PlsChild>(f->children, static_cast<int>(f->index++));
    int depth = f->depth;
    print_indent(out, depth);
    // A sub-node prints its token in brackets and opens a frame for its children one level deeper.
    // For "New York", "[New]" is followed by an indented "[ ]" and then a deeper "[York]".
    if (c->kind == PLS_SUBNODE) {
      std::fprintf(out, "[%s]\n", c->node.token);
      Frame next{c->node.children, 0, depth + 1};
      darray_push(frames, &next);
      continue;
    }
    // A leaf line reads, for example, `! [noun] phoneme -> "text"`. The mark and the role appear
    // only when they are set.
    if (c->flags & kPlsPreferred)
      std::fputs("! ", out);
    if (c->role != nullptr)
      std::fprintf(out, "[%s] ", c->role);
    std::fprintf(out, "%s -> \"%s\"\n", c->kind == PLS_PHONEME ? "phoneme" : "alias", c->text);
  }
  darray_free(frames);
}

} // namespace

// Element destructor for a voice's list entry: frees the lexicon that the entry holds.
void pls_list_entry_free(void *element, std::uint64_t) {
  plslex_free(static_cast<PlsListEntry *>(element)->lexicon);
}

// The lexicon starts with an empty, sorted array of top nodes. Its language is filled in by the
// reader's root handler.
PronunciationLexicon *plslex_new() {
  auto *lexicon = static_cast<PronunciationLexicon *>(heap_alloc(sizeof(PronunciationLexicon)));
  // Top nodes are destroyed with top_node_destroy, which frees each chain without recursing.
  lexicon->nodes = darray_create(sizeof(PlsNode), nullptr, top_node_destroy);
  return lexicon;
}

// Null is accepted. Freeing the nodes array releases every chain through its element destructor.
void plslex_free(PronunciationLexicon *lexicon) {
  if (lexicon == nullptr)
    return;
  darray_free(lexicon->nodes);
  heap_free(lexicon->language);
  heap_free(lexicon);
}

void plslex_insert(PronunciationLexicon *lexicon, const StringList *tokens, const char *role, int kind,
                   const char *text, int preferred, const char *alphabet) {
  // A null or empty token list, or a null first token, adds nothing.
  if (tokens == nullptr || tokens->count == 0 || tokens->items[0] == nullptr)
    return;
  const char *first = tokens->items[0];
  // The lower bound keeps lexicon->nodes sorted by first token, which the matcher's binary search
  // over that array needs. A first token that is already present reuses its node, so duplicates
  // share one top node.
  int at = darray_lower_bound(lexicon->nodes, first, darray_cmp_text_key);
  if (at >= static_cast<int>(darray_count(lexicon->nodes)) ||
      std::strcmp(darray_get<PlsNode>(lexicon->nodes, at)->token, first) != 0) {
    // A new top node is inserted at the lower-bound position. After the insert, at indexes it.
    PlsNode node{text_dup(first), children_new()};
    darray_insert(lexicon->nodes, static_cast<std::uint64_t>(at), &node);
  }
  PlsNode *top = darray_get<PlsNode>(lexicon->nodes, at);

  // The leaf. Its text is never null: a null text becomes "". An alphabet is kept only for
  // phonemes, and any nonzero preferred sets kPlsPreferred.
  PlsChild link{};
  link.kind = kind;
  link.role = role != nullptr ? text_dup(role) : nullptr;
  link.text = text_dup(text != nullptr ? text : "");
  link.alphabet = kind == PLS_PHONEME && alphabet != nullptr ? text_dup(alphabet) : nullptr;
  link.flags = preferred ? kPlsPreferred : 0;
  // The chain is built from its leaf back to the second token.
  for (std::int64_t i = tokens->count - 1; i >= 1; --i) {
    // Each step wraps the current link in a sub-node for tokens[i]. For tokens [a, b, c], the
    // result is sub-node b holding sub-node c, which holds the leaf. A null token becomes "".
    PlsChild sub{};
    sub.kind = PLS_SUBNODE;
    sub.node = PlsNode{text_dup(tokens->items[i] != nullptr ? tokens->items[i] : ""), children_new()};
    darray_push(sub.node.children, &link);
    link = sub;
  }
  // A one-token grapheme hangs its leaf straight on the top node. Each insert appends a new child
  // even when an equal one already exists.
  darray_push(top->children, &link);
}

void plslex_dump_to(const PronunciationLexicon *lexicon, std::FILE *out) {
  // A null lexicon and one with no top nodes print the same line.
  if (lexicon == nullptr || darray_count(lexicon->nodes) == 0) {
    std::fputs("Lexicon is empty\n", out);
    return;
  }
  for (std::uint64_t i = 0; i < darray_count(lexicon->nodes); ++i) {
    const auto *node = darray_get<PlsNode>(lexicon->nodes, static_cast<int>(i));
    std::fprintf(out, "[%s]\n", node->token);
    dump_children(node->children, out);
  }
}

// Same dump, written to standard output.
void plslex_dump(const PronunciationLexicon *lexicon) { plslex_dump_to(lexicon, stdout); }

// The document reader.

namespace {

// Element codes of the PLS vocabulary.
enum : int {
  // kNotPls and kInvalid are both skipped by start_inner. Only kInvalid is reported.
  kNotPls = -1, // an element of another namespace
  kInvalid = 0,
  kLexicon = 2,
  kLexeme = 3,
  kGrapheme = 4,
  kAlias = 5,
  kPhoneme = 6,
  kExample = 7,
  kMeta = 8,
  kMetadata = 9,
};

// The root's xml:lang and xml:base in expanded form.
constexpr char kLangAttribute[] = TAVRO_XML_NS "^lang";
constexpr char kBaseAttribute[] = TAVRO_XML_NS "^base";

struct ElementName {
  const char *name;
  int code;
};
// Searched case-insensitively by element_code, so a name in another case still gets its code.
constexpr ElementName kElements[] = {
    {"lexicon", kLexicon}, {"lexeme", kLexeme},   {"grapheme", kGrapheme}, {"alias", kAlias},
    {"phoneme", kPhoneme}, {"example", kExample}, {"meta", kMeta},         {"metadata", kMetadata},
};

// One alias or phoneme of the lexeme being read. preferred is 0 or 1, and alphabet is null for
// aliases.
struct Pronunciation {
  std::int32_t kind;
  char *text;
  char *alphabet;
  std::int32_t preferred;
};

void pronunciation_destroy(void *element, std::uint64_t) {
  auto *p = static_cast<Pronunciation *>(element);
  heap_free(p->text);
  heap_free(p->alphabet);
}

// Expat user data for one pls_parse call. The handlers read and update it in document order, and
// reader_free releases everything except lexicon and diagnostics, which go to the caller.
struct PlsReader {
  XmlFront *front;
  pcre2_code *tokens;
  PronunciationLexicon *lexicon;
  const char *default_language;
  Diagnostic *diagnostics;
  // Set by stop; every handler returns at once afterwards.
  bool stopped;
  // These two flags make each namespace warning appear at most once per document.
  bool no_namespace_warned;
  bool unbound_warned;
  int depth;      // open elements that are read
  int skip;       // > 0 inside an element that is skipped with its content
  char *alphabet; // the lexicon's alphabet
  // The lexeme being read.
  darray *graphemes;      // StringList*: each grapheme's tokens
  darray *pronunciations; // Pronunciation
  StringList *roles;      // expanded role names
  // The depth-2 element collecting text: kGrapheme, kAlias, kPhoneme or 0.
  int leaf;
  // Character data of the current leaf, collected by on_characters and cleared when the leaf
  // starts and ends.
  StringBuilder text;
  char *leaf_alphabet;
  bool leaf_preferred;
};

void add_diagnostic(PlsReader *r, int code, const char *format, ...) TAVRO_PRINTF(3, 4);
// Formats the message, stamps it with the parser's current position and line, and appends it to
// the end of the chain. Diagnostics therefore stay in document order.
void add_diagnostic(PlsReader *r, int code, const char *format, ...) {
  std::va_list ap;
  va_start(ap, format);
  char *text = text_vprintf_dup(format, ap);
  va_end(ap);
  Diagnostic *d = diag_new(xml_front_position(r->front), xml_front_line(r->front), code, "%s", text);
  heap_free(text);
  if (r->diagnostics == nullptr)
    r->diagnostics = d;
  else
    diag_last(r->diagnostics)->next = d;
}

// Expat passes attributes as a null-terminated array of name/value pairs. The first pair whose
// name matches wins, and a missing name gives null.
const char *attribute(const char **attributes, const char *name) {
  for (int i = 0; attributes[i] != nullptr; i += 2)
    if (std::strcmp(attributes[i], name) == 0)
      return attributes[i + 1];
  return nullptr;
}

// The element's code, with the namespace and spelling warnings; kNotPls for
// an element of a namespace other than PLS_NS and the unbound marker.
// *local_name receives the name without its namespace.
int element_code(PlsReader *r, const char *name, const char **local_name) {
  // Expanded names have the form namespace, separator, local name.
  const char *sep = std::strchr(name, kXmlNameSeparator);
  const char *local = name;
  *local_name = name;
  // A name with no separator, or one that starts with it, counts as having no namespace. It is
  // read as PLS after a single warning.
  if (sep != nullptr && sep != name) {
    std::size_t n = static_cast<std::size_t>(sep - name);
    // The sizeof minus one compares against the full literal length, so a namespace that only
    // starts with PLS_NS does not match.
    bool pls = n == sizeof PLS_NS - 1 && std::strncmp(name, PLS_NS, n) == 0;
    bool unbound = n == sizeof kUnboundPrefixNs - 1 && std::strncmp(name, kUnboundPrefixNs, n) == 0;
    if (!pls && !unbound)
      return kNotPls;
    local = sep + 1;
    *local_name = local;
    if (unbound && !r->unbound_warned) {
      r->unbound_warned = true;
      add_diagnostic(r, DIAG_STRUCTURE,
                     "Unbound XML namespace prefix for element \"%s\". Assuming %s for all such elements.",
                     local, PLS_NS);
    }
  } else if (!r->no_namespace_warned) {
    r->no_namespace_warned = true;
    add_diagnostic(r, DIAG_STRUCTURE,
                   "Element \"%s\" not placed in any namespace. Assuming %s for all such elements.", name,
                   PLS_NS);
  }
  for (const ElementName &e : kElements) {
    if (text_icmp(local, e.name) != 0)
      continue;
    // A name that matches only case-insensitively, such as "Lexeme", still gets its code. It adds
    // this warning each time it occurs.
    if (std::strcmp(local, e.name) != 0)
      add_diagnostic(r, DIAG_STRUCTURE, "PLS element names should be lowercase");
    return e.code;
  }
  return kInvalid;
}

// Expat may still deliver callbacks after a stop; the stopped flag makes the handlers ignore them,
// and pls_parse uses it to add no parse diagnostic of its own.
void stop(PlsReader *r) {
  r->stopped = true;
  XML_StopParser(r->front->parser, XML_FALSE);
}

void start_root(PlsReader *r, int code, const char **attributes) {
  // A root other than lexicon ends the parse. The lexicon stays empty, so pls_parse returns null.
  if (code != kLexicon) {
    add_diagnostic(r, DIAG_UNSUPPORTED, "Invalid PLS root element");
    stop(r);
    return;
  }
  const char *version = attribute(attributes, "version");
  if (version == nullptr)
    add_diagnostic(r, DIAG_MISSING_ATTRIBUTE,
                   "Missing attribute \"version\" in element \"lexicon\". Assuming \"1.0\".");
  else if (std::strcmp(version, "1.0") != 0)
    add_diagnostic(r, DIAG_VERSION, "Unsupported PLS version \"%s\". Assuming \"1.0\".", version);

  // A missing alphabet falls back to "ipa". Phonemes without their own alphabet attribute then
  // inherit this value.
  const char *alphabet = attribute(attributes, "alphabet");
  if (alphabet == nullptr) {
    add_diagnostic(r, DIAG_MISSING_ATTRIBUTE,
                   "Missing attribute \"alphabet\" in element \"lexicon\". Assuming \"ipa\".");
    alphabet = "ipa";
  }
  r->alphabet = text_dup(alphabet);

  // A missing xml:lang takes the caller's default language, which is "" when pls_parse got null.
  const char *language = attribute(attributes, kLangAttribute);
  if (language == nullptr) {
    add_diagnostic(r, DIAG_MISSING_ATTRIBUTE,
                   "Missing attribute \"xml:lang\" in element \"lexicon\". Assuming \"%s\".",
                   r->default_language);
    language = r->default_language;
  }
  r->lexicon->language = text_dup(language);

  // xml:base becomes the parser's base for resolving relative references.
  const char *base = attribute(attributes, kBaseAttribute);
  if (base != nullptr)
    XML_SetBase(r->front->parser, base);
}

void start_lexeme(PlsReader *r, const char **attributes) {
  // Roles belong to one lexeme, so each lexeme start clears the previous ones.
  strlist_clear(r->roles);
  const char *role = attribute(attributes, "role");
  if (role == nullptr)
    return;
  // Each word of the role attribute is resolved through the document's namespace prefixes. A word
  // that does not resolve is kept as written.
  StringList *words = strlist_new(role);
  for (std::int64_t i = 0; i < words->count; ++i) {
    char *expanded = prefix_resolve(r->front->prefixes, words->items[i]);
    strlist_append(r->roles, expanded != nullptr ? expanded : words->items[i]);
    heap_free(expanded);
  }
  strlist_free(words);
}

// Starts a grapheme, alias or phoneme; false when the element is skipped.
bool start_leaf(PlsReader *r, int code, const char **attributes) {
  // Only the exact value "true" marks a leaf preferred. "1" or "TRUE" do not.
  const char *prefer = attribute(attributes, "prefer");
  r->leaf_preferred = prefer != nullptr && std::strcmp(prefer, "true") == 0;
  if (code == kPhoneme) {
    const char *alphabet = attribute(attributes, "alphabet");
    if (alphabet == nullptr)
      alphabet = r->alphabet;
    // A phoneme whose alphabet code is 0 for the lexicon's language is dropped with its content,
    // without a diagnostic.
    if (phoneme_alphabet_code(alphabet, r->lexicon->language) == 0)
      return false;
    heap_free(r->leaf_alphabet);
    r->leaf_alphabet = text_dup(alphabet);
  }
  r->leaf = code;
  sbuf_clear(&r->text);
  return true;
}

// Starts an element below the root (name: its local name); false when it is
// skipped with its content.
bool start_inner(PlsReader *r, int code, const char *name, const char **attributes) {
  // Elements of other namespaces are skipped silently, together with everything inside them.
  if (code == kNotPls) // foreign markup is skipped silently
    return false;
  if (code == kInvalid) {
    add_diagnostic(r, DIAG_STRUCTURE, "Invalid element \"%s\"", name);
    return false;
  }
  // depth 1 means the parent is the root, and depth 2 means the parent is a lexeme.
  if (r->depth == 1) {
    if (code == kLexeme) {
      start_lexeme(r, attributes);
      return true;
    }
    // meta, metadata and example are valid PLS, but they are skipped without a warning.
    if (code == kMeta || code == kMetadata)
      return false;
  } else if (r->depth == 2) {
    // Graphemes, aliases and phonemes are accepted only directly inside a lexeme.
    if (code == kGrapheme || code == kAlias || code == kPhoneme)
      return start_leaf(r, code, attributes);
    if (code == kExample)
      return false;
  }
  // Any other PLS element in the wrong place is warned about and skipped.
  add_diagnostic(r, DIAG_STRUCTURE, "Misplaced PLS element \"%s\"", name);
  return false;
}

void XMLCALL on_start(void *user, const char *name, const char **attributes) {
  auto *r = static_cast<PlsReader *>(user);
  if (r->stopped)
    return;
  // Inside a skipped element, only the nesting is counted, so on_end can tell when the skipped
  // element closes.
  if (r->skip > 0) {
    ++r->skip;
    return;
  }
  const char *local = name;
  int code = element_code(r, name, &local);
  // The root is handled even when it is invalid. start_root then stops the parser, so the depth
  // change does not matter.
  if (r->depth == 0)
    start_root(r, code, attributes);
  else if (!start_inner(r, code, local, attributes)) {
    // Setting skip to 1 skips this element and its content. depth is not raised, because on_end
    // consumes the element's end tag through skip.
    r->skip = 1;
    return;
  }
  ++r->depth;
}

// Only the first code point decides. The splitter's tokens are treated as either all white space
// or none.
bool is_white_space_token(const char *token) {
  int n = 0;
  return text_is_white_space(utf8_next_codepoint(token, &n));
}

// Start of the UTF-8 character that ends at byte end (end > 0).
std::int64_t last_char_start(const char *text, std::int64_t end) {
  // Steps back over at most three UTF-8 continuation bytes (10xxxxxx). For "é" (C3 A9) with end 2,
  // i stops at 0.
  std::int64_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && end - i < 4)
    --i;
  return i;
}

// The grapheme's tokens, with the white space at both ends trimmed and every
// inner white-space token made a single blank; null when nothing is left.
StringList *grapheme_tokens(PlsReader *r) {
  // Trims white space code point by code point from both ends before splitting, so leading and
  // trailing blanks never become tokens.
  const char *text = r->text.data != nullptr ? r->text.data : "";
  std::int64_t start = 0;
  std::int64_t end = static_cast<std::int64_t>(r->text.length);
  while (start < end) {
    int n = 0;
    if (!text_is_white_space(utf8_next_codepoint_n(text + start, end - start, &n)))
      break;
    start += n;
  }
  while (end > start) {
    std::int64_t at = last_char_start(text, end);
    int n = 0;
    if (!text_is_white_space(utf8_next_codepoint_n(text + at, end - at, &n)))
      break;
    end = at;
  }
  // A grapheme of only white space gives no tokens and is dropped.
  if (end == start)
    return nullptr;
  StringList *tokens = pls_split_tokens(r->tokens, text + start, end - start);
  for (std::int64_t i = 0; i < tokens->count; ++i) {
    // Tokens that are already a single blank are left as they are. Other white-space tokens, such
    // as a tab or a run of blanks, are replaced by " ", which the matcher treats as any white
    // space.
    if (tokens->items[i][1] == 0 && tokens->items[i][0] == ' ')
      continue;
    if (!is_white_space_token(tokens->items[i]))
      continue;
    heap_free(tokens->items[i]);
    tokens->items[i] = text_dup(" ");
  }
  // An empty split result is treated like an empty grapheme.
  if (tokens->count == 0) {
    strlist_free(tokens);
    return nullptr;
  }
  return tokens;
}

void end_grapheme(PlsReader *r) {
  // Graphemes with no tokens are ignored.
  StringList *tokens = grapheme_tokens(r);
  if (tokens == nullptr)
    return;
  // A grapheme whose token list equals one already in this lexeme is dropped, so a repeated
  // spelling is not inserted twice.
  for (std::uint64_t i = 0; i < darray_count(r->graphemes); ++i) {
    if (strlist_compare(*darray_get<StringList *>(r->graphemes, static_cast<int>(i)), tokens) == 0) {
      strlist_free(tokens);
      return;
    }
  }
  darray_push(r->graphemes, &tokens);
}

void end_leaf(PlsReader *r) {
  // Alias and phoneme texts are stored as collected, without trimming, and an empty leaf stores
  // "".
  const char *text = r->text.data != nullptr ? r->text.data : "";
  if (r->leaf == kGrapheme) {
    end_grapheme(r);
  } else {
    // For phonemes, the alphabet is the one resolved in start_leaf. Aliases carry none.
    Pronunciation p{r->leaf == kPhoneme ? PLS_PHONEME : PLS_ALIAS, text_dup(text),
                    r->leaf == kPhoneme ? text_dup(r->leaf_alphabet) : nullptr, r->leaf_preferred ? 1 : 0};
    darray_push(r->pronunciations, &p);
  }
  r->leaf = 0;
  sbuf_clear(&r->text);
}

void end_lexeme(PlsReader *r) {
  std::uint64_t pronunciations = darray_count(r->pronunciations);
  // A lexeme without pronunciations inserts nothing. Its graphemes are simply discarded below.
  for (std::uint64_t g = 0; g < darray_count(r->graphemes) && pronunciations > 0; ++g) {
    const StringList *tokens = *darray_get<StringList *>(r->graphemes, static_cast<int>(g));
    for (std::uint64_t i = 0; i < pronunciations; ++i) {
      const auto *p = darray_get<Pronunciation>(r->pronunciations, static_cast<int>(i));
      // Each grapheme gets every pronunciation, once per role, or once with no role. For example,
      // 2 graphemes, 3 pronunciations and 2 roles make 12 inserts, in document order.
      if (r->roles->count == 0)
        plslex_insert(r->lexicon, tokens, nullptr, p->kind, p->text, p->preferred, p->alphabet);
      for (std::int64_t k = 0; k < r->roles->count; ++k)
        plslex_insert(r->lexicon, tokens, r->roles->items[k], p->kind, p->text, p->preferred, p->alphabet);
    }
  }
  // Clears all lexeme state, so the next lexeme starts empty.
  darray_clear(r->graphemes);
  darray_clear(r->pronunciations);
  strlist_clear(r->roles);
}

void XMLCALL on_end(void *user, const char *) {
  auto *r = static_cast<PlsReader *>(user);
  if (r->stopped)
    return;
  // This closes a skipped element or one nested inside it. When skip drops back to 0, reading
  // resumes.
  if (r->skip > 0) {
    --r->skip;
    return;
  }
  // After the decrement, 2 means a leaf has just closed and 1 means a lexeme has. The root's own
  // close, at 0, does nothing.
  --r->depth;
  if (r->depth == 2)
    end_leaf(r);
  else if (r->depth == 1)
    end_lexeme(r);
}

void XMLCALL on_characters(void *user, const char *text, int length) {
  auto *r = static_cast<PlsReader *>(user);
  // Text is kept only inside a leaf that is being read. Text inside a skipped element within the
  // leaf is left out.
  if (r->skip == 0 && r->leaf != 0 && !r->stopped)
    sbuf_append_bytes(&r->text, text, static_cast<std::uint64_t>(length));
}

// The lexicon and the diagnostics are not freed here. pls_parse hands them to its caller first.
void reader_free(PlsReader *r) {
  xml_front_free(r->front);
  pcre2_code_free(r->tokens);
  heap_free(r->alphabet);
  darray_free(r->graphemes);
  darray_free(r->pronunciations);
  strlist_free(r->roles);
  sbuf_release(&r->text);
  heap_free(r->leaf_alphabet);
}

} // namespace

PronunciationLexicon *pls_parse(const char *bytes, std::int64_t length, const char *default_language,
                                Diagnostic **diagnostics) {
  // The caller's pointer is cleared first, so it is null on every return path that adds no
  // diagnostics.
  if (diagnostics != nullptr)
    *diagnostics = nullptr;
  char message[kErrMessageSize] = "";
  // The grapheme token pattern is compiled for each parse. If compiling fails, the SDK error is
  // set and null is returned with no diagnostics.
  pcre2_code *tokens = pls_token_pattern_new(message, sizeof message);
  if (tokens == nullptr) {
    err_set_message(ERR_INTERNAL, "Token regex compile error: %s", message);
    return nullptr;
  }
  // Zero-initialised, so depth, skip, leaf and the flags all start at 0 or false.
  PlsReader r{};
  r.tokens = tokens;
  r.lexicon = plslex_new();
  r.default_language = default_language != nullptr ? default_language : "";
  r.graphemes = darray_create(sizeof(StringList *), nullptr, strlist_free_elem);
  r.pronunciations = darray_create(sizeof(Pronunciation), nullptr, pronunciation_destroy);
  r.roles = strlist_alloc();
  const XmlFrontHandlers handlers{on_start, on_end, on_characters};
  r.front = xml_front_new(nullptr, &handlers, &r);

  // A zero result from xml_front_parse means a failure or a stop.
  bool failed = xml_front_parse(r.front, bytes, length) == 0;
  // A stop has already added its own diagnostic, so only real parse errors are reported here.
  if (failed && !r.stopped) {
    XML_Error error = XML_GetErrorCode(r.front->parser);
    if (error == XML_ERROR_JUNK_AFTER_DOC_ELEMENT) {
      add_diagnostic(&r, DIAG_PARSE, "Unexpected data after document element");
    } else {
      char *text = xml_front_error_text(r.front);
      add_diagnostic(&r, DIAG_PARSE, "%s", text);
      heap_free(text);
    }
  }
  PronunciationLexicon *lexicon = r.lexicon;
  // A failed parse that still read some lexemes returns a partial lexicon. The diagnostics tell
  // the caller that it failed.
  if (failed && darray_count(lexicon->nodes) == 0) {
    plslex_free(lexicon);
    lexicon = nullptr;
  }
  // The diagnostics are freed when the caller did not ask for them.
  if (diagnostics != nullptr)
    *diagnostics = r.diagnostics;
  else
    diag_free_chain(r.diagnostics);
  reader_free(&r);
  return lexicon;
}

// The voice's list.

namespace {

// The largest id free_id may hand out.
constexpr std::int32_t kMaxLexiconId = 2147483646;
constexpr float kFetchTimeout = 120.0f;

// The smallest positive id the list does not use, or 0 when none is left.
std::int32_t free_id(const darray *list) {
  std::uint64_t n = darray_count(list);
  // Ids above the list's length + 1 cannot all be taken.
  std::int64_t limit =
      static_cast<std::int64_t>(n) + 1 < kMaxLexiconId ? static_cast<std::int64_t>(n) + 1 : kMaxLexiconId;
  // With n entries, some id from 1 to n + 1 must be free. For ids {1, 2, 4}, the limit is 4 and id
  // 3 is returned.
  for (std::int64_t id = 1; id <= limit; ++id) {
    bool used = false;
    for (std::uint64_t i = 0; i < n && !used; ++i)
      used = darray_get<PlsListEntry>(list, static_cast<int>(i))->id == id;
    if (!used)
      return static_cast<std::int32_t>(id);
  }
  return 0;
}

// Reads the whole file into the stream's buffer, at most
// kFetchDefaultSizeLimit bytes; null with the SDK error set.
InputStream *read_whole_file(const char *path) {
  // Returns null with the SDK error set when the file cannot be opened.
  InputStream *stream = istream_open_file(path);
  if (stream == nullptr)
    return nullptr;
  // Reads in 4096-byte blocks until a read returns 0 or less. The size is checked after each
  // block, so the buffer may pass the limit by up to one block before the read fails.
  while (istream_read_block(stream, 4096) > 0) {
    if (istream_available(stream) > kFetchDefaultSizeLimit) {
      istream_close(stream);
      err_set_message(ERR_OS, "Maximum file size exceeded");
      return nullptr;
    }
  }
  return stream;
}

} // namespace

// Returns the new lexicon's id, or -1 with the SDK error set.
int pls_add_document(VoiceHandle *voice, const char *bytes, std::int64_t length) {
  if (voice == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  Diagnostic *diagnostics = nullptr;
  // The voice descriptor's language becomes the default for a root without xml:lang.
  PronunciationLexicon *lexicon = pls_parse(bytes, length, voice->descriptor->language_code, &diagnostics);
  // All diagnostics are joined into one text and then freed, so their texts reach the caller only
  // as the SDK error message.
  char *joined = diag_join_texts(diagnostics);
  diag_free_chain(diagnostics);
  // When parsing yields no lexicon, the joined diagnostics, or a fixed text if there are none,
  // become the error.
  if (lexicon == nullptr) {
    err_set_message(ERR_FORMAT, "%s", joined != nullptr ? joined : "Failed parsing PLS lexicon file");
    heap_free(joined);
    return -1;
  }
  darray *list = voice->context->pls_lexicons;
  std::int32_t id = free_id(list);
  // An id of 0 means every id is taken. The parsed lexicon is freed, and nothing is added.
  if (id == 0) {
    err_set_message(ERR_INTERNAL, "Too many PLS lexicons");
    plslex_free(lexicon);
    heap_free(joined);
    return -1;
  }
  // New lexicons are appended at the end of the voice's list.
  PlsListEntry entry{id, lexicon};
  darray_push(list, &entry);
  // Success with warnings still reports ERR_FORMAT with their text, even though a valid id is
  // returned. Callers should check the return value rather than the error code.
  if (joined != nullptr)
    err_set_message(ERR_FORMAT, "%s", joined);
  else
    err_set_code(ERR_SUCCESS);
  heap_free(joined);
  return id;
}

int pls_fetch_and_add(VoiceHandle *voice, const char *uri) {
  FetchRequest *request = fetch_settings_new(voice);
  // Fetches with kFetchTimeout and -1 for both remaining limits.
  int r = fetch_uri(request, uri, kFetchTimeout, -1, -1);
  int result = -1;
  const FetchedData *data = fetch_data(request);
  // The document is parsed only after a completed fetch with data. Otherwise the failure is
  // recorded and -1 is returned.
  if (r == FETCH_DONE && data != nullptr)
    result = pls_add_document(voice, static_cast<const char *>(data->data), data->length);
  else
    fetch_record_failure(request, r, "Failed fetching PLS lexicon file");
  fetch_request_free(request);
  return result;
}

int sdk_pls_load(VoiceHandle *voice, const char *source) {
  if (voice == nullptr || source == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  if (text_has_prefix(source, "file://") || text_has_prefix(source, "http://"))
    return pls_fetch_and_add(voice, source);
  InputStream *stream = read_whole_file(source);
  if (stream == nullptr)
    return -1;
  // The whole file is parsed from the stream's buffer, which stays valid until the close that
  // follows.
  int result = pls_add_document(voice, istream_current(stream), istream_available(stream));
  istream_close(stream);
  return result;
}

int sdk_pls_unload(VoiceHandle *voice, int lexicon_id) {
  if (voice == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  darray *list = voice->context->pls_lexicons;
  // Removes the first entry with this id. That id then becomes free for free_id to reuse.
  for (std::uint64_t i = 0; i < darray_count(list); ++i) {
    if (darray_get<PlsListEntry>(list, static_cast<int>(i))->id != lexicon_id)
      continue;
    darray_remove_range(list, i, 1);
    return 1;
  }
  // Returns 0 when no entry has the id, and in that case sets no error.
  return 0;
}
