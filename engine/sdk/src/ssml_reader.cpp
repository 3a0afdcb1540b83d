// The SSML reader: one Expat parse of a UTF-8 document into the document
// tree. It is lenient: plain text gets a speak start tag in front, elements
// without a namespace or with an undeclared prefix read as SSML, misplaced
// elements and text are reported and kept, and an XML error stops the parse
// while everything read so far stays. Text nodes hold the document's own
// bytes with their input offsets: character and entity references are left
// for the interpreter, and a reference to a declared entity is stored once,
// however often its text would repeat.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "docin.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/sdk/encoding.h"
#include "xml_front.h"

namespace {

// One reading.
struct SsmlReader {
  XmlFront *front;
  DocumentInput *input;
  SsmlDocument *document;
  DocNode *current;         // innermost open element; null before the root and after it closed
  std::int32_t skip_depth;  // > 0 inside a skipped metadata element
  std::int32_t root_seen;   // set by the first start tag
  const OffsetText *source; // the text parsed
  std::int64_t text_end;    // just after the last run appended to a text node; -1 at start
  std::int32_t no_namespace_warned;
  std::int32_t unbound_prefix_warned;
  std::int32_t lenient;   // no report of a missing version or xml:lang
  std::int32_t rewritten; // the input was plain text with a speak start tag put in front
  std::int32_t root_warned;
  std::int32_t lookup_warned;
  std::int32_t depth;         // open XML elements, skipped ones included
  std::int32_t depth_stopped; // the parse was stopped at kSsmlMaxDepth
  std::int32_t in_cdata;
};

struct NameCode {
  const char *name;
  std::int32_t code;
};

constexpr NameCode kElementNames[] = {
    {"audio", DOC_AUDIO},
    {"break", DOC_BREAK},
    {"emphasis", DOC_EMPHASIS},
    {"mark", DOC_MARK},
    {"phoneme", DOC_PHONEME},
    {"prosody", DOC_PROSODY},
    {"say-as", DOC_SAYAS},
    {"sub", DOC_SUB},
    {"voice", DOC_VOICE},
    {"lang", DOC_LANG},
    {"w", DOC_W},
    {"s", DOC_S},
    {"p", DOC_P},
    {"lookup", DOC_LOOKUP},
    {"lexicon", DOC_LEXICON},
    {"speak", DOC_SPEAK},
    {"meta", DOC_META},
    {"metadata", DOC_METADATA},
    {"desc", DOC_DESC},
    {"token", DOC_W},
    {"sentence", DOC_S},
    {"paragraph", DOC_P},
};

constexpr char kNamespaceNote[] = " Assuming http://www.w3.org/2001/10/synthesis for all such elements.";
constexpr char kStoppedNote[] = ". Stopped parsing at this point. All following input is ignored.";

bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Input offsets of source bytes index..index+n-1 (n = 0: the point there).
OtextRange source_range(const SsmlReader *r, std::int64_t index, std::int64_t n) {
  const OffsetText *s = r->source;
  if (index < 0)
    index = 0;
  if (index > s->length)
    index = s->length;
  if (n > s->length - index)
    n = s->length - index;
  if (n > 0)
    return {s->offsets[index].start, s->offsets[index + n - 1].end};
  return otext_range_offsets(s, index, 0);
}

std::int64_t event_index(const SsmlReader *r) { return XML_GetCurrentByteIndex(r->front->parser); }
std::int64_t event_count(const SsmlReader *r) { return XML_GetCurrentByteCount(r->front->parser); }
OtextRange event_range(const SsmlReader *r) { return source_range(r, event_index(r), event_count(r)); }
std::int32_t event_line(const SsmlReader *r) { return xml_front_line(r->front); }

void warn(SsmlReader *r, std::int32_t code, const char *format, const char *argument = nullptr,
          const char *argument2 = nullptr) {
  docin_warn(r->input, event_range(r).start, event_line(r), code, format, argument, argument2);
}

std::int32_t ssml_element_code(SsmlReader *r, const char *name) {
  const char *sep = std::strchr(name, kXmlNameSeparator);
  bool has_namespace = sep != nullptr && sep != name;
  const char *local = sep != nullptr ? sep + 1 : name;
  bool unbound = false;
  if (has_namespace) {
    std::size_t n = static_cast<std::size_t>(sep - name);
    bool ssml = n == std::strlen(SSML_NS) && std::strncmp(name, SSML_NS, n) == 0;
    unbound = n == std::strlen(kUnboundPrefixNs) && std::strncmp(name, kUnboundPrefixNs, n) == 0;
    if (!ssml && !unbound)
      return DOC_FOREIGN;
  }
  const NameCode *found = nullptr;
  for (const NameCode &e : kElementNames) {
    if (text_icmp(e.name, local) == 0) {
      found = &e;
      break;
    }
  }
  if (found == nullptr)
    return DOC_INVALID;
  if (!has_namespace && !r->no_namespace_warned && !(found->code == DOC_SPEAK && r->rewritten)) {
    warn(r, DIAG_STRUCTURE, "Element \"%s\" not placed in any namespace.%s", name, kNamespaceNote);
    r->no_namespace_warned = 1;
  } else if (unbound && !r->unbound_prefix_warned) {
    warn(r, DIAG_STRUCTURE, "Unbound XML namespace prefix for element \"%s\".%s", local, kNamespaceNote);
    r->unbound_prefix_warned = 1;
  }
  if (std::strcmp(found->name, local) != 0)
    warn(r, DIAG_STRUCTURE, "SSML element names should be lowercase");
  return found->code;
}

// Attribute values lose their leading and trailing XML white space.
char *trimmed(const char *value) {
  const char *b = value;
  while (is_xml_blank(*b))
    ++b;
  const char *e = b + std::strlen(b);
  while (e > b && is_xml_blank(e[-1]))
    --e;
  return text_dup_n(b, e - b);
}

// A role attribute: the qualified names that resolve, expanded and joined by
// single blanks; the value stays as written when none does.
void expand_roles(SsmlReader *r, DocNode *node) {
  const char *role = doc_attr(node, "role");
  if (role == nullptr)
    return;
  StringList *words = strlist_alloc();
  strlist_split_append(words, role);
  char *joined = nullptr;
  for (std::int64_t i = 0; i < words->count; ++i) {
    if (words->items[i] == nullptr)
      continue;
    char *expanded = prefix_resolve(r->front->prefixes, words->items[i]);
    if (expanded == nullptr)
      continue;
    char *next = joined == nullptr ? text_dup(expanded) : text_concat3(joined, " ", expanded);
    heap_free(joined);
    heap_free(expanded);
    joined = next;
  }
  strlist_free(words);
  if (joined != nullptr)
    doc_set_attr(node, "role", joined);
  heap_free(joined);
}

void read_root(SsmlReader *r, DocNode *node) {
  r->document->root = node;
  if (const char *base = doc_attr(node, kXmlBaseName)) {
    heap_free(r->document->base_uri);
    r->document->base_uri = text_dup(base);
    XML_SetBase(r->front->parser, base);
  }
  const char *version = doc_attr(node, "version");
  if (version == nullptr) {
    r->input->ssml_version = 0;
    if (!r->lenient)
      warn(r, DIAG_MISSING_ATTRIBUTE, "Missing attribute \"%s\" in element \"%s\"", "version", node->name);
  } else if (std::strcmp(version, "1.0") == 0) {
    r->input->ssml_version = 10;
  } else if (std::strcmp(version, "1.1") == 0) {
    r->input->ssml_version = 11;
  } else {
    r->input->ssml_version = 0;
    warn(r, DIAG_VERSION, "Unsupported SSML version");
  }
  if (doc_attr(node, kXmlLangName) == nullptr && !r->lenient)
    warn(r, DIAG_MISSING_ATTRIBUTE, "Missing attribute \"%s\" in element \"%s\"", "xml:lang", node->name);
}

void stop_too_deep(SsmlReader *r) {
  char limit[16];
  std::snprintf(limit, sizeof limit, "%d", kSsmlMaxDepth);
  warn(r, DIAG_PARSE, "Elements nested deeper than %s levels%s", limit, kStoppedNote);
  r->depth_stopped = 1;
  XML_StopParser(r->front->parser, XML_FALSE);
}

void ssml_start_element(void *user, const char *name, const char **attributes) {
  auto *r = static_cast<SsmlReader *>(user);
  if (r->depth_stopped)
    return;
  if (++r->depth > kSsmlMaxDepth) {
    stop_too_deep(r);
    return;
  }
  if (r->skip_depth > 0) {
    ++r->skip_depth;
    return;
  }
  std::int32_t code = ssml_element_code(r, name);
  if (code == DOC_METADATA) {
    r->skip_depth = 1;
    return;
  }
  DocNode *node = doc_element_new(name, code);
  OtextRange tag = event_range(r);
  node->start = tag.start;
  node->end = tag.end;
  node->line = event_line(r);
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    char *value = trimmed(attributes[i + 1]);
    doc_set_attr(node, attributes[i], value);
    heap_free(value);
  }

  if (r->current != nullptr) {
    if (code == DOC_SPEAK)
      warn(r, DIAG_STRUCTURE, "Element \"speak\" can only be the root.");
    else if (ssml_child_allowed(r->current->kind, code) == 0)
      warn(r, DIAG_STRUCTURE, "Element \"%s\" cannot be a child of \"%s\"", name, r->current->name);
    doc_append_child(r->current, node);
  }
  if (!r->root_seen) {
    r->root_seen = 1;
    if (code == DOC_SPEAK) {
      read_root(r, node);
    } else {
      warn(r, DIAG_STRUCTURE, "Invalid root element. Expecting <speak>.");
      DocNode *root = doc_element_new("speak", DOC_SPEAK);
      root->start = root->end = node->start;
      root->line = node->line;
      r->document->root = root;
      doc_append_child(root, node);
    }
  } else if (r->rewritten && !r->root_warned) {
    warn(r, DIAG_STRUCTURE, "Invalid root element. Expecting <speak>.");
    r->root_warned = 1;
  }
  r->current = node;

  if (code == DOC_W) {
    expand_roles(r, node);
  } else if (code == DOC_LOOKUP) {
    if (r->input->ssml_version == 10 && !r->lookup_warned) {
      warn(r, DIAG_STRUCTURE, "Element \"lookup\" is not defined in SSML 1.0");
      r->lookup_warned = 1;
    }
  } else if (code == DOC_INVALID) {
    warn(r, DIAG_STRUCTURE, "Invalid element \"%s\"", name);
  }
}

void ssml_end_element(void *user, const char *name) {
  auto *r = static_cast<SsmlReader *>(user);
  if (r->depth_stopped)
    return;
  --r->depth;
  if (r->skip_depth > 0) {
    --r->skip_depth;
    return;
  }
  std::int32_t code = ssml_element_code(r, name);
  if (r->rewritten && code == DOC_SPEAK && r->current != nullptr && r->current == r->document->root) {
    char *message = xml_error_text(XML_ERROR_TAG_MISMATCH);
    warn(r, DIAG_PARSE, "%s.", message);
    heap_free(message);
  }
  if (r->current == nullptr)
    return;
  OtextRange tag = event_range(r);
  r->current->closing_start = tag.start;
  r->current->closing_end = tag.end;
  r->current = r->current->parent;
}

bool holds_non_blank(const char *bytes, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    if (!is_xml_blank(bytes[i]))
      return true;
  }
  return false;
}

bool keeps_text(std::int32_t code) {
  switch (code) {
  case DOC_INVALID:
  case DOC_AUDIO:
  case DOC_EMPHASIS:
  case DOC_LANG:
  case DOC_LOOKUP:
  case DOC_METADATA:
  case DOC_P:
  case DOC_PROSODY:
  case DOC_S:
  case DOC_SAYAS:
  case DOC_SPEAK:
  case DOC_SUB:
  case DOC_VOICE:
  case DOC_W:
  case DOC_FOREIGN:
    return true;
  default:
    return false;
  }
}

// Appends source bytes index..index+n-1 to a text; inside a CDATA section an
// ampersand is written as a character reference mapped to its byte, so the
// section's text stays as written when references are replaced.
void append_run(SsmlReader *r, OffsetText *text, std::int64_t index, std::int64_t n) {
  const OffsetText *s = r->source;
  if (!r->in_cdata) {
    otext_append_range(text, s, index, n);
    return;
  }
  std::int64_t from = index;
  for (std::int64_t i = index; i < index + n; ++i) {
    if (s->data[i] != '&')
      continue;
    otext_append_range(text, s, from, i - from);
    otext_append(text, "&#38;", 5, s->offsets[i]);
    from = i + 1;
  }
  otext_append_range(text, s, from, index + n - from);
}

// A run of character data: the source bytes of the event, so references stay
// as written and every byte keeps its offsets.
void ssml_characters(SsmlReader *r) {
  std::int64_t index = event_index(r);
  std::int64_t n = event_count(r);
  if (index < 0 || n <= 0 || index + n > r->source->length)
    return;
  if (r->rewritten && !r->root_warned) {
    warn(r, DIAG_STRUCTURE, "Root element missing. Expecting <speak>.");
    r->root_warned = 1;
  }
  if (r->skip_depth > 0)
    return;
  DocNode *current = r->current;
  if (current == nullptr || !keeps_text(current->kind)) {
    if (current == nullptr || (current->kind != DOC_DESC && current->kind != DOC_PHONEME)) {
      if (holds_non_blank(r->source->data + index, n))
        warn(r, DIAG_STRUCTURE, "Text not allowed here");
    }
    return;
  }
  DocNode *last = doc_last_child(current);
  if (last == nullptr || last->kind != DOC_TEXT || index != r->text_end) {
    last = doc_text_node_new();
    last->line = event_line(r);
    last->stage = TEXT_RAW;
    last->text = otext_with_range("", 0, source_range(r, index, 0));
    doc_append_child(current, last);
  }
  append_run(r, last->text, index, n);
  r->text_end = index + n;
}

void on_characters(void *user, const char *, int) {
  auto *r = static_cast<SsmlReader *>(user);
  if (!r->depth_stopped)
    ssml_characters(r);
}

void XMLCALL on_cdata_start(void *user) {
  static_cast<SsmlReader *>(static_cast<XmlFront *>(user)->user)->in_cdata = 1;
}

void XMLCALL on_cdata_end(void *user) {
  static_cast<SsmlReader *>(static_cast<XmlFront *>(user)->user)->in_cdata = 0;
}

// Everything Expat does not report otherwise. In content that is a reference
// to a declared (or, with an external subset, undeclared) entity, which the
// default handler keeps Expat from expanding: its bytes are stored once, like
// other text, and the interpreter replaces them within its limit.
void XMLCALL on_default(void *user, const XML_Char *text, int length) {
  auto *r = static_cast<SsmlReader *>(static_cast<XmlFront *>(user)->user);
  if (r->depth_stopped || r->depth == 0 || length <= 0 || text[0] != '&')
    return;
  ssml_characters(r);
}

// Internal general entities go into the document's table; an external one
// (SYSTEM or PUBLIC) has no text and is never read.
void XMLCALL on_entity_declaration(void *user, const XML_Char *name, int is_parameter_entity,
                                   const XML_Char *value, int value_length, const XML_Char *,
                                   const XML_Char *, const XML_Char *, const XML_Char *) {
  auto *r = static_cast<SsmlReader *>(static_cast<XmlFront *>(user)->user);
  if (is_parameter_entity || value == nullptr || value_length < 0)
    return;
  char *text = text_dup_n(value, value_length);
  doc_set_entity(r->document, name, text);
  heap_free(text);
}

// Closes every element still open at the parser's position.
void close_open_elements(SsmlReader *r) {
  OtextRange at = source_range(r, event_index(r), 0);
  while (r->current != nullptr) {
    r->current->closing_start = at.start;
    r->current->closing_end = at.end;
    r->current = r->current->parent;
  }
  r->skip_depth = 0;
}

int ssml_finish(SsmlReader *r) {
  if (xml_front_parse(r->front, r->source->data, r->source->length))
    return 0;
  bool open_root = r->current != nullptr && r->current == r->document->root;
  close_open_elements(r);
  if (r->depth_stopped)
    return 0;
  XML_Parser parser = r->front->parser;
  char *message = xml_front_error_text(r->front);
  int result = 0;
  if (!r->root_seen) {
    std::int64_t index = event_index(r);
    OtextRange at = source_range(r, index, index < r->source->length ? 1 : 0);
    err_set_message(ERR_FORMAT, "line %lu (byte %d..%d): %s",
                    static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)), at.start, at.end, message);
    result = 1;
  } else if (!(XML_GetErrorCode(parser) == XML_ERROR_NO_ELEMENTS && r->rewritten && open_root)) {
    warn(r, DIAG_PARSE, "%s%s", message, kStoppedNote);
  }
  heap_free(message);
  return result;
}

int read_document(DocumentInput *d, const OffsetText *given, int lenient, int rewrite) {
  OffsetText *rewritten = rewrite ? ssml_rewrite_plain(given) : nullptr;
  const OffsetText *source = rewritten != nullptr ? rewritten : given;
  OffsetText *cleaned = otext_xml_clean(source);
  if (cleaned != nullptr)
    source = cleaned;

  SsmlReader r{};
  r.input = d;
  r.document = doc_alloc();
  // Entity text inserted later may come to the document's length.
  r.document->entity_text_limit = given->length;
  r.source = source;
  r.text_end = -1;
  r.rewritten = rewritten != nullptr ? 1 : 0;
  r.lenient = r.rewritten ? 1 : lenient;
  r.no_namespace_warned = lenient;
  XmlFrontHandlers handlers{ssml_start_element, ssml_end_element, on_characters};
  r.front = xml_front_new("UTF-8", &handlers, &r);
  prefix_stack_push(r.front->prefixes, kVendorPrefix, kVendorNamespace);
  XML_Parser parser = r.front->parser;
  XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
  XML_SetDefaultHandler(parser, on_default);
  XML_SetEntityDeclHandler(parser, on_entity_declaration);

  int result = ssml_finish(&r);
  if (result == 0) {
    doc_free(d->document);
    d->document = r.document;
  } else {
    doc_free(r.document);
  }
  xml_front_free(r.front);
  otext_free(cleaned);
  otext_free(rewritten);
  return result;
}

} // namespace

int ssml_child_allowed(std::int32_t parent, std::int32_t child) {
  if (parent == DOC_INVALID || parent == DOC_METADATA || parent == DOC_FOREIGN)
    return 1;
  auto in = [parent](std::initializer_list<std::int32_t> codes) {
    for (std::int32_t c : codes) {
      if (c == parent)
        return 1;
    }
    return 0;
  };
  switch (child) {
  case DOC_TEXT:
    if (parent == DOC_PHONEME || parent == DOC_DESC)
      return 2;
    return in({DOC_SAYAS, DOC_SUB, DOC_W, DOC_EMPHASIS, DOC_S, DOC_P, DOC_AUDIO, DOC_LANG, DOC_LOOKUP,
               DOC_PROSODY, DOC_VOICE, DOC_SPEAK});
  case DOC_AUDIO:
  case DOC_BREAK:
  case DOC_EMPHASIS:
  case DOC_MARK:
  case DOC_PHONEME:
  case DOC_PROSODY:
  case DOC_SAYAS:
  case DOC_SUB:
    return in({DOC_W, DOC_EMPHASIS, DOC_S, DOC_P, DOC_AUDIO, DOC_LANG, DOC_LOOKUP, DOC_PROSODY, DOC_VOICE,
               DOC_SPEAK});
  case DOC_LANG:
  case DOC_LOOKUP:
  case DOC_VOICE:
  case DOC_W:
    return in(
        {DOC_EMPHASIS, DOC_S, DOC_P, DOC_AUDIO, DOC_LANG, DOC_LOOKUP, DOC_PROSODY, DOC_VOICE, DOC_SPEAK});
  case DOC_S:
    return in({DOC_P, DOC_AUDIO, DOC_LANG, DOC_LOOKUP, DOC_PROSODY, DOC_VOICE, DOC_SPEAK});
  case DOC_P:
    return in({DOC_AUDIO, DOC_LANG, DOC_LOOKUP, DOC_PROSODY, DOC_VOICE, DOC_SPEAK});
  case DOC_LEXICON:
  case DOC_META:
  case DOC_METADATA:
    return in({DOC_SPEAK});
  case DOC_DESC:
    return in({DOC_AUDIO});
  default:
    return 0;
  }
}

OffsetText *ssml_rewrite_plain(const OffsetText *text) {
  const char *data = text->data != nullptr ? text->data : "";
  const std::int64_t n = text->length;
  auto starts = [&](std::int64_t at, const char *prefix) {
    auto k = static_cast<std::int64_t>(std::strlen(prefix));
    return n - at >= k && std::memcmp(data + at, prefix, static_cast<std::size_t>(k)) == 0;
  };
  std::int64_t p = starts(0, "\xEF\xBB\xBF") ? 3 : 0;
  if (starts(p, "<?xml") || starts(p, "<!DOCTYPE"))
    return nullptr;
  while (p < n && is_xml_blank(data[p]))
    ++p;
  if (starts(p, "<speak"))
    return nullptr;
  OtextEditor e;
  otext_editor_init(&e, text);
  otext_editor_skip(&e, p);
  if (!starts(p, "<?xml") && !starts(p, "<!DOCTYPE"))
    otext_editor_insert_text(&e, "<speak>");
  otext_editor_keep(&e, n - p);
  OffsetText *out = otext_editor_result(&e);
  return out != nullptr ? out : otext_copy(text);
}

int ssml_read(DocumentInput *d, const OffsetText *source, int lenient, int rewrite) {
  return read_document(d, source, lenient, rewrite);
}

int ssml_read_subdocument(DocumentInput *d, const OffsetText *source, int lenient) {
  return read_document(d, source, lenient, 0);
}
