// The document interpreter: the incremental walk, the text stages and the
// text rules with their SSML fragments.
#include "ssmlint.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "docin.h"
#include "ssml_values.h"
#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/phonetic_alphabet.h"
#include "tavro/sdk/pls.h"
#include "tavro/sdk/pls_match.h"
#include "tavro/sdk/rewrite_rules.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"
#include "txproc.h"

namespace {

// The characters that count as punctuation: a run of them at the start of a text node can join the
// previous word (ssmlint_text), and punct_then_space scans over them.
constexpr const char *kPunctuation = ".,:;!?";

// Only these four ASCII characters count as white space, both for ending a word (text_continues)
// and for deciding whether a punctuation run is followed by a space.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A replacement is an SSML fragment only if it both starts with <speak> and ends with </speak>,
// case-insensitively; 15 is 7 plus 8, the length of the two tags together, so any shorter string
// cannot hold both.
bool is_fragment(const char *replacement) {
  return replacement != nullptr && std::strlen(replacement) >= 15 &&
         text_has_prefix_nocase(replacement, "<speak>") && text_has_suffix_nocase(replacement, "</speak>");
}

// Stage 1 -> 2: character and entity references (SSML only).
void docin_references_stage(SsmlInterpreter *in, DocNode *node) {
  // Only a node that was just decoded moves on. Calling this again on a later-stage node does
  // nothing, so ssmlint_text can run every stage in turn on any node.
  if (node->stage != TEXT_DECODED)
    return;
  // With entity decoding off, the text is kept as it is, but the stage still advances to
  // TEXT_REFERENCES.
  if (in->input->entity_decoding) {
    // When a replaced text is returned, the old one is freed; a null result leaves the node's text
    // in place.
    if (OffsetText *replaced = docin_replace_references(in->input, node->text, node->line)) {
      otext_free(node->text);
      node->text = replaced;
    }
  }
  node->stage = TEXT_REFERENCES;
}

// A piece of a text that the rules split: plain text still to go through
// the rules from `next` on, or an SSML fragment.
struct RulePiece {
  OffsetText *text;
  // The split piece's flag: nonzero marks an SSML fragment, which is parsed as a subdocument
  // instead of being kept as text.
  std::int32_t matched;
  // Index of the first rule still to run on this piece, one past the rule that split it; for a
  // fragment it becomes the rule position of the subdocument's text nodes.
  std::int32_t next;
};

// Applies one rule list to one text.
struct RuleRun {
  // Null-ended list, which may itself be null; then no rule runs.
  UserLexiconEntry *const *rules;
  const OffsetText *source;
  // Once set, the text is owned by the run and freed when it is replaced.
  OffsetText *current; // null while it is the source
  // Where rule_run_apply resumes; kRulesDone after the last rule ran on the current text.
  std::int32_t next;
  darray *pending; // RulePiece, in document order
};

// Frees the texts still held by pending pieces. Pieces moved into nodes have their text nulled
// first, so each text is freed only once.
void free_piece_elem(void *element, std::uint64_t) { otext_free(static_cast<RulePiece *>(element)->text); }

// Runs the rules from run->next on. Returns whether anything changed.
bool rule_run_apply(RuleRun *run) {
  bool changed = false;
  std::int32_t i = run->next;
  // Each rule sees the output of the rules before it, because text is re-read from current on each
  // pass.
  for (; run->rules != nullptr && run->rules[i] != nullptr; ++i) {
    const UserLexiconEntry *rule = run->rules[i];
    const OffsetText *text = run->current != nullptr ? run->current : run->source;
    // A plain replacement rewrites the whole text; a null result is treated as no match and leaves
    // the text unchanged.
    if (!is_fragment(rule->replacement)) {
      OffsetText *out = rules_rewrite_text(rule->code, rule->match_context, rule->replacement, text, nullptr,
                                           nullptr, nullptr);
      if (out != nullptr) {
        otext_free(run->current);
        run->current = out;
        changed = true;
      }
      continue;
    }
    darray *split =
        rules_split_text(rule->code, rule->match_context, rule->replacement, text, nullptr, nullptr, nullptr);
    // A null split means the rule did not match, and the text goes on to the next rule.
    if (split == nullptr)
      continue;
    changed = true;
    if (run->pending == nullptr)
      run->pending = darray_create(sizeof(RulePiece), nullptr, free_piece_elem);
    auto n = static_cast<int>(darray_count(split));
    auto *first = darray_get<RuleSplitPiece>(split, 0);
    // If the split begins with plain text, that piece stays as the current text and later rules
    // keep running on it. Every other piece waits in pending.
    bool plain_first = first->flag == 0;
    // The new pieces stand where the current text stood: before the
    // pieces already waiting.
    for (int k = n - 1; k >= (plain_first ? 1 : 0); --k) {
      auto *p = darray_get<RuleSplitPiece>(split, k);
      RulePiece piece{p->text, p->flag, i + 1};
      // The moved text is cleared in the split piece, so freeing the split does not release what
      // pending now holds.
      p->text = nullptr;
      darray_insert(run->pending, 0, &piece);
    }
    // The text that was split is freed; only its pieces remain.
    otext_free(run->current);
    run->current = nullptr;
    if (plain_first) {
      run->current = first->text;
      first->text = nullptr;
    }
    darray_free(split);
    // A split that begins with a fragment leaves no current text, so the run ends here. Its pieces
    // already carry next = i + 1 to continue the rules on their own.
    if (!plain_first) {
      run->next = i + 1;
      return true;
    }
  }
  // Only reached when the loop ran to the terminator. The early return above leaves next at i + 1
  // instead.
  run->next = kRulesDone;
  return changed;
}

// A plain piece's node: at `stage` when no rule is left, else one stage
// below with the rules still to run.
void set_rule_state(DocNode *node, UserLexiconEntry *const *rules, std::int32_t next, std::int32_t stage) {
  // Finished when the run reported kRulesDone, when there is no list, or when `next` points at the
  // list's terminator.
  bool done = next == kRulesDone || rules == nullptr || rules[next] == nullptr;
  // One stage below keeps the node eligible for apply_text_rules at this stage, resuming at
  // rule_position. Example: user rules (stage 4) with rules left leave the node at stage 3.
  node->stage = done ? stage : stage - 1;
  node->rule_position = done ? 0 : next;
}

// Depth-first walk of the fragment's tree without recursion. Text nodes have references replaced
// using the subdocument's settings and then take the given stage and rule position, so the
// interrupted rules resume on them. Element nodes are flagged as subdocument content.
void mark_subdocument(DocNode *root, DocumentInput *sub, std::int32_t stage, std::int32_t rule_position) {
  DocNode *n = root;
  while (n != nullptr) {
    if (n->kind == DOC_TEXT) {
      n->stage = TEXT_DECODED;
      if (OffsetText *replaced = docin_replace_references(sub, n->text, n->line)) {
        otext_free(n->text);
        n->text = replaced;
      }
      n->stage = stage;
      n->rule_position = rule_position;
    } else {
      n->subdocument = 1;
    }
    // Text nodes are leaves; only elements are descended into.
    if (n->kind != DOC_TEXT && n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    // Climbs to the nearest ancestor with a next sibling but stops at root, so the root's own
    // siblings are never visited.
    while (n != root && n->next == nullptr)
      n = n->parent;
    n = n == root ? nullptr : n->next;
  }
}

// visited 0 means the node is still to start; 1 means it is still to finish.
void push_walk(SsmlInterpreter *in, DocNode *node, std::int32_t visited) {
  WalkEntry e{node, visited};
  darray_push(in->walk, &e);
}

// Expanded element name, namespace and local name joined by '^', given to phoneme elements created
// from lexicon matches.
constexpr char kSsmlPhonemeName[] = "http://www.w3.org/2001/10/synthesis^phoneme";

// The element's start-tag input range, to which audio, breaks and phones are tied.
OtextRange start_tag(const DocNode *element) { return {element->start, element->end}; }

void clear_attr(DocNode *element, const char *name) { feats_remove(element->attributes, name); }

// An audio element whose clip loaded plays a copy of it; otherwise its
// content is the fallback. False to skip the content.
bool audio_start(SsmlInterpreter *in, DocNode *element) {
  // r is -1 when aborted (the walk stops), 0 when loading failed (the content plays as fallback),
  // or 1 when loaded (the clip plays and the content is skipped).
  int r = docin_audio_element(in->input, element);
  if (r < 0) {
    in->stop = 1;
    return false;
  }
  if (r == 0)
    return true;
  wave *clip = wave_copy(audio_cache_get(in->input, doc_attr(element, "src")));
  // The element's attributes are applied to the clip before it is handed to the text processor.
  audio_apply_attributes(in->input, element, clip);
  txproc_add_audio(in->tp, start_tag(element), clip);
  return false;
}

void break_start(SsmlInterpreter *in, DocNode *element) {
  // -1 stands for no usable time: the attribute is missing or ssml_time_value returned a negative
  // value. Longer times are clamped to kAudioMaxSeconds.
  float time = -1.0f;
  if (doc_attr(element, "time") != nullptr) {
    double t = ssml_time_value(in->input, element, "time");
    time = t < 0 ? -1.0f : static_cast<float>(std::min(t, kAudioMaxSeconds));
  }
  txproc_break(in->tp, start_tag(element), doc_attr(element, "strength"), time);
  // Set so that punctuation directly after the break can still attach to the text before it.
  in->text_continues = 1;
}

void phoneme_start(SsmlInterpreter *in, DocNode *element) {
  const char *alphabet = doc_attr(element, "alphabet");
  // Code 0 means the alphabet is unsupported, 1 means the phones are passed on as they are, and
  // any other code is converted into X-SAMPA words, each added as its own phones token.
  int code = phoneme_alphabet_code(alphabet, doc_inherited_attr(element, kXmlLangName));
  if (code == 0) {
    docin_warn(in->input, element->start, element->line, DIAG_ALPHABET,
               "Phoneme alphabet not supported: \"%s\"", alphabet != nullptr ? alphabet : "");
    return;
  }
  const char *ph = doc_attr(element, "ph");
  // An empty or missing ph adds nothing and leaves text_continues unchanged.
  if (ph == nullptr || *ph == 0)
    return;
  if (code == 1) {
    txproc_add_phones(in->tp, start_tag(element), ph, TOKREC_PHONES);
  } else {
    StringList *words = phonemes_to_xsampa_words(code, ph);
    for (std::int64_t i = 0; words != nullptr && i < words->count; ++i)
      txproc_add_phones(in->tp, start_tag(element), words->items[i], TOKREC_XSAMPA);
    strlist_free(words);
  }
  in->text_continues = 1;
}

// False when the activation was aborted (the walk stops).
bool lexicon_start(SsmlInterpreter *in, DocNode *element) {
  LexiconDecl *decl = docin_declare_lexicon(in->input, element);
  // Returns false only when activation was aborted. A declaration that failed (already warned) or
  // a document whose ssml_version is not 10 just declares the lexicon and continues.
  return decl == nullptr || in->input->ssml_version != 10 || ssmlint_activate_lexicon(in, element, decl) != 0;
}

// False when the activation was aborted (the walk stops).
bool lookup_start(SsmlInterpreter *in, DocNode *element) {
  const char *ref = doc_attr(element, "ref");
  // Without ref nothing is pushed, and the lookup's end pops nothing because it checks the same
  // attribute.
  if (ref == nullptr) {
    docin_warn_missing(in->input, element, "ref");
    return true;
  }
  // Linear search of the declared lexicons by id; the first match is activated.
  for (std::uint64_t i = 0; i < darray_count(in->input->lexicons); ++i) {
    auto *decl = darray_get<LexiconDecl>(in->input->lexicons, static_cast<int>(i));
    if (decl->id != nullptr && std::strcmp(decl->id, ref) == 0)
      return ssmlint_activate_lexicon(in, element, decl) != 0;
  }
  docin_warn_invalid(in->input, element, "ref");
  // Removing ref keeps ssmlint_end_element from popping a lookup that was never pushed.
  clear_attr(element, "ref");
  return true;
}

void mark_start(SsmlInterpreter *in, DocNode *element) {
  const char *name = doc_attr(element, "name");
  if (name == nullptr)
    docin_warn_missing(in->input, element, "name");
  // The mark is added even without a name. Its position is the text processor's last end, so it
  // falls after the text already processed.
  docin_add_mark(in->input, name, element->start, element->end, txproc_last_end(in->tp));
}

// The local parts of the role words in the vendor namespace, or empty.
std::string vendor_roles(const char *role) {
  // Example, with N standing for kVendorNamespace: "N^noun other N^x" gives "noun x". Words
  // outside the namespace, and a bare "N^", are skipped.
  std::string out;
  const std::size_t prefix = std::strlen(kVendorNamespace);
  StringList *words = strlist_new(role);
  for (std::int64_t i = 0; i < words->count; ++i) {
    const char *w = words->items[i];
    if (std::strncmp(w, kVendorNamespace, prefix) == 0 && w[prefix] == '^' && w[prefix + 1] != 0)
      out += (out.empty() ? "" : " ") + std::string(w + prefix + 1);
  }
  strlist_free(words);
  return out;
}

void word_start(SsmlInterpreter *in, DocNode *element) {
  // Vendor roles go to the text processor (null if none) and the whole role string goes to the
  // matcher. The word's end pops both only when role is present, which keeps the stacks balanced.
  if (const char *role = doc_attr(element, "role")) {
    std::string roles = vendor_roles(role);
    role_push(in->tp, roles.empty() ? nullptr : roles.c_str());
    if (in->matcher != nullptr)
      tokzr_push_roles(in->matcher, role);
  }
  // Entered for every w element, with or without role; ssmlint_end_element always leaves it.
  group_enter(in->tp);
}

} // namespace

SsmlInterpreter *ssmlint_new(DocumentInput *input, darray *voices, darray *sentences, strpool *pool) {
  auto *in = static_cast<SsmlInterpreter *>(heap_alloc(sizeof(SsmlInterpreter)));
  // The voices array must hold at least one voice; the first one is the session's voice.
  VoiceHandle *voice = *darray_get<VoiceHandle *>(voices, 0);
  in->sentences = sentences;
  in->input = input;
  in->voices = voices;
  in->tp = txproc_new(sentences, pool, voice);
  in->walk = darray_create(sizeof(WalkEntry), nullptr, nullptr);
  // Without a document or root the walk starts empty, so the first parse_more only finishes the
  // sentence.
  if (input->document != nullptr && input->document->root != nullptr)
    push_walk(in, input->document->root, 0);
  in->voice_stack = darray_create(sizeof(VoiceFrame), nullptr, nullptr);
  // The bottom frame has no element and ssmlint_end_element pops only while more than one frame is
  // left, so the stack never empties.
  VoiceFrame bottom{voice, nullptr, 0};
  darray_push(in->voice_stack, &bottom);
  // Without a matcher (its pattern failed to compile) text passes unmatched.
  in->matcher = tokzr_new();
  // Loads the starting voice's PLS lexicons into the matcher.
  ssmlint_reload_lexicons(in, voice);
  return in;
}

void ssmlint_free(SsmlInterpreter *in) {
  if (in == nullptr)
    return;
  tokzr_free(in->matcher);
  darray_free(in->walk);
  darray_free(in->voice_stack);
  txproc_free(in->tp);
  heap_free(in);
}

VoiceHandle *ssmlint_voice(const SsmlInterpreter *in) {
  // The top of the voice stack; the bottom frame guarantees there is always one.
  return darray_get<VoiceFrame>(in->voice_stack, static_cast<int>(darray_count(in->voice_stack) - 1))->voice;
}

int ssmlint_parse_more(SsmlInterpreter *in) {
  // New sentences are counted against this starting count.
  std::uint64_t before = darray_count(in->sentences);
  for (;;) {
    if (darray_count(in->walk) > 0) {
      // Copied before the pop, because popping may release the slot.
      WalkEntry e = *darray_get<WalkEntry>(in->walk, static_cast<int>(darray_count(in->walk) - 1));
      darray_pop(in->walk);
      DocNode *next = nullptr;
      // Finishing: the element's end runs, the next sibling is scheduled, and the node is freed.
      // The root pointer is cleared so the document does not keep a freed node.
      if (e.visited) {
        if (e.node->kind != DOC_TEXT)
          ssmlint_end_element(in, e.node);
        next = e.node->next;
        if (in->input->document != nullptr && in->input->document->root == e.node)
          in->input->document->root = nullptr;
        doc_node_free(e.node);
      } else {
        // The finish entry is pushed before the first child, so the whole subtree is walked before
        // the element ends. Each child schedules its next sibling when it finishes, so the stack
        // grows with tree depth, not with width.
        push_walk(in, e.node, 1);
        if (e.node->kind == DOC_TEXT)
          ssmlint_text(in, e.node);
        else
          next = ssmlint_start_element(in, e.node);
      }
      if (next != nullptr)
        push_walk(in, next, 0);
    }
    // stop is reset so the next call can try again; the error stays set.
    if (in->stop) {
      in->stop = 0;
      return -1;
    }
    // An empty walk means the document is done: the last sentence is finished, and the count can
    // be 0.
    if (darray_count(in->walk) == 0) {
      txproc_finish_sentence(in->tp);
      break;
    }
    // Returns as soon as any sentence completes; one step can complete more than one.
    if (darray_count(in->sentences) != before)
      break;
  }
  return static_cast<int>(darray_count(in->sentences) - before);
}

DocNode *ssmlint_start_element(SsmlInterpreter *in, DocNode *element) {
  DocumentInput *d = in->input;
  TextProcessor *tp = in->tp;
  bool descend = true;
  switch (element->kind) {
  case DOC_AUDIO:
    descend = audio_start(in, element);
    break;
  case DOC_BREAK:
    break_start(in, element);
    break;
  case DOC_DESC:
  case DOC_META:
  case DOC_METADATA:
    // The content of desc, meta and metadata is never spoken.
    descend = false;
    break;
  case DOC_EMPHASIS:
    prosody_push(tp, emphasis_apply_element(d, element, prosody_top(tp)));
    break;
  case DOC_LEXICON:
    // An aborted activation returns before the language check, and parse_more stops on in->stop.
    if (!lexicon_start(in, element))
      return nullptr;
    descend = false;
    break;
  case DOC_LOOKUP:
    if (!lookup_start(in, element))
      return nullptr;
    break;
  case DOC_MARK:
    mark_start(in, element);
    break;
  case DOC_P:
    txproc_paragraph_start(tp);
    break;
  case DOC_PHONEME:
    phoneme_start(in, element);
    // The content is skipped: the ph attribute is spoken in its place.
    descend = false;
    break;
  case DOC_PROSODY:
    prosody_push(tp, prosody_apply_element(d, element, prosody_top(tp), d->ssml_version));
    break;
  case DOC_S:
    txproc_sentence_start(tp);
    // Punctuation at the start of a new sentence must not attach to the previous one.
    in->text_continues = 0;
    break;
  case DOC_SAYAS:
    // While sayas_depth is above 0, ssmlint_text skips the user and language rules.
    in->sayas_depth++;
    sayas_push(tp, sayas_lookup(element), doc_attr(element, "detail"));
    group_enter(tp);
    break;
  case DOC_SUB:
    docin_sub_alias(d, element);
    break;
  case DOC_VOICE:
    ssml_voice_start(in, element);
    break;
  case DOC_W:
    word_start(in, element);
    break;
  default:
    break;
  }
  // Runs after every element start except an aborted lexicon or lookup.
  ssml_language_check(in, element);
  return descend ? element->first_child : nullptr;
}

void ssmlint_end_element(SsmlInterpreter *in, DocNode *element) {
  // Pops every frame pushed for this element, never the bottom one.
  while (
      darray_count(in->voice_stack) > 1 &&
      darray_get<VoiceFrame>(in->voice_stack, static_cast<int>(darray_count(in->voice_stack) - 1))->element ==
          element)
    ssmlint_pop_voice(in);
  TextProcessor *tp = in->tp;
  switch (element->kind) {
  case DOC_EMPHASIS:
  case DOC_PROSODY:
    prosody_pop(tp);
    break;
  case DOC_LOOKUP:
    // Mirrors ssmlint_activate_lexicon: ref is still present only when the lexicon loaded and was
    // pushed.
    if (doc_attr(element, "ref") != nullptr && in->matcher != nullptr)
      tokzr_pop_lookup(in->matcher);
    break;
  case DOC_P:
    txproc_paragraph_end(tp);
    in->text_continues = 0;
    break;
  case DOC_S:
    txproc_sentence_end(tp);
    in->text_continues = 0;
    break;
  case DOC_SAYAS:
    in->sayas_depth--;
    sayas_pop(tp);
    group_leave(tp);
    break;
  case DOC_W:
    if (doc_attr(element, "role") != nullptr) {
      if (in->matcher != nullptr)
        tokzr_pop_roles(in->matcher);
      role_pop(tp);
    }
    group_leave(tp);
    break;
  default:
    break;
  }
}

void ssmlint_reload_lexicons(SsmlInterpreter *in, VoiceHandle *voice) {
  // Without a matcher there is nothing to load.
  if (in->matcher == nullptr)
    return;
  tokzr_clear(in->matcher);
  darray *list = voice->context->pls_lexicons;
  // Walks the list from last to first, so the first entry is pushed last and ends on top.
  for (std::uint64_t i = list != nullptr ? darray_count(list) : 0; i-- > 0;)
    tokzr_push(in->matcher, darray_get<PlsListEntry>(list, static_cast<int>(i))->lexicon);
}

int ssmlint_activate_lexicon(SsmlInterpreter *in, DocNode *element, LexiconDecl *decl) {
  // 0 from docin_load_lexicon means the fetch was aborted. ref is removed so the element's end
  // pops nothing.
  if (docin_load_lexicon(in->input, decl) == 0) {
    clear_attr(element, "ref");
    in->stop = 1;
    return 0;
  }
  if (decl->lexicon != nullptr) {
    if (in->matcher != nullptr)
      tokzr_push_lookup(in->matcher, decl->lexicon);
    return 1;
  }
  // The warning names the id, or the uri when there is no id. The walk goes on without the
  // lexicon.
  docin_warn(in->input, element->start, element->line, DIAG_LEXICON, "Lexicon \"%s\" has failed to load",
             decl->id != nullptr ? decl->id : decl->uri);
  clear_attr(element, "ref");
  return 1;
}

void lexmatch_text_node(SsmlInterpreter *in, DocNode *node) {
  if (node->stage != TEXT_REFERENCES)
    return;
  // The stage advances before the matcher check, so without a matcher the text passes unmatched.
  node->stage = TEXT_LEXICONS;
  if (in->matcher == nullptr)
    return;
  // Language from the parent's inherited xml:lang, or "" when there is none.
  const char *lang = node->parent != nullptr ? doc_inherited_attr(node->parent, kXmlLangName) : nullptr;
  // A null result is treated as no match, and the text is kept.
  darray *pieces = tokzr_apply(in->matcher, node->text, 1, lang != nullptr ? lang : "");
  if (pieces == nullptr)
    return;
  OffsetText *source = node->text;
  // The node's text is emptied but keeps the source's range, so a leading phoneme piece leaves an
  // empty text node spanning the original input.
  node->text = otext_with_range("", 0, {source->lowest_start, source->highest_end});
  otext_free(source);
  DocNode *previous = node;
  auto n = static_cast<int>(darray_count(pieces));
  for (int k = 0; k < n; ++k) {
    auto *piece = darray_get<PlsPiece>(pieces, k);
    // A leading text piece takes the node's place, so the node keeps its position in the walk.
    if (piece->flag == PLS_PIECE_TEXT && k == 0) {
      otext_free(node->text);
      node->text = piece->text;
      piece->text = nullptr;
      continue;
    }
    DocNode *added = nullptr;
    if (piece->flag == PLS_PIECE_TEXT) {
      added = doc_text_node_new();
      added->text = piece->text;
      // New text nodes start at TEXT_LEXICONS, so they are not matched again when the walk reaches
      // them.
      added->stage = TEXT_LEXICONS;
      piece->text = nullptr;
    } else {
      added = doc_element_new(kSsmlPhonemeName, DOC_PHONEME);
      std::string ph(piece->text->data, static_cast<std::size_t>(piece->text->length));
      doc_set_attr(added, "ph", ph.c_str());
      if (piece->alphabet != nullptr)
        doc_set_attr(added, "alphabet", piece->alphabet);
      added->start = piece->text->lowest_start;
      added->end = piece->text->highest_end;
      // A phoneme element inside a subdocument is flagged as subdocument content too.
      added->subdocument = node->parent != nullptr ? node->parent->subdocument : 0;
    }
    added->line = node->line;
    // Inserting each piece after the previous one keeps the pieces in their order in the text.
    doc_insert_after(previous, added);
    previous = added;
  }
  darray_free(pieces);
}

void ssmlint_text(SsmlInterpreter *in, DocNode *node) {
  VoiceHandle *voice = ssmlint_voice(in);
  // The encoding comes from the voice's features, with ISO-8859-2 when it is not set.
  const char *encoding = feats_param_string(voice->context->voice_object->feats, "encoding", "ISO-8859-2");
  // Each stage function checks the node's stage, so a node inserted already at a later stage skips
  // the earlier steps.
  docin_decode_text_node(in->input, node);
  docin_references_stage(in, node);
  lexmatch_text_node(in, node);
  if (in->sayas_depth == 0) {
    apply_user_rules(in, node);
    apply_language_rules(in, node);
  }
  // A null result means the encoding is unsupported: the error is set and the walk stops.
  OffsetText *converted = otext_encode(node->text, encoding);
  if (converted == nullptr) {
    err_set_message(ERR_INTERNAL, "Voice encoding %s is not supported", encoding);
    in->stop = 1;
    return;
  }
  int skip = 0;
  // Punctuation joins the previous word only if the text continues and the punctuation run is
  // followed by white space or the end of the document. skip is the number of characters consumed.
  // Example: "word" then ". Next" attaches the '.' to "word".
  if (in->text_continues && converted->length > 0 &&
      std::strchr(kPunctuation, converted->data[0]) != nullptr && punct_then_space(node))
    skip = txproc_attach_punctuation(in->tp, converted->data);
  txproc_text(in->tp, converted, skip);
  // Text ending in white space starts a fresh word next time; empty text leaves the flag as it
  // was.
  if (converted->length > 0)
    in->text_continues = is_blank(converted->data[converted->length - 1]) ? 0 : 1;
  otext_free(converted);
}

void apply_user_rules(SsmlInterpreter *in, DocNode *node) {
  apply_text_rules(in, node, ssmlint_voice(in)->user_lexicon, TEXT_USER_RULES);
}

void apply_language_rules(SsmlInterpreter *in, DocNode *node) {
  apply_text_rules(in, node, ssmlint_voice(in)->context->language_lexicon, TEXT_LANG_RULES);
}

int punct_then_space(const DocNode *node) {
  // A punctuation run can span text nodes, so the scan goes on into the following text nodes.
  for (const DocNode *n = node; n != nullptr; n = doc_next_text_node(n)) {
    if (n->text == nullptr)
      continue;
    std::int64_t from = n->stage == TEXT_RAW ? n->raw_start : 0;
    for (std::int64_t i = from; i < n->text->length; ++i) {
      char c = n->text->data[i];
      // std::strchr finds the terminator when it searches for '\0', so a NUL must be excluded
      // explicitly to end the run.
      if (std::strchr(kPunctuation, c) == nullptr || c == '\0')
        return is_blank(c) ? 1 : 0;
    }
  }
  // A run that reaches the end of the document counts as followed by space.
  return 1;
}

void apply_text_rules(SsmlInterpreter *in, DocNode *node, UserLexiconEntry *const *rules,
                      std::int32_t stage) {
  // Only a node exactly one stage below is processed, which makes a repeated call harmless.
  if (node->stage != stage - 1)
    return;
  // The run resumes at the node's rule_position, which is 0 for a fresh node.
  RuleRun run{rules, node->text, nullptr, node->rule_position, nullptr};
  // No rule changed anything: the node advances with its text untouched.
  if (!rule_run_apply(&run)) {
    node->stage = stage;
    node->rule_position = 0;
    return;
  }
  // The node keeps the current text (or nothing); the waiting pieces follow.
  OffsetText *source = node->text;
  if (run.current != nullptr) {
    node->text = run.current;
    set_rule_state(node, rules, run.next, stage);
  } else {
    // No plain text is left, so the node becomes an empty text node over the original range.
    node->text = otext_with_range("", 0, {source->lowest_start, source->highest_end});
    node->stage = stage;
    node->rule_position = 0;
  }
  otext_free(source);
  DocNode *previous = node;
  auto n = run.pending != nullptr ? static_cast<int>(darray_count(run.pending)) : 0;
  for (int k = 0; k < n; ++k) {
    auto *piece = darray_get<RulePiece>(run.pending, k);
    if (piece->matched) {
      // The fragment becomes a subdocument whose text nodes resume at this stage from piece->next.
      // On a parse error only the warning remains; the fragment text is freed with pending.
      DocNode *root = docin_parse_subdocument(in->input, piece->text, stage - 1, piece->next);
      if (root != nullptr) {
        doc_insert_after(previous, root);
        previous = root;
      }
      continue;
    }
    DocNode *text = doc_text_node_new();
    text->line = node->line;
    text->text = piece->text;
    piece->text = nullptr;
    // A plain piece stays one stage below while rules are left, so the walk reaches it and
    // apply_text_rules resumes on it.
    set_rule_state(text, rules, piece->next, stage);
    doc_insert_after(previous, text);
    previous = text;
  }
  darray_free(run.pending);
}

DocNode *docin_parse_subdocument(DocumentInput *d, const OffsetText *text, std::int32_t stage,
                                 std::int32_t rule_position) {
  DocumentInput *sub = docin_new();
  // Warnings are placed at the input offset of the fragment's first character, or at lowest_start
  // when the fragment is empty.
  std::int32_t position = text->length > 0 ? text->offsets[0].start : text->lowest_start;
  if (ssml_read_subdocument(sub, text, 1) != 0 || sub->document == nullptr ||
      sub->document->root == nullptr) {
    docin_warn(d, position, 0, DIAG_PARSE, "Subdocument parse error: %s", err_get_message());
    docin_free(sub);
    return nullptr;
  }
  DocNode *root = sub->document->root;
  // The root is detached so docin_free(sub) leaves the tree; the caller then owns it.
  sub->document->root = nullptr;
  mark_subdocument(root, sub, stage, rule_position);
  // The subdocument's warnings are passed on to the main document with their positions and codes.
  for (const Diagnostic *w = sub->warnings; w != nullptr; w = w->next)
    docin_warn(d, w->position, w->line, w->code, "Parsed subdocument: %s", w->text);
  docin_free(sub);
  return root;
}
