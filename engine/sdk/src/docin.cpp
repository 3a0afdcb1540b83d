// Input documents: the DocumentInput record, the document tree, and
// reading a session's input (plain text, SSML, or either by detection).
#include "docin.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "session_state.h"
#include "tavro/core/darray.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/fetch.h"
#include "tavro/sdk/pls.h"
#include "tavro/sdk/voicelib.h"

namespace {

// Element destructor for the marks array, passed to darray_create: frees the name copy that
// docin_add_mark stored.
void free_mark_elem(void *element, std::uint64_t) { heap_free(static_cast<MarkRecord *>(element)->name); }

// Element destructor for the lexicons array: frees the strings and the parsed lexicon that each
// declaration owns.
void free_lexicon_decl_elem(void *element, std::uint64_t) {
  auto *decl = static_cast<LexiconDecl *>(element);
  heap_free(decl->uri);
  heap_free(decl->id);
  heap_free(decl->language);
  plslex_free(decl->lexicon);
}

// The pointers are nulled after freeing so that docin_reset can go on using the record.
void clear_warnings(DocumentInput *d) {
  diag_free_chain(d->warnings);
  diag_free_chain(d->handed_out);
  d->warnings = nullptr;
  d->handed_out = nullptr;
}

// Nulls both fields after freeing them; docin_reset then creates fresh ones.
void free_audio_cache(DocumentInput *d) {
  feats_free(d->audio_cache);
  strlist_free(d->audio_uris);
  d->audio_cache = nullptr;
  d->audio_uris = nullptr;
}

features *voice_feats(VoiceHandle *voice) { return voice->context->voice_object->feats; }

// Falls back to an empty string when the voice has no descriptor or language code, so the result
// can be stored directly as an attribute value.
const char *voice_language(const VoiceHandle *voice) {
  const char *code = voice->descriptor != nullptr ? voice->descriptor->language_code : nullptr;
  return code != nullptr ? code : "";
}

// The previous sibling of node, or null when it is the first child.
DocNode *previous_sibling(const DocNode *node) {
  if (node->parent == nullptr)
    return nullptr;
  DocNode *p = node->parent->first_child;
  if (p == node)
    return nullptr;
  // Walks the sibling list from the first child, so the cost grows with the number of earlier
  // siblings.
  while (p != nullptr && p->next != node)
    p = p->next;
  return p;
}

// Detaches node from its parent's child list, fixing first_child or last_child when node was at
// either end. Clearing next matters: free_chain follows next, so without it doc_node_free would
// also free the siblings after node.
void unlink(DocNode *node) {
  DocNode *parent = node->parent;
  if (parent == nullptr)
    return;
  DocNode *before = previous_sibling(node);
  if (before != nullptr)
    before->next = node->next;
  else if (parent->first_child == node)
    parent->first_child = node->next;
  if (parent->last_child == node)
    parent->last_child = before;
  node->parent = nullptr;
  node->next = nullptr;
}

// Frees the node itself as well as its fields, so its first_child and next must be read before
// this call.
void free_node_fields(DocNode *node) {
  heap_free(node->name);
  feats_free(node->attributes);
  strlist_free(node->attr_names);
  otext_free(node->text);
  heap_free(node);
}

// Frees a chain of siblings with all their descendants, without recursion.
void free_chain(DocNode *first) {
  DocNode *todo = first;
  while (todo != nullptr) {
    DocNode *node = todo;
    todo = node->next;
    // Splices the children in front of the remaining work. For A with children B and C and a next
    // sibling D, once A is freed the work list is B, C, D. The last child's next link is
    // rewritten, and every node reached this way is freed.
    if (node->first_child != nullptr) {
      node->last_child->next = todo;
      todo = node->first_child;
    }
    free_node_fields(node);
  }
}

// Text nodes get no attribute table, so they answer null for every name.
const char *attr_value(const DocNode *node, const char *name) {
  if (node->kind == DOC_TEXT || node->attributes == nullptr)
    return nullptr;
  val *v = feats_get(node->attributes, name);
  return v != nullptr ? tval_to_string(v) : nullptr;
}

// The decoded text of a raw node's next block: a view of the bytes not yet
// decoded, so the rest of a long text is never copied.
OffsetText raw_view(const OffsetText *raw, std::int64_t from) {
  OffsetText view = *raw;
  view.data = raw->data + from;
  view.offsets = raw->offsets + from;
  view.length = raw->length - from;
  // The view shares the raw buffers: for a raw length of 10 and a from of 4, it covers bytes 4 to
  // 9, with length and capacity both 6.
  view.capacity = view.length;
  // An empty view takes its lowest start from the raw text's highest end, so its range sits at the
  // end of the text.
  view.lowest_start = view.length > 0 ? view.offsets[0].start : raw->highest_end;
  return view;
}

} // namespace

// -- The record -------------------------------------------------------------------------

DocumentInput *docin_new() {
  // Starts with an empty fetch request, empty lexicon, mark and clip stores, entity decoding on,
  // and the decoder mode that docin_decode_text_node begins from.
  auto *d = static_cast<DocumentInput *>(heap_alloc(sizeof(DocumentInput)));
  d->fetch = fetch_request_new();
  d->lexicons = darray_create(sizeof(LexiconDecl), nullptr, free_lexicon_decl_elem);
  d->marks = darray_create(sizeof(MarkRecord), nullptr, free_mark_elem);
  d->audio_cache = feats_create();
  d->audio_uris = strlist_alloc();
  d->entity_decoding = 1;
  d->decoder_state = 2;
  return d;
}

// Drops the document tree, lexicons, marks, clip cache, warnings and encoding, and sets entity
// decoding back on; the fetch request object is reset and kept rather than freed.
void docin_reset(DocumentInput *d) {
  fetch_request_reset(d->fetch);
  doc_free(d->document);
  d->document = nullptr;
  darray_clear(d->lexicons);
  darray_clear(d->marks);
  free_audio_cache(d);
  d->audio_cache = feats_create();
  d->audio_uris = strlist_alloc();
  clear_warnings(d);
  heap_free(d->encoding);
  d->encoding = nullptr;
  d->ssml_version = 0;
  d->entity_decoding = 1;
}

void docin_free(DocumentInput *d) {
  if (d == nullptr)
    return;
  fetch_request_free(d->fetch);
  doc_free(d->document);
  darray_free(d->lexicons);
  darray_free(d->marks);
  free_audio_cache(d);
  clear_warnings(d);
  heap_free(d->encoding);
  heap_free(d);
}

// The record owns a copy of encoding, and the previous copy is freed first. Null clears it, and
// docin_decode_text_node then decodes as UTF-8.
void docin_set_encoding(DocumentInput *d, const char *encoding) {
  heap_free(d->encoding);
  d->encoding = encoding != nullptr ? text_dup(encoding) : nullptr;
}

// Appends at the end of the chain so warnings keep their order; finding the end walks the whole
// chain on each call.
void docin_warn(DocumentInput *d, std::int32_t position, std::int32_t line, std::int32_t code,
                const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  char *text = text_vprintf_dup(format, args);
  va_end(args);
  // The text is already formatted, so it goes through "%s" and any percent sign in it is not read
  // as a conversion.
  Diagnostic *w = diag_new(position, line, code, "%s", text);
  heap_free(text);
  if (d->warnings == nullptr)
    d->warnings = w;
  else
    diag_last(d->warnings)->next = w;
}

void docin_add_mark(DocumentInput *d, const char *name, std::int32_t start, std::int32_t end,
                    std::int32_t position) {
  // A null name is stored as an empty string; the record owns its copy, which free_mark_elem
  // frees.
  MarkRecord m{text_dup(name != nullptr ? name : ""), start, end, position};
  darray_push(d->marks, &m);
}

// -- Reading the input ------------------------------------------------------------------

int docin_read_plain(SessionState *s, const char *bytes, std::int64_t n) {
  // Wraps the whole input, as raw bytes, in one text node under a speak root with version 1.1 and
  // the first voice's language. entity_decoding is cleared here, while SSML input sets it. Returns
  // 0 for success, as docin_read_auto expects.
  DocumentInput *d = s->input;
  VoiceHandle *voice = *darray_get<VoiceHandle *>(s->voices, 0);
  DocNode *text = doc_text_node_new();
  text->text = otext_from_bytes(0, bytes, n);
  DocNode *root = doc_element_new(kSsmlSpeakName, DOC_SPEAK);
  doc_set_attr(root, "version", "1.1");
  doc_set_attr(root, kXmlLangName, voice_language(voice));
  doc_append_child(root, text);
  d->document = doc_alloc();
  d->document->root = root;
  d->entity_decoding = 0;
  const char *encoding = feats_param_string(voice_feats(voice), "eng_text_encoding", "UTF-8");
  // The encoding named by eng_text_encoding (UTF-8 when unset) is passed, with the bytes, to
  // utf16_resolve_name, and the name it returns is stored for decoding.
  docin_set_encoding(d, utf16_resolve_name(encoding, bytes, n));
  return 0;
}

namespace {

// Reads UTF-8 text with offsets as an SSML document.
int read_converted_ssml(DocumentInput *d, const OffsetText *converted) {
  // The converted text is already UTF-8, so on success the stored encoding becomes UTF-8 whatever
  // encoding the input bytes used.
  int result = ssml_read(d, converted, 0, 1);
  if (result == 0) {
    d->entity_decoding = 1;
    docin_set_encoding(d, "UTF-8");
  }
  return result;
}

OffsetText *convert_input(SessionState *s, const char *bytes, std::int64_t n) {
  VoiceHandle *voice = *darray_get<VoiceHandle *>(s->voices, 0);
  const char *encoding = feats_param_string(voice_feats(voice), "eng_text_encoding", "UTF-8");
  // Decodes the bytes from the voice's eng_text_encoding (UTF-8 when unset) into UTF-8 text with
  // offsets. On failure it sets a range error and returns null.
  OffsetText *converted = text_decode_bytes(bytes, n, encoding);
  if (converted == nullptr)
    err_set_message(ERR_RANGE, "Invalid character encoding");
  return converted;
}

} // namespace

// Returns 1 when the bytes cannot be converted, otherwise ssml_read's result, where 0 means
// success; the converted copy is freed in both cases.
int docin_read_ssml(SessionState *s, const char *bytes, std::int64_t n) {
  OffsetText *converted = convert_input(s, bytes, n);
  if (converted == nullptr)
    return 1;
  int result = read_converted_ssml(s->input, converted);
  otext_free(converted);
  return result;
}

// Reads SSML only when the converted text looks like markup. Text without markup, and markup that
// fails to parse, are read again from the original bytes as plain text, after a reset drops any
// partial state. Only a failed conversion returns 1 without this fallback.
int docin_read_auto(SessionState *s, const char *bytes, std::int64_t n) {
  OffsetText *converted = convert_input(s, bytes, n);
  if (converted == nullptr)
    return 1;
  int result = 1;
  if (text_has_markup(converted->data, converted->length))
    result = read_converted_ssml(s->input, converted);
  otext_free(converted);
  if (result == 0)
    return result;
  docin_reset(s->input);
  return docin_read_plain(s, bytes, n);
}

// Readies a parsed document for a voice. xml:lang defaults to the voice's language. The base URI
// comes from eng_ssml_base_uri when the document set none and the setting is non-empty, and it
// then serves as the fetch base and referer. A fetch callback from eng_fetch_function, with
// optional eng_fetch_user_data, is installed. Trimming to startmark and endmark comes last.
int docin_prepare(DocumentInput *d, VoiceHandle *voice) {
  SsmlDocument *doc = d->document;
  if (doc == nullptr || doc->root == nullptr)
    return 1;
  features *f = voice_feats(voice);
  if (doc_attr(doc->root, kXmlLangName) == nullptr)
    doc_set_attr(doc->root, kXmlLangName, voice_language(voice));
  if (doc->base_uri == nullptr) {
    const char *base = feats_param_string(f, "eng_ssml_base_uri", "");
    if (*base != '\0')
      doc->base_uri = text_dup(base);
  }
  if (doc->base_uri != nullptr) {
    fetch_set_base_uri(d->fetch, doc->base_uri);
    fetch_set_referer(d->fetch, doc->base_uri);
  }
  if (val *fn = feats_get(f, "eng_fetch_function"); fn != nullptr) {
    val *user = feats_get(f, "eng_fetch_user_data");
    fetch_set_function(d->fetch, reinterpret_cast<fetch_function>(tval_as_userdata(fn)),
                       user != nullptr ? tval_as_userdata(user) : nullptr);
  }
  doc_apply_start_end_marks(doc);
  return 1;
}

// Decodes the next block of a raw text node in place. The decoder mode carries from call to call
// through decoder_state, and cut comes back as the number of view bytes the block used. The node
// becomes a decoded node holding only that block. When bytes remain, a new raw node after it takes
// over the raw buffer, so each call decodes one block. Nodes already decoded are left alone.
void docin_decode_text_node(DocumentInput *d, DocNode *node) {
  if (node->stage != TEXT_RAW)
    return;
  OffsetText *raw = node->text;
  OffsetText view = raw_view(raw, node->raw_start);
  std::int32_t mode = d->decoder_state;
  std::int64_t cut = view.length;
  OffsetText *block = text_block_decode(&view, d->encoding != nullptr ? d->encoding : "UTF-8", &mode, &cut);
  if (block == nullptr) {
    // The encoding was checked when it was set; a text in an unknown one
    // is not spoken.
    block = otext_with_range("", 0, {view.lowest_start, view.highest_end});
    cut = view.length;
  }
  d->decoder_state = mode;
  node->text = block;
  node->raw_start = 0;
  node->stage = TEXT_DECODED;
  if (cut > 0 && cut < view.length) {
    // The rest waits in a raw node of its own, which takes over the bytes.
    DocNode *rest = doc_text_node_new();
    rest->text = raw;
    // view.data minus raw->data equals the old raw_start, so with a raw_start of 4 and a cut of 3
    // the rest starts at byte 7.
    rest->raw_start = (view.data - raw->data) + cut;
    rest->line = node->line;
    doc_insert_after(node, rest);
  } else {
    otext_free(raw);
  }
}

namespace {

// What stands at an ampersand.
struct Reference {
  enum Kind { kNone, kCharacter, kNamed } kind;
  std::int64_t length;     // bytes of the reference; for kNone the bytes that stay as written
  std::uint32_t character; // kCharacter: the code point, or a blank for one XML does not allow
  std::int64_t name_start; // kNamed: the name's bytes
  std::int64_t name_length;
};

// Reads the reference whose ampersand is at data[j], never reading at or past n. "&#x41;" gives
// character 0x41 with length 6, "&#65;" the same character with length 5, and "&amp;" a name at j
// + 1 of length 3, with length 5.
Reference read_reference(const char *data, std::int64_t n, std::int64_t j) {
  auto digits_at = [&](std::int64_t from, bool hex) {
    std::int64_t k = from;
    while (k < n && (hex ? xml_is_hex_digit(static_cast<unsigned char>(data[k]))
                         : xml_is_digit(static_cast<unsigned char>(data[k]))))
      ++k;
    return k - from;
  };
  if (j + 1 < n && data[j + 1] == '#') {
    // "&#x" needs at least three bytes after the ampersand.
    bool hex = n - j - 1 >= 3 && (data[j + 2] == 'x' || data[j + 2] == 'X');
    std::int64_t first = j + (hex ? 3 : 2);
    std::int64_t count = digits_at(first, hex);
    if (count == 0 || first + count >= n || data[first + count] != ';')
      return {Reference::kNone, hex ? 3 + count : 1, 0, 0, 0};
    int value = 0;
    // A digit run that does not parse also yields a blank.
    bool parsed =
        hex ? text_parse_hex_n(data + first, count, &value) : text_parse_dec_n(data + first, count, &value);
    // A code point XML does not allow (a zero would cut the text short, a
    // surrogate is no character) becomes a blank in its place.
    std::uint32_t c = parsed && value > 0 && xml_is_char(static_cast<std::uint32_t>(value))
                          ? static_cast<std::uint32_t>(value)
                          : ' ';
    return {Reference::kCharacter, first + count + 1 - j, c, 0, 0};
  }
  int length = 0;
  std::int64_t k = j + 1;
  // A named reference needs a name start character right after the ampersand, then name characters
  // and a semicolon; anything else keeps only the ampersand as written.
  if (k >= n || !xml_is_name_start_char(utf8_next_codepoint_n(data + k, n - k, &length)))
    return {Reference::kNone, 1, 0, 0, 0};
  k += length;
  while (k < n && xml_is_name_char(utf8_next_codepoint_n(data + k, n - k, &length)))
    k += length;
  if (k >= n || data[k] != ';')
    return {Reference::kNone, 1, 0, 0, 0};
  return {Reference::kNamed, k + 1 - j, 0, j + 1, k - j - 1};
}

// Null when the document has no entity table or no such entity, so ReferenceReplacer touches doc_
// only when it is set.
const char *declared_entity(const SsmlDocument *doc, const char *name) {
  if (doc == nullptr || doc->entities == nullptr)
    return nullptr;
  val *v = feats_get(doc->entities, name);
  return v != nullptr ? tval_to_string(v) : nullptr;
}

// Replaces the references of one text; entity text is expanded with an
// explicit stack, every inserted byte mapped to the outer reference.
class ReferenceReplacer {
public:
  // One replacer serves one text: the editor starts at its beginning, and the stack and open set
  // start empty.
  ReferenceReplacer(DocumentInput *d, const OffsetText *text, std::int32_t line)
      : d_(d), doc_(d != nullptr ? d->document : nullptr), text_(text), line_(line) {
    otext_editor_init(&e_, text);
  }

  // Copies the text through the editor. Plain runs are kept, each reference is skipped in the
  // source and its replacement inserted, and a named reference is fully expanded, nested
  // references included, before the scan moves on.
  OffsetText *run() {
    const char *data = text_->data;
    const std::int64_t n = text_->length;
    std::int64_t i = 0;
    while (i < n) {
      const void *amp = std::memchr(data + i, '&', static_cast<std::size_t>(n - i));
      if (amp == nullptr)
        break;
      std::int64_t j = static_cast<const char *>(amp) - data;
      // e_.position counts the source bytes consumed so far, so keeping j minus it copies exactly
      // the bytes before the ampersand.
      otext_editor_keep(&e_, j - e_.position);
      Reference ref = read_reference(data, n, j);
      if (ref.kind == Reference::kNone) {
        otext_editor_keep(&e_, ref.length);
        i = j + ref.length;
        continue;
      }
      otext_editor_skip(&e_, ref.length);
      i = j + ref.length;
      if (ref.kind == Reference::kCharacter) {
        otext_editor_insert_char(&e_, ref.character);
        continue;
      }
      std::string name(data + ref.name_start, static_cast<std::size_t>(ref.name_length));
      // The outer reference's place is used for the limit warning, even when the limit is reached
      // inside nested entity text.
      reference_position_ = j;
      insert_named(name);
      expand();
    }
    otext_editor_keep(&e_, n - e_.position);
    return otext_editor_result(&e_);
  }

private:
  // One entity text being expanded. text points at the entity's stored value, and name leaves
  // open_ when the frame ends.
  struct Frame {
    const char *text;
    std::int64_t length;
    std::int64_t position;
    std::string name;
  };

  // A named reference: a declared entity opens a frame within the limit, a
  // predefined one inserts its character, anything else is dropped.
  void insert_named(const std::string &name) {
    // A declared entity takes precedence over a predefined one of the same name.
    if (const char *value = declared_entity(doc_, name.c_str())) {
      // open_ holds only the entities now on the stack. An entity inside its own expansion is
      // dropped, while the same entity used twice in a row is expanded both times.
      if (open_.count(name) != 0)
        return; // recursive: dropped
      auto length = static_cast<std::int64_t>(std::strlen(value));
      // The document can raise the limit but not lower it below kEntityTextLimit. The count and
      // the warned flag live on the document, so every text in it shares the budget, and once it
      // is exceeded every later declared entity is dropped. Example: with a limit of 100 and 97
      // bytes already inserted, an entity of 5 bytes is refused.
      std::int64_t limit = std::max(kEntityTextLimit, doc_->entity_text_limit);
      if (doc_->entity_limit_warned || doc_->entity_text_inserted + length > limit) {
        limit_reached();
        return;
      }
      doc_->entity_text_inserted += length;
      open_.insert(name);
      stack_.push_back({value, length, 0, name});
      return;
    }
    // A name that is neither declared nor predefined inserts nothing, and its bytes were already
    // skipped.
    if (const char *value = xml_entity_value(name.c_str()))
      otext_editor_insert_text(&e_, value);
  }

  void limit_reached() {
    if (doc_->entity_limit_warned || d_ == nullptr)
      return;
    doc_->entity_limit_warned = 1;
    const char *data = text_->data;
    auto lines = static_cast<std::int32_t>(std::count(data, data + reference_position_, '\n'));
    docin_warn(d_, text_->offsets[reference_position_].start, line_ + lines, DIAG_PARSE,
               "Entity expansion limit exceeded");
  }

  // Writes the open entity texts out, innermost first.
  void expand() {
    while (!stack_.empty()) {
      Frame &f = stack_.back();
      if (f.position >= f.length) {
        open_.erase(f.name);
        stack_.pop_back();
        continue;
      }
      const char *data = f.text;
      const void *amp = std::memchr(data + f.position, '&', static_cast<std::size_t>(f.length - f.position));
      std::int64_t j = amp != nullptr ? static_cast<const char *>(amp) - data : f.length;
      // Copies entity text up to the next ampersand in one step. The bytes are inserted rather
      // than kept because they are not in the source text.
      otext_editor_insert(&e_, data + f.position, j - f.position);
      f.position = j;
      if (j >= f.length)
        continue;
      Reference ref = read_reference(data, f.length, j);
      if (ref.kind == Reference::kNone) {
        // A reference in entity text that cannot be read is copied as written.
        otext_editor_insert(&e_, data + j, ref.length);
        f.position = j + ref.length;
      } else if (ref.kind == Reference::kCharacter) {
        otext_editor_insert_char(&e_, ref.character);
        f.position = j + ref.length;
      } else {
        f.position = j + ref.length;
        // The frame may move when the stack grows.
        insert_named(std::string(data + ref.name_start, static_cast<std::size_t>(ref.name_length)));
      }
    }
  }

  DocumentInput *d_;
  SsmlDocument *doc_;
  const OffsetText *text_;
  std::int32_t line_;
  std::int64_t reference_position_ = 0;
  OtextEditor e_{};
  std::vector<Frame> stack_;
  std::unordered_set<std::string> open_;
};

} // namespace

OffsetText *docin_replace_references(DocumentInput *d, const OffsetText *text, std::int32_t line) {
  ReferenceReplacer replacer(d, text, line);
  return replacer.run();
}

// -- Lexicons and fetches ---------------------------------------------------------------

const Diagnostic *docin_fetch_mark(const DocumentInput *d) {
  // The last fetch diagnostic present now, or null when there is none; docin_report_fetch_failure
  // reports only the diagnostics added after it.
  const Diagnostic *last = fetch_diagnostics(d->fetch);
  while (last != nullptr && last->next != nullptr)
    last = last->next;
  return last;
}

void docin_report_fetch_failure(DocumentInput *d, const Diagnostic *mark, const char *what, const char *uri,
                                std::int32_t position, std::int32_t line) {
  // With a null mark, every fetch diagnostic counts as new. When the fetch added none, a single
  // generic warning is given; otherwise there is one warning per new diagnostic, each with its own
  // code.
  const Diagnostic *first = mark != nullptr ? mark->next : fetch_diagnostics(d->fetch);
  if (first == nullptr) {
    docin_warn(d, position, line, DIAG_FETCH, "Failed fetching %s file \"%s\"", what, uri);
    return;
  }
  for (const Diagnostic *f = first; f != nullptr; f = f->next)
    docin_warn(d, position, line, f->code, "Failed fetching %s file \"%s\": %s", what, uri, f->text);
}

int docin_load_lexicon(DocumentInput *d, LexiconDecl *decl) {
  // loaded is set before fetching, so a lexicon that failed is not fetched again.
  if (decl->loaded)
    return 1;
  decl->loaded = 1;
  const Diagnostic *mark = docin_fetch_mark(d);
  int r = fetch_uri(d->fetch, decl->uri, decl->fetch_timeout, decl->maxage, decl->maxstale);
  const FetchedData *data = fetch_data(d->fetch);
  // Parser warnings are placed at the lexicon's declaration, and the line within the lexicon goes
  // into the message.
  if (r == FETCH_DONE && data != nullptr) {
    Diagnostic *diagnostics = nullptr;
    decl->lexicon =
        pls_parse(static_cast<const char *>(data->data), data->length, decl->language, &diagnostics);
    for (const Diagnostic *w = diagnostics; w != nullptr; w = w->next)
      docin_warn(d, decl->start, decl->line, w->code, "Warning in lexicon \"%s\" in line %d: %s", decl->uri,
                 w->line, w->text);
    diag_free_chain(diagnostics);
    return 1;
  }
  // Only an aborted fetch returns 0, with ERR_ABORTED set; any other failure becomes warnings and
  // returns 1.
  if (r == FETCH_ABORTED) {
    err_set_code(ERR_ABORTED);
    return 0;
  }
  docin_report_fetch_failure(d, mark, "lexicon", decl->uri, decl->start, decl->line);
  return 1;
}

// -- The tree ---------------------------------------------------------------------------

SsmlDocument *doc_alloc() { return static_cast<SsmlDocument *>(heap_alloc(sizeof(SsmlDocument))); }

void doc_free(SsmlDocument *doc) {
  if (doc == nullptr)
    return;
  // free_chain also frees any siblings that root has.
  if (doc->root != nullptr)
    free_chain(doc->root);
  heap_free(doc->base_uri);
  feats_free(doc->entities);
  strlist_free(doc->entity_names);
  heap_free(doc);
}

// A null name is stored as an empty string. Elements get their own attribute table and name list;
// text nodes get neither.
DocNode *doc_element_new(const char *name, std::int32_t code) {
  auto *node = static_cast<DocNode *>(heap_alloc(sizeof(DocNode)));
  node->kind = code;
  node->line = -1;
  node->name = text_dup(name != nullptr ? name : "");
  node->attributes = feats_create();
  node->attr_names = strlist_alloc();
  return node;
}

DocNode *doc_text_node_new() {
  auto *node = static_cast<DocNode *>(heap_alloc(sizeof(DocNode)));
  node->kind = DOC_TEXT;
  node->line = -1;
  return node;
}

// Appends in constant time through last_child. With a null parent, only next and parent are
// cleared.
void doc_append_child(DocNode *parent, DocNode *node) {
  node->next = nullptr;
  node->parent = parent;
  if (parent == nullptr)
    return;
  if (parent->last_child != nullptr)
    parent->last_child->next = node;
  else
    parent->first_child = node;
  parent->last_child = node;
}

// Links new_node right after node under the same parent, and moves last_child when node was last;
// new_node's earlier links are overwritten.
void doc_insert_after(DocNode *node, DocNode *new_node) {
  new_node->parent = node->parent;
  new_node->next = node->next;
  node->next = new_node;
  if (node->parent != nullptr && node->parent->last_child == node)
    node->parent->last_child = new_node;
}

// A new name is appended to attr_names, which keeps the order in which attributes were first set,
// and the list's copy becomes the table key. Setting an existing name only replaces its value.
void doc_set_attr(DocNode *element, const char *name, const char *value) {
  if (!feats_has(element->attributes, name)) {
    strlist_append(element->attr_names, name);
    name = element->attr_names->items[element->attr_names->count - 1];
  }
  feats_put_string(element->attributes, name, value);
}

const char *doc_attr(const DocNode *element, const char *name) { return attr_value(element, name); }

// Returns the nearest value found from node itself up through its ancestors, or null.
const char *doc_inherited_attr(const DocNode *node, const char *name) {
  for (; node != nullptr; node = node->parent) {
    if (const char *v = attr_value(node, name))
      return v;
  }
  return nullptr;
}

// Same walk, but only nodes of the given kind are asked; nodes of other kinds are passed over
// without ending the walk.
const char *doc_inherited_kind_attr(const DocNode *node, std::int32_t code, const char *name) {
  for (; node != nullptr; node = node->parent) {
    if (node->kind != code)
      continue;
    if (const char *v = attr_value(node, name))
      return v;
  }
  return nullptr;
}

// Returns the next text node after node in document order, or null at the end. Element children
// are entered first. When a node has no next sibling, the walk climbs parents until one has, so it
// can leave node's subtree and cover the rest of the tree. The children of text nodes are never
// entered.
DocNode *doc_next_text_node(const DocNode *node) {
  const DocNode *n = node;
  while (n != nullptr) {
    if (n->kind != DOC_TEXT && n->first_child != nullptr) {
      n = n->first_child;
    } else {
      while (n != nullptr && n->next == nullptr)
        n = n->parent;
      if (n == nullptr)
        return nullptr;
      n = n->next;
    }
    if (n->kind == DOC_TEXT)
      return const_cast<DocNode *>(n);
  }
  return nullptr;
}

DocNode *doc_last_child(const DocNode *element) {
  return element != nullptr && element->kind != DOC_TEXT ? element->last_child : nullptr;
}

// Unlinking first clears next, so free_chain frees only node and its descendants.
void doc_node_free(DocNode *node) {
  if (node == nullptr)
    return;
  unlink(node);
  free_chain(node);
}

void doc_remove_children(DocNode *element) {
  DocNode *first = element->first_child;
  element->first_child = nullptr;
  element->last_child = nullptr;
  free_chain(first);
}

// Frees everything before node in document order. At each level from node up to the root, the
// siblings before the node on the path are freed, while the ancestors stay. For a root with
// children A and B, where B holds text T and then the mark, T and then A are freed. last_child
// needs no change because the kept nodes lie at the end.
void doc_remove_before(DocNode *node) {
  for (DocNode *n = node; n != nullptr && n->parent != nullptr; n = n->parent) {
    DocNode *parent = n->parent;
    DocNode *earlier = parent->first_child;
    parent->first_child = n;
    while (earlier != n) {
      DocNode *next = earlier->next;
      earlier->next = nullptr;
      free_chain(earlier);
      earlier = next;
    }
  }
}

// Mirrors doc_remove_before: at each level the siblings after the path node are freed, and that
// node becomes its parent's last child.
void doc_remove_after(DocNode *node) {
  for (DocNode *n = node; n != nullptr && n->parent != nullptr; n = n->parent) {
    free_chain(n->next);
    n->next = nullptr;
    n->parent->last_child = n;
  }
}

// The entity table and name list are made on first use, and keys follow the same pattern as in
// doc_set_attr.
void doc_set_entity(SsmlDocument *doc, const char *name, const char *value) {
  if (doc->entities == nullptr) {
    doc->entities = feats_create();
    doc->entity_names = strlist_alloc();
  }
  if (!feats_has(doc->entities, name)) {
    strlist_append(doc->entity_names, name);
    name = doc->entity_names->items[doc->entity_names->count - 1];
  }
  feats_put_string(doc->entities, name, value);
}

void doc_text_unlink_free(DocNode *node) { doc_node_free(node); }

// A mark element answers for itself. Otherwise text nodes are skipped and marks are not entered.
// Example: if child P1 holds two marks named x and P2 holds one, P1 passes nothing up and P2's
// mark is returned; with one x in each, the top level sees two answers and returns null.
DocNode *doc_find_mark(DocNode *element, const char *name) {
  auto answers_itself = [name](const DocNode *n) {
    const char *v = attr_value(n, "name");
    return v != nullptr && std::strcmp(v, name) == 0;
  };
  if (element->kind == DOC_MARK)
    return answers_itself(element) ? element : nullptr;
  // Post-order walk: an element answers when exactly one of its children
  // that are not text nodes answers.
  struct Frame {
    DocNode *child;
    DocNode *answer;
    int answers;
  };
  std::vector<Frame> stack{{element->first_child, nullptr, 0}};
  for (;;) {
    // f is taken afresh on each turn because push_back can move the frames.
    Frame &f = stack.back();
    while (f.child != nullptr && f.child->kind == DOC_TEXT)
      f.child = f.child->next;
    if (f.child == nullptr) {
      DocNode *answer = f.answers == 1 ? f.answer : nullptr;
      stack.pop_back();
      if (stack.empty())
        return answer;
      if (answer != nullptr) {
        stack.back().answer = answer;
        stack.back().answers++;
      }
      continue;
    }
    DocNode *c = f.child;
    f.child = c->next;
    if (c->kind == DOC_MARK) {
      if (answers_itself(c)) {
        f.answer = c;
        f.answers++;
      }
      continue;
    }
    stack.push_back({c->first_child, nullptr, 0});
  }
}

// The start mark is applied first, and the end mark is then looked up in the tree already trimmed.
// A mark that doc_find_mark cannot single out leaves that side untouched.
void doc_apply_start_end_marks(SsmlDocument *doc) {
  DocNode *root = doc->root;
  if (root == nullptr)
    return;
  if (const char *start = doc_attr(root, "startmark")) {
    if (DocNode *m = doc_find_mark(root, start))
      doc_remove_before(m);
  }
  if (const char *end = doc_attr(root, "endmark")) {
    if (DocNode *m = doc_find_mark(root, end))
      doc_remove_after(m);
  }
}

// -- Audio clips ------------------------------------------------------------------------

wave *audio_cache_get(const DocumentInput *d, const char *uri) {
  // Null when no clip is cached under uri.
  val *v = feats_get(d->audio_cache, uri);
  return v != nullptr ? tval_as_wave(v) : nullptr;
}

// A new uri is appended to audio_uris, and the list's copy becomes the table key; an existing uri
// keeps its key and gets the new clip.
void audio_cache_put(DocumentInput *d, const char *uri, wave *clip) {
  if (!feats_has(d->audio_cache, uri)) {
    strlist_append(d->audio_uris, uri);
    uri = d->audio_uris->items[d->audio_uris->count - 1];
  }
  feats_put(d->audio_cache, uri, tval_from_wave(clip));
}
