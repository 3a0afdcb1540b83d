// The document interpreter: walks a session's document tree in document
// order, on demand, until at least one new sentence is complete. Each text
// node goes through its stages (decoding, references, lexicon matches,
// user-lexicon and language-lexicon rules) and then, in the voice's
// encoding, to the text processor. Finished nodes are freed, so a document
// is consumed while it is spoken.
#pragma once

#include <cstdint>

struct darray;
struct strpool;
struct DocNode;
struct DocumentInput;
struct LexiconDecl;
struct LexiconTokenizer;
struct OffsetText;
struct TextProcessor;
struct UserLexiconEntry;
struct VoiceHandle;

// The voice in force and the element that chose it (null for the bottom
// frame, which is never popped).
struct VoiceFrame {
  VoiceHandle *voice;
  DocNode *element;
  std::int32_t language_change;
};

// A node still to start (visited 0) or to finish (visited 1).
struct WalkEntry {
  DocNode *node;
  std::int32_t visited;
};

struct SsmlInterpreter {
  darray *sentences; // the session's token_list array
  DocumentInput *input;
  darray *voices; // the session's VoiceHandle*; the first is its voice
  TextProcessor *tp;
  darray *walk;                // WalkEntry
  LexiconTokenizer *matcher;   // PLS lexicons in force, or null
  std::int32_t text_continues; // a following punctuation run belongs to the previous word
  std::int32_t stop;           // an error stops the walk
  std::int32_t sayas_depth;
  darray *voice_stack; // VoiceFrame
};

SsmlInterpreter *ssmlint_new(DocumentInput *input, darray *voices, darray *sentences, strpool *pool);
// Frees the stacks, the text processor and the record; null is ignored.
void ssmlint_free(SsmlInterpreter *in);
// Walks until a new sentence is complete: the number of new sentences, 0
// when the document is finished, -1 on an error (SDK error set).
int ssmlint_parse_more(SsmlInterpreter *in);
// The first child to walk, or null to skip the element's content.
DocNode *ssmlint_start_element(SsmlInterpreter *in, DocNode *element);
void ssmlint_end_element(SsmlInterpreter *in, DocNode *element);
void ssmlint_text(SsmlInterpreter *in, DocNode *node);

// The voice of the top frame.
VoiceHandle *ssmlint_voice(const SsmlInterpreter *in);

// Applies a null-ended rule list to a text node at stage `stage` - 1 (user
// rules: 4, language rules: 5). Rules whose replacement is an SSML
// fragment split the text; the fragments become subdocuments after it.
void apply_text_rules(SsmlInterpreter *in, DocNode *node, UserLexiconEntry *const *rules, std::int32_t stage);
// Stage 3 -> 4: the rules of the top voice's user lexicon.
void apply_user_rules(SsmlInterpreter *in, DocNode *node);
// Stage 4 -> 5: the text rules of the top voice's language lexicon.
void apply_language_rules(SsmlInterpreter *in, DocNode *node);
// Reads an SSML fragment as a subdocument whose text nodes continue at the
// given stage: its root, or null after a warning 8.
DocNode *docin_parse_subdocument(DocumentInput *d, const OffsetText *text, std::int32_t stage,
                                 std::int32_t rule_position);
// Stage 2 -> 3: the PLS lexicons in force split the node's text; phoneme
// pieces become phoneme elements after it.
void lexmatch_text_node(SsmlInterpreter *in, DocNode *node);
// The matcher's voice lexicons become the voice's, the first loaded
// searched first.
void ssmlint_reload_lexicons(SsmlInterpreter *in, VoiceHandle *voice);
// Loads a declared lexicon and puts it in force until the lookup that
// activated it ends: 0 when the fetch was aborted (the walk stops), else 1.
int ssmlint_activate_lexicon(SsmlInterpreter *in, DocNode *element, LexiconDecl *decl);

// Voices (ssml_voice.cpp). The frame is popped at the element's end.
void ssmlint_push_voice(SsmlInterpreter *in, VoiceHandle *voice, DocNode *element, std::int32_t change);
void ssmlint_pop_voice(SsmlInterpreter *in);
// The voice element's checks, selection and frame.
void ssml_voice_start(SsmlInterpreter *in, DocNode *element);
// The voice that speaks the element: by the voice elements' criteria, or
// (by_language) by xml:lang alone.
VoiceHandle *ssml_select_voice(SsmlInterpreter *in, DocNode *element, int by_language);
// After an element's start: a voice of the same speaker for the element's
// language, the voice of the last voice element back, or "onlangfailure".
void ssml_language_check(SsmlInterpreter *in, DocNode *element);

// Resources of the document (ssml_resources.cpp).
// Warning 5 for a missing attribute, naming the element as stored.
void docin_warn_missing(DocumentInput *d, const DocNode *element, const char *attribute);
// Warning 6 for an attribute value that cannot be used.
void docin_warn_invalid(DocumentInput *d, const DocNode *element, const char *attribute);
// A lexicon element's declaration, or null after a warning.
LexiconDecl *docin_declare_lexicon(DocumentInput *d, const DocNode *element);
// The clip of an audio element into the cache: 1 loaded (or cached), 0
// failed (a warning), -1 aborted.
int docin_fetch_audio(DocumentInput *d, const DocNode *element);
// The same; on success the element's fallback content is removed.
int docin_audio_element(DocumentInput *d, DocNode *element);
// Replaces a sub element's content by its "alias" text, mapped to the
// content's input range.
void docin_sub_alias(DocumentInput *d, DocNode *element);

// Whether the punctuation at the start of node's text (and of the text
// after it) is followed by white space or the end of the document.
int punct_then_space(const DocNode *node);
