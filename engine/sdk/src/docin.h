// Input documents: the DocumentInput record of a session (warnings, marks,
// lexicon declarations, audio clips), the document tree that plain text and
// SSML both become, and reading a session's input into that tree.
#pragma once

#include <cstdint>

#include "tavro/core/error.h"
#include "tavro/sdk/otext.h"

struct darray;
struct features;
struct wave;
struct FetchRequest;
struct PronunciationLexicon;
struct SessionState;
struct VoiceHandle;

// Namespace names of SSML elements and of the xml: attributes.
constexpr char kSsmlNamespace[] = "http://www.w3.org/2001/10/synthesis";
constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
// Expanded names used here.
constexpr char kSsmlSpeakName[] = "http://www.w3.org/2001/10/synthesis^speak";
constexpr char kXmlLangName[] = "http://www.w3.org/XML/1998/namespace^lang";
constexpr char kXmlBaseName[] = "http://www.w3.org/XML/1998/namespace^base";
constexpr char kXmlIdName[] = "http://www.w3.org/XML/1998/namespace^id";
// The namespace of the engine's own role values, bound to the prefix
// "tavro" in every SSML document.
constexpr char kVendorNamespace[] = "urn:tavro:ssml";
constexpr char kVendorPrefix[] = "tavro";

// Element codes of document nodes.
enum : std::int32_t {
  DOC_INVALID = 0,
  DOC_TEXT = 1,
  DOC_AUDIO = 2,
  DOC_BREAK = 3,
  DOC_DESC = 4,
  DOC_EMPHASIS = 5,
  DOC_LANG = 6,
  DOC_LEXICON = 7,
  DOC_LOOKUP = 8,
  DOC_MARK = 9,
  DOC_META = 10,
  DOC_METADATA = 11,
  DOC_P = 12,
  DOC_PHONEME = 13,
  DOC_PROSODY = 14,
  DOC_S = 15,
  DOC_SAYAS = 16,
  DOC_SPEAK = 17,
  DOC_SUB = 18,
  DOC_VOICE = 19,
  DOC_W = 20,
  DOC_FOREIGN = 21,
};

// Stages of a text node; a node only moves up.
enum : std::int32_t {
  TEXT_RAW = 0,        // bytes in the DocumentInput's encoding
  TEXT_DECODED = 1,    // UTF-8
  TEXT_REFERENCES = 2, // character and entity references replaced (SSML)
  TEXT_LEXICONS = 3,   // split by the PLS lexicon matcher
  TEXT_USER_RULES = 4, // rewritten by the voice's user-lexicon rules
  TEXT_LANG_RULES = 5, // rewritten by the language lexicon's rules
};

constexpr std::int32_t kRulesDone = 0x7FFFFFFF;

// A node of the document tree: an element or a text node.
struct DocNode {
  DocNode *parent;
  DocNode *next;
  std::int32_t line; // input line; -1 until known
  std::int32_t kind; // element code, DOC_TEXT for text
  // Elements.
  DocNode *first_child;
  DocNode *last_child;
  char *name;             // expanded name, owned
  features *attributes;   // string values
  StringList *attr_names; // owned copies of the attribute names
  std::int32_t start;     // input offsets of the start tag
  std::int32_t end;
  std::int32_t closing_start; // of the end tag; 0 when never closed
  std::int32_t closing_end;
  std::int32_t subdocument; // 1 for elements of an SSML subdocument
  // Text nodes.
  OffsetText *text; // owned
  std::int32_t stage;
  std::int32_t rule_position; // next text rule to apply; kRulesDone when all are done
  std::int64_t raw_start;     // stage 0: bytes of text already decoded into earlier nodes
};

struct SsmlDocument {
  DocNode *root;
  char *base_uri;     // owned
  features *entities; // entity name -> replacement text; made on first use
  StringList *entity_names;
  // Entity text inserted by reference replacement: at most kEntityTextLimit
  // bytes, or entity_text_limit when that is larger (the document's length).
  std::int64_t entity_text_limit;
  std::int64_t entity_text_inserted;
  std::int32_t entity_limit_warned;
};

constexpr std::int64_t kEntityTextLimit = 16 * 1024;

// A mark of the document: where it stands and the end offset of the token
// before it.
struct MarkRecord {
  char *name; // owned; empty when the element had none
  std::int32_t start;
  std::int32_t end;
  std::int32_t position;
};

// A lexicon element of the document.
struct LexiconDecl {
  char *uri;
  char *id;
  char *language;
  std::int32_t start;
  std::int32_t end;
  std::int32_t line;
  float fetch_timeout;
  std::int32_t maxage;
  std::int32_t maxstale;
  std::int32_t loaded;
  PronunciationLexicon *lexicon;
};

struct DocumentInput {
  FetchRequest *fetch;
  SsmlDocument *document;     // null until the input is read
  darray *lexicons;           // LexiconDecl
  std::int32_t ssml_version;  // 10, 11, or 0 (unknown, plain text)
  char *encoding;             // of text nodes not yet decoded, owned
  std::int32_t decoder_state; // carried from one text node to the next; 2 at creation
  std::int32_t entity_decoding;
  darray *marks;          // MarkRecord, in document order
  features *audio_cache;  // clip URI -> wave value
  StringList *audio_uris; // the cache's names
  Diagnostic *warnings;   // pending, in order
  Diagnostic *handed_out; // the one handed out last
};

DocumentInput *docin_new();
void docin_reset(DocumentInput *d);
void docin_free(DocumentInput *d);
void docin_set_encoding(DocumentInput *d, const char *encoding);
// Appends a warning to the chain.
void docin_warn(DocumentInput *d, std::int32_t position, std::int32_t line, std::int32_t code,
                const char *format, ...) TAVRO_PRINTF(5, 6);
// Appends a mark record (the name is copied; null gives the empty name).
void docin_add_mark(DocumentInput *d, const char *name, std::int32_t start, std::int32_t end,
                    std::int32_t position);

int docin_read_plain(SessionState *s, const char *bytes, std::int64_t n);
int docin_read_ssml(SessionState *s, const char *bytes, std::int64_t n);
int docin_read_auto(SessionState *s, const char *bytes, std::int64_t n);
// Default language, base URI, fetch callback, start and end marks; 1.
int docin_prepare(DocumentInput *d, VoiceHandle *voice);
// Decodes the next block of a raw text node; the rest of its bytes move into
// a new raw node right after it.
void docin_decode_text_node(DocumentInput *d, DocNode *node);
// The text with character and entity references replaced (d's document
// holds the declared entities); null when none was. References inside entity
// text are replaced too, keeping the outer reference's offsets; a reference
// to an entity being expanded is dropped. Once the document's entity text
// limit is reached, warning 8 "Entity expansion limit exceeded" is recorded
// (once, at the reference, line counted from `line`) and further entity
// references are dropped. A character reference to a code point XML does not
// allow becomes a blank.
OffsetText *docin_replace_references(DocumentInput *d, const OffsetText *text, std::int32_t line);
// Loads a lexicon declaration's PLS document once (fetch, then the PLS
// reader), reporting fetch failures and the lexicon's warnings: 1, or 0 when
// the application aborted the fetch (SDK error 7).
int docin_load_lexicon(DocumentInput *d, LexiconDecl *decl);
// The fetch request's newest diagnostic (or null), taken before a fetch so
// that only that fetch's failures are reported.
const Diagnostic *docin_fetch_mark(const DocumentInput *d);
// Reports a failed fetch: "Failed fetching <what> file \"<uri>\": <text>" per
// diagnostic added since mark, with its code, or warning 9 "Failed fetching
// <what> file \"<uri>\"" when there is none.
void docin_report_fetch_failure(DocumentInput *d, const Diagnostic *mark, const char *what, const char *uri,
                                std::int32_t position, std::int32_t line);

// The SSML reader. ssml_read parses a UTF-8 document (rewrite: plain text
// gets a speak start tag in front; lenient: a missing version or xml:lang is
// not reported) into d's document: 0, or 1 with SDK error 5 when not a
// single element could be read. Everything else wrong is a warning in d.
int ssml_read(DocumentInput *d, const OffsetText *source, int lenient, int rewrite);
int ssml_read_subdocument(DocumentInput *d, const OffsetText *source, int lenient);
// The text with "<speak>" put in front (leading byte-order mark and white
// space dropped), or null when it starts with markup that needs none.
OffsetText *ssml_rewrite_plain(const OffsetText *text);
// Whether an element (or text, DOC_TEXT) may be a child of a parent: 0 no,
// 1 yes, 2 yes but its text is not spoken.
int ssml_child_allowed(std::int32_t parent, std::int32_t child);
// Elements deeper than this stop the parse (warning 8); the tree read so far
// stays.
constexpr std::int32_t kSsmlMaxDepth = 1000;

// Document tree.
SsmlDocument *doc_alloc();
void doc_free(SsmlDocument *doc);
DocNode *doc_element_new(const char *name, std::int32_t code);
DocNode *doc_text_node_new();
void doc_append_child(DocNode *parent, DocNode *node);
void doc_insert_after(DocNode *node, DocNode *new_node);
void doc_set_attr(DocNode *element, const char *name, const char *value);
const char *doc_attr(const DocNode *element, const char *name);
const char *doc_inherited_attr(const DocNode *node, const char *name);
const char *doc_inherited_kind_attr(const DocNode *node, std::int32_t code, const char *name);
DocNode *doc_next_text_node(const DocNode *node);
DocNode *doc_last_child(const DocNode *element);
void doc_node_free(DocNode *node);
void doc_remove_children(DocNode *element);
void doc_remove_before(DocNode *node);
void doc_remove_after(DocNode *node);
void doc_set_entity(SsmlDocument *doc, const char *name, const char *value);
void doc_text_unlink_free(DocNode *node);
// The mark element named name that the element answers (the only answer
// among its children), or null.
DocNode *doc_find_mark(DocNode *element, const char *name);
// Cuts the document at the root's "startmark" and "endmark".
void doc_apply_start_end_marks(SsmlDocument *doc);

wave *audio_cache_get(const DocumentInput *d, const char *uri);
void audio_cache_put(DocumentInput *d, const char *uri, wave *clip);
